// The imaging modalities: each DICOM Modality (0008,0060) defined term with its display name and,
// where one exists, its storage SOP class UID. Row 0 is empty so that a selection list that begins
// with "All" has each row at the list position of its index.
#pragma once

#include <array>
#include <cstdint>

struct CDicomModalityData {
  std::int32_t index;
  const char* code;
  const char* name;
  const char* sopClassUid;  // "" when the modality has no storage SOP class of its own
};

inline constexpr std::size_t kModalityCount = 55;

extern const std::array<CDicomModalityData, kModalityCount> g_Modalities;
