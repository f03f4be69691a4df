// Which row an order changes, through the real HL7 listener and a real worklist file: an update or a
// cancel reaches only the row whose identifying texts equal the order's, never another patient's
// row whose texts merely begin the same way.
#include <gtest/gtest.h>

#include "net/hl7/Mllp.h"
#include "tests/support/CaseNames.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/MllpPeer.h"
#include "worklist/HL7Message.h"

namespace {

constexpr const char* kStoredStep = "CT HEAD";
constexpr const char* kOrderedStep = "CT HEAD WITH CONTRAST";

// An order of the CT room; the step description tells which message wrote a row.
WorklistItem CtOrder(const char* id, const char* name, const char* accession, const char* station,
                     const char* step = kOrderedStep) {
  WorklistItem item = HL7IntakeFixture::Order();
  item.PATIENT_ID = id;
  item.PATIENT_NAME = name;
  item.ACCESSION_NUMBER = accession;
  item.SCHEDULED_STATION_AE_TITLE = station;
  item.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = step;
  return item;
}

WorklistItem Stored(const char* id, const char* name, const char* accession, const char* station) {
  return CtOrder(id, name, accession, station, kStoredStep);
}

// The order as HL7 text. The order builder leaves the station AE title out, so it is put into its
// mapped place, OBR-21, here.
std::string OrderMessage(const WorklistItem& item, const std::string& orderControl) {
  return HL7IntakeFixture::WithField(HL7IntakeFixture::OrderText(item, orderControl, "AL"), "OBR", 21,
                                     item.SCHEDULED_STATION_AE_TITLE);
}

// A row as the table reads it: "ID|name|accession|station AE title|step description".
std::string Summary(const WorklistItem& row) {
  return row.PATIENT_ID + "|" + row.PATIENT_NAME + "|" + row.ACCESSION_NUMBER + "|" +
         row.SCHEDULED_STATION_AE_TITLE + "|" + row.SCHEDULED_PROCEDURE_STEP_DESCRIPTION;
}

struct IdentityCase {
  const char* what;
  std::vector<WorklistItem> stored;
  const char* orderControl;
  WorklistItem order;
  // The acknowledgement and the rows afterwards, "Create New Record If Update Failed" 0, then 1.
  const char* acknowledgementWithoutInsert;
  std::vector<std::string> rowsWithoutInsert;
  const char* acknowledgementWithInsert;
  std::vector<std::string> rowsWithInsert;
};
void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.what; }

const std::vector<IdentityCase>& IdentityCases() {
  static const std::vector<IdentityCase> cases = {
      // The update of another patient once overwrote the row of the patient whose texts it began.
      {"another patient whose texts begin the stored ones",
       {Stored("1234", "DOE^JOHNNY", "A10", "CT1")},
       "SC",
       CtOrder("123", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"1234|DOE^JOHNNY|A10|CT1|CT HEAD"},
       "AA",
       {"1234|DOE^JOHNNY|A10|CT1|CT HEAD", "123|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST"}},
      {"patient ID a prefix of the stored one",
       {Stored("1234", "DOE^JOHN", "A1", "CT1")},
       "SC",
       CtOrder("123", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"1234|DOE^JOHN|A1|CT1|CT HEAD"},
       "AA",
       {"1234|DOE^JOHN|A1|CT1|CT HEAD", "123|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST"}},
      {"stored patient ID a prefix of the order's",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "XO",
       CtOrder("1234", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"123|DOE^JOHN|A1|CT1|CT HEAD"},
       "AA",
       {"123|DOE^JOHN|A1|CT1|CT HEAD", "1234|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST"}},
      {"patient name a prefix of the stored one",
       {Stored("1234", "DOE^JOHNNY", "A1", "CT1")},
       "SC",
       CtOrder("1234", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"1234|DOE^JOHNNY|A1|CT1|CT HEAD"},
       "AA",
       {"1234|DOE^JOHNNY|A1|CT1|CT HEAD", "1234|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST"}},
      {"accession number a prefix of the stored one",
       {Stored("1234", "DOE^JOHN", "A10", "CT1")},
       "RE",
       CtOrder("1234", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"1234|DOE^JOHN|A10|CT1|CT HEAD"},
       "AA",
       {"1234|DOE^JOHN|A10|CT1|CT HEAD", "1234|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST"}},
      {"station AE title a prefix of the stored one",
       {Stored("1234", "DOE^JOHN", "A1", "CT10")},
       "SC",
       CtOrder("1234", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"1234|DOE^JOHN|A1|CT10|CT HEAD"},
       "AA",
       {"1234|DOE^JOHN|A1|CT10|CT HEAD", "1234|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST"}},
      {"stored row without a station AE title",
       {Stored("1234", "DOE^JOHN", "A1", "")},
       "SC",
       CtOrder("1234", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"1234|DOE^JOHN|A1||CT HEAD"},
       "AA",
       {"1234|DOE^JOHN|A1||CT HEAD", "1234|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST"}},
      {"letters of another case",
       {Stored("p-1234", "Doe^John", "a1", "CT1")},
       "SC",
       CtOrder("P-1234", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"p-1234|Doe^John|a1|CT1|CT HEAD"},
       "AA",
       {"p-1234|Doe^John|a1|CT1|CT HEAD", "P-1234|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST"}},
      {"a star in the order's name is a letter",
       {Stored("1234", "DOE^JOHN", "A1", "CT1")},
       "SC",
       CtOrder("1234", "DOE^JOHN*", "A1", "CT1"),
       "AE",
       {"1234|DOE^JOHN|A1|CT1|CT HEAD"},
       "AA",
       {"1234|DOE^JOHN|A1|CT1|CT HEAD", "1234|DOE^JOHN*|A1|CT1|CT HEAD WITH CONTRAST"}},
      {"an underscore in the order's ID is a letter",
       {Stored("1234", "DOE^JOHN", "A1", "CT1")},
       "SC",
       CtOrder("12_4", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"1234|DOE^JOHN|A1|CT1|CT HEAD"},
       "AA",
       {"1234|DOE^JOHN|A1|CT1|CT HEAD", "12_4|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST"}},
      {"exact identity updated in place",
       {Stored("123", "DOE^JOHN", "A1", "CT1"), Stored("1234", "DOE^JOHNNY", "A10", "CT1")},
       "SC",
       CtOrder("123", "DOE^JOHN", "A1", "CT1"),
       "AA",
       {"123|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST", "1234|DOE^JOHNNY|A10|CT1|CT HEAD"},
       "AA",
       {"123|DOE^JOHN|A1|CT1|CT HEAD WITH CONTRAST", "1234|DOE^JOHNNY|A10|CT1|CT HEAD"}},
      {"blanks around the order's texts are trimmed",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "SC",
       CtOrder(" 123 ", " DOE^JOHN", "A1 ", "CT1"),
       "AA",
       {" 123 | DOE^JOHN|A1 |CT1|CT HEAD WITH CONTRAST"},
       "AA",
       {" 123 | DOE^JOHN|A1 |CT1|CT HEAD WITH CONTRAST"}},
      {"a padded sender finds the row its padded order left",
       {Stored("123 ", "DOE^JOHN ", "A1", "CT1")},
       "SC",
       CtOrder("123 ", "DOE^JOHN ", "A1", "CT1"),
       "AA",
       {"123 |DOE^JOHN |A1|CT1|CT HEAD WITH CONTRAST"},
       "AA",
       {"123 |DOE^JOHN |A1|CT1|CT HEAD WITH CONTRAST"}},
      {"an empty text of the order adds no condition",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "SC",
       CtOrder("123", "DOE^JOHN", "", ""),
       "AA",
       {"123|DOE^JOHN|||CT HEAD WITH CONTRAST"},
       "AA",
       {"123|DOE^JOHN|||CT HEAD WITH CONTRAST"}},
      // With no text to compare, every row was the order's and the first one was overwritten.
      {"an order without identifying texts names no row",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "SC",
       [] {
         WorklistItem item = CtOrder("", "", "", "");
         item.PATIENT_BIRTHDATE.clear();
         item.MODALITY.clear();
         item.SCHEDULED_STATION_NAME.clear();
         return item;
       }(),
       "AE",
       {"123|DOE^JOHN|A1|CT1|CT HEAD"},
       "AE",
       {"123|DOE^JOHN|A1|CT1|CT HEAD"}},
      {"cancel with a prefix identity deletes nothing",
       {Stored("1234", "DOE^JOHNNY", "A10", "CT1")},
       "CA",
       CtOrder("123", "DOE^JOHN", "A1", "CT1"),
       "AA",
       {"1234|DOE^JOHNNY|A10|CT1|CT HEAD"},
       "AA",
       {"1234|DOE^JOHNNY|A10|CT1|CT HEAD"}},
      {"cancel of the exact identity deletes its row alone",
       {Stored("123", "DOE^JOHN", "A1", "CT1"), Stored("1234", "DOE^JOHNNY", "A10", "CT1")},
       "CA",
       CtOrder("123", "DOE^JOHN", "A1", "CT1"),
       "AA",
       {"1234|DOE^JOHNNY|A10|CT1|CT HEAD"},
       "AA",
       {"1234|DOE^JOHNNY|A10|CT1|CT HEAD"}},
  };
  return cases;
}

class HL7OrderIdentityTest : public HL7ServerFixture, public ::testing::WithParamInterface<IdentityCase> {
 protected:
  void EmptyWorklist() {
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(databasePath_));
    for (const WorklistItem& row : Rows()) ASSERT_TRUE(database.DeleteItemByKey(row.WORKLIST_PRKEY));
  }
  std::vector<std::string> Summaries() const {
    std::vector<std::string> summaries;
    for (const WorklistItem& row : Rows()) summaries.push_back(Summary(row));
    return summaries;
  }
  // The acknowledgement code of the order, sent and answered on a connection of its own.
  std::string Send(const std::string& text) {
    MllpPeer peer(port_);
    EXPECT_TRUE(peer.Send(MllpFrame(ConvertMessageToCharset(text, DefaultCharset()))));
    const std::string answer = peer.Answer();
    const std::size_t msa = answer.find("MSA|");
    return msa == std::string::npos ? "no answer" : answer.substr(msa + 4, 2);
  }
};

TEST_P(HL7OrderIdentityTest, OrderChangesOnlyItsOwnRow) {
  const IdentityCase& test = GetParam();
  for (const bool insertWhenMissing : {false, true}) {
    SCOPED_TRACE(insertWhenMissing ? "Create New Record If Update Failed 1"
                                   : "Create New Record If Update Failed 0");
    EmptyWorklist();
    g_CreateNewRecordIfUpdateFailed.store(insertWhenMissing);
    // Each stored row as its own new order left it.
    for (const WorklistItem& stored : test.stored) {
      WorklistItem row = HL7Message(OrderMessage(stored, "NW")).item;
      ASSERT_TRUE(InsertWorklistRecord(row));
    }

    EXPECT_EQ(Send(OrderMessage(test.order, test.orderControl)),
              insertWhenMissing ? test.acknowledgementWithInsert : test.acknowledgementWithoutInsert);
    EXPECT_EQ(Summaries(), insertWhenMissing ? test.rowsWithInsert : test.rowsWithoutInsert);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HL7OrderIdentityTest, ::testing::ValuesIn(IdentityCases()), NameByWhat());

}  // namespace
