// DICOM UID generation: a root followed by the machine number, the process id, the time and a
// process-wide counter; where these do not fit after the root, or the root is no valid one, the form
// DICOM gives for a UID without a registered root: "2.25." and a random UUID as one decimal number.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kMaxUidLength = 64;

// 0: default root and N-CREATE SOP instances; 1: the default Study Instance UID root; 2: the
// manager's record editor.
extern const std::array<std::string, 3> g_UidRoots;

// Whether the text is a UID as DICOM writes one: digits and dots, 64 characters at most, no
// component empty.
bool IsDicomUid(std::string_view text);

// Why `root` is no UID root to put numbers after, or nullptr when it is one: digits and dots, no
// component empty, none with a leading zero. Dots at its end are left out, as GenerateUID leaves them.
const char* UidRootFault(std::string_view root);

// How the UIDs made under a root are formed.
enum class UidRootForm {
  Own,      // root.machine.process.time.counter
  TooLong,  // the numbers do not fit after the root: the 2.25 form
  NoRoot,   // UidRootFault names why: the 2.25 form
};
// The form of a UID made now under `root`, in this process, with the counter's next value.
UidRootForm FormOfUidsUnder(std::string_view root);

// The numbers that follow a root, each written in decimal: together they make a UID unique.
struct UidNumbers {
  std::uint32_t machine;  // GetMachineNumber
  std::uint32_t process;  // the process id
  std::uint32_t seconds;  // the time, in seconds since 1970
  std::uint32_t counter;  // the process's counter
};
// The UID of these numbers under `root` (the first of g_UidRoots when empty): root.machine.process.
// seconds.counter where that fits in 64 characters and the root is a valid one, else the 2.25 form.
std::string UidOf(std::string_view root, const UidNumbers& numbers);

// A new UID under `root` (the first of g_UidRoots when empty), at most 64 characters: the root, then
// the machine number, the process id, the time and the counter, all whole; the 2.25 form where they
// do not fit or the root is no valid one. Never the same twice in one process, however long it
// runs, nor one that an earlier process of this machine made: the time of a UID never goes back in
// a process, is past the second the process began in, and has begun by the coarse clock that
// std::time reads, so by the fine one too.
std::string GenerateUID(std::string_view root = {});

// The counter value the next UID takes (the counter starts at 1 and wraps from 4294967295 to 0);
// tests set it near its wrap.
void SetNextUidCounter(std::uint32_t next);

// A number that identifies this machine: MachineFactsCrc of MachineFacts(), read at the first call
// and again once a minute has passed since the last reading.
std::uint32_t GetMachineNumber();

// The 16 bytes the machine number is made of: the first non-loopback IPv4 address (1.0.0.0 when
// there is none), 32 bits of /etc/machine-id, the processor's family, model and stepping, and its type.
std::string MachineFacts();
// The reflected CRC-32 (polynomial 0xEDB88320) of the bytes, from 0 and without final inversion.
std::uint32_t MachineFactsCrc(std::string_view bytes);
