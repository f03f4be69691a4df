// No order is lost: many senders at once on the HL7 port while the monitored folder is passed over
// and the worklist is read, and every order ends up as its own row.
#include <unistd.h>

#include <atomic>
#include <thread>

#include "net/ServerRuntime.h"
#include "net/hl7/HL7Sender.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"

namespace {

// Twenty threads send 100 orders each over MLLP to the running server, while another thread moves
// 100 order files into a folder and passes over it, and a third keeps querying the same database
// file. The order number ties it together: each producer has its own range, so the rows left after
// the server stops can be checked one by one against Order(n).
class HL7NoOrderLostTest : public HL7IntakeFixture {};

TEST_F(HL7NoOrderLostTest, ConcurrentSendersFolderPassesAndReaders) {
  constexpr int kSenders = 20;
  constexpr int kOrdersPerSender = 100;
  constexpr int kFolderOrders = 100;
  // Senders use orders 1 to 2000, the folder 2001 to 2100. Sender 3 at i = 7 sends 3 * 100 + 7 + 1
  // = 308.
  constexpr int kFirstFolderOrder = kSenders * kOrdersPerSender + 1;
  const int port = FreeLoopbackPort();
  StartServer("RerazWorklistService", "1.0", 0, "RERAZ", port, 0, databasePath_);
  ASSERT_EQ(WaitForListenerBind(g_HL7Listener, 30000), 0);
  const std::string inbox = folder_ + "inbox/";
  std::filesystem::create_directory(inbox);

  std::atomic<int> sendersLeft{kSenders};
  std::atomic<int> accepted{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kOrdersPerSender; ++i) {
        const std::string message = MllpFrame(OrderBytes(Order(s * kOrdersPerSender + i + 1), "NW", "AL"));
        std::string reply;
        // A connection the full accept queue dropped is tried again, as a sender does.
        for (int attempt = 0; attempt < 100; ++attempt) {
          reply.clear();
          if (SendHL7Message("127.0.0.1", port, message.data(), static_cast<int>(message.size()), reply))
            break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (reply.find("\rMSA|AA|") != std::string::npos) ++accepted;
      }
      --sendersLeft;
    });
  }
  std::thread folder([&] {
    int dropped = 0;
    for (bool last = false; !last;) {
      // Decided before this round's drop and pass, so one more full pass follows the one that
      // first saw the last files; a file is taken only by a pass after that one.
      last = sendersLeft.load() == 0 && dropped == kFolderOrders;
      for (int i = 0; i < 10 && dropped < kFolderOrders; ++i, ++dropped) {
        const std::string name = Format("ORDER%04d.hl7", dropped);
        WriteFile(folder_ + name, OrderBytes(Order(kFirstFolderOrder + dropped)));
        // Written outside the inbox and renamed in, so a pass cannot meet a half-written order.
        std::filesystem::rename(folder_ + name, inbox + name);
      }
      ScanMonitoringFolder(inbox, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (sendersLeft.load() > 0) {
      WorklistDatabase database;
      std::vector<WorklistItem> rows;
      if (database.Open(databasePath_)) {
        database.SelectItems(BuildWorklistSelect("", "", "", "", "CT", "CT01", "", "20261215"), rows);
        ++reads;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (std::thread& sender : senders) sender.join();
  folder.join();
  reader.join();
  ShutdownServer();

  EXPECT_EQ(accepted.load(), kSenders * kOrdersPerSender) << "every sender got its acknowledgement";
  EXPECT_GT(reads.load(), 0);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kSenders * kOrdersPerSender + kFolderOrders));
  // One slot more than the rows, because order numbers start at 1 and index 0 stays unused.
  std::vector<bool> seen(rows.size() + 1, false);
  for (const WorklistItem& row : rows) {
    // Drops the one-character prefix of the accession number. With 2100 rows, numbers within 1 to
    // 2100 and none seen twice, no order can be missing.
    const int n = std::stoi(row.ACCESSION_NUMBER.substr(1));
    ASSERT_GE(n, 1);
    ASSERT_LE(n, static_cast<int>(rows.size()));
    EXPECT_FALSE(seen[n]) << "order " << n << " twice";
    seen[n] = true;
    const WorklistItem expected = Order(n);
    EXPECT_EQ(row.PATIENT_NAME, expected.PATIENT_NAME);
    EXPECT_EQ(row.PATIENT_ID, expected.PATIENT_ID);
    EXPECT_EQ(row.SCHEDULED_PROCEDURE_STEP_ID, expected.SCHEDULED_PROCEDURE_STEP_ID);
    // The stored text must match its source: senders passed "AL", folder files did not.
    EXPECT_EQ(row.MESSAGE, OrderText(expected, "NW", n < kFirstFolderOrder ? "AL" : ""));
  }
  for (const auto& entry : std::filesystem::directory_iterator(inbox))
    EXPECT_EQ(entry.path().extension(), ".DON") << entry.path();
}

}  // namespace
