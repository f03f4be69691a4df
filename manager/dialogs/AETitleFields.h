// The AE title fields of the dialogs. A title that is no AE title (dicom/AETitle.h) is refused with
// a message that names the field and the rule, before anything is stored or sent: stored, it would
// fail every association later, far from where it was typed.
#pragma once

#include <string>

class MCDialogEx;

struct AETitleField {
  int controlId;
  const char* refusal;  // English; translated as it is shown
  bool mayBeEmpty;      // a matching key, where empty means any station
};

inline constexpr AETitleField kOwnAETitleField = {
    1209, "The DICOM AE Title must be 1 to 16 printable ASCII characters, without a backslash", false};
inline constexpr AETitleField kCalledAETitleField = {
    1209, "The Worklist AE Title must be 1 to 16 printable ASCII characters, without a backslash", false};
inline constexpr AETitleField kModalityAETitleField = {
    1234, "The Modality AE Title must be empty or up to 16 printable ASCII characters, without a backslash",
    true};

// True when `title` fits the field. Otherwise shows the field's refusal, puts the focus on the
// field and returns false.
bool AcceptAETitle(MCDialogEx& dialog, const AETitleField& field, const std::string& title);
