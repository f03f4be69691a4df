#include "worklist/HL7FieldMapping.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "worklist/StoreFiles.h"
#include "worklist/WorklistTable.h"

namespace {

struct MappedColumnDefaults {
  WorklistItem::TextField member;
  HL7FieldMappingEntry reset;
  HL7FieldMappingEntry startUp;
  std::uint32_t sinceVersion;
};

// In position order (HL7MappedColumn).
constexpr std::array<MappedColumnDefaults, HL7_MAPPED_COLUMN_COUNT> kColumnDefaults = {{
    {&WorklistItem::PATIENT_ID, {HL7_PID, 3, 1}, {HL7_PID, 3, 1}, 1},
    {&WorklistItem::PATIENT_NAME, {HL7_PID, 5, 1}, {HL7_PID, 5, 0}, 1},
    {&WorklistItem::PATIENT_BIRTHDATE, {HL7_PID, 7, 1}, {HL7_PID, 7, 1}, 1},
    {&WorklistItem::PATIENT_SEX, {HL7_PID, 8, 1}, {HL7_PID, 8, 1}, 1},
    {&WorklistItem::PATIENT_TELEPHONE_NUMBER, {HL7_PID, 13, 1}, {HL7_PID, 13, 1}, 3},
    {&WorklistItem::PATIENT_ADDRESS, {HL7_PID, 11, 1}, {HL7_PID, 11, 1}, 3},
    {&WorklistItem::SCHEDULED_PROCEDURE_STATUS, {HL7_ORC, 5, 1}, {HL7_ORC, 5, 1}, 1},
    {&WorklistItem::ACCESSION_NUMBER, {HL7_ORC, 2, 1}, {HL7_ORC, 2, 1}, 1},
    {&WorklistItem::REQUESTING_PHYSICIAN_NAME, {HL7_OBR, 16, 1}, {HL7_OBR, 16, 1}, 1},
    {&WorklistItem::REFERRING_PHYSICIAN_NAME, {HL7_PV1, 8, 1}, {HL7_PV1, 8, 1}, 2},
    {&WorklistItem::REQUESTED_PROCEDURE_DESCRIPTION, {HL7_OBR, 4, 2}, {HL7_OBR, 4, 2}, 1},
    {&WorklistItem::MODALITY, {HL7_OBR, 18, 1}, {HL7_OBR, 18, 1}, 1},
    {&WorklistItem::START_DATE, {HL7_ORC, 15, 1}, {HL7_ORC, 15, 1}, 1},
    {&WorklistItem::SCHEDULED_PERFORMING_PHYSICIAN_NAME, {HL7_OBR, 34, 1}, {HL7_OBR, 34, 1}, 1},
    {&WorklistItem::SCHEDULED_PROCEDURE_STEP_ID, {HL7_OBR, 4, 1}, {HL7_OBR, 4, 1}, 1},
    {&WorklistItem::SCHEDULED_STATION_AE_TITLE, {HL7_OBR, 21, 1}, {HL7_OBR, 21, 1}, 1},
    {&WorklistItem::SCHEDULED_STATION_NAME, {HL7_OBR, 24, 1}, {HL7_OBR, 24, 1}, 1},
    {&WorklistItem::REQUESTED_PROCEDURE_ID, {HL7_OBR, 4, 1}, {HL7_OBR, 4, 1}, 1},
    {&WorklistItem::REQUESTED_PROCEDURE_PRIORITY, {HL7_OBR, 27, 1}, {HL7_OBR, 27, 1}, 1},
    {&WorklistItem::STUDY_INSTANCE_UID, {HL7_ZDS, 1, 0}, {HL7_ZDS, 1, 0}, 1},
    {&WorklistItem::STUDY_DESCRIPTION, {HL7_OBR, 20, 0}, {HL7_OBR, 20, 0}, 4},
    {&WorklistItem::MEDICAL_ALERTS, {HL7_AL1, 3, 1}, {HL7_AL1, 3, 1}, 5},
    {&WorklistItem::ALLERGIES, {HL7_AL1, 3, 1}, {HL7_AL1, 3, 1}, 5},
    {&WorklistItem::PRE_MEDICATION, {HL7_OBX, 5, 1}, {HL7_OBX, 5, 1}, 5},
    {&WorklistItem::SCHEDULED_PROCEDURE_STEP_DESCRIPTION, {HL7_OBR, 4, 2}, {HL7_OBR, 4, 2}, 5},
    {&WorklistItem::SCHEDULED_PROCEDURE_STEP_COMMENTS, {HL7_OBR, 31, 1}, {HL7_OBR, 31, 1}, 5},
    {&WorklistItem::REQUESTED_CONTRAST_AGENT, {HL7_OBR, 13, 1}, {HL7_OBR, 13, 1}, 5},
    {&WorklistItem::SCHEDULED_PROCEDURE_STEP_LOCATION, {HL7_OBR, 25, 1}, {HL7_OBR, 25, 1}, 5},
    {&WorklistItem::NAME_OF_PHYSICIAN_READING_STUDY, {HL7_OBR, 32, 0}, {HL7_OBR, 32, 1}, 6},
}};

constexpr char kMagic[4] = {'V', 'H', 'F', 'M'};

// The file's integers are 32-bit little-endian whatever the machine.
void PutLittleEndian32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t GetLittleEndian32(const unsigned char* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return value;
}

constexpr std::size_t kHeaderBytes = 8;  // the magic and the version
constexpr std::size_t kEntryBytes = 12;  // segment index, field, component
// What the load reads at most: the header and the 29 entries of version 6 and later. Bytes behind
// the last entry are ignored, so no more of a larger file is read.
constexpr std::size_t kLongestRead = kHeaderBytes + kEntryBytes * HL7_MAPPED_COLUMN_COUNT;

// How many entries a file of the version holds.
int EntriesOfVersion(std::uint32_t version) {
  int count = 0;
  for (const MappedColumnDefaults& column : kColumnDefaults) count += column.sinceVersion <= version;
  return count;
}

// What names no place in a message in an entry a file gives, or empty when it names one (or field 0,
// none). Such an entry is read as it is, as the file says it: its column stays empty, since the
// parse and the builder take a value only from an entry that names a place (NamesPlace).
std::string EntryNote(int position, int column, const HL7FieldMappingEntry& entry) {
  const auto says = [&](const char* what, std::int32_t value) {
    return "entry " + std::to_string(position) + " names " + what + " " + std::to_string(value) + ": " +
           HL7MappedColumnName(static_cast<HL7MappedColumn>(column)) + " stays empty";
  };
  if (entry.segment < 0 || entry.segment >= HL7_SEGMENT_KIND_COUNT) return says("segment", entry.segment);
  if (entry.field < 0) return says("field", entry.field);
  if (entry.component < 0) return says("component", entry.component);
  return {};
}

// Checks the file's bytes whole and, only when all of them can be used, puts its entries into
// `mapping`; the entries its version does not hold keep their values. The result code, with
// `reason` saying what is wrong when it is not HFM_DONE, and a note for every entry that names no
// place in a message.
int ReadMappingBytes(const std::string& bytes, HL7FieldMapping& mapping, std::string& reason,
                     std::vector<std::string>& notes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.empty()) {
    reason = "it is empty";
    return HFM_SHORT_READ;
  }
  if (bytes.size() >= sizeof kMagic && std::memcmp(in, kMagic, sizeof kMagic) != 0) {
    reason = "it does not begin with \"VHFM\"";
    return HFM_NOT_A_MAPPING_FILE;
  }
  if (bytes.size() < kHeaderBytes) {
    reason = "cut inside its header, after " + std::to_string(bytes.size()) + " of 8 bytes";
    return HFM_SHORT_READ;
  }
  const std::uint32_t version = GetLittleEndian32(in + 4);
  if (version == 0) {
    reason = "its version is 0";
    return HFM_NOT_A_MAPPING_FILE;
  }
  const int expected = EntriesOfVersion(version);
  const std::size_t present = (bytes.size() - kHeaderBytes) / kEntryBytes;
  if (present < static_cast<std::size_t>(expected)) {
    reason = "cut after " + std::to_string(present) + " of " + std::to_string(expected) + " entries";
    return HFM_SHORT_READ;
  }
  HL7FieldMapping read = mapping;
  std::vector<std::string> entryNotes;
  const unsigned char* at = in + kHeaderBytes;
  for (int i = 0, position = 1; i < HL7_MAPPED_COLUMN_COUNT; ++i) {
    if (kColumnDefaults[i].sinceVersion > version) continue;
    HL7FieldMappingEntry& entry = read.entries[i];
    entry.segment = static_cast<std::int32_t>(GetLittleEndian32(at));
    entry.field = static_cast<std::int32_t>(GetLittleEndian32(at + 4));
    entry.component = static_cast<std::int32_t>(GetLittleEndian32(at + 8));
    at += kEntryBytes;
    if (std::string note = EntryNote(position++, i, entry); !note.empty())
      entryNotes.push_back(std::move(note));
  }
  mapping = read;
  notes = std::move(entryNotes);
  return HFM_DONE;
}

}  // namespace

SharedHL7FieldMapping g_HL7FieldMapping;

HL7FieldMapping HL7FieldMapping::StartUpValues() {
  HL7FieldMapping mapping;
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) mapping.entries[i] = kColumnDefaults[i].startUp;
  return mapping;
}

HL7FieldMapping HL7FieldMapping::ResetValues() {
  HL7FieldMapping mapping;
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) mapping.entries[i] = kColumnDefaults[i].reset;
  return mapping;
}

SharedHL7FieldMapping::SharedHL7FieldMapping()
    : m_current(std::make_shared<const HL7FieldMapping>(HL7FieldMapping::StartUpValues())) {}

std::shared_ptr<const HL7FieldMapping> SharedHL7FieldMapping::Snapshot() const {
  std::lock_guard lock(m_snapshotMutex);
  return m_current;
}

void SharedHL7FieldMapping::Publish(const HL7FieldMapping& mapping) {
  auto next = std::make_shared<const HL7FieldMapping>(mapping);
  std::lock_guard lock(m_snapshotMutex);
  m_current.swap(next);
  // The old table is released outside the lock, by `next`, or later by its last reader.
}

WorklistItem::TextField HL7MappedColumnMember(HL7MappedColumn column) {
  return kColumnDefaults[static_cast<int>(column)].member;
}

const char* HL7MappedColumnName(HL7MappedColumn column) {
  for (const WorklistColumn& named : kWorklistTextColumns)
    if (named.field == HL7MappedColumnMember(column)) return named.name;
  return "";
}

std::uint32_t HL7MappingEntrySinceVersion(HL7MappedColumn column) {
  return kColumnDefaults[static_cast<int>(column)].sinceVersion;
}

void ResetFieldMapping() { g_HL7FieldMapping.Publish(HL7FieldMapping::ResetValues()); }

int SaveFieldMapping(const std::string& path) {
  return SaveFieldMapping(path, *g_HL7FieldMapping.Snapshot());
}

int SaveFieldMapping(const std::string& path, const HL7FieldMapping& mapping) {
  std::string bytes(kMagic, sizeof kMagic);
  const auto put = [&](std::uint32_t value) {
    unsigned char out[4];
    PutLittleEndian32(out, value);
    bytes.append(reinterpret_cast<const char*>(out), sizeof out);
  };
  put(HFM_CURRENT_VERSION);
  for (const HL7FieldMappingEntry& entry : mapping.entries) {
    put(static_cast<std::uint32_t>(entry.segment));
    put(static_cast<std::uint32_t>(entry.field));
    put(static_cast<std::uint32_t>(entry.component));
  }
  // Never one of the store's files (worklist/StoreFiles.h); and a new file renamed over the old,
  // so that a crash or a full disk never leaves a cut one.
  if (IsStoreFile(path)) {
    errno = EPERM;
    return HFM_CANNOT_OPEN;
  }
  switch (ReplaceFile(path, bytes)) {
    case FileReplaceResult::Replaced:
      return HFM_DONE;
    case FileReplaceResult::CannotCreate:
      return HFM_CANNOT_OPEN;
    case FileReplaceResult::CannotWrite:
      break;
  }
  return HFM_WRITE_FAILED;
}

namespace {

// The file at `path` read into `mapping` when it can be used; the result code, `reason` saying
// what is wrong when it is not HFM_DONE, and the entries' notes, each naming the file.
int ReadMappingFile(const std::string& path, HL7FieldMapping& mapping, std::string& reason,
                    std::vector<std::string>& notes) {
  std::string bytes;
  switch (ReadSiteFile(path, kLongestRead, bytes, reason)) {
    case SiteFileRead::Missing:
      reason = "it is not there";
      return HFM_CANNOT_OPEN;
    case SiteFileRead::Refused:
      return HFM_CANNOT_OPEN;
    case SiteFileRead::Read:
      break;
  }
  const int result = ReadMappingBytes(bytes, mapping, reason, notes);
  for (std::string& note : notes) note = "the field mapping " + path + ": " + note;
  return result;
}

}  // namespace

int ReadFieldMappingFile(const std::string& path, HL7FieldMapping& mapping, std::string* fault,
                         std::vector<std::string>* notes) {
  std::string reason;
  std::vector<std::string> entryNotes;
  const int result = ReadMappingFile(path, mapping, reason, entryNotes);
  if (fault != nullptr) *fault = result == HFM_DONE ? std::string() : FieldMappingFault(path, reason);
  if (notes != nullptr) *notes = std::move(entryNotes);
  return result;
}

int LoadFieldMapping(const std::string& path, std::string* fault, std::vector<std::string>* notes) {
  int result = HFM_CANNOT_OPEN;
  // The whole file is checked before any entry takes effect: one that cannot be used leaves the
  // table as it was.
  g_HL7FieldMapping.Update([&](HL7FieldMapping& next) {
    result = ReadFieldMappingFile(path, next, fault, notes);
    return result == HFM_DONE;
  });
  return result;
}

std::string FieldMappingFileFault(const std::string& path) {
  HL7FieldMapping scratch = *g_HL7FieldMapping.Snapshot();
  std::string reason;
  std::vector<std::string> notes;
  if (SiteFileIsMissing(path) || ReadMappingFile(path, scratch, reason, notes) == HFM_DONE) return {};
  return FieldMappingFault(path, reason);
}

std::string FieldMappingFault(const std::string& path, const std::string& reason) {
  return "the field mapping " + path + " cannot be used: " + reason;
}
