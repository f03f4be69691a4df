// Associations per second (connect, associate, one C-ECHO, release) and C-FIND round trips per
// second (one patient, one association) against a worklist provider on a TCP port. Without a port
// argument it starts this server's core in-process on a worklist of the given size.
//
//   provider_throughput [--port N] [--rows N] [--seconds S] [--database PATH]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/ServerHarness.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

bool EchoAssociation(int port) {
  const int socket = Connect(port);
  if (socket < 0) return false;
  SendBytes(socket, AssociateRequest("BENCH", "RERAZ", {{1, kVerification, {kImplicitLittle}}}));
  bool ok = ReceivePdu(socket).size() > 6;
  SendBytes(socket, PData({Pdv(1, 0x03, CommandSet(0x0030, 1, kVerification, false))}));
  ok = ok && ReceivePdu(socket).size() > 6;
  SendBytes(socket, kReleaseRequest);
  ok = ok && ReceivePdu(socket).size() == 10;
  ::close(socket);
  return ok;
}

Bytes FindRequest(std::uint16_t messageId, const std::string& patientId) {
  Bytes identifier;
  PutElement(identifier, 0x0010, 0x0010, Bytes{});
  std::string id = patientId;
  if (id.size() % 2) id.push_back(' ');
  PutElement(identifier, 0x0010, 0x0020, Text(id));
  PutElement(identifier, 0x0020, 0x000D, Bytes{});
  return PData({Pdv(1, 0x03, CommandSet(0x0020, messageId, kWorklistFind, true)), Pdv(1, 0x02, identifier)});
}

// Reads the responses of one C-FIND up to its final one; the number of pending responses.
int ReadFindResponses(int socket) {
  int pending = 0;
  for (;;) {
    const Bytes command = ReceivePdu(socket);
    if (command.size() < 12) return -1;
    // Status (0000,0900) sits at the end of the command set: 0xFF00 pending, 0 final.
    const std::size_t size = command.size();
    const std::uint16_t status = std::uint16_t(command[size - 2]) | std::uint16_t(command[size - 1]) << 8;
    if (status != 0xFF00) return pending;
    ++pending;
    if (ReceivePdu(socket).size() < 12) return -1;
  }
}

template <typename Step>
void Measure(const char* what, double seconds, Step step) {
  long count = 0;
  long failures = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (step())
      ++count;
    else
      ++failures;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%-34s %9.0f per second  %8.3f ms each  (%ld done, %ld failed)\n", what, count / elapsed,
              count ? elapsed * 1000.0 / count : 0.0, count, failures);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int rows = 100000;
  double seconds = 5;
  std::string patient = "P04242";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--port")) port = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--patient")) patient = argv[i + 1];
  }
  std::unique_ptr<Server> server;
  if (port == 0) {
    server = std::make_unique<Server>();
    server->SeedWorklist(rows);
    port = server->port;
  }

  Measure("association with one C-ECHO", seconds, [&] { return EchoAssociation(port); });

  const int socket = Connect(port);
  SendBytes(socket, AssociateRequest("BENCH", "RERAZ", {{1, kWorklistFind, {kImplicitLittle}}}));
  ReceivePdu(socket);
  std::uint16_t messageId = 0;
  int matches = 0;
  Measure("C-FIND round trip, one patient", seconds, [&] {
    SendBytes(socket, FindRequest(++messageId, patient));
    matches = ReadFindResponses(socket);
    return matches == 1;
  });
  SendBytes(socket, kReleaseRequest);
  ReceivePdu(socket);
  ::close(socket);
  // The provider's records pile up while measuring; store them so the server ends cleanly.
  if (server) server->SettleRecords();
  return 0;
}
