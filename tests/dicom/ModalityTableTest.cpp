/*
 * Guards the modality table, whose rows are addressed by position: each row's index must equal its
 * place, and chosen rows are pinned so that an insertion shows up. Row 0 is the empty one.
 */
#include "dicom/ModalityTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ModalityTable, RowsStandAtTheirIndexFromEmptyRowToFundoscopy) {
  for (std::size_t i = 0; i < g_Modalities.size(); ++i) EXPECT_EQ(g_Modalities[i].index, static_cast<int>(i));
  EXPECT_STREQ(g_Modalities[0].code, "");
  EXPECT_STREQ(g_Modalities[0].name, "");
  EXPECT_STREQ(g_Modalities[0].sopClassUid, "");
  EXPECT_STREQ(g_Modalities[1].code, "CR");
  EXPECT_STREQ(g_Modalities[22].code, "XA");  // list position 22 after "All"
  EXPECT_STREQ(g_Modalities[54].code, "FS");
  EXPECT_STREQ(g_Modalities[54].name, "Fundoscopy (retired)");
  EXPECT_STREQ(g_Modalities[54].sopClassUid, "");
  // Two rows may share a SOP class, so a UID alone does not identify a row.
  EXPECT_STREQ(g_Modalities[24].sopClassUid, g_Modalities[25].sopClassUid);
  EXPECT_STREQ(g_Modalities[6].sopClassUid, "1.2.840.10008.5.1.4.1.1.7");
}

TEST(ModalityTable, CodesAreUniqueAndFitTheirFields) {
  // Row 0 is skipped because its code is empty. The strict limits leave room for a terminating
  // NUL.
  for (std::size_t i = 1; i < g_Modalities.size(); ++i) {
    EXPECT_GT(std::string(g_Modalities[i].code).size(), 0u);
    EXPECT_LT(std::string(g_Modalities[i].code).size(), 24u);
    EXPECT_LT(std::string(g_Modalities[i].name).size(), 129u);
    for (std::size_t j = 1; j < i; ++j) EXPECT_STRNE(g_Modalities[i].code, g_Modalities[j].code);
  }
}

}  // namespace
