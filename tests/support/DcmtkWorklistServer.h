// dcmtk's worklist server (wlmscpfs) as a peer of the query clients: its folder holds one complete
// item per entry, made by dump2dcm, and a lockfile, as wlmscpfs wants.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"

// The texts go into the item as bytes, in the set `characterSet` names (empty: no (0008,0005)).
// Null accession number and study UID give ACC00<n> and 1.2.300.7.<n>.
struct DcmtkWorklistItem {
  const char* patientName;
  const char* patientId;
  const char* modality;
  const char* accessionNumber = nullptr;
  const char* studyInstanceUid = nullptr;
  const char* characterSet = "ISO_IR 100";
};

// dcmtk's worklist server on a free loopback port for the AE title WORKLIST, its folder holding
// one complete item per entry, made by dump2dcm.
class DcmtkWorklistServer {
 public:
  // `keepCharacterSets`: answer each item under its own (0008,0005) (wlmscpfs -csk); otherwise
  // wlmscpfs answers without one.
  // `options` go to wlmscpfs before its port (+xi: implicit VR little endian only).
  DcmtkWorklistServer(const std::string& root, const std::vector<DcmtkWorklistItem>& items,
                      bool keepCharacterSets = false, const std::vector<std::string>& options = {})
      : DcmtkWorklistServer(root, Dumps(items), keepCharacterSets, options) {}

  // Over items given as dcmtk dump texts, each made into one item file by dump2dcm.
  DcmtkWorklistServer(const std::string& root, const std::vector<std::string>& dumps, bool keepCharacterSets,
                      const std::vector<std::string>& options = {}) {
    folder = root + "/wlm";
    std::filesystem::create_directories(folder + "/WORKLIST");
    std::ofstream(folder + "/WORKLIST/lockfile").put('\n');
    int number = 0;
    for (const std::string& text : dumps) {
      const std::string dump = folder + "/item" + std::to_string(++number) + ".dump";
      std::ofstream(dump, std::ios::binary) << text;
      made = made &&
             RunProgram({"dump2dcm", dump, folder + "/WORKLIST/item" + std::to_string(number) + ".wl"}) == 0;
    }
    port = static_cast<std::uint16_t>(FreeLoopbackPort());
    const std::string portText = std::to_string(port);
    std::vector<std::string> command = {"wlmscpfs", "-dfp", folder, portText};
    if (keepCharacterSets) command.insert(command.begin() + 1, "-csk");
    command.insert(command.begin() + 1, options.begin(), options.end());
    pid = SpawnQuietly(command);
    // A busy machine may take long to start it; one that could not bind its port has ended, and
    // whatever answers that port then is not it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid > 0 && !LoopbackPortAnswers(port) && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
  }
  ~DcmtkWorklistServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool Ready() const { return made && pid > 0; }

  static std::vector<std::string> Dumps(const std::vector<DcmtkWorklistItem>& items) {
    std::vector<std::string> dumps;
    int number = 0;
    for (const DcmtkWorklistItem& item : items) {
      ++number;
      std::ostringstream out;
      if (*item.characterSet != '\0') out << "(0008,0005) CS [" << item.characterSet << "]\n";
      const std::string accession =
          item.accessionNumber ? item.accessionNumber : "ACC00" + std::to_string(number);
      const std::string studyUid =
          item.studyInstanceUid ? item.studyInstanceUid : "1.2.300.7." + std::to_string(number);
      out << "(0008,0050) SH [" << accession << "]\n"
          << "(0010,0010) PN [" << item.patientName << "]\n"
          << "(0010,0020) LO [" << item.patientId << "]\n"
          << "(0010,0030) DA [19700101]\n(0010,0040) CS [O]\n"
          << "(0020,000d) UI [" << studyUid << "]\n"
          << "(0032,1032) PN [SMITH^ANNA]\n(0032,1060) LO [EXAMINATION]\n"
          << "(0040,0100) SQ (Sequence with explicit length #=1)\n"
          << "  (fffe,e000) na (Item with explicit length #=1)\n"
          << "    (0008,0060) CS [" << item.modality << "]\n"
          << "    (0040,0001) AE [STATION1]\n    (0040,0002) DA [20261215]\n"
          << "    (0040,0003) TM [080000]\n    (0040,0006) PN [JONES^BOB]\n"
          << "    (0040,0007) LO [STEP]\n    (0040,0009) SH [SPS00" << number << "]\n"
          << "    (0040,0010) SH [STATION1]\n    (0040,0011) SH [ROOM1]\n"
          << "  (fffe,e00d) na\n(fffe,e0dd) na\n"
          << "(0040,1001) SH [RP00" << number << "]\n(0040,1003) SH [LOW]\n";
      dumps.push_back(out.str());
    }
    return dumps;
  }

  std::string folder;
  std::uint16_t port = 0;
  pid_t pid = -1;
  bool made = true;
};
