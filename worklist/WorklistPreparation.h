// What this process left of the preparation of a worklist file (PrepareWorklistDatabase) for a lock
// another program held at its start, until a later try (FinishWorklistPreparation) has done it. While
// the rows may still be in an earlier version's forms, or the table lacks a column, nothing is
// answered from them: a search would miss a padded row and an order would add a second one, so a
// search is answered that the worklist is being brought up, an order is refused for that, and the
// monitored folder's files wait.
#pragma once

#include <string>

namespace WorklistPreparation {

enum class Left {
  Nothing,    // prepared, or nothing of it waits for a lock
  LastSteps,  // the rows are in today's stored forms; the write-ahead-log mode or an index waits
  WholeOfIt,  // the columns or the rows' upgrade wait: the file serves no search and takes no order
};

// Records what the preparation of the file at `path` left (Nothing when it was done).
void Note(const std::string& path, Left left);
Left Of(const std::string& path);
// Whether the file at `path` waits to be brought up (Left::WholeOfIt).
bool BeingBroughtUp(const std::string& path);

}  // namespace WorklistPreparation
