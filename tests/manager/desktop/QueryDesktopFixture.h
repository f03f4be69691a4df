// The manager on a large worklist of its own, served by its own server, which its Query Other
// Worklist dialog and findscu query. For the desktop tests and the desktop benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/manager/desktop/DesktopFixture.h"

// Query Other Worklist against the program's own server on a large worklist, ended from outside
// (SIGTERM) while the answer still streams in. The dialog's thread once sat in the query's join, so
// the signal went unanswered for minutes; now the wait runs the event loop: the program ends as Exit
// ends it, the query's thread stopped and joined, with code 0, nothing on standard error (the
// sanitizers would speak there) and the in-process server's ports closed.
class QueryOnADesktop : public ManagerOnADesktop {
 protected:
  static constexpr int kQueryDialogTemplate = 481;
  static constexpr int kQueryOtherWorklistButton = 1169;
  static constexpr int kSearchAllButton = 1127;
  static constexpr int kEchoButton = 1128;
  static constexpr int kPortField = 1213;
  static constexpr int kCloseButton = 2;
  // The rows the worklist holds, all for today.
  virtual int Items() const { return 50000; }

  // A worklist of `Items()` rows for the program to serve, and its own server as the node to query.
  // The rows hold empty text where they hold nothing, as the program stores them: a query without
  // station keys matches the caller's AE title or the empty column, and NULL is neither.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ManagerOnADesktop::SetUp());
    ASSERT_NO_FATAL_FAILURE(MakeDatabase(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(Items()) +
        ") INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, MODALITY, START_DATE, "
        "SCHEDULED_STATION_AE_TITLE, SCHEDULED_STATION_NAME, SCHEDULED_PROCEDURE_STATUS) SELECT "
        "printf('BP%05d', i), 'DOE^JANE^' || i, printf('A%05d', i), 'CT', strftime('%Y%m%d', 'now', "
        "'localtime'), 'VELTOWL1', '', 'SCHEDULED' FROM n;"));
    std::ofstream(Profile(), std::ios::app)
        << "[WL Server]\nAE Title=VELTOWL1\nIP Address=127.0.0.1\nPort=" << dicomPort_ << "\n";
  }

  WindowGeometry DialogControlPlace(const std::string& dialog, int controlId) {
    return ManagerOnADesktop::DialogControlPlace(dialog, kQueryDialogTemplate, controlId);
  }

  // The names of the association logs the program wrote: a query that did not run, or ended at
  // once, says so there ("Succeeded" with no match, "Failed").
  std::string AssociationLogs() const {
    std::string names;
    const std::filesystem::path folder = DataFolder() + ".Log Files";
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (it->path().extension() == ".txt") names += it->path().filename().string() + "; ";
    return names;
  }

  // The end of the newest query's association log: why it failed.
  std::string LastQueryLogEnd() const {
    std::filesystem::path newest;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(DataFolder() + ".Log Files", ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (it->path().filename().string().find("C-FIND-SCU") != std::string::npos &&
          (newest.empty() || it->path().filename() > newest.filename()))
        newest = it->path();
    const std::string text = ReadFile(newest.string());
    return newest.filename().string() + ":\n" + text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
  }

  // Whether the program holds a connection to its own DICOM port: the query's association.
  bool QueryConnected() {
    return RunCommand("ss -Htn state established '( dport = :" + std::to_string(dicomPort_) + " )'")
               .find("127.0.0.1") != std::string::npos;
  }

  // The program's processor time so far, in clock ticks.
  long ProcessorTicks() const {
    std::istringstream stat(ReadFile("/proc/" + std::to_string(pid_) + "/stat"));
    std::string field;
    // The name in parentheses holds no blank here; utime and stime are fields 14 and 15.
    for (int at = 1; at < 14 && stat >> field; ++at) {
    }
    long user = 0;
    long system = 0;
    stat >> user >> system;
    return user + system;
  }

  // Done with what it was doing: its threads used no more than 5 % of a core for half a second.
  bool Quiet(std::chrono::milliseconds patience = kPatience) {
    long before = ProcessorTicks();
    return WaitFor(
        [&] {
          std::this_thread::sleep_for(400ms);
          const long now = ProcessorTicks();
          const bool quiet = now - before <= 2;
          before = now;
          return quiet;
        },
        patience);
  }

  static constexpr int kViewRecordButton = 1122;
  // The first search listed all its rows: the fill selects the first row when it ends, and only
  // then are the record buttons enabled, their icons drawn in colour rather than grey. A quiet
  // processor is no sign of it on a loaded machine, where the fill may still be adding rows.
  bool FirstSearchListed(std::chrono::milliseconds patience = kLargeAnswerPatience) {
    return WaitFor(
        [&] {
          const WindowGeometry client = GeometryOf(window_);
          const WindowGeometry button = ButtonPlace(kViewRecordButton);
          const QImage picture = DesktopSession::PictureOf(window_).copy(
              button.x - client.x, button.y - client.y, button.width, button.height);
          for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
              if (picture.pixelColor(x, y).hsvSaturation() > 128) return true;
          return false;
        },
        patience);
  }

  // The peak resident memory of the program so far, in megabytes.
  long PeakMegabytes() const {
    const std::string status = ReadFile("/proc/" + std::to_string(pid_) + "/status");
    std::smatch match;
    static const std::regex peak("VmHWM:\\s+(\\d+) kB");
    return std::regex_search(status, match, peak) ? std::stol(match[1]) / 1024 : -1;
  }

  // Opens Query Other Worklist; its window.
  std::string OpenQueryDialog() {
    ClickInto(ButtonPlace(kQueryOtherWorklistButton));
    std::string dialog;
    EXPECT_TRUE(WaitFor([&] {
      dialog = DialogWindow();
      return !dialog.empty() && GeometryOf(dialog).viewable;
    })) << "no query dialog: "
        << Errors();
    EXPECT_TRUE(Settled(dialog));
    return dialog;
  }

  // "Search All" in the dialog, then its answer listed: the association over, the program quiet
  // and no message box up.
  void SearchAllAndWaitForTheList(const std::string& dialog, std::chrono::milliseconds patience = kPatience) {
    ClickInto(DialogControlPlace(dialog, kSearchAllButton));
    ASSERT_TRUE(WaitFor([&] { return QueryConnected(); }, 30s))
        << "the query did not start: " << Errors() << AssociationLogs();
    ASSERT_TRUE(WaitFor([&] { return !QueryConnected(); }, patience)) << "the query did not end";
    ASSERT_TRUE(Quiet(patience)) << "the list did not fill";
    ASSERT_EQ(OtherWindow({window_, dialog}), "")
        << "a message box came: the query failed; " << AssociationLogs() << LastQueryLogEnd();
  }

  void TypeInto(const std::string& dialog, int fieldId, const std::string& text) {
    ManagerOnADesktop::TypeInto(dialog, kQueryDialogTemplate, fieldId, text);
  }

  // The last rows of the dialog's list in view: a click into the list, then End.
  void ShowTheLastRows(const std::string& dialog) {
    ClickInto(DialogControlPlace(dialog, kResultList));
    RunCommand("xdotool key End");
    ASSERT_TRUE(Quiet());
  }

  static constexpr int kResultList = 1001;
  // How long a large answer may take to be listed: the test's own time-out is ten minutes.
  static constexpr std::chrono::milliseconds kLargeAnswerPatience = 300s;
};

// The main window on 10,000 rows of today, which its first search lists.
class ListsOnADesktop : public QueryOnADesktop {
 protected:
  static constexpr int kMainList = 1001;
  int Items() const override { return 10000; }

  // The header row of the main window's list as it is drawn now: where each column ends. The
  // pointer is moved first to an empty part of the window, so that no hovered control or tool tip
  // changes the picture.
  QImage ListHeader() {
    const WindowGeometry client = GeometryOf(window_);
    RunCommand("xdotool mousemove --sync " + std::to_string(client.x + 100) + " " +
               std::to_string(client.y + client.height - 100));
    EXPECT_TRUE(Quiet());
    const WindowGeometry list = ButtonPlace(kMainList);
    const int headerHeight = 18;  // less than any header's; the row below is not included
    const auto picture = [&] {
      return DesktopSession::PictureOf(window_).copy(list.x - client.x + 2, list.y - client.y + 2,
                                                     list.width - 4, headerHeight);
    };
    // The same picture twice, 200 ms apart: a paint still under way shows no half-drawn header.
    QImage header = picture();
    EXPECT_TRUE(WaitFor([&] {
      std::this_thread::sleep_for(200ms);
      QImage again = picture();
      const bool steady = again == header;
      header = std::move(again);
      return steady;
    }));
    return header;
  }

  // A double click on the title bar, as openbox maximises and restores a window.
  void ToggleMaximised() {
    const WindowGeometry client = GeometryOf(window_);
    const std::string x = std::to_string(client.x + client.width / 3);
    const std::string y = std::to_string(client.y - 8);
    RunCommand("xdotool mousemove --sync " + x + " " + y + " click --repeat 2 --delay 100 1");
  }
};
