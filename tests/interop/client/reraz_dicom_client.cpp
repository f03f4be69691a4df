// Runs one verification or one worklist query against a DICOM node with the system's own clients,
// so that tests can drive them from the command line:
//
//   reraz_dicom_client echo|find --peer AE --host HOST --port PORT [--calling AE] [--data-dir DIR]
//                      [--timeout SECONDS] [--service-timeout-ms MS] [--modality M] [--station AE]
//                      [--date YYYYMMDD] [--key GGGG,EEEE=VALUE]... [--debug]
//
// The association log is written below DIR/.Log Files/ as the system writes it. Standard output
// gets, for a query, the dump of every data set returned, then "Result: true" or "Result: false"
// and "Reason: " with what the operator is told beneath the localised text (empty on success).
// The exit status is 0 when the client returned true, 1 when it returned false, 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/requester/MCEchoSCU.h"
#include "net/requester/MCWorklistSCU.h"
#include "platform/ServerState.h"

namespace {

int Usage(const char* message) {
  std::fprintf(stderr, "reraz_dicom_client: %s\n", message);
  return 2;
}

bool ParseKey(const std::string& text, MCNetFieldArray& identifier) {
  unsigned group = 0;
  unsigned element = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4x,%4x=%n", &group, &element, &used) != 2 || used == 0) return false;
  const std::string value = text.substr(static_cast<std::size_t>(used));
  MCNetField field;
  field.SetValue(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element),
                 static_cast<std::uint32_t>(value.size()), value.data());
  identifier.SetField(&field);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("echo or find expected");
  const std::string mode = argv[1];
  std::string peer, host, calling = "RERAZ", dataDir = ".", modality, station, date;
  int port = 0;
  MCNetFieldArray identifier;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--debug") {
      g_DebugMode = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(("a value is missing after " + option).c_str());
    const std::string value = argv[++i];
    if (option == "--peer")
      peer = value;
    else if (option == "--host")
      host = value;
    else if (option == "--port")
      port = std::atoi(value.c_str());
    else if (option == "--calling")
      calling = value;
    else if (option == "--data-dir")
      dataDir = value;
    else if (option == "--timeout")
      MCEchoSCU::timeoutSeconds = MCWorklistSCU::timeoutSeconds = std::atoi(value.c_str());
    else if (option == "--service-timeout-ms")
      MCServiceCU::serviceTimeoutMs = static_cast<std::uint32_t>(std::atol(value.c_str()));
    else if (option == "--modality")
      modality = value;
    else if (option == "--station")
      station = value;
    else if (option == "--date")
      date = value;
    else if (option == "--key") {
      if (!ParseKey(value, identifier)) return Usage("--key expects GGGG,EEEE=VALUE");
    } else {
      return Usage(("unknown option " + option).c_str());
    }
  }
  if (peer.empty() || host.empty()) return Usage("--peer and --host are required");
  g_ProgramName.Set("reraz_dicom_client");
  g_ProgramVersion.Set("test driver");
  g_ServerStrings.SetAll({"reraz_dicom_client", "test driver", calling, dataDir + "/Worklist.db"});

  bool result = false;
  RequesterOutcome outcome;
  if (mode == "echo") {
    EchoRun echo(peer, host, port);
    result = echo.Join();
    outcome = echo.Outcome();
  } else if (mode == "find") {
    std::vector<MCNetFieldArray> rows;
    WorklistQueryRun query(peer, host, port, identifier, modality, station, date, &rows);
    result = query.Join();
    outcome = query.Outcome();
    for (MCNetFieldArray& row : rows) std::printf("Data set:\n%s", row.Dump().c_str());
  } else {
    return Usage("echo or find expected");
  }
  std::printf("Result: %s\nReason: %s\n", result ? "true" : "false", outcome.reason.c_str());
  return result ? 0 : 1;
}
