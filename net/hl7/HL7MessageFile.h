// The raw HL7 message files of the dated log folders: every message the order server receives and
// every answer the order sender receives is kept byte for byte, but for what a message that stored
// nothing sent beyond its beginning, and none while the worklist's volume is below the log reserve
// (LogFreeSpaceReserve.h): what peers send never takes the room that the orders' rows need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Files.h"

// One message's raw file, named when the message was received ("<hhmmss> - Message <number>H.txt"
// in that day's log folder, with the next value of the sequence counter shared with the association
// names) and written later: the order server answers a message first and keeps its bytes
// afterwards, so that making the file does not hold back the acknowledgement. A file not written by
// Write is written when the object goes, whatever became of its message meanwhile.
class HL7MessageFile {
 public:
  // What the file of a message that stored nothing keeps of it: enough to tell the sender and the
  // message, and then one line with the size of what was received.
  static constexpr std::size_t kStoredNothingKeptBytes = 32u * 1024u;

  // Takes the bytes, so that a large message is held once.
  explicit HL7MessageFile(std::string bytes);
  ~HL7MessageFile();
  HL7MessageFile(const HL7MessageFile&) = delete;
  HL7MessageFile& operator=(const HL7MessageFile&) = delete;

  // Writes the bytes unchanged, once, and lets them go. Returns the file's path, or the empty text
  // when it was not written (or was written before). Another thread may write it.
  std::string Write();
  // The bytes, until they are written.
  std::string_view Bytes() const { return bytes_; }
  // The message was answered AR or AE and stored nothing: the file keeps only its beginning and a
  // line with its whole size. A file written already is cut to that.
  void StoredNothing();

 private:
  void CutToBeginning();

  std::string bytes_;
  std::size_t size_ = 0;
  std::tm received_{};
  std::uint32_t number_ = 0;
  std::mutex lock_;
  bool written_ = false;
  bool storedNothing_ = false;
  // The file written whole, while what became of its message may still cut it.
  FileDescriptor file_;
};

// Names and writes the file at once; its path, or the empty text when it could not be written.
std::string WriteHL7MessageFile(std::string_view bytes);
