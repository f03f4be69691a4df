// The manager's log windows reach a listed association only through its whole identity: number,
// peer, role, service, and a start no later than its row was written.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "net/MCService.h"
#include "net/ServerRuntime.h"
#include "net/ServiceRegistry.h"
#include "platform/Text.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TemporaryFolder.h"

namespace {

std::string StartOf(const MCService& service) {
  const std::tm& start = service.startTime;
  return Format("%04d%02d%02d%02d%02d%02d", start.tm_year + 1900, start.tm_mon + 1, start.tm_mday,
                start.tm_hour, start.tm_min, start.tm_sec);
}

class AssociationIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitServer("RerazWorklistServer", "1.0", "OWNAE", folder + "WorklistDB.db");
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    service = std::make_unique<MCService>("CT1");
    service->SetSocket(pair[0]);
    service->SetRole("SCP");
    service->SetServiceName("C-FIND");
    service->AppendLog("# live text\r\n");
    UpdateRecord(service.get());
    identity = {service->sequenceNumber, "CT1", "SCP", "C-FIND", StartOf(*service)};
  }
  void TearDown() override {
    service.reset();
    ::close(pair[1]);
    std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
    g_ServiceRecords.clear();
  }

  const TemporaryFolder temporary_{"reraz-identity"};
  const std::string folder = temporary_.Path() + "/";
  int pair[2] = {-1, -1};
  std::unique_ptr<MCService> service;
  AssociationIdentity identity;
};

TEST_F(AssociationIdentityTest, TheWholeIdentityReachesTheLiveAssociation) {
  std::string text = "as opened";
  EXPECT_TRUE(GetServiceLogText(identity, text));
  EXPECT_EQ(text, "# live text\r\n");
  EXPECT_TRUE(IsAssociationConnected(identity));
  EXPECT_TRUE(InterruptAssociation(identity));
  EXPECT_EQ(service->Result(), "Failed");
  EXPECT_FALSE(IsAssociationConnected(identity)) << "its connection is shut down";
  ASSERT_TRUE(GetServiceLogText(identity, text));
  EXPECT_NE(text.find("# The connection with \"CT1\" has been interrupted \r\n"), std::string::npos);
}

struct OtherIdentity {
  const char* what;
  void (*change)(AssociationIdentity&);
};

void PrintTo(const OtherIdentity& c, std::ostream* out) { *out << c.what; }

class AnotherAssociation : public AssociationIdentityTest,
                           public ::testing::WithParamInterface<OtherIdentity> {};

TEST_P(AnotherAssociation, IsNeverReachedByTheNumberAlone) {
  AssociationIdentity other = identity;
  GetParam().change(other);
  std::string text = "as opened";
  EXPECT_FALSE(GetServiceLogText(other, text));
  EXPECT_EQ(text, "as opened");
  EXPECT_FALSE(IsAssociationConnected(other));
  EXPECT_FALSE(InterruptAssociation(other));
  EXPECT_TRUE(service->IsConnected());
  EXPECT_EQ(service->Result(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Identities, AnotherAssociation,
    ::testing::Values(
        OtherIdentity{"another number", [](AssociationIdentity& id) { id.sequenceNumber += 1; }},
        OtherIdentity{"another peer", [](AssociationIdentity& id) { id.peerAETitle = "MR1"; }},
        OtherIdentity{"another role", [](AssociationIdentity& id) { id.role = "SCU"; }},
        OtherIdentity{"another service", [](AssociationIdentity& id) { id.service = "C-ECHO"; }},
        // A row written before this association started belongs to an earlier run.
        OtherIdentity{"row written before the start",
                      [](AssociationIdentity& id) { id.writtenAt = "20000101000000"; }},
        OtherIdentity{"no row time", [](AssociationIdentity& id) { id.writtenAt.clear(); }}),
    NameByWhat());

}  // namespace
