// Small file and path helpers. Paths use "/" between folders; a folder text ends with "/".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether anything (a file or a folder) exists at the path.
bool FileExists(const std::string& path);
// The current working folder, ending with "/"; empty when it cannot be had.
std::string GetWorkingFolder();
// The text after the last "/"; the whole path when it has none or when nothing follows it.
std::string GetFileNamePart(std::string_view path);
// How reading a whole file ended.
enum class FileReadResult {
  Read,        // every byte is in the buffer
  CannotOpen,  // the file is missing or cannot be opened for reading
  Empty,       // the file holds no byte
  ShortRead,   // fewer bytes could be read than the file holds
};
// The whole file's bytes. On any result but Read the buffer is empty.
FileReadResult ReadFileBytes(const std::string& path, std::string& bytes);
// Creates or empties the file and writes the bytes: one open, the writes and one close, with no
// buffer in between. False when the file cannot be opened or not every byte reached it.
bool WriteFileBytes(const std::string& path, std::string_view bytes);
// The same, and gives the owner write access to the file.
bool WriteBufferToFile(const std::string& path, const void* data, std::size_t size);

// What holds patient data (orders, answers, association logs) is its owner's alone, whatever the
// umask: files 0600, folders 0700.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;
// WriteBufferToFile for such a file: created 0600, and an existing file the bytes replace loses
// every right of its group and of others.
bool WritePrivateFile(const std::string& path, std::string_view bytes);
// Makes the folder 0700 when it is missing (one level); a folder that is there and belongs to this
// process's user loses every right of its group and of others. False when no folder is there after.
bool MakePrivateFolder(const std::string& path);
// Makes each missing level of the path, the path itself included, 0700; levels that are there are
// left as they are (a site's own folder keeps its mode). False when no folder is there after.
bool MakePrivateFolders(const std::string& path);
