#include "net/AssociationLog.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Files.h"
#include "platform/Text.h"

namespace {

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A cut at `at` or before it that splits no UTF-8 character.
std::size_t CharacterBoundaryAtOrBefore(const std::string& text, std::size_t at) {
  while (at > 0 && at < text.size() && IsContinuationByte(text[at])) --at;
  return at;
}

bool WriteAll(int file, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t count = ::write(file, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

AssociationLog::~AssociationLog() { CloseFile(); }

void AssociationLog::Append(std::string_view text) {
  unwritten_.append(text);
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
  if (unwritten_.size() >= kWriteBehindBytes) WriteBehind();
}

std::string AssociationLog::OmissionLine() const {
  if (leftOut_ == 0) return {};
  const bool midLine = !head_.empty() && head_.back() != '\n';
  return Format("%s# [%llu bytes of this log are left out here: the whole log is in the file \"%s\"]\r\n",
                midLine ? "\r\n" : "", static_cast<unsigned long long>(leftOut_), path_.c_str());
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
  if (fileFailed_ || path_.empty()) {
    unwritten_.clear();
    return false;
  }
  if (file_ < 0) {
    // Whole answers (names, IDs, birth dates): the owner's alone, whatever the umask.
    file_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (file_ < 0) {
      // A log folder that is gone: nothing of this association is written.
      fileFailed_ = true;
      unwritten_.clear();
      return false;
    }
  }
  // Every line end becomes CR LF: CR LF pairs stay, lone LFs get their CR.
  std::string bytes;
  bytes.reserve(unwritten_.size() + unwritten_.size() / 32 + 2);
  char previous = lastWritten_;
  for (const char byte : unwritten_) {
    if (byte == '\n' && previous != '\r') bytes += '\r';
    bytes += byte;
    previous = byte;
  }
  unwritten_.clear();
  if (!WriteAll(file_, bytes)) {
    fileFailed_ = true;
    return false;
  }
  if (!bytes.empty()) lastWritten_ = bytes.back();
  return true;
}

void AssociationLog::CloseFile() {
  if (file_ >= 0 && ::close(file_) != 0) fileFailed_ = true;
  file_ = -1;
}

void AssociationLog::Finish(const std::string& finalPath) {
  const bool written = WriteBehind();
  CloseFile();
  if (!written || fileFailed_) return;
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0) {
    path_ = finalPath;
    if (leftOut_ != 0) ++generation_;
  }
}

void AssociationLog::Discard() {
  unwritten_.clear();
  if (file_ < 0) return;
  CloseFile();
  ::unlink(path_.c_str());
}
