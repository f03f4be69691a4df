#include "net/MCService.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "net/MCServiceData.h"
#include "net/ServiceRegistry.h"
#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/Text.h"

namespace {

std::tm LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

std::uint32_t TickCountMs() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

MCService::MCService(const std::string& peerAETitle) : owner_(std::this_thread::get_id()) {
  uidRoot = "1.2.300";
  peerAETitle_ = peerAETitle;
  startTick_ = TickCountMs();
  startTime = LocalTimeNow();
  // The folder of the start date, from the same reading of the clock as the start time; the log
  // writers make it, so that the association never waits for the log's disk.
  logFolder = DatedLogFolderPath(startTime);
  {
    std::lock_guard<ServerMutex> lock(g_ServiceIdMutex);
    messageId = ++g_ServiceIdCounter;
  }
  {
    std::lock_guard<ServerMutex> lock(g_SequenceMutex);
    sequenceNumber = static_cast<std::int32_t>(++g_SequenceCounter);
  }
  associationName = Format("%02d%02d%02d - Service %04XH", startTime.tm_hour, startTime.tm_min,
                           startTime.tm_sec, static_cast<unsigned>(sequenceNumber));
  log_.SetFile(startTime, associationName + ".txt");
  ManageLiveServices(LiveServicesAdd, this, 0);
  AddRecord(*this);
}

MCService::~MCService() {
  const std::uint32_t elapsed = TickCountMs() - startTick_;
  const std::uint32_t seconds = (elapsed + 500u) / 1000u;
  {
    std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
    duration_ = seconds;
    SettleResponses(true);
    log_.AppendLast(Format("# Connection is closed (Service Duration: %d sec)\n", static_cast<int>(seconds)));
    // An association whose role is still empty, or that leaves no trace, leaves no file.
    if (!role_.empty() && leavesTrace_)
      log_.Finish(Format("%s (%s-%s) - %s.txt", associationName.c_str(), serviceName_.c_str(), role_.c_str(),
                         result_.c_str()));
    else
      log_.Discard();
  }
  startTick_ = 0;

  SetActivityText("");
  if (leavesTrace_) {
    // The record takes the final text now, and waits for the log writers to finish its file before
    // it is stored; the association itself waits for neither.
    UpdateRecord(this);
    bool waits = false;
    {
      std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
      waits = log_.WhenWritten(
          [number = sequenceNumber, named = log_.Path()](const LogWriteQueue::Written& written) {
            FinishRecord(number, [&](std::string& text) { AssociationLog::AmendText(named, written, text); });
          });
    }
    if (!waits) FinishRecord(sequenceNumber);
  } else {
    DiscardRecord(this);
  }
  ManageLiveServices(LiveServicesRemove, this, 0);

  // No state change here, but no descriptor may outlive its association either.
  std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
  if (shutDownSocket_ != kNoSocket) ::close(shutDownSocket_);
  const int socket = socket_.exchange(kNoSocket);
  if (socket != 0 && socket != kNoSocket) ::close(socket);
}

void MCService::SetSocket(int socket) {
  connection_ = Connection(socket);
  socket_.store(socket);
}

void MCService::CloseSocket() {
  std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
  const int socket = socket_.load();
  if (socket != 0 && socket != kNoSocket) {
    // What the peer took is known only while the socket is there (and before TLS says goodbye).
    takenAtClose_ = TakenBytes();
    const bool owner = std::this_thread::get_id() == owner_;
    // Only the owner touches the TLS state; another thread's shut-down ends it without goodbye.
    if (owner) connection_.EndTls();
    ::shutdown(socket, SHUT_RDWR);
    if (owner) {
      ::close(socket);
    } else {
      shutDownSocket_ = socket;
    }
    socket_.store(kNoSocket);
  }
  if (std::this_thread::get_id() == owner_ && shutDownSocket_ != kNoSocket) {
    ::close(shutDownSocket_);
    shutDownSocket_ = kNoSocket;
  }
}

int MCService::Send(const std::uint8_t* bytes, int length) {
  const int socket = socket_.load();
  if (socket == 0 || socket == kNoSocket) return 0;
  // Under TLS one record at a time: a write that fails part way tells nothing of the records it
  // did send, which the peer may have taken, and the log counts what it took.
  const std::size_t whole = static_cast<std::size_t>(length);
  const std::size_t piece = connection_.IsTls() ? kMostTlsRecordBytes : whole;
  std::size_t total = 0;
  ssize_t sent = 0;
  do {
    const std::uint64_t wireFrom = connection_.WireBytesSent();
    sent = connection_.Send(bytes + total, std::min(piece, whole - total));
    if (sent <= 0) break;
    total += static_cast<std::size_t>(sent);
    const std::uint64_t sentFrom = sent_.fetch_add(static_cast<std::uint64_t>(sent));
    std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
    if (sendSpans_.size() >= kMostSendSpans) sendSpans_.pop_front();
    sendSpans_.push_back(
        {sentFrom, sentFrom + static_cast<std::uint64_t>(sent), wireFrom, connection_.WireBytesSent()});
  } while (connection_.IsTls() && total < whole);
  if (sent < 0) {
    SetState("Disconnected");
    UpdateRecord(this);
    CloseSocket();
    return -1;
  }
  return static_cast<int>(total);
}

bool MCService::AwaitBytes(int silenceMs) {
  const int socket = socket_.load();
  if (socket == 0 || socket == kNoSocket || connection_.AwaitBytes(silenceMs)) return true;
  receiveTimedOut_ = true;
  SetState("Disconnected");
  UpdateRecord(this);
  CloseSocket();
  return false;
}

int MCService::Receive(std::uint8_t* buffer) {
  const int socket = socket_.load();
  if (socket == 0 || socket == kNoSocket) return 0;
  const ssize_t received = connection_.Receive(buffer, kReceiveChunk);
  receiveError_ = received < 0 ? errno : 0;
  receiveTimedOut_ = received < 0 && connection_.LastReceiveTimedOut();
  if (received < 0) {
    SetState("Disconnected");
    UpdateRecord(this);
    CloseSocket();
    return -1;
  }
  return static_cast<int>(received);
}

void MCService::Close() {
  CloseSocket();
  {
    std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
    activityText_.clear();
    state_ = "Disconnected";
  }
  UpdateRecord(this);
}

void MCService::ShutDownReading() {
  std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
  const int socket = socket_.load();
  if (socket != 0 && socket != kNoSocket) ::shutdown(socket, SHUT_RD);
}

void MCService::Interrupt() {
  SetResult("Failed");
  UpdateRecord(this);
  AppendLog(Format("# The connection with \"%s\" has been interrupted \r\n", PeerAETitle().c_str()));
  UpdateRecord(this);
  Close();
  interruptFlag_.store(true);
}

void MCService::WriteDump(const std::string& pduName, const std::uint8_t* bytes, std::size_t length) const {
  if (bytes == nullptr) return;
  WriteNewLogFile(
      startTime,
      Format("%s-%s-%x.dump", pduName.c_str(), associationName.c_str(), static_cast<unsigned>(bytes[0])),
      std::string_view(reinterpret_cast<const char*>(bytes), length));
}

std::string MCService::MakeLogFolder() { return MakeLogFolderFor(LocalTimeNow()); }

std::string MCService::MakeLogFolderFor(const std::tm& date) { return OpenDatedLogFolder(date).path; }

#define LOCKED_TEXT(Name, field)                             \
  void MCService::Set##Name(const std::string& text) {       \
    std::lock_guard<std::recursive_mutex> lock(fieldsLock_); \
    field = text;                                            \
  }                                                          \
  std::string MCService::Name() const {                      \
    std::lock_guard<std::recursive_mutex> lock(fieldsLock_); \
    return field;                                            \
  }
LOCKED_TEXT(ServiceName, serviceName_)
LOCKED_TEXT(Role, role_)
LOCKED_TEXT(PeerAETitle, peerAETitle_)
LOCKED_TEXT(ActivityText, activityText_)
LOCKED_TEXT(Result, result_)
LOCKED_TEXT(State, state_)
#undef LOCKED_TEXT

void MCService::AppendLog(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
  if (untaken_.empty() && behind_.empty()) {
    log_.Append(text);
    return;
  }
  behind_.push_back({text, std::nullopt});
  behindBytes_ += text.size();
  SettleResponses(false);
}

std::uint64_t MCService::TakenBytes() const {
  const int socket = socket_.load();
  if (socket == 0 || socket == kNoSocket) return takenAtClose_.value_or(connection_.WireBytesSent());
  return connection_.WireBytesTaken();
}

std::uint64_t MCService::WireEndOf(std::uint64_t sentEnd) const {
  for (const SendSpan& span : sendSpans_) {
    if (span.sentTo < sentEnd) continue;
    // Of a send let go of, the end of the earliest kept: never too early.
    if (span.sentFrom >= sentEnd) return span.wireTo;
    const std::uint64_t sent = span.sentTo - span.sentFrom, wire = span.wireTo - span.wireFrom;
    return span.wireFrom + ((sentEnd - span.sentFrom) * wire + sent - 1) / sent;
  }
  return std::numeric_limits<std::uint64_t>::max();  // never wholly sent
}

void MCService::LogResponse(std::string_view lines, std::uint64_t wireEnd) {
  const AssociationLog::Mark start = log_.End();
  if (!log_.AppendResponse(lines)) return;
  if (untaken_.size() >= kMostUntakenEntries) {
    // Fewer places to cut back to: a cut then takes back a few responses the peer did take.
    std::deque<Untaken> fewer;
    for (std::size_t i = 0; i + 1 < untaken_.size(); i += 2)
      fewer.push_back(
          {untaken_[i].start, untaken_[i + 1].wireEnd, untaken_[i].responses + untaken_[i + 1].responses});
    if (untaken_.size() % 2) fewer.push_back(untaken_.back());
    untaken_ = std::move(fewer);
  }
  untaken_.push_back({start, wireEnd, 1});
}

void MCService::SettleResponses(bool resolve) {
  while (!untaken_.empty() || !behind_.empty()) {
    const std::uint64_t taken = TakenBytes();
    while (!untaken_.empty() && untaken_.front().wireEnd <= taken) untaken_.pop_front();
    if (!untaken_.empty()) {
      const int socket = socket_.load();
      const bool open = socket != 0 && socket != kNoSocket;
      if (open && !resolve && behindBytes_ <= kMostBehindBytes) return;
      log_.CutBackTo(untaken_.front().start);
      std::uint64_t takenBack = 0;
      for (const Untaken& response : untaken_) takenBack += response.responses;
      untaken_.clear();
      log_.Append(
          Format("    - %llu of the responses sent were not taken by the peer: they are not in this log\r\n",
                 static_cast<unsigned long long>(takenBack)));
    }
    // What waited goes on in its order; lines wait again behind responses not yet taken.
    while (!behind_.empty() && (behind_.front().wireEnd || untaken_.empty())) {
      const Behind next = std::move(behind_.front());
      behind_.pop_front();
      behindBytes_ -= next.lines.size();
      if (next.wireEnd)
        LogResponse(next.lines, *next.wireEnd);
      else
        log_.Append(next.lines);
    }
  }
}

void MCService::AppendSentResponses(std::uint64_t batchStart, std::string_view lines,
                                    const std::vector<ResponseEnd>& ends) {
  std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
  const std::uint64_t sent = sent_.load();
  std::size_t from = 0;
  std::uint64_t begins = batchStart;
  for (const ResponseEnd& end : ends) {
    if (begins >= sent) break;  // never handed to the connection
    const std::string_view response = lines.substr(from, end.lines - from);
    const std::uint64_t sentEnd = batchStart + end.bytes;
    const std::uint64_t wireEnd = WireEndOf(sentEnd);
    from = end.lines;
    begins = sentEnd;
    if (behind_.empty()) {
      LogResponse(response, wireEnd);
    } else {
      // Lines logged since the responses before stand between: these wait behind them.
      behind_.push_back({std::string(response), wireEnd});
      behindBytes_ += response.size();
    }
  }
  sendSpans_.clear();
  SettleResponses(false);
}

std::string MCService::LogText() const {
  std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
  return log_.Text();
}

void MCService::CopyInto(MCServiceData& record) const {
  std::lock_guard<std::recursive_mutex> lock(fieldsLock_);
  const bool sameAssociation = record.sequenceNumber == sequenceNumber;
  record.sequenceNumber = sequenceNumber;
  record.serviceName = serviceName_;
  record.role = role_;
  record.peerAETitle = peerAETitle_;
  record.state = state_;
  record.activityText = activityText_;
  record.result = result_;
  // A record made from this association in the log's present generation holds a beginning of its
  // text: only the rest is copied, which keeps an update as cheap at the end of a long association
  // as at its start.
  if (sameAssociation && record.logGeneration == log_.Generation() && record.logText.size() <= log_.Size())
    log_.AppendTextFrom(record.logText.size(), record.logText);
  else
    record.logText = log_.Text();
  record.logGeneration = log_.Generation();
  record.startTime = startTime;
  record.duration = duration_;
}
