/*
 * Shows a command's text, translated first or taken as it is, through the desktop services under
 * the program's name, and hands back the answer.
 */
#include "manager/commands/CommandMessages.h"

#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "net/requester/MCServiceCU.h"

int ShowCommandMessage(const std::string& english, MessageIcon icon, MessageButtons buttons) {
  return ShowUntranslatedCommandMessage(TranslateText(g_InterfaceLanguage, english), icon, buttons);
}

int ShowUntranslatedCommandMessage(const std::string& text, MessageIcon icon, MessageButtons buttons) {
  return Desktop().ShowMessage(text, g_ProgramName.Get(), icon, buttons);
}
