// The association text files, written behind their associations by a few threads of the queue's
// own, so that an association is read, answered and ended as fast as without logs whatever the
// log's disk does: its thread hands what its file lacks to the queue and goes on, and the dated
// folders are made, the file created, written, renamed or removed here. The queue is bounded in
// bytes (each file waiting costing a little beside its bytes): a text handed past the bound is cut,
// its file keeping its first lines and a line saying the rest is left out, and a little past that
// it is left out whole. The journal counts those in one line a minute after the first of them, so
// at most once a minute.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

class FileDescriptor;

namespace LogWriteQueue {

// The threads that write; never more, however many associations end at once.
inline constexpr int kWriterThreads = 4;
// What the bytes waiting to be written take at most, with kBytesPerFile for every file not yet
// finished; tests lower it. Past it, cut heads take at most a quarter more.
inline constexpr std::uint64_t kDefaultMostQueuedBytes = 32ull * 1024 * 1024;
extern std::atomic<std::uint64_t> g_MostQueuedBytes;
inline constexpr std::uint64_t kBytesPerFile = 1024;
// What a cut text's file keeps of its beginning, up to its last line end within it (and never its
// last line).
inline constexpr std::size_t kCutHeadBytes = 1024;
// The journal's line comes at most once in this many milliseconds; a test may shorten it.
extern std::atomic<int> g_ReportMs;
// Called before each step of the writers on the disk (a folder opened, a file created, written,
// renamed or removed): tests make the disk slow with it.
extern std::atomic<void (*)()> g_BeforeDiskStep;

enum class Handed { Queued, Cut, LeftOut };

// Why the file could not be made (empty when it was, or when nothing was to be written), and the
// path it has in the end (empty without a file).
struct Written {
  std::string noFileWhy;
  std::string path;
};

// Where a file goes: a folder open already, or the dated log folder of `date` beside the database
// at `databasePath`, which the writers open.
struct FileFolder {
  std::shared_ptr<const FileDescriptor> open;
  const std::tm* date = nullptr;
  std::string databasePath;
};

// One text file, as its log and the writers share it. Its operations are its owner's, one thread
// at a time (the association's lock), and never wait for the disk.
class File {
 public:
  // `name` in `folderPath`, made at the first write.
  File(FileFolder folder, std::string folderPath, std::string name);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Appends bytes to the file (made at the first). Cut: only a line saying the rest is left out
  // (with the first lines of these when the file had none yet) goes to the file; LeftOut: nothing
  // more does. From then on nothing more is taken.
  Handed Hand(std::string bytes);
  // Takes the file back to `length` bytes of what was handed.
  void CutTo(std::uint64_t length);
  // The file is complete: renamed to `finalName` in its folder (it keeps its name when that one is
  // taken). `written` runs once the writers are done with it, on one of their threads, with what
  // became of it; false when nothing was handed and nothing waits (`written` then never runs).
  bool Finish(std::string finalName, std::function<void(const Written&)> written);
  // The file is not kept: removed once made.
  void Discard();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Waits until every file handed is written and finished, at most until `deadline`; false when some
// still wait.
bool WaitUntilWritten(std::chrono::steady_clock::time_point deadline);
// At a shut-down, once WaitUntilWritten has had its time: what still waits for a file to be
// finished is told it is done now, so that its record is stored; the file is written still.
void GiveUpWaiting();
// The journal's line counting the texts cut or left out, once a minute has passed since the first
// of them (`now`: at once). The periodic pass calls it.
void ReportLeftOut(bool now);

}  // namespace LogWriteQueue
