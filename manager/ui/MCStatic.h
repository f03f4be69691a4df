// A label that breaks its text into lines at blanks (and between the characters of Chinese and
// Japanese, which have none) when it does not fit on one, always in the dialog font, black, or grey
// while disabled.
#pragma once

#include <QLabel>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The words of a text: every word but the last ends with exactly one blank. Splitting stops at a
// blank that leads what is left (so a run of blanks, or a leading blank, keeps the rest as one word).
// Within a word, a run of Chinese or Japanese is cut wherever a line may break in it (Unicode's
// line breaking: not before a prolonged sound mark, a small kana or a closing mark), each piece a
// word of its own without a blank.
std::vector<std::string> SplitTextIntoWords(std::string_view text);

struct WrappedLine {
  std::string text;
  int top = 0;  // pixels below the top of the control
};

// The lines of a text in a control `width` × `height` whose font is `lineHeight` high: one line,
// vertically centred (one pixel lower while disabled), when the whole text fits; else the words
// filled into lines, line j at j × (lineHeight + 2). A word wider than the control ends the line
// before it, even an empty one.
std::vector<WrappedLine> LayOutWrappedText(std::string_view text, int width, int height, int lineHeight,
                                           bool enabled,
                                           const std::function<int(std::string_view)>& textWidth);

class MCStatic : public QLabel {
  Q_OBJECT
 public:
  explicit MCStatic(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
