// The service on a full disk names it as one: a file system of a few megabytes (a tmpfs, mounted
// where the test may mount) holds the database, and a filler file takes what is left of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/TemporaryFolder.h"

namespace {

// Writes into `path` until the file system has only `room` bytes left.
void FillTheDisk(const std::string& path, std::int64_t room) {
  struct statvfs status {};
  ::statvfs(path.substr(0, path.rfind('/')).c_str(), &status);
  std::int64_t left =
      static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize) - room;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::vector<char> block(4096, 'x');
  for (; left > 0; left -= static_cast<std::int64_t>(block.size()))
    if (::write(fd, block.data(), block.size()) <= 0) break;
  ::close(fd);
}

const char* kOrder =
    "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|MSG%d|P|2.3|||AL\r"
    "PID|1||P%d||DOE^JOHN||19700101|M\r"
    "ORC|NW|A%d\r"
    "OBR|1|A%d||CT^Head\r";

class DiskFullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_);
    if (::mount("tmpfs", data_.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0)
      GTEST_SKIP() << "no file system of a few megabytes can be mounted here";
    mounted_ = true;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (mounted_) ::umount2(data_.c_str(), MNT_DETACH);
  }

  const TemporaryFolder folder_{"reraz-disk-full"};
  const std::string data_ = folder_.File("data");
  bool mounted_ = false;
  pid_t pid_ = -1;
};

}  // namespace

// On a full disk the index build said nothing, the network log's line gave no reason, and an order
// was answered "database unavailable".
TEST_F(DiskFullTest, TheIndexesTheNetworkLogAndAnOrdersAnswerSayTheDiskIsFull) {
  // A file brought up already, without its indexes, and no network log yet; too little room for the
  // indexes of its 20,000 rows.
  const std::string database = data_ + "/WorklistDB.db";
  ASSERT_TRUE(MakeOlderWorklistDatabase(database));
  RunCommand(
      "sqlite3 '" + database +
      "' \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO "
      "WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, START_DATE) SELECT 'PATIENT-' || i || "
      "'-0123456789', 'DOE^JANE^' || i, 'ACCESSION-' || i || '-0123456789', '20261224' FROM n; PRAGMA "
      "user_version = 1; PRAGMA journal_mode = WAL\"");
  FillTheDisk(data_ + "/filler", 256 * 1024);

  const int hl7Port = FreeLoopbackPort();
  std::filesystem::create_directories(folder_.File("etc/Corvane"));
  std::ofstream(folder_.File("etc/Corvane/RerazWorklistService.conf"))
      << "[Settings]\nDICOM Port=" << FreeLoopbackPort() << "\nHL7 Port=" << hl7Port
      << "\nDatabase File=" << database << "\nSend Acknowledgement=1\n";
  const auto start = [&](const std::string& journal) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("RERAZ_MACHINE_CONFIG_DIR", folder_.File("etc").c_str(), 1);
      freopen(journal.c_str(), "w", stderr);
      execl(RERAZ_SERVICE_EXE, RERAZ_SERVICE_EXE, nullptr);
      _exit(127);
    }
    for (int tries = 0; tries < 600 && !LoopbackPortAnswers(hl7Port); ++tries) usleep(100000);
  };
  const auto stop = [&](const std::string& journal) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::ifstream in(journal);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  start(folder_.File("journal1.txt"));
  std::string answer;
  {
    MllpPeer sender(hl7Port, 60000);
    ASSERT_TRUE(sender.Connected());
    // The log may still have room left by the start: orders until the disk refuses one.
    for (int i = 0; i < 2000; ++i) {
      char text[512];
      std::snprintf(text, sizeof text, kOrder, i, i, i, i);
      ASSERT_TRUE(sender.Send(std::string("\x0b") + text + "\x1c\x0d"));
      answer = sender.Answer();
      if (answer.find("MSA|AA|") == std::string::npos) break;
    }
  }
  EXPECT_NE(answer.find("|disk full"), std::string::npos) << answer;
  std::string traces = stop(folder_.File("journal1.txt"));
  EXPECT_NE(traces.find("lacks 7 of its indexes, which could not be made (the disk is full: "),
            std::string::npos)
      << traces;

  // Not a byte left: the network log cannot be made, and the worklist's shared memory neither.
  std::filesystem::remove_all(data_ + "/.Log Files");
  FillTheDisk(data_ + "/filler", 0);
  start(folder_.File("journal2.txt"));
  traces = stop(folder_.File("journal2.txt"));
  EXPECT_NE(
      traces.find("Could not create network log " + data_ + "/.Log Files/Service.log: the disk is full"),
      std::string::npos)
      << traces;
  EXPECT_NE(traces.find("lacks 7 of its indexes, which could not be made (the disk is full: "),
            std::string::npos)
      << traces;
}
