// Whether a list cell's text is drawn whole in its column's width, with the delegate's margins and
// the grid line: not cut to "9...".
#pragma once

#include <QStyle>
#include <string>

#include "manager/ui/CSortListCtrl.h"

inline bool ShownWhole(const CSortListCtrl& list, int column, const std::string& text) {
  const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
  const QString shown = QString::fromStdString(text);
  return list.fontMetrics().elidedText(shown, Qt::ElideRight, list.columnWidth(column) - 2 * margin - 1) ==
         shown;
}
