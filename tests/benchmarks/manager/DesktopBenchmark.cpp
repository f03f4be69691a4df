// The manager on a desktop, measured: how long its window keeps the user's input waiting at most
// (the longest wait for the answer to a _NET_WM_PING, sent every 20 ms as a window manager sends
// it) while a send waits for a receiver that never answers (the program's 5 s receive time-out),
// while its first search lists the rows of today, while its Query Other Worklist dialog lists the
// whole answer of its own server and while findscu reads that answer; how long each of these
// takes, and the program's peak memory. The desktop of the desktop tests (Xvfb, openbox, trayer)
// and their fixtures; it prints its figures and judges none. RERAZ_BENCHMARK_ITEMS sets the rows
// (50,000). Built, never run by CTest; from a build of RERAZ_BUILD_TESTS, a release one for the
// figures that count:
//   QT_QPA_PLATFORM=offscreen build/test/tests/benchmarks/desktop_benchmark
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/manager/desktop/InputStallProbe.h"
#include "tests/manager/desktop/QueryDesktopFixture.h"
#include "tests/manager/desktop/SendDesktopFixture.h"

namespace {

long long Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Listings of this size can take many minutes under the sanitizers.
constexpr std::chrono::milliseconds kListingPatience = 3600s;

class SendBenchmark : public SendOnADesktop {};

TEST_P(SendBenchmark, LongestStallWhileASendWaitsForNoAnswer) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const std::string dialog = OpenComposedMessage();
  ASSERT_FALSE(dialog.empty());
  InputStallProbe probe(dialog);
  ASSERT_TRUE(probe.Running());
  Receiver silent(std::vector<Receiver::Answer>{{"", ""}});
  probe.Reset();
  const auto start = std::chrono::steady_clock::now();
  SendTo(dialog, silent.Port());
  const std::string box = NextBox({window_, dialog});
  const auto waited = std::chrono::steady_clock::now() - start;
  const auto stall = probe.LongestStall();
  std::cout << "a send to a receiver that never answers: waited " << Milliseconds(waited)
            << " ms; longest input stall " << stall.count() << " ms; " << probe.Answers()
            << " pings answered\n";
  RecordProperty("send_wait_ms", static_cast<int>(Milliseconds(waited)));
  RecordProperty("longest_stall_send_ms", static_cast<int>(stall.count()));
  ASSERT_FALSE(box.empty());
  CloseBox(box);
  RunCommand("xdotool key Escape");
  EXPECT_TRUE(WaitFor([&] { return !GeometryOf(dialog).viewable; }));
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(English, SendBenchmark, ::testing::Values(Language{"English", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

class LargeAnswerBenchmark : public QueryOnADesktop {
 protected:
  int Items() const override {
    const char* items = std::getenv("RERAZ_BENCHMARK_ITEMS");
    return items != nullptr && std::atoi(items) > 0 ? std::atoi(items) : 50000;
  }
};

TEST_P(LargeAnswerBenchmark, ListingTimesAndLongestStalls) {
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  InputStallProbe probe(window_);
  ASSERT_TRUE(probe.Running());
  ASSERT_TRUE(FirstSearchListed(kListingPatience)) << "the first search did not end";
  const auto firstSearch = std::chrono::steady_clock::now() - started;
  const auto firstSearchStall = probe.LongestStall();

  const std::string dialog = OpenQueryDialog();
  ASSERT_FALSE(dialog.empty());
  probe.Reset();
  auto start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(SearchAllAndWaitForTheList(dialog, kListingPatience));
  const auto dialogList = std::chrono::steady_clock::now() - start;
  const auto dialogStall = probe.LongestStall();
  ASSERT_NO_FATAL_FAILURE(ShowTheLastRows(dialog));
  DesktopSession::Screenshot(Shot("query-list-large"));

  const std::string answers = profile_.File("answers");
  std::filesystem::create_directories(answers);
  probe.Reset();
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunProgram({"findscu", "-W", "-aet", "VELTOWL1", "-aec", "VELTOWL1", "-k", "PatientName", "-k",
                        "PatientID", "-k", "ScheduledProcedureStepSequence[0].Modality", "-X", "-od", answers,
                        "127.0.0.1", std::to_string(dicomPort_)}),
            0);
  const auto findscu = std::chrono::steady_clock::now() - start;
  const auto findscuStall = probe.LongestStall();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(answers), {}), Items()) << "findscu's answers";

  std::cout << Items() << " items: the first search listed them in " << Milliseconds(firstSearch)
            << " ms from the start (longest input stall " << firstSearchStall.count()
            << " ms); the dialog in " << Milliseconds(dialogList)
            << " ms with the wait for the program to be quiet (longest stall " << dialogStall.count()
            << " ms); findscu read them in " << Milliseconds(findscu) << " ms (longest stall "
            << findscuStall.count() << " ms); " << probe.Answers() << " pings answered; peak "
            << PeakMegabytes() << " MB\n";
  RecordProperty("first_search_ms", static_cast<int>(Milliseconds(firstSearch)));
  RecordProperty("dialog_list_ms", static_cast<int>(Milliseconds(dialogList)));
  RecordProperty("findscu_ms", static_cast<int>(Milliseconds(findscu)));
  RecordProperty("longest_stall_first_search_ms", static_cast<int>(firstSearchStall.count()));
  RecordProperty("longest_stall_dialog_ms", static_cast<int>(dialogStall.count()));
  RecordProperty("longest_stall_findscu_ms", static_cast<int>(findscuStall.count()));
  RecordProperty("peak_mb", static_cast<int>(PeakMegabytes()));

  RunCommand("xdotool key Escape");
  EXPECT_TRUE(WaitFor([&] { return !GeometryOf(dialog).viewable; }));
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(English, LargeAnswerBenchmark, ::testing::Values(Language{"English", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return kSystemLibraryHoldings; }

int main(int argc, char** argv) { return RunOnADesktop(argc, argv); }
