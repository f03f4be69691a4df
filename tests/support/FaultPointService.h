// The service program with the monitored folder's fault points (tests/service/faults/) in a process
// of its own, over a database, a monitored folder and a journal in a temporary folder, and what the
// tests that kill it need: its start with the fault point's environment, its end, orders over MLLP
// and the database read by SQLite from outside.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/TemporaryFolder.h"

class FaultPointService : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_.File("etc/Corvane"));
    std::filesystem::create_directories(folder_.File("data"));
    std::filesystem::create_directories(Inbox());
    hl7Port_ = FreeLoopbackPort();
    dicomPort_ = FreeLoopbackPort();
    WriteSettings(true);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string Database() const { return folder_.File("data/WorklistDB.db"); }
  std::string Inbox() const { return folder_.File("in/"); }
  std::string Journal() const {
    std::ifstream in(folder_.File("journal.txt"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The service's settings; without the folder, it only serves.
  void WriteSettings(bool monitoringFolder) const {
    std::ofstream(folder_.File("etc/Corvane/RerazWorklistService.conf"))
        << "[Settings]\nDICOM Port=" << dicomPort_ << "\nHL7 Port=" << hl7Port_
        << "\nDatabase File=" << Database() << "\nMonitoring Folder=" << (monitoringFolder ? Inbox() : "")
        << "\nSend Acknowledgement=1\nCreate New Record If Update Failed=0\n";
  }

  // Starts the program with these variables set (the fault points'), its journal appended to
  // journal.txt; with `waitReady`, returns once its HL7 port answers.
  void Launch(const std::vector<std::pair<std::string, std::string>>& environment = {},
              bool waitReady = true) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("RERAZ_MACHINE_CONFIG_DIR", folder_.File("etc").c_str(), 1);
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      if (std::freopen(folder_.File("journal.txt").c_str(), "a", stderr) == nullptr) ::_exit(126);
      // Named as the real program, whose settings key it reads.
      ::execl(RERAZ_FAULT_POINTS_SERVICE_EXE, "RerazWorklistService", nullptr);
      ::_exit(127);
    }
    if (!waitReady) return;
    for (int tries = 0; tries < 600 && !LoopbackPortAnswers(hl7Port_) && Running(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Whether the program still runs; once it has ended, its wait status is in status_.
  bool Running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  // Waits for the program to end by itself (a fault point); false when it is still running after a minute.
  bool Ended() {
    for (int tries = 0; tries < 1200 && Running(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !Running();
  }
  bool KilledBySigkill() const { return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL; }
  // SIGTERM, as systemd stops it; the exit code.
  int Stop() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

  // An order message: its control id, patient ID and name, order control code and accession number;
  // the requested procedure is RP1.
  static std::string Order(const std::string& control, const std::string& patientId, const std::string& name,
                           const std::string& orderControl, const std::string& accession) {
    return "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|" + control + "|P|2.3\rPID|1||" + patientId +
           "||" + name + "||19700101|M\rORC|" + orderControl + "|" + accession + "\rOBR|1|" + accession +
           "||RP1^Head\r";
  }
  // Sends the message over MLLP on a connection of its own; whether it was answered AA.
  bool SendOrder(const std::string& message, int waitMs = 10000) const {
    MllpPeer peer(hl7Port_, waitMs);
    if (!peer.Connected() || !peer.Send("\x0b" + message + "\x1c\r")) return false;
    return peer.Answer().find("\rMSA|AA|") != std::string::npos;
  }
  // Puts an order file into the monitored folder whole, as its writers must: written beside it, then
  // renamed in.
  void DropFile(const std::string& name, const std::string& bytes) const {
    const std::string beside = folder_.File("data/" + name);
    std::ofstream(beside, std::ios::binary) << bytes;
    std::filesystem::rename(beside, Inbox() + name);
  }
  bool InInbox(const std::string& name) const { return std::filesystem::exists(Inbox() + name); }

  // The rows of a query read by SQLite from outside the service, each row's columns joined by "|";
  // none when it cannot be run (no such table yet).
  std::vector<std::string> Query(const std::string& sql, const std::string& parameter = "") const {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(Database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        if (!parameter.empty()) sqlite3_bind_text(statement, 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW) {
          std::string row;
          for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const unsigned char* text = sqlite3_column_text(statement, c);
            row +=
                (c > 0 ? "|" : "") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
          }
          rows.push_back(row);
        }
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
  }
  // The patient names of the rows of the accession.
  std::vector<std::string> NamesOf(const std::string& accession) const {
    return Query("SELECT PATIENT_NAME FROM WORKLIST WHERE ACCESSION_NUMBER = ?", accession);
  }
  std::vector<std::string> RecordNames() const { return Query("SELECT FILE_NAME FROM TAKEN_ORDER_FILE"); }

  const TemporaryFolder folder_{"reraz-fault-points"};
  int hl7Port_ = 0;
  int dicomPort_ = 0;
  pid_t pid_ = -1;
  int status_ = 0;
};
