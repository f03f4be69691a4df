/*
 * Holds a received message's raw bytes and writes them to a log file at most once, cut to their
 * beginning when nothing of the message was stored. Write and StoredNothing may overlap on two
 * threads: they share the flags and the descriptor under lock_, while the disk write runs outside
 * it. Whichever finishes second does the cutting.
 */
#include "net/hl7/HL7MessageFile.h"

#include <unistd.h>

#include "net/AssociationLog.h"
#include "net/LogFreeSpaceReserve.h"
#include "platform/ServerState.h"
#include "platform/Text.h"

namespace {

std::string SizeLine(std::size_t size) {
  return Format("\r\n[%zu bytes were received in all: only the first %zu are kept here]\r\n", size,
                HL7MessageFile::kStoredNothingKeptBytes);
}

}  // namespace

HL7MessageFile::HL7MessageFile(std::string bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &received_);
  std::lock_guard<ServerMutex> lock(g_SequenceMutex);
  number_ = ++g_SequenceCounter;
}

// Writes the file if no call to Write came before.
HL7MessageFile::~HL7MessageFile() { Write(); }

std::string HL7MessageFile::Write() {
  std::unique_lock lock(lock_);
  if (written_) return std::string();
  // Claimed before the disk work, so a second call returns an empty path even when the first wrote
  // nothing.
  written_ = true;
  const bool cut = storedNothing_ && size_ > kStoredNothingKeptBytes;
  lock.unlock();
  std::string path;
  if (LogsMayBeWritten()) {
    const std::string name = Format("%02d%02d%02d - Message %04XH.txt", received_.tm_hour, received_.tm_min,
                                    received_.tm_sec, number_);
    // The folder of the day it was received, also when it is written after midnight.
    if (cut) {
      path =
          WriteNewLogFile(received_, name, std::string(bytes_, 0, kStoredNothingKeptBytes) + SizeLine(size_));
    } else {
      FileDescriptor file;
      // Only a message over the limit keeps its descriptor; a shorter one has nothing to cut.
      path = WriteNewLogFile(received_, name, bytes_, size_ > kStoredNothingKeptBytes ? &file : nullptr);
      lock.lock();
      file_ = std::move(file);
      // What became of the message was told while the file was being written.
      if (storedNothing_) CutToBeginning();
      lock.unlock();
    }
  }
  // Swapping releases the memory, which clear() need not do.
  std::string().swap(bytes_);
  return path;
}

void HL7MessageFile::StoredNothing() {
  const std::lock_guard lock(lock_);
  storedNothing_ = true;
  CutToBeginning();
}

// The caller holds lock_. ftruncate leaves the offset at the old end, so without the seek the size
// line would follow a gap of zeros.
void HL7MessageFile::CutToBeginning() {
  if (!file_.IsOpen()) return;
  if (::ftruncate(file_.Get(), static_cast<off_t>(kStoredNothingKeptBytes)) == 0 &&
      ::lseek(file_.Get(), static_cast<off_t>(kStoredNothingKeptBytes), SEEK_SET) >= 0)
    WriteAllBytes(file_.Get(), SizeLine(size_));
  file_.Reset();
}

std::string WriteHL7MessageFile(std::string_view bytes) { return HL7MessageFile(std::string(bytes)).Write(); }
