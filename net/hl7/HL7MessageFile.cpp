#include "net/hl7/HL7MessageFile.h"

#include <mutex>

#include "net/AssociationLog.h"
#include "platform/ServerState.h"
#include "platform/Text.h"

HL7MessageFile::HL7MessageFile(std::string bytes) : bytes_(std::move(bytes)) {
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &received_);
  std::lock_guard<ServerMutex> lock(g_SequenceMutex);
  number_ = ++g_SequenceCounter;
}

HL7MessageFile::~HL7MessageFile() { Write(); }

std::string HL7MessageFile::Write() {
  if (written_) return std::string();
  written_ = true;
  // The folder of the day it was received, also when it is written after midnight.
  return WriteNewLogFile(received_,
                         Format("%02d%02d%02d - Message %04XH.txt", received_.tm_hour, received_.tm_min,
                                received_.tm_sec, number_),
                         bytes_);
}

std::string WriteHL7MessageFile(std::string_view bytes) { return HL7MessageFile(std::string(bytes)).Write(); }
