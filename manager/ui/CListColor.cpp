/*
 * A table widget that adds no behaviour to QTableWidget.
 */
#include "manager/ui/CListColor.h"

CListColor::CListColor(QWidget* parent) : QTableWidget(parent) {}
