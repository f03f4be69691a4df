#include "net/AssociationLog.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "net/LogFreeSpaceReserve.h"
#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/Text.h"

std::atomic<std::uint64_t> g_MostAssociationLogBytes{kDefaultMostAssociationLogBytes};

namespace {

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A cut at `at` or before it that splits no UTF-8 character.
std::size_t CharacterBoundaryAtOrBefore(const std::string& text, std::size_t at) {
  while (at > 0 && at < text.size() && IsContinuationByte(text[at])) --at;
  return at;
}

const char* const kMonthFolders[12] = {
    "01 - January", "02 - February", "03 - March",     "04 - April",   "05 - May",      "06 - June",
    "07 - July",    "08 - August",   "09 - September", "10 - October", "11 - November", "12 - December",
};

std::string DatedFolderPath(const std::string& databaseFolder, const std::tm& date) {
  return Format("%s.Log Files/%04d/%s/%02d/", databaseFolder.c_str(), date.tm_year + 1900,
                kMonthFolders[date.tm_mon], date.tm_mday);
}

DatedLogFolder WalkToDatedLogFolder(const std::string& databasePath, const std::tm& date) {
  DatedLogFolder dated;
  const std::string databaseFolder = DatabaseFolder(databasePath);
  dated.path = DatedFolderPath(databaseFolder, date);
  FileDescriptor folder = OpenFolderMakingLevels(databaseFolder, dated.refusal);
  std::string shown = databaseFolder;
  for (const std::string& level : {std::string(".Log Files"), Format("%04d", date.tm_year + 1900),
                                   std::string(kMonthFolders[date.tm_mon]), Format("%02d", date.tm_mday)}) {
    if (!folder.IsOpen()) break;
    shown += level;
    folder = OpenPrivateFolderAt(folder.Get(), level, shown, dated.refusal);
    shown += "/";
  }
  if (folder.IsOpen())
    dated.folder = std::make_shared<const FileDescriptor>(std::move(folder));
  else
    JournalOnce("the log folder " + dated.refusal + ": what would be kept there is not written");
  return dated;
}

// Whether the folder is still in the tree: one removed meanwhile (an operator cleaning up the logs)
// has no link left.
bool StillThere(const FileDescriptor& folder) {
  struct stat status {};
  return ::fstat(folder.Get(), &status) == 0 && status.st_nlink > 0;
}

}  // namespace

DatedLogFolder OpenDatedLogFolder(const std::tm& date) {
  return OpenDatedLogFolder(date, g_ServerStrings[kServerDatabasePath]);
}

DatedLogFolder OpenDatedLogFolder(const std::tm& date, const std::string& databasePath) {
  // The folder opened last, for its database path and date: every association and message asks for
  // it, and one look at it is all it costs while the day and the path stay the same. Never
  // destroyed: the log writers may still ask while the process ends.
  struct Opened {
    std::string databasePath;
    int year = -1, month = -1, day = -1;
    DatedLogFolder folder;
  };
  static std::mutex& openedMutex = *new std::mutex;
  static Opened& opened = *new Opened;

  {
    const std::lock_guard lock(openedMutex);
    if (opened.databasePath == databasePath && opened.year == date.tm_year && opened.month == date.tm_mon &&
        opened.day == date.tm_mday && opened.folder.folder && StillThere(*opened.folder.folder))
      return opened.folder;
  }
  DatedLogFolder dated = WalkToDatedLogFolder(databasePath, date);
  const std::lock_guard lock(openedMutex);
  opened = {databasePath, date.tm_year, date.tm_mon, date.tm_mday, dated};
  return dated;
}

std::string DatedLogFolderPath(const std::tm& date) {
  return DatedFolderPath(DatabaseFolder(g_ServerStrings[kServerDatabasePath]), date);
}

std::string WriteNewLogFile(const std::tm& date, std::string name, std::string_view bytes,
                            FileDescriptor* kept) {
  const DatedLogFolder dated = OpenDatedLogFolder(date);
  if (!dated.folder) return {};
  std::string refusal;
  FileDescriptor file = CreateNewFileAt(dated.folder->Get(), dated.path, name, refusal);
  if (!refusal.empty()) JournalOnce(refusal);
  if (!file.IsOpen() || !WriteAllBytes(file.Get(), bytes)) return {};
  if (kept != nullptr) *kept = std::move(file);
  return dated.path + name;
}

void AssociationLog::SetFile(DatedLogFolder folder, std::string name) {
  folderPath_ = std::move(folder.path);
  folderRefusal_ = std::move(folder.refusal);
  name_ = std::move(name);
  path_ = folderPath_ + name_;
  if (folder.folder)
    file_ = std::make_unique<LogWriteQueue::File>(
        LogWriteQueue::FileFolder{std::move(folder.folder), nullptr, {}}, folderPath_, name_);
  if (!LogsMayBeWritten()) Spare("# The log of this association is not written");
}

void AssociationLog::SetFile(const std::tm& date, std::string name) {
  const std::string databasePath = g_ServerStrings[kServerDatabasePath];
  folderPath_ = DatedFolderPath(DatabaseFolder(databasePath), date);
  name_ = std::move(name);
  path_ = folderPath_ + name_;
  file_ = std::make_unique<LogWriteQueue::File>(LogWriteQueue::FileFolder{nullptr, &date, databasePath},
                                                folderPath_, name_);
  if (!LogsMayBeWritten()) Spare("# The log of this association is not written");
}

AssociationLog::~AssociationLog() {
  // Finished without WhenWritten: the writers still close and rename the file.
  if (!finalName_.empty()) file_->Finish(finalName_, nullptr);
}

bool AssociationLog::Append(std::string_view text) { return Keep(text); }

bool AssociationLog::AppendResponse(std::string_view text) {
  const bool kept = Keep(text);
  if (!kept && full_) ++boundLeftOutResponses_;
  return kept;
}

bool AssociationLog::Keep(std::string_view text) {
  if (spared_) return false;
  if (!full_ && fileLength_ + text.size() > g_MostAssociationLogBytes.load()) full_ = true;
  if (full_) {
    boundLeftOutBytes_ += text.size();
    return false;
  }
  AddToFile(text);
  Hold(text);
  if (unwritten_.size() >= kWriteBehindBytes) WriteBehind();
  return true;
}

void AssociationLog::AppendLast(std::string_view text) {
  std::string last;
  if (boundLeftOutBytes_ != 0) {
    const bool midLine = fileLength_ != 0 && lastByte_ != '\n';
    last = Format(
        "%s# [This log stops at %llu bytes, the most the log of one association may hold: %llu bytes "
        "of it are left out, with %llu responses]\r\n",
        midLine ? "\r\n" : "", static_cast<unsigned long long>(g_MostAssociationLogBytes.load()),
        static_cast<unsigned long long>(boundLeftOutBytes_),
        static_cast<unsigned long long>(boundLeftOutResponses_));
  }
  last.append(text);
  // In the spell of the reserve the file takes nothing more; the text held still closes.
  if (!spared_) AddToFile(last);
  Hold(last);
}

void AssociationLog::AddToFile(std::string_view text) {
  const std::size_t before = unwritten_.size();
  for (const char byte : text) {
    if (byte == '\n' && lastByte_ != '\r') unwritten_ += '\r';
    unwritten_ += byte;
    lastByte_ = byte;
  }
  fileLength_ += unwritten_.size() - before;
  if (!Writing()) unwritten_.clear();
}

void AssociationLog::Hold(std::string_view text) {
  held_ += text.size();
  if (!headFull_) {
    head_.append(text);
    if (head_.size() > kHeadBytes) {
      // The beginning ends on the last line end within its bound; the rest begins the end part.
      std::size_t cut = head_.rfind('\n', kHeadBytes - 1);
      cut = cut == std::string::npos ? CharacterBoundaryAtOrBefore(head_, kHeadBytes) : cut + 1;
      tail_.assign(head_, cut);
      head_.resize(cut);
      headFull_ = true;
    }
  } else {
    tail_.append(text);
  }
  if (tail_.size() > 2 * kTailBytes) {
    // Kept from the first line that begins within the last kTailBytes.
    const std::size_t from = tail_.size() - kTailBytes;
    const std::size_t lineEnd = tail_.find('\n', from - 1);
    std::size_t cut = lineEnd != std::string::npos && lineEnd + 1 < tail_.size() ? lineEnd + 1 : from;
    while (cut < tail_.size() && IsContinuationByte(tail_[cut])) ++cut;
    tail_.erase(0, cut);
    leftOut_ += cut;
    ++generation_;
  }
}

AssociationLog::Mark AssociationLog::End() const { return {held_, fileLength_, lastByte_, full_}; }

void AssociationLog::CutBackTo(const Mark& mark) {
  if (mark.held >= held_ && mark.file >= fileLength_) return;
  // What is held: from the end part, then from what was left out between, then from the beginning.
  std::uint64_t cut = held_ - std::min(mark.held, held_);
  const std::size_t fromTail = static_cast<std::size_t>(std::min<std::uint64_t>(cut, tail_.size()));
  tail_.resize(tail_.size() - fromTail);
  cut -= fromTail;
  const std::uint64_t fromBetween = std::min(cut, leftOut_);
  leftOut_ -= fromBetween;
  cut -= fromBetween;
  if (cut != 0) {
    head_.resize(head_.size() - static_cast<std::size_t>(cut));
    headFull_ = false;
  }
  held_ = std::min(mark.held, held_);
  ++generation_;

  if (Writing() && mark.file < fileLength_) {
    if (mark.file >= handed_) {
      unwritten_.resize(static_cast<std::size_t>(mark.file - handed_));
    } else {
      unwritten_.clear();
      file_->CutTo(mark.file);
      handed_ = mark.file;
    }
  }
  fileLength_ = std::min(mark.file, fileLength_);
  lastByte_ = mark.lastByte;
  full_ = mark.full;
  // The line that says why the file lacks the rest still says it.
  if (!note_.empty() && noteAt_ >= held_) {
    noteAt_ = held_;
    Hold(note_);
  }
}

void AssociationLog::Note(const std::string& line) {
  const std::string held = Text();
  note_ = (!held.empty() && held.back() != '\n' ? "\r\n" : "") + line;
  noteAt_ = held_;
  Hold(note_);
}

void AssociationLog::NoteNoFile(const std::string& why) {
  Note(Format("# The log of this association could not be written to a file: %s\r\n",
              EscapeControlCharacters(why).c_str()));
}

void AssociationLog::Spare(const char* what) {
  spared_ = true;
  unwritten_.clear();
  Note(Format("%s: %s\r\n", what, LogSpellReason().c_str()));
}

std::string AssociationLog::OmissionLine() const {
  if (leftOut_ == 0) return {};
  const bool midLine = !head_.empty() && head_.back() != '\n';
  return Format("%s# [%llu bytes of this log are left out here: the %s is in the file \"%s\"]\r\n",
                midLine ? "\r\n" : "", static_cast<unsigned long long>(leftOut_),
                boundLeftOutBytes_ != 0 ? "log up to its bound" : "whole log", path_.c_str());
}

std::string AssociationLog::Text() const {
  std::string text;
  AppendTextFrom(0, text);
  return text;
}

std::size_t AssociationLog::Size() const { return head_.size() + OmissionLine().size() + tail_.size(); }

void AssociationLog::AppendTextFrom(std::size_t offset, std::string& out) const {
  const std::string line = OmissionLine();
  // No reserve: appending grows `out` geometrically, where an exact reserve would copy it whole on
  // every update.
  for (const std::string* part : {&head_, &line, &tail_}) {
    if (offset < part->size()) out.append(*part, offset);
    offset -= std::min(offset, part->size());
  }
}

bool AssociationLog::WriteBehind() {
  if (!Writing()) {
    unwritten_.clear();
    return false;
  }
  // The orders need the last of the disk more than this log does.
  if (!LogsMayBeWritten()) {
    Spare("# The rest of the log of this association is not written");
    return false;
  }
  if (!file_) {
    // A log folder refused: nothing of this association is written, and its text says so.
    fileFailed_ = true;
    unwritten_.clear();
    NoteNoFile(folderRefusal_);
    return false;
  }
  const std::size_t size = unwritten_.size();
  const bool first = handed_ == 0;
  const LogWriteQueue::Handed handed = file_->Hand(std::exchange(unwritten_, {}));
  if (handed == LogWriteQueue::Handed::Queued) {
    handed_ += size;
    fileBegun_ = true;
    return true;
  }
  // Past the writers' bound: the file takes nothing more, and the text says what it lacks.
  fileFailed_ = true;
  fileBegun_ = fileBegun_ || handed == LogWriteQueue::Handed::Cut;
  const std::string lacks = !fileBegun_ ? std::string("The log of this association is not written to a file")
                                        : Format("The text file of this association holds only its %s",
                                                 first ? "first lines" : "beginning");
  Note(Format("# %s: the association logs waiting for their disk were at their bound\r\n", lacks.c_str()));
  return false;
}

void AssociationLog::Finish(const std::string& finalName) {
  WriteBehind();
  // A file the spell of the reserve, or the writers' bound, cut short still gets its name, which
  // costs the disk nothing; a file the writers could not write keeps its first one.
  if (!fileBegun_) return;
  finalName_ = finalName;
  name_ = finalName;
  path_ = folderPath_ + name_;
  if (leftOut_ != 0) ++generation_;
}

bool AssociationLog::WhenWritten(std::function<void(const LogWriteQueue::Written&)> written) {
  if (finalName_.empty()) return false;
  return file_->Finish(std::exchange(finalName_, {}), std::move(written));
}

void AssociationLog::AmendText(const std::string& named, const LogWriteQueue::Written& written,
                               std::string& text) {
  if (!written.noFileWhy.empty()) {
    text += Format("%s# The log of this association could not be written to a file: %s\r\n",
                   !text.empty() && text.back() != '\n' ? "\r\n" : "",
                   EscapeControlCharacters(written.noFileWhy).c_str());
    return;
  }
  // The name the text gives the file, where the writers had to keep another.
  if (written.path.empty() || written.path == named) return;
  const std::string quoted = "\"" + named + "\"]";
  const std::size_t at = text.find(quoted);
  if (at != std::string::npos) text.replace(at, quoted.size(), "\"" + written.path + "\"]");
}

void AssociationLog::Discard() {
  unwritten_.clear();
  finalName_.clear();
  if (file_) file_->Discard();
}
