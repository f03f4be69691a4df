#include "manager/ui/TranslationTable.h"

// Rows still to be written.
const TranslationTable g_AlbanianTranslationTable{nullptr, 0};
