// The manager program on a desktop as operators have one: Xvfb with the openbox window manager and
// trayer's notification area, the real program binary on a profile with free high ports, driven by
// real clicks through xdotool and looked at through xprop and xwininfo. "Minimize To Tray" must hide
// the window without ending the program (a modal loop once ended with the hide, and a tray icon
// without a picture owned by a static crashed the exit), the server must go on serving while
// hidden, a left click on the icon must bring the window back, and every way out must end with code
// 0 and nothing on standard error. Each test runs in a process of its own on an X display of its
// own (-displayfd), so parallel runs never meet. With RERAZ_SCREENSHOT_DIR set, the screen is saved
// there as PNG files at the moments worth looking at.
#include <gtest/gtest.h>

#include "tests/manager/desktop/DesktopFixture.h"

namespace {

TEST_P(ManagerOnADesktop, HidesToTheTrayServesWhileHiddenComesBackAndExits) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  EXPECT_EQ(IconSizesOf(window_), (std::vector<std::string>{"16x16", "24x24", "32x32", "48x48", "64x64"}))
      << "the program's icon, in the sizes X carries";
  const WindowGeometry client = GeometryOf(window_);
  DesktopSession::Screenshot(Shot("window"), QRect(0, 0, 320, client.y + 8));

  ASSERT_NO_FATAL_FAILURE(MinimizeToTray());
  // The icon shows the program's picture, never an empty square.
  const QImage icon = DesktopSession::PictureOf(TrayIcons().front());
  int accent = 0;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x) {
      const QColor c = icon.pixelColor(x, y);
      if (c.blue() > 100 && c.red() < 60) ++accent;
    }
  EXPECT_GT(accent, icon.width() * icon.height() / 5) << "no picture in the tray";
  // Hovered, the icon shows its tool tip (the program's name: the unit tests read its text, the
  // screenshot shows it).
  const WindowGeometry iconPlace = GeometryOf(TrayIcons().front());
  // From outside onto it, as a pointer comes.
  RunCommand("xdotool mousemove --sync 0 0 mousemove --sync " +
             std::to_string(iconPlace.x + iconPlace.width / 2) + " " +
             std::to_string(iconPlace.y + iconPlace.height / 2));
  EXPECT_TRUE(WaitFor([&] { return ToolTipShown(pid_); }, 20s)) << "no tool tip on the icon";
  DesktopSession::Screenshot(
      Shot("tray"), QRect(iconPlace.x + iconPlace.width - 320, iconPlace.y + iconPlace.height - 60, 320, 60));

  // Served while hidden: the echo is answered and its row written by the window's timer.
  EXPECT_EQ(RunProgram({"echoscu", "-aet", "MODALITY1", "-aec", "VELTOWL1", "127.0.0.1",
                        std::to_string(dicomPort_)}),
            0);
  EXPECT_TRUE(WaitFor([&] { return ServiceRows("C-ECHO").size() == 1; })) << "no SERVICE row for the echo";
  DropOrder();
  EXPECT_TRUE(WaitFor([&] { return RowsOfPatient("12345").size() == 1; }))
      << "the dropped order was not applied";
  EXPECT_FALSE(GeometryOf(window_).viewable) << "all of it while hidden";
  ASSERT_TRUE(Running()) << Errors();

  ASSERT_NO_FATAL_FAILURE(RestoreFromTray());
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), "");
  EXPECT_TRUE(TrayIcons().empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, ManagerOnADesktop,
                         ::testing::Values(Language{"English", 0}, Language{"Hebrew", 10},
                                           Language{"Japanese", 13}),
                         [](const auto& info) { return std::string(info.param.what); });

// A second round, ended from outside while the window is hidden (SIGTERM, as the session's end
// sends it): the program still ends through its own way out, the icon removed.
class ManagerOnADesktopAgain : public ManagerOnADesktop {};

TEST_P(ManagerOnADesktopAgain, HidesComesBackHidesAgainAndEndsCleanlyWhileHidden) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(MinimizeToTray());
  ASSERT_NO_FATAL_FAILURE(RestoreFromTray());
  ASSERT_NO_FATAL_FAILURE(MinimizeToTray());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), "");
  EXPECT_TRUE(WaitFor([] { return TrayIcons().empty(); }, 10s));
}

INSTANTIATE_TEST_SUITE_P(English, ManagerOnADesktopAgain, ::testing::Values(Language{"English", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return kSystemLibraryHoldings; }

int main(int argc, char** argv) { return RunOnADesktop(argc, argv); }
