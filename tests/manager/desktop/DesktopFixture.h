// The desktop of the manager's desktop tests: Xvfb with the openbox window manager and trayer's
// notification area (one display per test process, -displayfd, so parallel runs never meet), the
// real program binary on a profile of its own with free high ports, and the X display as xprop,
// xwininfo and xdotool show it and drive it. With RERAZ_SCREENSHOT_DIR set, Screenshot saves the
// screen there as PNG files.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manager/ui/DialogTemplate.h"
#include "manager/ui/DialogUnits.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/MainWindowLayout.h"
#include "platform/ServerState.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/SampleOrder.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/ServiceLog.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistUpgrade.h"

using namespace std::chrono_literals;

// What system libraries keep to the end of a process with a display: fontconfig its configuration
// once text was measured, libdbus the error of the session bus that is not there. No leak of ours;
// this process and the program are told the same.
inline constexpr const char* kSystemLibraryHoldings = "leak:libfontconfig.so\nleak:libdbus-1.so\n";

// Generous: the program runs under the sanitizers on a machine that builds beside it.
inline constexpr auto kPatience = 90s;

inline constexpr int kMainWindowTemplate = 464;
inline constexpr int kMinimizeToTrayButton = 1151;
inline constexpr int kExitButton = 1163;
inline constexpr const char* kProgramClass = "RerazWorklistServer";  // WM_CLASS: the program file's name

// Polls `done` until it holds or `patience` passed; never a fixed wait.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A program started with its standard output and error in files of their own; `passFd` (when not
// -1) becomes its descriptor 3. It is killed when this process dies, so a test that crashes or is
// killed for its time leaves no display, window manager or program behind.
inline pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output,
                   const std::string& errors, int passFd = -1) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe between fork and exec.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  if (passFd >= 0) ::dup2(passFd, 3);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) ::_exit(127);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// A helper process ended and reaped (the desktop's own programs at the end of the test).
inline void Stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!WaitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 10s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// Whether a helper process still runs, or how it ended, for the message of a desktop that did not come up.
inline std::string HowItStands(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return "it runs";
  return WIFEXITED(status) ? "it exited with " + std::to_string(WEXITSTATUS(status))
                           : "it was killed by signal " + std::to_string(WTERMSIG(status));
}

// ---- the X display as xprop and xwininfo show it ----

inline std::string X(const std::string& command) { return RunCommand(command + " 2>/dev/null"); }

struct WindowGeometry {
  int x = 0;  // absolute, of the client area
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  bool operator==(const WindowGeometry&) const = default;
};

inline WindowGeometry GeometryOf(const std::string& window) {
  const std::string info = X("xwininfo -id " + window);
  const auto number = [&](const char* label) {
    std::smatch match;
    const std::regex pattern(std::string(label) + ":\\s+(-?\\d+)");
    return std::regex_search(info, match, pattern) ? std::stoi(match[1]) : -1;
  };
  return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"),
          info.find("Map State: IsViewable") != std::string::npos};
}

inline bool IsMaximised(const std::string& window) {
  const std::string state = X("xprop -id " + window + " _NET_WM_STATE");
  return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
         state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
}

// The sizes of the pictures in the window's _NET_WM_ICON, as "16x16".
inline std::vector<std::string> IconSizesOf(const std::string& window) {
  const std::string icons = X("xprop -id " + window + " _NET_WM_ICON");
  std::vector<std::string> sizes;
  const std::regex pattern("Icon \\((\\d+) x (\\d+)\\)");
  for (auto it = std::sregex_iterator(icons.begin(), icons.end(), pattern); it != std::sregex_iterator();
       ++it)
    sizes.push_back((*it)[1].str() + "x" + (*it)[2].str());
  return sizes;
}

// The windows trayer embedded in its panel that belong to the program, by id.
inline std::vector<std::string> TrayIcons() {
  std::istringstream tree(X("xwininfo -root -tree"));
  std::vector<std::string> icons;
  std::size_t panelIndent = std::string::npos;
  const std::string programClass = std::string("(\"") + kProgramClass + "\" \"" + kProgramClass + "\")";
  for (std::string line; std::getline(tree, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    if (line.find("\"panel\": (\"panel\" \"trayer\")") != std::string::npos) {
      panelIndent = indent;
      continue;
    }
    if (panelIndent == std::string::npos) continue;
    if (indent <= panelIndent) {
      panelIndent = std::string::npos;
      continue;
    }
    if (line.find(programClass) != std::string::npos)
      icons.push_back(line.substr(indent, line.find(' ', indent) - indent));
  }
  return icons;
}

// Whether one of the program's windows now showing is a tool tip.
inline bool ToolTipShown(pid_t pid) {
  std::istringstream windows(X("xdotool search --onlyvisible --pid " + std::to_string(pid)));
  for (std::string window; std::getline(windows, window);) {
    if (X("xprop -id " + window + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_TOOLTIP") !=
        std::string::npos)
      return true;
  }
  return false;
}

inline bool TrayPanelShown() {
  return X("xwininfo -root -tree").find("\"panel\": (\"panel\" \"trayer\")") != std::string::npos;
}

inline void ClickAt(int x, int y) {
  RunCommand("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

inline void ClickInto(const WindowGeometry& place) {
  ClickAt(place.x + place.width / 2, place.y + place.height / 2);
}

// ---- the desktop of one test process ----

// Xvfb on a display it chooses, openbox on it and trayer's panel at the bottom, and this process's
// QApplication on that display (it measures the dialog font as the program does and takes the
// screenshots).
class DesktopSession : public ::testing::Environment {
 public:
  void SetUp() override {
    // The program and this process speak XEmbed to trayer, never a session bus's tray.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("XDG_RUNTIME_DIR", folder_.File("runtime").c_str(), 1);
    ::mkdir(folder_.File("runtime").c_str(), 0700);
    ::setenv("HOME", folder_.File("home").c_str(), 1);
    ::mkdir(folder_.File("home").c_str(), 0700);

    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return Fail("no pipe for Xvfb");
    // -noreset: by default the server resets when its last client leaves, and a poll below that
    // comes before openbox has connected is such a client; openbox connecting during the reset
    // loses its connection and exits.
    // -r: a key the tests press is pressed once, however long a busy machine holds xdotool between
    // its press and its release; with auto-repeat, a press held past 660 ms repeats, and a repeat
    // the program takes in after a send closes the box that follows.
    xvfb_ = Spawn({"Xvfb", "-displayfd", "3", "-noreset", "-r", "-screen", "0", "1600x1000x24", "-dpi", "96",
                   "-nolisten", "tcp"},
                  folder_.File("xvfb.out"), folder_.File("xvfb.err"), pipeEnds[1]);
    ::close(pipeEnds[1]);
    std::string display;
    pollfd readable{pipeEnds[0], POLLIN, 0};
    while (display.find('\n') == std::string::npos && ::poll(&readable, 1, 60000) == 1) {
      char c = 0;
      if (::read(pipeEnds[0], &c, 1) != 1) break;
      display += c;
    }
    ::close(pipeEnds[0]);
    if (xvfb_ < 0 || display.find('\n') == std::string::npos)
      return Fail("Xvfb gave no display: " + ReadFile(folder_.File("xvfb.err")));
    display.pop_back();
    ::setenv("DISPLAY", (":" + display).c_str(), 1);

    // openbox writes its messages to standard output.
    openbox_ = Spawn({"openbox", "--sm-disable"}, folder_.File("openbox.out"), folder_.File("openbox.err"));
    if (!WaitFor(
            [] { return X("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }))
      return Fail("openbox did not take display :" + display + ", " + HowItStands(openbox_) + ": " +
                  ReadFile(folder_.File("openbox.out")) + ReadFile(folder_.File("openbox.err")) +
                  "; Xvfb: " + HowItStands(xvfb_) + ": " + ReadFile(folder_.File("xvfb.err")));
    trayer_ = Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                     "24", "--SetDockType", "true", "--SetPartialStrut", "true"},
                    "/dev/null", folder_.File("trayer.err"));

    static int argc = 1;
    static char name[] = "tests_manager_desktop";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
    if (!WaitFor([] { return TrayPanelShown() && QSystemTrayIcon::isSystemTrayAvailable(); }))
      return Fail("trayer's notification area did not come up: " + ReadFile(folder_.File("trayer.err")));
    ready_ = true;
  }

  void TearDown() override {
    application_.reset();  // before its display goes
    Stop(trayer_);
    Stop(openbox_);
    Stop(xvfb_);
  }

  bool Ready() const { return ready_; }
  const std::string& Problem() const { return problem_; }

  // The screen as it is now, to the screenshot folder when one is given; with a corner of it four
  // times as large beside it, where small things (an icon) are to be seen.
  static void Screenshot(const std::string& name, std::optional<QRect> closeUp = std::nullopt) {
    const char* folder = std::getenv("RERAZ_SCREENSHOT_DIR");
    if (folder == nullptr || folder[0] == '\0') return;
    std::filesystem::create_directories(folder);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = QString::fromStdString(std::string(folder) + "/" + name);
    screen.save(path + ".png");
    if (closeUp) screen.copy(*closeUp).scaled(closeUp->size() * 4).save(path + "-close-up.png");
  }

  // The pixels of one window now.
  static QImage PictureOf(const std::string& window) {
    return QGuiApplication::primaryScreen()->grabWindow(std::stoul(window, nullptr, 0)).toImage();
  }

 private:
  void Fail(const std::string& problem) { problem_ = problem; }

  TemporaryFolder folder_{"reraz-desktop"};
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  pid_t trayer_ = -1;
  std::unique_ptr<QApplication> application_;
  bool ready_ = false;
  std::string problem_;
};

inline DesktopSession* g_Session = nullptr;

// ---- the program on a profile of its own ----

struct Language {
  const char* what;
  int index;  // "Interface Language"
};

inline void PrintTo(const Language& language, std::ostream* out) { *out << language.what; }

class ManagerOnADesktop : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_Session->Ready()) << g_Session->Problem();
    language_ = GetParam().index;
    for (const char* folder : {"config/Corvane", "data", "etc", "units", "Incoming"})
      std::filesystem::create_directories(profile_.File(folder));
    std::ofstream(profile_.File("config/Corvane/RerazWorklistServer.conf"))
        << "[Settings]\n"
        << "Run Server As Service=0\n"
        << "DICOM AE Title=VELTOWL1\n"
        << "DICOM Port=" << dicomPort_ << "\n"
        << "HL7 Port=" << hl7Port_ << "\n"
        << "Monitoring Folder=" << profile_.File("Incoming/") << "\n"
        << "Interface Language=" << language_ << "\n";
    std::ofstream(profile_.File("lsan.supp")) << kSystemLibraryHoldings;
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The program as `main` runs it, its window mapped maximised.
  void StartProgram() {
    pid_ = Spawn({RERAZ_MANAGER_EXE}, profile_.File("program.out"), profile_.File("program.err"));
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(WaitFor([&] {
      window_ = X("xdotool search --onlyvisible --pid " + std::to_string(pid_));
      window_ = window_.substr(0, window_.find('\n'));
      return !window_.empty();
    })) << "no window: "
        << Errors();
    ASSERT_TRUE(WaitFor([&] { return IsMaximised(window_); }))
        << X("xprop -id " + window_ + " _NET_WM_STATE");
    ASSERT_TRUE(Settled(window_));
  }

  // Laid out for its last size: the same size twice in a row.
  static bool Settled(const std::string& window) {
    WindowGeometry last;
    return WaitFor([&] {
      const WindowGeometry now = GeometryOf(window);
      const bool settled = now.viewable && now == last;
      last = now;
      return settled;
    });
  }

  bool Running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The exit code once the program ended, or nullopt when it goes on.
  std::optional<int> ExitCode() {
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Errors() const { return ReadFile(profile_.File("program.err")); }

  // SIGTERM to the running program, and the end that Exit gives: code 0, nothing on standard error
  // (the sanitizers would speak there) but the server's lines of a probe of its DICOM port (a
  // connection closed before its A-ASSOCIATE-RQ), the in-process server's ports closed.
  void ExpectSigtermEndsAsExitDoes() {
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(ExitCode(), 0);
    std::istringstream lines(Errors());
    std::string unexpected;
    for (std::string line; std::getline(lines, line);)
      if (line.find(
              ": The DICOM connection from 127.0.0.1 was closed by the peer before its A-ASSOCIATE-RQ") ==
          std::string::npos)
        unexpected += line + "\n";
    EXPECT_EQ(unexpected, "");
    EXPECT_FALSE(LoopbackPortAnswers(dicomPort_));
    EXPECT_FALSE(LoopbackPortAnswers(hl7Port_));
  }

  // Where a button of the main window is on the screen now: its template place in the program's
  // dialog units, moved by the window's layout for the client size the window has.
  WindowGeometry ButtonPlace(int buttonId) {
    SetInterfaceLanguage(language_);  // the dialog font as the program measures it
    const DialogBaseUnits units = CurrentBaseUnits();
    std::map<int, ControlRect> rects;
    const std::optional<DialogTemplate> window = FindDialogTemplate(kMainWindowTemplate);
    for (const ControlTemplate& control : window->controls) {
      if (control.id <= 0) continue;
      const QRect r = DialogUnitsToPixels(control.rect, units);
      rects[control.id] = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }
    const WindowGeometry client = GeometryOf(window_);
    LayoutMainWindowControls(rects, client.width, client.height);
    const ControlRect& button = rects.at(buttonId);
    return {client.x + button.left, client.y + button.top, button.Width(), button.Height(), true};
  }

  // Button 1151, then the window gone and the program's one icon in the tray.
  void MinimizeToTray() {
    ClickInto(ButtonPlace(kMinimizeToTrayButton));
    ASSERT_TRUE(WaitFor([&] { return !GeometryOf(window_).viewable; })) << "the window stayed";
    ASSERT_TRUE(WaitFor([&] { return TrayIcons().size() == 1; })) << X("xwininfo -root -tree");
    ASSERT_TRUE(Running()) << Errors();
  }

  // A left click on the icon, then the window back maximised and the tray empty.
  void RestoreFromTray() {
    const std::vector<std::string> icons = TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    ClickInto(GeometryOf(icons[0]));
    ASSERT_TRUE(WaitFor([&] { return GeometryOf(window_).viewable; })) << "the window did not come back";
    ASSERT_TRUE(WaitFor([&] { return IsMaximised(window_); })) << "not back as it was";
    ASSERT_TRUE(WaitFor([] { return TrayIcons().empty(); })) << X("xwininfo -root -tree");
  }

  // The SERVICE rows of Service.log of that service, as the network report reads them.
  std::vector<ServiceLogRecord> ServiceRows(const std::string& service) {
    const ScopedSetting<ServerStrings> strings(g_ServerStrings);
    auto all = g_ServerStrings.GetAll();
    all[kServerDatabasePath] = DataFolder() + "WorklistDB.db";
    g_ServerStrings.SetAll(all);
    std::vector<ServiceLogRecord> rows;
    ReadServiceLog("SCP", "", "", rows);
    std::erase_if(rows, [&](const ServiceLogRecord& row) { return row.SERVICE != service; });
    return rows;
  }

  std::vector<WorklistItem> RowsOfPatient(const std::string& patientId) {
    WorklistDatabase database;
    std::vector<WorklistItem> rows;
    if (database.Open(DataFolder() + "WorklistDB.db"))
      database.SelectItems(BuildWorklistSelect("", patientId, "", "", "", "", "", ""), rows);
    return rows;
  }

  // The sample order, for today, dropped into the monitored folder.
  void DropOrder() {
    const std::string written = profile_.File("order.part");
    std::ofstream(written, std::ios::binary) << TodaysSampleOrder();
    std::filesystem::rename(written, profile_.File("Incoming/order.hl7"));  // whole, or not there at all
  }

  // One of the program's windows other than these: a dialog or a message box it opened.
  std::string OtherWindow(const std::vector<std::string>& known) {
    std::istringstream windows(X("xdotool search --onlyvisible --pid " + std::to_string(pid_)));
    for (std::string window; std::getline(windows, window);)
      if (!window.empty() && std::find(known.begin(), known.end(), window) == known.end()) return window;
    return {};
  }
  // The program's window other than the main window: the dialog it opened.
  std::string DialogWindow() { return OtherWindow({window_}); }

  // The window the program shows next beside these (a box or a dialog), settled; empty when none came.
  std::string NextBox(const std::vector<std::string>& known) {
    std::string box;
    EXPECT_TRUE(WaitFor([&] {
      box = OtherWindow(known);
      return !box.empty() && GeometryOf(box).viewable;
    })) << "no box: "
        << Errors();
    if (!box.empty()) {
      EXPECT_TRUE(Settled(box));
    }
    return box;
  }
  // Return on the box, and the box gone.
  void CloseBox(const std::string& box) {
    RunCommand("xdotool key Return");
    EXPECT_TRUE(WaitFor([&] { return !GeometryOf(box).viewable; })) << "the box stayed";
  }

  // Where a control of a dialog is on the screen: the dialog lays its controls out as its template
  // places them.
  WindowGeometry DialogControlPlace(const std::string& dialog, int templateId, int controlId) {
    SetInterfaceLanguage(language_);
    const std::optional<DialogTemplate> layout = FindDialogTemplate(templateId);
    const WindowGeometry client = GeometryOf(dialog);
    for (const ControlTemplate& control : layout->controls) {
      if (control.id != controlId) continue;
      const QRect r = DialogUnitsToPixels(control.rect, CurrentBaseUnits());
      return {client.x + r.left(), client.y + r.top(), r.width(), r.height(), true};
    }
    return {};
  }

  // A click into a field of a dialog, its text selected and replaced by typing.
  void TypeInto(const std::string& dialog, int templateId, int fieldId, const std::string& text) {
    ClickInto(DialogControlPlace(dialog, templateId, fieldId));
    RunCommand("xdotool key ctrl+a type '" + text + "'");
  }

  std::string DataFolder() const { return profile_.File("data/RerazWorklistServer/"); }

  // The program's worklist database, made from its template and its upgrade and filled by the SQL
  // `fill`, named in the profile's [Settings]; sections the test adds to the profile come after. It
  // is marked as one this version wrote, so the program's start brings no row up and says nothing.
  void MakeDatabase(const std::string& fill) {
    std::filesystem::create_directories(DataFolder());
    const std::string database = DataFolder() + "WorklistDB.db";
    int status = -1;
    RunCommand("{ cat " RERAZ_SOURCE_DIR "/resources/WorklistTemplate.sql; grep '^ALTER' " RERAZ_SOURCE_DIR
               "/resources/WorklistUpgrade.sql; } | sqlite3 '" +
                   database + "' && sqlite3 '" + database + "' \"" + fill +
                   " PRAGMA user_version = " + std::to_string(WorklistUpgrade::kTodaysFormsVersion) + ";\"",
               &status);
    ASSERT_EQ(status, 0);
    std::ofstream(Profile(), std::ios::app) << "Database File=" << database << "\n";
  }
  std::string Profile() const { return profile_.File("config/Corvane/RerazWorklistServer.conf"); }

  std::string Shot(const char* moment) const {
    return std::string("desktop-") + moment + "-" + std::to_string(language_);
  }

  TemporaryFolder profile_{"reraz-desktop-profile"};
  const int dicomPort_ = FreeLoopbackPort();
  const int hl7Port_ = FreeLoopbackPort();
  ScopedEnvironment home_{"HOME", profile_.Path().c_str()};
  ScopedEnvironment config_{"XDG_CONFIG_HOME", profile_.File("config").c_str()};
  ScopedEnvironment data_{"XDG_DATA_HOME", profile_.File("data").c_str()};
  ScopedEnvironment machine_{"RERAZ_MACHINE_CONFIG_DIR", profile_.File("etc").c_str()};
  ScopedEnvironment units_{"RERAZ_SYSTEMD_UNIT_DIR", profile_.File("units").c_str()};
  ScopedEnvironment systemctl_{"RERAZ_SYSTEMCTL", RERAZ_SOURCE_DIR "/tests/support/fake-systemctl"};
  ScopedEnvironment leaks_{"LSAN_OPTIONS",
                           ("print_suppressions=0:suppressions=" + profile_.File("lsan.supp")).c_str()};
  int language_ = 0;
  pid_t pid_ = -1;
  std::string window_;
};

// The main of a program of desktop tests: gtest on the desktop of this process.
inline int RunOnADesktop(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_Session = new DesktopSession;  // gtest owns it
  ::testing::AddGlobalTestEnvironment(g_Session);
  return RUN_ALL_TESTS();
}
