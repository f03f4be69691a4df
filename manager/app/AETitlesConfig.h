// The AE-titles file of the data folder (AETitles.cfg): the Study UID root and the stations for
// which Study Instance UIDs are generated, as the automatic Study UI dialog edits them.
#pragma once

// Loads the file into g_StudyUIDRoot and g_AutoStudyUIDAETitles; a missing or foreign file changes
// nothing and says nothing.
void LoadAETitlesConfig();
// Writes the two values into the file; a file that cannot be written says nothing.
void SaveAETitlesConfig();
