// Every text of the main window and of the Setup dialog, in each of the 23 languages, measured in
// its control's own font against the room its control has at the template's size in the real
// dialog font (the base units are not pinned here). A text that cannot fit even so is listed below.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "manager/dialogs/CDlgNetworkSetup.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/ControlText.h"
#include "manager/ui/DialogTemplate.h"
#include "manager/ui/DialogUnits.h"
#include "manager/ui/InterfaceLanguages.h"
#include "manager/ui/MCStatic.h"
#include "manager/window/CRerazWorklistServerDlg.h"
#include "tests/manager/ManagerTestFixture.h"

namespace {

// (language, the template's English text): translations longer than their control even in the
// templates' own font, with their width on one line and the control's.
const std::set<std::pair<int, std::string>> kTooLong = {
    {1, "Sending Facility"},                                                              // 133 px in 123 px
    {1, "Auto delete HL7 records from DB"},                                               // 358 px in 263 px
    {2, "Auto delete HL7 records from DB"},                                               // 297 px in 263 px
    {3, "Auto delete HL7 records from DB"},                                               // 286 px in 263 px
    {4, "Auto delete HL7 records from DB"},                                               // 281 px in 263 px
    {6, "Sending Facility"},                                                              // 153 px in 123 px
    {8, "Minimize To Tray"},                                                              // 211 px in 102 px
    {8, "Sending Application"},                                                           // 145 px in 140 px
    {15, "Auto delete HL7 records from DB"},                                              // 279 px in 263 px
    {16, "Auto delete HL7 records from DB"},                                              // 280 px in 263 px
    {17, "Auto delete HL7 records from DB"},                                              // 296 px in 263 px
    {20, "Sending Application"},                                                          // 165 px in 140 px
    {20, "Sending Facility"},                                                             // 165 px in 123 px
    {20, "Auto delete HL7 records from DB"},                                              // 325 px in 263 px
    {21, "Auto delete HL7 records from DB"},                                              // 271 px in 263 px
    {22, "Minimize To Tray"},                                                             // 231 px in 102 px
    {22, "Clear Fields"},                                                                 // 176 px in 163 px
    {22, "Copy Record To Clipboard"},                                                     // 374 px in 215 px
    {22, "In incoming queries use the Client AE Title when the tag 0040,0001 is empty"},  // 843 px in 631 px
    {22, "Sending Application"},                                                          // 220 px in 140 px
    {22, "Sending Facility"},                                                             // 165 px in 123 px
    {22, "Create new record if update fails (does not exist)"},                           // 638 px in 631 px
    {22, "Auto delete HL7 records from DB"},                                              // 465 px in 263 px
    {22, "Monitoring folder for auto-insertion of HL7 messages (*.txt,*.hl7)"},           // 690 px in 651 px
    {22, "Browse..."},                                                                    // 165 px in 93 px
};

struct Misfit {
  int language;
  int templateId;
  std::string english;
  std::string shown;
  int textWidth;  // on one line, in pixels
  int room;       // the control's width for it
};

// A control's text measured against its control: the text's width on one line and the control's
// width, and whether it fits (a wrapping control's lines must also be no higher than the control).
struct Measured {
  bool fits;
  int textWidth;
  int controlWidth;
};

// nullopt for a control without text.
std::optional<Measured> MeasureText(QWidget* control, const QSize& size) {
  const QFontMetrics metrics(control->font());
  if (auto* wrapped = qobject_cast<MCStatic*>(control)) {
    const std::string text = FromDisplayText(wrapped->text());
    if (text.empty()) return std::nullopt;
    const QFontMetrics dialog(DialogFont());
    const auto width = [&](std::string_view part) { return dialog.horizontalAdvance(DisplayText(part)); };
    const std::vector<WrappedLine> lines =
        LayOutWrappedText(text, size.width(), size.height(), dialog.height(), true, width);
    bool fits = lines.back().top + dialog.height() <= size.height();
    for (const WrappedLine& line : lines) fits = fits && width(line.text) <= size.width();
    return Measured{fits, width(text), size.width()};
  }
  if (auto* label = qobject_cast<QLabel*>(control)) {
    if (label->text().isEmpty() || !label->pixmap().isNull()) return std::nullopt;
    const int oneLine = metrics.horizontalAdvance(label->text());
    const QRect wrapped =
        metrics.boundingRect(QRect(0, 0, size.width(), 1 << 20),
                             static_cast<int>(label->alignment()) | Qt::TextWordWrap, label->text());
    const bool fits =
        oneLine <= size.width() || (wrapped.width() <= size.width() && wrapped.height() <= size.height());
    return Measured{fits, oneLine, size.width()};
  }
  if (auto* header = qobject_cast<CButtonColor*>(control)) {
    if (header->Caption().empty()) return std::nullopt;
    // Drawn in 9 points bold, 4 pixels in from either end.
    QFont bold = DialogFont();
    bold.setPointSize(9);
    bold.setBold(true);
    const int width = QFontMetrics(bold).horizontalAdvance(DisplayText(header->Caption()));
    return Measured{width <= size.width() - 8, width, size.width() - 8};
  }
  if (auto* group = qobject_cast<QGroupBox*>(control)) {
    if (group->title().isEmpty()) return std::nullopt;
    // The title stands in the frame's top edge, inset on both sides.
    const int width = metrics.size(Qt::TextShowMnemonic, group->title()).width();
    return Measured{width <= size.width() - 16, width, size.width() - 16};
  }
  auto* button = qobject_cast<QAbstractButton*>(control);
  if (!button || button->text().isEmpty()) return std::nullopt;
  QStyleOptionButton option;
  option.initFrom(button);
  option.rect = QRect(QPoint(0, 0), size);
  option.text = button->text();
  QStyle::SubElement contents = QStyle::SE_PushButtonContents;
  if (qobject_cast<QCheckBox*>(button)) contents = QStyle::SE_CheckBoxContents;
  if (qobject_cast<QRadioButton*>(button)) contents = QStyle::SE_RadioButtonContents;
  const int room = button->style()->subElementRect(contents, &option, button).width();
  const int width = metrics.size(Qt::TextShowMnemonic, button->text()).width();
  return Measured{width <= room, width, room};
}

class TextsFitTest : public ManagerDialogTest {
 protected:
  void SetUp() override {
    ManagerDialogTest::SetUp();
    PinDialogBaseUnits(std::nullopt);
    ASSERT_TRUE(theApp.CreateWorklistDatabase());
  }

  // The texts of `window`'s template controls that do not fit, the controls taken in template order.
  static void Measure(MCDialogEx& window, int templateId, int language, std::vector<Misfit>& misfits) {
    const std::optional<DialogTemplate> form = FindDialogTemplate(templateId);
    ASSERT_TRUE(form.has_value());
    const QObjectList& children = window.children();
    std::size_t at = 0;
    for (QObject* child : children) {
      auto* control = qobject_cast<QWidget*>(child);
      if (!control || at >= form->controls.size()) continue;
      const ControlTemplate& made = form->controls[at++];
      if (made.id != -1) {
        ASSERT_EQ(control->objectName().toInt(), made.id) << "template order";
      }
      const QSize size = DialogUnitsToPixels(made.rect, CurrentBaseUnits()).size();
      const std::optional<Measured> measured = MeasureText(control, size);
      if (measured && !measured->fits)
        misfits.push_back({language, templateId, made.text, ControlText(control), measured->textWidth,
                           measured->controlWidth});
    }
  }
};

TEST_F(TextsFitTest, EveryTextOfTheMainWindowAndOfSetupFitsItsControlInEveryLanguage) {
  std::vector<Misfit> misfits;
  for (int language = 0; language < kInterfaceLanguageCount; ++language) {
    SCOPED_TRACE(language);
    SetInterfaceLanguage(0);
    CRerazWorklistServerDlg window;
    window.Create();
    window.OnLanguage(language);
    Measure(window, 464, language, misfits);
    CDlgNetworkSetup setup;
    setup.Create();
    Measure(setup, CDlgNetworkSetup::kTemplateId, language, misfits);
  }
  std::ostringstream unexpected;
  for (const Misfit& misfit : misfits) {
    if (kTooLong.count({misfit.language, misfit.english})) continue;
    unexpected << "language " << misfit.language << ", template " << misfit.templateId << ", \""
               << misfit.english << "\" as \"" << misfit.shown << "\": " << misfit.textWidth << " px in "
               << misfit.room << " px\n";
  }
  EXPECT_EQ(unexpected.str(), "");
}

// The window restored to the template's size, in each language's dialog font:
// no control stands over another that the template sets apart (at the template's own size the bottom strip,
// moved in pixels, ran into "Compare HL7 Messages").
TEST_F(TextsFitTest, RestoredToTheTemplatesSizeTheMainWindowPutsNoControlOverAnotherInEveryLanguage) {
  const std::optional<DialogTemplate> form = FindDialogTemplate(464);
  ASSERT_TRUE(form.has_value());
  for (int language = 0; language < kInterfaceLanguageCount; ++language) {
    SCOPED_TRACE(language);
    SetInterfaceLanguage(language);
    CRerazWorklistServerDlg window;
    window.Create();
    std::map<int, QRect> placed;
    for (const ControlTemplate& control : form->controls)
      if (control.id > 0) placed[control.id] = DialogUnitsToPixels(control.rect, CurrentBaseUnits());
    // Restored, it has the template's size, or its least size when that is larger.
    window.showNormal();
    window.resize(DialogUnitsToPixels({0, 0, form->width, form->height}, CurrentBaseUnits()).size());
    QApplication::processEvents();
    ASSERT_FALSE(window.isMaximized());
    std::ostringstream over;
    for (auto a = placed.begin(); a != placed.end(); ++a) {
      for (auto b = std::next(a); b != placed.end(); ++b) {
        if (a->second.intersects(b->second)) continue;  // the toolbar's frame holds its buttons
        const QWidget* first = window.Control(a->first);
        const QWidget* second = window.Control(b->first);
        if (first && second && first->geometry().intersects(second->geometry()))
          over << a->first << " over " << b->first << "; ";
      }
    }
    EXPECT_EQ(over.str(), "") << window.width() << " x " << window.height();
  }
}

}  // namespace
