// The load client of provider_throughput.sh: drives a DICOM worklist server or an MLLP order port
// on this machine from several threads and prints one line of figures per run. It also serves as
// the do-nothing DICOM server that gives the machine's ceiling for new associations.
//
//   provider_throughput echo   PORT THREADS SECONDS          new association + C-ECHO + release
//   provider_throughput find   PORT THREADS SECONDS PATIENT  new association + one C-FIND + release
//   provider_throughput stream PORT COUNT PATIENT            COUNT C-FINDs in one association
//   provider_throughput hl7    PORT SENDERS SECONDS FIRST    one order per connection, with "AL"
//   provider_throughput null   PORT                          fixed answers, until killed
//
// Every line ends with "failed N": a request without its answer, a C-FIND that did not answer
// exactly one match, an order that did not get "MSA|AA|".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ServerHarness.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

Bytes FindRequest(std::uint16_t messageId, const std::string& patientId) {
  Bytes identifier;
  PutElement(identifier, 0x0010, 0x0010, Bytes{});
  std::string id = patientId;
  if (id.size() % 2) id.push_back(' ');
  PutElement(identifier, 0x0010, 0x0020, Text(id));
  PutElement(identifier, 0x0020, 0x000D, Bytes{});
  // A C-FIND-RQ needs its Priority (0000,0700), which peers check; medium is 0.
  Bytes body;
  PutElement(body, 0x0000, 0x0002, UI(kWorklistFind));
  PutElement(body, 0x0000, 0x0100, US(0x0020));
  PutElement(body, 0x0000, 0x0110, US(messageId));
  PutElement(body, 0x0000, 0x0700, US(0));
  PutElement(body, 0x0000, 0x0800, US(0));
  Bytes command, length;
  PutLE32(length, static_cast<std::uint32_t>(body.size()));
  PutElement(command, 0x0000, 0x0000, length);
  command.insert(command.end(), body.begin(), body.end());
  return PData({Pdv(1, 0x03, command), Pdv(1, 0x02, identifier)});
}

// Reads the responses of one C-FIND up to its final one; the number of matches, -1 on failure.
// Servers put a response's command and its match in one P-DATA-TF or in two; only the command
// PDVs (message control bit 0) count.
int ReadFindResponses(int socket) {
  int matches = 0;
  for (;;) {
    const Bytes pdu = ReceivePdu(socket);
    if (pdu.size() < 12 || pdu[0] != 0x04) return -1;
    for (std::size_t at = 6; at + 6 <= pdu.size();) {
      const std::size_t length = std::size_t(pdu[at]) << 24 | std::size_t(pdu[at + 1]) << 16 |
                                 std::size_t(pdu[at + 2]) << 8 | pdu[at + 3];
      const std::size_t end = at + 4 + length;
      if (length < 4 || end > pdu.size()) return -1;
      if ((pdu[at + 5] & 0x01) != 0) {
        const std::uint16_t status = StatusOf(pdu.data() + end);
        if (status != 0xFF00 && status != 0xFF01) return status == 0 ? matches : -1;
        ++matches;
      }
      at = end;
    }
  }
}

bool FindAssociation(int port, const std::string& patient) {
  const int socket = Connect(port);
  if (socket < 0) return false;
  bool ok = Associate(socket, kWorklistFind);
  if (ok) {
    SendBytes(socket, FindRequest(1, patient));
    ok = ReadFindResponses(socket) == 1 && Release(socket);
  }
  ::close(socket);
  return ok;
}

std::string OrderMessage(long n) {
  const std::string text = Format(
      "MSH|^~\\&|HIS|HOSPITAL|RIS|RADIOLOGY|20261215080000||ORM^O01|CTL%ld|P|2.3.1||||AL\r"
      "PID|||B%08ld||Bench^Order%ld||19700101|F\r"
      "PV1|1\r"
      "ORC|NW|A%08ld|||||||||||||20261215093000\r"
      "OBR||||SPS%08ld^CT HEAD||||||||||||||CT||||||CT ROOM\r",
      n, n, n, n, n);
  return "\x0B" + text + "\x1C\x0D";
}

// One order on a connection of its own; true when its acknowledgement says "MSA|AA|".
bool SendOrder(int port, long n) {
  const int socket = Connect(port);
  if (socket < 0) return false;
  const std::string message = OrderMessage(n);
  SendBytes(socket, Bytes(message.begin(), message.end()));
  std::string reply;
  char chunk[4096];
  for (;;) {
    pollfd readable{socket, POLLIN, 0};
    if (::poll(&readable, 1, 20000) <= 0) break;
    const ssize_t received = ::recv(socket, chunk, sizeof chunk, 0);
    if (received <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(received));
    if (reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "\x1C\x0D") == 0) break;
  }
  ::close(socket);
  return reply.find("MSA|AA|") != std::string::npos;
}

struct Totals {
  long done = 0;
  long failed = 0;
  double seconds = 0;
  std::vector<double> milliseconds;  // of every step that succeeded
};

// Runs `step` on `threads` threads for `seconds`; step(thread, n) with n counting that thread's steps.
template <typename Step>
Totals RunThreads(int threads, double seconds, Step step) {
  std::vector<Totals> each(static_cast<std::size_t>(threads));
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      Totals& mine = each[static_cast<std::size_t>(t)];
      for (long n = 0; Clock::now() < end; ++n) {
        const auto before = Clock::now();
        if (step(t, n)) {
          ++mine.done;
          mine.milliseconds.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        } else {
          ++mine.failed;
        }
      }
    });
  }
  for (std::thread& thread : running) thread.join();
  Totals all;
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (Totals& mine : each) {
    all.done += mine.done;
    all.failed += mine.failed;
    all.milliseconds.insert(all.milliseconds.end(), mine.milliseconds.begin(), mine.milliseconds.end());
  }
  return all;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void PrintRate(const Totals& totals) {
  std::printf("%.0f per second, median %.2f ms, done %ld, failed %ld\n", totals.done / totals.seconds,
              Median(totals.milliseconds), totals.done, totals.failed);
}

// COUNT C-FINDs in one association: the mean cost of the first and of the last 500.
int Stream(int port, int count, const std::string& patient) {
  const int socket = Connect(port);
  if (socket < 0 || !Associate(socket, kWorklistFind)) {
    std::printf("no association, failed %d\n", count);
    return 1;
  }
  std::vector<double> milliseconds;
  long failed = 0;
  for (int i = 0; i < count; ++i) {
    const auto before = Clock::now();
    SendBytes(socket, FindRequest(static_cast<std::uint16_t>(i + 1), patient));
    if (ReadFindResponses(socket) != 1) ++failed;
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  Release(socket);
  ::close(socket);
  const std::size_t window = std::min<std::size_t>(500, milliseconds.size());
  double first = 0, last = 0;
  for (std::size_t i = 0; i < window; ++i) {
    first += milliseconds[i];
    last += milliseconds[milliseconds.size() - 1 - i];
  }
  std::printf("first %zu %.3f ms each, last %zu %.3f ms each, failed %ld\n", window, first / window, window,
              last / window, failed);
  return 0;
}

// The do-nothing server: accepts every association, answers every P-DATA-TF with a C-ECHO-RSP and
// every release with its answer, and keeps nothing. Threads that each accept and serve one
// connection after another, so that starting threads takes no part in the ceiling it gives.
[[noreturn]] void ServeNothing(int port) {
  const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening, 128) != 0) {
    std::perror("null server");
    std::exit(1);
  }
  Bytes accept = AssociateRequest("BENCH", "RERAZ", {{1, kVerification, {kImplicitLittle}}});
  accept[0] = 0x02;
  Bytes echoResponse;
  PutElement(echoResponse, 0x0000, 0x0100, US(0x8030));
  PutElement(echoResponse, 0x0000, 0x0900, US(0));
  const Bytes response = PData({Pdv(1, 0x03, echoResponse)});
  const Bytes releaseResponse = {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  const auto serve = [&] {
    for (;;) {
      const int socket = ::accept(listening, nullptr, nullptr);
      if (socket < 0) continue;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      for (;;) {
        const Bytes pdu = ReceivePdu(socket);
        if (pdu.size() < 6) break;
        if (pdu[0] == 0x01) SendBytes(socket, accept);
        if (pdu[0] == 0x04) SendBytes(socket, response);
        if (pdu[0] == 0x05) SendBytes(socket, releaseResponse);
        if (pdu[0] == 0x05 || pdu[0] == 0x07) break;
      }
      ::close(socket);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) threads.emplace_back(serve);
  for (std::thread& thread : threads) thread.join();
  std::exit(0);
}

int Usage() {
  std::fprintf(stderr,
               "usage: provider_throughput echo PORT THREADS SECONDS | find PORT THREADS SECONDS PATIENT |\n"
               "       stream PORT COUNT PATIENT | hl7 PORT SENDERS SECONDS FIRST | null PORT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  const int port = std::atoi(argv[2]);
  if (mode == "null") ServeNothing(port);
  if (mode == "stream" && argc == 5) return Stream(port, std::atoi(argv[3]), argv[4]);
  if (argc < 5) return Usage();
  const int threads = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  if (mode == "echo") {
    PrintRate(RunThreads(threads, seconds, [&](int, long) { return EchoAssociation(port); }));
  } else if (mode == "find" && argc == 6) {
    const std::string patient = argv[5];
    PrintRate(RunThreads(threads, seconds, [&](int, long) { return FindAssociation(port, patient); }));
  } else if (mode == "hl7" && argc == 6) {
    // Order numbers: FIRST + n * SENDERS + sender, so that no two orders of one run are alike.
    const long first = std::atol(argv[5]);
    PrintRate(RunThreads(threads, seconds,
                         [&](int sender, long n) { return SendOrder(port, first + n * threads + sender); }));
  } else {
    return Usage();
  }
  return 0;
}
