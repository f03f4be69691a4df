#include "manager/ui/TranslationTable.h"

// Rows still to be written.
const TranslationTable g_GreekTranslationTable{nullptr, 0};
