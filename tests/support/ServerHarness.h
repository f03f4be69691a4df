// A server core on a loopback port of its own, over a fresh data folder, and a raw peer that
// speaks bytes to it: what the runtime tests and the peer tests share.
#pragma once

#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/LogWriteQueue.h"
#include "net/MCServiceWLCP.h"
#include "net/ServerRuntime.h"
#include "net/ServiceRegistry.h"
#include "platform/Text.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistMatching.h"

namespace harness {

using Bytes = std::vector<std::uint8_t>;

// A TCP port that was free a moment ago: bound to port 0 and let go.
inline int FreePort() { return FreeLoopbackPort(); }

// From the loopback address `from` when one is given.
inline int Connect(int port, const char* from = nullptr) {
  const int socket = ConnectToLoopback(port, from);
  if (socket < 0) return -1;
  const int yes = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return socket;
}

inline bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

inline bool PortAnswers(int port) { return LoopbackPortAnswers(port); }

// Waits until the log writers have written every association text handed to them.
inline bool WaitForLogFiles() {
  return LogWriteQueue::WaitUntilWritten(std::chrono::steady_clock::now() + std::chrono::minutes(1));
}

// How often `what` occurs in `text`, without overlaps.
inline std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++count;
  return count;
}

// Everything the peer sends until it closes or `milliseconds` pass without a byte.
inline Bytes ReceiveAll(int socket, int milliseconds = 10000) {
  Bytes bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    pollfd poll{socket, POLLIN, 0};
    if (::poll(&poll, 1, milliseconds) <= 0) break;
    const ssize_t received = ::recv(socket, chunk, sizeof chunk, 0);
    if (received <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + received);
  }
  return bytes;
}

// Receives exactly one PDU (header and body), or what came before the peer closed.
inline Bytes ReceivePdu(int socket, int milliseconds = 20000) {
  Bytes bytes;
  auto need = [&](std::size_t count) {
    while (bytes.size() < count) {
      pollfd poll{socket, POLLIN, 0};
      if (::poll(&poll, 1, milliseconds) <= 0) return false;
      std::uint8_t chunk[65536];
      const std::size_t want = std::min(sizeof chunk, count - bytes.size());
      const ssize_t received = ::recv(socket, chunk, want, 0);
      if (received <= 0) return false;
      bytes.insert(bytes.end(), chunk, chunk + received);
    }
    return true;
  };
  if (!need(6)) return bytes;
  const std::size_t length =
      (std::size_t(bytes[2]) << 24) | (std::size_t(bytes[3]) << 16) | (std::size_t(bytes[4]) << 8) | bytes[5];
  need(6 + length);
  return bytes;
}

inline void SendBytes(int socket, const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

inline void Put16(Bytes& out, std::uint16_t value) {
  out.push_back(value >> 8);
  out.push_back(value & 0xFF);
}
inline void Put32(Bytes& out, std::uint32_t value) {
  Put16(out, value >> 16);
  Put16(out, value & 0xFFFF);
}
inline void PutLE16(Bytes& out, std::uint16_t value) {
  out.push_back(value & 0xFF);
  out.push_back(value >> 8);
}
inline void PutLE32(Bytes& out, std::uint32_t value) {
  PutLE16(out, value & 0xFFFF);
  PutLE16(out, value >> 16);
}

inline void PutItem(Bytes& out, std::uint8_t type, const Bytes& content) {
  out.push_back(type);
  out.push_back(0);
  Put16(out, static_cast<std::uint16_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct ProposedContext {
  std::uint8_t id;
  std::string abstractSyntax;
  std::vector<std::string> transferSyntaxes;
};

inline Bytes AssociateRequest(const std::string& calling, const std::string& called,
                              const std::vector<ProposedContext>& contexts) {
  Bytes body;
  Put16(body, 1);
  Put16(body, 0);
  std::string calledField = called, callingField = calling;
  calledField.resize(16, ' ');
  callingField.resize(16, ' ');
  body.insert(body.end(), calledField.begin(), calledField.end());
  body.insert(body.end(), callingField.begin(), callingField.end());
  body.insert(body.end(), 32, 0);
  PutItem(body, 0x10, Text("1.2.840.10008.3.1.1.1"));
  for (const ProposedContext& context : contexts) {
    Bytes item = {context.id, 0, 0, 0};
    PutItem(item, 0x30, Text(context.abstractSyntax));
    for (const std::string& syntax : context.transferSyntaxes) PutItem(item, 0x40, Text(syntax));
    PutItem(body, 0x20, item);
  }
  Bytes user;
  Bytes maxLength;
  Put32(maxLength, 16384);
  PutItem(user, 0x51, maxLength);
  PutItem(user, 0x52, Text("1.2.3.4"));
  PutItem(body, 0x50, user);
  Bytes pdu = {0x01, 0x00};
  Put32(pdu, static_cast<std::uint32_t>(body.size()));
  pdu.insert(pdu.end(), body.begin(), body.end());
  return pdu;
}

inline const char* const kVerification = "1.2.840.10008.1.1";
inline const char* const kWorklistFind = "1.2.840.10008.5.1.4.31";
inline const char* const kImplicitLittle = "1.2.840.10008.1.2";
inline const char* const kExplicitLittle = "1.2.840.10008.1.2.1";

inline Bytes EchoAndFindAssociateRequest(const std::string& calling = "RAWPEER") {
  return AssociateRequest(
      calling, "RERAZ",
      {{1, kVerification, {kImplicitLittle}}, {3, kWorklistFind, {kExplicitLittle, kImplicitLittle}}});
}

// An implicit VR little endian element.
inline void PutElement(Bytes& out, std::uint16_t group, std::uint16_t element, const Bytes& value) {
  PutLE16(out, group);
  PutLE16(out, element);
  PutLE32(out, static_cast<std::uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

inline Bytes US(std::uint16_t value) {
  Bytes out;
  PutLE16(out, value);
  return out;
}
inline Bytes UI(std::string uid) {
  if (uid.size() % 2) uid.push_back('\0');
  return Text(uid);
}

// A command set (implicit VR little endian) with the elements a request needs.
inline Bytes CommandSet(std::uint16_t commandField, std::uint16_t messageId, const std::string& sopClass,
                        bool dataSetFollows) {
  Bytes body;
  PutElement(body, 0x0000, 0x0002, UI(sopClass));
  PutElement(body, 0x0000, 0x0100, US(commandField));
  PutElement(body, 0x0000, 0x0110, US(messageId));
  PutElement(body, 0x0000, 0x0800, US(dataSetFollows ? 0x0000 : 0x0101));
  Bytes command;
  Bytes length;
  PutLE32(length, static_cast<std::uint32_t>(body.size()));
  PutElement(command, 0x0000, 0x0000, length);
  command.insert(command.end(), body.begin(), body.end());
  return command;
}

inline Bytes Pdv(std::uint8_t contextId, std::uint8_t control, const Bytes& fragment) {
  Bytes pdv;
  Put32(pdv, static_cast<std::uint32_t>(fragment.size() + 2));
  pdv.push_back(contextId);
  pdv.push_back(control);
  pdv.insert(pdv.end(), fragment.begin(), fragment.end());
  return pdv;
}

inline Bytes PData(const std::vector<Bytes>& pdvs) {
  Bytes body;
  for (const Bytes& pdv : pdvs) body.insert(body.end(), pdv.begin(), pdv.end());
  Bytes pdu = {0x04, 0x00};
  Put32(pdu, static_cast<std::uint32_t>(body.size()));
  pdu.insert(pdu.end(), body.begin(), body.end());
  return pdu;
}

// A C-FIND-RQ on the context that asks for every row: its names, IDs and accession numbers.
inline Bytes UniversalFind(std::uint8_t contextId, std::uint16_t messageId = 1) {
  Bytes identifier;
  PutElement(identifier, 0x0008, 0x0050, Bytes{});
  PutElement(identifier, 0x0010, 0x0010, Bytes{});
  PutElement(identifier, 0x0010, 0x0020, Bytes{});
  return PData({Pdv(contextId, 0x03, CommandSet(0x0020, messageId, kWorklistFind, true)),
                Pdv(contextId, 0x02, identifier)});
}

// A C-CANCEL-RQ naming the message it cancels (Message ID Being Responded To).
inline Bytes Cancel(std::uint8_t contextId, std::uint16_t respondingTo) {
  Bytes body;
  PutElement(body, 0x0000, 0x0100, US(0x0FFF));
  PutElement(body, 0x0000, 0x0120, US(respondingTo));
  PutElement(body, 0x0000, 0x0800, US(0x0101));
  Bytes command;
  Bytes length;
  PutLE32(length, static_cast<std::uint32_t>(body.size()));
  PutElement(command, 0x0000, 0x0000, length);
  command.insert(command.end(), body.begin(), body.end());
  return PData({Pdv(contextId, 0x03, command)});
}

inline const Bytes kReleaseRequest = {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0};
inline const Bytes kAbortRequest = {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0};

// The status (0000,0900) of a response command: its last element, so the PDV's last two bytes.
inline std::uint16_t StatusOf(const std::uint8_t* pdvEnd) {
  return static_cast<std::uint16_t>(pdvEnd[-2] | pdvEnd[-1] << 8);
}

// A-ASSOCIATE-RQ with one context of the abstract syntax; true when an A-ASSOCIATE-AC came back.
inline bool Associate(int socket, const char* abstractSyntax) {
  SendBytes(socket, AssociateRequest("BENCH", "RERAZ", {{1, abstractSyntax, {kImplicitLittle}}}));
  const Bytes accept = ReceivePdu(socket);
  return accept.size() > 6 && accept[0] == 0x02;
}

inline bool Release(int socket) {
  SendBytes(socket, kReleaseRequest);
  return ReceivePdu(socket).size() == 10;
}

// One whole association as a modality checks its link: associate, C-ECHO, release; true when
// every step was answered with success.
inline bool EchoAssociation(int port, const char* from = nullptr) {
  const int socket = Connect(port, from);
  if (socket < 0) return false;
  bool ok = Associate(socket, kVerification);
  if (ok) {
    SendBytes(socket, PData({Pdv(1, 0x03, CommandSet(0x0030, 1, kVerification, false))}));
    const Bytes response = ReceivePdu(socket);
    ok = response.size() >= 12 && StatusOf(response.data() + response.size()) == 0 && Release(socket);
  }
  ::close(socket);
  return ok;
}

// The statuses of the C-FIND responses that come on `socket` until the final one, in order; those
// before a PDU that did not come within `milliseconds`.
inline std::vector<std::uint16_t> FindStatuses(int socket, int milliseconds = 20000) {
  std::vector<std::uint16_t> statuses;
  for (;;) {
    const Bytes pdu = ReceivePdu(socket, milliseconds);
    if (pdu.size() < 12 || pdu[0] != 0x04) return statuses;
    for (std::size_t at = 6; at + 6 <= pdu.size();) {
      const std::uint32_t length = pdu[at] << 24 | pdu[at + 1] << 16 | pdu[at + 2] << 8 | pdu[at + 3];
      const std::size_t end = at + 4 + length;
      if (length < 2 || end > pdu.size()) return statuses;
      if (pdu[at + 5] == 0x03) {
        statuses.push_back(StatusOf(pdu.data() + end));
        if (statuses.back() != 0xFF00) return statuses;
      }
      at = end;
    }
  }
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a command through the shell and returns its standard output.
inline std::string Run(const std::string& command, int* exitCode = nullptr) {
  return RunCommand(command, exitCode);
}

// The server core on a free port over a fresh data folder with an empty "Service.log".
class Server {
 public:
  // `access`: who may connect (TLS, allow-lists); by default everyone, in the clear.
  explicit Server(int timeoutMs = 60000, const ServerAccessSettings& access = {})
      : serviceTimeout(g_ServiceTimeoutMs, timeoutMs) {
    std::filesystem::create_directories(folder + ".Log Files");
    CreateServiceLog(folder + ".Log Files/Service.log");
    port = FreePort();
    if (!ConfigureServerAccess(access, accessError)) return;
    StartServer("RerazWorklistServer", "1.0", port, "RERAZ", 0, 0, database);
    WaitUntil([this] { return PortAnswers(port); });
    ForgetProbes();
  }

  // The connections that only probed the port are associations too; their rows and files go.
  void ForgetProbes() {
    // The probe that answered is one association; it is gone once its row is written.
    WaitUntil([this] { return SettleRecords() && Sql("SELECT count(*) FROM SERVICE") != "0\n"; });
    Sql("DELETE FROM SERVICE");
    std::error_code ignored;
    for (const std::string& file : AssociationFiles()) std::filesystem::remove(file, ignored);
  }
  ~Server() {
    ShutdownServer();
    std::string ignored;
    ConfigureServerAccess({}, ignored);  // the next server is open again
  }

  static void CreateServiceLog(const std::string& path) { CreateServiceLogDatabaseFile(path); }

  // A worklist of `rows` rows: patient "DOE^JANE <n>", id "P<n>" and accession "A<n>" with n in five
  // digits (so that no id is the prefix of another), modality CT
  // for even and MR for odd rows, station "CT1"/"MR1", start date 2024-03-(n % 28 + 1).
  void SeedWorklist(int rows) const {
    CreateWorklistDatabaseFile(database);
    PrepareWorklistDatabase(database);
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
        ") "
        "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, PATIENT_BIRTHDATE, PATIENT_SEX, PATIENT_ADDRESS, "
        "ACCESSION_NUMBER, CHARACTER_SET, MEDICAL_ALERTS, ALLERGIES, STUDY_INSTANCE_UID, "
        "REQUESTING_PHYSICIAN_NAME, "
        "REQUESTED_PROCEDURE_DESCRIPTION, MODALITY, REQUESTED_CONTRAST_AGENT, SCHEDULED_STATION_AE_TITLE, "
        "START_DATE, "
        "START_TIME, SCHEDULED_PERFORMING_PHYSICIAN_NAME, SCHEDULED_PROCEDURE_STEP_DESCRIPTION, "
        "SCHEDULED_PROCEDURE_STEP_ID, SCHEDULED_STATION_NAME, SCHEDULED_PROCEDURE_STEP_LOCATION, "
        "PRE_MEDICATION, "
        "SCHEDULED_PROCEDURE_STEP_COMMENTS, SCHEDULED_PROCEDURE_STATUS, REQUESTED_PROCEDURE_ID, "
        "REQUESTED_PROCEDURE_PRIORITY, MESSAGE, REFERRING_PHYSICIAN_NAME, PATIENT_TELEPHONE_NUMBER, "
        "STUDY_DESCRIPTION, "
        "NAME_OF_PHYSICIAN_READING_STUDY) "
        "SELECT printf('P%05d', i), 'DOE JANE ' || i, '19700101', 'F', '', printf('A%05d', i), '', '', '', "
        "'1.2.3.' || i, 'HOUSE GREG', "
        "'Chest ' || i, CASE i % 2 WHEN 0 THEN 'CT' ELSE 'MR' END, '', CASE i % 2 WHEN 0 THEN 'CT1' ELSE "
        "'MR1' END, "
        "printf('202403%02d', i % 28 + 1), '083000', 'WHO JOHN', 'Step ' || i, 'S' || i, "
        "CASE i % 2 WHEN 0 THEN 'CT1' ELSE 'MR1' END, 'Room 1', '', '', 'SCHEDULED', 'R' || i, 'ROUTINE', "
        "'', "
        "'REFER ME', '', 'Study ' || i, '' FROM n;";
    Run("sqlite3 '" + database + "' \"" + sql + "\"");
  }

  // Waits until every association has ended and its record has reached Service.log.
  bool SettleRecords() {
    return WaitUntil([] {
      SaveFinishedServiceRecords();
      std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
      return g_ServiceRecords.empty() && RunningConnectionThreads() == 0;
    });
  }

  std::string Sql(const std::string& query) const {
    return Run("sqlite3 -separator '|' '" + folder + ".Log Files/Service.log' \"" + query + "\"");
  }

  // One text value as stored, without the line end the sqlite3 program adds.
  std::string SqlValue(const std::string& query) const {
    std::string value = Sql(query);
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  std::vector<std::string> AssociationFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + ".Log Files")) {
      if (entry.is_regular_file() && entry.path().extension() == ".txt")
        files.push_back(entry.path().string());
    }
    return files;
  }

  // Put back once the server has shut down; the folder goes last.
  const TemporaryFolder temporary{"reraz-runtime"};
  ScopedSetting<ServerStrings> serverStrings{g_ServerStrings};
  ScopedSetting<std::atomic<int>> serviceTimeout;
  // The service's default: requests without station keys are not limited to the caller.
  ScopedSetting<std::atomic<bool>> useClientAETitle{g_UseClientAETitle, false};

  const std::string folder = temporary.Path() + "/";
  const std::string database = folder + "WorklistDB.db";
  int port = 0;
  // Why the access settings could not be used; the server then did not start.
  std::string accessError;
};

}  // namespace harness
