// The AE-titles file (AETitles.cfg) that the manager writes and the service reads: the Study UID root
// and the stations for which Study Instance UIDs are generated. Binary, little-endian: the 8 bytes
// "ACFG" and four zeros, a 64-bit version (1), then records of 128 bytes, each UTF-16LE text ended by
// a zero unit: the root first, then one per AE title. The file has no count; it ends after the last
// record.
#pragma once

#include <string>

// How a load of the file ended.
enum class AETitlesFileLoad {
  Loaded,    // the root and the list are the file's
  Missing,   // there is no file: nothing changed
  Unusable,  // something is there that cannot be used whole: nothing changed, and the fault says why
};
// Reads the file into g_StudyUIDRoot and g_AutoStudyUIDAETitles, whole or not at all. The file is
// opened without waiting (no FIFO, device or folder is read); one that is empty, cut inside its
// header or inside a record, of another header, or with a record that is no UTF-16 text changes
// nothing, and `fault`, when given, names it and says what is wrong ("the AE-titles file <path>
// cannot be used: <reason>"). Otherwise the list is replaced by the non-empty records in file
// order, and the first of them, when there is one, becomes the root and leaves the list. Every
// version is read.
AETitlesFileLoad LoadAETitlesFile(const std::string& path, std::string* fault = nullptr);

// Writes the root and the list as a new file beside the old one, synced and renamed over it
// (platform/Files.h, ReplaceFile), so that a crash or a full disk leaves the old file or the new one
// whole. A text longer than the 63 units a record holds is cut there, never inside a character.
// False, with errno, when the file cannot be written; the old file is then as it was.
bool SaveAETitlesFile(const std::string& path);
