#include "manager/ui/MCStatic.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>

#include "manager/ui/ControlText.h"
#include "manager/ui/DialogUnits.h"

namespace {

// The scripts written without blanks between words, whose lines a word-wrapping label breaks
// between characters: the Han ideographs, the kana, and their punctuation and full-width forms.
bool IsWrittenWithoutBlanks(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF)        // radicals
         || (c >= 0x3000 && c <= 0x30FF)     // punctuation, hiragana, katakana
         || (c >= 0x31F0 && c <= 0x31FF)     // katakana extensions
         || (c >= 0x3400 && c <= 0x4DBF)     // ideographs, extension A
         || (c >= 0x4E00 && c <= 0x9FFF)     // ideographs
         || (c >= 0xF900 && c <= 0xFAFF)     // compatibility ideographs
         || (c >= 0xFF00 && c <= 0xFFEF)     // half-width and full-width forms
         || (c >= 0x20000 && c <= 0x3FFFF);  // ideographs beyond the basic plane
}

char32_t CodePointBefore(const QString& text, qsizetype at) {
  if (at >= 2 && text[at - 1].isLowSurrogate() && text[at - 2].isHighSurrogate())
    return QChar::surrogateToUcs4(text[at - 2], text[at - 1]);
  return text[at - 1].unicode();
}

char32_t CodePointAt(const QString& text, qsizetype at) {
  if (at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate())
    return QChar::surrogateToUcs4(text[at], text[at + 1]);
  return text[at].unicode();
}

// `word` cut where Unicode's line breaking (UAX #14) lets a line end next to a character of those
// scripts, so that no line begins with a prolonged sound mark, a small kana or a closing mark;
// elsewhere a word stays whole.
void AppendBrokenBetweenIdeographs(const std::string& word, std::vector<std::string>& words) {
  const QString text = QString::fromStdString(word);
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
  qsizetype start = 0;
  for (qsizetype at = lines.toNextBoundary(); at > 0 && at < text.size(); at = lines.toNextBoundary()) {
    if (!IsWrittenWithoutBlanks(CodePointBefore(text, at)) && !IsWrittenWithoutBlanks(CodePointAt(text, at)))
      continue;
    words.push_back(text.mid(start, at - start).toStdString());
    start = at;
  }
  words.push_back(text.mid(start).toStdString());
}

}  // namespace

std::vector<std::string> SplitTextIntoWords(std::string_view text) {
  std::vector<std::string> words;
  for (;;) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) break;
    AppendBrokenBetweenIdeographs(std::string(text.substr(0, blank + 1)), words);
    text.remove_prefix(blank + 1);
  }
  AppendBrokenBetweenIdeographs(std::string(text), words);
  return words;
}

std::vector<WrappedLine> LayOutWrappedText(std::string_view text, int width, int height, int lineHeight,
                                           bool enabled,
                                           const std::function<int(std::string_view)>& textWidth) {
  if (textWidth(text) <= width) {
    return {{std::string(text), (height - lineHeight) / 2 + (enabled ? 0 : 1)}};
  }
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : SplitTextIntoWords(text)) {
    std::string candidate = line + word;
    if (textWidth(candidate) > width) {
      lines.push_back(std::move(line));
      line = word;
    } else {
      line = std::move(candidate);
    }
  }
  lines.push_back(std::move(line));
  std::vector<WrappedLine> laidOut;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    laidOut.push_back({std::move(lines[j]), static_cast<int>(j) * (lineHeight + 2)});
  }
  return laidOut;
}

MCStatic::MCStatic(QWidget* parent) : QLabel(parent) {}

void MCStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.fillRect(area, palette().color(QPalette::Window));
  const QFont font = DialogFont();
  painter.setFont(font);
  painter.setPen(isEnabled() ? QColor(Qt::black) : palette().color(QPalette::Disabled, QPalette::WindowText));
  const QFontMetrics metrics(font);
  const auto textWidth = [&metrics](std::string_view part) {
    return metrics.horizontalAdvance(DisplayText(part));
  };
  const std::string shown = FromDisplayText(text());
  for (const WrappedLine& line :
       LayOutWrappedText(shown, area.width(), area.height(), metrics.height(), isEnabled(), textWidth)) {
    painter.drawText(QPoint(area.left(), area.top() + line.top + metrics.ascent()), DisplayText(line.text));
  }
}
