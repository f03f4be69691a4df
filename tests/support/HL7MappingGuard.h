// Tests that change the process-wide field mapping start from the start-up table and put it back.
#pragma once

#include <gtest/gtest.h>

#include "worklist/HL7FieldMapping.h"

class HL7MappingTest : public ::testing::Test {
 protected:
  void SetUp() override { g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues()); }
  void TearDown() override { g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues()); }

  static void Map(HL7MappedColumn column, HL7FieldMappingEntry entry) {
    g_HL7FieldMapping.Update([&](HL7FieldMapping& mapping) {
      mapping[column] = entry;
      return true;
    });
  }
};
