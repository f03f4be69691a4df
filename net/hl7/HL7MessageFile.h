// The raw HL7 message files of the dated log folders: every message the order server receives and
// every answer the order sender receives is kept byte for byte.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// One message's raw file, named when the message was received ("<hhmmss> - Message <number>H.txt"
// in that day's log folder, with the next value of the sequence counter shared with the association
// names) and written later: the order server answers a message first and keeps its bytes
// afterwards, so that making the file does not hold back the acknowledgement. A file not written by
// Write is written when the object goes, whatever became of its message meanwhile.
class HL7MessageFile {
 public:
  // Takes the bytes, so that a large message is held once.
  explicit HL7MessageFile(std::string bytes);
  ~HL7MessageFile();
  HL7MessageFile(const HL7MessageFile&) = delete;
  HL7MessageFile& operator=(const HL7MessageFile&) = delete;

  // Writes the bytes unchanged, once. Returns the file's path, or the empty text when it could not
  // be written (or was written before).
  std::string Write();
  std::string_view Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::tm received_{};
  std::uint32_t number_ = 0;
  bool written_ = false;
};

// Names and writes the file at once; its path, or the empty text when it could not be written.
std::string WriteHL7MessageFile(std::string_view bytes);
