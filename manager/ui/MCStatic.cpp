#include "manager/ui/MCStatic.h"

#include <QFontMetrics>
#include <QPainter>

#include "manager/ui/ControlText.h"
#include "manager/ui/DialogUnits.h"

std::vector<std::string> SplitTextIntoWords(std::string_view text) {
  std::vector<std::string> words;
  for (;;) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) break;
    words.emplace_back(text.substr(0, blank + 1));
    text.remove_prefix(blank + 1);
  }
  words.emplace_back(text);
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
