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
