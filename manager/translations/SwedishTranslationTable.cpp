#include "manager/ui/TranslationTable.h"

// Rows still to be written.
const TranslationTable g_SwedishTranslationTable{nullptr, 0};
