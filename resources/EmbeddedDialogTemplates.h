// The dialog templates of resources/dialogs/*.json, built into the manager
// (resources/CMakeLists.txt); manager/ui/DialogTemplate.h reads them.
#pragma once

#include <span>
#include <string_view>

// One JSON text per template file, in file-name order.
extern const std::span<const std::string_view> g_DialogTemplateTexts;
