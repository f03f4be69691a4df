#include "worklist/HL7FieldMapping.h"

#include <fcntl.h>
#include <stdio.h>

#include <cstdio>
#include <cstring>

#include "worklist/StoreFiles.h"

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

bool WriteUint32(std::FILE* file, std::uint32_t value) {
  unsigned char bytes[4];
  PutLittleEndian32(bytes, value);
  return std::fwrite(bytes, 1, 4, file) == 4;
}

bool ReadUint32(std::FILE* file, std::uint32_t& value) {
  unsigned char bytes[4];
  if (std::fread(bytes, 1, 4, file) != 4) return false;
  value = GetLittleEndian32(bytes);
  return true;
}

bool ReadInt32(std::FILE* file, std::int32_t& value) {
  std::uint32_t bits = 0;
  if (!ReadUint32(file, bits)) return false;
  value = static_cast<std::int32_t>(bits);
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The mapping file at a path a person or a setting gave, opened as fopen's `mode` opens it ("rb" or
// "wb"), never one of the store's files (worklist/StoreFiles.h).
FileHandle OpenMappingFile(const std::string& path, const char* mode) {
  const bool writing = mode[0] == 'w';
  FileDescriptor file = OpenUnlessStoreFile(path, writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
  if (!file.IsOpen()) return nullptr;
  FileHandle handle(::fdopen(file.Get(), mode));
  if (handle) file.Release();
  return handle;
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

std::uint32_t HL7MappingEntrySinceVersion(HL7MappedColumn column) {
  return kColumnDefaults[static_cast<int>(column)].sinceVersion;
}

void ResetFieldMapping() { g_HL7FieldMapping.Publish(HL7FieldMapping::ResetValues()); }

int SaveFieldMapping(const std::string& path) {
  const std::shared_ptr<const HL7FieldMapping> mapping = g_HL7FieldMapping.Snapshot();

  FileHandle file = OpenMappingFile(path, "wb");
  if (!file) return HFM_CANNOT_OPEN;

  bool written = std::fwrite(kMagic, 1, sizeof kMagic, file.get()) == sizeof kMagic &&
                 WriteUint32(file.get(), HFM_CURRENT_VERSION);
  for (const HL7FieldMappingEntry& entry : mapping->entries) {
    if (!written) break;
    written = WriteUint32(file.get(), static_cast<std::uint32_t>(entry.segment)) &&
              WriteUint32(file.get(), static_cast<std::uint32_t>(entry.field)) &&
              WriteUint32(file.get(), static_cast<std::uint32_t>(entry.component));
  }
  // The writes are buffered: a full disk may only show when the buffer is flushed at close.
  const bool closed = std::fclose(file.release()) == 0;
  return written && closed ? HFM_DONE : HFM_WRITE_FAILED;
}

int LoadFieldMapping(const std::string& path) {
  FileHandle file = OpenMappingFile(path, "rb");
  if (!file) return HFM_CANNOT_OPEN;

  char magic[4];
  if (std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic) return HFM_SHORT_READ;
  if (std::memcmp(magic, kMagic, sizeof magic) != 0) return HFM_NOT_A_MAPPING_FILE;
  std::uint32_t version = 0;
  if (!ReadUint32(file.get(), version)) return HFM_SHORT_READ;
  if (version == 0) return HFM_NOT_A_MAPPING_FILE;

  // Entries the file's version does not hold keep their present values. The numbers are stored as
  // read; every reader of the table checks an entry before it uses it (HL7FieldMappingEntry::NamesPlace).
  bool complete = true;
  g_HL7FieldMapping.Update([&](HL7FieldMapping& next) {
    for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT && complete; ++i) {
      if (kColumnDefaults[i].sinceVersion > version) continue;
      HL7FieldMappingEntry& entry = next.entries[i];
      complete = ReadInt32(file.get(), entry.segment) && ReadInt32(file.get(), entry.field) &&
                 ReadInt32(file.get(), entry.component);
    }
    // A file cut short is a failed load, never a partial one: the table falls back to the reset values.
    if (!complete) next = HL7FieldMapping::ResetValues();
    return true;
  });
  return complete ? HFM_DONE : HFM_SHORT_READ;
}
