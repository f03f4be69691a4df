#include "manager/ui/TranslationTable.h"

// Rows still to be written.
const TranslationTable g_RussianTranslationTable{nullptr, 0};
