// Regression: where a sender may write the folder above the monitored one, it put a link to a root
// folder in the monitored folder's place; the root service read that folder's files as orders,
// renamed them ".DON" and, with "Erase Inserted HL7 Messages", erased them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "net/hl7/HL7OrderIntake.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/TestAccount.h"

namespace {

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class MonitoredFolderSwap : public HL7IntakeFixture {
 protected:
  void SetUp() override {
    if (!sender_.Made()) GTEST_SKIP() << TestAccount::WhyNotMade();
    HL7IntakeFixture::SetUp();
    ASSERT_EQ(::mkdir(drop_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(drop_.c_str(), sender_.Uid(), sender_.Gid()), 0);
    ASSERT_EQ(::mkdir(inbox_.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(rootOrders_.c_str(), 0700), 0);
    WriteFile(rootOrders_ + "/ROOT.hl7", OrderBytes(Order(1)));
    g_MonitoredFileQuietMs = 0;
  }
  void TearDown() override {
    g_MonitoredFileQuietMs = kMonitoredFileQuietMs;
    HL7IntakeFixture::TearDown();
  }
  // Three passes that erase what they apply; what they wrote to the journal.
  std::string Passes() const {
    ::testing::internal::CaptureStderr();
    for (int pass = 0; pass < 3; ++pass) ScanMonitoringFolder(inbox_, true);
    return ::testing::internal::GetCapturedStderr();
  }
  void ExpectRootOrdersUntouched() const {
    EXPECT_EQ(ReadFile(rootOrders_ + "/ROOT.hl7"), OrderBytes(Order(1)));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(rootOrders_)) ++entries;
    EXPECT_EQ(entries, 1u);
  }

  const TestAccount sender_{"rerazt63am"};
  const std::string drop_ = folder_ + "drop";
  const std::string inbox_ = drop_ + "/in";
  const std::string rootOrders_ = folder_ + "root-orders";
};

TEST_F(MonitoredFolderSwap, AFolderSwappedForALinkOrAnotherFolderIsNotReadAndTheJournalSaysSoOnce) {
  EXPECT_EQ(Passes(), "");  // the folder the service watches, empty
  ASSERT_EQ(::rename(inbox_.c_str(), (drop_ + "/in.old").c_str()), 0);
  ASSERT_EQ(::symlink(rootOrders_.c_str(), inbox_.c_str()), 0);
  ASSERT_EQ(::lchown(inbox_.c_str(), sender_.Uid(), sender_.Gid()), 0);
  std::string journal = Passes();
  EXPECT_TRUE(Rows().empty());
  ExpectRootOrdersUntouched();
  EXPECT_EQ(Count(journal,
                  "the monitored folder " + inbox_ + "/ is a link, which is not followed: it is not read\n"),
            1)
      << journal;

  // A folder of the sender's own in its place: not the folder that was watched.
  ASSERT_EQ(::unlink(inbox_.c_str()), 0);
  ASSERT_EQ(::mkdir(inbox_.c_str(), 0777), 0);
  WriteFile(inbox_ + "/ORDER.hl7", OrderBytes(Order(2)));
  journal = Passes();
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(std::filesystem::exists(inbox_ + "/ORDER.hl7"));
  EXPECT_EQ(Count(journal, "the monitored folder " + inbox_ +
                               "/ is no longer the folder it was when the service started: it is not read\n"),
            1)
      << journal;

  // The watched folder back in its place is read again.
  std::filesystem::remove_all(inbox_);
  ASSERT_EQ(::rename((drop_ + "/in.old").c_str(), inbox_.c_str()), 0);
  WriteFile(inbox_ + "/ORDER.hl7", OrderBytes(Order(2)));
  Passes();
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(inbox_ + "/ORDER.hl7")) << "erased once applied";
  ExpectRootOrdersUntouched();
}

}  // namespace
