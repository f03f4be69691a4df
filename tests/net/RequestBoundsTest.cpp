// What a stranger's requests can make the provider hold, against the real provider on a real
// socket: a request that never comes whole is ended at its deadline however its bytes trickle,
// the requests being received share one budget, which a quiet association holds none of and the
// HL7 port's open frames share, a PDU far past the maximum is refused at its header, and an
// identifier that would decode into a huge tree is answered 0xA900 with the process's peak memory
// bounded; the next modality and sender are served meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <regex>

#include "net/ConnectionLimits.h"
#include "net/RequestBudgetShare.h"
#include "net/hl7/HL7Connection.h"
#include "net/hl7/Mllp.h"
#include "tests/support/CaseNames.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace harness;

const Bytes kUserAbort = {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0};  // source 0 (service user), reason 0

// The Status (0000,0900) of the response command in `pdu` (one PDV, implicit VR); 0xFFFF without one.
std::uint16_t CommandStatus(const Bytes& pdu) {
  for (std::size_t at = 12; at + 8 <= pdu.size();) {
    const std::uint16_t group = static_cast<std::uint16_t>(pdu[at] | pdu[at + 1] << 8);
    const std::uint16_t element = static_cast<std::uint16_t>(pdu[at + 2] | pdu[at + 3] << 8);
    const std::uint32_t length =
        static_cast<std::uint32_t>(pdu[at + 4] | pdu[at + 5] << 8 | pdu[at + 6] << 16) |
        static_cast<std::uint32_t>(pdu[at + 7]) << 24;
    if (group == 0x0000 && element == 0x0900 && length == 2 && at + 10 <= pdu.size())
      return static_cast<std::uint16_t>(pdu[at + 8] | pdu[at + 9] << 8);
    at += 8 + std::size_t{length};
  }
  return 0xFFFF;
}

class Peer {
 public:
  explicit Peer(int port, const char* from = nullptr) : socket(Connect(port, from)) {}
  ~Peer() {
    if (socket >= 0) ::close(socket);
  }
  bool Associate(const std::string& calling = "STRANGER") {
    SendBytes(socket, EchoAndFindAssociateRequest(calling));
    const Bytes accept = ReceivePdu(socket);
    return !accept.empty() && accept[0] == 0x02;
  }
  void Send(const Bytes& bytes) const { SendBytes(socket, bytes); }
  // Whether bytes (or the close) have come within `milliseconds`.
  bool Readable(int milliseconds) const {
    pollfd readable{socket, POLLIN, 0};
    return ::poll(&readable, 1, milliseconds) > 0;
  }
  Bytes Pdu() const { return ReceivePdu(socket); }
  // The final C-FIND response's status, after any pending ones and their matches.
  std::uint16_t FinalFindStatus() const {
    for (;;) {
      const Bytes pdu = Pdu();
      if (pdu.size() < 12 || pdu[0] != 0x04) return 0xFFFF;
      if (pdu[11] != 0x03) continue;  // a match
      // A command that is no pending response ends the answer.
      const std::uint16_t status = CommandStatus(pdu);
      if (status != 0xFF00 && status != 0xFF01) return status;
    }
  }
  Bytes FindCommand(std::uint16_t messageId = 1) const {
    return PData({Pdv(3, 0x03, CommandSet(0x0020, messageId, kWorklistFind, true))});
  }
  std::uint16_t EchoStatus(std::uint16_t messageId) const {
    Send(PData({Pdv(1, 0x03, CommandSet(0x0030, messageId, kVerification, false))}));
    return CommandStatus(Pdu());
  }
  void Release() const {
    Send(kReleaseRequest);
    EXPECT_EQ(Pdu(), Bytes({0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
  }
  // Closed from this side, so that the association's record can be written.
  void Close() {
    ::close(socket);
    socket = -1;
  }

  int socket;
};

// A small, well-formed worklist identifier: Patient's Name and Patient ID to be returned.
Bytes SmallIdentifier() {
  Bytes identifier;
  PutElement(identifier, 0x0010, 0x0010, {});
  PutElement(identifier, 0x0010, 0x0020, {});
  return identifier;
}

// `identifier` as data-set fragments of at most 60,000 bytes, the last one marked so.
std::vector<Bytes> DataSetPdus(const Bytes& identifier) {
  std::vector<Bytes> pdus;
  for (std::size_t at = 0; at < identifier.size(); at += 60000) {
    const std::size_t count = std::min<std::size_t>(60000, identifier.size() - at);
    const bool last = at + count == identifier.size();
    pdus.push_back(PData({Pdv(3, last ? 0x02 : 0x00,
                              Bytes(identifier.begin() + static_cast<std::ptrdiff_t>(at),
                                    identifier.begin() + static_cast<std::ptrdiff_t>(at + count)))}));
  }
  return pdus;
}

// A fresh modality from another address: a C-ECHO and a small C-FIND on one association, both
// answered with success.
void ExpectFreshModalityServed(int port) {
  Peer fresh(port, "127.0.0.2");
  ASSERT_TRUE(fresh.Associate("FRESH"));
  EXPECT_EQ(fresh.EchoStatus(1), 0x0000);
  fresh.Send(fresh.FindCommand(2));
  for (const Bytes& pdu : DataSetPdus(SmallIdentifier())) fresh.Send(pdu);
  EXPECT_EQ(fresh.FinalFindStatus(), 0x0000);
  fresh.Release();
}

class RequestBounds : public ::testing::Test {
 protected:
  RequestBounds() { server.SeedWorklist(3); }

  // The log text of the association of this calling AE title, once every record is written.
  std::string LogOf(const std::string& calling) {
    EXPECT_TRUE(server.SettleRecords());
    return server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE WHERE PEER_AE_TITLE = '" + calling + "'");
  }

  Server server;
};

TEST_F(RequestBounds, ARequestTrickledPastItsDeadlineIsAbortedWhileAnIdleOneWaits) {
  const ScopedSetting deadline(g_RequestDeadlineMs, 1000);
  // Idle between requests from before the trickle begins to after its deadline: only silence
  // ends such an association, and this one is silent for less than its 60 s.
  Peer idle(server.port);
  ASSERT_TRUE(idle.Associate("IDLE"));

  Peer trickler(server.port);
  ASSERT_TRUE(trickler.Associate("TRICKLER"));
  trickler.Send(trickler.FindCommand());
  Bytes identifier = SmallIdentifier();
  identifier.resize(4000, 0);
  const Bytes pdu = DataSetPdus(identifier).front();
  // All but the last 1,000 bytes at once, then one byte every 20 ms: whole only after 20 s.
  const std::size_t cut = pdu.size() - 1000;
  trickler.Send(Bytes(pdu.begin(), pdu.begin() + static_cast<std::ptrdiff_t>(cut)));
  std::size_t sent = cut;
  while (sent < pdu.size() && !trickler.Readable(20)) trickler.Send({pdu[sent++]});
  EXPECT_GT(sent, cut + 5) << "the peer did trickle";
  EXPECT_LT(sent, pdu.size()) << "the request ended before it was whole";
  EXPECT_EQ(trickler.Pdu(), kUserAbort);

  EXPECT_EQ(idle.EchoStatus(7), 0x0000);
  idle.Release();
  trickler.Close();

  const std::string log = LogOf("TRICKLER");
  EXPECT_NE(log.find("\"TRICKLER\": a request not whole 1000 ms after its first byte, the longest one may "
                     "take\r\n# Sending A-ABORT (source 0, reason 0: reason not specified)...\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(server.Sql("SELECT SERVICE_RESULT FROM SERVICE WHERE PEER_AE_TITLE = 'TRICKLER'"), "Failed\n");
}

TEST_F(RequestBounds, UnfinishedRequestsPastTheBudgetAreRefusedWhileSmallRequestsAreServed) {
  // Large requests may take three quarters of it, 6 MiB.
  // Large requests may take three quarters of it: 5.25 MiB.
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, std::uint64_t{7} * 1024 * 1024);
  const Bytes spaces(3'800'000, 0x20);
  const std::vector<Bytes> fragments = DataSetPdus(spaces);

  // All but the last fragment of its data set: held, 3.84 MB as its data set grows by doubling.
  Peer first(server.port);
  ASSERT_TRUE(first.Associate("FIRST"));
  first.Send(first.FindCommand());
  for (std::size_t i = 0; i + 1 < fragments.size(); ++i) first.Send(fragments[i]);
  ASSERT_TRUE(WaitUntil([] { return UnfinishedRequestBytes() >= 3'840'000; }));

  // The second cannot hold as much beside it: refused before it is whole.
  Peer second(server.port);
  ASSERT_TRUE(second.Associate("SECOND"));
  second.Send(second.FindCommand());
  for (std::size_t sent = 0; sent + 1 < fragments.size() && !second.Readable(0);)
    second.Send(fragments[sent++]);
  EXPECT_EQ(second.Pdu(), kUserAbort);

  // Meanwhile a modality's small requests are served, and the first request, when it ends.
  ASSERT_NO_FATAL_FAILURE(ExpectFreshModalityServed(server.port));
  first.Send(fragments.back());
  EXPECT_EQ(first.FinalFindStatus(), 0xA900);  // spaces are no data set
  first.Release();
  second.Close();

  const std::string log = LogOf("SECOND");
  EXPECT_NE(log.find("\"SECOND\": a request that would take what the requests being received hold together "
                     "past 7340032 bytes, the most they may hold\r\n"),
            std::string::npos)
      << log;
  // Every share is given back.
  EXPECT_TRUE(WaitUntil([] { return UnfinishedRequestBytes() == 0; })) << UnfinishedRequestBytes();
}

// Regression: a request's parts were given back with `part = {}`, which keeps a vector's capacity,
// and its receive buffer was kept for the next PDU: an association that had sent one 63 KiB C-FIND
// held 127 KiB of the budget while it stayed quiet, until 2,062 quiet strangers held all of it and
// every modality's request was aborted. Between requests an association holds none of it.
TEST_F(RequestBounds, QuietAssociationsHoldNoneOfTheBudget) {
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, std::uint64_t{1024} * 1024);
  // What they held before, 8 MiB, would fill the budget eight times over.
  constexpr int kQuiet = 64;
  Bytes identifier = SmallIdentifier();
  PutElement(identifier, 0x0011, 0x1010, Bytes(63 * 1024, 'X'));
  const Bytes command = CommandSet(0x0020, 1, kWorklistFind, true);
  const char* const from[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
  std::vector<std::unique_ptr<Peer>> quiet;
  for (int i = 0; i < kQuiet; ++i) {
    quiet.push_back(std::make_unique<Peer>(server.port, from[i % 4]));
    Peer& peer = *quiet.back();
    ASSERT_TRUE(peer.Associate("QUIET"));
    // The identifier in one PDU with its command, or in a PDU of its own.
    if (i % 2 == 0) {
      peer.Send(PData({Pdv(3, 0x03, command), Pdv(3, 0x02, identifier)}));
    } else {
      peer.Send(PData({Pdv(3, 0x03, command)}));
      peer.Send(PData({Pdv(3, 0x02, identifier)}));
    }
    ASSERT_EQ(peer.FinalFindStatus(), 0x0000) << "quiet association " << i;
    ASSERT_EQ(peer.EchoStatus(2), 0x0000) << "quiet association " << i;
  }
  // Each gave its share back before it was answered.
  EXPECT_EQ(UnfinishedRequestBytes(), 0u);
  ASSERT_NO_FATAL_FAILURE(ExpectFreshModalityServed(server.port));
  for (const std::unique_ptr<Peer>& peer : quiet) peer->Release();
}

// A peer that rounds the announced maximum (65,534) up to 64 KiB is read; one that announces a PDU
// far past it is refused at its header, before its body.
TEST_F(RequestBounds, APduFarPastTheMaximumIsRefusedAtItsHeader) {
  {
    Peer rounding(server.port);
    ASSERT_TRUE(rounding.Associate("ROUNDING"));
    rounding.Send(rounding.FindCommand());
    Bytes identifier = SmallIdentifier();
    PutElement(identifier, 0x0011, 0x1010, Bytes(65536 - 6 - identifier.size() - 8, 'X'));
    const Bytes pdu = PData({Pdv(3, 0x02, identifier)});
    ASSERT_EQ(pdu.size(), 65536u + 6);
    rounding.Send(pdu);
    EXPECT_EQ(rounding.FinalFindStatus(), 0x0000);
  }
  Peer far(server.port);
  ASSERT_TRUE(far.Associate("FAR"));
  far.Send(far.FindCommand());
  far.Send({0x04, 0, 0x00, 0x80, 0x00, 0x06, 0, 0x80, 0, 0, 3, 0x02});  // 8 MiB announced
  EXPECT_EQ(far.Pdu(), (Bytes{0x07, 0, 0, 0, 0, 4, 0, 0, 2, 6}));       // provider, invalid parameter value
  far.Close();
  const std::string log = LogOf("FAR");
  EXPECT_NE(log.find("\"FAR\": a PDU of length 8388614 (P-DATA-TF), beyond the longest read (1048576)\r\n"),
            std::string::npos)
      << log;
}

// The peak resident size of this process (VmHWM), in MiB, since the last ResetPeakMemory.
long PeakMemoryMiB() {
  std::ifstream status("/proc/self/status");
  const std::regex peak("VmHWM:\\s+(\\d+) kB");
  std::smatch match;
  for (std::string line; std::getline(status, line);)
    if (std::regex_search(line, match, peak)) return std::stol(match[1]) / 1024;
  return -1;
}

long ResidentMemoryMiB() {
  std::ifstream status("/proc/self/status");
  const std::regex resident("VmRSS:\\s+(\\d+) kB");
  std::smatch match;
  for (std::string line; std::getline(status, line);)
    if (std::regex_search(line, match, resident)) return std::stol(match[1]) / 1024;
  return -1;
}

// The peak from now on starts at the resident size of now.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
std::size_t __sanitizer_get_current_allocated_bytes();
}
#endif

// The most the heap held above what it holds at the construction, in MiB. Under AddressSanitizer
// the resident size also counts the freed memory it keeps in quarantine, hundreds of MiB: there
// the live heap is counted through the allocator's hooks; elsewhere the resident peak is read.
class HeapPeak {
 public:
  HeapPeak() {
#if defined(__SANITIZE_ADDRESS__)
    [[maybe_unused]] static const bool installed = Install();
    base_ = live_.load();
    peak_.store(base_);
#else
    base_ = ResidentMemoryMiB();
    ResetPeakMemory();
#endif
  }
  long GrowthMiB() const {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long>((peak_.load() - base_) >> 20);
#else
    return PeakMemoryMiB() - base_;
#endif
  }

 private:
#if defined(__SANITIZE_ADDRESS__)
  static bool Install() {
    live_ = static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
    return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  }
  static void OnMalloc(const volatile void*, std::size_t size) {
    const std::int64_t now =
        live_.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    for (std::int64_t peak = peak_.load(); now > peak && !peak_.compare_exchange_weak(peak, now);) {
    }
  }
  static void OnFree(const volatile void* pointer) {
    live_.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
  }
  static inline std::atomic<std::int64_t> live_{0};
  static inline std::atomic<std::int64_t> peak_{0};
  std::int64_t base_ = 0;
#else
  long base_ = 0;
#endif
};

struct Bomb {
  const char* name;
  Bytes identifier;
};

// 4 MiB identifiers that decode into trees of hundreds of thousands of parts, which unbounded
// cost hundreds of MiB. Each is refused whole with 0xA900 and an Error Comment, its tree never
// built whole, and the fresh modality served after it.
TEST_F(RequestBounds, IdentifiersOfMillionsOfTinyPartsAreAnsweredA900WithMemoryBounded) {
  constexpr std::size_t kSize = 4u * 1024u * 1024u;
  std::vector<Bomb> bombs;
  {
    // Private elements of 2 bytes each, in ascending tags as a data set wants them.
    Bytes elements;
    for (std::uint32_t n = 0; elements.size() + 10 <= kSize; ++n)
      PutElement(elements, static_cast<std::uint16_t>(0x0011 + 2 * (n >> 16)), static_cast<std::uint16_t>(n),
                 {'A', 'B'});
    bombs.push_back({"tiny elements", elements});
  }
  {
    // A Referenced Study Sequence of undefined length, of empty items.
    Bytes sequence;
    PutLE16(sequence, 0x0008);
    PutLE16(sequence, 0x1110);
    PutLE32(sequence, 0xFFFFFFFF);
    while (sequence.size() + 16 <= kSize) {
      PutLE16(sequence, 0xFFFE);
      PutLE16(sequence, 0xE000);
      PutLE32(sequence, 0);
    }
    PutLE16(sequence, 0xFFFE);
    PutLE16(sequence, 0xE0DD);
    PutLE32(sequence, 0);
    bombs.push_back({"empty items", sequence});
  }
  for (const Bomb& bomb : bombs) {
    SCOPED_TRACE(bomb.name);
    const std::vector<Bytes> pdus = DataSetPdus(bomb.identifier);
    const long before = ResidentMemoryMiB();
    ResetPeakMemory();
    {
      Peer bomber(server.port);
      ASSERT_TRUE(bomber.Associate("BOMBER"));
      bomber.Send(bomber.FindCommand());
      for (const Bytes& pdu : pdus) bomber.Send(pdu);
      const Bytes final = bomber.Pdu();
      ASSERT_GE(final.size(), 12u);
      EXPECT_EQ(final[11], 0x03);
      EXPECT_EQ(CommandStatus(final), 0xA900);
      const std::string text(final.begin(), final.end());
      EXPECT_NE(text.find("The identifier holds too many elements or items for its size"), std::string::npos);
      bomber.Release();
    }
    // The request's copies and what is decoded before the refusal, under the sanitizers: tens of
    // MiB. Unbounded, the tree alone takes hundreds.
    const long peak = PeakMemoryMiB();
    EXPECT_LT(peak - before, 100) << "peak " << peak << " MiB from " << before << " MiB";
    ASSERT_NO_FATAL_FAILURE(ExpectFreshModalityServed(server.port));
    const std::string log = LogOf("BOMBER");
    EXPECT_NE(log.find("    - The identifier holds too many elements or items for its size: it is not "
                       "searched\r\n"),
              std::string::npos)
        << log.substr(0, 4000);
    server.Sql("DELETE FROM SERVICE");
  }
}

// The answer of an HL7 receiver on `socket`, "" when none came.
std::string HL7Answer(int socket) {
  std::string answer;
  while (!MllpEndsWithEndBlock(answer)) {
    pollfd readable{socket, POLLIN, 0};
    char chunk[4096];
    if (::poll(&readable, 1, 20000) <= 0) break;
    const ssize_t received = ::recv(socket, chunk, sizeof chunk, 0);
    if (received <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(received));
  }
  return answer;
}

// An HL7 sender from `from` sends one order on a connection of its own; its answer, "" when none came.
std::string OrderAnswer(int port, const char* from, int n) {
  const int socket = Connect(port, from);
  SendBytes(socket, Text(MllpFrame(HL7IntakeFixture::OrderBytes(HL7IntakeFixture::Order(n), "NW", "AL"))));
  std::string answer = HL7Answer(socket);
  ::close(socket);
  return answer;
}

in_addr Address(const char* dotted) {
  in_addr address{};
  ::inet_pton(AF_INET, dotted, &address);
  return address;
}

struct OpenFramesCase {
  const char* what;
  std::vector<const char*> from;
};
void PrintTo(const OpenFramesCase& c, std::ostream* out) { *out << c.what; }

class OpenHL7Frames : public RequestBounds, public ::testing::WithParamInterface<OpenFramesCase> {};

// Regression: the HL7 port bounded each message (16 MiB), not all of them together: 400
// connections that each left a frame of nearly 16 MiB open got the service killed for lack of
// memory, 200 from one address too. The open frames now share the requests' budget: a frame that
// would take it past its end is cut short, with its journal line, and the strangers' frames make
// way for a fresh sender's order and a modality's C-FIND, which are answered.
TEST_P(OpenHL7Frames, ShareTheBudgetAndMakeWayForOthers) {
  constexpr std::uint64_t kBudget = 16u * 1024u * 1024u;
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, kBudget);
  // The open frames wait for the test, not for a time-out.
  const ScopedSetting receive(g_HL7ConnectionTimeoutMs, 120000);
  const ScopedSetting deadline(g_HL7MessageDeadlineMs, 120000);
  const int hl7Port = FreePort();
  StartServer("RerazWorklistServer", "1.0", 0, "RERAZ", hl7Port, 0, server.database);
  ASSERT_TRUE(WaitUntil([&] { return PortAnswers(hl7Port); }));
  const std::vector<const char*>& from = GetParam().from;

  // 32 frames of 3 MiB each: six times the budget, unbounded.
  constexpr int kStrangers = 32;
  const Bytes piece(64 * 1024, 'X');
  const HeapPeak heap;
  testing::internal::CaptureStderr();
  std::vector<int> strangers;
  std::uint64_t held = 0;
  for (int i = 0; i < kStrangers; ++i) {
    const int socket = Connect(hl7Port, from[i % from.size()]);
    ASSERT_GE(socket, 0);
    strangers.push_back(socket);
    SendBytes(socket, Text("\x0bMSH|^~\\&|STRANGER|||||ORM^O01|"));
    // A cut frame's connection is closed, and its sender's next send fails.
    for (int sent = 0; sent < 48; ++sent)
      if (::send(socket, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) break;
    held = std::max(held, UnfinishedRequestBytes());
  }
  EXPECT_TRUE(WaitUntil([] { return UnfinishedRequestBytes() > 0; })) << "the frames are held open";
  EXPECT_LE(UnfinishedRequestBytes(), kBudget);

  EXPECT_NE(OrderAnswer(hl7Port, "127.0.0.9", 1).find("MSA|AA|"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(ExpectFreshModalityServed(server.port));
  // The budget and what the frames' copies cost beside it; unbounded, the frames take 128 MiB.
  EXPECT_LT(heap.GrowthMiB(), 3 * static_cast<long>(kBudget >> 20)) << "held at most " << held << " bytes";

  for (const int socket : strangers) ::close(socket);
  EXPECT_TRUE(WaitUntil([] { return UnfinishedRequestBytes() == 0; })) << UnfinishedRequestBytes();
  const std::string journal = testing::internal::GetCapturedStderr();
  EXPECT_NE(journal.find(Format("The HL7 message from %s is cut short after ", from[0])), std::string::npos)
      << journal;
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, OpenHL7Frames,
    ::testing::Values(OpenFramesCase{"one address", {"127.0.0.3"}},
                      OpenFramesCase{"four addresses", {"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}}),
    NameByWhat());

// An HL7 sender on a connection of its own from `from`, which sends a frame all but its end block
// first (so that many are open at once), then the rest, and reads the answer.
class HL7Sender {
 public:
  HL7Sender(int port, const char* from, const std::string& message)
      : socket_(Connect(port, from)), frame_(MllpFrame(message)) {
    SendBytes(socket_, Text(frame_.substr(0, frame_.size() - 2)));
  }
  ~HL7Sender() { ::close(socket_); }
  // The answer, "" when the connection closed without one.
  std::string Answer() {
    if (::send(socket_, frame_.data() + frame_.size() - 2, 2, MSG_NOSIGNAL) != 2) return {};
    return HL7Answer(socket_);
  }

 private:
  const int socket_;
  const std::string frame_;
};

// Order `n` carrying a document that makes it `bytes` long, give or take its other segments.
std::string DocumentOrder(int n, std::size_t bytes) {
  return HL7IntakeFixture::OrderBytes(HL7IntakeFixture::Order(n), "NW", "AL") + "OBX|1|TX|||" +
         std::string(bytes, 'D') + "\r";
}

class BudgetSharedByAddress : public RequestBounds {
 protected:
  BudgetSharedByAddress() {
    StartServer("RerazWorklistServer", "1.0", 0, "RERAZ", hl7Port, 0, server.database);
    EXPECT_TRUE(WaitUntil([&] { return PortAnswers(hl7Port); }));
  }
  // The frames wait for the test, not for a time-out.
  const ScopedSetting<std::atomic<int>> receive_{g_HL7ConnectionTimeoutMs, 120000};
  const ScopedSetting<std::atomic<int>> deadline_{g_HL7MessageDeadlineMs, 120000};
  const int hl7Port = FreePort();
};

// Regression: one address's open frames held at most a quarter of the budget, however much of it
// nobody else was asking for: an engine that sent its document orders on many connections at once
// had some of them cut short, and some never stored. A lone address takes the whole budget.
TEST_F(BudgetSharedByAddress, OneAddressesLargeOrdersOnManyConnectionsAreAllAcceptedWhenNobodyElseAsks) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Eight frames of 1 MiB, 2 MiB each as they grow: 16 MiB, two thirds of the budget.
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, 24 * kMiB);
  testing::internal::CaptureStderr();
  std::vector<std::unique_ptr<HL7Sender>> engine;
  for (int n = 101; n <= 108; ++n)
    engine.push_back(std::make_unique<HL7Sender>(hl7Port, "127.0.0.3", DocumentOrder(n, kMiB)));
  EXPECT_TRUE(WaitUntil([] { return UnfinishedRequestBytes() >= 8 * kMiB; })) << UnfinishedRequestBytes();
  for (std::size_t i = 0; i < engine.size(); ++i)
    EXPECT_NE(engine[i]->Answer().find("MSA|AA|"), std::string::npos) << "order " << i + 1;
  const std::string journal = testing::internal::GetCapturedStderr();
  EXPECT_EQ(journal.find("is cut short"), std::string::npos) << journal;
  EXPECT_EQ(
      harness::Run("sqlite3 '" + server.database +
                   "' \"SELECT COUNT(*) FROM WORKLIST WHERE PATIENT_ID BETWEEN 'P00101' AND 'P00108'\""),
      "8\n");
}

// Regression: the last quarter of the budget was kept for requests of 256 KiB at most, and it went
// to whoever came first: strangers holding three quarters in open frames on three addresses kept
// every larger order of any other sender from being read. The address holding most now makes way
// for an address that asks less than its fair part, and only as much as that address needs.
TEST_F(BudgetSharedByAddress, ThreeAddressesHoldingLargeOpenFramesMakeWayForAFourthAddressesOrder) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, 64 * kMiB);
  testing::internal::CaptureStderr();
  // Two frames of 1.5 MiB on each of three addresses, 2 MiB each as they grow, never ended.
  const char* const strangers[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<std::unique_ptr<HL7Sender>> open;
  for (int i = 0; i < 6; ++i)
    open.push_back(
        std::make_unique<HL7Sender>(hl7Port, strangers[i % 3], DocumentOrder(300 + i, 3 * kMiB / 2)));
  ASSERT_TRUE(WaitUntil([] { return UnfinishedRequestBytes() >= 12 * kMiB; })) << UnfinishedRequestBytes();
  // Now the budget is full.
  g_UnfinishedRequestBudgetBytes = UnfinishedRequestBytes();

  // An order of 1 MiB from a fourth address, far above the 256 KiB that the reserved quarter took,
  // and below its fair part (a quarter): answered, one stranger's frame cut short for it.
  HL7Sender fourth(hl7Port, "127.0.0.9", DocumentOrder(200, kMiB));
  EXPECT_NE(fourth.Answer().find("MSA|AA|"), std::string::npos);
  EXPECT_EQ(harness::Run("sqlite3 '" + server.database +
                         "' \"SELECT COUNT(*) FROM WORKLIST WHERE PATIENT_ID = 'P00200'\""),
            "1\n");
  // The address holding most yielded (of three alike, the lowest): one frame, the rest stay open.
  EXPECT_EQ(UnfinishedRequestBytesFrom(Address("127.0.0.3")), 2 * kMiB);
  EXPECT_EQ(UnfinishedRequestBytesFrom(Address("127.0.0.4")), 4 * kMiB);
  EXPECT_EQ(UnfinishedRequestBytesFrom(Address("127.0.0.5")), 4 * kMiB);
  EXPECT_LE(UnfinishedRequestBytes(), g_UnfinishedRequestBudgetBytes.load());
  open.clear();
  EXPECT_TRUE(WaitUntil([] { return UnfinishedRequestBytes() == 0; })) << UnfinishedRequestBytes();
  const std::string journal = testing::internal::GetCapturedStderr();
  EXPECT_NE(journal.find("The HL7 message from 127.0.0.3 is cut short after "), std::string::npos) << journal;
  EXPECT_NE(journal.find("another address needed room, and this address held the most"), std::string::npos)
      << journal;
  EXPECT_EQ(journal.find("The HL7 message from 127.0.0.9"), std::string::npos) << journal;
}

// A DICOM request counts by its address too, and makes way alike: its association ends with an
// A-ABORT, and says why in its log.
TEST_F(RequestBounds, ALargeRequestMakesWayForAnotherAddressesWhenTheBudgetIsFull) {
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, std::uint64_t{64} * 1024 * 1024);
  const std::vector<Bytes> fragments = DataSetPdus(Bytes(3'800'000, 0x20));
  Peer stranger(server.port, "127.0.0.3");
  ASSERT_TRUE(stranger.Associate("STRANGER"));
  stranger.Send(stranger.FindCommand());
  for (std::size_t i = 0; i + 1 < fragments.size(); ++i) stranger.Send(fragments[i]);
  ASSERT_TRUE(WaitUntil([] { return UnfinishedRequestBytes() >= 3'800'000; }));
  // Full but for what the stranger's receive buffer may still take, and less than a modality's
  // identifier of 600 KiB needs.
  g_UnfinishedRequestBudgetBytes = UnfinishedRequestBytes() + 256 * 1024;

  {
    Peer modality(server.port, "127.0.0.2");
    ASSERT_TRUE(modality.Associate("MODALITY"));
    modality.Send(modality.FindCommand());
    Bytes identifier = SmallIdentifier();
    PutElement(identifier, 0x0011, 0x1010, Bytes(600 * 1024, 'X'));
    for (const Bytes& pdu : DataSetPdus(identifier)) modality.Send(pdu);
    EXPECT_EQ(modality.FinalFindStatus(), 0x0000);
    modality.Release();
  }
  EXPECT_EQ(stranger.Pdu(), kUserAbort);
  stranger.Close();
  const std::string log = LogOf("STRANGER");
  EXPECT_NE(
      log.find("\"STRANGER\": a request cut short to make room for another address's: what the requests "
               "being received hold together had reached "),
      std::string::npos)
      << log;
  EXPECT_TRUE(WaitUntil([] { return UnfinishedRequestBytes() == 0; })) << UnfinishedRequestBytes();
}

// Regression: the list of a P-DATA-TF's PDVs was counted only once the whole PDU was read, and
// each of its seven-byte PDVs costs 24 bytes there: 250 associations from one address, each a PDU
// of 1 MiB of one-byte PDVs that begins a command and never ends it, took the service to 944 MiB
// with a budget of 256. The list is counted as it is read: past the budget the PDU is refused.
TEST_F(RequestBounds, ManyPdvPdusFromOneAddressAreStoppedAtTheBudget) {
  constexpr std::uint64_t kBudget = 8u * 1024u * 1024u;
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, kBudget);
  Bytes pdu = {0x04, 0, 0, 0, 0, 0};
  while (pdu.size() + 7 <= kMaxReadPduLength) pdu.insert(pdu.end(), {0, 0, 0, 3, 3, 0x01, 'C'});
  const std::uint32_t length = static_cast<std::uint32_t>(pdu.size() - 6);
  for (int i = 0; i < 4; ++i) pdu[2 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));

  constexpr int kStrangers = 16;
  std::vector<std::unique_ptr<Peer>> strangers;
  for (int i = 0; i < kStrangers; ++i) {
    strangers.push_back(std::make_unique<Peer>(server.port, "127.0.0.3"));
    ASSERT_TRUE(strangers.back()->Associate("TINY"));
  }
  const HeapPeak heap;
  for (const auto& stranger : strangers) stranger->Send(pdu);
  // Each PDU would hold itself (2 MiB as its buffer grows), its command so far and its list of
  // 149,795 PDVs, 6 MiB beside the 3 it grows from: more than the budget, even alone.
  for (const auto& stranger : strangers) EXPECT_EQ(stranger->Pdu(), kUserAbort);
  EXPECT_LE(UnfinishedRequestBytes(), kBudget);
  // Counted after the read, each PDU's list took 12 MiB beside the budget while it was copied.
  EXPECT_LT(heap.GrowthMiB(), static_cast<long>(kBudget >> 20) + 4);
  ASSERT_NO_FATAL_FAILURE(ExpectFreshModalityServed(server.port));
  strangers.clear();
  const std::string log = LogOf("TINY");
  EXPECT_NE(
      log.find("\"TINY\": a request that would take what the requests being received hold together past "
               "8388608 bytes, the most they may hold\r\n"),
      std::string::npos)
      << log.substr(0, 2000);
}

}  // namespace
