/*
 * Holds one process-wide pointer that decides which desktop services callers reach, and builds the
 * dialogs' message boxes on top of it. Each box text is translated at the moment of showing, then
 * passed to whatever services are in use, so a double installed beforehand receives these boxes as
 * well.
 */
#include "manager/ui/DesktopServices.h"

#include "manager/ui/Localisation.h"
#include "manager/ui/QtDesktopServices.h"
#include "net/requester/MCServiceCU.h"

namespace {

DesktopServices* g_InstalledDesktopServices = nullptr;

}  // namespace

DesktopServices& Desktop() {
  // Looked up at each call, so a change takes effect at the next one; the Qt form is first
  // constructed when nothing is installed.
  if (g_InstalledDesktopServices) return *g_InstalledDesktopServices;
  // Safe as a static: the Qt form owns no Qt object (see QtDesktopServices.h).
  static QtDesktopServices qtServices;
  return qtServices;
}

void SetDesktopServices(DesktopServices* services) { g_InstalledDesktopServices = services; }

void ShowDialogMessage(const std::string& english, MessageIcon icon) { ShowDialogMessage(english, "", icon); }

void ShowDialogMessage(const std::string& english, const std::string& beneath, MessageIcon icon) {
  const std::string text = TranslateText(g_InterfaceLanguage, english);
  Desktop().ShowMessage(beneath.empty() ? text : text + "\n" + beneath, g_ProgramName.Get(), icon,
                        MessageButtons::Ok);
}

void ShowUnusableFileNotice(const std::string& fault) {
  ShowDialogMessage(kUnusableFileNotice, fault, MessageIcon::Warning);
}

bool ConfirmReplacingUnusableFile(const std::string& fault) {
  // Yes loses what the site's file holds: Return keeps it.
  return Desktop().ShowMessage(
             TranslateText(g_InterfaceLanguage, kReplaceUnusableFileQuestion) + "\n" + fault,
             g_ProgramName.Get(), MessageIcon::Warning, MessageButtons::YesNoDefaultNo) == IDYES;
}
