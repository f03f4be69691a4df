// The Study UI dialog and the site's files, as an operator meets them: a root that is no UID root
// refused with a warning and the field given back for mending, a root too long for UIDs of its own
// form taken with a word; and a field mapping or AE-titles file that cannot be used named with its
// reason on the screen at the start, where the in-process server then serves nothing, and the
// AE-titles file again when the Study UI dialog opens.
#include <gtest/gtest.h>

#include "tests/manager/desktop/DesktopFixture.h"
#include "worklist/AETitlesFile.h"

namespace {

class StudyUIOnADesktop : public ManagerOnADesktop {
 protected:
  static constexpr int kFieldMappingButton = 1165;
  static constexpr int kFieldMappingTemplate = 475;
  static constexpr int kStudyUISetupButton = 1159;
  static constexpr int kStudyUITemplate = 476;
  static constexpr int kRootField = 1214;

  // The field mapping dialog from the main window, then its Study UI Setup: the two dialogs.
  std::pair<std::string, std::string> OpenTheStudyUIDialog() {
    ClickInto(ButtonPlace(kFieldMappingButton));
    const std::string mapping = NextBox({window_});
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
    pid_ = Spawn({RERAZ_MANAGER_EXE}, profile_.File("program.out"), profile_.File("program.err"));
    ASSERT_GT(pid_, 0);
    std::string box;
    ASSERT_TRUE(WaitFor([&] {
      std::istringstream found(X("xdotool search --onlyvisible --pid " + std::to_string(pid_)));
      for (std::string window; std::getline(found, window);)
        if (X("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_MODAL") != std::string::npos)
          box = window;
      return !box.empty();
    })) << "no box: "
        << Errors();
    ASSERT_TRUE(Settled(box));
    DesktopSession::Screenshot(Shot(c.moment));
    EXPECT_FALSE(LoopbackPortAnswers(dicomPort_));
    EXPECT_FALSE(LoopbackPortAnswers(hl7Port_));
    // OK, and the window comes; the Study UI dialog names the AE-titles file again as it opens.
    ASSERT_TRUE(WaitFor([&] {
      RunCommand("xdotool windowactivate --sync " + box + " key Return 2>/dev/null");
      window_ = OtherWindow({box});
      return !window_.empty() && IsMaximised(window_);
    })) << "no window after the box: "
        << Errors();
    ASSERT_TRUE(Settled(window_));
    if (c.titlesFile) {
      const auto [mapping, again] = OpenTheStudyUIDialog();
      ASSERT_FALSE(again.empty());
      DesktopSession::Screenshot(Shot("site-file-titles-study-ui"));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, StudyUIOnADesktop,
                         ::testing::Values(Language{"English", 0}, Language{"Hebrew", 10},
                                           Language{"Japanese", 13}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
