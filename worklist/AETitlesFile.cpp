#include "worklist/AETitlesFile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/Files.h"
#include "platform/Text.h"
#include "worklist/StoreFiles.h"
#include "worklist/WorklistDatabase.h"

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kRecordSize = 128;
constexpr std::size_t kRecordTextUnits = kRecordSize / 2 - 1;  // room for the zero unit
constexpr char kMagic[8] = {'A', 'C', 'F', 'G', 0, 0, 0, 0};
constexpr std::uint64_t kVersion = 1;

using Record = std::array<unsigned char, kRecordSize>;

// The record's text up to its first zero unit, or all 64 units when it has none.
std::string RecordText(const Record& record) {
  std::u32string codePoints;
  for (std::size_t i = 0; i + 1 < record.size(); i += 2) {
    char32_t unit = static_cast<char32_t>(record[i] | (record[i + 1] << 8));
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < record.size()) {
      const char32_t low = static_cast<char32_t>(record[i + 2] | (record[i + 3] << 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    codePoints.push_back(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return EncodeUtf8(codePoints);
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

bool LoadAETitlesFile(const std::string& path) {
  // Never one of the store's files (worklist/StoreFiles.h).
  if (IsStoreFile(path)) return false;
  std::ifstream file(path, std::ios::binary);
  std::array<char, sizeof kMagic> magic{};
  if (!file || !file.read(magic.data(), magic.size()) || !std::equal(magic.begin(), magic.end(), kMagic))
    return false;
  file.ignore(kHeaderSize - sizeof kMagic);  // the version: every one is read alike
  std::vector<std::string> titles;
  Record record{};
  while (file.read(reinterpret_cast<char*>(record.data()), record.size())) {
    std::string text = RecordText(record);
    if (!text.empty()) titles.push_back(std::move(text));
  }
  if (!titles.empty()) {
    g_StudyUIDRoot.Set(titles.front());
    titles.erase(titles.begin());
  }
  g_AutoStudyUIDAETitles.Set(std::move(titles));
  return true;
}

bool SaveAETitlesFile(const std::string& path) {
  std::string bytes(kMagic, sizeof kMagic);
  for (int shift = 0; shift < 64; shift += 8) bytes += static_cast<char>((kVersion >> shift) & 0xFF);
  AppendRecord(bytes, g_StudyUIDRoot.Get());
  for (const std::string& title : g_AutoStudyUIDAETitles.Get()) AppendRecord(bytes, title);
  return !IsStoreFile(path) && WriteBufferToFile(path, bytes.data(), bytes.size());
}
