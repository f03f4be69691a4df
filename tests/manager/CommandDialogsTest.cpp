// The small dialogs of the record commands: the HL7 host, the receiving application and the
// automatic Study UI dialog, on a manager back end in its own folders.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include "manager/app/AETitlesConfig.h"
#include "manager/dialogs/CDlgAutoUI.h"
#include "manager/dialogs/CDlgHL7Host.h"
#include "manager/dialogs/CDlgWLReceiving.h"
#include "manager/ui/DesktopServices.h"
#include "platform/Text.h"
#include "tests/manager/ManagerTestFixture.h"
#include "tests/support/AnotherUser.h"
#include "tests/support/CaseNames.h"
#include "tests/support/WidgetFixture.h"
#include "worklist/AETitlesFile.h"

namespace {

// Each test creates a dialog, fills its controls by id, ends it with OnOK or a click, and then
// reads result(), the stored profile values and the recorded messages. Boxes land in two places:
// those the dialogs raise themselves in desktop.messages, the failed write of the AE-titles file
// in messages_ of the base fixture.
class CommandDialogsTest : public ManagerTest {
 protected:
  void SetUp() override {
    // This override hides the base version, so the base must be called here, or its preparation
    // would be skipped for each dialog test.
    ManagerTest::SetUp();
    theApp.SetProgram(Startup());
  }

  // QLineEdit::setText replaces the old text and asks no validator, so a port of "x" reaches the
  // dialog just as a row of the table gives it.
  static void Type(MCDialogEx& dialog, int id, const std::string& text) {
    dialog.ControlAs<QLineEdit>(id)->setText(QString::fromStdString(text));
  }
  static std::string Shown(MCDialogEx& dialog, int id) {
    return dialog.ControlAs<QLineEdit>(id)->text().toStdString();
  }
  WidgetEnvironment widgets_;
  // A reference into widgets_, which therefore has to stay declared above it: members are
  // initialised in the order of their declaration.
  DesktopServicesDouble& desktop = widgets_.desktop;

  // Copies the texts in the order they were shown, so comparing the result with a list also checks
  // how many boxes there were. Icon and buttons are not part of it and are checked on
  // desktop.messages where they matter.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const RecordedMessage& message : desktop.messages) texts.push_back(message.text);
    return texts;
  }
};

// One row of typed entries. The port is a text so that a row can hold a number out of range or no
// number at all, and message decides which half of the test runs.
struct HostCase {
  std::string what;
  std::string host;
  std::string port;
  std::string message;  // empty: accepted
};

// GoogleTest finds this function through the namespace of its argument and prints the row's name
// with it, so it has to stay beside the struct.
void PrintTo(const HostCase& c, std::ostream* out) { *out << c.what; }

class HL7HostTable : public CommandDialogsTest, public testing::WithParamInterface<HostCase> {};

// Stores known values, types the row over them and presses OK. An accepted row must replace both
// values and close with IDOK; a refused one must leave both as they were and the dialog open.
TEST_P(HL7HostTable, RefusesOrStores) {
  const HostCase& c = GetParam();
  // Written before the dialog is created, because it fills its fields from the profile. Further
  // down the same two values prove that a refusal stored nothing.
  WriteProfileString("HL7 Host", "IP Address", "stored");
  WriteProfileInt("HL7 Host", "Port", 2575);
  CDlgHL7Host dialog;
  dialog.Create();
  EXPECT_EQ(Shown(dialog, CDlgHL7Host::kHostId), "stored");
  EXPECT_EQ(Shown(dialog, CDlgHL7Host::kPortId), "2575");
  Type(dialog, CDlgHL7Host::kHostId, c.host);
  Type(dialog, CDlgHL7Host::kPortId, c.port);
  dialog.OnOK();
  if (c.message.empty()) {
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_EQ(dialog.result(), IDOK);
    // A settings line is read without the blanks at its ends, so blanks read back as nothing.
    EXPECT_EQ(GetProfileString("HL7 Host", "IP Address", ""), Trim(c.host));
    // Only accepted rows come this far, with ports 65535 and 104; std::stoi would throw on the "x"
    // of a refused row.
    EXPECT_EQ(GetProfileInt("HL7 Host", "Port", 0), std::stoi(c.port));
    return;
  }
  // The whole list is compared, so an entry with two faults must still bring one box only.
  ASSERT_EQ(MessageTexts(), std::vector<std::string>{c.message});
  EXPECT_NE(dialog.result(), IDOK);
  EXPECT_EQ(GetProfileString("HL7 Host", "IP Address", ""), "stored");
  EXPECT_EQ(GetProfileInt("HL7 Host", "Port", 0), 2575);
  EXPECT_EQ(Shown(dialog, CDlgHL7Host::kHostId), c.host);  // the typed values stay for a correction
}

// Port 0 and port 65536 are refused with different texts: 0 lies inside the range that the second
// message names and fails a check of its own. "NoHost" also has port 0, yet expects only the
// message about the host, so the host is judged first. Two blanks pass as a host, since only an
// empty field is refused.
INSTANTIATE_TEST_SUITE_P(
    Entries, HL7HostTable,
    testing::Values(HostCase{"NoHost", "", "0", "Please insert an IP address or Hostname"},
                    HostCase{"PortZero", "h", "0", "Please insert a valid port number"},
                    HostCase{"HighestPort", "h", "65535", ""}, HostCase{"BlanksAreAHost", "  ", "104", ""},
                    HostCase{"PortAboveRange", "h", "65536", "Please enter an integer between 0 and 65535."},
                    HostCase{"PortNotANumber", "h", "x", "Please enter a positive integer."}),
    NameByWhat());

TEST_F(CommandDialogsTest, HL7HostCancelStoresNothingAndNothingStoredOffersEmptyAndZero) {
  CDlgHL7Host dialog;
  dialog.Create();
  EXPECT_EQ(Shown(dialog, CDlgHL7Host::kHostId), "");
  EXPECT_EQ(Shown(dialog, CDlgHL7Host::kPortId), "0");
  Type(dialog, CDlgHL7Host::kHostId, "h");
  Type(dialog, CDlgHL7Host::kPortId, "104");
  dialog.ControlAs<QPushButton>(IDCANCEL)->click();
  EXPECT_EQ(dialog.result(), IDCANCEL);
  // The fallbacks "absent" and -1 differ from the empty host and the 0 that the dialog offers, so
  // a Cancel that stored the offered values would show up as well as one that stored the typed
  // ones.
  EXPECT_EQ(GetProfileString("HL7 Host", "IP Address", "absent"), "absent");
  EXPECT_EQ(GetProfileInt("HL7 Host", "Port", -1), -1);
}

TEST_F(CommandDialogsTest, ReceivingOkStoresAndCancelKeepsTheStoredValues) {
  {
    // This dialog is destroyed at the end of the block, so the second one cannot take its values
    // from this object's members.
    CDlgWLReceiving dialog;
    dialog.Create();
    EXPECT_EQ(Shown(dialog, CDlgWLReceiving::kApplicationId), "");
    Type(dialog, CDlgWLReceiving::kApplicationId, "RIS");
    Type(dialog, CDlgWLReceiving::kFacilityId, "");
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), IDOK);
  }
  EXPECT_EQ(GetProfileString("HL7 Host", "Receiving Application", ""), "RIS");
  // The fallback tells an empty facility that was stored from a key that was never written: only
  // the stored one reads back as "".
  EXPECT_EQ(GetProfileString("HL7 Host", "Receiving Facility", "absent"), "");

  CDlgWLReceiving dialog;
  dialog.Create();
  Type(dialog, CDlgWLReceiving::kApplicationId, "OTHER");
  Type(dialog, CDlgWLReceiving::kFacilityId, "WARD");
  dialog.ControlAs<QPushButton>(IDCANCEL)->click();
  // The controls hold OTHER and WARD at this point, but Cancel does not carry them into the
  // members, so a caller that reads the members afterwards still gets the stored values.
  EXPECT_EQ(dialog.ReceivingApplication, "RIS");
  EXPECT_EQ(dialog.ReceivingFacility, "");
  EXPECT_EQ(GetProfileString("HL7 Host", "Receiving Application", ""), "RIS");
}

// Shorthand for the controls of the automatic Study UI dialog. The tests speak of its three radios
// as modes 0, 1 and 2: never, all, and only the titles in the list.
class AutoStudyUITest : public CommandDialogsTest {
 protected:
  static QPushButton* Button(CDlgAutoUI& dialog, int id) { return dialog.ControlAs<QPushButton>(id); }
  static QListWidget* List(CDlgAutoUI& dialog) {
    return dialog.ControlAs<QListWidget>(CDlgAutoUI::kTitleListId);
  }
  static std::vector<std::string> Listed(CDlgAutoUI& dialog) {
    std::vector<std::string> titles;
    for (int row = 0; row < List(dialog)->count(); ++row)
      titles.push_back(List(dialog)->item(row)->text().toStdString());
    return titles;
  }
  // Calls OnAETitleChange itself after setting the text, so that the Insert button follows the new
  // title before it is clicked. QAbstractButton::click does nothing on a disabled button, so a
  // title the dialog will not take leaves the list as it was.
  static void Insert(CDlgAutoUI& dialog, const std::string& title) {
    Type(dialog, CDlgAutoUI::kAETitleId, title);
    dialog.OnAETitleChange();
    Button(dialog, CDlgAutoUI::kInsertId)->click();
  }
  static void ClickRadio(CDlgAutoUI& dialog, int id) { dialog.ControlAs<QRadioButton>(id)->click(); }
  // The position of an id in the array is the mode's number, so the order of the ids matters. With
  // no radio checked the result is -1, which matches no expected mode.
  static int CheckedMode(CDlgAutoUI& dialog) {
    const int ids[] = {CDlgAutoUI::kModeNeverId, CDlgAutoUI::kModeAllId, CDlgAutoUI::kModeListId};
    for (int mode = 0; mode < 3; ++mode)
      if (dialog.ControlAs<QRadioButton>(ids[mode])->isChecked()) return mode;
    return -1;
  }
  // (AE-title field, list, Insert, Edit, Delete) enabled.
  static std::vector<bool> Enabled(CDlgAutoUI& dialog) {
    return {dialog.Control(CDlgAutoUI::kAETitleId)->isEnabled(), List(dialog)->isEnabled(),
            Button(dialog, CDlgAutoUI::kInsertId)->isEnabled(),
            Button(dialog, CDlgAutoUI::kEditId)->isEnabled(),
            Button(dialog, CDlgAutoUI::kDeleteId)->isEnabled()};
  }
};

TEST_F(AutoStudyUITest, ListEditsFollowTheEnableRulesAndACaseVariantIsIgnored) {
  // Stored before the dialog is created, so that it opens in list mode with the title field and
  // the list already enabled.
  WriteProfileInt(kSettingsSection, "Create Study UI", 2);
  CDlgAutoUI dialog;
  dialog.Create();
  EXPECT_EQ(dialog.GetHeaderText(), "Automatic Study UI Creation");
  EXPECT_EQ(CheckedMode(dialog), 2);
  EXPECT_EQ(Enabled(dialog), (std::vector<bool>{true, true, false, false, false}));

  // The two blanks at the end are dropped on the way into the list, which holds "CT01" below.
  Insert(dialog, "CT01  ");
  Insert(dialog, "ct01");  // differs only in letter case: ignored, and stays in the field
  EXPECT_EQ(Shown(dialog, CDlgAutoUI::kAETitleId), "ct01");
  Type(dialog, CDlgAutoUI::kAETitleId, "");
  dialog.OnAETitleChange();
  Insert(dialog, "MR02");
  EXPECT_EQ(Listed(dialog), (std::vector<std::string>{"CT01", "MR02"}));
  // A title that was taken leaves the field empty, and with it Insert goes off again.
  EXPECT_EQ(Enabled(dialog), (std::vector<bool>{true, true, false, false, false}));

  List(dialog)->setCurrentRow(0);
  // Edit and Delete follow the selected row, Insert follows the field, which is still empty.
  EXPECT_EQ(Enabled(dialog), (std::vector<bool>{true, true, false, true, true}));
  // Edit copies the selected title into the field, and Insert comes on as it would for a typed
  // title.
  Button(dialog, CDlgAutoUI::kEditId)->click();
  EXPECT_EQ(Shown(dialog, CDlgAutoUI::kAETitleId), "CT01");
  EXPECT_TRUE(Button(dialog, CDlgAutoUI::kInsertId)->isEnabled());
  Button(dialog, CDlgAutoUI::kDeleteId)->click();
  EXPECT_EQ(Listed(dialog), std::vector<std::string>{"MR02"});
  EXPECT_FALSE(Button(dialog, CDlgAutoUI::kDeleteId)->isEnabled());

  // Leaving list mode empties the title field and disables all five controls, but the titles stay
  // for a later return.
  ClickRadio(dialog, CDlgAutoUI::kModeAllId);
  EXPECT_EQ(Shown(dialog, CDlgAutoUI::kAETitleId), "");
  EXPECT_EQ(Enabled(dialog), (std::vector<bool>(5, false)));
  EXPECT_EQ(Listed(dialog), std::vector<std::string>{"MR02"});  // the list keeps its content
  ClickRadio(dialog, CDlgAutoUI::kModeListId);
  // Edit and Delete are expected on although the test selects no row after the deletion; Insert
  // stays off because the switch emptied the field.
  EXPECT_EQ(Enabled(dialog), (std::vector<bool>{true, true, false, true, true}));
}

TEST_F(AutoStudyUITest, OkPublishesRootListAndModeAndAnEmptyListTurnsModeTwoIntoOne) {
  g_StudyUIDRoot.Set("1.2.3");
  // The flag and the stored mode both start at 0, so the 1 found in each of them later can only
  // come from OK.
  g_CreateStudyUID = 0;
  WriteProfileInt(kSettingsSection, "Create Study UI", 0);
  {
    CDlgAutoUI dialog;
    dialog.Create();
    EXPECT_EQ(Shown(dialog, CDlgAutoUI::kRootId), "1.2.3");
    EXPECT_EQ(dialog.ControlAs<QLineEdit>(CDlgAutoUI::kRootId)->maxLength(), 63);
    EXPECT_EQ(dialog.ControlAs<QLineEdit>(CDlgAutoUI::kAETitleId)->maxLength(), 63);
    Type(dialog, CDlgAutoUI::kRootId, "1.2.826.0.1.99");
    ClickRadio(dialog, CDlgAutoUI::kModeListId);
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), IDOK);
  }
  EXPECT_EQ(g_StudyUIDRoot.Get(), "1.2.826.0.1.99");
  // List mode was chosen without a title, so OK stores mode 1 instead of 2. The flag only tells
  // never from the other two modes and is 1 for both.
  EXPECT_EQ(g_CreateStudyUID, 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Create Study UI", -1), 1);

  CDlgAutoUI dialog;
  dialog.Create();
  // A new dialog opens on mode 1, which shows that the changed mode is what was stored. With CT01
  // in the list the next OK keeps mode 2.
  EXPECT_EQ(CheckedMode(dialog), 1);
  ClickRadio(dialog, CDlgAutoUI::kModeListId);
  Insert(dialog, "CT01");
  dialog.OnOK();
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), std::vector<std::string>{"CT01"});
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Create Study UI", -1), 2);

  // Both values are emptied first; otherwise the checks after the load would pass on what OK left
  // in memory, even if nothing had reached the file.
  g_StudyUIDRoot.Set("");
  g_AutoStudyUIDAETitles.Set({});
  LoadAETitlesConfig();  // what the file holds now
  EXPECT_EQ(g_StudyUIDRoot.Get(), "1.2.826.0.1.99");
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), std::vector<std::string>{"CT01"});
}

// A stored mode outside the three radios counts as absent: mode 1, checked and written back by OK.
TEST_F(AutoStudyUITest, AStoredModeOutOfRangeIsTheDefault) {
  g_AutoStudyUIDAETitles.Set({"CT01"});  // mode 2 keeps its list
  // The dialog reads this file when it is created, so the title has to be in it. With an empty
  // list OK would turn mode 2 into 1 and the "2" row would fail.
  SaveAETitlesConfig();
  const struct {
    const char* stored;
    int mode;
  } cases[] = {{"-1", 1}, {"0", 0}, {"1", 1}, {"2", 2}, {"5", 1}, {"all", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteProfileString(kSettingsSection, "Create Study UI", c.stored);
    CDlgAutoUI dialog;
    dialog.Create();
    EXPECT_EQ(CheckedMode(dialog), c.mode);
    EXPECT_EQ(List(dialog)->isEnabled(), c.mode == 2);
    dialog.show();
    // OK is pressed with the mouse on the shown dialog, so the path from the button to the handler
    // is covered as well, not just a direct call of OnOK.
    QTest::mouseClick(Button(dialog, IDOK), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), IDOK);
    // The fallback lies outside the expected modes and the stored values, so a missing key cannot
    // pass for a mode written by OK.
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Create Study UI", -100), c.mode);
    EXPECT_EQ(g_CreateStudyUID, c.mode != 0 ? 1 : 0);
  }
}

// The message and the outcome are separate because there are three results: taken in silence,
// taken with a notice, and refused with a message.
struct RootEntryCase {
  std::string what;
  std::string root;
  const char* message;  // nullptr: none
  bool taken;
};

void PrintTo(const RootEntryCase& c, std::ostream* out) { *out << c.what; }

class StudyUIRootTable : public AutoStudyUITest, public testing::WithParamInterface<RootEntryCase> {};

// The dialog took any root as typed: one with a letter, a blank or a leading zero reached the file
// and the service, whose UIDs under it were stored but answered empty, and one too long was cut
// until two patients shared a Study Instance UID. A root that is none is refused, the typing kept
// to mend; one too long for the numbers after it is taken and told.
TEST_P(StudyUIRootTable, IsRefusedToldOrTaken) {
  const RootEntryCase& c = GetParam();
  // The site's root before the dialog opens. No row uses it, so finding it in the file afterwards
  // means that the refused root was not written.
  g_StudyUIDRoot.Set("1.2.3");
  SaveAETitlesConfig();
  CDlgAutoUI dialog;
  dialog.Create();
  // By UTF-16 units: Qt's decoders drop a byte-order mark at the start, a paste keeps it.
  QString typed;
  // Casting a code point to one unit is right only below U+10000, which holds for each root in the
  // table; a higher character would need a surrogate pair.
  for (const char32_t codePoint : DecodeUtf8(c.root)) typed.append(QChar(static_cast<char16_t>(codePoint)));
  dialog.ControlAs<QLineEdit>(CDlgAutoUI::kRootId)->setText(typed);
  dialog.OnOK();
  EXPECT_EQ(MessageTexts(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  EXPECT_EQ(dialog.result() == IDOK, c.taken);
  // Emptied so that the root compared next must come from the file and not from the dialog's OK.
  g_StudyUIDRoot.Set("");
  LoadAETitlesConfig();  // what the file holds now
  EXPECT_EQ(g_StudyUIDRoot.Get(), c.taken ? c.root : "1.2.3");
  if (!c.taken) {
    EXPECT_EQ(Shown(dialog, CDlgAutoUI::kRootId), c.root);
  }
}

// The sixty-character root still fits the field, which takes 63, so it arrives uncut and brings
// the notice while being stored. A dot at the end is accepted and kept. The literal with the
// byte-order mark is split because a hex escape runs on through further hex digits, and the "1"
// would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Roots, StudyUIRootTable,
    testing::Values(RootEntryCase{"the default", "1.2.300.31415926.48261.1.3", nullptr, true},
                    RootEntryCase{"ending in a dot", "1.2.826.0.1.", nullptr, true},
                    RootEntryCase{"sixty characters",
                                  "1.2.826.0.1.3680043.9.7433.1.12345678901234567890.1234567890",
                                  CDlgAutoUI::kRootTooLong, true},
                    RootEntryCase{"a leading zero", "1.2.826.01.5", CDlgAutoUI::kRootRefusal, false},
                    RootEntryCase{"a letter", "1.2.a.5", CDlgAutoUI::kRootRefusal, false},
                    RootEntryCase{"a blank", "1.2.826 ", CDlgAutoUI::kRootRefusal, false},
                    RootEntryCase{"a byte-order mark",
                                  "\xEF\xBB\xBF"
                                  "1.2.826",
                                  CDlgAutoUI::kRootRefusal, false},
                    RootEntryCase{"an empty component", "1..2", CDlgAutoUI::kRootRefusal, false},
                    RootEntryCase{"empty", "", CDlgAutoUI::kRootRefusal, false}),
    NameByWhat());

TEST_F(AutoStudyUITest, CancelLeavesTheProcessValuesAndTheFile) {
  g_StudyUIDRoot.Set("1.2.3");
  g_AutoStudyUIDAETitles.Set({"CT01"});
  SaveAETitlesConfig();
  g_CreateStudyUID = 1;
  WriteProfileInt(kSettingsSection, "Create Study UI", 2);
  CDlgAutoUI dialog;
  dialog.Create();
  // Root, list and mode are all changed before Cancel, so a control that wrote through at once
  // would be caught by one of the checks below.
  Type(dialog, CDlgAutoUI::kRootId, "9.9");
  List(dialog)->setCurrentRow(0);
  Button(dialog, CDlgAutoUI::kDeleteId)->click();
  Insert(dialog, "MR02");
  ClickRadio(dialog, CDlgAutoUI::kModeNeverId);
  dialog.ControlAs<QPushButton>(IDCANCEL)->click();
  EXPECT_EQ(g_StudyUIDRoot.Get(), "1.2.3");
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), std::vector<std::string>{"CT01"});
  EXPECT_EQ(g_CreateStudyUID, 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Create Study UI", -1), 2);
  g_AutoStudyUIDAETitles.Set({});
  LoadAETitlesConfig();
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), std::vector<std::string>{"CT01"});
}

// OK rewrote the AE-titles file though nothing had changed: a look at the dialog cut a root that
// fills its record's 64 units, and on a folder the operator may not write an unchanged OK showed
// the failure box. An OK that changes neither root nor list leaves the file as it was and says
// nothing, whatever the mode; one that changes them writes it.
TEST_F(AutoStudyUITest, AnOkThatChangesNeitherRootNorListLeavesTheFileAsItWas) {
  g_ProgramName.Set("RerazWorklistServer");
  std::filesystem::create_directories(DataFolder());
  const std::string path = DataFolder() + "AETitles.cfg";
  // Builds one record of 128 bytes: each ASCII character becomes two bytes, the low one first, and
  // zeros fill the rest. "CT01" gives 8 bytes and 120 zeros, while a 64-character text fills the
  // record with no zero at its end. A longer text would make the subtraction wrap around, so the
  // size of the root is asserted below.
  const auto record = [](const std::string& ascii) {
    std::string units;
    for (const char c : ascii) units += std::string{c, '\0'};
    return units + std::string(128 - units.size(), '\0');
  };
  const std::string root64 = "1.2.826.0.1.3680043.2.1125.1.12345678901234567890123456789012345";
  ASSERT_EQ(root64.size(), 64u);
  // The header's length is given as 16 because it contains zero bytes, at the first of which a
  // plain conversion from the literal would stop.
  const std::string site = std::string("ACFG\0\0\0\0\1\0\0\0\0\0\0\0", 16) + record(root64) + record("CT01");
  std::ofstream(path, std::ios::binary) << site;
  // A save that puts a new file in place of the old one changes the inode even when the bytes are
  // equal, which comparing contents alone would miss. A failed stat gives 0.
  const auto inode = [&] {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  const ino_t written = inode();
  {
    CDlgAutoUI dialog;
    dialog.Create();
    // This root is one character longer than the 63 the field normally allows, and QLineEdit cuts
    // a text to its limit, so the field has to make room for a root that comes from the file.
    EXPECT_EQ(Shown(dialog, CDlgAutoUI::kRootId), root64) << "shown whole";
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), IDOK);
  }
  EXPECT_EQ(ReadFile(path), site);
  EXPECT_EQ(inode(), written) << "not replaced";
  EXPECT_EQ(g_StudyUIDRoot.Get(), root64);

  // On a folder the operator may not write: nothing is said until root or list change.
  desktop.messages.clear();
  messages_.shown.clear();
  g_StudyUIDRoot.Set("1.2.3");
  g_AutoStudyUIDAETitles.Set({"CT01"});
  SaveAETitlesConfig();
  const std::string saved = ReadFile(path);
  // Created after the save above, which still needs a folder it can write to.
  const ReadOnlyDataFolder readOnly(root_, DataFolder());
  const auto okAsTheOperator = [](CDlgAutoUI& dialog) {
    // Lives only for this one call, so creating the dialog and reading the file back are done
    // under the test's own account.
    const FileAccessOfAnotherUser operatorAccount;
    dialog.OnOK();
  };
  {
    CDlgAutoUI dialog;
    dialog.Create();
    // Only the mode changes here. It is kept in the profile and not in the AE-titles file, so OK
    // has no reason to touch the folder.
    ClickRadio(dialog, CDlgAutoUI::kModeNeverId);
    okAsTheOperator(dialog);
    EXPECT_EQ(dialog.result(), IDOK);
  }
  EXPECT_TRUE(MessageTexts().empty());
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(ReadFile(path), saved);
  CDlgAutoUI dialog;
  dialog.Create();
  Type(dialog, CDlgAutoUI::kRootId, "1.2.4");
  okAsTheOperator(dialog);
  EXPECT_EQ(messages_.Texts(),
            std::vector<std::string>{"The file could not be written\n" + path + ": Permission denied"})
      << "a change is written, and the folder refuses it";
}

// After the AE-titles file was refused the dialog opened on the default root and an empty list as
// if they were the site's, and OK wrote them over the site's root and list without a word.
TEST_F(AutoStudyUITest, AFileThatCannotBeUsedIsToldAndReplacedOnlyWhenTheOperatorChooses) {
  g_ProgramName.Set("RerazWorklistServer");
  std::filesystem::create_directories(DataFolder());
  const std::string path = DataFolder() + "AETitles.cfg";
  // Differs from a usable header in its fourth letter alone, so the refusal rests on that letter.
  const std::string site = std::string("ACFX\0\0\0\0\1\0\0\0\0\0\0\0", 16) + std::string(128, '\0');
  std::ofstream(path, std::ios::binary) << site;
  const std::string fault =
      "the AE-titles file " + path + " cannot be used: its header is not \"ACFG\" and four zero bytes";
  g_StudyUIDRoot.Set("1.2.3");
  g_AutoStudyUIDAETitles.Set({});
  const auto bytes = [&] {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  CDlgAutoUI dialog;
  dialog.Create();
  EXPECT_TRUE(MessageTexts().empty()) << "told over the dialog once it is on the screen";
  dialog.show();
  // The notice is shown from the event loop once the dialog is visible, so the test has to let
  // events run; a check straight after show() could come too early.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.messages.empty(); }));
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{std::string(kUnusableFileNotice) + "\n" + fault});
  EXPECT_EQ(desktop.messages.at(0).icon, MessageIcon::Warning);
  desktop.messages.clear();
  Type(dialog, CDlgAutoUI::kRootId, "1.2.826.0.1.5");
  // The answer is queued before OnOK because the question is asked and answered inside that call.
  desktop.messageAnswers.push_back(IDNO);
  dialog.OnOK();
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{std::string(kReplaceUnusableFileQuestion) + "\n" + fault});
  EXPECT_EQ(desktop.messages.at(0).buttons, MessageButtons::YesNoDefaultNo) << "Return keeps the file";
  EXPECT_NE(dialog.result(), IDOK) << "No keeps the dialog open";
  EXPECT_EQ(bytes(), site) << "the site's file is left as it was";
  EXPECT_EQ(g_StudyUIDRoot.Get(), "1.2.3");

  desktop.messages.clear();
  desktop.messageAnswers.push_back(IDYES);
  // The same dialog is confirmed again with the typed root still in its field; this time Yes lets
  // OK write a new file over the unusable one.
  dialog.OnOK();
  EXPECT_EQ(dialog.result(), IDOK);
  EXPECT_EQ(LoadAETitlesFile(path), AETitlesFileLoad::Loaded);
  EXPECT_EQ(g_StudyUIDRoot.Get(), "1.2.826.0.1.5");
}

}  // namespace
