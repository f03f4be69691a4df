/*
 * Ties the scoped wait cursor to the services Desktop() returns at construction.
 */
#include "manager/ui/WaitCursor.h"

#include "manager/ui/DesktopServices.h"

WaitCursor::WaitCursor() : ScopedWaitCursor(&Desktop()) {}
