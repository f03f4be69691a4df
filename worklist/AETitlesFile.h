// The AE-titles file (AETitles.cfg) that the manager writes and the service reads: the Study UID root
// and the stations for which Study Instance UIDs are generated. Binary, little-endian: the 8 bytes
// "ACFG" and four zeros, a 64-bit version (1), then records of 128 bytes, each UTF-16LE text ended by
// a zero unit or by the record's end: the root first, then one per AE title. The file has no count; it ends
// after the last record.
#pragma once

#include <string>

// How a load of the file ended.
enum class AETitlesFileLoad {
  Loaded,    // the root and the list are the file's
  Missing,   // there is no file, or one cut inside its header, which holds no more: nothing changed
  Unusable,  // something is there that is no AE-titles file or cannot be read: nothing changed, and
             // the fault says why
};
// Reads the file into g_StudyUIDRoot and g_AutoStudyUIDAETitles as it has always been read: the
// list is replaced by the non-empty whole records in file order, and the first of them, when there
// is one, becomes the root and leaves the list; a partial record at the end is dropped, and a file
// cut inside its header (an empty one too) changes nothing; `note`, when given, then names the file
// and the bytes dropped, and is empty otherwise. Every version is read. The file is opened without
// waiting (no FIFO, device or folder is read); one of another header, with a record that is no
// UTF-16 text, larger than 64 MiB, or unreadable changes nothing, and `fault`, when given, names it
// and says what is wrong ("the AE-titles file <path> cannot be used: <reason>").
AETitlesFileLoad LoadAETitlesFile(const std::string& path, std::string* fault = nullptr,
                                  std::string* note = nullptr);

// Writes the root and the list as a new file beside the old one, synced and renamed over it
// (platform/Files.h, ReplaceFile), so that a crash or a full disk leaves the old file or the new one
// whole. Each text is written as it is read: up to the 64 units a record holds, with a zero unit
// behind it when it is shorter; a longer one is cut there, never inside a character.
// False, with errno, when the file cannot be written; the old file is then as it was.
bool SaveAETitlesFile(const std::string& path);
