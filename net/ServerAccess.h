// Who may connect: TLS on the DICOM and HL7 ports and the allow-lists of calling AE titles and of
// peer addresses. All of it is off until a site sets it; with none of these settings the server
// serves everyone in the clear, as it always has.
//
// The settings are read as texts, checked and turned into one immutable ServerAccess at start: the
// TLS context (certificate and key loaded once) and the parsed lists. A setting that cannot be
// used stops the start instead of letting the server run with less protection than was asked for.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/tls/TlsContext.h"

class SettingsStore;

// The settings as stored, one text each; empty when absent.
struct ServerAccessSettings {
  std::string dicomTls;                // "DICOM TLS": 0 or 1
  std::string hl7Tls;                  // "HL7 TLS": 0 or 1
  std::string certificateFile;         // "TLS Certificate File" (PEM)
  std::string privateKeyFile;          // "TLS Private Key File" (PEM)
  std::string caFile;                  // "TLS CA File" (PEM): when set, peers must show a certificate from it
  std::string allowedCallingAETitles;  // "Allowed Calling AE Titles": comma-separated, empty for all
  std::string allowedDicomHosts;       // "Allowed DICOM Hosts": IPv4 addresses and CIDR ranges
  std::string allowedHL7Hosts;         // "Allowed HL7 Hosts": the same
  // Those of the settings above that their section gives more than once: which line was meant is
  // anybody's guess, so none is taken.
  std::vector<std::string> repeated;

  // The setting names, each with its field, in the order the README lists them.
  struct Entry {
    const char* name;
    std::string ServerAccessSettings::*field;
  };
  static const std::vector<Entry>& Entries();
  // Every setting of the section of a loaded store.
  static ServerAccessSettings Read(const SettingsStore& store, const std::string& section);
  TlsFiles Files() const { return {certificateFile, privateKeyFile, caFile}; }
};

// IPv4 addresses and CIDR ranges ("10.1.2.3", "192.168.0.0/16"); empty allows every address.
class AddressList {
 public:
  // False for anything that is not such a list, with the entry that is not in `error`.
  bool Parse(const std::string& text, std::string& error);
  bool Allows(const in_addr& address) const;
  bool Empty() const { return ranges_.empty(); }

 private:
  struct Range {
    std::uint32_t network;  // host order, already masked
    std::uint32_t mask;
  };
  std::vector<Range> ranges_;
};

// Calling AE titles compared as DICOM compares them: exactly, without the padding spaces at either
// end. Empty allows every title.
class AETitleList {
 public:
  // False for an entry longer than 16 characters or with a character an AE title may not hold.
  bool Parse(const std::string& text, std::string& error);
  bool Allows(const std::string& callingAETitle) const;
  bool Empty() const { return titles_.empty(); }

 private:
  std::vector<std::string> titles_;
};

inline constexpr int kCertificateWarningDays = 30;

struct ServerAccess {
  std::shared_ptr<TlsContext> dicomTls;  // null: the DICOM port speaks in the clear
  std::shared_ptr<TlsContext> hl7Tls;    // null: the HL7 port does
  AETitleList callingAETitles;
  AddressList dicomHosts;
  AddressList hl7Hosts;

  // Checks every setting and loads the TLS files. Null when one cannot be used, with `error`
  // naming the setting and the cause. A server certificate that has expired, or expires within
  // kCertificateWarningDays, is used all the same, with a warning on standard error.
  static std::shared_ptr<const ServerAccess> Make(const ServerAccessSettings& settings, std::string& error);
};

// One line of the service's log (standard error, which the journal keeps) for a connection refused
// or ended before it was served.
void ReportRefusal(const std::string& text);

// The dotted form of an address, for the logs.
std::string DottedAddress(const in_addr& address);
