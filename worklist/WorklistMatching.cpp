#include "worklist/WorklistMatching.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "dicom/CharacterSets.h"
#include "dicom/DicomDateTime.h"
#include "dicom/DicomDictionary.h"
#include "dicom/UidGenerator.h"
#include "dicom/ValueMaximum.h"
#include "platform/JournalQuote.h"
#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/AnsweredPersonName.h"
#include "worklist/KeptWorklistConnections.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistFileFault.h"
#include "worklist/WorklistPreparation.h"

std::atomic<bool> g_UseClientAETitle{false};

namespace {

constexpr std::uint16_t kSequenceGroup = 0x0040;
constexpr std::uint16_t kSequenceElement = 0x0100;  // Scheduled Procedure Step Sequence

using Tag = std::uint32_t;
constexpr Tag MakeTag(std::uint16_t group, std::uint16_t element) {
  return static_cast<Tag>(group) << 16 | element;
}
Tag TagOf(const MCNetField& field) { return MakeTag(field.group, field.element); }

// How a response value is made from the row: a column or an empty value, as a person name or not,
// of an attribute that takes one value or several (VM 1-n: a backslash is the delimiter between
// them).
struct ResponseValue {
  Tag tag;
  WorklistItem::TextField field;  // null: the empty value
  bool personName;
  bool severalValues = false;
};

const ResponseValue kTopLevelValues[] = {
    {MakeTag(0x0008, 0x0005), &WorklistItem::CHARACTER_SET, false},  // replaced by the query set
    {MakeTag(0x0008, 0x0050), &WorklistItem::ACCESSION_NUMBER, false},
    {MakeTag(0x0008, 0x0052), nullptr, false},
    {MakeTag(0x0008, 0x0090), &WorklistItem::REFERRING_PHYSICIAN_NAME, true},
    {MakeTag(0x0008, 0x1030), &WorklistItem::STUDY_DESCRIPTION, false},
    {MakeTag(0x0008, 0x1060), &WorklistItem::NAME_OF_PHYSICIAN_READING_STUDY, false, true},
    {MakeTag(0x0010, 0x0010), &WorklistItem::PATIENT_NAME, true},
    {MakeTag(0x0010, 0x0020), &WorklistItem::PATIENT_ID, false},
    {MakeTag(0x0010, 0x0030), &WorklistItem::PATIENT_BIRTHDATE, false},
    {MakeTag(0x0010, 0x0040), &WorklistItem::PATIENT_SEX, false},
    {MakeTag(0x0010, 0x1040), &WorklistItem::PATIENT_ADDRESS, false},
    {MakeTag(0x0010, 0x2000), &WorklistItem::MEDICAL_ALERTS, false, true},
    {MakeTag(0x0010, 0x2110), &WorklistItem::ALLERGIES, false, true},
    {MakeTag(0x0010, 0x2154), &WorklistItem::PATIENT_TELEPHONE_NUMBER, false, true},
    {MakeTag(0x0020, 0x000D), &WorklistItem::STUDY_INSTANCE_UID, false},
    {MakeTag(0x0032, 0x1032), &WorklistItem::REQUESTING_PHYSICIAN_NAME, true},
    {MakeTag(0x0032, 0x1060), &WorklistItem::REQUESTED_PROCEDURE_DESCRIPTION, false},
    {MakeTag(0x0040, 0x1001), &WorklistItem::REQUESTED_PROCEDURE_ID, false},
    {MakeTag(0x0040, 0x1003), &WorklistItem::REQUESTED_PROCEDURE_PRIORITY, false},
};

const ResponseValue kSequenceItemValues[] = {
    {MakeTag(0x0008, 0x0060), &WorklistItem::MODALITY, false},
    {MakeTag(0x0008, 0x1030), &WorklistItem::STUDY_DESCRIPTION, false},
    {MakeTag(0x0008, 0x1060), &WorklistItem::NAME_OF_PHYSICIAN_READING_STUDY, false, true},
    {MakeTag(0x0032, 0x1070), &WorklistItem::REQUESTED_CONTRAST_AGENT, false},
    {MakeTag(0x0040, 0x0001), &WorklistItem::SCHEDULED_STATION_AE_TITLE, false, true},
    {MakeTag(0x0040, 0x0002), &WorklistItem::START_DATE, false},
    {MakeTag(0x0040, 0x0003), &WorklistItem::START_TIME, false},
    {MakeTag(0x0040, 0x0004), nullptr, false},
    {MakeTag(0x0040, 0x0005), nullptr, false},
    {MakeTag(0x0040, 0x0006), &WorklistItem::SCHEDULED_PERFORMING_PHYSICIAN_NAME, true},
    {MakeTag(0x0040, 0x0007), &WorklistItem::SCHEDULED_PROCEDURE_STEP_DESCRIPTION, false},
    {MakeTag(0x0040, 0x0009), &WorklistItem::SCHEDULED_PROCEDURE_STEP_ID, false},
    {MakeTag(0x0040, 0x0010), &WorklistItem::SCHEDULED_STATION_NAME, false},
    {MakeTag(0x0040, 0x0011), &WorklistItem::SCHEDULED_PROCEDURE_STEP_LOCATION, false},
    {MakeTag(0x0040, 0x0012), nullptr, false},  // Pre-Medication is answered empty
    {MakeTag(0x0040, 0x0020), &WorklistItem::SCHEDULED_PROCEDURE_STATUS, false},
    {MakeTag(0x0040, 0x0400), &WorklistItem::SCHEDULED_PROCEDURE_STEP_COMMENTS, false},
};

template <std::size_t N>
const ResponseValue* FindResponseValue(const ResponseValue (&table)[N], Tag tag) {
  const auto found =
      std::find_if(std::begin(table), std::end(table), [&](const ResponseValue& v) { return v.tag == tag; });
  return found != std::end(table) ? found : nullptr;
}

// The value bytes as a key reads them: whole, ending at a NUL.
std::string_view KeyBytes(const MCNetField& field) {
  if (!field.value) return {};
  std::string_view bytes(reinterpret_cast<const char*>(field.value.get()), field.ValueLength());
  return bytes.substr(0, bytes.find('\0'));
}

// The set the keys are read in: the request's own (0008,0005), as every text of a data set is
// (PS3.5 6.1.2.5), whenever this system reads it, code page or code extensions (ISO 2022 IR 58 has
// no code page); only one that names nothing read here leaves them, as without one, in the default
// character set.
std::string KeyCharset(const MCNetFieldArray& request) {
  const MCNetField* specificCharacterSet = request.FindField(0x0008, 0x0005);
  if (specificCharacterSet != nullptr) {
    std::string charset = Trim(specificCharacterSet->GetValueText());
    if (NamesReadableCharset(charset)) return charset;
  }
  return DefaultCharset();
}

// ISO 2022 IR 6 alone is ASCII, reached through code extensions.
constexpr std::string_view kAsciiCodeExtensionTerm = "ISO 2022 IR 6";

// The set one key is read in: the request's (KeyCharset), except where it names ISO 2022 IR 6 alone
// and the key still holds bytes past 0x7F that no escape sequence announced. Such bytes are no
// ASCII: the modality wrote them in a set of its own (as toolkits that take ISO 2022 IR 6 for
// Latin-1 do), which is taken to be the site's, as for a request without (0008,0005).
std::string KeyCharsetOf(std::string_view bytes, const std::string& keyCharset, ValueKind kind) {
  if (keyCharset == kAsciiCodeExtensionTerm && HoldsUnannouncedBytes(bytes, keyCharset, kind))
    return DefaultCharset();
  return keyCharset;
}

// The keys the search matches on: four at the top level, five in the step's item (ReadMatchingKeys).
constexpr Tag kTopLevelMatchingKeys[] = {MakeTag(0x0010, 0x0010), MakeTag(0x0010, 0x0020),
                                         MakeTag(0x0010, 0x0030), MakeTag(0x0008, 0x0050)};
constexpr Tag kStepMatchingKeys[] = {MakeTag(0x0008, 0x0060), MakeTag(0x0040, 0x0001),
                                     MakeTag(0x0040, 0x0010), MakeTag(0x0040, 0x0002),
                                     MakeTag(0x0040, 0x0003)};

template <std::size_t N>
bool IsOneOf(const Tag (&tags)[N], Tag tag) {
  return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// The request values that restrict the rows.
WorklistKeys ReadMatchingKeys(const MCNetFieldArray& request) {
  const std::string keyCharset = KeyCharset(request);
  // Every key in it, as the modality wrote it: a key read in another set finds no row that holds a
  // letter beyond ASCII.
  const auto asKeyCharset = [&](const MCNetField* field) {
    if (field == nullptr) return std::string();
    const std::string_view bytes = KeyBytes(*field);
    return ConvertFromCharset(bytes, KeyCharsetOf(bytes, keyCharset, field->TextKind()), field->TextKind());
  };

  WorklistKeys keys;
  keys.patientName = asKeyCharset(request.FindField(0x0010, 0x0010));
  keys.patientId = asKeyCharset(request.FindField(0x0010, 0x0020));
  keys.birthDate = asKeyCharset(request.FindField(0x0010, 0x0030));
  keys.accessionNumber = asKeyCharset(request.FindField(0x0008, 0x0050));

  // A later item's value overwrites an earlier one's.
  if (const MCNetField* sequence = request.FindField(kSequenceGroup, kSequenceElement)) {
    for (const MCNetField& item : sequence->items) {
      for (const MCNetField& element : item.items) {
        switch (TagOf(element)) {
          case MakeTag(0x0008, 0x0060):
            keys.modality = asKeyCharset(&element);
            break;
          case MakeTag(0x0040, 0x0001):
            keys.stationAETitle = asKeyCharset(&element);
            break;
          case MakeTag(0x0040, 0x0010):
            keys.stationName = asKeyCharset(&element);
            break;
          case MakeTag(0x0040, 0x0002):
            keys.startDate = asKeyCharset(&element);
            break;
          case MakeTag(0x0040, 0x0003):
            keys.startTime = asKeyCharset(&element);
            break;
          default:
            break;
        }
      }
    }
  }
  return keys;
}

// A row that came in an order keeps that order's text; one typed by hand has none.
bool CameFromHL7(const WorklistItem& row) { return !row.MESSAGE.empty(); }

// Calls `each` with every value of a text of several values (VM 1-n: "\" between them), in order.
template <typename Each>
void ForEachValue(const std::string& text, Each each) {
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\\', start);
    each(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Each value of a text of several values made by `form`.
template <typename Form>
std::string EachValue(const std::string& text, Form form) {
  std::string values;
  bool first = true;
  ForEachValue(text, [&](const std::string& value) {
    if (!first) values += '\\';
    first = false;
    values += form(value);
  });
  return values;
}

// A UID is digits and dots, 64 characters at most, no component empty. One mapped from a field with
// components before they were cut (a reference pointer, ZDS-1's UID^RIS^Application^DICOM) gives
// its first; anything else is no UID and is answered empty, not as a UI a modality would refuse.
std::string AsUid(const std::string& text) {
  std::string uid = Trim(text);
  uid = Trim(std::string_view(uid).substr(0, uid.find('^')));
  return IsDicomUid(uid) ? uid : std::string();
}

// The row's text as a value of the element's VR, as a strict reader takes it: a DA or a TM in
// DICOM's form or empty (rows stored before, or typed, hold other forms), a UI of digits and dots, a
// CS in upper case. A backslash in a text of one value would read as a second one: it is answered
// as "/".
std::string AsValueOf(const ResponseValue& value, const std::string& vr, const WorklistItem& row) {
  const std::string& stored = row.*value.field;
  if (vr == "DA") return ToDicomDate(stored);
  if (vr == "TM") return ToDicomTime(stored);
  if (vr == "UI") return AsUid(stored);
  std::string text = stored;
  if (vr == "CS") text = AsciiUpper(Trim(text));
  if (value.personName) {
    const auto asName = [&](const std::string& name) { return AnsweredPersonName(name, CameFromHL7(row)); };
    text = value.severalValues ? EachValue(text, asName) : asName(text);
  }
  if (!value.severalValues) std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The longest value whose length a short-form VR's two-byte length can give, kept even.
constexpr std::size_t kShortFormValueMaximum = 0xFFFE;

// The values of a text of several values, each encoded as a value of one is, so that one value's
// length costs no other its tail, and ISO 2022's initial sets are in force again before each "\"
// (PS3.5 6.1.2.5.3). Values that would take the whole past what its length can say are left out,
// whole, from the last.
std::string EncodeResponseValues(const std::string& text, const std::string& charset, const std::string& vr) {
  std::string bytes;
  bool first = true, full = false;
  ForEachValue(text, [&](const std::string& value) {
    if (full) return;
    const std::string encoded = EncodeResponseValue(value, charset, vr);
    const std::size_t delimiter = first ? 0 : 1;
    full = bytes.size() + delimiter + encoded.size() > kShortFormValueMaximum;
    if (full) return;
    if (!first) bytes += '\\';
    first = false;
    bytes += encoded;
  });
  return bytes;
}

// A fresh element with the request element's tag and the row's value for it.
MCNetField MakeResponseElement(const ResponseValue& value, const WorklistItem& row,
                               const std::string& charset) {
  const auto group = static_cast<std::uint16_t>(value.tag >> 16);
  const auto number = static_cast<std::uint16_t>(value.tag & 0xFFFF);
  const std::string vr = GetDictionaryVR(group, number);
  std::string text;
  if (value.tag == MakeTag(0x0008, 0x0005)) {
    text = charset;  // the set the values below were actually encoded in
  } else if (value.field != nullptr) {
    text = AsValueOf(value, vr, row);
  }
  const std::string bytes =
      value.severalValues ? EncodeResponseValues(text, charset, vr) : EncodeResponseValue(text, charset, vr);
  MCNetField element;
  element.SetValue(group, number, static_cast<std::uint32_t>(bytes.size()), bytes.data());
  element.charset = charset;
  return element;
}

// The step's own attributes (PS3.4 K.6-1), which a sequence key without keys of its own asks for.
// Study Description and the reading physicians belong to the requested procedure, not the step.
bool IsStepAttribute(const ResponseValue& value) {
  return value.field != nullptr && value.tag != MakeTag(0x0008, 0x1030) &&
         value.tag != MakeTag(0x0008, 0x1060);
}

bool HoldsNoValue(const MCNetField& field) {
  return !field.value && std::all_of(field.items.begin(), field.items.end(),
                                     [](const MCNetField& held) { return HoldsNoValue(held); });
}

// A code or reference sequence asked for with items of empty values: this store keeps none, and
// answered as sent its item would read as a code or reference whose every value is missing. It is
// answered without an item (a sequence of zero items), as DICOM answers an empty one.
bool HasNothingToAnswer(const MCNetField& element) {
  return element.HasVR("SQ") && !element.items.empty() && HoldsNoValue(element);
}

// A private creator (gggg,0010-00FF of an odd group) names its block, not the patient.
bool IsPrivateCreator(const MCNetField& field) {
  return field.group % 2 == 1 && field.element >= 0x0010 && field.element <= 0x00FF;
}

// The request element as the answer holds it when the row fills no value of it: this store keeps
// none, so the key comes back in its tag with zero length (a sequence with no item), never with
// what the modality sent, which it would copy into the patient's images as the patient's own. A
// key asked for empty comes back as it was sent; a private creator keeps its value, which names
// the block of the private elements beside it.
MCNetField Unfilled(const MCNetField& element) {
  if (IsPrivateCreator(element) || (HoldsNoValue(element) && !HasNothingToAnswer(element))) return element;
  MCNetField empty(element);
  empty.value.reset();
  empty.length16 = 0;
  empty.length32 = 0;
  empty.items.clear();
  return empty;
}

// The answer's step item: each element once, in tag order, as a data set holds them. A request
// item that repeats an element or has them out of order is answered with its first of each.
void PutInTagOrder(bool explicitVR, MCNetField& item) {
  const auto outOfOrder = [](const MCNetField& a, const MCNetField& b) { return TagOf(a) >= TagOf(b); };
  if (std::adjacent_find(item.items.begin(), item.items.end(), outOfOrder) == item.items.end()) return;
  std::stable_sort(item.items.begin(), item.items.end(),
                   [](const MCNetField& a, const MCNetField& b) { return TagOf(a) < TagOf(b); });
  const auto repeated =
      std::unique(item.items.begin(), item.items.end(),
                  [](const MCNetField& a, const MCNetField& b) { return TagOf(a) == TagOf(b); });
  item.items.erase(repeated, item.items.end());
  std::uint32_t length = 0;
  for (const MCNetField& element : item.items) length += element.GetEncodedLength(explicitVR);
  item.length32 = length;
}

MCNetField BuildSequence(bool explicitVR, const MCNetField& request, const WorklistItem& row,
                         const std::string& charset) {
  MCNetField sequence(kSequenceGroup, kSequenceElement);
  MCNetField item(kItemGroup, kItemElement);
  // A sequence key without items, or an item without keys, asks for the whole step: every value
  // the row can fill. A sequence key holds one item (PS3.4 C.2.2.2.6); the provider refuses a
  // request of several, and any other caller is answered the first.
  const auto addWholeStep = [&] {
    for (const ResponseValue& value : kSequenceItemValues) {
      if (!IsStepAttribute(value)) continue;
      const MCNetField response = MakeResponseElement(value, row, charset);
      item.AddItem(explicitVR, &response);
    }
  };
  if (request.items.empty() || request.items.front().items.empty()) {
    addWholeStep();
  } else {
    for (const MCNetField& element : request.items.front().items) {
      if (const ResponseValue* value = FindResponseValue(kSequenceItemValues, TagOf(element))) {
        MCNetField response = MakeResponseElement(*value, row, charset);
        MirrorRequestItems(explicitVR, element, response);
        item.AddItem(explicitVR, &response);
      } else {
        item.AddItem(explicitVR, Unfilled(element));
      }
    }
    PutInTagOrder(explicitVR, item);
  }
  sequence.AddItem(explicitVR, std::move(item));
  if (request.length32 == kUndefinedLength) {
    sequence.length32 = kUndefinedLength;
    sequence.items.front().length32 = kUndefinedLength;
  }
  return sequence;
}

// Whether a text value holds a byte that ASCII does not read alike: one of the upper half, or an
// ISO 2022 escape or shift (the Japanese sets are written in seven bits).
bool HoldsNonAsciiText(const MCNetField& field) {
  for (const MCNetField& item : field.items)
    if (HoldsNonAsciiText(item)) return true;
  if (!field.value || !field.IsTextVR()) return false;
  const auto* bytes = field.value.get();
  return std::any_of(bytes, bytes + field.ValueLength(), [](std::uint8_t byte) {
    return byte >= 0x80 || byte == 0x1B || byte == 0x0E || byte == 0x0F;
  });
}

// A response to a request without (0008,0005) is encoded in the default set; when its bytes are not
// plain ASCII it names that set, so a peer reads them as what they are.
void NameTheDefaultSetWhereNeeded(MCNetFieldArray& response, const std::string& charset) {
  const bool nonAscii = std::any_of(response.fields.begin(), response.fields.end(),
                                    [](const auto& field) { return HoldsNonAsciiText(*field); });
  if (!nonAscii) return;
  MCNetField specificCharacterSet;
  specificCharacterSet.SetValue(0x0008, 0x0005, static_cast<std::uint32_t>(charset.size()), charset.data());
  specificCharacterSet.charset = charset;
  response.SetField(&specificCharacterSet);
}

void NameUnknownTermOnce(const std::string& requested) {
  static NamedOnce* const named = new NamedOnce;  // never destroyed: an association may end the process
  if (const std::optional<std::string> term = named->First(requested))
    std::fprintf(stderr, "C-FIND: Specific Character Set \"%s\" is not known; answered in %s\n",
                 term->c_str(), DefaultCharset().c_str());
}

// The set an answer is written in: the request's own when this system writes it. An empty one, as
// a return key, names no set, and one that is unknown, misspelt or ASCII alone names none this
// system can write every row in: the answer is then in the default set, which its (0008,0005)
// names, never a term over bytes it does not name. Either is named by its Defined Terms, which
// for the sets of code extensions are not the single-set form the settings name them by.
std::string AnswerCharset(const MCNetField* requestCharset) {
  const std::string requested = requestCharset ? Trim(requestCharset->GetValueText()) : std::string();
  if (requested.empty()) return DefinedTermsFor(DefaultCharset());
  if (NamesWritableCharset(requested)) return DefinedTermsFor(requested);
  NameUnknownTermOnce(requested);
  return DefinedTermsFor(DefaultCharset());
}

// The set that holds every value the row can answer with (the JIS X 0201 set grows kanji).
std::string CharsetHoldingRow(const std::string& charset, const WorklistItem& row) {
  std::string holding = charset;
  const auto take = [&](const ResponseValue& value) {
    if (value.field != nullptr && holding == charset) holding = CharsetHolding(row.*value.field, charset);
  };
  std::for_each(std::begin(kTopLevelValues), std::end(kTopLevelValues), take);
  std::for_each(std::begin(kSequenceItemValues), std::end(kSequenceItemValues), take);
  return holding;
}

// Whether the element, or an element of its items, carries a value: padding alone (blanks, a UID's
// NUL) is none, in a text or in an element whose VR is not known, nor is "*" alone, which asks for
// any value (universal matching); any byte of a binary value is one.
bool CarriesValue(const MCNetField& field) {
  if (IsPrivateCreator(field)) return false;
  if (std::any_of(field.items.begin(), field.items.end(), CarriesValue)) return true;
  if (!field.value) return false;
  const bool binary = field.vr[0] != '\0' && !field.IsTextVR() && !field.IsItem();
  if (binary) return true;
  std::string_view text(reinterpret_cast<const char*>(field.value.get()), field.ValueLength());
  const std::size_t first = text.find_first_not_of(std::string_view(" \0", 2));
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(std::string_view(" \0", 2)) - first + 1);
  return text != "*";
}

// Any value: empty, or "*" alone (DA and TM take no other wildcard).
bool AsksForAnyValue(std::string_view key) { return key.find_first_not_of('*') == std::string_view::npos; }

// One value, or a range of them with either side optional but not both, each side read by `isValue`.
bool IsValueOrRange(std::string_view key, bool (*isValue)(std::string_view)) {
  const std::size_t dash = key.find('-');
  if (dash == std::string_view::npos) return isValue(key);
  const std::string_view from = key.substr(0, dash);
  const std::string_view to = key.substr(dash + 1);
  return (!from.empty() || !to.empty()) && (from.empty() || isValue(from)) && (to.empty() || isValue(to));
}

bool IsDateValue(std::string_view text) { return text.size() == 8 && ToDicomDate(text) == text; }
bool IsTimeValue(std::string_view text) { return !ToDicomTime(text).empty(); }

// The columns an answer takes its values from.
std::vector<WorklistItem::TextField> AnsweredColumns() {
  std::vector<WorklistItem::TextField> columns;
  const auto add = [&](const ResponseValue& value) {
    if (value.field != nullptr) columns.push_back(value.field);
  };
  std::for_each(std::begin(kTopLevelValues), std::end(kTopLevelValues), add);
  std::for_each(std::begin(kSequenceItemValues), std::end(kSequenceItemValues), add);
  return columns;
}

bool IsClosed(const std::atomic<int>* socket) { return socket != nullptr && socket->load() == -1; }

// Whether the peer has closed its end of the socket (or reset it): a search of its that waits for a
// turn is no longer wanted. Nothing is read.
bool PeerHungUp(const std::atomic<int>* socket) {
  if (socket == nullptr || socket->load() < 0) return false;
  pollfd peer{socket->load(), POLLRDHUP, 0};
  return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::string EncodeResponseValue(const std::string& text, const std::string& charset, const std::string& vr) {
  const ValueKind kind = KindOfVR(vr);
  std::string bytes = ConvertToCharset(text, charset, kind);
  if (bytes.size() < kResponseValueBufferSize) return bytes;
  // Longer values travel up to their VR's maximum, and never shorter than they always did.
  std::string withinBuffer = ConvertToCharsetWithin(text, charset, kind, kResponseValueBufferSize - 1);
  const auto withinMaximum = CutToVRMaximum(text, vr);
  if (!withinMaximum) return withinBuffer;
  bytes = ConvertToCharset(*withinMaximum, charset, kind);
  return bytes.size() > withinBuffer.size() ? bytes : withinBuffer;
}

void MirrorRequestItems(bool explicitVR, const MCNetField& request, MCNetField& response) {
  // Items hung on a value that takes none (a Modality of undefined length, in implicit VR read as a
  // sequence) are no key: the row's value is answered alone.
  if (request.items.empty() || !response.HoldsItems()) return;
  MCNetField item(kItemGroup, kItemElement);
  for (const MCNetField& requestItem : request.items) {
    for (const MCNetField& element : requestItem.items) {
      MCNetField empty;
      empty.SetValue(element.group, element.element, 0, nullptr);
      MirrorRequestItems(explicitVR, element, empty);
      item.AddItem(explicitVR, &empty);
    }
  }
  response.AddItem(explicitVR, &item);
}

std::optional<UnreadableKey> FindUnreadableDateOrTime(const MCNetFieldArray& request) {
  const WorklistKeys keys = ReadMatchingKeys(request);
  const struct {
    const std::string& key;
    bool (*isValue)(std::string_view);
    Tag tag;
    const char* comment;
  } keysOfTime[] = {
      {keys.birthDate, IsDateValue, MakeTag(0x0010, 0x0030),
       "Patient's Birth Date is neither a date, a date range nor \"*\""},
      {keys.startDate, IsDateValue, MakeTag(0x0040, 0x0002),
       "Start Date is neither a date, a date range nor \"*\""},
      {keys.startTime, IsTimeValue, MakeTag(0x0040, 0x0003),
       "Start Time is neither a time, a time range nor \"*\""},
  };
  for (const auto& k : keysOfTime) {
    const std::string key = Trim(k.key);
    if (!AsksForAnyValue(key) && !IsValueOrRange(key, k.isValue))
      return UnreadableKey{static_cast<std::uint16_t>(k.tag >> 16),
                           static_cast<std::uint16_t>(k.tag & 0xFFFF), k.comment};
  }
  return std::nullopt;
}

bool HoldsUnmatchedKeyValue(const MCNetFieldArray& request) {
  for (const auto& element : request.fields) {
    const Tag tag = TagOf(*element);
    // The set the texts are written in, and the level of a query, are no attributes of an item.
    if (tag == MakeTag(0x0008, 0x0005) || tag == MakeTag(0x0008, 0x0052) ||
        IsOneOf(kTopLevelMatchingKeys, tag))
      continue;
    if (tag != MakeTag(kSequenceGroup, kSequenceElement)) {
      if (CarriesValue(*element)) return true;
      continue;
    }
    for (const MCNetField& item : element->items)
      for (const MCNetField& key : item.items)
        if (!IsOneOf(kStepMatchingKeys, TagOf(key)) && CarriesValue(key)) return true;
  }
  return false;
}

SqliteFailure WorklistDatabase::FindMatches(bool explicitVR, std::string callingAETitle,
                                            const MCNetFieldArray& request,
                                            const std::function<bool(MCNetFieldArray&)>& each,
                                            const std::atomic<int>* socket, SearchProgress& progress,
                                            const std::function<bool()>& sliceOver) {
  if (!IsOpen()) return {};

  WorklistKeys keys = ReadMatchingKeys(request);
  if (keys.stationAETitle.empty() && keys.stationName.empty() && g_UseClientAETitle.load()) {
    // The AE title whole, as a station AE title key matches; the station name as far as it goes.
    // A title is a name, whose "*" and "?" are its own characters (CT? is no CT2).
    keys.stationAETitle = callingAETitle;
    keys.stationName = callingAETitle;
    keys.stationNameIsPrefix = true;
    keys.stationKeysAreLiteral = true;
  }

  if (!progress.found) {
    if (const SqliteFailure failure = CollectKeys(BuildWorklistQueryKeys(std::move(keys)), progress,
                                                  [&] { return IsClosed(socket) || sliceOver(); }))
      return failure;
    if (!progress.found) return {};
  }

  const MCNetField* requestCharset = request.FindField(0x0008, 0x0005);
  const std::string requestedCharset = AnswerCharset(requestCharset);
  static const std::string byKey = SelectRowByKey(AnsweredColumns());
  const SqliteFailure failure = SelectEachByKey(byKey, progress, [&](const WorklistItem& row) {
    if (IsClosed(socket)) return false;
    const std::string charset = CharsetHoldingRow(requestedCharset, row);
    MCNetFieldArray response;
    for (const auto& element : request.fields) {
      const Tag tag = TagOf(*element);
      if (tag == MakeTag(kSequenceGroup, kSequenceElement)) {
        response.SetField(BuildSequence(explicitVR, *element, row, charset));
      } else if (const ResponseValue* value = FindResponseValue(kTopLevelValues, tag)) {
        const MCNetField field = MakeResponseElement(*value, row, charset);
        response.SetField(&field);
      } else {
        response.SetField(Unfilled(*element));
      }
    }
    if (requestCharset == nullptr) NameTheDefaultSetWhereNeeded(response, charset);
    return each(response) && !IsClosed(socket) && !sliceOver();
  });
  if (failure) return failure;
  if (progress.found && !progress.last && progress.answered >= progress.keys.size()) progress.BeginNextPart();
  return progress.Done() ? progress.scanFailure : SqliteFailure{};
}

WorklistFileFault FindWorklistMatches(bool explicitVR, const std::string& callingAETitle,
                                      const MCNetFieldArray& request,
                                      const std::function<NextMatch(MCNetFieldArray&)>& each,
                                      const std::function<bool(std::uint64_t searchHolds)>& whileLetGo,
                                      const std::atomic<int>* socket, std::uint32_t peerAddress) {
  const std::string path = g_ServerStrings[kServerDatabasePath];
  // Rows in an earlier version's forms would miss what the modality asks for: no answer is had from
  // them, and the fault is the preparation's to tell the journal.
  if (WorklistPreparation::BeingBroughtUp(path)) return WorklistFileFault::BeingBroughtUp();
  SqliteFailure failure;
  WorklistFileFault unopened;
  bool opened = false;
  SearchProgress progress;
  // One turn's slice, then one of each other address waiting, then the next.
  for (;;) {
    NextMatch next = NextMatch::Row;
    opened = KeptWorklistConnections::WithSearchTurn(
        path,
        [&](WorklistDatabase& database) {
          const auto sliceEnds = std::chrono::steady_clock::now() + KeptWorklistConnections::kSearchSlice;
          failure = database.FindMatches(
              explicitVR, callingAETitle, request,
              [&](MCNetFieldArray& response) {
                next = each(response);
                return next == NextMatch::Row;
              },
              socket, progress,
              [&] {
                return KeptWorklistConnections::OthersWaitForTurns() &&
                       std::chrono::steady_clock::now() >= sliceEnds;
              });
        },
        &unopened, [&] { return !IsClosed(socket) && !PeerHungUp(socket); }, peerAddress);
    if (!opened || failure || next == NextMatch::Stop || IsClosed(socket) || progress.Done()) break;
    if (next == NextMatch::AfterLettingGo && !whileLetGo(progress.HeldBytes())) break;
  }
  const WorklistFileFault fault = opened ? WorklistFileFault::Of(failure) : unopened;
  if (fault)
    JournalWorklistFault(path, fault);
  else
    NoteWorklistServed();
  return fault;
}

WorklistFileFault FindWorklistMatches(bool explicitVR, std::string callingAETitle,
                                      const MCNetFieldArray& request,
                                      const std::function<bool(MCNetFieldArray&)>& each,
                                      const std::atomic<int>* socket) {
  return FindWorklistMatches(
      explicitVR, callingAETitle, request,
      [&](MCNetFieldArray& response) { return each(response) ? NextMatch::Row : NextMatch::Stop; },
      [](std::uint64_t) { return true; }, socket);
}

WorklistFileFault FindWorklistMatches(bool explicitVR, std::string callingAETitle,
                                      const MCNetFieldArray& request, std::vector<MCNetFieldArray>& responses,
                                      const std::atomic<int>* socket) {
  std::vector<MCNetFieldArray> found;
  WorklistFileFault fault = FindWorklistMatches(
      explicitVR, std::move(callingAETitle), request,
      [&](MCNetFieldArray& response) {
        found.push_back(std::move(response));
        return true;
      },
      socket);
  // An association closed while matching gets no responses.
  if (IsClosed(socket))
    responses.clear();
  else if (!fault)
    responses = std::move(found);
  return fault;
}
