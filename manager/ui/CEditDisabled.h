// A text area that looks read-only: the dialog's background colour, the arrow cursor and no caret,
// also while it has the keyboard focus. The user reads and scrolls; typing changes nothing, unless
// its owner lets the user type into it.
#pragma once

#include <QPlainTextEdit>
#include <string>

class CEditDisabled : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CEditDisabled(QWidget* parent = nullptr);

  // The text with CR LF line ends, as the program builds it; shown with plain line breaks.
  void SetText(const std::string& text);
  std::string Text() const;
  // For a box the user may write in (the HL7 viewer's): typing changes the text, at a caret.
  void AcceptTyping();
};
