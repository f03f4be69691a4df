// How the manager's back end puts a message in front of the user and learns the answer. The Qt
// desktop services implement it with message boxes; tests answer it themselves and keep what was
// shown. The back end passes every text already translated where the text should be.
#pragma once

#include <string>

enum class MessageIcon { None, Information, Warning, Error, Question };

// The first button is the one Return presses, but in YesNoDefaultNo: Yes and No, Return No, for a
// question whose Yes undoes something.
enum class MessageButtons { Ok, OkCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel, YesNoDefaultNo };

// The button that closed the message, by the dialog result codes the design compares with.
enum MessageAnswer : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;

  // Shows the text under the caption (the program's name where the caller has no other) and returns
  // the answer, one of MessageAnswer; a message closed without a button answers IDCANCEL, or IDOK
  // when OK is its only button.
  virtual int ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                          MessageButtons buttons) = 0;
};
