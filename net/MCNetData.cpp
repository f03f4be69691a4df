/*
 * Grows one heap block as bytes are appended; size counts the bytes in use, capacity those
 * allocated. Appends go through Reserve, which records a failure in outOfMemory; a later
 * successful append leaves that flag set, and Clear resets it. The Put methods overwrite bytes
 * already appended, so a length can be filled in once it is known.
 */
#include "net/MCNetData.h"

#include <cstdlib>
#include <cstring>

MCNetData::~MCNetData() { std::free(data); }

bool MCNetData::Reserve(std::uint64_t count) {
  if (count <= capacity - size) return true;
  // Tested before the sum below, which could otherwise wrap to a small number.
  if (count > SIZE_MAX - size) {
    outOfMemory = true;
    return false;
  }
  // Doubling keeps a run of many small appends (headers, then values) linear.
  std::uint64_t wanted = size + count;
  std::uint64_t grown = capacity < 64 ? 64 : capacity * 2;
  // With capacity 64 and size 60, 10 more bytes give 128, but 200 more give exactly 260.
  if (grown < wanted || grown > SIZE_MAX) grown = wanted;
  auto* bigger = static_cast<std::uint8_t*>(std::realloc(data, grown));
  // A failed realloc leaves the old block intact, so data and capacity change only after this
  // check.
  if (!bigger) {
    outOfMemory = true;
    return false;
  }
  data = bigger;
  capacity = grown;
  return true;
}

bool MCNetData::Append(const void* bytes, std::uint64_t count) {
  if (count == 0) return !outOfMemory;
  if (!Reserve(count)) return false;
  std::memcpy(data + size, bytes, count);
  size += count;
  return true;
}

bool MCNetData::AppendByte(std::uint8_t value) { return Append(&value, 1); }

bool MCNetData::AppendUInt16BE(std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return Append(bytes, sizeof bytes);
}

bool MCNetData::AppendUInt32BE(std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return Append(bytes, sizeof bytes);
}

bool MCNetData::AppendFill(std::uint8_t value, std::uint64_t count) {
  if (count == 0) return !outOfMemory;
  if (!Reserve(count)) return false;
  std::memset(data + size, value, count);
  size += count;
  return true;
}

void MCNetData::PutUInt32BE(std::uint64_t offset, std::uint32_t value) {
  // Testing offset first keeps the subtraction from wrapping. With size 10, offset 6 is written
  // and 7 is ignored.
  if (offset > size || size - offset < 4) return;
  data[offset] = static_cast<std::uint8_t>(value >> 24);
  data[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  data[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  data[offset + 3] = static_cast<std::uint8_t>(value);
}

void MCNetData::PutUInt16BE(std::uint64_t offset, std::uint16_t value) {
  if (offset > size || size - offset < 2) return;
  data[offset] = static_cast<std::uint8_t>(value >> 8);
  data[offset + 1] = static_cast<std::uint8_t>(value);
}

void MCNetData::Adopt(std::uint8_t* buffer, std::uint64_t count) {
  std::free(data);
  // The buffer is owned from here on and released with std::free, so it must come from malloc or
  // realloc.
  data = buffer;
  size = buffer ? count : 0;
  capacity = size;
}

void MCNetData::Clear() {
  std::free(data);
  data = nullptr;
  size = 0;
  capacity = 0;
  outOfMemory = false;
}
