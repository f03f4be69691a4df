// The service log-on dialog: the account name's stored form, the fields by mode, and a password that
// never reaches the profile.
#include "manager/dialogs/CDlgServiceLogOn.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "manager/app/ServicePassword.h"
#include "platform/SettingsStore.h"
#include "tests/manager/ManagerTestFixture.h"

namespace {

// The tests write the profile first, then create a dialog, which loads it, and work the controls
// by id. What OK or Cancel did is read from the dialog's result and from the stored profile.
class ServiceLogOnTest : public ManagerDialogTest {
 protected:
  QLineEdit* Field(int id) { return qobject_cast<QLineEdit*>(dialog_.Control(id)); }
  QRadioButton* Radio(int id) { return qobject_cast<QRadioButton*>(dialog_.Control(id)); }
  // The raw text of the profile file, so a test can show that a key or value is absent altogether,
  // which a lookup with a default cannot.
  std::string Profile() const { return ReadFile(SettingsStore::UserFile(g_ProgramName.Get())); }
  // Types the user and the password into an open dialog with "This account:" chosen and confirms.
  int ConfirmAccount(const std::string& user, const std::string& password) {
    // The account is chosen first, as a user must do, since the name and password fields are
    // disabled under Local System. The click on OK ends the dialog before it returns, so the
    // result can be read right away.
    Radio(CDlgServiceLogOn::kThisAccountId)->click();
    Field(CDlgServiceLogOn::kUserId)->setText(QString::fromStdString(user));
    Field(CDlgServiceLogOn::kPasswordId)->setText(QString::fromStdString(password));
    qobject_cast<QPushButton*>(dialog_.Control(IDOK))->click();
    return dialog_.result();
  }

  // Constructed with the fixture but created only inside each test, after the profile holds the
  // values it should load.
  CDlgServiceLogOn dialog_;
};

// Each row is checked twice: on the conversion function itself, and through a dialog confirmed
// with OK, which shows that the stored value goes through the same conversion. For bob both must
// give .\bob.
TEST_F(ServiceLogOnTest, StoredUserTable) {
  const struct {
    const char* what;
    const char* typed;
    const char* stored;
  } cases[] = {
      {"a bare name is a local account", "bob", ".\\bob"},
      {"a machine or domain prefix stays", "HOST\\bob", "HOST\\bob"},
      {"the local prefix stays", ".\\bob", ".\\bob"},
      {"empty stays empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StoredServiceUser(c.typed), c.stored);
    CDlgServiceLogOn dialog;
    dialog.Create();
    // The name is put into the member and UpdateData(false) copies it to the field, so OK finds it
    // there as if it had been typed.
    dialog.m_user = c.typed;
    dialog.UpdateData(false);
    qobject_cast<QPushButton*>(dialog.Control(IDOK))->click();
    EXPECT_EQ(dialog.result(), IDOK);
    // The default "?" tells a missing key from an empty one. In the last row OK has to store an
    // empty name, and a key never written would come back as "?".
    EXPECT_EQ(GetProfileString(kServiceSection, "Service user", "?"), c.stored);
  }
}

TEST_F(ServiceLogOnTest, OpensInEnglishWithTheStoredAccountAndAnEmptyPassword) {
  // Translations exist for both texts, so finding the English ones below shows that this dialog
  // leaves them untranslated.
  UseFixtureLanguage({{"Service Log On", "Ouverture de session"}, {"Password:", "Mot de passe :"}});
  ASSERT_TRUE(WriteProfileInt(kServiceSection, "Service log on", 0));
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service user", ".\\bob"));
  // A password is stored beforehand, so the empty field further down is the dialog's own doing and
  // not just the lack of a value.
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service password", *EncodeServicePassword("secret")));
  dialog_.Create();
  EXPECT_EQ(dialog_.windowTitle(), "Service Log On");
  EXPECT_EQ(qobject_cast<QLabel*>(dialog_.Control(CDlgServiceLogOn::kPasswordLabelId))->text(), "Password:");
  EXPECT_TRUE(Radio(CDlgServiceLogOn::kLocalSystemId)->isChecked());
  EXPECT_EQ(Field(CDlgServiceLogOn::kUserId)->text(), ".\\bob");
  EXPECT_FALSE(Field(CDlgServiceLogOn::kUserId)->isEnabled());
  EXPECT_EQ(Field(CDlgServiceLogOn::kPasswordId)->text(), "") << "a stored password is never shown";
  EXPECT_EQ(Field(CDlgServiceLogOn::kPasswordId)->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(Field(CDlgServiceLogOn::kPasswordId)->isEnabled());

  dialog_.show();
  Radio(CDlgServiceLogOn::kThisAccountId)->click();
  EXPECT_TRUE(Field(CDlgServiceLogOn::kUserId)->isEnabled());
  EXPECT_TRUE(Field(CDlgServiceLogOn::kPasswordId)->isEnabled());
  // Choosing the account selects the whole name, so the first key typed replaces it.
  EXPECT_EQ(Field(CDlgServiceLogOn::kUserId)->selectedText(), ".\\bob");
  // Switching back only disables the fields; the name is neither cleared nor reloaded.
  Radio(CDlgServiceLogOn::kLocalSystemId)->click();
  EXPECT_FALSE(Field(CDlgServiceLogOn::kUserId)->isEnabled());
  EXPECT_EQ(Field(CDlgServiceLogOn::kUserId)->text(), ".\\bob") << "the texts stay";
}

// A stored radio index outside the two radios counts as absent: the Local System account, its
// fields disabled, and OK writes 0, which the install takes as no account.
TEST_F(ServiceLogOnTest, AStoredLogOnOutOfRangeIsTheLocalSystemAccount) {
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service user", ".\\bob"));
  // The values are stored as text so that a word can stand where a number belongs. Only "1"
  // selects the account. "-1" and "2" lie just outside the two radios, and "account" is no number,
  // so these fall back to 0 as well.
  const struct {
    const char* stored;
    int mode;
  } cases[] = {{"-1", 0}, {"0", 0}, {"1", 1}, {"2", 0}, {"5", 0}, {"account", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(WriteProfileString(kServiceSection, "Service log on", c.stored));
    CDlgServiceLogOn dialog;
    dialog.Create();
    const int local = CDlgServiceLogOn::kLocalSystemId, account = CDlgServiceLogOn::kThisAccountId;
    // The mode serves as the expected radio, the expected state of the name field and the value OK
    // must write back, so a stored 5 is replaced by 0 once confirmed.
    EXPECT_TRUE(qobject_cast<QRadioButton*>(dialog.Control(c.mode == 0 ? local : account))->isChecked());
    EXPECT_EQ(dialog.Control(CDlgServiceLogOn::kUserId)->isEnabled(), c.mode == 1);
    dialog.show();
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog.Control(IDOK)), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), IDOK);
    // The default -100 is no expected mode, so a key that is missing or cannot be read fails in
    // every row.
    EXPECT_EQ(GetProfileInt(kServiceSection, "Service log on", -100), c.mode);
  }
}

TEST_F(ServiceLogOnTest, CancelWritesNothing) {
  ASSERT_TRUE(WriteProfileInt(kServiceSection, "Service log on", 1));
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service user", "HOST\\alice"));
  // Taken after the setup writes but before Create, so a write made while opening the dialog would
  // be noticed as well.
  const std::string before = Profile();
  dialog_.Create();
  EXPECT_TRUE(Field(CDlgServiceLogOn::kUserId)->isEnabled());
  // Both the mode and the name are changed from their stored values, so storing either one on
  // Cancel would alter the profile text.
  Radio(CDlgServiceLogOn::kLocalSystemId)->click();
  Field(CDlgServiceLogOn::kUserId)->setText("bob");
  qobject_cast<QPushButton*>(dialog_.Control(IDCANCEL))->click();
  EXPECT_EQ(dialog_.result(), IDCANCEL);
  EXPECT_EQ(Profile(), before);
}

// As designed, OK stored the typed password, scrambled but recoverable, though the service never
// needs it on Linux; it must not reach the profile, and one stored earlier goes.
TEST_F(ServiceLogOnTest, ThePasswordNeverReachesTheProfile) {
  // An earlier password is put in place, so the test covers its removal as well as the handling of
  // the new one.
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service password", *EncodeServicePassword("old secret")));
  dialog_.Create();
  EXPECT_EQ(ConfirmAccount("bob", "s3cret!"), IDOK);
  // The mode and the name are checked first to show that OK did store the account, which rules out
  // a password missing only because nothing was written.
  EXPECT_EQ(GetProfileInt(kServiceSection, "Service log on", -1), 1);
  EXPECT_EQ(GetProfileString(kServiceSection, "Service user", ""), ".\\bob");
  const std::string profile = Profile();
  // The key itself must be gone, which covers the earlier password and an encoded form of the new
  // one under that name. The search after it looks for the typed text under whatever key it might
  // stand.
  EXPECT_EQ(profile.find("Service password"), std::string::npos) << profile;
  EXPECT_EQ(profile.find("s3cret"), std::string::npos);
}

}  // namespace
