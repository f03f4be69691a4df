#include "worklist/WorklistDatabase.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "dicom/UidGenerator.h"
#include "platform/CaseFolding.h"
#include "platform/Text.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/SqliteStatement.h"
#include "worklist/WorklistTable.h"

std::atomic<std::int32_t> g_CreateStudyUID{1};
LockedValue<std::string> g_StudyUIDRoot{"1.2.300.31415926.48261.1.3"};
std::atomic<std::size_t> g_MostSearchKeysHeld{kMostSearchKeysHeld};
LockedValue<std::vector<std::string>> g_AutoStudyUIDAETitles;

namespace {

// "WORKLIST_PRKEY, PATIENT_ID, ..." in table order, or "PATIENT_ID = ?, ..." for an update.
std::string TextColumnList(const char* suffix) {
  std::string list;
  for (const WorklistColumn& column : kWorklistTextColumns) {
    if (!list.empty()) list += ", ";
    list += column.name;
    list += suffix;
  }
  return list;
}

// The SELECT of every column, or of all but the text of MESSAGE, in table order either way.
const std::string& SelectColumns(WorklistColumns columns) {
  static const std::string all = "SELECT WORKLIST_PRKEY, " + TextColumnList("") + " FROM WORKLIST";
  static const std::string withoutMessage = [] {
    std::string select = all;
    // Its first character only: whether the row came in an order, without its text.
    const std::string message = ", MESSAGE,";
    select.replace(select.find(message), message.size(), ", substr(MESSAGE, 1, 1),");
    return select;
  }();
  return columns == WorklistColumns::All ? all : withoutMessage;
}

// How a key without a wildcard matches: as a prefix, for a person typing, or as the whole value,
// for a modality choosing a patient by its identifiers.
enum class WithoutWildcard { Prefix, WholeValue };

// How a key's "*" and "?" read: as DICOM's wildcards, or as the characters they are (a name that
// is no pattern).
enum class Wildcards { Read, Literal };

// A search key as DICOM reads it: "*" any run of characters, none included, and "?" exactly one;
// a key with either matches the whole value, one without as `plain` says. As a LIKE pattern, in
// which "%", "_" and the escape character "\" of the key match themselves.
std::string KeyPattern(std::string_view key, WithoutWildcard plain, Wildcards wildcards = Wildcards::Read) {
  std::string pattern;
  pattern.reserve(key.size() + 1);
  bool wildcard = false;
  for (char c : key) {
    if ((c == '*' || c == '?') && wildcards == Wildcards::Read) {
      pattern += c == '*' ? '%' : '_';
      wildcard = true;
      continue;
    }
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  if (!wildcard && plain == WithoutWildcard::Prefix) pattern += '%';
  return pattern;
}

// How a C-FIND answers a column's value, so that a modality finds a row again by the value it was
// shown: as it stands; as a value of one, with "/" where the row holds "\" (that would read as a
// second value); or as a person name, besides, in DICOM's components where the row holds an HL7
// name or a typed one (AnsweredPersonName).
enum class Answered { AsStored, SlashForBackslash, AsPersonName };

// How one key is compared with its column.
struct KeyReading {
  WithoutWildcard plain;
  Wildcards wildcards = Wildcards::Read;
  // A key holding "/" is compared with the row's "\" read as "/", and so is its own "\"; every
  // other one with the column as it stands. A name key is compared with the answered name too: it
  // finds the row by either form.
  Answered answered = Answered::AsStored;
};

bool ReadsSlashes(const KeyReading& reading, std::string_view key) {
  return reading.answered != Answered::AsStored && key.find('/') != std::string_view::npos;
}

std::string SlashForBackslash(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string ColumnWithSlashForBackslash(const char* column) {
  return std::string("replace(") + column + ", '\\', '/')";
}

// The name column matches the pattern bound next as a C-FIND answers it: as an HL7 name for a row
// that came in an order (its message is not empty), as a typed one for the others. The message is
// read only for a row whose name matches in one form: a key that no index serves reads every row,
// and a message may take pages of its own.
std::string AnsweredNameMatches(const char* column) {
  const std::string name = ColumnWithSlashForBackslash(column);
  const auto matches = [&](const char* fromHL7) {
    return "FOLD_CASE(ANSWERED_NAME(" + name + ", " + fromHL7 + ")) LIKE FOLD_CASE(?) ESCAPE '\\'";
  };
  return "(" + matches("1") + " AND substr(MESSAGE, 1, 1) <> '') OR (" + matches("0") +
         " AND COALESCE(substr(MESSAGE, 1, 1), '') = '')";
}

// Universal matching: a key that is empty or only "*" restricts nothing (a NULL column included).
bool MatchesEverything(std::string_view key) { return key.find_first_not_of('*') == std::string_view::npos; }

// The smallest text greater than every text that starts with `prefix` (byte order); empty when
// there is none.
std::string PrefixUpperBound(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// Each range of UPPER(column) costs an index search; past this many the prefix is cut shorter.
constexpr std::size_t kMaxPrefixRanges = 8;
// A longer prefix narrows the index search no further than a name's own length does; the LIKE
// after it still compares the whole key.
constexpr std::size_t kMaxPrefixCharacters = 64;

// What SQLite's UPPER(column), which upper-cases ASCII letters only, begins with for every value
// whose folded text begins as the key's does before its first wildcard: one text per choice among
// the case variants of each character. Cut where the choices would pass kMaxPrefixRanges; empty
// when nothing narrows the search. Each character is appended in place, and the prefix is cut at
// kMaxPrefixCharacters, so a long key costs no more than its decoding. `whole`, when given, says
// whether the prefixes hold all of the key before its first wildcard.
std::vector<std::string> UpperCasePrefixes(std::string_view key, bool* whole = nullptr) {
  std::vector<std::string> prefixes = {""};
  std::vector<std::string> images;
  std::string image;
  std::u32string codePoints = DecodeUtf8(key.substr(0, key.find_first_of("*?")));
  if (whole != nullptr) *whole = false;
  if (codePoints.size() > kMaxPrefixCharacters)
    codePoints.resize(kMaxPrefixCharacters);
  else if (whole != nullptr)
    *whole = true;
  for (char32_t codePoint : codePoints) {
    // Invalid UTF-8 in the key: the column's bytes there are not known.
    if (codePoint == 0xFFFD) {
      if (whole != nullptr) *whole = false;
      break;
    }
    images.clear();
    for (char32_t variant : CaseVariants(codePoint)) {
      image.clear();
      AppendUtf8(image, variant >= 'a' && variant <= 'z' ? variant - ('a' - 'A') : variant);
      if (std::find(images.begin(), images.end(), image) == images.end()) images.push_back(image);
    }
    if (prefixes.size() * images.size() > kMaxPrefixRanges) {
      if (whole != nullptr) *whole = false;
      break;
    }
    // Multiplying copies the prefixes, but it can happen only until their number reaches the cap.
    const std::size_t count = prefixes.size();
    for (std::size_t i = 1; i < images.size(); ++i)
      for (std::size_t p = 0; p < count; ++p) prefixes.push_back(prefixes[p] + images[i]);
    for (std::size_t p = 0; p < count; ++p) prefixes[p] += images[0];
  }
  if (prefixes.front().empty()) return {};
  return prefixes;
}

void RemoveStars(std::string& text) { std::erase(text, '*'); }

// A DICOM date range, YYYYMMDD or from-to with either side optional, as its first and last days;
// a side that is not given is empty. Each side is read as a decimal integer (0 when it holds none),
// so a lone "-" gives two zeros.
struct DateBounds {
  std::string from, to;
  bool empty = false;  // neither side names a day: no row matches
};
DateBounds ReadDateRange(const std::string& dateRange) {
  const std::size_t dash = dateRange.find('-');
  if (dash == std::string::npos) return {dateRange, dateRange};
  const long long from = std::atoll(dateRange.substr(0, dash).c_str());
  const long long to = std::atoll(dateRange.substr(dash + 1).c_str());
  DateBounds bounds{from != 0 ? std::to_string(from) : "", to != 0 ? std::to_string(to) : ""};
  bounds.empty = from == 0 && to == 0;
  return bounds;
}

// A DICOM time (HH, HHMM, HHMMSS, a fraction, the old form with colons) as HHMMSS, the digits it
// lacks filled with `fill`: "0" makes the first moment it names, "9" a bound above its last.
// Empty when it holds no digit.
std::string TimeBound(std::string_view time, char fill) {
  std::string digits;
  for (char c : time.substr(0, time.find('.')))
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) return {};
  digits.resize(6, fill);
  return digits;
}

// START_TIME as HHMMSS, so that times written as HHMM, HHMMSS.FFFFFF or HH:MM compare as moments.
constexpr const char* kStoredTime = "substr(replace(START_TIME, ':', '') || '000000', 1, 6)";

// The start date and time keys. A date key (one day or a range, open or closed) never takes a row
// without a date. A time key (one time or a range) is matched with the date as one moment: the
// range runs from the first date and time to the last. A row without a time is matched by its
// date alone.
void AddStartCondition(const std::string& dateRange, const std::string& timeRange,
                       std::vector<std::string>& conditions, std::vector<std::string>& parameters) {
  DateBounds days;
  if (!dateRange.empty()) {
    days = ReadDateRange(dateRange);
    if (days.empty) {
      conditions.push_back("0");
      return;
    }
    conditions.push_back("START_DATE <> ''");
    if (!days.from.empty()) {
      conditions.push_back("START_DATE >= ?");
      parameters.push_back(days.from);
    }
    if (!days.to.empty()) {
      conditions.push_back("START_DATE <= ?");
      parameters.push_back(days.to);
    }
  }
  if (timeRange.empty()) return;
  const std::size_t dash = timeRange.find('-');
  const std::string_view time(timeRange);
  const std::string first = TimeBound(time.substr(0, dash), '0');
  const std::string last = TimeBound(dash == std::string::npos ? time : time.substr(dash + 1), '9');
  std::string moment = kStoredTime;
  std::string from = first, to = last;
  if (!dateRange.empty()) {
    moment = std::string("START_DATE || ") + kStoredTime;
    from = days.from.empty() ? "" : days.from + (first.empty() ? "000000" : first);
    to = days.to.empty() ? "" : days.to + (last.empty() ? "999999" : last);
  }
  std::string bounds;
  if (!from.empty()) {
    bounds = moment + " >= ?";
    parameters.push_back(from);
  }
  if (!to.empty()) {
    bounds += (bounds.empty() ? "" : " AND ") + moment + " <= ?";
    parameters.push_back(to);
  }
  if (!bounds.empty()) conditions.push_back("(START_TIME = '' OR (" + bounds + "))");
}

// Texts from `from` up to, not including, `below` (byte order); without end when `below` is empty.
struct TextRange {
  std::string from, below;
  bool Holds(const TextRange& other) const {
    return from <= other.from && (below.empty() || (!other.below.empty() && other.below <= below));
  }
};

// The texts that start with one of the prefixes.
std::vector<TextRange> PrefixRanges(const std::vector<std::string>& prefixes) {
  std::vector<TextRange> ranges;
  for (const std::string& prefix : prefixes) ranges.push_back({prefix, PrefixUpperBound(prefix)});
  return ranges;
}

// One index search of UPPER(column) per range, as a condition on the rows' keys. Several ranges
// OR'd in one condition make SQLite scan the whole table; each range alone is a short index search.
std::string IndexedRanges(const std::string& upper, const std::vector<TextRange>& textRanges,
                          std::vector<std::string>& parameters) {
  std::vector<std::string> ranges;
  for (const TextRange& textRange : textRanges) {
    std::string range = upper + " >= ?";
    parameters.push_back(textRange.from);
    if (!textRange.below.empty()) {
      range += " AND " + upper + " < ?";
      parameters.push_back(textRange.below);
    }
    ranges.push_back(std::move(range));
  }
  if (ranges.size() == 1) return ranges.front();
  std::string keys;
  for (const std::string& range : ranges)
    keys += (keys.empty() ? "" : " UNION ALL ") + std::string("SELECT WORKLIST_PRKEY FROM WORKLIST WHERE ") +
            range;
  return "WORKLIST_PRKEY IN (" + keys + ")";
}

// The first bytes of white space as trimming knows it (IsWhiteSpace) in UTF-8: a range for the
// characters of one byte and one for the others, each from the first such character to past the
// last. A name with a character between them that is no white space (a few scripts' letters) is
// read too, and left by the comparison.
const std::array<TextRange, 2>& WhiteSpaceRanges() {
  static const std::array<TextRange, 2> ranges = [] {
    std::array<char32_t, 2> first = {0, 0}, last = {0, 0};
    for (char32_t codePoint = 1; codePoint <= 0x10FFFF; ++codePoint) {
      if (!IsWhiteSpace(codePoint)) continue;
      const std::size_t wide = codePoint >= 0x80 ? 1 : 0;
      if (first[wide] == 0) first[wide] = codePoint;
      last[wide] = codePoint;
    }
    std::array<TextRange, 2> made;
    for (std::size_t i = 0; i < made.size(); ++i) {
      std::string from, to;
      AppendUtf8(from, first[i]);
      AppendUtf8(to, last[i]);
      made[i] = {from, PrefixUpperBound(to)};
    }
    return made;
  }();
  return ranges;
}

// The ranges of UPPER(column) that hold every name that begins, folded, as the key does before its
// first wildcard: `stored` as the key is compared with the stored name, `answered` as with the
// answered one (AnsweredPersonName). Empty when nothing narrows the search. The answered form of a
// name differs from the stored one only past its third component, where an HL7 name's parts are in
// another order, in white space trimmed at a component's edge, and in the "^" of a typed name's
// blanks. So a stored name whose answer begins as the key does itself begins with the key's first
// three components, or with them with blanks for their "^", or with them up to white space next to
// one of their "^"; a key costs a few short index searches and what they find, not a reading of
// every row of its family name.
std::vector<TextRange> NameRanges(std::string_view stored, std::string_view answered) {
  std::string_view literal = answered.substr(0, answered.find_first_of("*?/"));
  const std::size_t familyEnd = literal.find('^');
  // Every stored form begins with the family name: without one nothing narrows the search.
  if (UpperCasePrefixes(literal.substr(0, familyEnd)).empty()) return {};
  std::size_t carets = 0;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == '^' && ++carets == 3) {
      literal = literal.substr(0, i);
      break;
    }
  }
  std::vector<TextRange> ranges;
  const auto add = [&](std::string_view prefix, bool whiteSpaceNext) {
    bool whole = false;
    for (const std::string& upper : UpperCasePrefixes(prefix, &whole)) {
      // A prefix cut short holds the white space after the whole one too.
      if (!whiteSpaceNext || !whole) {
        ranges.push_back({upper, PrefixUpperBound(upper)});
        continue;
      }
      for (const TextRange& space : WhiteSpaceRanges())
        ranges.push_back({upper + space.from, upper + space.below});
    }
  };
  add(stored, false);
  add(literal, false);
  std::string blanks(literal);
  std::replace(blanks.begin(), blanks.end(), '^', ' ');
  add(blanks, false);
  for (std::size_t i = familyEnd; i < literal.size(); ++i) {
    if (literal[i] != '^') continue;
    add(literal.substr(0, i), true);
    add(literal.substr(0, i + 1), true);
  }
  // A range inside another is searched by that one.
  std::vector<TextRange> kept;
  for (const TextRange& range : ranges) {
    if (std::any_of(kept.begin(), kept.end(), [&](const TextRange& k) { return k.Holds(range); })) continue;
    std::erase_if(kept, [&](const TextRange& k) { return range.Holds(k); });
    kept.push_back(range);
  }
  return kept;
}

// The column's folded text matches the folded key (KeyPattern): case ignored for every letter that
// has one. With `indexed`, ranges of UPPER(column) that every such value lies in come first, so
// SQLite reads them from the index on that expression instead of folding every row.
void AddFoldedCondition(const char* column, const std::string& key, const KeyReading& reading, bool indexed,
                        std::vector<std::string>& conditions, std::vector<std::string>& parameters) {
  const bool slashes = ReadsSlashes(reading, key);
  const bool name = reading.answered == Answered::AsPersonName;
  const std::string compared = slashes ? SlashForBackslash(key) : key;
  const std::string answered = SlashForBackslash(key);
  // The row's bytes at a "/" of the key are one of two: the ranges end before it. A name's are
  // those of either of its forms (NameRanges).
  const std::string_view ranged =
      std::string_view(compared).substr(0, slashes ? compared.find('/') : compared.size());
  std::vector<TextRange> ranges;
  if (indexed) ranges = name ? NameRanges(ranged, answered) : PrefixRanges(UpperCasePrefixes(ranged));
  if (!ranges.empty())
    conditions.push_back(IndexedRanges(std::string("UPPER(") + column + ")", ranges, parameters));
  // Folded in the statement: with a bare parameter right of LIKE, SQLite prepares a kept statement
  // again for every new value bound to it.
  const std::string text = slashes ? ColumnWithSlashForBackslash(column) : std::string(column);
  std::string condition = "FOLD_CASE(" + text + ") LIKE FOLD_CASE(?) ESCAPE '\\'";
  parameters.push_back(KeyPattern(compared, reading.plain, reading.wildcards));
  if (name) {
    // The stored form first: the answered one is made only for a row that form did not find.
    condition = "(" + condition + " OR " + AnsweredNameMatches(column) + ")";
    parameters.insert(parameters.end(), 2, KeyPattern(answered, reading.plain, reading.wildcards));
  }
  conditions.push_back(std::move(condition));
}

// SQLite's LIKE: case ignored for ASCII letters only. A bare column left of it and a bare parameter
// right of it, so that SQLite reads the rows from the column's NOCASE index when the key does not
// begin with a wildcard (its LIKE optimisation looks at the bound key, preparing the statement
// again for each new one); the empty column in NOCASE order too, so that the same index serves both
// sides of the OR. A key whose "/" stands for the row's "\" too has it as any one character
// there, so that the index still serves what comes before it, and the column read with "/" for
// "\" decides.
void AddLikeCondition(const char* column, const std::string& key, const KeyReading& reading, bool orEmpty,
                      std::vector<std::string>& conditions, std::vector<std::string>& parameters) {
  const bool slashes = ReadsSlashes(reading, key);
  const std::string pattern =
      KeyPattern(slashes ? SlashForBackslash(key) : key, reading.plain, reading.wildcards);
  std::string condition = std::string(column) + " LIKE ? ESCAPE '\\'";
  if (slashes) {
    std::string anyAtSlash = pattern;
    std::replace(anyAtSlash.begin(), anyAtSlash.end(), '/', '_');
    parameters.push_back(anyAtSlash);
    condition += " AND " + ColumnWithSlashForBackslash(column) + " LIKE ? ESCAPE '\\'";
  }
  parameters.push_back(pattern);
  if (orEmpty) condition = "((" + condition + ") OR " + column + " COLLATE NOCASE = '')";
  conditions.push_back(condition);
}

void BindAll(SqliteStatement& statement, const std::vector<std::string>& parameters) {
  for (std::size_t i = 0; i < parameters.size(); ++i)
    statement.BindText(static_cast<int>(i + 1), parameters[i]);
}

// The item outlives the statement's step: a large order's texts are not copied once more.
void BindTextColumns(SqliteStatement& statement, const WorklistItem& item) {
  int index = 1;
  for (const WorklistColumn& column : kWorklistTextColumns)
    statement.BindTextInPlace(index++, item.*column.field);
}

void NormalizeStoredPriority(WorklistItem& item) {
  item.REQUESTED_PROCEDURE_PRIORITY = NormalizePriority(AsciiUpper(Trim(item.REQUESTED_PROCEDURE_PRIORITY)));
}

// What an empty text of an order asks of its column: nothing (an update names its row by the texts
// it has), or to be empty too (a cancel names its row by all of them).
enum class EmptyText { RestrictsNothing, MatchesEmpty };

// The column holds the text exactly, trimmed as orders store it, or as it came: rows stored before
// orders' texts were trimmed hold them padded and all. The UPPER term is implied by the exact one
// and lets SQLite use the index on that expression; the "+" keeps SQLite from putting the bound
// text in place of the column there, which would lose it.
void AddExactCondition(const char* column, const std::string& text, bool indexed, EmptyText empty,
                       std::vector<std::string>& conditions, std::vector<std::string>& parameters) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty() && empty == EmptyText::RestrictsNothing) return;
  std::vector<std::string> forms = {trimmed};
  std::string list = "?", upperList = "UPPER(?)";
  if (text != trimmed) {
    forms.push_back(text);
    list += ", ?";
    upperList += ", UPPER(?)";
  }
  if (indexed) {
    conditions.push_back(std::string("UPPER(") + column + ") IN (" + upperList + ")");
    parameters.insert(parameters.end(), forms.begin(), forms.end());
  }
  conditions.push_back(std::string("+") + column + " IN (" + list + ")");
  parameters.insert(parameters.end(), forms.begin(), forms.end());
}

std::string AllOf(const std::vector<std::string>& conditions) {
  std::string all;
  for (const std::string& condition : conditions) all += (all.empty() ? "" : " AND ") + condition;
  return all;
}

// The conditions that pick the rows an order changes, with their parameters in order (see
// BuildOrderIdentitySelect).
std::vector<std::string> OrderIdentityConditions(const WorklistItem& item, OrderChange change,
                                                 std::vector<std::string>& parameters) {
  std::vector<std::string> conditions;
  if (!Trim(item.ACCESSION_NUMBER).empty()) {
    // The order is its patient's under its number and, when it names one, its procedure: a row
    // stored without a procedure is any procedure of its accession, a row of another never the
    // order's, however few rows the accession has left. An order that names no procedure is the
    // whole accession.
    AddExactCondition("PATIENT_ID", item.PATIENT_ID, true, EmptyText::MatchesEmpty, conditions, parameters);
    AddExactCondition("ACCESSION_NUMBER", item.ACCESSION_NUMBER, false, EmptyText::MatchesEmpty, conditions,
                      parameters);
    std::vector<std::string> procedure;
    AddExactCondition("REQUESTED_PROCEDURE_ID", item.REQUESTED_PROCEDURE_ID, false,
                      EmptyText::RestrictsNothing, procedure, parameters);
    if (!procedure.empty())
      conditions.push_back("(" + procedure.front() + " OR COALESCE(TRIM(REQUESTED_PROCEDURE_ID), '') = '')");
    return conditions;
  }
  if (change == OrderChange::Cancel) {
    AddExactCondition("PATIENT_NAME", item.PATIENT_NAME, true, EmptyText::MatchesEmpty, conditions,
                      parameters);
    AddExactCondition("PATIENT_ID", item.PATIENT_ID, false, EmptyText::MatchesEmpty, conditions, parameters);
    AddExactCondition("REQUESTED_PROCEDURE_ID", item.REQUESTED_PROCEDURE_ID, false, EmptyText::MatchesEmpty,
                      conditions, parameters);
    AddExactCondition("SCHEDULED_STATION_AE_TITLE", item.SCHEDULED_STATION_AE_TITLE, false,
                      EmptyText::MatchesEmpty, conditions, parameters);
    AddExactCondition("START_DATE", item.START_DATE, false, EmptyText::MatchesEmpty, conditions, parameters);
    AddExactCondition("START_TIME", item.START_TIME, false, EmptyText::MatchesEmpty, conditions, parameters);
    return conditions;
  }
  const EmptyText empty = EmptyText::RestrictsNothing;
  AddExactCondition("PATIENT_ID", item.PATIENT_ID, true, empty, conditions, parameters);
  AddExactCondition("PATIENT_NAME", item.PATIENT_NAME, true, empty, conditions, parameters);
  AddExactCondition("PATIENT_BIRTHDATE", item.PATIENT_BIRTHDATE, false, empty, conditions, parameters);
  AddExactCondition("MODALITY", item.MODALITY, false, empty, conditions, parameters);
  AddExactCondition("SCHEDULED_STATION_AE_TITLE", item.SCHEDULED_STATION_AE_TITLE, false, empty, conditions,
                    parameters);
  AddExactCondition("SCHEDULED_STATION_NAME", item.SCHEDULED_STATION_NAME, false, empty, conditions,
                    parameters);
  // Without any text the order names no row; every row would otherwise be its own.
  if (conditions.empty()) conditions.push_back("0");
  return conditions;
}

// Every text but the message is stored trimmed, as the identity compares them: a blank a sender
// pads one message with and not the next never loses an order nor doubles one, and a modality's key
// finds the value (PS3.5: leading and trailing blanks of these are not significant).
void TrimStoredTexts(WorklistItem& item) {
  for (WorklistItem::TextField field : WorklistItem::kTextFields)
    if (field != &WorklistItem::MESSAGE) item.*field = Trim(item.*field);
}

// What an update writes of the order: the texts it carries and those it empties, never who it is.
bool UpdateWrites(const WorklistItem& item, WorklistItem::TextField field) {
  if (field == &WorklistItem::PATIENT_ID || field == &WorklistItem::ACCESSION_NUMBER ||
      field == &WorklistItem::REQUESTED_PROCEDURE_ID)
    return false;
  return !(item.*field).empty() || item.Empties(field);
}

// The rows that meet every condition, in key order: the order of a table scan, said outright so
// that an index never changes it.
std::string SelectWhereAll(const std::vector<std::string>& conditions, WorklistColumns columns) {
  const std::string all = AllOf(conditions);
  return SelectColumns(columns) + (all.empty() ? "" : " WHERE " + all) + " ORDER BY WORKLIST_PRKEY";
}

}  // namespace

bool ShouldGenerateStudyUID(const WorklistItem& item) {
  if (!item.STUDY_INSTANCE_UID.empty() || g_CreateStudyUID.load() != 1) return false;
  if (item.SCHEDULED_STATION_AE_TITLE.empty()) return true;
  const std::vector<std::string> stations = g_AutoStudyUIDAETitles.Get();
  return stations.empty() ||
         std::find(stations.begin(), stations.end(), item.SCHEDULED_STATION_AE_TITLE) != stations.end();
}

namespace {

// Who searches: a person typing in the manager's record list, or a modality choosing a patient.
enum class Searcher { Person, Modality };

// What a search statement selects: its rows, or their keys alone, in no order.
enum class Selecting { Rows, Keys };

// The one search statement.
WorklistSelect BuildSelect(WorklistKeys keys, Searcher searcher, Selecting selecting = Selecting::Rows) {
  const bool literalStations = keys.stationKeysAreLiteral;
  std::array<std::string*, 9> texts = {&keys.patientName,     &keys.patientId,      &keys.birthDate,
                                       &keys.accessionNumber, &keys.modality,       &keys.startDate,
                                       &keys.startTime,       &keys.stationAETitle, &keys.stationName};
  for (std::string* key : texts) {
    *key = Trim(*key);
    const bool literal = literalStations && (key == &keys.stationAETitle || key == &keys.stationName);
    if (!literal && MatchesEverything(*key)) key->clear();
  }
  // The birth date is compared whole: its stars go, as they always did.
  RemoveStars(keys.birthDate);

  // How the patient ID, accession number and station keys match without a wildcard, and whether a
  // key finds a row by the form its value is answered in.
  const bool modality = searcher == Searcher::Modality;
  const WithoutWildcard identifiers = modality ? WithoutWildcard::WholeValue : WithoutWildcard::Prefix;
  const Answered valueOfOne = modality ? Answered::SlashForBackslash : Answered::AsStored;
  const KeyReading name{WithoutWildcard::Prefix, Wildcards::Read,
                        modality ? Answered::AsPersonName : Answered::AsStored};
  const KeyReading code{WithoutWildcard::Prefix, Wildcards::Read, valueOfOne};
  const KeyReading identifier{identifiers, Wildcards::Read, valueOfOne};
  const Wildcards stationWildcards = literalStations ? Wildcards::Literal : Wildcards::Read;
  const KeyReading stationAETitle{identifiers, stationWildcards};
  const KeyReading stationName{keys.stationNameIsPrefix ? WithoutWildcard::Prefix : identifiers,
                               stationWildcards, valueOfOne};

  std::vector<std::string> conditions;
  WorklistSelect select;
  std::vector<std::string>& parameters = select.parameters;
  if (!keys.startDate.empty() || !keys.startTime.empty())
    AddStartCondition(keys.startDate, keys.startTime, conditions, parameters);
  if (!keys.patientId.empty())
    AddFoldedCondition("PATIENT_ID", keys.patientId, identifier, true, conditions, parameters);
  if (!keys.patientName.empty())
    AddFoldedCondition("PATIENT_NAME", keys.patientName, name, true, conditions, parameters);
  if (!keys.birthDate.empty()) {
    conditions.push_back("PATIENT_BIRTHDATE = ?");
    parameters.push_back(keys.birthDate);
  }
  if (!keys.accessionNumber.empty())
    AddLikeCondition("ACCESSION_NUMBER", keys.accessionNumber, identifier, false, conditions, parameters);
  if (!keys.modality.empty())
    AddFoldedCondition("MODALITY", keys.modality, code, false, conditions, parameters);
  if (!keys.stationAETitle.empty())
    AddLikeCondition("SCHEDULED_STATION_AE_TITLE", keys.stationAETitle, stationAETitle, true, conditions,
                     parameters);
  if (!keys.stationName.empty())
    AddLikeCondition("SCHEDULED_STATION_NAME", keys.stationName, stationName, true, conditions, parameters);

  if (selecting == Selecting::Keys) {
    // In parentheses, so that a span of keys can be added to them.
    select.sql =
        "SELECT WORKLIST_PRKEY FROM WORKLIST WHERE (" + (conditions.empty() ? "1" : AllOf(conditions)) + ")";
    return select;
  }
  select.sql = SelectWhereAll(conditions, modality ? WorklistColumns::WithoutMessage : WorklistColumns::All);
  return select;
}

}  // namespace

WorklistSelect BuildWorklistSelect(std::string patientName, std::string patientId, std::string birthDate,
                                   std::string accessionNumber, std::string modality,
                                   std::string stationAETitle, std::string stationName,
                                   std::string dateRange) {
  return BuildSelect({std::move(patientName), std::move(patientId), std::move(birthDate),
                      std::move(accessionNumber), std::move(modality), std::move(stationAETitle),
                      std::move(stationName), std::move(dateRange), "", false, false},
                     Searcher::Person);
}

WorklistSelect BuildWorklistQuerySelect(WorklistKeys keys) {
  return BuildSelect(std::move(keys), Searcher::Modality);
}

WorklistSelect BuildWorklistQueryKeys(WorklistKeys keys) {
  return BuildSelect(std::move(keys), Searcher::Modality, Selecting::Keys);
}

std::string SelectRowByKey(const std::vector<WorklistItem::TextField>& answered) {
  std::string columns = "SELECT WORKLIST_PRKEY";
  for (const WorklistColumn& column : kWorklistTextColumns) {
    columns += ", ";
    if (column.field == &WorklistItem::MESSAGE)
      columns += "substr(MESSAGE, 1, 1)";
    else if (std::find(answered.begin(), answered.end(), column.field) != answered.end())
      columns += column.name;
    else
      columns += "''";
  }
  return columns + " FROM WORKLIST WHERE WORKLIST_PRKEY = ?";
}

WorklistSelect BuildSamePatientSelect(const WorklistItem& item) {
  // No "PATIENT_ID = ?" beside it: SQLite would put the bound text in place of the column in the
  // UPPER term too, and the index would no longer serve it.
  // Equality leaves MESSAGE out: its text is not read.
  return {SelectColumns(WorklistColumns::WithoutMessage) +
              " WHERE PATIENT_NAME = ? AND UPPER(PATIENT_ID) = UPPER(?) ORDER BY WORKLIST_PRKEY",
          {item.PATIENT_NAME, item.PATIENT_ID}};
}

WorklistSelect BuildOrderIdentitySelect(const WorklistItem& item, OrderChange change,
                                        WorklistColumns columns) {
  WorklistSelect select;
  select.sql = SelectWhereAll(OrderIdentityConditions(item, change, select.parameters), columns);
  return select;
}

void WorklistDatabase::SelectItems(WorklistSelect select, std::vector<WorklistItem>& items) {
  SelectEachItem(std::move(select), [&](WorklistItem& item) {
    items.push_back(std::move(item));
    return true;
  });
}

namespace {

// The row a statement of every column in table order stands on.
WorklistItem ReadRow(const SqliteStatement& statement) {
  WorklistItem item;
  item.WORKLIST_PRKEY = statement.ColumnTextAsInt64(0);
  int index = 1;
  for (const WorklistColumn& column : kWorklistTextColumns)
    item.*column.field = statement.ColumnText(index++);
  item.REQUESTED_PROCEDURE_PRIORITY = NormalizePriority(item.REQUESTED_PROCEDURE_PRIORITY);
  return item;
}

// Whether SQLite reads the whole table for the statement (its outer loop scans WORKLIST, by its
// rows or an index's), which a span of keys then narrows to a search of the table's own key.
bool ScansTheTable(const SqliteConnection& connection, const WorklistSelect& select) {
  SqliteStatement plan(connection, "EXPLAIN QUERY PLAN " + select.sql);
  if (!plan.IsPrepared()) return false;
  BindAll(plan, select.parameters);
  while (plan.Step() == SQLITE_ROW)
    if (plan.ColumnTextAsInt64(1) == 0 && plan.ColumnText(3).starts_with("SCAN WORKLIST")) return true;
  return false;
}

// The largest key a row of WORKLIST has had: what SQLite keeps of its AUTOINCREMENT, read without a
// search of the table (whose last pages may be what is damaged, and the rows before them are still
// answered), else, in a file whose table has none, the largest key there is.
constexpr const char* kLastKeyGiven = "SELECT seq FROM sqlite_sequence WHERE name = 'WORKLIST'";
constexpr const char* kLastRow = "SELECT max(WORKLIST_PRKEY) FROM WORKLIST";

// A read of the schema, left on its row to hold one view of the file open.
constexpr const char* kHoldARead = "SELECT 1 FROM sqlite_master LIMIT 1";

// A span of a table scan takes about this long: a turn's slice ends between two.
constexpr auto kScanSpanTime = std::chrono::milliseconds(4);
constexpr std::int64_t kLeastSpan = 256;
constexpr std::int64_t kMostSpan = std::int64_t{1} << 24;

}  // namespace

SqliteFailure WorklistDatabase::CollectKeys(const WorklistSelect& keys, SearchProgress& progress,
                                            const std::function<bool()>& stop) {
  const auto failed = [&](const SqliteStatement& statement, int result) {
    metAFailure_ = true;
    return statement.Failure(result);
  };
  if (!progress.planned) {
    progress.planned = true;
    progress.scanning = ScansTheTable(db_, keys);
    SqliteStatement given(db_, kLastKeyGiven);
    if (given.IsPrepared() && given.Step() == SQLITE_ROW) {
      progress.lastRow = given.ColumnTextAsInt64(0);
    } else {
      SqliteStatement last(db_, kLastRow);
      if (!last.IsPrepared()) return failed(last, last.PrepareResult());
      const int result = last.Step();
      if (result != SQLITE_ROW) return failed(last, result);
      progress.lastRow = last.ColumnTextAsInt64(0);
    }
  }
  const std::size_t most = std::max<std::size_t>(1, g_MostSearchKeysHeld.load());
  if (!progress.scanning) {
    // An index serves the search: read to its end at once, the first `most` keys after the part
    // before kept (in a heap whose top is the largest) and put in order once. The "+" keeps the
    // index serving the search, not the key's range.
    WorklistSelect after = keys;
    after.sql += " AND +WORKLIST_PRKEY > ? AND +WORKLIST_PRKEY <= ?";
    SqliteStatement statement(db_, after.sql);
    if (!statement.IsPrepared()) return failed(statement, statement.PrepareResult());
    BindAll(statement, keys.parameters);
    const int first = static_cast<int>(keys.parameters.size()) + 1;
    statement.BindInt64(first, progress.foundUpTo);
    statement.BindInt64(first + 1, progress.lastRow);
    std::vector<std::int64_t>& held = progress.keys;
    bool more = false;
    for (;;) {
      const int result = statement.Step();
      if (result == SQLITE_DONE) break;
      if (result != SQLITE_ROW) return failed(statement, result);
      const std::int64_t key = statement.ColumnTextAsInt64(0);
      if (held.size() < most) {
        held.push_back(key);
        std::push_heap(held.begin(), held.end());
      } else {
        more = true;
        if (key < held.front()) {
          std::pop_heap(held.begin(), held.end());
          held.back() = key;
          std::push_heap(held.begin(), held.end());
        }
      }
    }
    std::sort_heap(held.begin(), held.end());
    if (!held.empty()) progress.foundUpTo = held.back();
    progress.last = !more;
    progress.found = true;
    return {};
  }
  // The table read in spans of keys, in key order: what each span finds is in answer order already.
  WorklistSelect spanned = keys;
  spanned.sql += " AND WORKLIST_PRKEY > ? AND WORKLIST_PRKEY <= ?";
  while (progress.scannedTo < progress.lastRow) {
    const std::int64_t upTo = progress.lastRow - progress.scannedTo <= progress.span
                                  ? progress.lastRow
                                  : progress.scannedTo + progress.span;
    const auto began = std::chrono::steady_clock::now();
    SqliteStatement statement(db_, spanned.sql);
    if (!statement.IsPrepared()) return failed(statement, statement.PrepareResult());
    BindAll(statement, keys.parameters);
    const int first = static_cast<int>(keys.parameters.size()) + 1;
    statement.BindInt64(first, progress.scannedTo);
    statement.BindInt64(first + 1, upTo);
    for (;;) {
      const int result = statement.Step();
      if (result == SQLITE_DONE) break;
      if (result != SQLITE_ROW) {
        progress.scanFailure = failed(statement, result);
        progress.found = true;
        progress.last = true;
        return {};
      }
      const std::int64_t key = statement.ColumnTextAsInt64(0);
      progress.keys.push_back(key);
      if (progress.keys.size() >= most) {
        // As many as a search holds: the next part goes on after this key.
        progress.scannedTo = key;
        progress.found = true;
        progress.last = false;
        return {};
      }
    }
    progress.scannedTo = upTo;
    // The next span as long as this one should have taken.
    const auto took = std::chrono::steady_clock::now() - began;
    if (took < kScanSpanTime / 2)
      progress.span = std::min(progress.span * 2, kMostSpan);
    else if (took > kScanSpanTime)
      progress.span = std::max(progress.span / 2, kLeastSpan);
    // A span at least each turn, so that the search always goes on.
    if (progress.scannedTo < progress.lastRow && stop()) return {};
  }
  progress.found = true;
  progress.last = true;
  return {};
}

SqliteFailure WorklistDatabase::SelectEachByKey(const std::string& byKey, SearchProgress& progress,
                                                const std::function<bool(WorklistItem&)>& each) {
  SqliteStatement statement(db_, byKey);
  if (!statement.IsPrepared()) {
    metAFailure_ = true;
    return statement.Failure(statement.PrepareResult());
  }
  // One view of the file for the turn: a statement left on its row holds the read open, so that
  // each key's read does not begin one of its own.
  SqliteStatement view(db_, kHoldARead);
  if (view.Step() != SQLITE_ROW) view.Reset();
  while (progress.answered < progress.keys.size()) {
    statement.Reset();
    statement.BindInt64(1, progress.keys[progress.answered]);
    const int result = statement.Step();
    if (result == SQLITE_DONE) {
      ++progress.answered;  // removed since the search began
      continue;
    }
    if (result != SQLITE_ROW) {
      metAFailure_ = true;
      return statement.Failure(result);
    }
    WorklistItem item = ReadRow(statement);
    ++progress.answered;
    if (!each(item)) break;
  }
  return {};
}

SqliteFailure WorklistDatabase::SelectEachItem(WorklistSelect select,
                                               const std::function<bool(WorklistItem&)>& each) {
  if (!IsOpen()) return {};
  SqliteStatement statement(db_, select.sql);
  const auto failed = [&](int result) {
    metAFailure_ = true;
    return statement.Failure(result);
  };
  if (!statement.IsPrepared()) return failed(statement.PrepareResult());
  BindAll(statement, select.parameters);
  for (;;) {
    const int result = statement.Step();
    if (result == SQLITE_DONE) break;
    if (result != SQLITE_ROW) return failed(result);
    WorklistItem item = ReadRow(statement);
    if (!each(item)) break;
  }
  return {};
}

bool WorklistDatabase::InsertItem(WorklistItem& item, std::int64_t& key) {
  if (!IsOpen()) return false;
  TrimStoredTexts(item);
  if (item.PATIENT_NAME.empty()) return false;
  NormalizeStoredPriority(item);

  // The duplicate test compares what the order carries: a row that an order without a Study
  // Instance UID left holds the UID generated for it then, and a resent order is the same order.
  std::vector<WorklistItem> samePatient;
  SelectItems(BuildSamePatientSelect(item), samePatient);
  const bool carriesStudyUID = !item.STUDY_INSTANCE_UID.empty();
  if (std::any_of(samePatient.begin(), samePatient.end(), [&](WorklistItem& row) {
        if (!carriesStudyUID) row.STUDY_INSTANCE_UID.clear();
        return row == item;
      }))
    return true;
  if (ShouldGenerateStudyUID(item)) item.STUDY_INSTANCE_UID = GenerateUID(g_StudyUIDRoot.Get());

  static const std::string insert = [] {
    std::string placeholders;
    for (std::size_t i = 0; i < kWorklistTextColumnCount; ++i) placeholders += i == 0 ? "?" : ", ?";
    return "INSERT INTO WORKLIST (" + TextColumnList("") + ") VALUES (" + placeholders + ")";
  }();
  SqliteStatement statement(db_, insert);
  if (!statement.IsPrepared()) return false;
  BindTextColumns(statement, item);
  if (statement.Step() != SQLITE_DONE) return false;
  key = sqlite3_last_insert_rowid(db_.Handle());
  item.WORKLIST_PRKEY = key;
  return true;
}

bool WorklistDatabase::InsertOrder(WorklistItem& item, std::int64_t& key) {
  if (!IsOpen()) return false;
  // Found in the form it came in too: rows stored before texts were trimmed hold them padded.
  if (!Trim(item.PATIENT_NAME).empty() && !Trim(item.ACCESSION_NUMBER).empty()) {
    bool found = false;
    SelectEachItem(BuildOrderIdentitySelect(item), [&](WorklistItem&) {
      found = true;
      return false;
    });
    if (found) return true;
  }
  return InsertItem(item, key);
}

bool WorklistDatabase::UpdateItem(WorklistItem& item) {
  if (!IsOpen()) return false;
  // An order with an accession number is every row of its procedure; without one, as it always was,
  // the first row its texts name. Found in the form it came in too (see InsertOrder).
  const bool everyRow = !Trim(item.ACCESSION_NUMBER).empty();
  std::vector<std::int64_t> keys;
  SelectEachItem(BuildOrderIdentitySelect(item, OrderChange::Update), [&](WorklistItem& row) {
    keys.push_back(row.WORKLIST_PRKEY);
    return everyRow;
  });
  TrimStoredTexts(item);
  NormalizeStoredPriority(item);
  if (keys.empty()) {
    const std::int64_t own = RowWithKey(item.WORKLIST_PRKEY);
    if (own == 0) return false;
    keys.push_back(own);
  }
  item.WORKLIST_PRKEY = keys.front();

  // Who the order is stays, stored trimmed as the rest: a row stored before texts were trimmed
  // holds it padded.
  std::string assignments =
      "PATIENT_ID = TRIM(PATIENT_ID), ACCESSION_NUMBER = TRIM(ACCESSION_NUMBER), "
      "REQUESTED_PROCEDURE_ID = TRIM(REQUESTED_PROCEDURE_ID)";
  std::vector<const std::string*> values;
  for (const WorklistColumn& column : kWorklistTextColumns) {
    if (!UpdateWrites(item, column.field)) continue;
    assignments += ", " + std::string(column.name) + " = ?";
    values.push_back(&(item.*column.field));
  }
  SqliteStatement statement(db_, "UPDATE WORKLIST SET " + assignments + " WHERE WORKLIST_PRKEY = ?");
  if (!statement.IsPrepared()) return false;
  for (const std::int64_t key : keys) {
    int index = 1;
    for (const std::string* value : values) statement.BindTextInPlace(index++, *value);
    statement.BindInt64(index, key);
    if (statement.Step() != SQLITE_DONE) return false;
    statement.Reset();
  }
  return true;
}

std::int64_t WorklistDatabase::RowWithKey(std::int64_t key) {
  if (!IsOpen() || key == 0) return 0;
  SqliteStatement row(db_, "SELECT WORKLIST_PRKEY FROM WORKLIST WHERE WORKLIST_PRKEY = ?");
  if (!row.IsPrepared()) return 0;
  row.BindInt64(1, key);
  return row.Step() == SQLITE_ROW ? row.ColumnTextAsInt64(0) : 0;
}

bool WorklistDatabase::UpdateItemByKey(const WorklistItem& opened, WorklistItem& edited) {
  if (!IsOpen() || edited.WORKLIST_PRKEY == 0) return false;
  // Compared as they would be stored: a text the editor gave back padded, or a priority in
  // another case, is no change of the operator's.
  WorklistItem before = opened;
  TrimStoredTexts(before);
  NormalizeStoredPriority(before);
  TrimStoredTexts(edited);
  NormalizeStoredPriority(edited);
  std::string assignments;
  std::vector<const std::string*> values;
  for (const WorklistColumn& column : kWorklistTextColumns) {
    if (column.field == &WorklistItem::MESSAGE || edited.*column.field == before.*column.field) continue;
    assignments += (assignments.empty() ? "" : ", ") + std::string(column.name) + " = ?";
    values.push_back(&(edited.*column.field));
  }

  const std::int64_t key = edited.WORKLIST_PRKEY;
  bool stored = false;
  const bool committed = InOneTransaction([&] {
    if (!assignments.empty()) {
      SqliteStatement update(db_, "UPDATE WORKLIST SET " + assignments + " WHERE WORKLIST_PRKEY = ?");
      if (!update.IsPrepared()) return;
      int index = 1;
      for (const std::string* value : values) update.BindTextInPlace(index++, *value);
      update.BindInt64(index, key);
      if (update.Step() != SQLITE_DONE || sqlite3_changes(db_.Handle()) == 0) return;
    }
    // The row as it stands once the operator's texts are in it, read in the same transaction.
    SelectEachItem({SelectColumns(WorklistColumns::All) + " WHERE WORKLIST_PRKEY = ?", {std::to_string(key)}},
                   [&](WorklistItem& row) {
                     edited = std::move(row);
                     stored = true;
                     return false;
                   });
  });
  return committed && stored;
}

bool WorklistDatabase::DeleteItem(const WorklistItem& item) {
  std::vector<std::string> parameters;
  SqliteStatement statement(db_, "DELETE FROM WORKLIST WHERE " +
                                     AllOf(OrderIdentityConditions(item, OrderChange::Cancel, parameters)));
  if (!statement.IsPrepared()) return false;
  BindAll(statement, parameters);
  return statement.Step() == SQLITE_DONE;
}

bool WorklistDatabase::InOneTransaction(const std::function<void()>& steps) {
  foundTheDiskFull_ = false;
  if (!IsOpen()) return false;
  if (const int begun = SqliteStatement(db_, "BEGIN IMMEDIATE").Step(); begun != SQLITE_DONE) {
    foundTheDiskFull_ = FailedForAFullDisk(db_, begun);
    return false;
  }
  const sqlite3_int64 changesBefore = sqlite3_total_changes64(db_.Handle());
  steps();
  // Nothing to keep (every order failed): ended without a commit, which would write the header of a
  // 0-byte file that is no worklist.
  if (sqlite3_total_changes64(db_.Handle()) == changesBefore) {
    SqliteStatement(db_, "ROLLBACK").Step();
    return true;
  }
  const int committed = SqliteStatement(db_, "COMMIT").Step();
  if (committed == SQLITE_DONE) return true;
  foundTheDiskFull_ = FailedForAFullDisk(db_, committed);
  SqliteStatement(db_, "ROLLBACK").Step();
  return false;
}

namespace {

// SQLite's own threshold for the checkpoint at a commit, in pages of the write-ahead log.
constexpr int kCheckpointPages = 1000;

int RecordLogPages(void* pages, sqlite3*, const char*, int logPages) {
  *static_cast<int*>(pages) = logPages;
  return SQLITE_OK;
}

}  // namespace

bool WorklistDatabase::InOneTransactionCheckpointLater(const std::function<void()>& steps,
                                                       bool& checkpointDue) {
  checkpointDue = false;
  if (!IsOpen()) return false;
  int logPages = 0;
  sqlite3_wal_hook(db_.Handle(), RecordLogPages, &logPages);
  const bool committed = InOneTransaction(steps);
  sqlite3_wal_autocheckpoint(db_.Handle(), kCheckpointPages);
  checkpointDue = logPages >= kCheckpointPages;
  return committed;
}

void WorklistDatabase::CheckpointLog() {
  if (IsOpen()) sqlite3_wal_checkpoint_v2(db_.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool WorklistDatabase::AllOrNone(const std::function<bool()>& steps) {
  if (!IsOpen() || SqliteStatement(db_, "SAVEPOINT all_or_none").Step() != SQLITE_DONE) return false;
  const bool done = steps();
  if (!done) SqliteStatement(db_, "ROLLBACK TO all_or_none").Step();
  return SqliteStatement(db_, "RELEASE all_or_none").Step() == SQLITE_DONE && done;
}

bool WorklistDatabase::DeleteItemByKey(std::int64_t key) {
  SqliteStatement statement(db_, "DELETE FROM WORKLIST WHERE WORKLIST_PRKEY = ?");
  if (!statement.IsPrepared()) return false;
  statement.BindInt64(1, key);
  return statement.Step() == SQLITE_DONE;
}
