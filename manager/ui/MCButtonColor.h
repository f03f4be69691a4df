// The header strip of MCDialogEx (control 1001): the same strip as CButtonColor. The two were told
// apart by their font faces, and both faces fall back to the dialog font here.
#pragma once

#include "manager/ui/CButtonColor.h"

class MCButtonColor : public CButtonColor {
  Q_OBJECT
 public:
  explicit MCButtonColor(QWidget* parent = nullptr);
};
