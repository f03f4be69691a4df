/*
 * Fills the about box's controls as it opens, passing over a control that is not found. The legal
 * text is joined from two paragraphs, each of which falls back to English on its own.
 */
#include "manager/dialogs/CAboutDlg.h"

#include <QLabel>

#include "manager/ui/CEditDisabled.h"
#include "manager/ui/ControlText.h"
#include "manager/ui/LinkButton.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/ProductInfo.h"

namespace {

// The paragraph of the key in the current language; the English one where the language's table
// lacks it (its lookup gives back the key itself).
std::string Paragraph(const std::string& key) {
  std::string text = TranslateText(g_InterfaceLanguage, key);
  if (text.empty() || text == key) {
    // The English dictionary is built on each fallback, so a language lacking both paragraphs
    // builds it twice per LegalText call.
    LanguageDictionary english;
    BuildLanguageDictionary(g_EnglishTranslationTable, english);
    text = LookUpTranslation(english, key);
  }
  return text;
}

}  // namespace

CAboutDlg::CAboutDlg() : MCDialogEx(kTemplateId, nullptr, false) {}

std::string CAboutDlg::LegalText() {
  return Paragraph("Copywrite Warning") + "\r\n\r\n" + Paragraph("Disclaimer") + "\r\n\r\n";
}

bool CAboutDlg::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  if (auto* notice = ControlAs<QLabel>(kCopyrightNoticeId))
    SetControlText(notice, std::string(kCopyrightNotice) + "\n" + kCopyrightNoticeSecondLine);
  if (auto* legal = ControlAs<CEditDisabled>(kLegalTextId)) {
    legal->SetText(LegalText());
    legal->setFocus(Qt::OtherFocusReason);
  }
  if (auto* contact = ControlAs<LinkButton>(kContactLinkId)) {
    contact->setText(kProductContactAddress);
    // The link shows the bare address; only its target carries the mailto: scheme, which makes it
    // open as mail.
    contact->SetUrl(std::string("mailto:") + kProductContactAddress);
    contact->SizeToContent();
  }
  if (auto* home = ControlAs<LinkButton>(kHomePageLinkId)) {
    home->setText(kProductHomePage);
    // Shown text and target are the same here, so the constant must be a complete URL.
    home->SetUrl(kProductHomePage);
    home->SizeToContent();
  }
  return false;
}
