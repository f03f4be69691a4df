/*
 * Holds WorklistItem's equality, its IsEmpty and the column table to one list of text fields,
 * kTextFields, in which MESSAGE alone counts for neither comparison nor emptiness.
 */
#include "worklist/WorklistItem.h"

#include <gtest/gtest.h>

#include <set>

#include "worklist/WorklistTable.h"

TEST(WorklistItem, EqualityIgnoresKeyAndMessageButNotCase) {
  WorklistItem a;
  a.PATIENT_NAME = "DOE^JANE";
  a.PATIENT_ID = "P1";
  WorklistItem b = a;
  b.WORKLIST_PRKEY = 42;
  b.MESSAGE = "MSH|^~\\&|...";
  EXPECT_TRUE(a == b);

  b.PATIENT_NAME = "Doe^JANE";
  EXPECT_FALSE(a == b);
}

TEST(WorklistItem, EveryTextButMessageTakesPartInComparisonAndEmptiness) {
  for (std::size_t i = 0; i < WorklistItem::kTextCount; ++i) {
    WorklistItem item;
    // One field is set at a time, so a field that equality or IsEmpty overlooks fails under its
    // own index.
    item.*WorklistItem::kTextFields[i] = "x";
    const bool isMessage = WorklistItem::kTextFields[i] == &WorklistItem::MESSAGE;
    EXPECT_EQ(item.IsEmpty(), isMessage) << "field " << i;
    EXPECT_EQ(item == WorklistItem{}, isMessage) << "field " << i;
  }
  EXPECT_EQ(WorklistItem::kTextFields.back(), &WorklistItem::MESSAGE);
}

TEST(WorklistItem, ColumnTableNamesEachTextOnce) {
  std::set<std::string> names;
  for (const WorklistColumn& column : kWorklistTextColumns) names.insert(column.name);
  for (WorklistItem::TextField field : WorklistItem::kTextFields) {
    int uses = 0;
    for (const WorklistColumn& column : kWorklistTextColumns) uses += column.field == field;
    EXPECT_EQ(uses, 1);
  }
  // Two columns sharing a name would collapse in the set and leave it short.
  EXPECT_EQ(names.size(), WorklistItem::kTextCount);
  // A column inserted ahead of these shifts them and fails here, though each field still has its
  // one name.
  EXPECT_STREQ(kWorklistTextColumns[6].name, "CHARACTER_SET");
  EXPECT_STREQ(kWorklistTextColumns[27].name, "MESSAGE");
}
