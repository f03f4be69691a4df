#include "worklist/WorklistMatching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "dicom/CharacterSets.h"
#include "platform/Text.h"
#include "tests/support/DataSetTestHelpers.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryDatabase.h"
#include "tests/support/WorklistItems.h"

namespace {

constexpr bool kExplicit = true;

// A Scheduled Procedure Step Sequence with one item per list of elements.
MCNetField Sequence(const std::vector<std::vector<MCNetField>>& items, bool undefinedLength = false) {
  MCNetField sequence(0x0040, 0x0100);
  for (const std::vector<MCNetField>& elements : items) {
    MCNetField item(kItemGroup, kItemElement);
    for (const MCNetField& element : elements) item.AddItem(kExplicit, &element);
    sequence.AddItem(kExplicit, &item);
  }
  if (undefinedLength) sequence.length32 = kUndefinedLength;
  return sequence;
}

MCNetFieldArray Request(const std::vector<MCNetField>& fields) {
  MCNetFieldArray request;
  for (const MCNetField& field : fields) request.SetField(&field);
  return request;
}

std::string Value(const MCNetField* field) {
  if (field == nullptr || !field->value) return {};
  std::string text(reinterpret_cast<const char*>(field->value.get()), field->ValueLength());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string Value(const MCNetFieldArray& set, std::uint16_t group, std::uint16_t element) {
  return Value(set.FindField(group, element));
}

const MCNetField* InItem(const MCNetFieldArray& set, std::uint16_t group, std::uint16_t element) {
  const MCNetField* sequence = set.FindField(0x0040, 0x0100);
  if (sequence == nullptr || sequence->items.size() != 1) return nullptr;
  for (const MCNetField& field : sequence->items.front().items) {
    if (field.HasTag(group, element)) return &field;
  }
  return nullptr;
}

class WorklistMatchingTest : public TemporaryDatabase {
 protected:
  void SetUp() override {
    TemporaryDatabase::SetUp();
    WorklistItem first = Item("P1", "DOE JANE ", "MR", "MR1", "20240301");
    first.CHARACTER_SET = "ISO_IR 100";
    first.PRE_MEDICATION = "aspirin";
    first.START_TIME = "0930";
    first.SCHEDULED_PERFORMING_PHYSICIAN_NAME = "WHO DR";
    Seed({first, Item("P2", "Doerr", "CT", "CT1", "20240315"), Item("P3", "SMITH", "CT", "", "20240401"),
          Item("P4", "O'DOE", "MR", "CT10", "20240310"),
          Item("P5", "M\xC3\x9CLLER", "US", "US1", "20240501")});
  }
  ScopedSetting<std::atomic<bool>> useClientAETitle_{g_UseClientAETitle, false};
  ScopedSetting<std::atomic<std::int32_t>> defaultCharset_{g_DefaultCharsetIndex, 0};  // ISO_IR 100

  std::vector<MCNetFieldArray> Find(const MCNetFieldArray& request, const std::string& callingAE = "ANY",
                                    int socketValue = 5, bool explicitVR = kExplicit) {
    std::atomic<int> socket{socketValue};
    std::vector<MCNetFieldArray> responses;
    FindWorklistMatches(explicitVR, callingAE, request, responses, &socket);
    return responses;
  }

  static std::vector<std::string> Ids(const std::vector<MCNetFieldArray>& responses) {
    std::vector<std::string> ids;
    for (const MCNetFieldArray& response : responses) ids.push_back(Value(response, 0x0010, 0x0020));
    return ids;
  }
};

}  // namespace

TEST_F(WorklistMatchingTest, RequestTable) {
  struct Case {
    const char* what;
    bool useClientAETitle;
    std::vector<MCNetField> fields;
    std::vector<std::string> ids;
  };
  const MCNetField anyId = Text(0x0010, 0x0020, "");
  const Case cases[] = {
      {"no keys: every row in key order", false, {anyId}, {"P1", "P2", "P3", "P4", "P5"}},
      {"name prefix with a star", false, {anyId, Text(0x0010, 0x0010, "DOE*")}, {"P1", "P2"}},
      {"a lone star", false, {anyId, Text(0x0010, 0x0010, "*")}, {"P1", "P2", "P3", "P4", "P5"}},
      {"patient ID", false, {Text(0x0010, 0x0020, "P3")}, {"P3"}},
      {"patient ID is no prefix", false, {Text(0x0010, 0x0020, "P")}, {}},
      {"date range in the item",
       false,
       {anyId, Sequence({{Text(0x0040, 0x0002, "20240301-20240331")}})},
       {"P1", "P2", "P4"}},
      {"start time from noon: rows without a time by their date",
       false,
       {anyId, Sequence({{Text(0x0040, 0x0003, "1200-")}})},
       {"P2", "P3", "P4", "P5"}},
      {"start time with the date",
       false,
       {anyId, Sequence({{Text(0x0040, 0x0002, "20240301"), Text(0x0040, 0x0003, "0900-1000")}})},
       {"P1"}},
      {"calling AE title for the station, whole", true, {anyId}, {"P2", "P3"}},
      {"calling AE title plays no part beside a station key",
       true,
       {anyId, Sequence({{Text(0x0040, 0x0001, "MR1")}})},
       {"P1", "P3"}},
      {"calling AE title off", false, {anyId, Sequence({{Text(0x0008, 0x0060, "CT")}})}, {"P2", "P3"}},
      {"keys from two items",
       false,
       {anyId, Sequence({{Text(0x0008, 0x0060, "CT")}, {Text(0x0040, 0x0001, "CT1")}})},
       {"P2", "P3"}},
      {"a later item overwrites",
       false,
       {anyId, Sequence({{Text(0x0008, 0x0060, "CT")}, {Text(0x0008, 0x0060, "MR")}})},
       {"P1", "P4"}},
  };
  for (const Case& c : cases) {
    g_UseClientAETitle = c.useClientAETitle;
    EXPECT_EQ(Ids(Find(Request(c.fields), "CT1")), c.ids) << c.what;
  }
}

// Use Client AE Title once took only the rows whose station name was the calling AE title whole,
// so a modality CT1 in room CT1ROOM found none of its work.
TEST_F(WorklistMatchingTest, CallingAETitleIsTheStationAETitleAndBeginsTheStationName) {
  const auto station = [](std::string id, std::string aeTitle, std::string name) {
    WorklistItem item = Item(std::move(id), "ROOM", "CT", std::move(aeTitle));
    item.SCHEDULED_STATION_NAME = std::move(name);
    return item;
  };
  Seed({station("S1", "CT1", "CT1ROOM"), station("S2", "CT1", "CT1"), station("S3", "", "CT1ROOM"),
        station("S4", "CT1", "MR1ROOM"), station("S5", "CT10", ""), station("S6", "", "XCT1"),
        station("S7", "ct1", "ct1room")});
  g_UseClientAETitle = true;
  // P2 is for CT1 and P3 for no station, both with no station name.
  EXPECT_EQ(Ids(Find(Request({Text(0x0010, 0x0020, "")}), "CT1")),
            (std::vector<std::string>{"P2", "P3", "S1", "S2", "S3", "S7"}));
  // A station name key of its own is matched whole, as ever.
  EXPECT_EQ(Ids(Find(Request({Text(0x0010, 0x0020, ""), Sequence({{Text(0x0040, 0x0010, "CT1")}})}), "CT1")),
            (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5", "S2", "S5"}));
}

TEST_F(WorklistMatchingTest, ResponseHoldsTheRequestsElementsFilledFromTheRow) {
  const MCNetFieldArray request = Request({
      Text(0x0010, 0x0020, "P1"),
      Text(0x0010, 0x0010, ""),
      Text(0x0010, 0x1010, "045Y"),
      Text(0x0008, 0x0020, ""),
      Text(0x0008, 0x0052, "WORKLIST"),
      Sequence({{Text(0x0040, 0x0012, ""), Text(0x0040, 0x0003, ""), Text(0x0040, 0x0006, "")}}),
  });
  const std::vector<MCNetFieldArray> responses = Find(request);
  ASSERT_EQ(responses.size(), 1u);
  const MCNetFieldArray& response = responses[0];
  EXPECT_EQ(response.fields.size(), request.fields.size());
  for (std::size_t i = 0; i < request.fields.size(); ++i) {
    EXPECT_TRUE(response.fields[i]->HasTag(request.fields[i]->group, request.fields[i]->element));
  }
  EXPECT_EQ(Value(response, 0x0010, 0x0010), "DOE^JANE");  // trimmed, blanks as "^"
  EXPECT_EQ(Value(response, 0x0010, 0x0010).size(), 8u);
  EXPECT_EQ(Value(response, 0x0010, 0x1010), "");  // the row holds no age: answered empty
  EXPECT_EQ(Value(response, 0x0008, 0x0020), "");
  EXPECT_EQ(Value(response, 0x0008, 0x0052), "");  // answered empty
  EXPECT_EQ(response.FindField(0x0008, 0x0005), nullptr);
  EXPECT_EQ(Value(InItem(response, 0x0040, 0x0012)), "");  // Pre-Medication is never returned
  EXPECT_EQ(Value(InItem(response, 0x0040, 0x0003)), "0930");
  EXPECT_EQ(Value(InItem(response, 0x0040, 0x0006)), "WHO^DR");
}

// A sequence (gggg,eeee) whose one item holds these elements.
MCNetField SequenceOf(std::uint16_t group, std::uint16_t element, const std::vector<MCNetField>& elements) {
  MCNetField item(kItemGroup, kItemElement);
  for (const MCNetField& held : elements) item.AddItem(kExplicit, &held);
  MCNetField sequence(group, element);
  sequence.AddItem(kExplicit, &item);
  return sequence;
}

std::vector<std::uint8_t> Encoded(MCNetFieldArray set, std::uint8_t syntax) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(set.Encode(syntax, bytes));
  return bytes;
}

// Regression: a key the row holds no value for came back with the modality's own value (an Issuer
// of Patient ID, a weight, a species, a private element, a reference), which the modality then
// copied into the patient's images as the patient's own. Each is answered in its tag with zero
// length (a sequence with no item), at the top and in the step's item, exactly as the same key
// sent empty is; a private creator keeps its value, which names its block.
TEST_F(WorklistMatchingTest, AKeyTheRowHoldsNoValueForIsAnsweredEmpty) {
  const auto request = [](bool withValues) {
    const auto value = [&](const std::string& text) { return withValues ? text : std::string(); };
    return Request({
        Text(0x0008, 0x0005, "ISO_IR 100"),
        SequenceOf(0x0008, 0x1110, {Text(0x0008, 0x1150, value("1.2.840.10008.3.1.2.3.1"))}),
        Text(0x0009, 0x0010, "SOMEONE"),
        Text(0x0009, 0x1001, value("SOMEONE^ELSE")),
        Text(0x0010, 0x0010, ""),
        Text(0x0010, 0x0020, "P1"),
        Text(0x0010, 0x0021, value("OTHER-ISSUER")),
        Text(0x0010, 0x1030, value("70")),
        Text(0x0010, 0x2201, value("Cat")),
        UShortField(0x0028, 0x0010, 0),
        Sequence(
            {{Text(0x0008, 0x0060, ""), SequenceOf(0x0040, 0x0008, {Text(0x0008, 0x0100, value("CODE1"))}),
              Text(0x0040, 0x0007, value("STEP")), Text(0x0040, 0x1400, value("a comment"))}}),
    });
  };
  const std::vector<MCNetFieldArray> answered = Find(request(true));
  ASSERT_EQ(answered.size(), 1u);
  const MCNetFieldArray& response = answered[0];
  for (const auto& [group, element] :
       {std::pair{0x0009, 0x1001}, {0x0010, 0x0021}, {0x0010, 0x1030}, {0x0010, 0x2201}, {0x0028, 0x0010}}) {
    const MCNetField* field =
        response.FindField(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element));
    ASSERT_NE(field, nullptr) << std::hex << group << "," << element;
    EXPECT_EQ(field->ValueLength(), 0u) << std::hex << group << "," << element;
  }
  EXPECT_EQ(Value(response, 0x0009, 0x0010), "SOMEONE");
  EXPECT_TRUE(response.FindField(0x0008, 0x1110)->items.empty());
  EXPECT_TRUE(InItem(response, 0x0040, 0x0008)->items.empty());
  EXPECT_EQ(InItem(response, 0x0040, 0x1400)->ValueLength(), 0u);
  // What the row holds is answered as before: its step description is empty, its ID and modality.
  EXPECT_EQ(Value(InItem(response, 0x0040, 0x0007)), "");
  EXPECT_EQ(Value(response, 0x0010, 0x0020), "P1");
  EXPECT_EQ(Value(InItem(response, 0x0008, 0x0060)), "MR");

  // Byte for byte what the same keys sent empty get, in each syntax.
  for (bool explicitVR : {false, true}) {
    const std::uint8_t syntax = explicitVR ? kExplicitVRLittleEndian : kImplicitVRLittleEndian;
    const std::vector<MCNetFieldArray> withValues = Find(request(true), "ANY", 5, explicitVR);
    const std::vector<MCNetFieldArray> empty = Find(request(false), "ANY", 5, explicitVR);
    ASSERT_EQ(withValues.size(), 1u);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(Encoded(withValues[0], syntax), Encoded(empty[0], syntax)) << explicitVR;
  }
}

// A key sent empty comes back as it was sent, whatever its form: an empty value, a sequence of no
// item or of undefined length, a private creator and its empty element.
TEST_F(WorklistMatchingTest, AKeySentEmptyComesBackAsSent) {
  MCNetField undefinedEmpty(0x0008, 0x1120);
  undefinedEmpty.length32 = kUndefinedLength;
  const std::vector<MCNetField> keys = {Text(0x0008, 0x0020, ""), MCNetField(0x0008, 0x1110),
                                        undefinedEmpty,           Text(0x0009, 0x0010, "SOMEONE"),
                                        Text(0x0009, 0x1001, ""), Text(0x0010, 0x1010, "")};
  std::vector<MCNetField> fields = keys;
  fields.push_back(Text(0x0010, 0x0020, "P1"));
  for (bool explicitVR : {false, true}) {
    const std::vector<MCNetFieldArray> responses = Find(Request(fields), "ANY", 5, explicitVR);
    ASSERT_EQ(responses.size(), 1u);
    for (const MCNetField& key : keys) {
      const MCNetField* found = responses[0].FindField(key.group, key.element);
      ASSERT_NE(found, nullptr) << std::hex << key.group << "," << key.element;
      MCNetFieldArray sent, answered;
      sent.SetField(&key);
      answered.SetField(found);
      EXPECT_EQ(Encoded(answered, kExplicitVRLittleEndian), Encoded(sent, kExplicitVRLittleEndian))
          << std::hex << key.group << "," << key.element;
    }
  }
}

// Which requests carry a value in a key the search does not match on: their pending answers warn
// (0xFF01) that it was not used.
TEST(HoldsUnmatchedKeyValue, IsAValueInAKeyTheSearchDoesNotMatchOn) {
  const auto step = [](const std::vector<MCNetField>& elements) { return Sequence({elements}); };
  const struct {
    const char* what;
    std::vector<MCNetField> fields;
    bool unmatched;
  } cases[] = {
      {"empty return keys",
       {Text(0x0010, 0x1030, ""), MCNetField(0x0008, 0x1110), Text(0x0009, 0x1001, ""),
        step({Text(0x0040, 0x0007, ""), SequenceOf(0x0040, 0x0008, {Text(0x0008, 0x0100, "")})})},
       false},
      {"the matched keys",
       {Text(0x0008, 0x0050, "A1"), Text(0x0010, 0x0010, "DOE*"), Text(0x0010, 0x0020, "P1"),
        Text(0x0010, 0x0030, "19700101"),
        step({Text(0x0008, 0x0060, "MR"), Text(0x0040, 0x0001, "MR1"), Text(0x0040, 0x0002, "20240301"),
              Text(0x0040, 0x0003, "0900-1000"), Text(0x0040, 0x0010, "ROOM")})},
       false},
      {"the character set, the level and a private creator",
       {Text(0x0008, 0x0005, "ISO_IR 100"), Text(0x0008, 0x0052, "WORKLIST"),
        Text(0x0009, 0x0010, "SOMEONE")},
       false},
      {"padding alone", {Text(0x0010, 0x0040, "  "), Text(0x0020, 0x000D, std::string(2, '\0'))}, false},
      // It asks for any value: no filter the search leaves out.
      {"\"*\" alone", {Text(0x0010, 0x1030, "*"), step({Text(0x0040, 0x0007, "* ")})}, false},
      {"a wildcard with a value", {Text(0x0010, 0x2201, "C*")}, true},
      {"a key the row fills", {Text(0x0010, 0x0040, "F")}, true},
      {"a key the row does not hold", {Text(0x0010, 0x1030, "70")}, true},
      {"a private element", {Text(0x0009, 0x0010, "SOMEONE"), Text(0x0009, 0x1001, "SOMEONE^ELSE")}, true},
      {"a binary zero", {UShortField(0x0028, 0x0010, 0)}, true},
      {"a sequence's item", {SequenceOf(0x0008, 0x1110, {Text(0x0008, 0x1155, "1.2.3")})}, true},
      {"a step key not matched", {step({Text(0x0040, 0x0007, "STEP")})}, true},
      {"a code in the step", {step({SequenceOf(0x0040, 0x0008, {Text(0x0008, 0x0100, "C1")})})}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldsUnmatchedKeyValue(Request(c.fields)), c.unmatched) << c.what;
}

// Regression: the blanks inside a name's components were answered as "^", so that an order's
// "VAN DER BERG^JAN PIETER" reached the modality as five components.
TEST_F(WorklistMatchingTest, BlanksBecomeComponentsOnlyInANameWithoutThem) {
  Seed({Item("N1", "VAN DER BERG^JAN PIETER"), Item("N2", " MARY ANN "), Item("N3", "DE LA CRUZ^ANA=")});
  const std::pair<const char*, const char*> answered[] = {
      {"N1", "VAN DER BERG^JAN PIETER"}, {"N2", "MARY^ANN"}, {"N3", "DE LA CRUZ^ANA="}};
  for (const auto& [id, name] : answered) {
    const std::vector<MCNetFieldArray> responses =
        Find(Request({Text(0x0010, 0x0020, id), Text(0x0010, 0x0010, "")}));
    ASSERT_EQ(responses.size(), 1u) << id;
    EXPECT_EQ(Value(responses[0], 0x0010, 0x0010), name) << id;
  }
}

// Regression: a name from an order reached the modality in HL7's order (family, given, middle,
// suffix, prefix, degree, type): "SMITH^JOHN^Q^JR^DR^PHD^L" as seven components with the prefix JR,
// and an HL7 family name "VAN DER BERG" as three components.
TEST_F(WorklistMatchingTest, NamesFromOrdersAreInDicomsComponentOrder) {
  const auto fromOrder = [](std::string id, std::string name) {
    WorklistItem item = Item(std::move(id), std::move(name));
    item.MESSAGE = "MSH|^~\\&|HIS|H|RIS|R|20261216||ORM^O01|1|P|2.3.1\r";
    item.SCHEDULED_PERFORMING_PHYSICIAN_NAME = "WHO^ANNE^^^DR";
    return item;
  };
  Seed({fromOrder("H1", "SMITH^JOHN^Q^JR^DR^PHD^L"), fromOrder("H2", "DOE^JOHN^^^^^L"),
        fromOrder("H3", " VAN DER BERG "), fromOrder("H4", "^^^^^PHD"), fromOrder("H5", "KIM^MIN=^"),
        Item("T1", "VAN DER BERG"), Item("T2", "DOE^JOHN^^^DR")});
  const std::pair<const char*, const char*> answered[] = {
      {"H1", "SMITH^JOHN^Q^DR^JR PHD"},
      {"H2", "DOE^JOHN"},
      {"H3", "VAN DER BERG"},
      {"H4", "^^^^PHD"},
      {"H5", "KIM^MIN=^"},
      {"T1", "VAN^DER^BERG"},
      {"T2", "DOE^JOHN^^^DR"},  // typed by hand: kept as typed
  };
  for (const auto& [id, name] : answered) {
    const std::vector<MCNetFieldArray> responses = Find(Request(
        {Text(0x0010, 0x0020, id), Text(0x0010, 0x0010, ""), Sequence({{Text(0x0040, 0x0006, "")}})}));
    ASSERT_EQ(responses.size(), 1u) << id;
    EXPECT_EQ(Value(responses[0], 0x0010, 0x0010), name) << id;
    if (id[0] == 'H') {
      EXPECT_EQ(Value(InItem(responses[0], 0x0040, 0x0006)), "WHO^ANNE^^DR") << id;
    }
  }
}

// The names of the name cases below, as orders brought them (H) and as typed by hand (T).
std::vector<WorklistItem> NamesInBothForms() {
  const auto fromOrder = [](std::string id, std::string name) {
    WorklistItem item = Item(std::move(id), std::move(name));
    item.MESSAGE = "MSH|^~\\&|HIS|H|RIS|R|20261216||ORM^O01|1|P|2.3.1\r";
    return item;
  };
  return {fromOrder("H1", "Novak^Jan^^^Ing."),
          fromOrder("H2", "Jones^John^^^Mr."),
          fromOrder("H3", "Smith^John^A^Jr^Dr^MD"),
          fromOrder("H4", "Novak^Jana"),
          fromOrder("H5", "O\\Brien^Ann^^^Dr"),
          fromOrder("H6", "Brown^Bob^^Jr"),
          fromOrder("H7", "Lee^Ann^^^^PhD"),
          fromOrder("H8", "Kim ^Min^^^Dr"),
          fromOrder("H9", "Kim^ Soo"),
          fromOrder("H10", "Kim^Ha\t^^^Dr"),
          Item("T1", "Novak^Jan^^^Ing."),
          Item("T2", "KOWALSKI ADAM")};
}

struct NameCase {
  const char* what;
  const char* key;
  std::vector<std::string> ids;
};

// A key finds the row by either form, as a prefix, with wildcards and in any case, and finds no row
// by a form it is not answered in: a name typed by hand is answered as it was typed.
const NameCase kNameCases[] = {
    {"a prefix", "Novak^Jan^^Ing.", {"H1"}},
    {"a prefix, in the stored form", "Novak^Jan^^^Ing.", {"H1", "T1"}},
    {"a prefix of the answer", "Novak^Jan^^In", {"H1"}},
    {"in other case", "NOVAK^JAN^^ING.", {"H1"}},
    {"a star", "Novak^Jan^^I*", {"H1"}},
    {"a question mark", "Novak^Jan^^Ing?", {"H1"}},
    {"a prefix", "Jones^John^^Mr.", {"H2"}},
    {"a prefix, in the stored form", "Jones^John^^^Mr.", {"H2"}},
    {"a star", "Jones*Mr.", {"H2"}},
    {"a prefix", "Smith^John^A^Dr^Jr MD", {"H3"}},
    {"a prefix of the answer", "Smith^John^A^Dr^Jr", {"H3"}},
    {"a prefix, in the stored form", "Smith^John^A^Jr^Dr^MD", {"H3"}},
    {"a star", "Smith^John^A^Dr^*", {"H3"}},
    {"a leading star", "*^Dr^Jr MD", {"H3"}},
    {"no form of the name", "Smith^John^A^Dr^MD", {}},
    {"the family name alone", "Novak", {"H1", "H4", "T1"}},
    {"a slash where the row holds a backslash", "O/Brien^Ann^^Dr", {"H5"}},
    {"a suffix in its place", "Brown^Bob^^^Jr", {"H6"}},
    {"a suffix as stored", "Brown^Bob^^Jr", {"H6"}},
    {"a degree after the suffix", "Lee^Ann^^^PhD", {"H7"}},
    {"a degree as stored", "Lee^Ann^^^^PhD", {"H7"}},
    {"a typed name's blanks as components", "KOWALSKI^ADAM", {"T2"}},
    {"a typed name as typed", "KOWALSKI AD", {"T2"}},
    {"a blank before a component's end trimmed", "Kim^Min^^Dr", {"H8"}},
    {"a blank after a component's start trimmed", "KIM^SOO", {"H9"}},
    {"a tab trimmed, a prefix of the answer", "kim^ha^^d", {"H10"}},
    {"a padded family name's answer with a star", "Kim^M*", {"H8"}},
    {"the family name of padded ones", "Kim", {"H8", "H9", "H10"}},
};

// Regression: a name was matched in the form it was stored in, not the one it was answered in, so
// a modality that queried again with "Novak^Jan^^Ing.", the name it was shown, found nothing as a
// success.
TEST_F(WorklistMatchingTest, ANameIsFoundByTheFormItIsAnsweredIn) {
  Seed(NamesInBothForms());
  for (const NameCase& c : kNameCases)
    EXPECT_EQ(Ids(Find(Request({Text(0x0010, 0x0020, ""), Text(0x0010, 0x0010, c.key)}))), c.ids)
        << c.what << ": " << c.key;
}

// Regression: a key on a common family name was compared in its answered form with every row of
// that family name. Where one family name is a fifth of the rows, in all its forms (orders' names
// with a prefix or suffix, typed ones with blanks, padded components), each key finds what it finds
// on a small file.
TEST_F(WorklistMatchingTest, ANameOfACommonFamilyNameIsFoundByEitherForm) {
  std::vector<WorklistItem> items = NamesInBothForms();
  // Six forms of Kim's, eight names each, as an order brought them or typed by hand.
  const std::pair<const char*, bool> forms[] = {{"Kim^Jisoo#", false}, {"Kim^Min#", true},
                                                {"KIM MIN#", false},   {"Kim^Min#^^^Mr.", true},
                                                {"Kim ^Minho#", true}, {"Kim^Seo#^^Jr", true}};
  for (const auto& [form, fromOrder] : forms) {
    for (char n = '0'; n < '8'; ++n) {
      std::string name = form;
      name.replace(name.find('#'), 1, 1, n);
      WorklistItem item = Item("F" + name, name);
      if (fromOrder) item.MESSAGE = "MSH|^~\\&|HIS|H|RIS|R|20261216||ORM^O01|1|P|2.3.1\r";
      items.push_back(item);
    }
  }
  for (int i = 0; i < 190; ++i)
    items.push_back(Item("F" + std::to_string(i), "Lopez^Maria" + std::to_string(i)));
  Seed(items);
  // 51 of Kim's among 255 rows.
  ASSERT_EQ(SelectAll().size(), 255u);
  const auto named = [](std::vector<std::string> ids) {
    std::erase_if(ids, [](const std::string& id) { return id[0] == 'F'; });
    return ids;
  };
  for (const NameCase& c : kNameCases)
    EXPECT_EQ(named(Ids(Find(Request({Text(0x0010, 0x0020, ""), Text(0x0010, 0x0010, c.key)})))), c.ids)
        << c.what << ": " << c.key;
  // The others of the family name, each by the form it is answered in and by the stored one.
  const std::pair<const char*, std::size_t> others[] = {{"Kim", 51},          {"KIM^MIN", 8 + 8 + 8 + 8 + 1},
                                                        {"Kim^Min?^^Mr.", 8}, {"Kim^Min?^^^Mr.", 8},
                                                        {"Kim^Seo?^^^Jr", 8}, {"kim^seo?^^jr", 8},
                                                        {"Kim^Minho", 8},     {"KIM^MIN3", 3},
                                                        {"Kim^Jisoo", 8},     {"Kim^Jisoo^", 0},
                                                        {"Lopez", 190}};
  for (const auto& [key, count] : others)
    EXPECT_EQ(Find(Request({Text(0x0010, 0x0020, ""), Text(0x0010, 0x0010, key)})).size(), count) << key;
}

// Regression: what a row held reached the modality whatever its form: dates and times typed with
// separators or of lesser precision, ZDS-1's reference pointer whole as the Study Instance UID, code
// strings in lower case, and a station AE title of two values joined by "/".
TEST_F(WorklistMatchingTest, EveryValueIsOneOfItsVR) {
  WorklistItem typed = Item("V1", "DOE", "ct", "AA32\\AA33", "2026-12-16");
  typed.START_TIME = "09:30";
  typed.PATIENT_BIRTHDATE = "1970";
  typed.PATIENT_SEX = "m";
  typed.STUDY_INSTANCE_UID = "1.2.826.0.1.3680043.2.1125.1017^RIS^Application^DICOM";
  typed.SCHEDULED_STATION_NAME = "ROOM\\1";
  typed.SCHEDULED_PROCEDURE_STATUS = "scheduled";
  WorklistItem unreadable = Item("V2", "DOE", "MR", "", "2000-07-");
  unreadable.START_TIME = "0930.5";
  unreadable.PATIENT_BIRTHDATE = "19700101";
  unreadable.STUDY_INSTANCE_UID = "1.2.3.abc";
  Seed({typed, unreadable});
  struct Case {
    const char* id;
    std::vector<std::pair<std::uint32_t, std::string>> values;
  };
  const Case cases[] = {
      {"V1",
       {{0x00100030, ""},
        {0x00100040, "M"},
        {0x0020000D, "1.2.826.0.1.3680043.2.1125.1017"},
        {0x00080060, "CT"},
        {0x00400001, "AA32\\AA33"},
        {0x00400002, "20261216"},
        {0x00400003, "0930"},
        {0x00400010, "ROOM/1"},
        {0x00400020, "SCHEDULED"}}},
      {"V2",
       {{0x00100030, "19700101"},
        {0x00100040, ""},
        {0x0020000D, ""},
        {0x00080060, "MR"},
        {0x00400001, ""},
        {0x00400002, ""},
        {0x00400003, ""},
        {0x00400010, ""},
        {0x00400020, ""}}},
  };
  for (const Case& c : cases) {
    const std::vector<MCNetFieldArray> responses = Find(Request(
        {Text(0x0010, 0x0020, c.id), Text(0x0010, 0x0030, ""), Text(0x0010, 0x0040, ""),
         Text(0x0020, 0x000D, ""),
         Sequence({{Text(0x0008, 0x0060, ""), Text(0x0040, 0x0001, ""), Text(0x0040, 0x0002, ""),
                    Text(0x0040, 0x0003, ""), Text(0x0040, 0x0010, ""), Text(0x0040, 0x0020, "")}})}));
    ASSERT_EQ(responses.size(), 1u) << c.id;
    for (const auto& [tag, expected] : c.values) {
      const auto group = static_cast<std::uint16_t>(tag >> 16);
      const auto element = static_cast<std::uint16_t>(tag & 0xFFFF);
      const MCNetField* field = group == 0x0040 || (group == 0x0008 && element == 0x0060)
                                    ? InItem(responses[0], group, element)
                                    : responses[0].FindField(group, element);
      EXPECT_EQ(Value(field), expected) << c.id << " " << std::hex << tag;
    }
  }
}

// The allergies and medical alerts of an order are several values: the list was held to the length
// of one value, so a long list lost its later values, the first of them cut inside.
TEST_F(WorklistMatchingTest, EachValueOfAListIsHeldToItsOwnLength) {
  const auto values = [](int count, std::size_t length) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.push_back(Format("%04d", i) + std::string(length - 4, 'x'));
    return list;
  };
  const auto joined = [](const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& value : list) text += (text.empty() ? "" : "\\") + value;
    return text;
  };
  const std::vector<std::string> twelve = values(12, 60);
  const std::vector<std::string> many = values(700, 100);  // 70,700 bytes
  // What the two-byte length of an LO can say: 648 values of 100 and their delimiters.
  const std::vector<std::string> fitting(many.begin(), many.begin() + 648);
  const struct {
    const char* id;
    std::string stored, answered;
  } cases[] = {
      {"L1", "PENICILLIN\\IODINE CONTRAST\\LATEX", "PENICILLIN\\IODINE CONTRAST\\LATEX"},
      {"L2", joined(twelve), joined(twelve)},
      {"L3", "SHORT\\" + std::string(600, 'a') + "\\LAST", "SHORT\\" + std::string(511, 'a') + "\\LAST"},
      {"L4", joined(many), joined(fitting)},
  };
  std::vector<WorklistItem> rows;
  for (const auto& c : cases) {
    WorklistItem row = Item(c.id, "DOE");
    row.ALLERGIES = row.MEDICAL_ALERTS = c.stored;
    rows.push_back(row);
  }
  Seed(rows);
  for (const auto& c : cases) {
    const std::vector<MCNetFieldArray> responses =
        Find(Request({Text(0x0010, 0x0020, c.id), Text(0x0010, 0x2000, ""), Text(0x0010, 0x2110, "")}));
    ASSERT_EQ(responses.size(), 1u) << c.id;
    EXPECT_EQ(Value(responses[0], 0x0010, 0x2110), c.answered) << c.id;
    EXPECT_EQ(Value(responses[0], 0x0010, 0x2000), c.answered) << c.id;
  }
}

// Regression: an item without keys was answered as an empty item, so a modality that asked for the
// whole step got none of it; a sequence key of no items got no item at all; and the step held Study
// Description and the reading physicians, which are the requested procedure's.
TEST_F(WorklistMatchingTest, AnEmptySequenceKeyAsksForTheWholeStep) {
  for (const MCNetField& key : {Sequence({{}}), Sequence({})}) {
    const std::vector<MCNetFieldArray> responses = Find(Request({Text(0x0010, 0x0020, "P1"), key}));
    ASSERT_EQ(responses.size(), 1u);
    const MCNetField* sequence = responses[0].FindField(0x0040, 0x0100);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->items.size(), 1u);
    const MCNetField& item = sequence->items.front();
    std::vector<std::pair<std::uint32_t, std::string>> got;
    for (const MCNetField& element : item.items)
      got.emplace_back(static_cast<std::uint32_t>(element.group) << 16 | element.element, Value(&element));
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {
        {0x00080060, "MR"},   {0x00321070, ""},       {0x00400001, "MR1"}, {0x00400002, "20240301"},
        {0x00400003, "0930"}, {0x00400006, "WHO^DR"}, {0x00400007, ""},    {0x00400009, ""},
        {0x00400010, ""},     {0x00400011, ""},       {0x00400020, ""},    {0x00400400, ""},
    };
    EXPECT_EQ(got, expected) << key.items.size();
    std::uint32_t sum = 0;
    for (const MCNetField& element : item.items) sum += element.GetEncodedLength(kExplicit);
    EXPECT_EQ(item.length32, sum);
    EXPECT_EQ(sequence->length32, item.GetEncodedLength(kExplicit));
  }
}

// Regression: the elements of two request items were put into one answer item, repeated and out of
// tag order, which a strict reader refuses. The answer's item holds the first request item's
// elements, each once, in tag order (the provider refuses a request of several items).
TEST_F(WorklistMatchingTest, TheStepItemHoldsEachElementOnceInTagOrderAndLengthsFollowTheRequest) {
  MCNetField protocolCodes(0x0040, 0x0008);
  MCNetField emptyItem(kItemGroup, kItemElement);
  protocolCodes.AddItem(kExplicit, &emptyItem);
  const std::vector<std::vector<MCNetField>> items = {
      {Text(0x0040, 0x0002, ""), protocolCodes, Text(0x0008, 0x0060, ""), Text(0x0040, 0x0001, ""),
       Text(0x0008, 0x0060, "")},
      {Text(0x0040, 0x0010, "")}};
  for (bool undefined : {false, true}) {
    const MCNetFieldArray request = Request({Text(0x0010, 0x0020, "P2"), Sequence(items, undefined)});
    const std::vector<MCNetFieldArray> responses = Find(request);
    ASSERT_EQ(responses.size(), 1u);
    const MCNetField* sequence = responses[0].FindField(0x0040, 0x0100);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->items.size(), 1u);
    const MCNetField& item = sequence->items.front();
    ASSERT_EQ(item.items.size(), 4u);
    EXPECT_EQ(Value(&item.items[0]), "CT");
    EXPECT_EQ(Value(&item.items[1]), "CT1");
    EXPECT_EQ(Value(&item.items[2]), "20240315");
    // Regression: a code sequence with nothing to answer came back as an item of empty values.
    EXPECT_TRUE(item.items[3].HasTag(0x0040, 0x0008));
    EXPECT_TRUE(item.items[3].items.empty());
    EXPECT_EQ(item.items[3].length32, 0u);
    if (undefined) {
      EXPECT_EQ(sequence->length32, kUndefinedLength);
      EXPECT_EQ(item.length32, kUndefinedLength);
    } else {
      EXPECT_EQ(sequence->length32, item.GetEncodedLength(kExplicit));
      std::uint32_t sum = 0;
      for (const MCNetField& element : item.items) sum += element.GetEncodedLength(kExplicit);
      EXPECT_EQ(item.length32, sum);
    }
  }
  // So is a reference sequence at the top, its item of empty values or of a value the row does
  // not hold.
  const auto references = [](const std::string& uid) {
    MCNetField item(kItemGroup, kItemElement);
    for (const MCNetField& element : {Text(0x0008, 0x1150, ""), Text(0x0008, 0x1155, uid)})
      item.AddItem(kExplicit, &element);
    MCNetField sequence(0x0008, 0x1110);
    sequence.AddItem(kExplicit, &item);
    return sequence;
  };
  for (const std::string uid : {"", "1.2.3"}) {
    const std::vector<MCNetFieldArray> responses =
        Find(Request({references(uid), Text(0x0010, 0x0020, "P2")}));
    ASSERT_EQ(responses.size(), 1u);
    const MCNetField* answered = responses[0].FindField(0x0008, 0x1110);
    ASSERT_NE(answered, nullptr);
    EXPECT_TRUE(answered->items.empty()) << uid;
  }
}

// A Modality of undefined length holding an item, as implicit VR reads one, once had the mirrored
// items' length set on the row's 2-byte value: the answer then carried that many bytes of the heap.
TEST_F(WorklistMatchingTest, AKeyThatCarriesItemsIsAnEmptyKeyAnsweredWithTheRowsValueAlone) {
  for (int count : {3, 100, 20000}) {
    SCOPED_TRACE(count);
    MCNetField inner(kItemGroup, kItemElement);
    for (int i = 0; i < count; ++i)
      inner.items.push_back(Text(0x0011, static_cast<std::uint16_t>(0x1000 + i), ""));
    inner.length32 = kUndefinedLength;
    MCNetField modality(0x0008, 0x0060);
    modality.length32 = kUndefinedLength;
    modality.items.push_back(inner);
    const MCNetFieldArray request = Request({Sequence({{modality}}, true)});
    for (bool explicitVR : {false, true}) {
      std::vector<MCNetFieldArray> responses = Find(request, "ANY", 5, explicitVR);
      ASSERT_EQ(responses.size(), 5u);  // no condition: every row
      const MCNetField* answered = InItem(responses[1], 0x0008, 0x0060);
      ASSERT_NE(answered, nullptr);
      EXPECT_EQ(ValueString(*answered), "CT");
      EXPECT_TRUE(answered->items.empty());
      std::vector<std::uint8_t> bytes;
      ASSERT_TRUE(responses[1].Encode(explicitVR ? kExplicitVRLittleEndian : kImplicitVRLittleEndian, bytes));
      MCNetFieldArray decoded;
      ASSERT_TRUE(decoded.Decode(explicitVR ? kExplicitVRLittleEndian : kImplicitVRLittleEndian, bytes.data(),
                                 bytes.size()));
      EXPECT_EQ(Value(InItem(decoded, 0x0008, 0x0060)), "CT");
    }
  }
}

TEST_F(WorklistMatchingTest, CharacterSets) {
  // Regression: without (0008,0005) the Latin-1 bytes went out unnamed and peers read them as
  // another set. The bytes stay those of the default set; they now say so.
  std::vector<MCNetFieldArray> responses =
      Find(Request({Text(0x0010, 0x0020, "P5"), Text(0x0010, 0x0010, "")}));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(Value(responses[0], 0x0010, 0x0010), "M\xDCLLER");
  EXPECT_EQ(Value(responses[0], 0x0008, 0x0005), "ISO_IR 100");
  // Regression: an empty (0008,0005) return key got Windows-1252 bytes under an empty set.
  responses = Find(Request({Text(0x0008, 0x0005, ""), Text(0x0010, 0x0020, "P5"), Text(0x0010, 0x0010, "")}));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(Value(responses[0], 0x0010, 0x0010), "M\xDCLLER");
  EXPECT_EQ(Value(responses[0], 0x0008, 0x0005), "ISO_IR 100");
  // A pure ASCII answer stays without one, also when the request's own bytes are binary.
  responses = Find(
      Request({Text(0x0010, 0x0020, "P3"), Text(0x0010, 0x0010, ""), UShortField(0x0028, 0x0010, 0xFFFF)}));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].FindField(0x0008, 0x0005), nullptr);
  // With ISO_IR 192: UTF-8 values, and (0008,0005) says the set they were encoded in, whatever
  // the row recorded.
  responses =
      Find(Request({Text(0x0008, 0x0005, "ISO_IR 192"), Text(0x0010, 0x0020, ""), Text(0x0010, 0x0010, "")}));
  ASSERT_EQ(responses.size(), 5u);
  EXPECT_EQ(Value(responses[0], 0x0008, 0x0005), "ISO_IR 192");  // the row holds ISO_IR 100
  EXPECT_EQ(Value(responses[4], 0x0010, 0x0010), "M\xC3\x9CLLER");
  // A non-ASCII byte in a sequence item counts, and so do the escapes of a seven-bit default set.
  {
    const ScopedSetting japanese(g_DefaultCharsetIndex, 15);  // ISO_IR 87
    WorklistItem kanji = Item("JP1", "SMITH");
    kanji.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = "\u8868";
    Seed({kanji});
    responses = Find(Request({Text(0x0010, 0x0020, "JP1"), Sequence({{Text(0x0040, 0x0007, "")}})}));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(Value(responses[0], 0x0008, 0x0005), "\\ISO 2022 IR 87");
  }
}

// Regression: under ISO_IR 13 kanji went out as Shift_JIS double bytes, whose 0x5C a peer reads as a
// value delimiter; and an unknown, misspelt or ASCII-only set was echoed over Latin-1 bytes.
TEST_F(WorklistMatchingTest, TheLabelNamesTheBytes) {
  Seed({Item("JA1", "\u8868^\u30BD"), Item("JA2", "\uFF94\uFF8F\uFF80\uFF9E^\uFF80\uFF9B\uFF73"),
        Item("KO1", "\uD64D^\uAE38\uB3D9"), Item("JA3", "\u8868^\u4E02")});
  struct Case {
    const char* requested;
    const char* id;
    const char* label;
    std::string bytes;  // of the patient's name
  };
  const Case cases[] = {
      {"ISO_IR 13", "JA1", "ISO 2022 IR 13\\ISO 2022 IR 87", "\x1B$BI=\x1B(J^\x1B$B%=\x1B(J"},
      {"ISO_IR 13", "JA2", "ISO_IR 13", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3"},
      {"ISO_IR 13", "P5", "ISO_IR 13", "M?LLER"},
      {"ISO_IR 999", "P5", "ISO_IR 100", "M\xDCLLER"},
      {"iso_ir 100", "P5", "ISO_IR 100", "M\xDCLLER"},
      {"ISO 2022 IR 6", "P5", "ISO_IR 100", "M\xDCLLER"},
      {"ISO_IR 6", "JA1", "ISO_IR 100", "?^?"},
      {"ISO 2022 IR 6\\ISO 2022 IR 100", "P5", "ISO 2022 IR 6\\ISO 2022 IR 100", "M\x1B-A\xDCLLER"},
      // The single-set forms of the sets that DICOM reaches through code extensions are no
      // Defined Terms: answered under them, dcmtk and pydicom could not read the names.
      {"ISO_IR 149", "KO1", "\\ISO 2022 IR 149", "\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF"},
      {"ISO_IR 149", "P3", "\\ISO 2022 IR 149", "SMITH"},
      {"ISO_IR 87", "JA1", "\\ISO 2022 IR 87", "\x1B$BI=\x1B(B^\x1B$B%=\x1B(B"},
      {"ISO_IR 159", "JA3", "\\ISO 2022 IR 87\\ISO 2022 IR 159", "\x1B$BI=\x1B(B^\x1B$(D0!\x1B(B"},
      {"ISO_IR 14", "JA2", "ISO 2022 IR 13", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3"},
      {"ISO_IR 14", "JA1", "ISO 2022 IR 13\\ISO 2022 IR 87", "\x1B$BI=\x1B(J^\x1B$B%=\x1B(J"},
  };
  for (const Case& c : cases) {
    const std::vector<MCNetFieldArray> responses = Find(
        Request({Text(0x0008, 0x0005, c.requested), Text(0x0010, 0x0020, c.id), Text(0x0010, 0x0010, "")}));
    ASSERT_EQ(responses.size(), 1u) << c.requested << " " << c.id;
    EXPECT_EQ(Value(responses[0], 0x0008, 0x0005), c.label) << c.requested << " " << c.id;
    EXPECT_EQ(Value(responses[0], 0x0010, 0x0010), c.bytes) << c.requested << " " << c.id;
  }
  // The same as the default set ("Default Charset" 9, 14, 15, 16): and a name in ASCII carries no
  // escape after its "^", and so needs no (0008,0005).
  const std::pair<std::int32_t, const char*> defaults[] = {{9, "\\ISO 2022 IR 149"},
                                                           {14, "ISO 2022 IR 13"},
                                                           {15, "\\ISO 2022 IR 87"},
                                                           {16, "\\ISO 2022 IR 87\\ISO 2022 IR 159"}};
  for (const auto& [index, label] : defaults) {
    const ScopedSetting setting(g_DefaultCharsetIndex, index);
    const char* id = index == 9 ? "KO1" : index == 14 ? "JA2" : "JA1";
    std::vector<MCNetFieldArray> responses =
        Find(Request({Text(0x0010, 0x0020, id), Text(0x0010, 0x0010, "")}));
    ASSERT_EQ(responses.size(), 1u) << index;
    EXPECT_EQ(Value(responses[0], 0x0008, 0x0005), label) << index;
    Seed({Item("ASCII" + std::to_string(index), "HONG^GILDONG")});
    responses =
        Find(Request({Text(0x0010, 0x0020, "ASCII" + std::to_string(index)), Text(0x0010, 0x0010, "")}));
    ASSERT_EQ(responses.size(), 1u) << index;
    EXPECT_EQ(Value(responses[0], 0x0010, 0x0010), "HONG^GILDONG") << index;
    EXPECT_EQ(responses[0].FindField(0x0008, 0x0005), nullptr) << index;
  }
  // Without (0008,0005), a default of ISO_IR 13 grows kanji the same way and names them.
  const ScopedSetting katakana(g_DefaultCharsetIndex, 13);
  const std::vector<MCNetFieldArray> responses =
      Find(Request({Text(0x0010, 0x0020, "JA1"), Text(0x0010, 0x0010, "")}));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(Value(responses[0], 0x0008, 0x0005), "ISO 2022 IR 13\\ISO 2022 IR 87");
}

// Regression: the name and ID keys were read in the default set whatever the request declared, so
// a UTF-8 query for M\xC3\x9CLLER* found nothing.
TEST_F(WorklistMatchingTest, NameAndIdKeysAreReadInTheRequestsCharacterSet) {
  struct Case {
    const char* what;
    const char* charset;  // null: no (0008,0005)
    const char* name;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"UTF-8 under ISO_IR 192", "ISO_IR 192", "M\xC3\x9C*", {"P5"}},
      {"Latin-1 under ISO_IR 100", "ISO_IR 100", "M\xDC*", {"P5"}},
      {"Latin-1 without (0008,0005)", nullptr, "M\xDC*", {"P5"}},
      {"Latin-1 under ISO_IR 192 is no UTF-8", "ISO_IR 192", "M\xDC*", {}},
      {"an unknown term keeps the default reading", "ISO_IR 999", "M\xDC*", {"P5"}},
      {"an empty term keeps the default reading", "", "M\xDC*", {"P5"}},
      // Regression: read through code extensions, bytes past 0x7F that no escape sequence
      // announced were no characters, and pydicom's Latin-1 under ISO 2022 IR 6 found nothing.
      {"unannounced bytes under ASCII alone are the site's", "ISO 2022 IR 6", "M\xDC*", {"P5"}},
      {"announced Latin-1 under ASCII alone", "ISO 2022 IR 6", "M\x1B-A\xDC*", {"P5"}},
      {"ASCII under ASCII alone", "ISO 2022 IR 6", "SMI", {"P3"}},
      {"unannounced bytes beside another set are no characters",
       "ISO 2022 IR 6\\ISO 2022 IR 87",
       "M\xDC*",
       {}},
  };
  for (const Case& c : cases) {
    std::vector<MCNetField> fields = {Text(0x0010, 0x0020, ""), Text(0x0010, 0x0010, c.name)};
    if (c.charset != nullptr) fields.push_back(Text(0x0008, 0x0005, c.charset));
    EXPECT_EQ(Ids(Find(Request(fields))), c.ids) << c.what;
  }
}

using KeyCharsetTest = TemporaryDatabase;

// Regression: the accession number, the station keys, the modality and the dates were read in the
// platform's code page whatever the request declared, so a UTF-8 modality whose station name has an
// accent was shown only the steps of no station, as a success. One key of each kind, with a letter
// beyond ASCII where its VR can hold one, in each set and without one at a Latin-1 and a UTF-8 site.
TEST_F(KeyCharsetTest, EveryKeyIsReadInTheRequestsCharacterSet) {
  const auto row = [](std::string id, std::string name, std::string modality, std::string accession,
                      std::string stationName) {
    WorklistItem item = Item(std::move(id), std::move(name), std::move(modality), "US9", "20240601");
    item.ACCESSION_NUMBER = std::move(accession);
    item.SCHEDULED_STATION_NAME = std::move(stationName);
    return item;
  };
  Seed({row("P\u00C91", "\u00C5STR\u00D6M^EVA", "\u00C9CHO", "\u00C4B1", "SALLE \u00C9T\u00C9"),
        row("PE1", "ASTROM^EVA", "ECHO", "AB1", "SALLE ETE")});
  const struct {
    const char* what;
    std::uint16_t group, element;
    bool inItem;
    std::string text;  // UTF-8
    std::vector<std::string> ids;
  } keys[] = {
      {"patient's name", 0x0010, 0x0010, false, "\u00C5STR\u00D6M", {"P\u00C91"}},
      {"patient ID", 0x0010, 0x0020, false, "P\u00C91", {"P\u00C91"}},
      {"accession number", 0x0008, 0x0050, false, "\u00C4B1", {"P\u00C91"}},
      {"modality", 0x0008, 0x0060, true, "\u00C9CHO", {"P\u00C91"}},
      {"station name", 0x0040, 0x0010, true, "SALLE \u00C9T\u00C9", {"P\u00C91"}},
      {"start date", 0x0040, 0x0002, true, "20240601-", {"P\u00C91", "PE1"}},
  };
  // The answer's values in the set it names.
  const auto id = [](const MCNetFieldArray& response) {
    const std::string named = Value(response, 0x0008, 0x0005);
    return ConvertFromCharset(Value(response, 0x0010, 0x0020), named.empty() ? DefaultCharset() : named,
                              ValueKind::Text);
  };
  for (const std::int32_t site : {0, 10}) {
    ScopedSetting<std::atomic<std::int32_t>> defaultCharset(g_DefaultCharsetIndex, site);
    for (const std::string charset : {"ISO_IR 100", "ISO_IR 192", "GB18030", "ISO 2022 IR 6\\ISO 2022 IR 100",
                                      "ISO 2022 IR 6\\ISO 2022 IR 87\\ISO 2022 IR 159", ""}) {
      for (const auto& key : keys) {
        const ValueKind kind =
            key.element == 0x0010 && key.group == 0x0010 ? ValueKind::PersonName : ValueKind::Text;
        const MCNetField field =
            Text(key.group, key.element,
                 ConvertToCharset(key.text, charset.empty() ? DefaultCharset() : charset, kind));
        // The station's AE title keeps the calling AE title out.
        std::vector<MCNetField> item = {Text(0x0040, 0x0001, "US9")};
        if (key.inItem) item.push_back(field);
        std::vector<MCNetField> fields = {Text(0x0010, 0x0020, ""), Sequence({item})};
        if (!key.inItem) fields.push_back(field);
        if (!charset.empty()) fields.push_back(Text(0x0008, 0x0005, charset));
        std::atomic<int> socket{5};
        std::vector<MCNetFieldArray> responses;
        FindWorklistMatches(kExplicit, "ANY", Request(fields), responses, &socket);
        std::vector<std::string> ids;
        for (const MCNetFieldArray& response : responses) ids.push_back(id(response));
        EXPECT_EQ(ids, key.ids) << key.what << " in " << (charset.empty() ? "no set" : charset) << " at site "
                                << site;
      }
    }
  }
}

// Regression: ISO 2022 IR 58 has no code page in the lookup, so a key under it was read in the
// site's set: the Annex K form of a Chinese name, and an ASCII key with a redundant ESC ( B, found
// nothing and were told success. One key of each set the decoder reads, in bytes as a modality writes
// them, finds its row and no other at a Latin-1 and a UTF-8 site.
TEST_F(KeyCharsetTest, AKeyInEverySetTheDecoderReadsFindsItsRow) {
  const struct {
    const char* charset;
    const char* name;  // the row's, UTF-8
    std::string key;   // the modality's bytes
  } sets[] = {
      {"ISO_IR 100", "MÜLLER^JÖRG", "M\xDCLLER^J\xD6RG"},
      {"ISO_IR 101", "ŁUKASIEWICZ^JAN", "\xA3UKASIEWICZ^JAN"},
      {"ISO_IR 109", "ĦAMRUN^ĠORĠ",
       "\xA1"
       "AMRUN^\xD5OR\xD5"},
      {"ISO_IR 110", "ŖĪGA^ĀNIS", "\xA3\xCFGA^\xC0NIS"},
      {"ISO_IR 126", "ΔΗΜΟΥ^ΝΙΚΟΣ", "\xC4\xC7\xCC\xCF\xD5^\xCD\xC9\xCA\xCF\xD3"},
      {"ISO_IR 127", "قباني^لنزار", "\xE2\xC8\xC7\xE6\xEA^\xE4\xE6\xD2\xC7\xD1"},
      {"ISO_IR 138", "שרון^דבורה", "\xF9\xF8\xE5\xEF^\xE3\xE1\xE5\xF8\xE4"},
      {"ISO_IR 144", "ЛЮМИЭРЕ^ВАЛЕРИЙ", "\xBB\xCE\xBC\xB8\xCD\xC0\xB5^\xB2\xB0\xBB\xB5\xC0\xB8\xB9"},
      {"ISO_IR 148", "İLKER^ŞAHİN",
       "\xDDLKER^\xDE"
       "AH\xDDN"},
      {"ISO_IR 149", "홍^길동", "\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF"},
      {"ISO_IR 192", "ŽIŽKA^ZOË", "\xC5\xBDI\xC5\xBDKA^ZO\xC3\x8B"},
      {"GB18030", "李^四", "\xC0\xEE^\xCB\xC4"},
      {"GBK", "张^三", "\xD5\xC5^\xC8\xFD"},
      {"ISO_IR 166", "สมชาย^ใจดี", "\xCA\xC1\xAA\xD2\xC2^\xE3\xA8\xB4\xD5"},
      {"ISO_IR 13", "ﾔﾏﾀﾞ^ﾀﾛｳ", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3"},
      {"ISO_IR 14", "SUZUKI^ICHIRO", "SUZUKI^ICHIRO"},
      {"ISO_IR 87", "山田^太郎", "\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B"},
      {"ISO 2022 IR 6", "BROWN^ALICE", "\x1B(BBROWN^ALICE"},
      {"ISO 2022 IR 100", "ÅSTRÖM^EVA", "\xC5STR\xD6M^EVA"},
      {"ISO 2022 IR 58", "赵^六", "\xD5\xD4^\xC1\xF9"},  // no escape: GB 2312 is G1 from the start
      {"\\ISO 2022 IR 58", "WANG^XIAO=王^小明=", "WANG^XIAO=\x1B$)A\xCD\xF5^\x1B$)A\xD0\xA1\xC3\xF7*"},
      {"\\ISO 2022 IR 149", "김^민수", "\x1B$)C\xB1\xE8^\x1B$)C\xB9\xCE\xBC\xF6"},
      {"ISO 2022 IR 6\\ISO 2022 IR 100", "ØRSTED^HANS", "\x1B-A\xD8RSTED^HANS"},
      {"ISO 2022 IR 6\\ISO 2022 IR 144", "ПУШКИН^АЛЕКСАНДР",
       "\x1B-L\xBF\xC3\xC8\xBA\xB8\xBD^\x1B-L\xB0\xBB\xB5\xBA\xC1\xB0\xBD\xB4\xC0"},
      {"ISO 2022 IR 6\\ISO 2022 IR 126", "ΠΑΠΑΣ^ΓΙΩΡΓΟΣ",
       "\x1B-F\xD0\xC1\xD0\xC1\xD3^\x1B-F\xC3\xC9\xD9\xD1\xC3\xCF\xD3"},
      {"ISO 2022 IR 6\\ISO 2022 IR 166", "สุข^มาก", "\x1B-T\xCA\xD8\xA2^\x1B-T\xC1\xD2\xA1"},
      {"ISO 2022 IR 6\\ISO 2022 IR 87", "鈴木^花子", "\x1B$BNkLZ\x1B(B^\x1B$B2V;R\x1B(B"},
      {"ISO 2022 IR 13\\ISO 2022 IR 87", "ｽｽﾞｷ=鈴木", "\xBD\xBD\xDE\xB7=\x1B$BNkLZ\x1B(J"},
      {"ISO 2022 IR 6\\ISO 2022 IR 159", "丂^乚", "\x1B$(D0!\x1B(B^\x1B$(D04\x1B(B"},
  };
  const auto idOf = [&](std::size_t index) { return "S" + std::to_string(index); };
  std::vector<WorklistItem> rows;
  for (std::size_t i = 0; i < std::size(sets); ++i) rows.push_back(Item(idOf(i), sets[i].name));
  Seed(rows);
  const std::string chinese = idOf(static_cast<std::size_t>(
      std::find_if(std::begin(sets), std::end(sets),
                   [](const auto& set) { return std::string(set.charset) == "\\ISO 2022 IR 58"; }) -
      std::begin(sets)));
  // The row of ISO 2022 IR 58 found by keys without GB 2312 bytes.
  const struct {
    const char* what;
    const char* charset;
    std::string key;
  } plainKeys[] = {
      {"a redundant ESC ( B", "\\ISO 2022 IR 58", "\x1B(BWANG^XIAO=*"},
      {"no escape at all", "\\ISO 2022 IR 58", "WANG^XIAO=*"},
  };
  const auto find = [](const char* charset, const std::string& key) {
    std::atomic<int> socket{5};
    std::vector<MCNetFieldArray> responses;
    FindWorklistMatches(
        kExplicit, "ANY",
        Request({Text(0x0008, 0x0005, charset), Text(0x0010, 0x0020, ""), Text(0x0010, 0x0010, key)}),
        responses, &socket);
    std::vector<std::string> ids;
    for (const MCNetFieldArray& response : responses)
      ids.push_back(ConvertFromCharset(Value(response, 0x0010, 0x0020), Value(response, 0x0008, 0x0005),
                                       ValueKind::Text));
    return ids;
  };
  for (const std::int32_t site : {0, 10}) {
    ScopedSetting<std::atomic<std::int32_t>> defaultCharset(g_DefaultCharsetIndex, site);
    for (std::size_t i = 0; i < std::size(sets); ++i)
      EXPECT_EQ(find(sets[i].charset, sets[i].key), std::vector<std::string>{idOf(i)})
          << sets[i].charset << " at site " << site;
    for (const auto& plain : plainKeys)
      EXPECT_EQ(find(plain.charset, plain.key), std::vector<std::string>{chinese})
          << plain.what << " at site " << site;
  }
}

// "*" alone asks for any value in the date and time keys too; any other value that is no DA or TM,
// nor a range of them, is named for the final status, which says so rather than a success with no
// step.
TEST(FindUnreadableDateOrTime, NamesTheKeyThatIsNoDateOrTimeNorARangeNorAStar) {
  const struct {
    const char* what;
    std::vector<MCNetField> fields;
    std::uint16_t element;  // of the key named, 0 for none
  } cases[] = {
      {"no keys", {}, 0},
      {"empty keys",
       {Text(0x0010, 0x0030, ""), Sequence({{Text(0x0040, 0x0002, " "), Text(0x0040, 0x0003, "")}})},
       0},
      {"a star alone",
       {Text(0x0010, 0x0030, "*"), Sequence({{Text(0x0040, 0x0002, "*"), Text(0x0040, 0x0003, "*")}})},
       0},
      {"a day, a range, an open range",
       {Text(0x0010, 0x0030, "19700101"),
        Sequence({{Text(0x0040, 0x0002, "20240301-20240331"), Text(0x0040, 0x0003, "0800-")}})},
       0},
      {"times of every precision", {Sequence({{Text(0x0040, 0x0003, "08-093015.123456")}})}, 0},
      {"a birth date range, which finds no row", {Text(0x0010, 0x0030, "-19700101")}, 0},
      {"a star in a date", {Sequence({{Text(0x0040, 0x0002, "2024*")}})}, 0x0002},
      {"a question mark in a date", {Sequence({{Text(0x0040, 0x0002, "2024030?")}})}, 0x0002},
      {"a date of no calendar", {Sequence({{Text(0x0040, 0x0002, "20240230")}})}, 0x0002},
      {"a date in another form", {Sequence({{Text(0x0040, 0x0002, "2024-03-01")}})}, 0x0002},
      {"a lone dash", {Sequence({{Text(0x0040, 0x0002, "-")}})}, 0x0002},
      {"a star beside a time", {Sequence({{Text(0x0040, 0x0002, "*"), Text(0x0040, 0x0003, "25")}})}, 0x0003},
      {"a star in a time", {Sequence({{Text(0x0040, 0x0003, "08*")}})}, 0x0003},
      {"a birth date of letters", {Text(0x0010, 0x0030, "SOMEDAY")}, 0x0030},
  };
  for (const auto& c : cases) {
    const std::optional<UnreadableKey> key = FindUnreadableDateOrTime(Request(c.fields));
    EXPECT_EQ(key ? key->element : 0, c.element) << c.what;
    if (key) {
      EXPECT_LE(key->comment.size(), 64u) << c.what;  // an LO
    }
  }
}

TEST_F(WorklistMatchingTest, WildcardsAndCaseInKeysOfEachSet) {
  Seed({Item("EL1", "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3^\u039D\u0399\u039A\u039F\u03A3"),
        Item("RU1", "\u0418\u0412\u0410\u041D\u041E\u0412^\u0418\u0412\u0410\u041D"),
        Item("JA1", "\u5C71\u7530^\u592A\u90CE"), Item("JA2", "\u5C71\u672C^\u82B1\u5B50")});
  struct Case {
    const char* what;
    const char* charset;
    std::string name;  // the key's bytes
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"Latin-1, small letters", "ISO_IR 100", "m\xFCller*", {"P5"}},
      {"Latin-1, one character for the umlaut", "ISO_IR 100", "M?LLER", {"P5"}},
      {"UTF-8, one character of two bytes", "ISO_IR 192", "M?LLER", {"P5"}},
      {"Greek, small letters and final sigma", "ISO_IR 126", "\xEF\xE4\xF5\xF3\xF3\xE5\xF5\xF2^*", {"EL1"}},
      {"Greek, a leading star", "ISO_IR 126", "*^\xCD\xC9\xCA\xCF\xD3", {"EL1"}},
      {"Cyrillic, small letters", "ISO_IR 144", "\xD8\xD2\xD0\xDD\xDE\xD2*", {"RU1"}},
      {"Cyrillic in UTF-8", "ISO_IR 192", "\u0438\u0432\u0430\u043D\u043E\u0432*", {"RU1"}},
      {"CJK in GB18030, one character of two bytes", "GB18030", "\xC9\xBD?^*", {"JA1", "JA2"}},
      {"CJK in UTF-8, a leading star", "ISO_IR 192", "*^\u82B1\u5B50", {"JA2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(Find(Request({Text(0x0008, 0x0005, c.charset), Text(0x0010, 0x0020, ""),
                                Text(0x0010, 0x0010, c.name)}))),
              c.ids)
        << c.what;
  }
}

TEST_F(WorklistMatchingTest, ClosedSocketEmptiesTheResultsAndAMissingDatabaseLeavesThem) {
  EXPECT_TRUE(Find(Request({Text(0x0010, 0x0020, "")}), "ANY", -1).empty());

  InitServer("n", "v", "ae", folder + "/missing.db");
  std::vector<MCNetFieldArray> responses(2);
  std::atomic<int> socket{5};
  FindWorklistMatches(kExplicit, "ANY", Request({Text(0x0010, 0x0020, "")}), responses, &socket);
  EXPECT_EQ(responses.size(), 2u);
}

TEST(EncodeResponseValue, CapsOnACharacterBoundary) {
  EXPECT_EQ(EncodeResponseValue("abc", "ISO_IR 192", "LO"), "abc");
  std::string longText;
  for (int i = 0; i < 400; ++i) longText += "\xC3\xA9";  // é, two bytes in UTF-8
  const std::string bytes = EncodeResponseValue(longText, "ISO_IR 192", "LO");
  EXPECT_EQ(bytes.size(), 510u);
  EXPECT_EQ(bytes, longText.substr(0, 510));
  EXPECT_EQ(EncodeResponseValue(std::string(600, 'a'), "ISO_IR 192", "LO").size(), 511u);
}

// Regression: every value was cut at 511 bytes, so a three-group name of 64 characters a group came
// back as 193 bytes of UTF-8 and a 601-byte LT as 511.
TEST(EncodeResponseValue, ValuesTravelWholeUpToTheirVRsMaximum) {
  std::string group;
  for (int i = 0; i < 64; ++i) group += "\xE5\xB1\xB1";  // 山, three bytes in UTF-8
  const std::string name = group + "=" + group + "=" + group;
  const struct {
    const char* what;
    std::string text;
    const char* vr;
    std::string bytes;
  } cases[] = {
      {"three full PN groups", name, "PN", name},
      {"a fourth character too many in each group", group + "x=" + group + "y=" + group + "z", "PN", name},
      {"LT of 601 bytes", std::string(601, 'a'), "LT", std::string(601, 'a')},
      {"LT beyond 10,240 characters", std::string(10241, 'a'), "LT", std::string(10240, 'a')},
      {"ST beyond 1,024 characters", std::string(1100, 'a'), "ST", std::string(1024, 'a')},
      {"UT has no maximum", std::string(70000, 'a'), "UT", std::string(70000, 'a')},
      {"no VR: the buffer's 511 bytes", std::string(600, 'a'), "", std::string(511, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeResponseValue(c.text, "ISO_IR 192", c.vr), c.bytes) << c.what;
  // JIS X 0208 under code extensions: 64 kanji a group, each group in and out of ESC $ B.
  const std::string jis = EncodeResponseValue(name, "\\ISO 2022 IR 87", "PN");
  EXPECT_EQ(ConvertFromCharset(jis, "\\ISO 2022 IR 87", ValueKind::PersonName), name);
}

TEST(WorklistItemFromDataSet, TakesTheResponseValuesUnderItsCharacterSet) {
  const ScopedSetting defaultCharset(g_DefaultCharsetIndex, 0);
  MCNetFieldArray response = Request({
      Text(0x0008, 0x0005, "ISO_IR 192"),
      Text(0x0008, 0x0050, "A1"),
      Text(0x0010, 0x0010, "M\xC3\x9CLLER^A"),
      Text(0x0010, 0x0020, "ID 7"),
      Sequence({{Text(0x0008, 0x0050, "B2"), Text(0x0008, 0x0060, "CT"), Text(0x0040, 0x0002, "20240301"),
                 Text(0x0040, 0x0012, "ignored")}}),
  });
  WorklistItem item = WorklistItem::SetFromDataSet(response);
  EXPECT_EQ(item.CHARACTER_SET, "ISO_IR 192");
  // Regression: the pad space of an odd-length value was kept ("M\xC3\x9CLLER^A "), so the record
  // differed from the one an HL7 order makes.
  EXPECT_EQ(item.PATIENT_NAME, "M\xC3\x9CLLER^A");
  EXPECT_EQ(item.PATIENT_ID, "ID 7");
  EXPECT_EQ(item.ACCESSION_NUMBER, "B2");  // the item's value comes later
  EXPECT_EQ(item.MODALITY, "CT");
  EXPECT_EQ(item.START_DATE, "20240301");
  EXPECT_EQ(item.PRE_MEDICATION, "");
  EXPECT_EQ(item.WORKLIST_PRKEY, 0);

  // Two sequence items: none of them is taken. No (0008,0005): the default set, CHARACTER_SET empty.
  response = Request({Text(0x0010, 0x0010, "M\xDCLLER"),
                      Sequence({{Text(0x0008, 0x0060, "CT")}, {Text(0x0040, 0x0001, "CT1")}})});
  item = WorklistItem::SetFromDataSet(response);
  EXPECT_EQ(item.CHARACTER_SET, "");
  EXPECT_EQ(item.PATIENT_NAME, "M\xC3\x9CLLER");
  EXPECT_EQ(item.MODALITY, "");
  EXPECT_EQ(item.SCHEDULED_STATION_AE_TITLE, "");

  // Odd lengths, as a peer pads them: trailing spaces go, leading ones and inner ones stay; a UID
  // loses its NUL pad in the conversion already.
  response = Request({Text(0x0008, 0x0005, "ISO_IR 13"), Text(0x0008, 0x0050, "A1001"),
                      Text(0x0010, 0x0020, " P 1001"), Text(0x0020, 0x000D, "1.2.3"),
                      Text(0x0040, 0x1001, "RP1   ")});
  item = WorklistItem::SetFromDataSet(response);
  EXPECT_EQ(item.CHARACTER_SET, "ISO_IR 13");
  EXPECT_EQ(item.ACCESSION_NUMBER, "A1001");
  EXPECT_EQ(item.PATIENT_ID, " P 1001");
  EXPECT_EQ(item.STUDY_INSTANCE_UID, "1.2.3");
  EXPECT_EQ(item.REQUESTED_PROCEDURE_ID, "RP1");
}
