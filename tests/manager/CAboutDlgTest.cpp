/*
 * Creates the about box under chosen interface languages and compares what its controls hold with
 * the translation tables and product constants. Each test sets any language it needs before
 * creating the dialog, then reads the controls back by id. Link clicks are checked through the
 * list of opened URLs kept by the desktop object.
 */
#include "manager/dialogs/CAboutDlg.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "manager/ui/CEditDisabled.h"
#include "manager/ui/ControlText.h"
#include "manager/ui/LinkButton.h"
#include "manager/ui/ProductInfo.h"
#include "tests/support/WidgetFixture.h"

namespace {

class CAboutDlgTest : public WidgetFixture {};

std::string LegalTextShown(CAboutDlg& dialog) {
  return dialog.ControlAs<CEditDisabled>(CAboutDlg::kLegalTextId)->Text();
}

TEST_F(CAboutDlgTest, FrenchParagraphsEachFollowedByABlankLine) {
  SetInterfaceLanguage(1);
  CAboutDlg dialog;
  dialog.Create();
  const std::string warning = TranslateText(1, "Copywrite Warning");
  const std::string disclaimer = TranslateText(1, "Disclaimer");
  // A lookup without a row returns its key, so without these two checks a missing French table
  // could still satisfy the comparison below with untranslated text.
  ASSERT_NE(warning, "Copywrite Warning");
  ASSERT_NE(disclaimer, TranslateText(0, "Disclaimer")) << "French has its own text";
  EXPECT_EQ(LegalTextShown(dialog), warning + "\r\n\r\n" + disclaimer + "\r\n\r\n");
  EXPECT_EQ(WindowTitleText(&dialog), TranslateText(1, "About Reraz Worklist Server"));
  EXPECT_EQ(ControlText(dialog.Control(IDOK)), TranslateText(1, "OK"));
}

// Romanian's table has no rows: its lookups give the keys back, and the box showed the bare keys.
TEST_F(CAboutDlgTest, EnglishParagraphsForALanguageLackingTheRows) {
  SetInterfaceLanguage(18);
  // Proves the precondition: once language 18 gains this row, the test no longer exercises the
  // fallback and stops here.
  ASSERT_EQ(TranslateText(18, "Copywrite Warning"), "Copywrite Warning");
  CAboutDlg dialog;
  dialog.Create();
  LanguageDictionary english;
  // Built for language 0 directly, so the expected text does not depend on the interface language,
  // still 18.
  BuildLanguageDictionary(0, english);
  const std::string expected = LookUpTranslation(english, "Copywrite Warning") + "\r\n\r\n" +
                               LookUpTranslation(english, "Disclaimer") + "\r\n\r\n";
  EXPECT_EQ(LegalTextShown(dialog), expected);
  // Guards the expectation itself: the bare key reads "Copywrite Warning", which does not contain
  // this string, so a failed English lookup is caught.
  EXPECT_NE(expected.find("Copyright warning"), std::string::npos);
}

TEST_F(CAboutDlgTest, LinksGoThroughTheDesktopAndTheFocusIsInTheText) {
  CAboutDlg dialog;
  dialog.Create();
  auto* home = dialog.ControlAs<LinkButton>(CAboutDlg::kHomePageLinkId);
  auto* contact = dialog.ControlAs<LinkButton>(CAboutDlg::kContactLinkId);
  ASSERT_TRUE(home && contact);
  EXPECT_EQ(home->text().toStdString(), kProductHomePage);
  EXPECT_EQ(contact->text().toStdString(), kProductContactAddress);
  home->click();
  contact->click();
  // Compares the whole list, so the order of the clicks counts and an extra opening fails.
  EXPECT_EQ(desktop.openedUrls,
            (std::vector<std::string>{kProductHomePage, std::string("mailto:") + kProductContactAddress}));
  EXPECT_EQ(dialog.focusWidget(), dialog.Control(CAboutDlg::kLegalTextId));
  EXPECT_EQ(ControlText(dialog.Control(CAboutDlg::kCopyrightNoticeId)),
            std::string(kCopyrightNotice) + "\n" + kCopyrightNoticeSecondLine);
  // The version stays as written in every language.
  SetInterfaceLanguage(13);
  CAboutDlg japanese;
  japanese.Create();
  bool versionShown = false;
  // One matching label is enough.
  for (QLabel* label : japanese.findChildren<QLabel*>()) versionShown |= label->text() == kProductVersionText;
  EXPECT_TRUE(versionShown);
}

}  // namespace
