#include "manager/ui/TranslationTable.h"

// Rows still to be written.
const TranslationTable g_BulgarianTranslationTable{nullptr, 0};
