// The AE-titles file (AETitles.cfg) that the manager writes and the service reads: the Study UID root
// and the stations for which Study Instance UIDs are generated. Binary, little-endian: the 8 bytes
// "ACFG" and four zeros, a 64-bit version (1), then records of 128 bytes, each UTF-16LE text ended by
// a zero unit: the root first, then one per AE title. The file has no count; it ends after the last
// record.
#pragma once

#include <string>

// Reads the file into g_StudyUIDRoot and g_AutoStudyUIDAETitles. A missing file, one shorter than
// its magic or with another magic changes nothing (false). Otherwise the list is replaced by the
// non-empty records in file order, and the first of them, when there is one, becomes the root and
// leaves the list; a trailing partial record is dropped. Every version is read.
bool LoadAETitlesFile(const std::string& path);

// Writes the root and the list into the file, created or emptied. A text longer than the 63 units
// a record holds is cut there, never inside a character. False when the file cannot be written.
bool SaveAETitlesFile(const std::string& path);
