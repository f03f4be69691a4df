#include "manager/window/MainWindowImages.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <array>
#include <string_view>

#include "manager/ui/InterfaceLanguages.h"

namespace {

struct ButtonImage {
  int buttonId;
  std::string_view sign;
  QRgb colour;
  QSize narrowSize;  // the small image; the large one is 32 x 32 on the toolbar, 24 x 24 beside records
  bool toolbar;
};

constexpr QRgb kBlue = 0x0087B9;
constexpr QRgb kGreen = 0x2E8B57;
constexpr QRgb kRed = 0xB22222;
constexpr QRgb kGrey = 0x55606E;
constexpr QRgb kOrange = 0xD2691E;

const std::array<ButtonImage, 21> kButtonImages = {{
    {1164, "\u2699", kGrey, {28, 28}, true},     // Setup
    {1173, "\u2261", kBlue, {28, 28}, true},     // Report
    {1175, "\u25A4", kOrange, {28, 28}, true},   // Log Folder
    {1174, "?", kBlue, {22, 26}, true},          // Guide
    {1166, "A\u6587", kGreen, {30, 30}, true},   // Language
    {1171, "i", kBlue, {30, 30}, true},          // About
    {1163, "\u21E5", kRed, {30, 30}, true},      // Exit
    {1151, "\u2193", kGrey, {28, 28}, true},     // Minimize To Tray
    {1140, "+", kGreen, {22, 22}, false},        // Create New Record
    {1167, "\u21E9", kBlue, {22, 22}, false},    // Import HL7 Data From File
    {1169, "\u2315", kBlue, {22, 22}, false},    // Query Other Worklist
    {1122, "\u25CE", kBlue, {22, 22}, false},    // View Record
    {1141, "\u270E", kOrange, {22, 22}, false},  // Edit Record
    {1142, "\u2750", kOrange, {22, 22}, false},  // Duplicate Record
    {1177, "\u21E8", kGreen, {22, 22}, false},   // Send Record
    {1125, "\u2709", kGreen, {22, 22}, false},   // Compose And Send HL7 Message
    {1153, "\u2194", kGrey, {22, 22}, false},    // Compare HL7 Messages
    {1179, "\u21E7", kBlue, {22, 22}, false},    // Export Record
    {1123, "\u274F", kGrey, {22, 22}, false},    // Copy Record To Clipboard
    {1165, "\u21C4", kGrey, {22, 22}, false},    // Database To HL7 Field Mapping
    {1121, "\u2715", kRed, {22, 22}, false},     // Delete Record
}};

const ButtonImage* Find(int buttonId) {
  for (const ButtonImage& image : kButtonImages) {
    if (image.buttonId == buttonId) return &image;
  }
  return nullptr;
}

QPixmap Tile(QSize size, QRgb colour, std::string_view sign) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(colour));
  const QRectF tile = QRectF(pixmap.rect()).adjusted(1, 1, -1, -1);
  painter.drawRoundedRect(tile, size.width() / 5.0, size.height() / 5.0);
  QFont font;
  font.setBold(true);
  font.setPixelSize(std::max(8, size.height() * (sign.size() > 3 ? 9 : 13) / 20));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(tile, Qt::AlignCenter, QString::fromUtf8(sign.data(), static_cast<int>(sign.size())));
  return pixmap;
}

}  // namespace

QSize MainWindowButtonImageSize(int buttonId, bool wideDesktop) {
  const ButtonImage* image = Find(buttonId);
  if (!image) return {};
  if (!wideDesktop) return image->narrowSize;
  return image->toolbar ? QSize(32, 32) : QSize(24, 24);
}

QIcon MainWindowButtonImage(int buttonId, bool wideDesktop) {
  const ButtonImage* image = Find(buttonId);
  if (!image) return {};
  return QIcon(Tile(MainWindowButtonImageSize(buttonId, wideDesktop), image->colour, image->sign));
}

QIcon LanguageImage(int language) {
  const InterfaceLanguage* info = InterfaceLanguageOf(language);
  if (!info) return {};
  // The first two letters of the English name, on a tile of its own shade.
  const std::string code = std::string(info->name.substr(0, 2));
  const QRgb colour = QColor::fromHsv((language * 47) % 360, 140, 170).rgb();
  return QIcon(Tile({32, 32}, colour, code));
}
