#include "manager/ui/TranslationTable.h"

// Romanian has no translated rows: every text shows in English.
const TranslationTable g_RomanianTranslationTable{nullptr, 0};
