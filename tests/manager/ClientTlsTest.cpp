// The TLS of the manager's own clients, chosen by the "TLS" value of the host's profile section:
// off unless it is 1, a context from the server's files when it is, and a message instead of a
// connection in the clear when it or a file cannot be used.
#include "manager/app/ClientTls.h"

#include "manager/app/ManagerSettings.h"
#include "tests/manager/ManagerTestFixture.h"
#include "tests/support/TlsCertificates.h"

namespace {

constexpr const char* kSection = "WL Server";

TEST_F(ManagerTest, ClientTlsIsOffUnlessTheHostsSectionSaysOne) {
  std::shared_ptr<TlsContext> tls;
  EXPECT_TRUE(ClientTlsFor(kSection, tls));
  EXPECT_FALSE(tls);
  ASSERT_TRUE(WriteProfileString(kSection, "TLS", "0"));
  EXPECT_TRUE(ClientTlsFor(kSection, tls));
  EXPECT_FALSE(tls);
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(ManagerTest, ClientTlsUsesTheServersFilesAndRefusesWhatCannotBeUsed) {
  theApp.SetProgram(Startup());
  const TlsCertificates& certificates = TlsCertificates::Shared();
  ASSERT_TRUE(certificates.Made());
  std::shared_ptr<TlsContext> tls;
  ASSERT_TRUE(WriteProfileString(kSection, "TLS", "1"));
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "TLS CA File", certificates.Certificate("ca")));
  EXPECT_TRUE(ClientTlsFor(kSection, tls));
  EXPECT_TRUE(tls);

  ASSERT_TRUE(
      WriteProfileString(kSettingsSection, "TLS Certificate File", certificates.Folder() + "/none.pem"));
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "TLS Private Key File", certificates.Key("client")));
  EXPECT_FALSE(ClientTlsFor(kSection, tls));
  EXPECT_FALSE(tls);
  ASSERT_TRUE(WriteProfileString(kSection, "TLS", "yes"));
  EXPECT_FALSE(ClientTlsFor(kSection, tls));
  const std::vector<std::string> expected = {
      "No TLS connection can be made: \"TLS Certificate File\" (" + certificates.Folder() +
          "/none.pem) cannot be read: No such file or directory",
      "No TLS connection can be made: \"TLS\" of [WL Server] is \"yes\": 0 or 1 expected"};
  EXPECT_EQ(messages_.Texts(), expected);
}

}  // namespace
