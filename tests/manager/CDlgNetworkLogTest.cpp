// The network log window: its title and file name, the UTF-16 export, Refresh and Kill on the one
// association it was opened for (a live one held open by a raw peer), and its own destruction.
#include "manager/dialogs/CDlgNetworkLog.h"

#include <sys/stat.h>

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <ctime>
#include <memory>

#include "manager/ui/CButtonColor.h"
#include "manager/ui/CEditDisabled.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/WidgetFixture.h"

namespace {

// Local time as 14 digits, year to second. tm_year counts from 1900 and tm_mon from 0, so 124 and
// 0 give "202401" at the front.
std::string Now() {
  const std::time_t clock = std::time(nullptr);
  std::tm now{};
  localtime_r(&clock, &now);
  return Format("%04d%02d%02d%02d%02d%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                now.tm_min, now.tm_sec);
}

class NetworkLogTest : public WidgetFixture {
 protected:
  // A window on `identity` as the report opens one: on the heap, a child of the report.
  CDlgNetworkLog* Open(const AssociationIdentity& identity, const std::string& text) {
    // The report owns the window, so no test deletes it. The returned pointer is good until the
    // window is closed and its deferred deletion has run, or until the report goes.
    auto* window = new CDlgNetworkLog(report.get(), identity, text);
    window->Create();
    window->show();
    return window;
  }
  static QPushButton* Button(CDlgNetworkLog* window, int id) { return window->ControlAs<QPushButton>(id); }
  static std::string Shown(CDlgNetworkLog* window) {
    return window->ControlAs<CEditDisabled>(CDlgNetworkLog::kLogTextId)->Text();
  }
  // Qt carries out deleteLater() when control returns to an event loop, and these tests run none
  // of their own. Sending the pending DeferredDelete events by hand makes the deletion happen at a
  // known point.
  static void DeleteClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Exports `text` into `path` through the window and returns the file's bytes.
  std::string Exported(const std::string& text, const std::string& path) {
    CDlgNetworkLog* window = Open({26, "CT1", "SCP", "C-FIND", "20240101120000"}, text);
    // The answer has to be queued before the Export click, which asks for the file name and takes
    // it while click() is still running.
    desktop.saveAnswers.push_back(path);
    Button(window, CDlgNetworkLog::kExportId)->click();
    // Closing the window again keeps a test that exports several times from piling up open
    // windows.
    Button(window, IDOK)->click();
    return harness::ReadFile(path);
  }

  void SetUp() override {
    WidgetFixture::SetUp();
    report = std::make_unique<QWidget>();
  }
  void TearDown() override {
    // The report goes first and takes the windows still open with it, while what the base fixture
    // set up is still there.
    report.reset();
    WidgetFixture::TearDown();
  }

  std::unique_ptr<QWidget> report;  // stands for the report, the windows' parent
  const TemporaryFolder folder{"reraz-network-log"};
};

TEST_F(NetworkLogTest, TitleCaptionAndFileNameCarryTheSequenceNumber) {
  CDlgNetworkLog* window = Open({26, "CT1", "SCP", "C-FIND", "20240101120000"}, "# step\r\n");
  // The title shows the number as four hexadecimal digits and an H: 26 is 1 * 16 + 10, hence
  // 001AH. The proposed file name further down uses the decimal 26.
  EXPECT_EQ(window->windowTitle().toStdString(), "Network Log (Service ID:001AH)");
  EXPECT_EQ(window->ControlAs<CButtonColor>(CDlgNetworkLog::kTitleBarId)->Caption(), "Network Log");
  EXPECT_EQ(Shown(window), "# step\r\n");
  EXPECT_FALSE(Button(window, CDlgNetworkLog::kKillId)->isEnabled()) << "no association of this run";

  Button(window, CDlgNetworkLog::kExportId)->click();  // the double cancels
  ASSERT_EQ(desktop.saveRequests.size(), 1u);
  const std::string proposed = desktop.saveRequests[0].initialPath;
  // The comparison covers the part after the last slash, so the test does not depend on the folder
  // that is proposed.
  EXPECT_EQ(proposed.substr(proposed.rfind('/') + 1), "Network Log of Service ID 26.txt");
  EXPECT_EQ(desktop.saveRequests[0].filter, "Text Files (*.txt)|*.txt||");
  EXPECT_EQ(desktop.saveRequests[0].defaultExtension, "");

  Button(window, CDlgNetworkLog::kCopyId)->click();
  EXPECT_EQ(desktop.clipboard, "# step\r\n");
  Button(window, IDOK)->click();
}

TEST_F(NetworkLogTest, ExportIsUtf16LittleEndianAfterItsByteOrderMark) {
  // The expected strings are built with an explicit length because UTF-16 text holds zero bytes,
  // at which a plain C string would end.
  EXPECT_EQ(Exported("", folder.File("empty.txt")), std::string("\xFF\xFE", 2));
  EXPECT_EQ(Exported("\xC3\xA9", folder.File("e.txt")), std::string("\xFF\xFE\xE9\x00", 4));
  // The last four input bytes are U+1F600. Less 0x10000 that leaves 0xF600, whose upper ten bits
  // 0x3D give D83D and whose lower ten bits 0x200 give DE00, each stored low byte first. With the
  // mark (2 bytes) and three characters (6) the file has 12 bytes. The expected literal is split
  // before "a" because that letter would otherwise be read as another hexadecimal digit of \xFE.
  EXPECT_EQ(Exported("a\r\n\xF0\x9F\x98\x80", folder.File("pair.txt")),
            std::string("\xFF\xFE"
                        "a\0\r\0\n\0\x3D\xD8\x00\xDE",
                        12))
      << "CR LF kept, a character beyond the BMP as its surrogate pair";

  // A read-only file of that name is replaced; the new one is the owner's and never world-writable.
  const std::string readOnly = folder.File("read-only.txt");
  harness::Run("printf old > '" + readOnly + "' && chmod 444 '" + readOnly + "'");
  EXPECT_EQ(Exported("x", readOnly), std::string("\xFF\xFEx\0", 4));
  struct stat status {};
  ASSERT_EQ(::stat(readOnly.c_str(), &status), 0);
  // The old file had mode 444, so an owner write bit shows that its mode was not carried over.
  EXPECT_EQ(status.st_mode & (S_IRUSR | S_IWUSR), static_cast<mode_t>(S_IRUSR | S_IWUSR));
  EXPECT_EQ(status.st_mode & S_IWOTH, 0u);
  // Taken as a baseline: the successful exports showed no message, so the one counted below
  // belongs to the export into the missing folder.
  EXPECT_TRUE(desktop.messages.empty());

  Exported("x", folder.File("no-such-folder/log.txt"));
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text, "The file could not be created");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(desktop.messages[0].buttons, MessageButtons::Ok);
}

TEST_F(NetworkLogTest, OkEscapeAndTheReportEachDestroyTheWindow) {
  // A QPointer turns null when its object is deleted, so the test can ask about a destroyed window
  // without touching freed memory.
  QPointer<CDlgNetworkLog> byOk = Open({1, "A", "SCP", "", "20240101120000"}, "");
  QPointer<CDlgNetworkLog> byEscape = Open({1, "A", "SCP", "", "20240101120000"}, "");
  Button(byOk, IDOK)->click();
  QTest::keyClick(byEscape.data(), Qt::Key_Escape);
  QPointer<CDlgNetworkLog> byCloseBox = Open({1, "A", "SCP", "", "20240101120000"}, "");
  byCloseBox->close();
  // The report is still alive here, so the null pointers below come from the windows' own closing
  // and not from their parent.
  DeleteClosedWindows();
  EXPECT_TRUE(byOk.isNull());
  EXPECT_TRUE(byEscape.isNull());
  EXPECT_TRUE(byCloseBox.isNull());

  auto owner = std::make_unique<QWidget>();
  QPointer<CDlgNetworkLog> first = new CDlgNetworkLog(owner.get(), {1, "A", "SCP", "", ""}, "");
  QPointer<CDlgNetworkLog> second = new CDlgNetworkLog(owner.get(), {1, "A", "SCP", "", ""}, "");
  first->Create();
  second->Create();
  // Deleting a parent deletes its children at once, so no deferred events need to be sent before
  // the checks.
  owner.reset();
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second.isNull());
}

// A raw peer that stops after the A-ASSOCIATE-AC holds one association of the server core open.
class LiveNetworkLogTest : public NetworkLogTest {
 protected:
  void SetUp() override {
    NetworkLogTest::SetUp();
    peer = harness::Connect(server.port);
    ASSERT_GE(peer, 0);
    harness::SendBytes(peer, harness::EchoAndFindAssociateRequest("HOLDER"));
    // PDU type 0x02 is the A-ASSOCIATE-AC. An empty reply makes at() throw instead of reading past
    // the end.
    ASSERT_EQ(harness::ReceivePdu(peer).at(0), 0x02);
    // The server adds the record on its own side, possibly after the peer has its answer, so the
    // list is polled. The identity is copied while the lock is held because the record can go away
    // once the lock is released.
    ASSERT_TRUE(harness::WaitUntil([this] {
      std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
      for (const MCServiceData& record : g_ServiceRecords) {
        if (record.peerAETitle == "HOLDER" && record.role == "SCP") {
          live = {record.sequenceNumber, record.peerAETitle, record.role, record.serviceName, Now()};
          return true;
        }
      }
      return false;
    }));
  }
  void TearDown() override {
    ::close(peer);
    // The peer's socket is closed by now, which lets the association end and its record settle
    // before the base fixture is taken down. The server member itself lives until after TearDown.
    server.SettleRecords();
    NetworkLogTest::TearDown();
  }

  harness::Server server;
  int peer = -1;
  AssociationIdentity live;
};

TEST_F(LiveNetworkLogTest, KillEndsTheLiveAssociationItWasOpenedFor) {
  CDlgNetworkLog* window = Open(live, "as opened");
  QPushButton* kill = Button(window, CDlgNetworkLog::kKillId);
  ASSERT_TRUE(kill->isEnabled());
  // The window opened with a text that no record holds, so any change shows that Refresh read the
  // live record.
  Button(window, CDlgNetworkLog::kRefreshId)->click();
  EXPECT_NE(Shown(window), "as opened") << "the record's current text";

  kill->click();
  EXPECT_FALSE(kill->isEnabled());
  EXPECT_TRUE(harness::ReceiveAll(peer, 5000).empty()) << "the peer sees the connection close";
  Button(window, CDlgNetworkLog::kRefreshId)->click();
  ASSERT_TRUE(server.SettleRecords());
  // The expected row uses the same form of the number as the window title, four hexadecimal digits
  // and H, and a killed association is stored as Failed.
  EXPECT_EQ(
      server.SqlValue("SELECT SERVICE_ID || '|' || PEER_AE_TITLE || '|' || SERVICE_RESULT FROM SERVICE"),
      Format("%04XH|HOLDER|Failed", static_cast<unsigned>(live.sequenceNumber)));
  EXPECT_NE(server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE")
                .find("# The connection with \"HOLDER\" has been interrupted \r\n"),
            std::string::npos);
  const std::string shown = Shown(window);
  Button(window, CDlgNetworkLog::kRefreshId)->click();
  EXPECT_EQ(Shown(window), shown) << "saved: no record is left to reload";
  EXPECT_FALSE(kill->isEnabled());
  Button(window, IDOK)->click();
}

TEST_F(LiveNetworkLogTest, ARowOfAnotherPeerWithTheLiveNumberReachesNothing) {
  // The row shares number, role and service with the live association and differs in the peer
  // title. The number by itself must not be enough to reach it.
  AssociationIdentity row = live;
  row.peerAETitle = "OTHER";
  CDlgNetworkLog* window = Open(row, "saved text");
  EXPECT_FALSE(Button(window, CDlgNetworkLog::kKillId)->isEnabled());
  Button(window, CDlgNetworkLog::kRefreshId)->click();
  EXPECT_EQ(Shown(window), "saved text");
  // Enabling the button and calling the handler directly goes round the disabled state, so this
  // tests the identity check behind Kill and not just the look of the button.
  Button(window, CDlgNetworkLog::kKillId)->setEnabled(true);
  window->OnKillConnection();
  EXPECT_TRUE(ManageLiveServices(LiveServicesIsConnected, nullptr, live.sequenceNumber) == 1)
      << "the live association is untouched";
  Button(window, IDOK)->click();
}

}  // namespace
