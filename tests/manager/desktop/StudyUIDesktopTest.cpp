// The Study UI dialog and the site's files, as an operator meets them: a root that is no UID root
// refused with a warning and the field given back for mending, a root too long for UIDs of its own
// form taken with a word; a field mapping or AE-titles file that cannot be used named with its
// reason on the screen at the start, where the in-process server then serves nothing, and the
// AE-titles file again when the Study UI dialog opens, replaced only on a Yes that Return is not;
// and a mapping shown in the dialog that maps no order until OK saves it.
#include <gtest/gtest.h>

#include "tests/manager/desktop/DesktopFixture.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/SampleOrder.h"
#include "worklist/AETitlesFile.h"
#include "worklist/HL7FieldMapping.h"

namespace {

class StudyUIOnADesktop : public ManagerOnADesktop {
 protected:
  static constexpr int kFieldMappingButton = 1165;
  static constexpr int kFieldMappingTemplate = 475;
  static constexpr int kStudyUISetupButton = 1159;
  static constexpr int kStudyUITemplate = 476;
  static constexpr int kRootField = 1214;
  static constexpr int kOkButton = 1;
  static constexpr int kCancelButton = 2;
  static constexpr int kLoadDefaultButton = 1137;

  // The field mapping dialog from the main window.
  std::string OpenTheMappingDialog() {
    ClickInto(ButtonPlace(kFieldMappingButton));
    return NextBox({window_});
  }

  // The field mapping dialog from the main window, then its Study UI Setup: the two dialogs.
  std::pair<std::string, std::string> OpenTheStudyUIDialog() {
    const std::string mapping = OpenTheMappingDialog();
    if (mapping.empty()) return {};
    ClickInto(DialogControlPlace(mapping, kFieldMappingTemplate, kStudyUISetupButton));
    return {mapping, NextBox({window_, mapping})};
  }

  // The root typed and OK pressed by its key: the box that answers, shot.
  std::string OkWithRoot(const std::string& dialog, const std::string& root, const std::string& known,
                         const char* moment) {
    TypeInto(dialog, kStudyUITemplate, kRootField, root);
    RunCommand("xdotool key Return");
    const std::string box = NextBox({window_, known, dialog});
    DesktopSession::Screenshot(Shot(moment));
    return box;
  }

  std::string TitlesFile() const { return DataFolder() + "AETitles.cfg"; }
  std::string MappingFile() const { return DataFolder() + "Worklist.hfm"; }

  // The program started on a site file that cannot be used: the box that names it, settled.
  std::string StartToItsBox() {
    pid_ = Spawn({RERAZ_MANAGER_EXE}, profile_.File("program.out"), profile_.File("program.err"));
    EXPECT_GT(pid_, 0);
    std::string box;
    EXPECT_TRUE(WaitFor([&] {
      std::istringstream found(X("xdotool search --onlyvisible --pid " + std::to_string(pid_)));
      for (std::string window; std::getline(found, window);)
        if (X("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_MODAL") != std::string::npos)
          box = window;
      return !box.empty();
    })) << "no box: "
        << Errors();
    EXPECT_TRUE(box.empty() || Settled(box));
    return box;
  }

  // A dialog that opened on a site file that cannot be used, and the notice shown over it: the two
  // new windows beside these, the notice the smaller; both settled.
  std::pair<std::string, std::string> DialogAndItsNotice(const std::vector<std::string>& known) {
    std::vector<std::string> fresh;
    EXPECT_TRUE(WaitFor([&] {
      fresh.clear();
      std::istringstream found(X("xdotool search --onlyvisible --pid " + std::to_string(pid_)));
      for (std::string window; std::getline(found, window);)
        if (!window.empty() && std::find(known.begin(), known.end(), window) == known.end() &&
            GeometryOf(window).viewable)
          fresh.push_back(window);
      return fresh.size() == 2;
    })) << "no dialog and notice: "
        << Errors();
    if (fresh.size() != 2) return {};
    const auto area = [](const WindowGeometry& g) { return g.width * g.height; };
    if (area(GeometryOf(fresh[0])) < area(GeometryOf(fresh[1]))) std::swap(fresh[0], fresh[1]);
    EXPECT_TRUE(Settled(fresh[0]) && Settled(fresh[1]));
    return {fresh[0], fresh[1]};
  }

  // Yes on a question whose default is No: the keys that reach it, Tab to Yes and Space.
  void AnswerYes(const std::string& question) {
    RunCommand("xdotool key Tab space");
    EXPECT_TRUE(WaitFor([&] { return !GeometryOf(question).viewable; })) << "the question stayed";
  }

  // The sample order as patient `patientId` (PID-3) with its own control id and accession number,
  // sent to the program's HL7 port and answered AA: its row as the program's server stored it.
  std::optional<WorklistItem> StoredSampleOrder(const std::string& patientId) {
    std::string order = TodaysSampleOrder();
    order.replace(order.find("TRY-0001"), 8, "CTL-" + patientId);
    order.replace(order.find("12345^^^HOSP"), 5, patientId);
    order.replace(order.find("ACC42"), 5, "ACC-" + patientId);
    MllpPeer peer(hl7Port_);
    if (!peer.Connected() || !peer.Send("\x0b" + order + "\x1c\r") ||
        peer.Answer().find("\rMSA|AA|CTL-" + patientId) == std::string::npos)
      return std::nullopt;
    std::vector<WorklistItem> rows;
    if (!WaitFor([&] { return (rows = RowsOfPatient(patientId)).size() == 1; })) return std::nullopt;
    return rows[0];
  }

  // The window the program shows next beside these that is a dialog or a box, settled: never the
  // tool tip of the button clicked, nor a completion list.
  std::string NextDialog(const std::vector<std::string>& known) {
    std::string found;
    EXPECT_TRUE(WaitFor([&] {
      std::istringstream windows(X("xdotool search --onlyvisible --pid " + std::to_string(pid_)));
      for (std::string window; std::getline(windows, window);)
        if (!window.empty() && std::find(known.begin(), known.end(), window) == known.end() &&
            GeometryOf(window).viewable &&
            X("xprop -id " + window + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG") !=
                std::string::npos)
          found = window;
      return !found.empty();
    })) << "no dialog: "
        << Errors();
    EXPECT_TRUE(found.empty() || Settled(found));
    return found;
  }

  // OK on the start's box, and the main window there, maximised.
  bool PastTheBoxToTheWindow(const std::string& box) {
    return WaitFor([&] {
             RunCommand("xdotool windowactivate --sync " + box + " key Return 2>/dev/null");
             window_ = OtherWindow({box});
             return !window_.empty() && IsMaximised(window_);
           }) &&
           Settled(window_);
  }
};

TEST_P(StudyUIOnADesktop, ARootThatIsNoUidRootIsRefusedAndOneTooLongIsTold) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const auto [mapping, dialog] = OpenTheStudyUIDialog();
  ASSERT_FALSE(dialog.empty());
  DesktopSession::Screenshot(Shot("study-ui-open"));

  const std::string refusal = OkWithRoot(dialog, "1.2.826.01.5", mapping, "study-ui-root-refused");
  ASSERT_FALSE(refusal.empty());
  CloseBox(refusal);
  ASSERT_TRUE(GeometryOf(dialog).viewable) << "the dialog closed on a refused root";
  EXPECT_FALSE(std::filesystem::exists(TitlesFile()));
  // The field has the keys again: what is typed now replaces the refused root.
  RunCommand("xdotool key ctrl+a type '1.2.826.0.1.5'");
  RunCommand("xdotool key Return");
  ASSERT_TRUE(WaitFor([&] { return !GeometryOf(dialog).viewable; })) << "the mended root was not taken";
  ASSERT_EQ(LoadAETitlesFile(TitlesFile()), AETitlesFileLoad::Loaded);
  EXPECT_EQ(g_StudyUIDRoot.Get(), "1.2.826.0.1.5");

  ClickInto(DialogControlPlace(mapping, kFieldMappingTemplate, kStudyUISetupButton));
  const std::string again = NextBox({window_, mapping});
  ASSERT_FALSE(again.empty());
  const std::string longRoot = "1.2.826.0.1.3680043.2.1125.1.12345678901";  // 40 characters
  ASSERT_EQ(longRoot.size(), 40u);
  const std::string told = OkWithRoot(again, longRoot, mapping, "study-ui-root-too-long");
  ASSERT_FALSE(told.empty());
  CloseBox(told);
  ASSERT_TRUE(WaitFor([&] { return !GeometryOf(again).viewable; })) << "the long root was not taken";
  ASSERT_EQ(LoadAETitlesFile(TitlesFile()), AETitlesFileLoad::Loaded);
  EXPECT_EQ(g_StudyUIDRoot.Get(), longRoot);

  RunCommand("xdotool key Escape");
  EXPECT_TRUE(WaitFor([&] { return !GeometryOf(mapping).viewable; })) << "the mapping dialog stayed";
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), "");
}

TEST_P(StudyUIOnADesktop, ASiteFileThatCannotBeUsedIsNamedWithItsReasonAndNothingIsServed) {
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;
    const char* moment;
    bool titlesFile;
  };
  const Case cases[] = {
      {"a field mapping of its header only", "Worklist.hfm", std::string("VHFM\x06\0\0\0", 8),
       "site-file-mapping-header-only", false},
      {"an AE-titles file of another header", "AETitles.cfg", std::string(16, 'x'),
       "site-file-titles-other-header", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(DataFolder());
    std::filesystem::create_directories(DataFolder());
    std::ofstream(DataFolder() + c.file, std::ios::binary) << c.bytes;
    const std::string box = StartToItsBox();
    ASSERT_FALSE(box.empty());
    DesktopSession::Screenshot(Shot(c.moment));
    EXPECT_FALSE(LoopbackPortAnswers(dicomPort_));
    EXPECT_FALSE(LoopbackPortAnswers(hl7Port_));
    // OK, and the window comes; the Study UI dialog names the AE-titles file again as it opens.
    ASSERT_TRUE(PastTheBoxToTheWindow(box)) << "no window after the box: " << Errors();
    if (c.titlesFile) {
      const std::string mapping = OpenTheMappingDialog();
      ASSERT_FALSE(mapping.empty());
      ClickInto(DialogControlPlace(mapping, kFieldMappingTemplate, kStudyUISetupButton));
      const auto [studyUI, notice] = DialogAndItsNotice({window_, mapping});
      ASSERT_FALSE(notice.empty());
      DesktopSession::Screenshot(Shot("site-file-titles-study-ui"));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

// With the site's mapping or AE-titles file refused, the dialogs showed the start-up table and the
// default root as the site's, and one OK wrote them over the site's file without a word. Each dialog
// now says so as it opens and asks before it replaces the file; No leaves the file as it was. The
// mapping dialog also refuses a number typed past what the file holds, naming the row and field.
TEST_P(StudyUIOnADesktop, ARefusedSiteFileIsLeftAloneUnlessTheOperatorChoosesToReplaceIt) {
  static constexpr int kPatientIdPosition = 1216;
  std::filesystem::create_directories(DataFolder());
  const std::string mapping = std::string("VHFM\x06\0\0\0", 8) + std::string(120, '\1');  // 10 of 29 entries
  const std::string titles = std::string(16, 'x') + std::string(128, '\0');               // another header
  std::ofstream(MappingFile(), std::ios::binary) << mapping;
  std::ofstream(TitlesFile(), std::ios::binary) << titles;
  const auto bytesOf = [](const std::string& path) { return ReadFile(path); };
  const std::string box = StartToItsBox();
  ASSERT_FALSE(box.empty());
  ASSERT_TRUE(PastTheBoxToTheWindow(box)) << "no window after the box: " << Errors();

  // The mapping dialog, and its notice over it.
  ClickInto(ButtonPlace(kFieldMappingButton));
  const auto [dialog, notice] = DialogAndItsNotice({window_});
  ASSERT_FALSE(notice.empty());
  DesktopSession::Screenshot(Shot("refused-mapping-notice"));
  CloseBox(notice);

  // 2147483648 is refused and the field given back; the mended number asks before the file goes.
  TypeInto(dialog, kFieldMappingTemplate, kPatientIdPosition, "2147483648");
  RunCommand("xdotool key Return");
  const std::string tooLarge = NextBox({window_, dialog});
  ASSERT_FALSE(tooLarge.empty());
  DesktopSession::Screenshot(Shot("mapping-number-too-large"));
  CloseBox(tooLarge);
  ASSERT_TRUE(GeometryOf(dialog).viewable) << "the dialog closed on a refused number";
  RunCommand("xdotool key ctrl+a type '2'");
  RunCommand("xdotool key Return");
  const std::string question = NextBox({window_, dialog});
  ASSERT_FALSE(question.empty());
  DesktopSession::Screenshot(Shot("refused-mapping-question"));
  RunCommand("xdotool key Return");
  ASSERT_TRUE(WaitFor([&] { return !GeometryOf(question).viewable; })) << "the question stayed";
  EXPECT_TRUE(GeometryOf(dialog).viewable) << "Return, No, keeps the dialog open";
  EXPECT_EQ(bytesOf(MappingFile()), mapping) << "Return, No, leaves the site's file as it was";

  // The Study UI dialog alike: its notice, OK, the question, No, then Yes.
  ClickInto(DialogControlPlace(dialog, kFieldMappingTemplate, kStudyUISetupButton));
  const auto [studyUI, titlesNotice] = DialogAndItsNotice({window_, dialog});
  ASSERT_FALSE(titlesNotice.empty());
  DesktopSession::Screenshot(Shot("refused-titles-notice"));
  CloseBox(titlesNotice);
  // The root changed, so that OK writes the file; Return and Escape on the question keep it.
  TypeInto(studyUI, kStudyUITemplate, kRootField, "1.2.826.0.1.7");
  for (const char* key : {"Return", "Escape", "Yes"}) {
    SCOPED_TRACE(key);
    RunCommand("xdotool windowactivate --sync " + studyUI + " key Return");
    const std::string ask = NextBox({window_, dialog, studyUI});
    ASSERT_FALSE(ask.empty());
    if (std::string(key) == "Return") DesktopSession::Screenshot(Shot("refused-titles-question"));
    if (std::string(key) == "Yes") {
      AnswerYes(ask);
      break;
    }
    RunCommand(std::string("xdotool key ") + key);
    ASSERT_TRUE(WaitFor([&] { return !GeometryOf(ask).viewable; })) << "the question stayed";
    EXPECT_TRUE(GeometryOf(studyUI).viewable) << "No keeps the dialog open";
    EXPECT_EQ(bytesOf(TitlesFile()), titles) << "No leaves the site's file as it was";
  }
  ASSERT_TRUE(WaitFor([&] { return !GeometryOf(studyUI).viewable; })) << "Yes did not close the dialog";
  EXPECT_EQ(LoadAETitlesFile(TitlesFile()), AETitlesFileLoad::Loaded) << "Yes replaced the file";

  // Yes on the mapping's question: the table shown is saved over the site's file, then the dialog
  // closes.
  ClickInto(DialogControlPlace(dialog, kFieldMappingTemplate, kOkButton));
  const std::string again = NextBox({window_, dialog});
  ASSERT_FALSE(again.empty());
  AnswerYes(again);
  const std::string saved = NextBox({window_, dialog, again});
  ASSERT_FALSE(saved.empty());
  CloseBox(saved);
  ASSERT_TRUE(WaitFor([&] { return !GeometryOf(dialog).viewable; })) << "Yes did not close the dialog";
  ASSERT_EQ(LoadFieldMapping(MappingFile()), HFM_DONE);
  EXPECT_EQ((*g_HL7FieldMapping.Snapshot())[HL7MappedColumn::PATIENT_ID].field, 2);
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
}

// Load Default and Import put their tables in force at once: an order that came while one was
// shown was stored with it (the family name alone), though Cancel followed. What the dialog shows
// maps no order until OK has saved it; after Cancel the orders are mapped as before it opened. The
// message of an import names the entries that name no place, whose columns would stay empty.
TEST_P(StudyUIOnADesktop, LoadDefaultOrImportThenCancelLeavesTheMappingInForce) {
  static constexpr int kImportButton = 1180;
  const std::string unplaced = profile_.File("unplaced.hfm");
  HL7FieldMapping table = HL7FieldMapping::StartUpValues();
  table[HL7MappedColumn::PATIENT_NAME] = {HL7_PID, -1, 0};
  table[HL7MappedColumn::MODALITY] = {12, 18, 1};
  ASSERT_EQ(SaveFieldMapping(unplaced, table), HFM_DONE);
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const std::string dialog = OpenTheMappingDialog();
  ASSERT_FALSE(dialog.empty());
  const QImage opened = DesktopSession::PictureOf(dialog);
  ClickInto(DialogControlPlace(dialog, kFieldMappingTemplate, kLoadDefaultButton));
  // PATIENT NAME's component goes from 0 to 1 on the screen.
  ASSERT_TRUE(WaitFor([&] { return DesktopSession::PictureOf(dialog) != opened; }))
      << "Load Default showed nothing";
  ASSERT_TRUE(Settled(dialog));
  DesktopSession::Screenshot(Shot("mapping-load-default-shown"));
  const std::optional<WorklistItem> meanwhile = StoredSampleOrder("P-1");
  ASSERT_TRUE(meanwhile.has_value()) << Errors();
  EXPECT_EQ(meanwhile->PATIENT_NAME, "DOE^JANE") << "mapped as the table in force maps it";

  // The file chosen by its path typed into the file dialog, and the message over the rows. The
  // name's completion list, which may be up when the typing ends, takes a Return: Tab leaves it for
  // the dialog's Open, which Return presses.
  ClickInto(DialogControlPlace(dialog, kFieldMappingTemplate, kImportButton));
  const std::string chooser = NextDialog({window_, dialog});
  ASSERT_FALSE(chooser.empty());
  RunCommand("xdotool type '" + unplaced + "'");
  RunCommand("xdotool key Tab Return");
  ASSERT_TRUE(WaitFor([&] { return !GeometryOf(chooser).viewable; })) << "the file dialog stayed";
  const std::string told = NextDialog({window_, dialog, chooser});
  ASSERT_FALSE(told.empty());
  DesktopSession::Screenshot(Shot("mapping-import-unplaced-entries"));
  CloseBox(told);
  const std::optional<WorklistItem> imported = StoredSampleOrder("P-2");
  ASSERT_TRUE(imported.has_value()) << Errors();
  EXPECT_EQ(imported->PATIENT_NAME, "DOE^JANE") << "the file shown is not in force";
  EXPECT_EQ(imported->MODALITY, "CT");

  ClickInto(DialogControlPlace(dialog, kFieldMappingTemplate, kCancelButton));
  ASSERT_TRUE(WaitFor([&] { return !GeometryOf(dialog).viewable; })) << "Cancel did not close the dialog";
  const std::optional<WorklistItem> after = StoredSampleOrder("P-3");
  ASSERT_TRUE(after.has_value()) << Errors();
  EXPECT_EQ(after->PATIENT_NAME, "DOE^JANE");
  EXPECT_FALSE(std::filesystem::exists(MappingFile()));
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, StudyUIOnADesktop,
                         ::testing::Values(Language{"English", 0}, Language{"Hebrew", 10},
                                           Language{"Japanese", 13}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
