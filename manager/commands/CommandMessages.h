// The message boxes of the main window's commands: the English text translated into the interface
// language just before it is shown, under the program's name.
#pragma once

#include <string>

#include "manager/app/MessageSink.h"

// The answer, one of MessageAnswer.
int ShowCommandMessage(const std::string& english, MessageIcon icon,
                       MessageButtons buttons = MessageButtons::Ok);
// A text already in the interface language.
int ShowUntranslatedCommandMessage(const std::string& text, MessageIcon icon,
                                   MessageButtons buttons = MessageButtons::Ok);
