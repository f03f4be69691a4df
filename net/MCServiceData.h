// One association's record: a copy of its identity, state, result and log text, kept in
// g_ServiceRecords until a periodic pass moves it into a SERVICE row.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class MCService;

class MCServiceData {
 public:
  MCServiceData();
  MCServiceData(const MCServiceData& other) = default;
  MCServiceData& operator=(const MCServiceData& other) = default;
  explicit MCServiceData(const MCService& service);
  virtual ~MCServiceData() = default;

  // Copies the association's sequence number, texts, start time and duration into the record.
  void Assign(const MCService& service);
  void CopyFields(const MCServiceData& other);

  std::int32_t sequenceNumber = 0;
  std::string serviceName;
  std::string role;
  std::string peerAETitle;
  std::string state;
  std::string activityText;
  std::string result;
  // What the association holds of its log text (AssociationLog: bounded; the whole is in its file).
  std::string logText;
  std::tm startTime{};
  std::uint64_t duration = 0;
  // The association's log generation that logText was copied in, so that an update copies only
  // what was appended since.
  std::uint64_t logGeneration = 0;
};
