// The MLLP order sender: one already framed message to an HL7 host, and its answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "worklist/HL7Answer.h"

class TlsContext;

// The time-outs of the sender, in milliseconds; tests may lower them. The send time-out also limits
// the connection attempt; the receive time-out is the whole wait for the answer.
extern std::atomic<int> g_HL7SendReceiveTimeoutMs;
extern std::atomic<int> g_HL7SendTimeoutMs;

// What became of a message handed to an HL7 host.
enum class HL7SendOutcome {
  // The receiver answered AA (or the commit accept CA).
  Accepted,
  // The receiver answered with another code (AE, AR...): it did not take the message.
  Refused,
  // An AA (or CA) whose MSA-2 is not the sent message's MSH-10, or is empty: it answers another one.
  OtherMessage,
  // The answer's frame is not whole: it lacks its start block, or the connection closed or the
  // receive time-out ended before its end block (0x1C 0x0D).
  NotWhole,
  // The message went whole and no answer came within the receive time-out.
  NoAnswer,
  // The connection closed or failed before the message went whole or before any answer came.
  Broken,
  // No connection: the host could not be resolved or reached, refused it, or the TLS handshake failed.
  NotConnected,
  // Bytes came back that hold no acknowledgement (no MSA segment), or more than kHL7AnswerLimit
  // without an end block.
  Unreadable,
};

// The most of an answer the sender reads before its end block; beyond, it is unreadable.
inline constexpr std::size_t kHL7AnswerLimit = 1024 * 1024;

struct HL7SendResult {
  HL7SendOutcome outcome = HL7SendOutcome::NotConnected;
  bool sent = false;          // every byte of the message went
  HL7Answer answer;           // the acknowledgement, when one came
  std::string answerBytes;    // every byte received, as received
  std::string sentControlId;  // MSH-10 of the message sent, which the answer's MSA-2 must name
  bool startBlock = false;    // the answer began with 0x0B
  bool endBlock = false;      // the answer ended with 0x1C 0x0D
};

// Connects to host (a dotted IPv4 address, or a name to resolve) at port within the send time-out,
// sends the frame and reads the answer up to its end block and CR (at most kHL7AnswerLimit bytes)
// within the receive time-out; every byte of the answer is kept as a message file in today's log
// folder. Accepted only when the answer is one whole frame whose MSA-1 is AA or CA and whose MSA-2
// is the frame's MSH-10. The answer is
// read in the character set its MSH-18 names, else in `charset` (the defined term the message's bytes
// are in). With `tls` the message goes only under TLS.
HL7SendResult DeliverHL7Message(const std::string& host, int port, std::string_view frame,
                                const std::string& charset, TlsContext* tls = nullptr);

// The same on a thread of its own, so that a window keeps answering while the send waits. Stop (or
// the destructor) ends a wait at once: the connection attempt within a tenth of a second, a send or
// receive by shutting the socket down.
class HL7SendRun {
 public:
  HL7SendRun(std::string host, int port, std::string frame, std::string charset,
             std::shared_ptr<TlsContext> tls);
  ~HL7SendRun();
  HL7SendRun(const HL7SendRun&) = delete;
  HL7SendRun& operator=(const HL7SendRun&) = delete;

  bool Finished() const { return finished_.load(); }
  void Stop();
  // Waits for the thread; the result of the send.
  HL7SendResult Join();

  // The socket of the send while it is open, for Stop; the send's thread alone sets and closes it.
  struct Control {
    std::mutex mutex;
    int socket = -1;
    std::atomic<bool> stop{false};
  };

 private:
  Control control_;
  HL7SendResult result_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// The plain form for callers that need only whether the bytes went: the answer's CR, LF and
// printable bytes from 0x21 to 0x7F are appended to reply. True when every byte was sent, whatever
// the answer; false for an empty host and every failure to connect.
bool SendHL7Message(const std::string& host, int port, const char* data, int length, std::string& reply,
                    TlsContext* tls = nullptr);
