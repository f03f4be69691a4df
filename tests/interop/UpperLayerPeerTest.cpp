// The upper layer against dcmtk's echoscu and findscu: a minimal provider made of our negotiation,
// P-DATA-TF reader and response builders serves one association on a loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

#include <fcntl.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "net/MCNetAAssociate.h"
#include "net/MCNetCEchoSCP.h"
#include "net/MCNetCFindSCP.h"
#include "net/UpperLayerPdu.h"
#include "platform/Text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds one answer to a worklist query. The comment length is a parameter so that a test can
// choose between a match that fits one PDU and one that must be split: 9000 gives three comments,
// 27,000 bytes together. Each comment repeats one letter taken from its group, so 0x0010 gives
// 'q', 0x0032 'y' and 0x0040 'm'.
MCNetFieldArray WorklistMatch(const std::string& patientName, std::size_t commentLength) {
  MCNetFieldArray match;
  const auto set = [&match](std::uint16_t group, std::uint16_t element, const std::string& text) {
    MCNetField field;
    field.SetValue(group, element, static_cast<std::uint32_t>(text.size()), text.data());
    match.SetField(&field);
  };
  set(0x0008, 0x0050, "ACC42");
  set(0x0010, 0x0010, patientName);
  set(0x0010, 0x0020, "PID42");
  // Long comments make the data set larger than the peer's maximum PDU length.
  for (std::uint16_t group : {0x0010, 0x0032, 0x0040})
    set(group, 0x4000, std::string(commentLength, static_cast<char>('a' + group % 26)));
  return match;
}

// Serves one association: negotiates, answers C-ECHO and C-FIND, releases.
class MiniProvider {
 public:
  // Binds to port 0, so the system picks a free port and getsockname reads it back. The socket
  // listens before the thread starts, so a peer started right after construction is queued even if
  // Serve has not reached accept yet.
  MiniProvider() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread = std::thread([this] { Serve(); });
  }
  // The shutdown wakes a Serve still waiting in accept when no peer ever came; without it the join
  // would never return. The listener is closed only after the join, so the thread never uses a
  // descriptor number that has been given away again.
  ~MiniProvider() {
    shutdown(listener, SHUT_RDWR);
    thread.join();
    close(listener);
  }

  // Fill this before starting the peer: Serve reads it on its own thread, without a lock.
  std::vector<MCNetFieldArray> matches;
  std::uint16_t port = 0;
  std::uint32_t peerMaxPduLength = 0;
  std::string acceptedTransferSyntax;
  // Set last, after the two fields above are written, so a test that has seen it true may read
  // them while the thread still runs.
  std::atomic<bool> released{false};

 private:
  // Appends whatever has arrived, which may be part of a PDU or several. False means the peer
  // closed the connection or the read failed.
  bool Receive(int connection) {
    std::uint8_t chunk[16384];
    const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.insert(buffer.end(), chunk, chunk + got);
    return true;
  }

  void Send(int connection, const MCNetData& pdus) { send(connection, pdus.data, pdus.size, MSG_NOSIGNAL); }

  // One whole message (command, then the data set it announces) from the P-DATA-TF PDUs received.
  bool ReadMessage(int connection, MCNetFieldArray& command, std::uint8_t& contextId) {
    // Index 0 gathers the command and 1 the data set, as either may be spread over several
    // fragments and PDUs.
    Bytes parts[2];
    bool done[2] = {false, false};
    // Assumed until the whole command is decoded and says otherwise, so the loop cannot end on a
    // command alone before then.
    bool dataSetExpected = true;
    while (!done[0] || (dataSetExpected && !done[1])) {
      std::vector<PresentationDataValue> pdvs;
      std::uint64_t pduSize = 0;
      const PduReadResult result = ReadPDataTF(buffer.data(), buffer.size(), pdvs, pduSize);
      if (result == PduReadResult::Malformed) return false;
      // An incomplete PDU stays in the buffer and is parsed again from its start once more bytes
      // are in.
      if (result == PduReadResult::NeedMore) {
        if (!Receive(connection)) return false;
        continue;
      }
      for (const PresentationDataValue& pdv : pdvs) {
        Bytes& part = parts[pdv.IsCommand() ? 0 : 1];
        part.insert(part.end(), pdv.fragment, pdv.fragment + pdv.fragmentLength);
        done[pdv.IsCommand() ? 0 : 1] = pdv.IsLastFragment();
        contextId = pdv.contextId;
        if (pdv.IsCommand() && pdv.IsLastFragment()) {
          command.Decode(kImplicitVRLittleEndian, parts[0].data(), parts[0].size());
          const MCNetField* type = command.FindField(0x0000, 0x0800);
          // The value 0x0101 in (0000,0800) means that no data set follows; a C-ECHO request
          // carries it as the bytes 01 01. Any other value, such as 01 00, or a missing element
          // makes the loop wait for a data set.
          dataSetExpected = !type || !type->value || type->value[0] != 0x01 || type->value[1] != 0x01;
        }
      }
      // Removes just this PDU. Bytes behind it, such as a release request that came in the same
      // read, are left for Serve.
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pduSize));
    }
    return true;
  }

  void Serve() {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    MCNetAAssociate negotiator;
    std::atomic<bool> stop{false};
    AssociateRequestHeader header{};
    MCNetAssociationData association;
    std::uint32_t consumed = 0;
    // Each round parses the whole buffer again, so the association is reset first, lest contexts
    // from an incomplete attempt be kept twice. A request that fails for another reason than
    // missing bytes ends the connection without an answer.
    while (!negotiator.ParseAssociateRequest(buffer.data(), buffer.size(), stop, header, association,
                                             consumed)) {
      association = MCNetAssociationData();
      if (!negotiator.needMore || !Receive(connection)) {
        close(connection);
        return;
      }
    }
    // Nothing of value is lost here: a requester must wait for the accept before it sends anything
    // more.
    buffer.clear();
    Send(connection, *negotiator.BuildAssociateAccept(header, association));
    peerMaxPduLength = association.maxPduLength;
    acceptedTransferSyntax = association.contexts.at(0).transferSyntaxes.at(0);

    for (;;) {
      // Reads only when nothing is left over from the previous message; otherwise it could wait
      // for bytes that are already here.
      while (buffer.empty())
        if (!Receive(connection)) {
          close(connection);
          return;
        }
      if (buffer[0] == kPduReleaseRequest) {
        Send(connection, *BuildReleaseResponse());
        released = true;
        break;
      }
      MCNetFieldArray command;
      std::uint8_t contextId = 0;
      if (!ReadMessage(connection, command, contextId)) break;
      MCNetFieldArray response;
      const MCNetField* field = command.FindField(0x0000, 0x0100);
      // The command set is little endian, so the bytes 30 00 give 0x0030, C-ECHO-RQ. Whatever else
      // comes, even a command without this field (0), is answered as a C-FIND.
      const std::uint16_t commandField = field && field->value ? field->value[0] | field->value[1] << 8 : 0;
      std::unique_ptr<MCNetData> out;
      if (commandField == 0x0030) {
        out = MCNetCEchoSCP().BuildResponse(command, contextId, response, peerMaxPduLength);
      } else {
        MCNetCFindSCP find(command);
        out = std::make_unique<MCNetData>();
        // Every match is encoded in implicit VR whatever was negotiated, so the query test also
        // checks that this syntax was the one accepted.
        for (MCNetFieldArray match : matches)
          find.AppendPending(*out, match, kImplicitVRLittleEndian, contextId, peerMaxPduLength);
        find.AppendFinal(*out, contextId, peerMaxPduLength);
      }
      Send(connection, *out);
    }
    close(connection);
  }

  int listener = -1;
  std::thread thread;
  // Bytes received and not yet consumed; after construction only the serving thread touches them.
  Bytes buffer;
};

// Runs a command line; its standard output and error, with "exit N" appended when it fails.
std::string RunPeer(const std::string& commandLine) { return RunPeerCommand(commandLine + " 2>&1"); }

// The search moves on by one character, so overlapping finds count too: "aa" is in "aaa" twice.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The second proposal offers several contexts and transfer syntaxes and repeats the echo, so Serve
// must answer more than one message on an association. Each run needs its own provider, which
// accepts a single connection. Success shows as the absence of the "exit N" that RunPeer appends.
TEST(UpperLayerPeer, EchoscuVerifiesAndReleases) {
  for (const char* proposal : {"", "-pts 3 -ppc 5 --repeat 3"}) {
    MiniProvider provider;
    const std::string output =
        RunPeer(Format("echoscu %s -aet MODALITY1 -aec WORKLIST 127.0.0.1 %u", proposal, provider.port));
    EXPECT_EQ(output.find("exit"), std::string::npos) << proposal << "\n" << output;
  }
}

// The first match holds 27,000 bytes of comments, so at 8192 bytes a PDU it needs at least four;
// findscu must join them again to print the name. The results are copied out of the inner block,
// whose end joins the serving thread before anything is checked.
TEST(UpperLayerPeer, FindscuReadsMatchesSplitToItsMaximumPduLength) {
  std::string output;
  std::uint32_t peerMax = 0;
  bool released = false;
  std::string accepted;
  {
    MiniProvider provider;
    provider.matches = {WorklistMatch("DOE^JOHN", 9000), WorklistMatch("ROE^JANE", 10)};
    output = RunPeer(Format(
        "findscu -v -W -xb -pdu 8192 -aet MODALITY1 -aec WORKLIST -k 0010,0010 127.0.0.1 %u", provider.port));
    // Wait for the provider to see the release before reading what it recorded.
    WaitForState([&provider] { return provider.released.load(); });
    peerMax = provider.peerMaxPduLength;
    released = provider.released;
    accepted = provider.acceptedTransferSyntax;
  }
  EXPECT_EQ(output.find("exit"), std::string::npos) << output;
  EXPECT_EQ(peerMax, 8192u);
  EXPECT_TRUE(released);
  EXPECT_EQ(accepted, kImplicitVRLittleEndianUid);  // worklist queries prefer it, whatever comes first
  EXPECT_EQ(Count(output, "(Pending)"), 2u) << output;
  EXPECT_NE(output.find("DOE^JOHN"), std::string::npos) << output;
  EXPECT_NE(output.find("ROE^JANE"), std::string::npos) << output;
  EXPECT_NE(output.find("Success"), std::string::npos) << output;
}

// dcmtk's worklist server on a free loopback port, answering for the AE title WORKLIST.
class WorklistPeer {
 public:
  // wlmscpfs takes the subfolders of its data folder as the AE titles it serves, so this empty one
  // is what makes it accept WORKLIST and refuse other titles.
  WorklistPeer() {
    mkdir(folder.File("WORKLIST").c_str(), 0755);
    port = FreePort();
    const std::string portText = std::to_string(port);
    pid = SpawnQuietly({"wlmscpfs", "-dfp", folder.Path(), portText});
  }
  // Waiting for the process leaves no zombie, and makes sure it has ended before the folder it
  // serves is destroyed with the members.
  ~WorklistPeer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  // A connection once the peer listens (a busy machine is slow to start it), or -1.
  int Connect() const {
    int connection = -1;
    // A failed attempt leaves a negative value and the next overwrites it, so only the last,
    // successful descriptor is handed to the caller, who closes it.
    if (pid <= 0 || !WaitForState([&] { return (connection = ConnectToLoopback(port)) >= 0; })) return -1;
    const timeval timeout{10, 0};  // a peer that stops answering fails the test, never hangs it
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return connection;
  }

 private:
  static std::uint16_t FreePort() { return static_cast<std::uint16_t>(FreeLoopbackPort()); }

  TemporaryFolder folder{"reraz-upper-layer"};
  std::uint16_t port = 0;
  pid_t pid = -1;
};

TEST(UpperLayerPeer, WlmscpfsAcceptsOurRequestOrRejectsAnUnknownTitle) {
  WorklistPeer peer;
  // Context IDs must be odd, hence 1 and 3.
  const std::vector<PresentationContext> contexts = {
      {1, "1.2.840.10008.1.1", {kImplicitVRLittleEndianUid}},
      {3, kModalityWorklistFindUid, {kExplicitVRLittleEndianUid, kImplicitVRLittleEndianUid}},
  };
  for (const char* called : {"WORKLIST", "NOSUCHAE"}) {
    const int connection = peer.Connect();
    ASSERT_GE(connection, 0);
    MCNetAAssociate requester;
    std::unique_ptr<MCNetData> request = requester.BuildAssociateRequest("RERAZ", called, contexts);
    send(connection, request->data, request->size, MSG_NOSIGNAL);

    std::atomic<bool> stop{false};
    std::vector<PresentationContext> accepted;
    Bytes received;
    bool complete = false;
    std::uint8_t chunk[4096];
    // Ends on a complete accept, on a reply that more bytes cannot complete (a rejection), or when
    // the peer closes or the receive time-out passes.
    for (ssize_t got; !complete && (got = recv(connection, chunk, sizeof chunk, 0)) > 0;) {
      received.insert(received.end(), chunk, chunk + got);
      complete = requester.ParseAssociateAccept(received.data(), received.size(), stop, accepted);
      if (!requester.needMore) break;
    }
    if (std::string(called) == "NOSUCHAE") {
      EXPECT_FALSE(complete);
      EXPECT_EQ(requester.rejected, 1);
    } else {
      ASSERT_TRUE(complete);
      EXPECT_EQ(requester.maxPduLength, 16384u);
      ASSERT_EQ(accepted.size(), 2u);
      EXPECT_EQ(accepted[0].id, 1);
      EXPECT_EQ(accepted[1].id, 3);
      // Two transfer syntaxes were proposed for this context; an accept names the one chosen.
      EXPECT_EQ(accepted[1].transferSyntaxes.size(), 1u);

      std::unique_ptr<MCNetData> release = BuildReleaseRequest();
      send(connection, release->data, release->size, MSG_NOSIGNAL);
      // A release response is 10 bytes long and may arrive in pieces. The zeroed array makes the
      // check below fail if nothing comes.
      std::uint8_t reply[10] = {};
      std::size_t have = 0;
      for (ssize_t got;
           have < sizeof reply && (got = recv(connection, reply + have, sizeof reply - have, 0)) > 0;)
        have += static_cast<std::size_t>(got);
      EXPECT_EQ(reply[0], kPduReleaseResponse);
    }
    close(connection);
  }
}

}  // namespace
