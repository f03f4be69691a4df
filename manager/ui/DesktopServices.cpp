#include "manager/ui/DesktopServices.h"

#include "manager/ui/QtDesktopServices.h"

namespace {

DesktopServices* g_InstalledDesktopServices = nullptr;

}  // namespace

DesktopServices& Desktop() {
  if (g_InstalledDesktopServices) return *g_InstalledDesktopServices;
  static QtDesktopServices qtServices;
  return qtServices;
}

void SetDesktopServices(DesktopServices* services) { g_InstalledDesktopServices = services; }
