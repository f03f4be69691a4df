#include "worklist/AETitlesFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Files.h"
#include "platform/Text.h"
#include "worklist/StoreFiles.h"
#include "worklist/WorklistDatabase.h"

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kRecordSize = 128;
// A text of 64 units fills its record and has no zero unit: the reader takes all 64.
constexpr std::size_t kRecordTextUnits = kRecordSize / 2;
constexpr char kMagic[8] = {'A', 'C', 'F', 'G', 0, 0, 0, 0};
constexpr std::uint64_t kVersion = 1;
// Far more than any site's list (half a million records); the size of a file below it is no
// reason on its own to refuse it, and a larger one is not read.
constexpr std::size_t kLongestFile = std::size_t{64} << 20;

using Record = std::array<unsigned char, kRecordSize>;

// The record's text up to its first zero unit, or all 64 units when it has none; nothing when those
// units are no UTF-16 text (a surrogate without its other half).
std::optional<std::string> RecordText(const unsigned char* record) {
  std::u32string codePoints;
  for (std::size_t i = 0; i + 1 < kRecordSize; i += 2) {
    char32_t unit = static_cast<char32_t>(record[i] | (record[i + 1] << 8));
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < kRecordSize) {
      const char32_t low = static_cast<char32_t>(record[i + 2] | (record[i + 3] << 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
    codePoints.push_back(unit);
  }
  return EncodeUtf8(codePoints);
}

// The root and the titles of the file's bytes, in file order, or nothing when the bytes are no
// AE-titles file (`reason` says why). As the file has always been read: the records that are whole
// are taken and a partial one at its end is dropped; a file cut inside its header holds no root and
// no list. `note` then says what was dropped.
std::optional<std::vector<std::string>> ReadRecords(const std::string& bytes, std::string& reason,
                                                    std::string& note) {
  // A file shorter than the magic is cut when what it holds begins the magic (an empty one too: a
  // writer that empties the file before it writes leaves one after a crash).
  const std::size_t compared = std::min(bytes.size(), sizeof kMagic);
  if (bytes.compare(0, compared, kMagic, compared) != 0) {
    reason = "its header is not \"ACFG\" and four zero bytes";
    return std::nullopt;
  }
  std::vector<std::string> texts;
  if (bytes.size() < kHeaderSize) {
    note = "is cut inside its header (" + std::to_string(bytes.size()) +
           " of 16 bytes): it gives no root and no list";
    return texts;
  }
  const std::size_t cut = (bytes.size() - kHeaderSize) % kRecordSize;
  const std::size_t end = bytes.size() - cut;
  for (std::size_t at = kHeaderSize; at < end; at += kRecordSize) {
    std::optional<std::string> text = RecordText(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
    if (!text) {
      reason = "the record at byte " + std::to_string(at) + " holds bytes that are no UTF-16 text";
      return std::nullopt;
    }
    if (!text->empty()) texts.push_back(std::move(*text));
  }
  if (cut != 0)
    note = "ends in a record cut short (" + std::to_string(cut) + " of 128 bytes), which is not read";
  return texts;
}

void AppendRecord(std::string& bytes, const std::string& text) {
  Record record{};
  std::size_t at = 0;
  auto put = [&](char32_t unit) {
    record[at++] = static_cast<unsigned char>(unit & 0xFF);
    record[at++] = static_cast<unsigned char>(unit >> 8);
  };
  for (const char32_t codePoint : DecodeUtf8(Utf16Left(text, kRecordTextUnits))) {
    if (codePoint >= 0x10000) {
      put(0xD800 + ((codePoint - 0x10000) >> 10));
      put(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
      put(codePoint);
    }
  }
  bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
}

}  // namespace

AETitlesFileLoad LoadAETitlesFile(const std::string& path, std::string* fault, std::string* note) {
  std::string bytes;
  std::string reason;
  std::string dropped;
  std::optional<std::vector<std::string>> titles;
  switch (ReadSiteFile(path, kLongestFile + 1, bytes, reason)) {
    case SiteFileRead::Missing:
      return AETitlesFileLoad::Missing;
    case SiteFileRead::Refused:
      break;
    case SiteFileRead::Read:
      if (bytes.size() > kLongestFile)
        reason = "it is larger than 64 MiB, far more than a root and a list of AE titles";
      else
        titles = ReadRecords(bytes, reason, dropped);
      break;
  }
  if (!titles) {
    if (fault != nullptr) *fault = "the AE-titles file " + path + " cannot be used: " + reason;
    return AETitlesFileLoad::Unusable;
  }
  if (note != nullptr) *note = dropped.empty() ? std::string() : "the AE-titles file " + path + " " + dropped;
  // Cut inside its header, the file holds no more than a missing one.
  if (bytes.size() < kHeaderSize) return AETitlesFileLoad::Missing;
  if (!titles->empty()) {
    g_StudyUIDRoot.Set(titles->front());
    titles->erase(titles->begin());
  }
  g_AutoStudyUIDAETitles.Set(std::move(*titles));
  return AETitlesFileLoad::Loaded;
}

bool SaveAETitlesFile(const std::string& path) {
  std::string bytes(kMagic, sizeof kMagic);
  for (int shift = 0; shift < 64; shift += 8) bytes += static_cast<char>((kVersion >> shift) & 0xFF);
  AppendRecord(bytes, g_StudyUIDRoot.Get());
  for (const std::string& title : g_AutoStudyUIDAETitles.Get()) AppendRecord(bytes, title);
  // A new file renamed over the old, so that a crash or a full disk never leaves a cut one.
  if (IsStoreFile(path)) {
    errno = EPERM;
    return false;
  }
  return ReplaceFile(path, bytes) == FileReplaceResult::Replaced;
}
