#include "net/LogWriteQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "net/AssociationLog.h"
#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"

namespace LogWriteQueue {

std::atomic<std::uint64_t> g_MostQueuedBytes{kDefaultMostQueuedBytes};
std::atomic<int> g_ReportMs{60000};
std::atomic<void (*)()> g_BeforeDiskStep{nullptr};

using Clock = std::chrono::steady_clock;

struct File::State {
  // Set at the making, then read by the writers alone.
  std::shared_ptr<const FileDescriptor> folder;
  bool opensFolder = false;
  std::tm date{};
  std::string databasePath;
  std::string folderPath;

  // Under the queue's mutex.
  std::string pending;
  std::uint64_t pendingAt = 0;  // the file's length where `pending` begins
  std::optional<std::uint64_t> truncateTo;
  bool handedAny = false;
  bool takes = true;
  bool counted = false;  // its kBytesPerFile is in the queue's bytes
  bool finishing = false;
  bool discarding = false;
  std::string finalName;
  std::function<void(const Written&)> written;
  bool scheduled = false;  // waiting for a writer, or with one

  // The writers' alone: one writer at a time has the file.
  std::string name;
  bool folderTried = false;
  bool made = false;
  bool failed = false;
  std::string noFileWhy;
};

namespace {

using State = File::State;

struct Queue {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable idle;
  std::deque<std::shared_ptr<State>> ready;
  // The files whose end waits for the writers, with what to tell once it is written.
  std::unordered_set<std::shared_ptr<State>> finishing;
  std::uint64_t bytes = 0;
  int busy = 0;
  int threads = 0;
  bool givenUp = false;

  // What was left out since the journal's last line.
  std::uint64_t cutTexts = 0;
  std::uint64_t leftOutTexts = 0;
  std::uint64_t leftOutBytes = 0;
  // When the first of those was cut or left out.
  std::optional<Clock::time_point> since;
};

// Never destroyed: an association may end while the process does.
Queue& TheQueue() {
  static Queue* queue = new Queue;
  return *queue;
}

void DiskStep() {
  if (auto* step = g_BeforeDiskStep.load()) step();
}

// What one writer takes of a file at once: all that waits.
struct Step {
  std::optional<std::uint64_t> truncateTo;
  std::string bytes;
  std::uint64_t at = 0;
  bool finish = false;
  bool discard = false;
  std::string finalName;
};

void Run(State& file, const Step& step) {
  if (!file.folderTried && (step.finish || !step.bytes.empty() || step.discard)) {
    file.folderTried = true;
    if (file.opensFolder) {
      DiskStep();
      DatedLogFolder dated = OpenDatedLogFolder(file.date, file.databasePath);
      file.folder = std::move(dated.folder);
      if (!file.folder) {
        file.failed = true;
        file.noFileWhy = dated.refusal;
      }
    }
  }
  if (file.failed || !file.folder) return;
  if (step.discard) {
    if (file.made) {
      DiskStep();
      ::unlinkat(file.folder->Get(), file.name.c_str(), 0);
      file.made = false;
    }
    return;
  }
  FileDescriptor descriptor;
  if (!file.made) {
    // Whole answers (names, IDs, birth dates): the owner's alone, whatever the umask, and in a file
    // made now, never one that another user put at the name.
    DiskStep();
    std::string refusal;
    descriptor = CreateNewFileAt(file.folder->Get(), file.folderPath, file.name, refusal);
    const int error = errno;
    if (!refusal.empty()) JournalOnce(refusal);
    if (!descriptor.IsOpen()) {
      file.failed = true;
      file.noFileWhy = Format("%s%s: %s", file.folderPath.c_str(), file.name.c_str(), std::strerror(error));
      return;
    }
    file.made = true;
  } else if (!step.bytes.empty() || step.truncateTo) {
    DiskStep();
    descriptor.Reset(::openat(file.folder->Get(), file.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor.IsOpen()) file.failed = true;
  }
  if (descriptor.IsOpen()) {
    if (step.truncateTo && ::ftruncate(descriptor.Get(), static_cast<off_t>(*step.truncateTo)) != 0)
      file.failed = true;
    if (!step.bytes.empty()) {
      DiskStep();
      if (::lseek(descriptor.Get(), static_cast<off_t>(step.at), SEEK_SET) < 0 ||
          !WriteAllBytes(descriptor.Get(), step.bytes))
        file.failed = true;
    }
    const int closing = descriptor.Release();
    if (::close(closing) != 0) file.failed = true;
  }
  // A file cut short by a failed write keeps its first name.
  if (step.finish && !file.failed && !step.finalName.empty()) {
    DiskStep();
    if (RenameNoReplaceAt(file.folder->Get(), file.name, file.folder->Get(), step.finalName))
      file.name = step.finalName;
  }
}

void Writer() {
  Queue& queue = TheQueue();
  std::unique_lock<std::mutex> lock(queue.mutex);
  for (;;) {
    queue.work.wait(lock, [&] { return !queue.ready.empty(); });
    const std::shared_ptr<State> file = std::move(queue.ready.front());
    queue.ready.pop_front();
    Step step;
    step.truncateTo = std::exchange(file->truncateTo, std::nullopt);
    step.bytes = std::move(file->pending);
    file->pending.clear();
    step.at = file->pendingAt;
    file->pendingAt += step.bytes.size();
    step.finish = file->finishing;
    step.discard = file->discarding;
    step.finalName = file->finalName;
    queue.bytes -= step.bytes.size();
    ++queue.busy;
    const bool givenUp = queue.givenUp;
    lock.unlock();
    if (!givenUp) Run(*file, step);
    lock.lock();
    std::function<void(const Written&)> written;
    const bool more = !file->pending.empty() || file->truncateTo || (file->finishing && !step.finish) ||
                      (file->discarding && !step.discard);
    if (more) {
      queue.ready.push_back(file);
    } else {
      file->scheduled = false;
      if (step.finish || step.discard) {
        if (file->counted) queue.bytes -= kBytesPerFile;
        file->counted = false;
        written = std::move(file->written);
        file->written = nullptr;
        queue.finishing.erase(file);
      }
    }
    if (written && !givenUp) {
      const Written outcome{file->noFileWhy, file->made ? file->folderPath + file->name : std::string()};
      lock.unlock();
      written(outcome);
      lock.lock();
    }
    // Written only once what waited for the file (its record) has been told.
    --queue.busy;
    if (queue.ready.empty() && queue.busy == 0) queue.idle.notify_all();
  }
}

// At the process's end: what was handed is written first, for a moment (a shut-down has waited for
// the writers already), and then the writers stop, before what they use goes with the process.
void WriteBeforeTheEnd() {
  WaitUntilWritten(Clock::now() + std::chrono::seconds(2));
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.givenUp = true;
}

// Under the queue's mutex: the file waits for a writer, once.
void Schedule(Queue& queue, const std::shared_ptr<State>& file) {
  if (file->scheduled) return;
  file->scheduled = true;
  queue.ready.push_back(file);
  // The writers start with the first file and then wait for work, never more of them.
  if (queue.threads == 0) std::atexit(WriteBeforeTheEnd);
  while (queue.threads < kWriterThreads) {
    try {
      std::thread(Writer).detach();
      ++queue.threads;
    } catch (const std::system_error&) {
      break;
    }
  }
  queue.work.notify_one();
}

void Add(Queue& queue, const std::shared_ptr<State>& file, std::string bytes) {
  if (!file->counted) queue.bytes += kBytesPerFile;
  file->counted = true;
  file->handedAny = true;
  queue.bytes += bytes.size();
  file->pending += bytes;
  Schedule(queue, file);
}

// The first lines of `bytes`, to their last line end within kCutHeadBytes, never the last line.
std::string FirstLines(const std::string& bytes) {
  const std::size_t within = std::min(bytes.size() - 1, kCutHeadBytes);
  const std::size_t end = within == 0 ? std::string::npos : bytes.rfind('\n', within - 1);
  return end == std::string::npos ? std::string() : bytes.substr(0, end + 1);
}

std::string SizeText(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
    return Format("%llu MiB", static_cast<unsigned long long>(bytes >> 20));
  return Format("%llu KiB", static_cast<unsigned long long>(bytes >> 10));
}

}  // namespace

File::File(FileFolder folder, std::string folderPath, std::string name) : state_(std::make_shared<State>()) {
  state_->folder = std::move(folder.open);
  state_->opensFolder = folder.date != nullptr;
  if (folder.date != nullptr) state_->date = *folder.date;
  state_->databasePath = std::move(folder.databasePath);
  state_->folderPath = std::move(folderPath);
  state_->name = std::move(name);
}

File::~File() {
  // A file its owner neither finished nor discarded is closed as it stands, under its first name.
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (!state_->handedAny || state_->finishing || state_->discarding) return;
  state_->finishing = true;
  Schedule(queue, state_);
}

Handed File::Hand(std::string bytes) {
  Queue& queue = TheQueue();
  Handed handed = Handed::Queued;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (!state_->takes) {
      queue.leftOutBytes += bytes.size();
      return Handed::LeftOut;
    }
    const std::uint64_t most = g_MostQueuedBytes.load();
    const std::uint64_t cost = bytes.size() + (state_->counted ? 0 : kBytesPerFile);
    if (queue.bytes + cost <= most) {
      Add(queue, state_, std::move(bytes));
      return Handed::Queued;
    }
    state_->takes = false;
    std::string cut = state_->handedAny ? std::string() : FirstLines(bytes);
    const bool midLine = cut.empty() ? state_->handedAny : cut.back() != '\n';
    cut += Format(
        "%s# [The rest of this log is left out: the association logs waiting for their disk held "
        "%s, the most they may]\r\n",
        midLine ? "\r\n" : "", SizeText(most).c_str());
    if (queue.bytes + cut.size() + (state_->counted ? 0 : kBytesPerFile) <= most + most / 4) {
      queue.leftOutBytes += bytes.size() - std::min(bytes.size(), cut.size());
      ++queue.cutTexts;
      Add(queue, state_, std::move(cut));
      handed = Handed::Cut;
    } else {
      queue.leftOutBytes += bytes.size();
      ++queue.leftOutTexts;
      handed = Handed::LeftOut;
    }
    if (!queue.since) queue.since = Clock::now();
  }
  ReportLeftOut(false);
  return handed;
}

void File::CutTo(std::uint64_t length) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (length >= state_->pendingAt) {
    const std::uint64_t keep = length - state_->pendingAt;
    if (keep >= state_->pending.size()) return;
    queue.bytes -= state_->pending.size() - keep;
    state_->pending.resize(static_cast<std::size_t>(keep));
    return;
  }
  queue.bytes -= state_->pending.size();
  state_->pending.clear();
  state_->truncateTo = std::min(state_->truncateTo.value_or(length), length);
  state_->pendingAt = length;
  Schedule(queue, state_);
}

bool File::Finish(std::string finalName, std::function<void(const Written&)> written) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (!state_->handedAny || state_->finishing || state_->discarding) return false;
  state_->finishing = true;
  state_->finalName = std::move(finalName);
  if (written) {
    state_->written = std::move(written);
    queue.finishing.insert(state_);
  }
  Schedule(queue, state_);
  return true;
}

void File::Discard() {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (!state_->handedAny || state_->finishing || state_->discarding) return;
  state_->discarding = true;
  queue.bytes -= state_->pending.size();
  state_->pending.clear();
  Schedule(queue, state_);
}

bool WaitUntilWritten(Clock::time_point deadline) {
  Queue& queue = TheQueue();
  std::unique_lock<std::mutex> lock(queue.mutex);
  return queue.idle.wait_until(lock, deadline, [&] { return queue.ready.empty() && queue.busy == 0; });
}

void GiveUpWaiting() {
  Queue& queue = TheQueue();
  std::vector<std::function<void(const Written&)>> waiting;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (const std::shared_ptr<State>& file : queue.finishing) {
      waiting.push_back(std::move(file->written));
      file->written = nullptr;
    }
    queue.finishing.clear();
  }
  for (const auto& written : waiting) written(Written{});
}

void ReportLeftOut(bool now) {
  Queue& queue = TheQueue();
  std::string line;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.cutTexts == 0 && queue.leftOutTexts == 0) return;
    const Clock::time_point time = Clock::now();
    if (!now && queue.since && time - *queue.since < std::chrono::milliseconds(g_ReportMs.load())) return;
    line = Format(
        "the association logs waiting for their disk reached their bound of %s: %llu text file(s) were cut "
        "to their first lines and %llu left out (%llu KiB not written); their Service.log rows are written",
        SizeText(g_MostQueuedBytes.load()).c_str(), static_cast<unsigned long long>(queue.cutTexts),
        static_cast<unsigned long long>(queue.leftOutTexts),
        static_cast<unsigned long long>(queue.leftOutBytes >> 10));
    queue.cutTexts = queue.leftOutTexts = queue.leftOutBytes = 0;
    queue.since.reset();
  }
  DebugTrace(g_ServerStrings[kServerName] + ": " + line);
}

}  // namespace LogWriteQueue
