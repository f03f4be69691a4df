// The manager ended from outside while Query Other Worklist streams in a large answer from the
// program's own server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/manager/desktop/DesktopFixture.h"

namespace {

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
  static constexpr int kItems = 50000;

  // A worklist of `kItems` rows for the program to serve, and its own server as the node to query.
  // The rows hold empty text where they hold nothing, as the program stores them: a query without
  // station keys matches the caller's AE title or the empty column, and NULL is neither.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ManagerOnADesktop::SetUp());
    std::filesystem::create_directories(DataFolder());
    const std::string database = DataFolder() + "WorklistDB.db";
    int status = -1;
    RunCommand(
        "{ cat " RERAZ_SOURCE_DIR "/resources/WorklistTemplate.sql; grep '^ALTER' " RERAZ_SOURCE_DIR
        "/resources/WorklistUpgrade.sql; } | sqlite3 '" +
            database + "' && sqlite3 '" + database +
            "' \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kItems) +
            ") INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, MODALITY, START_DATE, "
            "SCHEDULED_STATION_AE_TITLE, SCHEDULED_STATION_NAME, SCHEDULED_PROCEDURE_STATUS) SELECT "
            "printf('BP%05d', i), 'DOE^JANE^' || i, printf('A%05d', i), 'CT', strftime('%Y%m%d', 'now', "
            "'localtime'), 'VELTOWL1', '', "
            "'SCHEDULED' FROM n;\"",
        &status);
    ASSERT_EQ(status, 0);
    std::ofstream(profile_.File("config/Corvane/RerazWorklistServer.conf"), std::ios::app)
        << "Database File=" << database << "\n"
        << "[WL Server]\nAE Title=VELTOWL1\nIP Address=127.0.0.1\nPort=" << dicomPort_ << "\n";
  }

  // The program's window other than the main window: the dialog it opened.
  std::string DialogWindow() {
    std::istringstream windows(X("xdotool search --onlyvisible --pid " + std::to_string(pid_)));
    for (std::string window; std::getline(windows, window);)
      if (!window.empty() && window != window_) return window;
    return {};
  }

  // Where a control of the query dialog is on the screen: the dialog lays its controls out as the
  // template places them.
  WindowGeometry DialogControlPlace(const std::string& dialog, int controlId) {
    SetInterfaceLanguage(language_);
    const std::optional<DialogTemplate> layout = FindDialogTemplate(kQueryDialogTemplate);
    const WindowGeometry client = GeometryOf(dialog);
    for (const ControlTemplate& control : layout->controls) {
      if (control.id != controlId) continue;
      const QRect r = DialogUnitsToPixels(control.rect, CurrentBaseUnits());
      return {client.x + r.left(), client.y + r.top(), r.width(), r.height(), true};
    }
    return {};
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

  // Whether the program holds a connection to its own DICOM port: the query's association.
  bool QueryConnected() {
    return RunCommand("ss -Htn state established '( dport = :" + std::to_string(dicomPort_) + " )'")
               .find("127.0.0.1") != std::string::npos;
  }
};

TEST_P(QueryOnADesktop, SigtermDuringALargeQueryEndsTheProgramAsExitDoes) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ClickInto(ButtonPlace(kQueryOtherWorklistButton));
  std::string dialog;
  ASSERT_TRUE(WaitFor([&] {
    dialog = DialogWindow();
    return !dialog.empty() && GeometryOf(dialog).viewable;
  })) << "no query dialog: "
      << Errors();
  ASSERT_TRUE(Settled(dialog));
  DesktopSession::Screenshot(Shot("query-dialog"));
  ClickInto(DialogControlPlace(dialog, kSearchAllButton));
  ASSERT_TRUE(WaitFor(([&] { return QueryConnected(); }), 30s))
      << "the query did not start: " << Errors() << AssociationLogs();
  DesktopSession::Screenshot(Shot("query-running"));
  ASSERT_TRUE(QueryConnected()) << "the answer of " << kItems << " items came before the signal";
  ASSERT_NO_FATAL_FAILURE(ExpectSigtermEndsAsExitDoes());
}

INSTANTIATE_TEST_SUITE_P(English, QueryOnADesktop, ::testing::Values(Language{"English", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
