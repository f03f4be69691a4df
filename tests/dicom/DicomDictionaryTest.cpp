/*
 * Pins what the dictionary answers for a tag, asked through three ways in: the lookups an
 * MCNetField runs on itself, the search for a DictionaryRow, and GetDictionaryVR with the entries
 * of g_DicomDictionary. The parameterised cases set a tag on a fresh field, run both lookups, and
 * compare the results returned as well as the text left in the field. The plain tests add what
 * that table can't show: a failed lookup over earlier content, and the further VRs kept beside the
 * first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dicom/DicomDictionary.h"
#include "dicom/MCNetField.h"
#include "tests/support/CaseNames.h"

namespace {

// The two flags are separate because a tag can have a VR and still no name: (0009,0000) gets "UL"
// by the group length rule, while LookupName finds nothing.
struct LookupCase {
  const char* what;
  std::uint16_t group;
  std::uint16_t element;
  const char* vr;    // expected VR, "" for none
  const char* name;  // expected name, "" for none
  bool vrFound;
  bool nameFound;
};

// CTest shows the case by its name, not by its bytes.
void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.what; }

class DictionaryLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(DictionaryLookup, GivesVRAndName) {
  const LookupCase& c = GetParam();
  // A new field has empty vr and name, so an expected "" also shows that a failed lookup wrote
  // nothing.
  MCNetField field;
  field.group = c.group;
  field.element = c.element;
  EXPECT_EQ(field.LookupVR(), c.vrFound);
  EXPECT_EQ(field.LookupName(), c.nameFound);
  EXPECT_STREQ(field.vr, c.vr);
  EXPECT_STREQ(field.name, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, DictionaryLookup,
    testing::Values(
        LookupCase{"specific character set", 0x0008, 0x0005, "CS", "Specific Character Set", true, true},
        LookupCase{"patient name", 0x0010, 0x0010, "PN", "Patient's Name", true, true},
        LookupCase{"sequence", 0x0040, 0x0100, "SQ", "Scheduled Procedure Step Sequence", true, true},
        LookupCase{"pixel data", 0x7FE0, 0x0010, "OW", "Pixel Data", true, true},
        // Repeating groups are folded: 60xx and 54xx, but not the retired 50xx.
        LookupCase{"overlay group 60xx", 0x6012, 0x3000, "OB", "Overlay Data", true, true},
        LookupCase{"waveform group 54xx", 0x5412, 0x0100, "SQ", "Waveform Sequence", true, true},
        LookupCase{"retired curve group 50xx", 0x5002, 0x0005, "", "", false, false},
        // Group lengths of any group are "UL".
        LookupCase{"private group length", 0x0009, 0x0000, "UL", "", true, false},
        LookupCase{"group length", 0x0008, 0x0000, "UL", "Group Length", true, true},
        LookupCase{"private creator", 0x0009, 0x0010, "", "", false, false},
        // Command elements come from the command dictionary.
        LookupCase{"command field", 0x0000, 0x0100, "US", "Command Field", true, true},
        LookupCase{"message id", 0x0000, 0x0110, "US", "Message ID", true, true},
        LookupCase{"command copies", 0x0000, 0x5170, "IS", "Copies", true, true},
        // Two rows for one tag: the first wins.
        LookupCase{"two rows number of transform steps", 0x0028, 0x0402, "US", "Number of Transform Steps",
                   true, true},
        LookupCase{"two rows transform label", 0x0028, 0x0400, "LO", "Transform Label", true, true},
        // Elements with two VRs take the first.
        LookupCase{"two VRs smallest pixel value", 0x0028, 0x0106, "US", "Smallest Image Pixel Value", true,
                   true},
        // Items and delimiters have no row.
        LookupCase{"item", 0xFFFE, 0xE000, "", "", false, false}),
    NameByWhat());

TEST(DictionaryLookup, UnknownTagKeepsWhatTheElementHad) {
  MCNetField field;
  field.group = 0x0009;
  field.element = 0x1001;
  // The third byte is the NUL that ends the VR.
  std::memcpy(field.vr, "LO", 3);
  std::strcpy(field.name, "kept");
  EXPECT_FALSE(field.LookupVR());
  EXPECT_FALSE(field.LookupName());
  EXPECT_STREQ(field.vr, "LO");
  EXPECT_STREQ(field.name, "kept");
}

TEST(DictionaryRows, KeepAlternativeVRsAfterTheFirst) {
  const DictionaryRow* overlay = FindDictionaryRow(0x6000, 0x3000);
  ASSERT_NE(overlay, nullptr);
  EXPECT_STREQ(overlay->vr, "OB");
  // One row's vr holds several codes, each ended by its own NUL. The second therefore starts at
  // offset 3, after two letters and a NUL, and a plain string read sees just the first.
  EXPECT_STREQ(overlay->vr + 3, "OW");
  const DictionaryRow* pixels = FindDictionaryRow(0x7FE0, 0x0010);
  ASSERT_NE(pixels, nullptr);
  EXPECT_STREQ(pixels->vr + 3, "OB");
  EXPECT_EQ(std::string(ElementDictionary[ElementDictionarySize - 1].name), "Unparsed Data");
  EXPECT_EQ(CommandDictionary[0].group, 0x0000);
  EXPECT_EQ(CommandDictionary[0].element, 0x0000);
}

TEST(GetDictionaryVR, AnswersTheDecodersSequenceTest) {
  EXPECT_EQ(GetDictionaryVR(0x0040, 0x0100), "SQ");
  EXPECT_EQ(GetDictionaryVR(0x0008, 0x1110), "SQ");
  EXPECT_EQ(GetDictionaryVR(0x7FE0, 0x0010), "OW");
  // An unknown tag answers with an empty string, so a comparison with "SQ" is simply false.
  EXPECT_EQ(GetDictionaryVR(0x0009, 0x1001), "");
  EXPECT_EQ(GetDictionaryVR(0x2671, 0x0020), "UT");
  EXPECT_EQ(GetDictionaryVR(0xFFFF, 0xFFFF), "OB");
  // These entries keep the alternatives in separate members, unlike the NUL-separated codes of
  // DictionaryRow.
  const DicomDictionaryEntry* gray = g_DicomDictionary.Find(0x0028, 0x1200);
  ASSERT_NE(gray, nullptr);
  EXPECT_STREQ(gray->vr, "US");
  EXPECT_STREQ(gray->vr2, "SS");
  EXPECT_STREQ(gray->vr3, "OW");
}

}  // namespace
