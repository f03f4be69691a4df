// An owned heap byte buffer: the PDUs a builder made, laid end to end so they go out in one send,
// or the reassembled bytes of a received data set.
#pragma once

#include <cstdint>

class MCNetData {
 public:
  MCNetData() = default;
  virtual ~MCNetData();
  MCNetData(const MCNetData&) = delete;
  MCNetData& operator=(const MCNetData&) = delete;

  // Appends bytes, growing the buffer. When memory runs out nothing is appended, false is returned
  // and OutOfMemory() stays true, so a builder can append freely and check once at the end.
  bool Append(const void* bytes, std::uint64_t count);
  bool AppendByte(std::uint8_t value);
  bool AppendUInt16BE(std::uint16_t value);
  bool AppendUInt32BE(std::uint32_t value);
  bool AppendFill(std::uint8_t value, std::uint64_t count);
  // Overwrites four bytes already appended (a PDU or item length written after its contents).
  void PutUInt32BE(std::uint64_t offset, std::uint32_t value);
  void PutUInt16BE(std::uint64_t offset, std::uint16_t value);

  // Takes ownership of a buffer from malloc/realloc (an encoder's output), dropping what was held.
  void Adopt(std::uint8_t* buffer, std::uint64_t count);
  void Clear();
  bool OutOfMemory() const { return outOfMemory; }

  std::uint8_t* data = nullptr;
  std::uint64_t size = 0;

 private:
  bool Reserve(std::uint64_t count);

  std::uint64_t capacity = 0;
  bool outOfMemory = false;
};
