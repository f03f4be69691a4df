// An association's log text. The text goes to the association's text file as the association runs,
// up to a bound of its own, through the log writers (LogWriteQueue), so that the association never
// waits for the log's disk; what stays in memory, and so in its record and its Service.log row, is
// bounded too: the beginning and the end, with one line between them that names the file holding
// the whole text. Not locked itself: the association's own lock guards it (MCService).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/LogWriteQueue.h"
#include "platform/Files.h"

// A dated log folder (".Log Files/<year>/<month>/<day>/" beside the database in use), made and
// checked level by level through descriptors: every level below the database folder is this
// process's user's own, and one that is a link or another user's is refused (no folder, and the
// refusal in the journal once). The database folder may be a site's own: made when missing, never
// changed.
struct DatedLogFolder {
  std::shared_ptr<const FileDescriptor> folder;  // null when refused
  std::string path;                              // the folder's path, ending with "/"
  std::string refusal;                           // why there is no folder
};
DatedLogFolder OpenDatedLogFolder(const std::tm& date);
// The same beside the database at `databasePath`.
DatedLogFolder OpenDatedLogFolder(const std::tm& date, const std::string& databasePath);
// The path of that folder, ending with "/", without a look at the disk.
std::string DatedLogFolderPath(const std::tm& date);
// A new file `name` in the dated log folder of `date`, created 0600 and holding the bytes; its path,
// or the empty text when it could not be made or written. The file stays open in `kept` when given.
std::string WriteNewLogFile(const std::tm& date, std::string name, std::string_view bytes,
                            FileDescriptor* kept = nullptr);

// The most one association's text takes in its file (and so what its record may stand for): past it
// the rest is left out, and the text's last lines say how much and how many responses were; tests
// lower it.
inline constexpr std::uint64_t kDefaultMostAssociationLogBytes = 16ull * 1024 * 1024;
extern std::atomic<std::uint64_t> g_MostAssociationLogBytes;

class AssociationLog {
 public:
  // What is held of the beginning, and at least this much of the end (at most twice as much).
  static constexpr std::size_t kHeadBytes = 256u * 1024u;
  static constexpr std::size_t kTailBytes = 256u * 1024u;
  // Text not yet in the file is written once there is this much of it.
  static constexpr std::size_t kWriteBehindBytes = 64u * 1024u;

  // A place in the text, to which the text can be cut back.
  struct Mark {
    std::uint64_t held = 0;  // the text's length as held and left out between its beginning and end
    std::uint64_t file = 0;  // the file's length, line ends made CR LF
    char lastByte = 0;
    bool full = false;
  };

  AssociationLog() = default;
  ~AssociationLog();
  AssociationLog(const AssociationLog&) = delete;
  AssociationLog& operator=(const AssociationLog&) = delete;

  // The text file's folder and first name, where the text goes as it runs; made new at its first
  // write (another name when that one is taken). Without a folder, the text says why it has no file.
  // While the worklist's volume is below the log reserve (LogFreeSpaceReserve.h) nothing is
  // written, and the text says so instead.
  void SetFile(DatedLogFolder folder, std::string name);
  // The same in the dated log folder of `date`, which the log writers make and open.
  void SetFile(const std::tm& date, std::string name);

  // False when the text is left out: past the bound, or in the spell of the log reserve.
  bool Append(std::string_view text);
  // The same for the lines of one response sent, which the bound's last line counts when it leaves
  // them out.
  bool AppendResponse(std::string_view text);
  // The text's last lines (the closing line), kept beside the bound: first, when the bound left text
  // out, the line that says how much.
  void AppendLast(std::string_view text);

  Mark End() const;
  // Takes back what was appended after `mark`, from the file and from the text held: the lines of
  // responses that never reached the peer.
  void CutBackTo(const Mark& mark);

  // The text as held: all of it while it fits, else its beginning, the line naming the file and
  // its end. Every part begins and ends on a line end where the text has one within reach.
  std::string Text() const;
  std::size_t Size() const;
  // Appends Text() from `offset` on to `out`.
  void AppendTextFrom(std::size_t offset, std::string& out) const;
  // Changes whenever Text() changes other than by growing at its end: a copy made under the same
  // generation is a beginning of Text().
  std::uint64_t Generation() const { return generation_; }
  // Whether some of the text is held only in the file.
  bool LeavesOut() const { return leftOut_ != 0; }

  // The association is over: the rest of the text is handed to the writers, which close the file
  // and rename it to `finalName` in its folder (it keeps its first name when that name is taken);
  // the text names the file by that name. When the file cannot be made the text ends with a line
  // that says so and why (Written).
  void Finish(const std::string& finalName);
  // After Finish: `written` runs once the writers are done with the file, on one of their threads;
  // false when nothing of it waits for them, and `written` never runs.
  bool WhenWritten(std::function<void(const LogWriteQueue::Written&)> written);
  // The path the text names the file by.
  const std::string& Path() const { return path_; }
  // What a text that names its file by `named` needs once the file is written: the line that says
  // why it has no file, or the file's name where the writers had to keep another.
  static void AmendText(const std::string& named, const LogWriteQueue::Written& written, std::string& text);
  // The association leaves no file: one already begun is removed.
  void Discard();

 private:
  bool Keep(std::string_view text);
  // Adds to what the file lacks, every line end made CR LF (CR LF pairs stay, lone LFs get their CR).
  void AddToFile(std::string_view text);
  // Hands what the file lacks to the writers; false once the file takes no more.
  bool WriteBehind();
  bool Writing() const { return !fileFailed_ && !spared_ && !name_.empty(); }
  std::string OmissionLine() const;
  // Adds to the text held, not to what the file lacks.
  void Hold(std::string_view text);
  // A line of the text held alone, which says why the file lacks the rest; held again when a cut
  // back takes it.
  void Note(const std::string& line);
  void NoteNoFile(const std::string& why);
  // The spell of the log reserve began: nothing more is written, nor held but the last lines.
  void Spare(const char* what);

  // Null without a folder (refused when the log was given its file).
  std::unique_ptr<LogWriteQueue::File> file_;
  std::string folderPath_;
  std::string folderRefusal_;
  std::string name_;
  std::string path_;
  bool fileFailed_ = false;
  bool spared_ = false;
  // The last byte appended for the file, so that a CR LF split between two appends stays one line end.
  char lastByte_ = 0;
  std::string unwritten_;
  std::uint64_t handed_ = 0;
  // Whether anything went to the writers for the file, which Finish then names.
  bool fileBegun_ = false;
  std::uint64_t fileLength_ = 0;
  // The final name Finish gave the file, which WhenWritten hands on.
  std::string finalName_;

  std::string head_;
  bool headFull_ = false;
  std::string tail_;
  std::uint64_t leftOut_ = 0;
  std::uint64_t held_ = 0;
  std::uint64_t generation_ = 0;
  std::string note_;
  std::uint64_t noteAt_ = 0;

  // Past the bound: everything after the first text that did not fit is left out.
  bool full_ = false;
  std::uint64_t boundLeftOutBytes_ = 0;
  std::uint64_t boundLeftOutResponses_ = 0;
};
