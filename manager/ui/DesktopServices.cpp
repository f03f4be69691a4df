#include "manager/ui/DesktopServices.h"

#include "manager/ui/Localisation.h"
#include "manager/ui/QtDesktopServices.h"
#include "net/requester/MCServiceCU.h"

namespace {

DesktopServices* g_InstalledDesktopServices = nullptr;

}  // namespace

DesktopServices& Desktop() {
  if (g_InstalledDesktopServices) return *g_InstalledDesktopServices;
  static QtDesktopServices qtServices;
  return qtServices;
}

void SetDesktopServices(DesktopServices* services) { g_InstalledDesktopServices = services; }

void ShowDialogMessage(const std::string& english, MessageIcon icon) {
  Desktop().ShowMessage(TranslateText(g_InterfaceLanguage, english), g_ProgramName.Get(), icon,
                        MessageButtons::Ok);
}
