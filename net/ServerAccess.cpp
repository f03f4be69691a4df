#include "net/ServerAccess.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <errno.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"

namespace {

constexpr std::size_t kMaxAETitleLength = 16;

// The entries of a comma-separated list, without the spaces around them; blank entries are skipped.
std::vector<std::string> ListEntries(const std::string& text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string entry = Trim(std::string_view(text).substr(start, comma - start));
    if (!entry.empty()) entries.push_back(std::move(entry));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

// "0" or "1"; absent is 0.
bool ReadSwitch(const char* name, const std::string& text, bool& on, std::string& error) {
  const std::string value = Trim(text);
  on = value == "1";
  if (value.empty() || value == "0" || value == "1") return true;
  error = Format("\"%s\" is \"%s\": 0 or 1 expected", name, value.c_str());
  return false;
}

// A certificate about to expire is the operator's to renew before the modalities refuse it; one
// that has expired still serves, as refusing to start would stop the worklist as surely.
void WarnOfCertificateExpiry(const TlsContext& context, const std::string& file) {
  int daysLeft = 0;
  std::string notAfter;
  if (!context.CertificateExpiry(daysLeft, notAfter) || daysLeft >= kCertificateWarningDays) return;
  const std::string when = daysLeft < 0 ? "expired on " + notAfter
                                        : Format("expires on %s, in %d day(s)", notAfter.c_str(), daysLeft);
  DebugTrace(Format("%s: warning: the server certificate of \"TLS Certificate File\" (%s) %s",
                    program_invocation_short_name, file.c_str(), when.c_str()));
}

// A certificate that modalities will refuse whatever else is right; it is for the operator to mend,
// and the start goes on, as the worklist still serves in the clear where TLS is off.
void WarnOfCertificateUsage(const TlsContext& context, const std::string& file) {
  if (context.CertificateServesTlsServer()) return;
  DebugTrace(
      Format("%s: warning: the server certificate of \"TLS Certificate File\" (%s) may not serve a "
             "TLS server by its key usage or extended key usage: peers will refuse it",
             program_invocation_short_name, file.c_str()));
}

// A private key others may read is no longer the server's secret: whoever read it can pose as the
// server. Said at start, as an expiring certificate is; a key group may read it (0640).
void WarnOfOpenPrivateKey(const std::string& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || (status.st_mode & (S_IWGRP | S_IROTH | S_IWOTH)) == 0) return;
  DebugTrace(
      Format("%s: warning: the private key of \"TLS Private Key File\" (%s) is open to other users "
             "(mode %04o): make it 0600, or 0640 for a key group",
             program_invocation_short_name, file.c_str(), static_cast<unsigned>(status.st_mode & 07777)));
}

// Files named for TLS while no port speaks it: whoever set them meant TLS, and gets the clear.
void WarnOfUnusedTlsFiles(const ServerAccessSettings& settings) {
  const std::pair<const char*, const std::string*> files[] = {
      {"TLS Certificate File", &settings.certificateFile},
      {"TLS Private Key File", &settings.privateKeyFile},
      {"TLS CA File", &settings.caFile},
  };
  for (const auto& [name, value] : files) {
    if (Trim(*value).empty()) continue;
    DebugTrace(
        Format("%s: warning: \"%s\" is set, but neither \"DICOM TLS\" nor \"HL7 TLS\" is 1: both "
               "ports speak in the clear",
               program_invocation_short_name, name));
  }
}

// A list that says something must name something: "," alone would otherwise allow everyone.
bool NamesNothing(const std::string& text, std::size_t entries) {
  return entries == 0 && !Trim(text).empty();
}

}  // namespace

const std::vector<ServerAccessSettings::Entry>& ServerAccessSettings::Entries() {
  static const std::vector<Entry> entries = {
      {"DICOM TLS", &ServerAccessSettings::dicomTls},
      {"HL7 TLS", &ServerAccessSettings::hl7Tls},
      {"TLS Certificate File", &ServerAccessSettings::certificateFile},
      {"TLS Private Key File", &ServerAccessSettings::privateKeyFile},
      {"TLS CA File", &ServerAccessSettings::caFile},
      {"Allowed Calling AE Titles", &ServerAccessSettings::allowedCallingAETitles},
      {"Allowed DICOM Hosts", &ServerAccessSettings::allowedDicomHosts},
      {"Allowed HL7 Hosts", &ServerAccessSettings::allowedHL7Hosts},
  };
  return entries;
}

ServerAccessSettings ServerAccessSettings::Read(const SettingsStore& store, const std::string& section) {
  ServerAccessSettings settings;
  const std::vector<std::string> repeated = store.RepeatedNames(section);
  for (const Entry& entry : Entries()) {
    settings.*entry.field = store.GetString(section, entry.name).value_or("");
    const bool twice = std::any_of(repeated.begin(), repeated.end(), [&](const std::string& name) {
      return AsciiLower(name) == AsciiLower(entry.name);
    });
    if (twice) settings.repeated.push_back(entry.name);
  }
  return settings;
}

bool AddressList::Parse(const std::string& text, std::string& error) {
  ranges_.clear();
  const std::vector<std::string> entries = ListEntries(text);
  for (const std::string& entry : entries) {
    const std::size_t slash = entry.find('/');
    const std::string host = Trim(entry.substr(0, slash));
    unsigned prefix = 32;
    if (slash != std::string::npos) {
      const std::string bits = Trim(entry.substr(slash + 1));
      const char* end = bits.data() + bits.size();
      const auto [stop, failure] = std::from_chars(bits.data(), end, prefix);
      if (bits.empty() || failure != std::errc() || stop != end || prefix > 32) {
        error = Format("\"%s\" is not a prefix length from 0 to 32", entry.c_str());
        return false;
      }
    }
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) {
      error = Format("\"%s\" is not an IPv4 address or CIDR range", entry.c_str());
      return false;
    }
    const std::uint32_t mask = prefix == 0 ? 0u : ~0u << (32 - prefix);
    ranges_.push_back({ntohl(address.s_addr) & mask, mask});
  }
  if (NamesNothing(text, entries.size())) {
    error = Format("\"%s\" names no address", text.c_str());
    return false;
  }
  return true;
}

bool AddressList::Allows(const in_addr& address) const {
  if (ranges_.empty()) return true;
  const std::uint32_t host = ntohl(address.s_addr);
  for (const Range& range : ranges_)
    if ((host & range.mask) == range.network) return true;
  return false;
}

bool AETitleList::Parse(const std::string& text, std::string& error) {
  titles_ = ListEntries(text);
  for (const std::string& title : titles_) {
    bool printable = true;
    for (const char c : title) printable = printable && c >= 0x20 && c < 0x7F && c != '\\';
    if (title.size() > kMaxAETitleLength || !printable) {
      error = Format("\"%s\" is not an AE title (at most 16 characters, no backslash)", title.c_str());
      return false;
    }
  }
  if (NamesNothing(text, titles_.size())) {
    error = Format("\"%s\" names no AE title", text.c_str());
    return false;
  }
  return true;
}

bool AETitleList::Allows(const std::string& callingAETitle) const {
  if (titles_.empty()) return true;
  const std::string title = Trim(callingAETitle);
  for (const std::string& allowed : titles_)
    if (allowed == title) return true;
  return false;
}

std::shared_ptr<const ServerAccess> ServerAccess::Make(const ServerAccessSettings& settings,
                                                       std::string& error) {
  auto access = std::make_shared<ServerAccess>();
  if (!settings.repeated.empty()) {
    error = Format("\"%s\" is set more than once", settings.repeated.front().c_str());
    return nullptr;
  }
  bool dicomTls = false, hl7Tls = false;
  if (!ReadSwitch("DICOM TLS", settings.dicomTls, dicomTls, error)) return nullptr;
  if (!ReadSwitch("HL7 TLS", settings.hl7Tls, hl7Tls, error)) return nullptr;
  std::string listError;
  if (!access->callingAETitles.Parse(settings.allowedCallingAETitles, listError)) {
    error = "\"Allowed Calling AE Titles\": " + listError;
    return nullptr;
  }
  if (!access->dicomHosts.Parse(settings.allowedDicomHosts, listError)) {
    error = "\"Allowed DICOM Hosts\": " + listError;
    return nullptr;
  }
  if (!access->hl7Hosts.Parse(settings.allowedHL7Hosts, listError)) {
    error = "\"Allowed HL7 Hosts\": " + listError;
    return nullptr;
  }
  if (!dicomTls && !hl7Tls) WarnOfUnusedTlsFiles(settings);
  if (dicomTls || hl7Tls) {
    // Both ports share one context: the files are read once.
    std::shared_ptr<TlsContext> context =
        TlsContext::Create(TlsContext::Side::Server, settings.Files(), error);
    if (!context) return nullptr;
    WarnOfCertificateExpiry(*context, settings.certificateFile);
    WarnOfCertificateUsage(*context, settings.certificateFile);
    WarnOfOpenPrivateKey(settings.privateKeyFile);
    if (dicomTls) access->dicomTls = context;
    if (hl7Tls) access->hl7Tls = context;
  }
  return access;
}

void ReportRefusal(const std::string& text) { DebugTrace(g_ServerStrings[kServerName] + ": " + text); }

std::string DottedAddress(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}
