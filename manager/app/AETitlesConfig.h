// The AE-titles file of the data folder (AETitles.cfg): the Study UID root and the stations for
// which Study Instance UIDs are generated, as the automatic Study UI dialog edits them.
#pragma once

#include <string>

// Loads the file into g_StudyUIDRoot and g_AutoStudyUIDAETitles, whole or not at all. A missing file
// changes nothing and says nothing; one that is there and cannot be used changes nothing and is
// shown with what is wrong with it: false then.
bool LoadAETitlesConfig();
// The same without a message: `fault` names the file and says what is wrong.
bool LoadAETitlesConfig(std::string& fault);
// Writes the two values as a new file renamed over the old one; one that cannot be written is
// shown with the reason, and the old file stays as it was: false then.
bool SaveAETitlesConfig();
