// The free space that association logs leave to the orders on the volume the worklist database
// lives on. Below the reserve no association text is written (neither its text file nor more of
// the text its Service.log row keeps), nor any raw HL7 message file, so that what peers make the
// service log never takes the room that the orders' rows need; orders are stored as ever, until the
// disk itself is full.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The reserve, in bytes of what an unprivileged writer may still use (df's "Avail"); tests lower it.
inline constexpr std::uint64_t kDefaultLogFreeSpaceReserveBytes = 1024ull * 1024 * 1024;
extern std::atomic<std::uint64_t> g_LogFreeSpaceReserveBytes;

// Whether association logs may be written now. A spell without them begins when the volume has
// less free space than the reserve and ends once it has a sixteenth more than the reserve again,
// so that a volume at the line does not turn logs on and off with every file; each beginning and
// each end is one line in the journal. A volume that cannot be looked at does not stop the logs.
bool LogsMayBeWritten();

// Why a log is not written in the spell, for the association's own text: the free space and the
// reserve as the last look found them.
std::string LogSpellReason();

// An order was answered AE for want of disk. The journal says so at most once a minute (the first
// time at once), with the volume, its free space, what the log folder ".Log Files" and the worklist
// database take of it, and how many orders were refused so since the last line.
void JournalOrderRefusedForWantOfDisk();
