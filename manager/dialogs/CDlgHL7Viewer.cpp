#include "manager/dialogs/CDlgHL7Viewer.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPalette>
#include <QPushButton>

#include "manager/dialogs/HL7MessagePage.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/CEditDisabled.h"
#include "manager/ui/CExplorer.h"
#include "manager/ui/Colorref.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"

namespace {

// RGB(248, 250, 252): a paler ground than the dialog's, so the message stands out as text to read.
constexpr COLORREF kTextBackground = 0xFCFAF8;
constexpr int kTextPoints = 10;

// Families known to draw every character with one advance, tried in this order when the system's
// fixed font does not: fontconfig may resolve "monospace" to a proportional family.
constexpr const char* kFixedFamilies[] = {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono",
                                          "Noto Mono",        "Courier New",     "Nimbus Mono PS",
                                          "FreeMono"};

// What the reader sees: a narrow, a wide and a bar character take the same room. The font's own
// fixed-pitch flag is not asked; some monospaced families leave it unset.
bool DrawsOneAdvance(const QFont& font) {
  const QFontMetrics metrics(font);
  const int advance = metrics.horizontalAdvance(QLatin1Char('i'));
  return advance > 0 && metrics.horizontalAdvance(QLatin1Char('W')) == advance &&
         metrics.horizontalAdvance(QLatin1Char('|')) == advance;
}

}  // namespace

CDlgHL7Viewer::CDlgHL7Viewer(QWidget* parent) : MCDialogEx(kTemplateId, parent, false) {}

void CDlgHL7Viewer::Create() {
  if (m_windowDestroyed) {
    m_windowDestroyed = false;
    ShowMessage();
    return;
  }
  MCDialogEx::Create();
}

int CDlgHL7Viewer::DoModal() {
  Create();
  return exec();
}

bool CDlgHL7Viewer::DestroyWindow() {
  hide();
  m_font = QFont();
  if (m_edit) m_edit->SetText({});
  if (m_browser) m_browser->clear();
  m_windowDestroyed = true;
  return true;
}

bool CDlgHL7Viewer::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  m_edit = ControlAs<CEditDisabled>(kTextId);
  // Not read-only: the operator may mend a sample before copying it.
  if (m_edit) m_edit->AcceptTyping();
  m_browser = ControlAs<CExplorer>(kBrowserId);
  m_header = ControlAs<CButtonColor>(kHeaderId);
  if (auto* copy = ControlAs<QPushButton>(kCopyId))
    connect(copy, &QPushButton::clicked, this, [this] { OnCopyMessage(); });
  if (m_header) m_header->SetCaption(TranslateText(g_InterfaceLanguage, "HL7 Message Viewer"));
  ShowMessage();
  return true;
}

void CDlgHL7Viewer::ShowMessage() {
  m_message = NormaliseHL7ViewerText(std::move(m_message));
  CreateCourierFont(m_font, kTextPoints);
  if (m_edit) {
    m_edit->SetText(m_message);
    m_edit->setFont(m_font);
    QPalette colours = m_edit->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      colours.setColor(group, QPalette::Base, ColorFromColorref(kTextBackground));
    m_edit->setPalette(colours);
  }
  ShowHtml(BuildMessageHtml());
}

void CDlgHL7Viewer::OnCopyMessage() {
  if (!m_edit) return;
  m_edit->selectAll();
  Desktop().SetClipboardText(m_edit->Text());
  QTextCursor cursor = m_edit->textCursor();
  cursor.clearSelection();
  m_edit->setTextCursor(cursor);
}

std::string CDlgHL7Viewer::BuildMessageHtml() const { return ::BuildMessageHtml(m_message); }

bool CDlgHL7Viewer::ShowHtml(const std::string& page) { return m_browser && m_browser->ShowHtml(page); }

QFont CDlgHL7Viewer::FixedWidthFont(const QFont& preferred) {
  if (DrawsOneAdvance(preferred)) return preferred;
  for (const char* family : kFixedFamilies) {
    QFont candidate = preferred;
    candidate.setFamilies({QString::fromLatin1(family)});
    candidate.setStyleHint(QFont::Monospace);
    candidate.setFixedPitch(true);
    if (DrawsOneAdvance(candidate)) return candidate;
  }
  return preferred;
}

void CDlgHL7Viewer::CreateCourierFont(QFont& font, int points) {
  QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  system.setPointSize(points);
  font = FixedWidthFont(system);
  font.setPointSize(points);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
}
