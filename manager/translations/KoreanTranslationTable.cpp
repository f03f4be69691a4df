#include "manager/ui/TranslationTable.h"

// Rows still to be written.
const TranslationTable g_KoreanTranslationTable{nullptr, 0};
