// The service killed where a crash may fall between a monitored file's order and its rename: after
// the order's commit, before the rename. A newer order for the procedure comes over MLLP while the
// file still has its name, and after the restart the newer order stands and the file is done.
#include "tests/support/FaultPointService.h"

namespace {

class MonitoredFileKillTest : public FaultPointService {};

}  // namespace

// Regression: the file was taken again after the restart, its order applied over the newer one: a
// cancelled procedure was back on the worklist, an acknowledged update replaced by the older one.
TEST_F(MonitoredFileKillTest, AFileKilledAfterItsCommitNeverOverturnsTheNewerOrder) {
  struct Case {
    const char* fileControl;
    const char* mllpControl;
    const char* standing;  // the name the row has at the end; "" for no row
  };
  const Case cases[] = {
      {"NW", "CA", ""},
      {"SC", "XO", "DUR^MLLPXO"},
      {"XO", "SC", "DUR^MLLPSC"},
      {"CA", "NW", "DUR^MLLPNW"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string fileControl = c.fileControl;
    SCOPED_TRACE(fileControl + " file, then " + c.mllpControl + " over MLLP");
    ++n;
    const std::string accession = "ACC" + fileControl;
    const std::string patient = "PAT" + fileControl;
    const std::string name = "ORDER-" + fileControl + ".hl7";

    WriteSettings(true);
    Launch({{"RERAZ_KILL_AFTER_COMMIT_OF", name}});
    if (fileControl != "NW") {
      ASSERT_TRUE(SendOrder(Order("SEED" + fileControl, patient, "DUR^SEED", "NW", accession)));
    }
    DropFile(name, Order("FILE" + fileControl, patient, "DUR^FILE" + fileControl, fileControl, accession));
    ASSERT_TRUE(Ended()) << "the fault point after the commit was not reached";
    ASSERT_TRUE(KilledBySigkill()) << status_;
    // Killed between the two: the order and the file's record are stored, the file has its name.
    ASSERT_TRUE(InInbox(name));
    EXPECT_EQ(RecordNames(), std::vector<std::string>{name});
    EXPECT_EQ(NamesOf(accession), fileControl == "CA" ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"DUR^FILE" + fileControl});

    // A newer order, answered AA by the service started again without the folder.
    WriteSettings(false);
    Launch();
    ASSERT_TRUE(SendOrder(Order("MLLP" + fileControl, patient, std::string("DUR^MLLP") + c.mllpControl,
                                c.mllpControl, accession)));
    ASSERT_TRUE(SendOrder(
        Order("BESIDE" + fileControl, "PATB" + fileControl, "DUR^BESIDE", "NW", "ACCB" + fileControl)));
    ASSERT_EQ(Stop(), 0);

    WriteSettings(true);
    Launch();
    for (int tries = 0; tries < 1200 && (InInbox(name) || !RecordNames().empty()); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Stop(), 0);

    EXPECT_FALSE(InInbox(name));
    EXPECT_TRUE(InInbox(name + ".DON"));
    EXPECT_TRUE(RecordNames().empty());
    EXPECT_EQ(NamesOf(accession),
              *c.standing != '\0' ? std::vector<std::string>{c.standing} : std::vector<std::string>{});
    EXPECT_EQ(NamesOf("ACCB" + fileControl), std::vector<std::string>{"DUR^BESIDE"});
    const std::string journal = Journal();
    EXPECT_NE(
        journal.find(Inbox() + name +
                     " in the monitored folder was taken before, its orders stored then: not applied again, "
                     "renamed .DON\n"),
        std::string::npos)
        << journal;
  }
  // Every order answered AA or taken from a file is there once: each case's procedure (none for the
  // cancel) and the order beside it.
  EXPECT_EQ(Query("SELECT ACCESSION_NUMBER FROM WORKLIST ORDER BY ACCESSION_NUMBER"),
            (std::vector<std::string>{"ACCBCA", "ACCBNW", "ACCBSC", "ACCBXO", "ACCCA", "ACCSC", "ACCXO"}));
}
