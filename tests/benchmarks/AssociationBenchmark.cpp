// A modality's link check, a new association with one C-ECHO and its release, from 8 clients at
// once: in the clear, and under TLS (the server asking for client certificates, as a site with a
// CA runs it). The TLS clients resume their sessions, as a modality's TLS library does, so the
// figure is what each new association costs once the first handshake is done.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>

#include "net/Connection.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/TlsCertificates.h"

namespace {

using namespace harness;

// One PDU read through the connection; empty when it ended first.
Bytes ReceivePduOver(Connection& connection) {
  Bytes bytes;
  std::uint8_t chunk[16384];
  std::size_t wanted = 6;
  while (bytes.size() < wanted) {
    const ssize_t received = connection.Receive(chunk, sizeof chunk);
    if (received <= 0) return {};
    bytes.insert(bytes.end(), chunk, chunk + received);
    if (bytes.size() >= 6)
      wanted = 6 + ((std::size_t(bytes[2]) << 24) | (std::size_t(bytes[3]) << 16) |
                    (std::size_t(bytes[4]) << 8) | bytes[5]);
  }
  return bytes;
}

bool Exchange(Connection& connection, const Bytes& request, std::uint8_t answerType) {
  if (!connection.SendAll(request.data(), request.size())) return false;
  const Bytes answer = ReceivePduOver(connection);
  return !answer.empty() && answer[0] == answerType;
}

bool EchoAssociationOver(int port, TlsContext* tls) {
  const int socket = Connect(port);
  if (socket < 0) return false;
  Connection connection(socket);
  std::string error;
  bool ok = tls == nullptr || connection.ConnectTls(*tls, "127.0.0.1", 10000, error);
  ok = ok && Exchange(connection, AssociateRequest("BENCH", "RERAZ", {{1, kVerification, {kImplicitLittle}}}),
                      0x02);
  ok = ok && Exchange(connection, PData({Pdv(1, 0x03, CommandSet(0x0030, 1, kVerification, false))}), 0x04);
  ok = ok && Exchange(connection, kReleaseRequest, 0x06);
  connection.EndTls();
  ::close(socket);
  return ok;
}

// The server of one run, made by its first thread before the others start.
struct EchoServer {
  explicit EchoServer(bool tls) {
    if (tls) client = certificates.Client("client");
    server =
        std::make_unique<Server>(60000, tls ? certificates.ServerTls(true, false) : ServerAccessSettings{});
  }

  TlsCertificates certificates;
  std::shared_ptr<TlsContext> client;
  std::unique_ptr<Server> server;
};

std::unique_ptr<EchoServer> g_EchoServer;

// Arg 0: 1 under TLS.
void NewAssociationWithEcho(benchmark::State& state) {
  if (state.thread_index() == 0) g_EchoServer = std::make_unique<EchoServer>(state.range(0) != 0);
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!EchoAssociationOver(g_EchoServer->server->port, g_EchoServer->client.get())) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
  if (state.thread_index() == 0) {
    g_EchoServer->server->SettleRecords();
    g_EchoServer.reset();
  }
}
BENCHMARK(NewAssociationWithEcho)->ArgName("tls")->Arg(0)->Arg(1)->Threads(8)->UseRealTime();

}  // namespace

namespace {

// A record update at the end of a long log: it copies what was appended since the last update, so
// it costs the same after a megabyte of log as at the start (the log's file and memory bound
// included).
void UpdateAtTheEndOfALongLog(benchmark::State& state) {
  const TemporaryFolder folder{"reraz-update-benchmark"};
  ScopedSetting<ServerStrings> strings{g_ServerStrings};
  InitServer("RerazWorklistServer", "1.0", "OWNAE", folder.Path() + "/WorklistDB.db");
  {
    MCService service("LONG");
    service.SetRole("SCP");
    service.AppendLog(std::string(static_cast<std::size_t>(state.range(0)), 'x') + "\r\n");
    UpdateRecord(&service);
    int step = 0;
    for (auto _ : state) {
      service.AppendLog(Format("# step %d\r\n", ++step));
      UpdateRecord(&service);
    }
    service.LeaveNoTrace();
    service.Close();
  }
}
BENCHMARK(UpdateAtTheEndOfALongLog)->ArgName("log bytes")->Arg(1000)->Arg(1 << 20);

}  // namespace
