// Who may connect, as the settings say: the lists read and matched, and every setting that cannot be
// used refused at start with a message that names it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fstream>
#include <ostream>
#include <vector>

#include "net/ServerAccess.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TlsCertificates.h"

namespace {

// Gives the address in network byte order, as inet_pton writes it. The outcome of the parse is not
// looked at, so callers pass well-formed dotted literals.
in_addr Address(const char* dotted) {
  in_addr address{};
  inet_pton(AF_INET, dotted, &address);
  return address;
}

struct AddressCase {
  const char* what;
  const char* list;
  const char* address;
  bool allowed;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AddressCase; without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.what; }

class AddressListCases : public ::testing::TestWithParam<AddressCase> {};

// The list has to parse before it is asked, so a refused text ends the case there. The comparison
// works both ways: an address let in wrongly fails just as one kept out wrongly does.
TEST_P(AddressListCases, AllowsTheListedAddressesOnly) {
  AddressList list;
  std::string error;
  ASSERT_TRUE(list.Parse(GetParam().list, error)) << error;
  EXPECT_EQ(list.Allows(Address(GetParam().address)), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    ServerAccess, AddressListCases,
    ::testing::Values(AddressCase{"empty_allows_all", "", "203.0.113.9", true},
                      AddressCase{"blank_allows_all", "   ", "203.0.113.9", true},
                      AddressCase{"single_address", "127.0.0.1", "127.0.0.1", true},
                      AddressCase{"other_address", "127.0.0.1", "127.0.0.2", false},
                      AddressCase{"inside_range", "10.0.0.0/8", "10.200.3.4", true},
                      AddressCase{"outside_range", "10.0.0.0/8", "11.0.0.1", false},
                      AddressCase{"host_bits_masked", "192.168.7.99/24", "192.168.7.1", true},
                      AddressCase{"second_entry", "10.0.0.0/8, 192.168.1.5", "192.168.1.5", true},
                      AddressCase{"slash_32", "127.0.0.2/32", "127.0.0.1", false},
                      AddressCase{"slash_0_is_all", "0.0.0.0/0", "198.51.100.1", true}),
    NameByWhat());

// Spaces are dropped around the entries of the list and around the title asked about, then the
// whole title is compared with its case. So "CT" does not pass as the beginning of CT1, and a peer
// that gives no title is refused once the list names any.
TEST(ServerAccess, CallingAETitlesCompareExactlyWithoutPadding) {
  AETitleList list;
  std::string error;
  ASSERT_TRUE(list.Parse(" CT1 , MR_SCANNER", error)) << error;
  EXPECT_TRUE(list.Allows("CT1"));
  EXPECT_TRUE(list.Allows("  MR_SCANNER   "));
  EXPECT_FALSE(list.Allows("ct1"));
  EXPECT_FALSE(list.Allows("CT"));
  EXPECT_FALSE(list.Allows(""));
  // The same object is parsed again: the new text replaces the entries of the first one. Were CT1
  // and MR_SCANNER kept, ANYONE would be refused.
  ASSERT_TRUE(list.Parse("", error));
  EXPECT_TRUE(list.Allows("ANYONE"));
}

// Every setting is an empty string here. A port without TLS has a null context, and an empty list
// is the one that lets everybody in, so these five checks together mean open access.
TEST(ServerAccess, NoSettingIsOpenAccessInTheClear) {
  std::string error;
  const auto access = ServerAccess::Make({}, error);
  ASSERT_TRUE(access) << error;
  EXPECT_FALSE(access->dicomTls);
  EXPECT_FALSE(access->hl7Tls);
  EXPECT_TRUE(access->callingAETitles.Empty());
  EXPECT_TRUE(access->dicomHosts.Empty());
  EXPECT_TRUE(access->hl7Hosts.Empty());
}

// A setting that cannot be used stops the start; the message names the setting and the cause. Each
// case starts from usable server files and changes one setting.
struct RefusedCase {
  const char* what;
  // A pointer to member, so that one test body can change whichever string setting the case is
  // about.
  std::string ServerAccessSettings::*field;
  // A function rather than a ready string, because the paths come from the certificates' folder,
  // asked for only when the case runs. The lambdas of the table convert to this pointer as long as
  // they capture nothing.
  std::string (*value)(const TlsCertificates&);
  // Holds the quotation marks too, so the message must quote the setting's full name.
  const char* setting;
  const char* cause;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }

class RefusedSettings : public ::testing::TestWithParam<RefusedCase> {
 protected:
  static const TlsCertificates& Certificates() { return TlsCertificates::Shared(); }
};

TEST_P(RefusedSettings, StopTheStartNamingTheSetting) {
  // Checked first: with the files absent, Make could refuse for a missing file and not for the
  // setting under test.
  ASSERT_TRUE(Certificates().Made());
  ServerAccessSettings settings = Certificates().ServerTls(true, false);
  // Cleared before the case's value is written. In the other order the values of ca_not_pem and
  // ca_missing would be wiped out again, and nothing would be left to refuse.
  settings.caFile.clear();
  // The member access binds tighter than .*, so this reads settings.*(GetParam().field). For
  // certificate_missing it sets certificateFile to none.pem in the certificates' folder.
  settings.*GetParam().field = GetParam().value(Certificates());
  std::string error;
  EXPECT_FALSE(ServerAccess::Make(settings, error));
  // Being refused is not enough: both texts must be in the message, so a refusal for some other
  // setting or cause fails the case.
  EXPECT_NE(error.find(GetParam().setting), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().cause), std::string::npos) << error;
}

using S = ServerAccessSettings;
using Files = const TlsCertificates&;
INSTANTIATE_TEST_SUITE_P(
    ServerAccess, RefusedSettings,
    ::testing::Values(
        RefusedCase{"switch_not_0_or_1", &S::hl7Tls, [](Files) { return std::string("yes"); }, "\"HL7 TLS\"",
                    "0 or 1"},
        RefusedCase{"certificate_not_set", &S::certificateFile, [](Files) { return std::string(); },
                    "\"TLS Certificate File\"", "is not set"},
        RefusedCase{"certificate_missing", &S::certificateFile,
                    [](Files f) { return f.Folder() + "/none.pem"; }, "\"TLS Certificate File\"",
                    "No such file"},
        RefusedCase{"certificate_not_pem", &S::certificateFile,
                    [](Files f) { return f.Folder() + "/server.ext"; }, "\"TLS Certificate File\"",
                    "holds no PEM certificate"},
        RefusedCase{"key_of_another_certificate", &S::privateKeyFile, [](Files f) { return f.Key("other"); },
                    "\"TLS Private Key File\"", "does not match"},
        RefusedCase{"key_not_set", &S::privateKeyFile, [](Files) { return std::string(); },
                    "\"TLS Private Key File\"", "is not set"},
        RefusedCase{"ca_not_pem", &S::caFile, [](Files f) { return f.Key("ca"); }, "\"TLS CA File\"",
                    "holds no PEM certificate"},
        RefusedCase{"ca_missing", &S::caFile, [](Files f) { return f.Folder() + "/none-ca.pem"; },
                    "\"TLS CA File\"", "No such file"},
        RefusedCase{"address_malformed", &S::allowedDicomHosts,
                    [](Files) { return std::string("10.0.0.1, 10.0.0.300"); }, "\"Allowed DICOM Hosts\"",
                    "\"10.0.0.300\""},
        RefusedCase{"prefix_too_long", &S::allowedHL7Hosts, [](Files) { return std::string("10.0.0.0/33"); },
                    "\"Allowed HL7 Hosts\"", "0 to 32"},
        RefusedCase{"host_name_not_address", &S::allowedHL7Hosts,
                    [](Files) { return std::string("ris.example.org"); }, "\"Allowed HL7 Hosts\"",
                    "not an IPv4 address"},
        RefusedCase{"list_of_commas_only", &S::allowedDicomHosts, [](Files) { return std::string(" , "); },
                    "\"Allowed DICOM Hosts\"", "names no address"},
        RefusedCase{"ae_title_too_long", &S::allowedCallingAETitles,
                    [](Files) { return std::string("CT1,SEVENTEEN_CHARS_X"); },
                    "\"Allowed Calling AE Titles\"", "at most 16"}),
    NameByWhat());

// "DICOM TLS=1" and then "DICOM TLS=0" gave a port in the clear: of two lines for who may connect,
// neither is taken, and the start stops naming the setting. Each is given twice with one value, so
// that only the repetition can refuse it; a repeated ordinary setting stays harmless.
TEST(ServerAccess, ASettingGivenTwiceInItsSectionStopsTheStartNamingIt) {
  const TemporaryFolder folder{"reraz-access-twice"};
  const auto make = [&](const std::string& lines, std::string& error) {
    // Opening the file empties it, so each call starts afresh. The stream is a temporary that is
    // closed at the end of this statement, which puts the text on disk before the store loads it.
    std::ofstream(folder.File("key.conf"), std::ios::binary) << "[Settings]\n" << lines << "[Other]\n";
    SettingsStore store(folder.File("key.conf"));
    // Loading succeeds even with a repeated line; it is Make that refuses, from what Read passes
    // on to it.
    EXPECT_TRUE(store.Load());
    return ServerAccess::Make(ServerAccessSettings::Read(store, "Settings"), error);
  };
  // One value for each of Entries(), in the same order: an entry added there needs its value here.
  // Each must be acceptable when given once, as the second check in the loop expects success.
  const std::string values[] = {"0", "0", "", "", "", "CT1", "10.0.0.0/8", "10.0.0.1"};
  std::size_t index = 0;
  for (const ServerAccessSettings::Entry& entry : ServerAccessSettings::Entries()) {
    const std::string line = std::string(entry.name) + "=" + values[index++] + "\n";
    std::string error;
    // The two equal lines stand apart, with another setting between them, so the repetition must
    // be noticed across the section and not just between neighbours.
    EXPECT_FALSE(make(line + "HL7 Port=1\n" + line, error)) << entry.name;
    EXPECT_EQ(error, "\"" + std::string(entry.name) + "\" is set more than once");
    // The same line once in [Settings] and once in [Other] is no repetition, since only lines
    // within the section being read count.
    EXPECT_TRUE(make(line + "[Other]\n" + line, error)) << entry.name << ": " << error;
  }
  std::string error;
  const auto access = make("HL7 Port=1\nAllowed DICOM Hosts = 10.0.0.1\nHL7 Port=2\n", error);
  ASSERT_TRUE(access) << error;
  // Shows that the list between the two port lines took effect, spaces around the equals sign
  // included: had it been lost, the empty list would allow 10.0.0.2.
  EXPECT_FALSE(access->dicomHosts.Allows(Address("10.0.0.2")));
}

// An expired server certificate started without a word: a certificate that has expired, or expires
// within 30 days, is used with a warning on standard error; the start is not refused.
TEST(ServerAccess, ACertificateNearItsExpiryIsUsedWithAWarning) {
  const TlsCertificates& files = TlsCertificates::Shared();
  ASSERT_TRUE(files.Made());
  const struct {
    const char* what;
    const char* certificate;
    const char* warning;  // empty: none
  } cases[] = {
      {"expired yesterday", "expired", "expired on "},
      {"expires in two days", "server", "expires on "},
      {"expires in 400 days", "lasting", ""},
  };
  for (const auto& c : cases) {
    ServerAccessSettings settings = files.ServerTls(true, false);
    settings.certificateFile = files.Certificate(c.certificate);
    // Certificate and key change together, since a key of another certificate is refused.
    settings.privateKeyFile = files.Key(c.certificate);
    std::string error;
    // The capture must begin before Make, which writes the warnings, and is ended by
    // GetCapturedStderr; googletest allows one capture of standard error at a time.
    testing::internal::CaptureStderr();
    const auto access = ServerAccess::Make(settings, error);
    const std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(access) << c.what << ": " << error;
    // A certificate valid for 400 days is well past the 30-day limit, and standard error must then
    // stay wholly empty, not merely free of this warning.
    if (*c.warning == '\0') {
      EXPECT_EQ(journal, "") << c.what;
    } else {
      EXPECT_NE(journal.find("warning: the server certificate of \"TLS Certificate File\" (" +
                             settings.certificateFile + ") " + c.warning),
                std::string::npos)
          << c.what << ": " << journal;
    }
  }
}

// Mistakes that passed in silence: TLS files set while no port speaks TLS served in the clear, and a
// certificate that may not serve a TLS server started, for every modality to refuse. Each is a
// warning at start; the start goes on.
TEST(ServerAccess, SettingsThatCannotDoWhatTheySayAreWarnedOf) {
  const TlsCertificates& files = TlsCertificates::Shared();
  ASSERT_TRUE(files.Made());
  // Begins with the quotation mark that closes a setting's name: the cases put the opening mark
  // and the name in front, which gives "TLS CA File" is set, and so on.
  const std::string clearWarning =
      "\" is set, but neither \"DICOM TLS\" nor \"HL7 TLS\" is 1: both ports speak "
      "in the clear";
  // Begins with the parenthesis that closes the file's path, so the cases put the certificate's
  // path in front.
  const std::string usageWarning =
      ") may not serve a TLS server by its key usage or extended key usage: peers "
      "will refuse it";
  const struct {
    const char* what;
    bool tls;
    const char* certificate;  // empty: none
    bool caFile;
    std::vector<std::string> warnings;
  } cases[] = {
      {"TLS on, a server certificate", true, "lasting", true, {}},
      {"files without TLS",
       false,
       "lasting",
       true,
       {"\"TLS Certificate File" + clearWarning, "\"TLS Private Key File" + clearWarning,
        "\"TLS CA File" + clearWarning}},
      {"a CA file alone without TLS", false, "", true, {"\"TLS CA File" + clearWarning}},
      {"no TLS, no files", false, "", false, {}},
      {"a client's certificate",
       true,
       "client-only",
       false,
       {files.Certificate("client-only") + usageWarning}},
  };
  for (const auto& c : cases) {
    ServerAccessSettings settings;
    // Only the DICOM switch is written; the HL7 one stays empty, which counts as off.
    settings.dicomTls = c.tls ? "1" : "0";
    if (*c.certificate != '\0') {
      settings.certificateFile = files.Certificate(c.certificate);
      settings.privateKeyFile = files.Key(c.certificate);
    }
    if (c.caFile) settings.caFile = files.Certificate("ca");
    std::string error;
    testing::internal::CaptureStderr();
    const auto access = ServerAccess::Make(settings, error);
    const std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(access) << c.what << ": " << error;
    for (const std::string& warning : c.warnings)
      EXPECT_NE(journal.find(warning), std::string::npos) << c.what << ": " << journal;
    // Each warning is one line, so counting line ends shows that nothing beyond the expected ones
    // was written: three for the files without TLS, none for the first case.
    EXPECT_EQ(static_cast<std::size_t>(std::count(journal.begin(), journal.end(), '\n')), c.warnings.size())
        << c.what << ": " << journal;
  }
}

// A private key that every local user could read was used without a word. It is still used (the
// worklist keeps serving), with a warning at start; a key group may read it.
TEST(ServerAccess, APrivateKeyOpenToOtherUsersIsWarnedOf) {
  const TlsCertificates& files = TlsCertificates::Shared();
  ASSERT_TRUE(files.Made());
  TemporaryFolder folder{"reraz-key-mode"};
  const std::string key = folder.File("server.key");
  // A copy, so that the changes of mode below do not touch the key that other tests share.
  std::filesystem::copy_file(files.Key("lasting"), key);
  // The warned modes are those that let the group write or give other users any access, the bits
  // of 0027: 0640 has none of them, 0660 has 0020, and 0644 and 0604 have 0004.
  const struct {
    mode_t mode;
    bool warned;
  } cases[] = {{0600, false}, {0640, false}, {0400, false}, {0644, true}, {0660, true}, {0604, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
    ServerAccessSettings settings = files.ServerTls(true, false);
    settings.certificateFile = files.Certificate("lasting");
    settings.privateKeyFile = key;
    std::string error;
    testing::internal::CaptureStderr();
    const auto access = ServerAccess::Make(settings, error);
    const std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(access) << error;
    // The whole line is compared, mode included; %04o writes 0644 with its leading zero, as chmod
    // takes it.
    const std::string warning = Format(
        "warning: the private key of \"TLS Private Key File\" (%s) is open to other users (mode %04o): make "
        "it "
        "0600, or 0640 for a key group\n",
        key.c_str(), static_cast<unsigned>(c.mode));
    EXPECT_EQ(journal.find(warning) != std::string::npos, c.warned) << std::oct << c.mode << ": " << journal;
    // The "lasting" certificate brings no expiry warning of its own, so an accepted mode must
    // leave standard error empty.
    EXPECT_EQ(journal.empty(), !c.warned) << journal;
  }
}

TEST(ServerAccess, ServerFilesMakeOneContextForBothPorts) {
  ASSERT_TRUE(TlsCertificates::Shared().Made());
  const ServerAccessSettings settings = TlsCertificates::Shared().ServerTls(true, true);
  std::string error;
  const auto access = ServerAccess::Make(settings, error);
  ASSERT_TRUE(access) << error;
  // Checked before the comparison below, because two null contexts would be equal as well.
  // Equality there means that both ports hold the same context, not two made from the same files.
  EXPECT_TRUE(access->dicomTls);
  EXPECT_EQ(access->dicomTls, access->hl7Tls);
}

}  // namespace
