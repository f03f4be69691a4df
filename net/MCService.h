// The base of every association object: its identity (message id, sequence number, association
// name), its connection with one send, one receive and one close that keep its state and record
// current, its log text, its dated log folder and, when it ends, its text file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/AssociationLog.h"
#include "net/Connection.h"
#include "net/MCNetUtilities.h"
#include "net/PresentationContext.h"

class MCServiceData;

class MCService : public MCNetUtilities {
 public:
  // One receive reads at most this many bytes.
  static constexpr int kReceiveChunk = 16384;
  static constexpr int kNoSocket = -1;

  explicit MCService(const std::string& peerAETitle);
  virtual ~MCService();
  MCService(const MCService&) = delete;
  MCService& operator=(const MCService&) = delete;

  // One send call of the whole buffer (under TLS one a record): the bytes sent, -1 on failure (the
  // connection is then closed and the state "Disconnected"), 0 without a connection.
  int Send(const std::uint8_t* bytes, int length);
  // One receive of at most kReceiveChunk bytes into buffer: the bytes received, 0 when the peer
  // closed the connection or there is none, -1 on failure or time-out (connection closed).
  int Receive(std::uint8_t* buffer);
  // Waits for the next bytes while the peer is not silent for `silenceMs` (Connection::AwaitBytes).
  // False when it was: the connection is then closed as after a receive's time-out.
  bool AwaitBytes(int silenceMs);
  // Shuts the connection down and marks the association "Disconnected". From another thread
  // (close all, the interrupt) the descriptor is only shut down, which wakes the owner's blocked
  // receive; the owner closes it.
  void Close();
  // From another thread: wakes the owner's blocked wait or receive, and every later receive reads
  // what had come and then nothing, while the owner may still send (an A-ABORT).
  void ShutDownReading();
  // The operator's interrupt (through ManageLiveServices): result "Failed", a log line, Close,
  // and the interrupt flag.
  void Interrupt();
  bool IsConnected() const { return socket_.load() != kNoSocket; }
  // Whether the last failed receive failed on the socket's receive time-out.
  bool LastReceiveTimedOut() const { return receiveTimedOut_; }
  // The errno of the last failed receive (ECONNRESET: the peer reset the connection); 0 after one
  // that did not fail.
  int LastReceiveError() const { return receiveError_; }

  void WriteDump(const std::string& pduName, const std::uint8_t* bytes, std::size_t length) const;
  // Makes the dated folder of today below ".Log Files" beside the worklist database and returns
  // it with a trailing "/".
  static std::string MakeLogFolder();
  // The same for the local date `date` (its year, month and day).
  static std::string MakeLogFolderFor(const std::tm& date);

  // The connection descriptor: 0 until the derived class takes the connection, -1 once closed.
  // Watched by the worklist search, which stops when it becomes -1.
  const std::atomic<int>& SocketHandle() const { return socket_; }
  int Socket() const { return socket_.load(); }
  void SetSocket(int socket);
  // What Send and Receive go through, in the clear or under TLS; the owner thread's only.
  Connection& Link() { return connection_; }

  // The texts below are shared with the interrupt and with record updates on other threads,
  // so they are read and written under the association's own lock. The log text goes to the
  // association's text file as it is appended; LogText is what is held of it (AssociationLog).
  // While responses sent are not yet known to have reached the peer, lines appended wait behind
  // them (AppendSentResponses).
  void AppendLog(const std::string& text);

  // The bytes handed to the connection so far, every send together.
  std::uint64_t BytesSent() const { return sent_.load(); }
  // Where one response of a batch ends: in the batch's bytes, and in its log lines.
  struct ResponseEnd {
    std::uint64_t bytes;
    std::size_t lines;
  };
  // The log lines of a batch of responses whose sending began when BytesSent() was `batchStart`.
  // The log holds what the peer took: a response whose bytes were never handed to the connection
  // is not logged, and one the peer's end has not acknowledged when the association ends, or when
  // the peer has gone on to its next request, is taken back out of the log, one line counting
  // those taken back.
  void AppendSentResponses(std::uint64_t batchStart, std::string_view lines,
                           const std::vector<ResponseEnd>& ends);
  void SetServiceName(const std::string& text);
  void SetRole(const std::string& text);
  void SetPeerAETitle(const std::string& text);
  void SetActivityText(const std::string& text);
  void SetResult(const std::string& text);
  void SetState(const std::string& text);
  std::string LogText() const;
  std::string ServiceName() const;
  std::string Role() const;
  std::string PeerAETitle() const;
  std::string ActivityText() const;
  std::string Result() const;
  std::string State() const;
  void CopyInto(MCServiceData& record) const;

  bool Interrupted() const { return interruptFlag_.load(); }
  const std::atomic<bool>& InterruptFlag() const { return interruptFlag_; }

  // The association ends without its text file and its Service.log row: one of a flood of refused
  // connections, which is counted in the journal instead (RefusalTrace).
  void LeaveNoTrace() { leavesTrace_ = false; }

  // Set by the constructor before the association is listed, then only read.
  std::int32_t sequenceNumber = 0;
  std::string associationName;
  std::string logFolder;
  std::tm startTime{};
  // The provider replaces it by the Message ID of each request it answers.
  std::uint16_t messageId = 0;
  // Requester side: the contexts of the A-ASSOCIATE-AC.
  std::vector<PresentationContext> presentationContexts;

 private:
  void CloseSocket();

  std::atomic<int> socket_{0};
  Connection connection_;
  // A descriptor that another thread shut down; only the owner thread closes it.
  int shutDownSocket_ = kNoSocket;
  const std::thread::id owner_;
  std::uint32_t startTick_;
  std::atomic<bool> interruptFlag_{false};
  bool receiveTimedOut_ = false;
  int receiveError_ = 0;
  bool leavesTrace_ = true;

  mutable std::recursive_mutex fieldsLock_;
  std::string serviceName_;
  std::string role_;
  std::string peerAETitle_;
  AssociationLog log_;
  std::string activityText_;
  std::string result_;
  std::string state_;
  std::uint64_t duration_ = 0;

  // Responses in the log that the peer has not been seen to take, in the order they were sent: one
  // entry each, or for several once there are many (kMostUntakenEntries).
  struct Untaken {
    AssociationLog::Mark start;
    std::uint64_t wireEnd;
    std::uint64_t responses;
  };
  static constexpr std::size_t kMostUntakenEntries = 1024;
  // What is appended while responses wait to be taken, in order: lines, which wait for the
  // responses before them, and responses that follow such lines. Past kMostBehindBytes the
  // responses not taken by then are taken back.
  struct Behind {
    std::string lines;
    std::optional<std::uint64_t> wireEnd;  // a response's: the bytes on the wire up to its end
  };
  static constexpr std::size_t kMostBehindBytes = 64u * 1024u;
  // What the peer's end has taken of the bytes on the wire (Connection::WireBytesTaken), read at
  // each look while the socket is there and once more as it closes.
  std::uint64_t TakenBytes() const;
  // Where the bytes sent up to `sentEnd` (BytesSent's count) end on the wire: in the clear as far
  // into the send that carried them, under TLS as far into its records and their overhead.
  std::uint64_t WireEndOf(std::uint64_t sentEnd) const;
  // Lets the responses taken stay in the log and what waited behind them follow. With `resolve`,
  // once the connection is closed, or when too much waits, those not taken are taken back.
  void SettleResponses(bool resolve);
  // Puts a response's lines into the log, to be taken back if the peer never takes it.
  void LogResponse(std::string_view lines, std::uint64_t wireEnd);

  std::atomic<std::uint64_t> sent_{0};
  // What the last sends moved, in BytesSent's count and on the wire, until their responses are logged.
  struct SendSpan {
    std::uint64_t sentFrom, sentTo;
    std::uint64_t wireFrom, wireTo;
  };
  static constexpr std::size_t kMostSendSpans = 256;
  // What one TLS record carries at most.
  static constexpr std::size_t kMostTlsRecordBytes = 16384;
  std::deque<SendSpan> sendSpans_;
  std::optional<std::uint64_t> takenAtClose_;
  std::deque<Untaken> untaken_;
  std::deque<Behind> behind_;
  std::size_t behindBytes_ = 0;
};

// The steady tick count in milliseconds, in the 32-bit arithmetic of the durations.
std::uint32_t TickCountMs();
