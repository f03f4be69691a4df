// Where each worklist column sits in an HL7 order message, and the binary mapping file (.hfm) that
// stores such a table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "worklist/WorklistItem.h"

// Segment kinds by their index in a mapping entry (and in HL7Message::segments).
enum HL7SegmentIndex : std::int32_t {
  HL7_MSH = 0,
  HL7_PID = 1,
  HL7_PV1 = 2,
  HL7_ORC = 3,
  HL7_OBR = 4,
  HL7_ZDS = 5,
  HL7_SCH = 6,
  HL7_AL1 = 7,
  HL7_OBX = 8,
};
inline constexpr int HL7_SEGMENT_KIND_COUNT = 9;

// The 29 mapped columns, in the position order of the mapping file. START_DATE's entry feeds
// START_DATE and START_TIME.
enum class HL7MappedColumn : int {
  PATIENT_ID,
  PATIENT_NAME,
  PATIENT_BIRTHDATE,
  PATIENT_SEX,
  PATIENT_TELEPHONE_NUMBER,
  PATIENT_ADDRESS,
  SCHEDULED_PROCEDURE_STATUS,
  ACCESSION_NUMBER,
  REQUESTING_PHYSICIAN_NAME,
  REFERRING_PHYSICIAN_NAME,
  REQUESTED_PROCEDURE_DESCRIPTION,
  MODALITY,
  START_DATE,
  SCHEDULED_PERFORMING_PHYSICIAN_NAME,
  SCHEDULED_PROCEDURE_STEP_ID,
  SCHEDULED_STATION_AE_TITLE,
  SCHEDULED_STATION_NAME,
  REQUESTED_PROCEDURE_ID,
  REQUESTED_PROCEDURE_PRIORITY,
  STUDY_INSTANCE_UID,
  STUDY_DESCRIPTION,
  MEDICAL_ALERTS,
  ALLERGIES,
  PRE_MEDICATION,
  SCHEDULED_PROCEDURE_STEP_DESCRIPTION,
  SCHEDULED_PROCEDURE_STEP_COMMENTS,
  REQUESTED_CONTRAST_AGENT,
  SCHEDULED_PROCEDURE_STEP_LOCATION,
  NAME_OF_PHYSICIAN_READING_STUDY,
};
inline constexpr int HL7_MAPPED_COLUMN_COUNT = 29;

// One column's place: segment index, field (1 = first field behind the segment name; in MSH field f
// is MSH-(f+1); 0 = not mapped) and component (0 = the whole field, c = the c-th "^" component).
struct HL7FieldMappingEntry {
  std::int32_t segment = 0;
  std::int32_t field = 0;
  std::int32_t component = 0;

  // Whether the entry names a real place in a message. A table may come from elsewhere than a
  // checked mapping file (the dialog's numbers), so every reader asks this before it indexes
  // anything with them.
  bool NamesPlace() const {
    return segment >= 0 && segment < HL7_SEGMENT_KIND_COUNT && field > 0 && component >= 0;
  }

  bool operator==(const HL7FieldMappingEntry&) const = default;
};

struct HL7FieldMapping {
  std::array<HL7FieldMappingEntry, HL7_MAPPED_COLUMN_COUNT> entries{};

  // The table a process starts with, before any file is loaded or the table is reset.
  static HL7FieldMapping StartUpValues();
  // The table of ResetFieldMapping ("Load Default"). Differs from the start-up table in
  // PATIENT_NAME and NAME_OF_PHYSICIAN_READING_STUDY.
  static HL7FieldMapping ResetValues();

  HL7FieldMappingEntry& operator[](HL7MappedColumn column) { return entries[static_cast<int>(column)]; }
  const HL7FieldMappingEntry& operator[](HL7MappedColumn column) const {
    return entries[static_cast<int>(column)];
  }

  bool operator==(const HL7FieldMapping&) const = default;
};

// The process-wide table. Connection threads parse messages while the manager may replace the
// table, so it is published as whole immutable snapshots: a reader takes one snapshot and works
// with it, and never sees half of an old table and half of a new one.
class SharedHL7FieldMapping {
 public:
  SharedHL7FieldMapping();

  std::shared_ptr<const HL7FieldMapping> Snapshot() const;
  // Replaces the whole table.
  void Publish(const HL7FieldMapping& mapping);

  // Runs `change` on a copy of the current table and publishes the copy when `change` returns
  // true. Writers are serialised, so two read-modify-write changes never lose one another.
  template <typename Change>
  bool Update(Change&& change) {
    std::lock_guard writer(m_writerMutex);
    HL7FieldMapping next = *Snapshot();
    if (!change(next)) return false;
    Publish(next);
    return true;
  }

 private:
  mutable std::mutex m_snapshotMutex;
  std::mutex m_writerMutex;
  std::shared_ptr<const HL7FieldMapping> m_current;
};

extern SharedHL7FieldMapping g_HL7FieldMapping;

// Result codes of SaveFieldMapping and LoadFieldMapping.
enum HL7MappingFileResult : int {
  HFM_DONE = 0,
  HFM_CANNOT_OPEN = 1,
  HFM_SHORT_READ = 2,
  HFM_NOT_A_MAPPING_FILE = 3,
  HFM_WRITE_FAILED = 4,
};

// The version SaveFieldMapping writes; files of versions 1 to 5 hold fewer entries.
inline constexpr std::uint32_t HFM_CURRENT_VERSION = 6;

// The record field that a column's entry fills (for START_DATE: START_DATE; the parser and the builder
// handle START_TIME beside it).
WorklistItem::TextField HL7MappedColumnMember(HL7MappedColumn column);
// The column's name in the WORKLIST table ("PATIENT_NAME").
const char* HL7MappedColumnName(HL7MappedColumn column);

// Whether a column takes its mapped field from every AL1 segment of an order, each one of its values
// ("\" between them), where any other takes the first segment of its kind: the medical alerts and
// allergies, of several values in DICOM (LO, VM 1-n), that order systems send one AL1 each.
inline bool TakesEveryAL1(HL7MappedColumn column, const HL7FieldMappingEntry& entry) {
  return (column == HL7MappedColumn::MEDICAL_ALERTS || column == HL7MappedColumn::ALLERGIES) &&
         entry.segment == HL7_AL1;
}

// The lowest mapping-file version that holds the entry of a column.
std::uint32_t HL7MappingEntrySinceVersion(HL7MappedColumn column);

void ResetFieldMapping();
// Writes the table as a version 6 file: a new file beside the old one, synced and renamed over it
// (platform/Files.h, ReplaceFile), so that a crash or a full disk leaves the old file or the new
// one whole. HFM_CANNOT_OPEN when no new file can be made there (or the path is one of the store's
// files), HFM_WRITE_FAILED when it cannot be written whole; the old file is then as it was.
int SaveFieldMapping(const std::string& path);
// The same for a table that is not (yet) the process's: the field mapping dialog saves the table it
// shows before it puts it in force.
int SaveFieldMapping(const std::string& path, const HL7FieldMapping& mapping);
// Reads a mapping file of any version from 1 up, used whole or not at all: the file is opened
// without waiting (no FIFO, device or folder is read), and its header, version and entry count are
// checked before any entry takes effect. A file that fails leaves the table as it was:
// HFM_CANNOT_OPEN (missing, unreadable, no regular file), HFM_SHORT_READ (cut short),
// HFM_NOT_A_MAPPING_FILE (another magic, version 0), and `fault`, when given, names the file and
// says what is wrong (FieldMappingFault). Every value is read as the file holds it: an entry whose
// segment index, field or component names no place in a message (a negative number, a segment
// past OBX) leaves its column empty, and `notes`, when given, gets one line for each ("the field
// mapping <path>: entry 2 names field -1: PATIENT_NAME stays empty"). The entries a version does
// not hold keep their values; bytes behind the last entry are ignored.
int LoadFieldMapping(const std::string& path, std::string* fault = nullptr,
                     std::vector<std::string>* notes = nullptr);
// LoadFieldMapping into `mapping` instead of the process's table: what the field mapping dialog
// shows of a file while the table in force stays as it is.
int ReadFieldMappingFile(const std::string& path, HL7FieldMapping& mapping, std::string* fault = nullptr,
                         std::vector<std::string>* notes = nullptr);
// What LoadFieldMapping's `fault` would say of the file at `path`, without loading it: empty when
// the file is not there or can be used.
std::string FieldMappingFileFault(const std::string& path);
// "the field mapping <path> cannot be used: <reason>", as the journal and the manager say it.
std::string FieldMappingFault(const std::string& path, const std::string& reason);
