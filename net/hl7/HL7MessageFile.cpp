#include "net/hl7/HL7MessageFile.h"

#include <cstdint>
#include <ctime>
#include <mutex>

#include "net/MCService.h"
#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/Text.h"

std::string WriteHL7MessageFile(std::string_view bytes) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::uint32_t number = 0;
  {
    std::lock_guard<ServerMutex> lock(g_SequenceMutex);
    number = ++g_SequenceCounter;
  }
  const std::string path =
      MCService::MakeLogFolder() +
      Format("%02d%02d%02d - Message %04XH.txt", local.tm_hour, local.tm_min, local.tm_sec, number);
  if (!WriteBufferToFile(path, bytes.data(), bytes.size())) return std::string();
  return path;
}
