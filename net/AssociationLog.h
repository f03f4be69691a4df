// An association's log text. The whole text goes to the association's text file as the association
// runs; what stays in memory, and so in its record and its Service.log row, is bounded: the
// beginning and the end, with one line between them that names the file holding the whole text.
// Not locked itself: the association's own lock guards it (MCService).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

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
// A new file `name` in the dated log folder of `date`, created 0600 and holding the bytes; its path,
// or the empty text when it could not be made or written.
std::string WriteNewLogFile(const std::tm& date, std::string name, std::string_view bytes);

class AssociationLog {
 public:
  // What is held of the beginning, and at least this much of the end (at most twice as much).
  static constexpr std::size_t kHeadBytes = 256u * 1024u;
  static constexpr std::size_t kTailBytes = 256u * 1024u;
  // Text not yet in the file is written once there is this much of it.
  static constexpr std::size_t kWriteBehindBytes = 64u * 1024u;

  AssociationLog() = default;
  ~AssociationLog();
  AssociationLog(const AssociationLog&) = delete;
  AssociationLog& operator=(const AssociationLog&) = delete;

  // The text file's folder and first name, where the text goes as it runs; made new at its first
  // write (another name when that one is taken). Without a folder, the text says why it has no file.
  void SetFile(DatedLogFolder folder, std::string name);

  void Append(std::string_view text);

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

  // The association is over: the rest of the text is written, the file closed and renamed to
  // `finalName` in its folder (it keeps its first name when that name is taken). When the file
  // cannot be made the text ends with a line that says so and why.
  void Finish(const std::string& finalName);
  // The association leaves no file: one already begun is removed.
  void Discard();

 private:
  // Writes what the file lacks, making the file at the first write; false once it cannot.
  bool WriteBehind();
  void CloseFile();
  std::string OmissionLine() const;
  // Adds to the text held, not to what the file lacks.
  void Hold(std::string_view text);
  void NoteNoFile(const std::string& why);

  std::shared_ptr<const FileDescriptor> folder_;
  std::string folderPath_;
  std::string folderRefusal_;
  std::string name_;
  std::string path_;
  int file_ = -1;
  bool fileFailed_ = false;
  // The last byte written, so that a CR LF split between two writes stays one line end.
  char lastWritten_ = 0;
  std::string unwritten_;

  std::string head_;
  bool headFull_ = false;
  std::string tail_;
  std::uint64_t leftOut_ = 0;
  std::uint64_t generation_ = 0;
};
