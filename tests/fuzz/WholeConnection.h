// What the whole-connection fuzzers share: a data folder of their own with a real worklist file, and
// the peer's side of one connection over a socket pair.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ServerState.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistItem.h"

namespace fuzz {

// The rows every run starts from: what C-FIND keys match (names in several scripts, two
// modalities, dates and times, stations) and what the seeds' updates and cancels name.
inline std::vector<WorklistItem> BaseRows() {
  struct Row {
    const char *id, *name, *accession, *modality, *station, *date, *time, *procedure, *charset;
  };
  const Row rows[] = {
      {"P00001", "M\xC3\xBCller^Hans", "A00001", "CT", "CT01", "20261215", "093000", "RP00001", ""},
      {"P00002", "DOE^JANE", "A00002", "MR", "MR01", "20261216", "140000.5", "RP00002", "ISO_IR 100"},
      {"P00003", "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E", "A00003", "CT", "", "20261215", "",
       "RP00003", "ISO 2022 IR 87"},
      {"P00004", "\xED\x99\x8D^\xEA\xB8\xB8\xEB\x8F\x99", "A00004", "US", "US01", "", "", "RP00004", ""},
      {"P00005", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2^\xD0\x98", "A00005", "CT", "CT01",
       "20270101", "000000", "RP00005", "ISO_IR 144"},
  };
  std::vector<WorklistItem> items;
  for (const Row& row : rows) {
    WorklistItem item;
    item.PATIENT_ID = row.id;
    item.PATIENT_NAME = row.name;
    item.PATIENT_BIRTHDATE = "19700101";
    item.PATIENT_SEX = "M";
    item.CHARACTER_SET = row.charset;
    item.ACCESSION_NUMBER = row.accession;
    item.REQUESTING_PHYSICIAN_NAME = "HOUSE^GREG";
    item.MODALITY = row.modality;
    item.SCHEDULED_STATION_AE_TITLE = row.station;
    item.SCHEDULED_STATION_NAME = row.station;
    item.START_DATE = row.date;
    item.START_TIME = row.time;
    item.SCHEDULED_PROCEDURE_STEP_ID = std::string("S") + row.procedure;
    item.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = "CT HEAD";
    item.REQUESTED_PROCEDURE_ID = row.procedure;
    items.push_back(item);
  }
  return items;
}

// A worklist file made from the template and holding BaseRows, with the network log beside it, as
// the server's database (server string 3), in a folder of its own that the process removes when it
// ends. In memory (a tmpfs) where there is one: the runs commit and write log files by the
// thousand. What the runs write into the dated log folders (association text files, raw message
// files) is removed after each run by RemoveDatedLogs, so that the folder never grows.
class DataFolder {
 public:
  DataFolder() {
    std::filesystem::create_directories(folder_ + ".Log Files");
    if (!CreateWorklistDatabaseFile(database_) || !PrepareWorklistDatabase(database_) ||
        !CreateServiceLogDatabaseFile(folder_ + ".Log Files/Service.log"))
      std::abort();
    WorklistDatabase worklist;
    if (!worklist.Open(database_)) std::abort();
    for (WorklistItem& item : BaseRows()) {
      std::int64_t key = 0;
      if (!worklist.InsertItem(item, key)) std::abort();
    }
    worklist.Close();
    InitServer("RerazWorklistService", "1.0", "RERAZ", database_);
  }
  ~DataFolder() {
    if (restorer_ != nullptr) sqlite3_close(restorer_);
  }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  const std::string& Database() const { return database_; }

  // Every folder below ".Log Files" (the years, with their months and days) goes; Service.log stays.
  void RemoveDatedLogs() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ + ".Log Files", ignored))
      if (entry.is_directory(ignored)) std::filesystem::remove_all(entry.path(), ignored);
  }

  // Puts the worklist back to BaseRows as they were stored, on a connection of the fuzzer's own:
  // a run's orders must not change what the next run finds.
  void RestoreWorklist() {
    if (restorer_ == nullptr) {
      if (sqlite3_open_v2(database_.c_str(), &restorer_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        std::abort();
      sqlite3_busy_timeout(restorer_, 10000);
      Exec("PRAGMA synchronous=OFF; CREATE TEMP TABLE base AS SELECT * FROM WORKLIST");
    }
    Exec("BEGIN IMMEDIATE; DELETE FROM WORKLIST; INSERT INTO WORKLIST SELECT * FROM base; COMMIT");
  }

  // Empties the network log now and then: every association leaves a row there.
  void TrimServiceLog() {
    if (++runs_ % 256 != 0) return;
    sqlite3* log = nullptr;
    const std::string path = folder_ + ".Log Files/Service.log";
    if (sqlite3_open_v2(path.c_str(), &log, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(log, 10000);
      sqlite3_exec(log, "DELETE FROM SERVICE", nullptr, nullptr, nullptr);
    }
    sqlite3_close(log);
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(restorer_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  const TemporaryFolder temporary_{"reraz-fuzz", TemporaryFolder::InMemory()};
  const std::string folder_ = temporary_.Path() + "/";
  const std::string database_ = folder_ + "WorklistDB.db";
  sqlite3* restorer_ = nullptr;
  unsigned runs_ = 0;
};

// The peer's side of one connection over a socket pair: sends the input, then closes its sending
// side, and reads (and drops) what the server answers until the server closes its side. On a thread
// of its own, which polls both ways at once, so that neither side's send waits on the other's.
// With `firstPart`, it sends that many bytes first and the rest only once the server has answered
// them (or has not within kAnswerWaitMs: it waits for more of them), as a DICOM requester sends its
// A-ASSOCIATE-RQ and waits for the accept before its first request.
class SocketPairPeer {
 public:
  static constexpr int kAnswerWaitMs = 200;

  SocketPairPeer(const std::uint8_t* bytes, std::size_t size, std::size_t firstPart = 0)
      : firstPart_(firstPart < size ? firstPart : 0) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) std::abort();
    server_ = sockets[0];
    peer_ = sockets[1];
    ::fcntl(peer_, F_SETFL, ::fcntl(peer_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this, bytes, size] { Talk(bytes, size); });
  }
  ~SocketPairPeer() {
    thread_.join();
    ::close(peer_);
  }
  SocketPairPeer(const SocketPairPeer&) = delete;
  SocketPairPeer& operator=(const SocketPairPeer&) = delete;

  // The server's end, which the server's code takes and closes.
  int ServerSocket() const { return server_; }

 private:
  void Talk(const std::uint8_t* bytes, std::size_t size) {
    std::size_t sent = 0;
    bool sending = true;
    if (size == 0) {
      ::shutdown(peer_, SHUT_WR);
      sending = false;
    }
    char answer[65536];
    bool answered = firstPart_ == 0;
    for (;;) {
      const bool holding = !answered && sent == firstPart_;
      pollfd ready{peer_, static_cast<short>(POLLIN | (sending && !holding ? POLLOUT : 0)), 0};
      const int polled = ::poll(&ready, 1, holding ? kAnswerWaitMs : -1);
      if (polled < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (holding && polled == 0) answered = true;
      if (sending && !holding && (ready.revents & (POLLOUT | POLLERR | POLLHUP))) {
        const std::size_t end = answered ? size : firstPart_;
        const ssize_t n = ::send(peer_, bytes + sent, end - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == size) {
          ::shutdown(peer_, SHUT_WR);
          sending = false;
        }
      }
      if (ready.revents & (POLLIN | POLLERR | POLLHUP)) {
        const ssize_t n = ::recv(peer_, answer, sizeof answer, 0);
        // The server is done sending (after an A-ABORT it waits for the peer to close): so is the
        // peer, whatever it had left to send.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          ::shutdown(peer_, SHUT_WR);
          return;
        }
        if (n > 0) answered = true;
      }
    }
  }

  const std::size_t firstPart_;
  int server_ = -1;
  int peer_ = -1;
  std::thread thread_;
};

}  // namespace fuzz
