// DICOM UID generation: a root followed by the machine number, the process id, the time and a
// process-wide counter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kMaxUidLength = 63;

// 0: default root and N-CREATE SOP instances; 1: the default Study Instance UID root; 2: the
// manager's record editor.
extern const std::array<std::string, 3> g_UidRoots;

// Whether the text is a UID as DICOM writes one: digits and dots, 64 characters at most, no
// component empty.
bool IsDicomUid(std::string_view text);

// A new UID under `root` (the first of g_UidRoots when empty): at most 63 characters, never ending
// in ".", and never the same twice in one process.
std::string GenerateUID(std::string_view root = {});

// A number that identifies this machine: MachineFactsCrc of MachineFacts(), read at the first call
// and again once a minute has passed since the last reading.
std::uint32_t GetMachineNumber();

// The 16 bytes the machine number is made of: the first non-loopback IPv4 address (1.0.0.0 when
// there is none), 32 bits of /etc/machine-id, the processor's family, model and stepping, and its type.
std::string MachineFacts();
// The reflected CRC-32 (polynomial 0xEDB88320) of the bytes, from 0 and without final inversion.
std::uint32_t MachineFactsCrc(std::string_view bytes);
