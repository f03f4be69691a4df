/*
 * Checks that a program's path yields its base name, the name and executable path of its service,
 * and the path of its settings key. The parameterized test runs the derivation as a chain: the
 * base name feeds the service name, which feeds the last two, so an early mistake also shows in
 * the later checks. A plain test pins the version texts and the name of the test binary itself.
 */
#include "manager/app/ProgramInfo.h"

#include <gtest/gtest.h>

#include "tests/support/CaseNames.h"

namespace {

// The input is programPath; what labels the case, and the other strings are the results expected.
struct ProgramNameCase {
  const char* what;
  const char* programPath;
  const char* programName;
  const char* serviceName;
  const char* serviceExecutable;
  const char* settingsKeyPath;
};

// For "/opt/lab/Lab Server.exe" the folder and ".exe" go, "Server" becomes "Service", and the
// service path is the old folder plus "Lab Service", with no extension put back.
const ProgramNameCase kProgramNameCases[] = {
    {"product name", "/opt/reraz/RerazWorklistServer", "RerazWorklistServer", "RerazWorklistService",
     "/opt/reraz/RerazWorklistService", "SOFTWARE\\Corvane\\RerazWorklistService\\Settings\\"},
    {"blank and extension", "/opt/lab/Lab Server.exe", "Lab Server", "Lab Service", "/opt/lab/Lab Service",
     "SOFTWARE\\Corvane\\Lab Service\\Settings\\"},
    {"no Server: the service is the program itself", "/usr/bin/worklist", "worklist", "worklist",
     "/usr/bin/worklist", "SOFTWARE\\Corvane\\worklist\\Settings\\"},
    {"lower-case server stays", "/usr/bin/server", "server", "server", "/usr/bin/server",
     "SOFTWARE\\Corvane\\server\\Settings\\"},
    {"every occurrence", "/x/ServerServer", "ServerServer", "ServiceService", "/x/ServiceService",
     "SOFTWARE\\Corvane\\ServiceService\\Settings\\"},
    {"cut at the last dot only", "/x/My.Server.bin", "My.Server", "My.Service", "/x/My.Service",
     "SOFTWARE\\Corvane\\My.Service\\Settings\\"},
};

// CTest shows the case by its name, not by its bytes.
void PrintTo(const ProgramNameCase& c, std::ostream* out) { *out << c.what; }

class ProgramNames : public testing::TestWithParam<ProgramNameCase> {};

TEST_P(ProgramNames, FollowTheProgramFile) {
  const ProgramNameCase& c = GetParam();
  const std::string name = ProgramBaseName(c.programPath);
  EXPECT_EQ(name, c.programName);
  const std::string service = ServiceNameFor(name);
  EXPECT_EQ(service, c.serviceName);
  EXPECT_EQ(ServiceExecutablePathFor(ProgramFolderOf(c.programPath), service), c.serviceExecutable);
  EXPECT_EQ(SettingsKeyPathFor(service), c.settingsKeyPath);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramNames, testing::ValuesIn(kProgramNameCases), NameByWhat());

TEST(ProgramInfo, VersionTexts) {
  EXPECT_EQ(g_ServerVersion, "2.4.6.0");
  EXPECT_EQ(BuildVersionText(), "1.0.0.0");  // the test build sets no version
  // Holds as long as the test binary is built under this name.
  EXPECT_EQ(ProgramBaseName(RunningProgramPath()), "tests_manager");
}

}  // namespace
