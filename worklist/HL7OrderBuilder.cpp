#include "worklist/HL7OrderBuilder.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dicom/CharacterSets.h"
#include "platform/Text.h"
#include "worklist/HL7CharacterSet.h"
#include "worklist/HL7FieldMapping.h"

std::string g_SendingApplication = "Corvane";
std::string g_SendingFacility = "Corvane";

namespace {

struct SkeletonSegment {
  const char* identifier;
  int slotCount;  // field slots behind the identifier
};

// By segment index (HL7SegmentIndex).
constexpr std::array<SkeletonSegment, HL7_SEGMENT_KIND_COUNT> kSkeleton = {{
    {"MSH", 19},
    {"PID", 29},
    {"PV1", 51},
    {"ORC", 23},
    {"OBR", 44},
    {"ZDS", 19},
    {"SCH", 26},
    {"AL1", 6},
    {"OBX", 29},
}};

// MSH slot 1 holds the encoding characters; a mapping that names it would make the message unreadable.
constexpr int kEncodingCharactersSlot = 1;
// A component number read unchecked from a mapping file could otherwise make a field of billions of "^".
constexpr int kHighestPlacedComponent = 999;

// The exported columns in placement order: a later column wins a place that an earlier one also names.
constexpr HL7MappedColumn kExportedColumns[] = {
    HL7MappedColumn::PATIENT_ID,
    HL7MappedColumn::PATIENT_NAME,
    HL7MappedColumn::PATIENT_BIRTHDATE,
    HL7MappedColumn::PATIENT_SEX,
    HL7MappedColumn::PATIENT_TELEPHONE_NUMBER,
    HL7MappedColumn::PATIENT_ADDRESS,
    HL7MappedColumn::SCHEDULED_PROCEDURE_STATUS,
    HL7MappedColumn::ACCESSION_NUMBER,
    HL7MappedColumn::START_DATE,
    HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_DESCRIPTION,
    HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_COMMENTS,
    HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_ID,
    HL7MappedColumn::REQUESTING_PHYSICIAN_NAME,
    HL7MappedColumn::REFERRING_PHYSICIAN_NAME,
    HL7MappedColumn::REQUESTED_PROCEDURE_DESCRIPTION,
    HL7MappedColumn::MODALITY,
    HL7MappedColumn::SCHEDULED_STATION_NAME,
    HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_LOCATION,
    HL7MappedColumn::REQUESTED_PROCEDURE_PRIORITY,
    HL7MappedColumn::REQUESTED_CONTRAST_AGENT,
    HL7MappedColumn::SCHEDULED_PERFORMING_PHYSICIAN_NAME,
    HL7MappedColumn::MEDICAL_ALERTS,
    HL7MappedColumn::ALLERGIES,
};

std::string ExportedValue(const WorklistItem& item, HL7MappedColumn column) {
  // The date and time share one place, as the parser splits them again.
  if (column == HL7MappedColumn::START_DATE) return item.START_DATE + item.START_TIME;
  return item.*HL7MappedColumnMember(column);
}

// The values of a column of several values ("\" between them), empty ones left out.
std::vector<std::string> ValuesOf(const std::string& text) {
  std::vector<std::string> values;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\\', start);
    std::string value =
        Trim(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
    if (!value.empty()) values.push_back(std::move(value));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return values;
}

// One segment's identifier and field slots.
using SegmentSlots = std::vector<std::string>;
// The segments of each kind, by segment index: one each, and for AL1 one per value of the columns
// that take every AL1.
using MessageSlots = std::array<std::vector<SegmentSlots>, HL7_SEGMENT_KIND_COUNT>;

MessageSlots EmptySkeleton(std::size_t allergySegments) {
  MessageSlots slots;
  for (int index = 0; index < HL7_SEGMENT_KIND_COUNT; ++index) {
    SegmentSlots segment(kSkeleton[index].slotCount + 1);
    segment[0] = kSkeleton[index].identifier;
    slots[index].assign(index == HL7_AL1 ? allergySegments : 1, segment);
  }
  return slots;
}

bool CanPlace(const HL7FieldMappingEntry& entry) {
  return entry.NamesPlace() && entry.field <= kSkeleton[entry.segment].slotCount &&
         !(entry.segment == HL7_MSH && entry.field == kEncodingCharactersSlot) &&
         entry.component <= kHighestPlacedComponent;
}

}  // namespace

std::string EscapeHL7Value(const std::string& value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '|':
        escaped += "\\F\\";
        break;
      case '~':
        escaped += "\\R\\";
        break;
      case '&':
        escaped += "\\T\\";
        break;
      case '\\':
        escaped += "\\E\\";
        break;
      case '\r':
        escaped += "\\X0D\\";
        break;
      case '\n':
        escaped += "\\X0A\\";
        break;
      default:
        escaped += c;
        break;
    }
  }
  return escaped;
}

void PlaceHL7Component(std::string& slot, int component, const std::string& value) {
  if (component == 0) {
    slot = value;
    return;
  }
  if (component < 0 || value.empty()) return;
  std::vector<std::string> components;
  for (std::size_t start = 0; !slot.empty();) {
    const std::size_t caret = slot.find('^', start);
    if (caret == std::string::npos) {
      components.push_back(slot.substr(start));
      break;
    }
    components.push_back(slot.substr(start, caret - start));
    start = caret + 1;
  }
  if (components.size() < static_cast<std::size_t>(component)) components.resize(component);
  components[component - 1] = value;
  slot.clear();
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) slot += '^';
    slot += components[i];
  }
}

std::string NewHL7MessageControlId() {
  // 36^6 ids a second: a run would have to build two billion messages in one second to repeat one,
  // and two runs of the same second draw their starts at random.
  constexpr std::uint64_t kSpan = 36ull * 36 * 36 * 36 * 36 * 36;
  static std::atomic<std::uint64_t> counter = [] {
    std::uint64_t start = 0;
    if (getrandom(&start, sizeof start, 0) != static_cast<ssize_t>(sizeof start))
      start = static_cast<std::uint64_t>(std::time(nullptr)) ^ static_cast<std::uint64_t>(getpid()) << 20;
    return start;
  }();
  std::uint64_t number = counter.fetch_add(1) % kSpan;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string id = Format("%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                          local.tm_hour, local.tm_min, local.tm_sec);
  char digits[6];
  for (char& digit : digits) {
    digit = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[number % 36];
    number /= 36;
  }
  id.append(std::rbegin(digits), std::rend(digits));
  return id;
}

std::string BuildHL7OrderMessage(const WorklistItem& item, const std::string& receivingApplication,
                                 const std::string& receivingFacility, const std::tm& localTime,
                                 const std::string& controlId, const std::string& characterSet) {
  const std::shared_ptr<const HL7FieldMapping> mapping = g_HL7FieldMapping.Snapshot();
  // A column that the parser reads from every AL1 is written one AL1 per value, as order systems
  // send them.
  std::size_t allergySegments = 1;
  for (HL7MappedColumn column : kExportedColumns) {
    if (TakesEveryAL1(column, (*mapping)[column]) && CanPlace((*mapping)[column]))
      allergySegments = std::max(allergySegments, ValuesOf(ExportedValue(item, column)).size());
  }

  MessageSlots slots = EmptySkeleton(allergySegments);
  SegmentSlots& header = slots[HL7_MSH].front();
  header[1] = "^~\\&";
  header[2] = EscapeHL7Value(g_SendingApplication);
  header[3] = EscapeHL7Value(g_SendingFacility);
  header[4] = EscapeHL7Value(receivingApplication);
  header[5] = EscapeHL7Value(receivingFacility);
  header[6] = Format("%04d%02d%02d%02d%02d", localTime.tm_year + 1900, localTime.tm_mon + 1,
                     localTime.tm_mday, localTime.tm_hour, localTime.tm_min);
  header[8] = "ORM^O01";
  header[9] = EscapeHL7Value(controlId);
  header[10] = "P";
  header[11] = "2.3.1";
  // Written as it stands: a set reached by ISO 2022 escapes repeats the field ("~ISO IR87").
  header[17] = HL7CharacterSetName(characterSet);
  slots[HL7_ORC].front()[1] = "NW";

  for (HL7MappedColumn column : kExportedColumns) {
    const HL7FieldMappingEntry& entry = (*mapping)[column];
    if (!CanPlace(entry)) continue;
    std::vector<SegmentSlots>& segments = slots[entry.segment];
    if (TakesEveryAL1(column, entry)) {
      const std::vector<std::string> values = ValuesOf(ExportedValue(item, column));
      for (std::size_t i = 0; i < values.size(); ++i)
        PlaceHL7Component(segments[i][entry.field], entry.component, EscapeHL7Value(values[i]));
      continue;
    }
    PlaceHL7Component(segments.front()[entry.field], entry.component,
                      EscapeHL7Value(ExportedValue(item, column)));
  }

  std::string message;
  for (const std::vector<SegmentSlots>& segments : slots) {
    for (const SegmentSlots& segment : segments) {
      message += segment[0];
      message += '|';
      for (std::size_t slot = 1; slot < segment.size(); ++slot) {
        message += segment[slot];
        message += '|';
      }
      message += "\r\n";
    }
  }
  return message;
}

std::string BuildHL7OrderMessage(const WorklistItem& item, const std::string& receivingApplication,
                                 const std::string& receivingFacility, const std::tm& localTime) {
  return BuildHL7OrderMessage(item, receivingApplication, receivingFacility, localTime,
                              NewHL7MessageControlId(), DefaultCharset());
}

std::string BuildHL7OrderMessage(const WorklistItem& item, const std::string& receivingApplication,
                                 const std::string& receivingFacility) {
  const std::time_t now = std::time(nullptr);
  std::tm localTime{};
  localtime_r(&now, &localTime);
  return BuildHL7OrderMessage(item, receivingApplication, receivingFacility, localTime);
}
