// The wait cursor of the desktop services in use, over the whole program for as long as the guard
// lives, on every way out of a long step.
#pragma once

#include "manager/app/WaitIndicator.h"

class WaitCursor : public ScopedWaitCursor {
 public:
  WaitCursor();
};
