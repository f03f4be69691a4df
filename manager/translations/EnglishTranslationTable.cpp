// The English table: the few English texts that differ from their keys. A marker "(p)" or "(f)"
// lets another language give one English word two texts; the two long keys name the about box's paragraphs.
#include <iterator>

#include "manager/ui/TranslationTable.h"

namespace {

constexpr TranslationRow kRows[] = {
    {"Series(p)", "Series"},
    {"Deleting Series(p)", "Deleting Series"},
    {"All series(p) were copied successfully", "All series were copied successfully"},
    {"Internal(f)", "Internal"},
    {"External(f)", "External"},
    {"Select Series(p)", "Select Series"},
    {"Copywrite Warning",
     "Copyright warning: this computer program is protected by copyright law and international treaties. "
     "Unauthorized reproduction or distribution of this program, or any portion of it, may result in severe "
     "civil and criminal penalties."},
    {"Disclaimer",
     "Disclaimer. This program has no CE mark or FDA approval, and is not to be used for clinical purposes, "
     "or in any way to affect patient management."},
};

}  // namespace

const TranslationTable g_EnglishTranslationTable{kRows, std::size(kRows)};
