// The field list of the worklist record editor; a plain report list whose owner colours the rows.
#pragma once

#include <QTableWidget>

class CListColor : public QTableWidget {
  Q_OBJECT
 public:
  explicit CListColor(QWidget* parent = nullptr);
};
