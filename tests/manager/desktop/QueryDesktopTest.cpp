// The manager on a large worklist of its own: Query Other Worklist ended from outside while a large
// answer from the program's own server streams in; drawn whole when maximised and restored, in
// English, Hebrew and Japanese; answering its user while its own dialog and findscu query it. How
// long a large answer takes to list and how long the window's input waits meanwhile are figures of
// the desktop benchmark (tests/benchmarks/manager/DesktopBenchmark.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/manager/desktop/InputStallProbe.h"
#include "tests/manager/desktop/QueryDesktopFixture.h"
#include "tests/support/ScriptedProvider.h"

namespace {

// Maximised, restored and maximised again, by the window manager's own double click on the title:
// the "#" column is wide enough for "10000", nothing of the restored window runs into the bottom
// strip (the screenshots show both), and the columns end where they ended before the restore.
TEST_P(ListsOnADesktop, MaximisedAndRestoredTheWindowIsDrawnWholeAndKeepsItsColumnWidths) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(FirstSearchListed()) << "the first search did not end";
  ClickInto(ButtonPlace(kMainList));
  RunCommand("xdotool key End");  // the last rows, "10000" among them
  ASSERT_TRUE(Quiet());
  DesktopSession::Screenshot(Shot("lists-maximised"));
  const QImage maximised = ListHeader();

  ToggleMaximised();
  ASSERT_TRUE(WaitFor([&] { return !IsMaximised(window_); })) << X("xprop -id " + window_ + " _NET_WM_STATE");
  ASSERT_TRUE(Settled(window_));
  ASSERT_TRUE(Quiet());
  DesktopSession::Screenshot(Shot("lists-restored"));

  ToggleMaximised();
  ASSERT_TRUE(WaitFor([&] { return IsMaximised(window_); })) << X("xprop -id " + window_ + " _NET_WM_STATE");
  ASSERT_TRUE(Settled(window_));
  ASSERT_TRUE(Quiet());
  const QImage again = ListHeader();
  if (again != maximised) {
    DesktopSession::Screenshot(Shot("lists-maximised-again"));
    const char* folder = std::getenv("RERAZ_SCREENSHOT_DIR");
    const std::string saved = folder ? folder : profile_.Path();
    maximised.save(QString::fromStdString(saved + "/" + Shot("lists-header-before") + ".png"));
    again.save(QString::fromStdString(saved + "/" + Shot("lists-header-after") + ".png"));
  }
  EXPECT_TRUE(again == maximised) << "the columns moved through the restore";

  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Languages, ListsOnADesktop,
                         ::testing::Values(Language{"English", 0}, Language{"Hebrew", 10},
                                           Language{"Japanese", 13}),
                         [](const auto& info) { return std::string(info.param.what); });

// The manager holding 2,000 rows, queried for all of them by its own dialog and by findscu, with a
// ping every 20 ms to its window: it answers them, and both answers are whole. Then "Failed
// operation" against a port where nobody listens, its title whole (the screenshot shows it). On
// 10,000 rows, under the sanitizers on a loaded machine, the three listings outlasted the test's
// ten minutes.
class QueryListsOnADesktop : public ListsOnADesktop {
 protected:
  int Items() const override { return 2000; }
};

TEST_P(QueryListsOnADesktop, AnswersItsUserWhileFindscuAndItsOwnDialogQueryIt) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(FirstSearchListed()) << "the first search did not end";
  ASSERT_TRUE(Quiet());
  InputStallProbe probe(window_);
  ASSERT_TRUE(probe.Running());

  // The dialog first, for every row: the program's own server sends each response as it reads its
  // row, while the program lists what came before. Under the sanitizers on a busy machine the
  // answer takes minutes.
  const std::string dialog = OpenQueryDialog();
  ASSERT_FALSE(dialog.empty());
  ASSERT_NO_FATAL_FAILURE(SearchAllAndWaitForTheList(dialog, kLargeAnswerPatience));
  ASSERT_NO_FATAL_FAILURE(ShowTheLastRows(dialog));
  DesktopSession::Screenshot(Shot("query-list"));

  const std::string answers = profile_.File("answers");
  std::filesystem::create_directories(answers);
  EXPECT_EQ(RunProgram({"findscu", "-W", "-aet", "VELTOWL1", "-aec", "VELTOWL1", "-k", "PatientName", "-k",
                        "PatientID", "-k", "ScheduledProcedureStepSequence[0].Modality", "-X", "-od", answers,
                        "127.0.0.1", std::to_string(dicomPort_)}),
            0);
  const auto written = std::distance(std::filesystem::directory_iterator(answers), {});
  EXPECT_EQ(written, Items()) << "findscu's answers";
  ASSERT_TRUE(Quiet());
  EXPECT_GT(probe.Answers(), 0u);

  // A port where nobody listens: the echo fails.
  TypeInto(dialog, kPortField, std::to_string(FreeLoopbackPort()));
  ClickInto(DialogControlPlace(dialog, kEchoButton));
  std::string box;
  ASSERT_TRUE(WaitFor([&] {
    box = OtherWindow({window_, dialog});
    return !box.empty();
  })) << "no message box: "
      << Errors();
  ASSERT_TRUE(Settled(box));
  DesktopSession::Screenshot(Shot("failed-operation"));
  RunCommand("xdotool key Return");
  EXPECT_TRUE(WaitFor([&] { return !GeometryOf(box).viewable; }));
  RunCommand("xdotool key Escape");
  EXPECT_TRUE(WaitFor([&] { return !GeometryOf(dialog).viewable; }));
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(English, QueryListsOnADesktop, ::testing::Values(Language{"English", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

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
  ASSERT_TRUE(QueryConnected()) << "the answer of " << Items() << " items came before the signal";
  ASSERT_NO_FATAL_FAILURE(ExpectSigtermEndsAsExitDoes());
}

INSTANTIATE_TEST_SUITE_P(English, QueryOnADesktop, ::testing::Values(Language{"English", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

// Query Other Worklist against scripted peers (requester_peer.py): the program's own worklist is
// one row, the other node's port typed into the dialog for each peer.
class QueryPeersOnADesktop : public QueryOnADesktop {
 protected:
  int Items() const override { return 1; }

  // The message box the dialog opened; empty when none came.
  std::string MessageBox(const std::string& dialog) {
    std::string box;
    EXPECT_TRUE(WaitFor([&] {
      box = OtherWindow({window_, dialog});
      return !box.empty();
    })) << "no message box: "
        << Errors();
    if (!box.empty()) {
      EXPECT_TRUE(Settled(box));
    }
    return box;
  }

  // Whether the peer has said this, a line of its own, so far.
  bool PeerSaid(const std::string& output, const std::string& line) {
    return ("\n" + ReadFile(output)).find("\n" + line + "\n") != std::string::npos;
  }
};

// The failure of a query and of an echo says beneath the localised "Failed operation" what the
// peer answered, in DICOM's terms; the screenshots show both boxes, and the list behind the first
// with its title marked incomplete.
TEST_P(QueryPeersOnADesktop, AFailureSaysWhatThePeerAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const std::string dialog = OpenQueryDialog();
  ASSERT_FALSE(dialog.empty());
  const struct {
    const char* shot;
    std::vector<std::string> script;
    int button;
  } cases[] = {
      {"query-failure-status",
       {"accept-and", "statuses", "FF00", "C000", "comment", "Database locked"},
       kSearchAllButton},
      {"echo-refused-context", {"refuse", "3", "nots"}, kEchoButton},
      // Regression: each of these was told "Successful operation", or after the whole time-out a
      // time-out; the trickled accept after 77 s.
      {"echo-other-message-id", {"accept-and", "statuses", "0000", "msgid", "1001"}, kEchoButton},
      {"query-unrecognized-pdu", {"answer-as", "0A"}, kSearchAllButton},
      {"echo-unreadable-accept", {"broken-accept", "item-past-pdu"}, kEchoButton},
      {"query-peer-release", {"accept-and", "release"}, kSearchAllButton},
      {"echo-trickled-accept", {"trickle", "200"}, kEchoButton},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    ScriptedProvider peer(profile_.File("peer.txt"), c.script);
    TypeInto(dialog, kPortField, std::to_string(peer.port));
    ASSERT_TRUE(WaitFor([&] { return peer.Ready(); }));  // the echo waits 3 s for its answer
    ClickInto(DialogControlPlace(dialog, c.button));
    const std::string box = MessageBox(dialog);
    ASSERT_FALSE(box.empty());
    DesktopSession::Screenshot(Shot(c.shot));
    RunCommand("xdotool key Return");
    EXPECT_TRUE(WaitFor([&] { return !GeometryOf(box).viewable; }));
    const std::vector<std::string> lines = peer.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back(), "timeout");
  }
  RunCommand("xdotool key Escape");
  EXPECT_TRUE(WaitFor([&] { return !GeometryOf(dialog).viewable; }));
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Languages, QueryPeersOnADesktop,
                         ::testing::Values(Language{"English", 0}, Language{"Hebrew", 10},
                                           Language{"Japanese", 13}),
                         [](const auto& info) { return std::string(info.param.what); });

// Regression: the dialog took no input while the peer was silent, Close included, for up to a
// minute. Now, while a silent peer holds the query, the dialog answers the window manager's pings,
// and a click on Close ends it at once: the peer receives an A-ABORT and nothing after it, and no
// box comes. (The echo's Close, within its 3 s, is the widget test's.)
class SilentPeerOnADesktop : public QueryPeersOnADesktop {};

TEST_P(SilentPeerOnADesktop, WhileThePeerIsSilentTheDialogAnswersAndCloseAbortsTheQuery) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  {
    const int button = kSearchAllButton;
    const std::string dialog = OpenQueryDialog();
    ASSERT_FALSE(dialog.empty());
    const std::string said = profile_.File("peer.txt");
    ScriptedProvider peer(said, {"accept-and", "silent"});
    TypeInto(dialog, kPortField, std::to_string(peer.port));
    InputStallProbe probe(dialog);
    ASSERT_TRUE(probe.Running());
    ClickInto(DialogControlPlace(dialog, button));
    ASSERT_TRUE(WaitFor([&] { return PeerSaid(said, "received P-DATA-TF on context 1 (command)"); }))
        << ReadFile(said);
    const std::uint64_t answered = probe.Answers();
    EXPECT_TRUE(WaitFor([&] { return probe.Answers() > answered + 2; })) << "the dialog did not answer";
    EXPECT_FALSE(PeerSaid(said, "closed")) << "the peer's wait ended first";
    ClickInto(DialogControlPlace(dialog, kCloseButton));
    EXPECT_TRUE(WaitFor([&] { return !GeometryOf(dialog).viewable; }));
    const std::vector<std::string> lines = peer.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"received A-ABORT 0 0", "closed"}));
    EXPECT_EQ(OtherWindow({window_}), "") << "a box came";
  }
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(English, SilentPeerOnADesktop, ::testing::Values(Language{"English", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
