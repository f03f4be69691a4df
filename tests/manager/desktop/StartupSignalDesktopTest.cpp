// The manager ended from outside during its start-up. With the modality DX chosen and no DX order
// today, the start's search raises "There are no results for DX modality". That box once came up
// before the main window was even mapped, and SIGTERM while it was up ended the process by the
// default action (status 143), the in-process server's ports unclosed. Now the window stands
// maximised behind the box, and SIGTERM ends the program as Exit does: code 0, nothing on standard
// error (the sanitizers' leak report among it), both ports closed.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/manager/desktop/DesktopFixture.h"

namespace {

constexpr int kDxModality = 31;  // its row in the modality table, and so its index in combo 1085

// Whether the window shows a picture yet: more than its black background.
bool Painted(const std::string& window) {
  const QImage picture = DesktopSession::PictureOf(window);
  int lit = 0;
  for (int y = 0; y < picture.height(); y += 4)
    for (int x = 0; x < picture.width(); x += 4) lit += picture.pixelColor(x, y).lightness() > 128 ? 1 : 0;
  return lit > (picture.width() / 4) * (picture.height() / 4) / 2;
}

class ManagerEndedDuringStartUp : public ManagerOnADesktop {
 protected:
  void SetUp() override {
    ManagerOnADesktop::SetUp();
    std::ofstream(profile_.File("config/Corvane/RerazWorklistServer.conf"), std::ios::app)
        << "Worklist Selected Modality=" << kDxModality << "\n";
  }

  // The program's first visible window of that exact title that is modal (a box) or is not (the
  // main window), or empty. Told apart by their state too: on a loaded machine a window's title can
  // still be the program's name, which the box carries, when it is first seen.
  std::string VisibleWindowNamed(const std::string& title, bool modal) {
    std::istringstream found(
        X("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " --name '^" + title + "$'"));
    for (std::string window; std::getline(found, window);) {
      const bool isModal =
          X("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_MODAL") != std::string::npos;
      if (isModal == modal) return window;
    }
    return {};
  }
};

TEST_P(ManagerEndedDuringStartUp, BySigtermUnderTheNoResultsBoxEndsAsExitDoesWithThePortsClosed) {
  pid_ = Spawn({RERAZ_MANAGER_EXE}, profile_.File("program.out"), profile_.File("program.err"));
  ASSERT_GT(pid_, 0);
  // The box carries the program's name; the main window its own title.
  std::string box;
  ASSERT_TRUE(WaitFor([&] { return !(box = VisibleWindowNamed("RerazWorklistServer", true)).empty(); }))
      << "no box: " << Errors();
  // Shown before the box: there while the box is up (once it came only after the box was closed).
  ASSERT_TRUE(WaitFor([&] {
    return !(window_ = VisibleWindowNamed("Reraz Worklist Server", false)).empty();
  })) << "no main window behind the box";
  EXPECT_TRUE(WaitFor([&] { return IsMaximised(window_); })) << X("xprop -id " + window_ + " _NET_WM_STATE");
  // Both painted: the box's loop serves the window behind it.
  EXPECT_TRUE(WaitFor([&] { return Painted(box) && Painted(window_); }));
  DesktopSession::Screenshot(Shot("no-results-box"));
  EXPECT_TRUE(LoopbackPortAnswers(dicomPort_));
  EXPECT_TRUE(LoopbackPortAnswers(hl7Port_));
  ASSERT_TRUE(Running()) << Errors();
  ASSERT_TRUE(GeometryOf(box).viewable) << "the box is still up when the signal comes";

  ASSERT_NO_FATAL_FAILURE(ExpectSigtermEndsAsExitDoes());
}

INSTANTIATE_TEST_SUITE_P(English, ManagerEndedDuringStartUp, ::testing::Values(Language{"English", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
