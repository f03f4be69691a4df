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
// Creates or empties the file, writes the bytes and gives the owner write access to it. False when
// the file cannot be opened or not every byte reached it.
bool WriteBufferToFile(const std::string& path, const void* data, std::size_t size);
