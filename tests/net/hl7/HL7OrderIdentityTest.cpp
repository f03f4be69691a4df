// Which rows an order changes, through the real HL7 listener and a real worklist file: an update or
// a cancel reaches the rows of its own accession number and procedure, or, without an accession
// number, those whose identifying texts equal the order's, never another patient's row whose texts
// merely begin the same way.
#include <gtest/gtest.h>

#include <functional>

#include "net/hl7/Mllp.h"
#include "tests/support/CaseNames.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/MllpPeer.h"
#include "worklist/HL7Message.h"

namespace {

constexpr const char* kStoredStep = "CT HEAD";
constexpr const char* kOrderedStep = "CT HEAD WITH CONTRAST";

// An order of the CT room; the step description tells which message wrote a row. Its procedure
// (OBR-4.1, the requested procedure ID the intake reads) is RP1 unless changed.
WorklistItem CtOrder(const char* id, const char* name, const char* accession, const char* station,
                     const char* step = kOrderedStep) {
  WorklistItem item = HL7IntakeFixture::Order();
  item.PATIENT_ID = id;
  item.PATIENT_NAME = name;
  item.ACCESSION_NUMBER = accession;
  item.SCHEDULED_STATION_AE_TITLE = station;
  item.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = step;
  item.SCHEDULED_PROCEDURE_STEP_ID = "RP1";
  item.REQUESTED_PROCEDURE_ID = "RP1";
  return item;
}

WorklistItem Stored(const char* id, const char* name, const char* accession, const char* station) {
  return CtOrder(id, name, accession, station, kStoredStep);
}

// The item with one change made by `change`.
WorklistItem With(WorklistItem item, const std::function<void(WorklistItem&)>& change) {
  change(item);
  return item;
}
void Procedure(WorklistItem& item, const char* procedure) {
  item.SCHEDULED_PROCEDURE_STEP_ID = procedure;
  item.REQUESTED_PROCEDURE_ID = procedure;
}

// The order as HL7 text. The order builder leaves the station AE title out, so it is put into its
// mapped place, OBR-21, here.
std::string OrderMessage(const WorklistItem& item, const std::string& orderControl) {
  return HL7IntakeFixture::WithField(HL7IntakeFixture::OrderText(item, orderControl, "AL"), "OBR", 21,
                                     item.SCHEDULED_STATION_AE_TITLE);
}

// A row as the table reads it: "ID|name|accession|procedure|station AE title|station name|step
// description".
std::string Summary(const WorklistItem& row) {
  return row.PATIENT_ID + "|" + row.PATIENT_NAME + "|" + row.ACCESSION_NUMBER + "|" +
         row.REQUESTED_PROCEDURE_ID + "|" + row.SCHEDULED_STATION_AE_TITLE + "|" +
         row.SCHEDULED_STATION_NAME + "|" + row.SCHEDULED_PROCEDURE_STEP_DESCRIPTION;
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
      // An order with an accession number is that number's, the patient's: what else it carries is
      // what an update changes. A room change and a name correction once found no row, since the
      // station and the name were part of the identity, and inserted a second one.
      {"a name correction updates the order in place",
       {Stored("123", "DOE^JON", "A1", "CT1")},
       "SC",
       CtOrder("123", "DOE^JOHN", "A1", "CT1"),
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"},
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"a room change moves the order",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "XO",
       With(CtOrder("123", "DOE^JOHN", "A1", "CT2"),
            [](WorklistItem& i) { i.SCHEDULED_STATION_NAME = "CT 2"; }),
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT2|CT 2|CT HEAD WITH CONTRAST"},
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT2|CT 2|CT HEAD WITH CONTRAST"}},
      {"a room change with a blank after the station AE title stores it trimmed",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "XO",
       CtOrder("123", "DOE^JOHN", "A1", "CT01AE "),
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT01AE|CT ROOM|CT HEAD WITH CONTRAST"},
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT01AE|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"the accession of another patient is not the order's",
       {Stored("1234", "DOE^JOHN", "A1", "CT1")},
       "SC",
       CtOrder("123", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"1234|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"1234|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD", "123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"another accession of the patient is another order",
       {Stored("123", "DOE^JOHN", "A10", "CT1")},
       "RE",
       CtOrder("123", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"123|DOE^JOHN|A10|RP1|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"123|DOE^JOHN|A10|RP1|CT1|CT ROOM|CT HEAD", "123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"letters of another case are another patient",
       {Stored("p-1234", "DOE^JOHN", "a1", "CT1")},
       "SC",
       CtOrder("P-1234", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"p-1234|DOE^JOHN|a1|RP1|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"p-1234|DOE^JOHN|a1|RP1|CT1|CT ROOM|CT HEAD",
        "P-1234|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"an underscore in the order's ID is a letter",
       {Stored("1234", "DOE^JOHN", "A1", "CT1")},
       "SC",
       CtOrder("12_4", "DOE^JOHN", "A1", "CT1"),
       "AE",
       {"1234|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"1234|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD",
        "12_4|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      // Two procedures under one accession: an update once overwrote whichever came first.
      {"two procedures under one accession: the update of the second",
       {Stored("123", "DOE^JOHN", "A1", "CT1"),
        With(Stored("123", "DOE^JOHN", "A1", "CT1"), [](WorklistItem& i) { Procedure(i, "RP2"); })},
       "SC",
       With(CtOrder("123", "DOE^JOHN", "A1", "CT1"), [](WorklistItem& i) { Procedure(i, "RP2"); }),
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD", "123|DOE^JOHN|A1|RP2|CT1|CT ROOM|CT HEAD WITH CONTRAST"},
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD", "123|DOE^JOHN|A1|RP2|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"two procedures under one accession: an update of a third is neither",
       {Stored("123", "DOE^JOHN", "A1", "CT1"),
        With(Stored("123", "DOE^JOHN", "A1", "CT1"), [](WorklistItem& i) { Procedure(i, "RP2"); })},
       "SC",
       With(CtOrder("123", "DOE^JOHN", "A1", "CT1"), [](WorklistItem& i) { Procedure(i, "RP3"); }),
       "AE",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD", "123|DOE^JOHN|A1|RP2|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD", "123|DOE^JOHN|A1|RP2|CT1|CT ROOM|CT HEAD",
        "123|DOE^JOHN|A1|RP3|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"blanks around the order's texts are trimmed",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "SC",
       CtOrder(" 123 ", " DOE^JOHN", "A1 ", "CT1 "),
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"},
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"a padded sender finds the row its padded order left",
       {Stored("123 ", "DOE^JOHN ", "A1 ", "CT1")},
       "SC",
       CtOrder("123 ", "DOE^JOHN ", "A1 ", "CT1"),
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"},
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},

      // Without an accession number an update keeps its identity of name, ID, birth date, modality
      // and station: the update of another patient once overwrote the row whose texts it began.
      {"no accession: another patient whose texts begin the stored ones",
       {Stored("1234", "DOE^JOHNNY", "", "CT1")},
       "SC",
       CtOrder("123", "DOE^JOHN", "", "CT1"),
       "AE",
       {"1234|DOE^JOHNNY||RP1|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"1234|DOE^JOHNNY||RP1|CT1|CT ROOM|CT HEAD", "123|DOE^JOHN||RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"no accession: patient name a prefix of the stored one",
       {Stored("1234", "DOE^JOHNNY", "", "CT1")},
       "SC",
       CtOrder("1234", "DOE^JOHN", "", "CT1"),
       "AE",
       {"1234|DOE^JOHNNY||RP1|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"1234|DOE^JOHNNY||RP1|CT1|CT ROOM|CT HEAD", "1234|DOE^JOHN||RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"no accession: station AE title a prefix of the stored one",
       {Stored("1234", "DOE^JOHN", "", "CT10")},
       "SC",
       CtOrder("1234", "DOE^JOHN", "", "CT1"),
       "AE",
       {"1234|DOE^JOHN||RP1|CT10|CT ROOM|CT HEAD"},
       "AA",
       {"1234|DOE^JOHN||RP1|CT10|CT ROOM|CT HEAD", "1234|DOE^JOHN||RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"no accession: a star in the order's name is a letter",
       {Stored("1234", "DOE^JOHN", "", "CT1")},
       "SC",
       CtOrder("1234", "DOE^JOHN*", "", "CT1"),
       "AE",
       {"1234|DOE^JOHN||RP1|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"1234|DOE^JOHN||RP1|CT1|CT ROOM|CT HEAD", "1234|DOE^JOHN*||RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
      {"no accession: a blank after the station AE title",
       {Stored("123", "DOE^JOHN", "", "CT01AE ")},
       "SC",
       CtOrder("123", "DOE^JOHN", "", "CT01AE "),
       "AA",
       {"123|DOE^JOHN||RP1|CT01AE|CT ROOM|CT HEAD WITH CONTRAST"},
       "AA",
       {"123|DOE^JOHN||RP1|CT01AE|CT ROOM|CT HEAD WITH CONTRAST"}},
      // It once emptied them too: the accession went, and the cancel of it later found no row.
      {"an empty text of the order adds no condition and keeps the row's value",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "SC",
       CtOrder("123", "DOE^JOHN", "", ""),
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"},
       "AA",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD WITH CONTRAST"}},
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
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD"},
       "AE",
       {"123|DOE^JOHN|A1|RP1|CT1|CT ROOM|CT HEAD"}},

      // A cancel finds its order by its number too. It once compared the start time, which a
      // cancel often carries as its own time, or not at all, and deleted nothing under AA.
      {"a cancel carrying the time of the cancel",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "CA",
       With(CtOrder("123", "DOE^JOHN", "A1", "CT1"),
            [](WorklistItem& i) {
              i.START_DATE = "20261216";
              i.START_TIME = "171500";
            }),
       "AA",
       {},
       "AA",
       {}},
      {"a cancel without a start time",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "CA",
       With(CtOrder("123", "DOE^JOHN", "A1", "CT1"),
            [](WorklistItem& i) {
              i.START_DATE.clear();
              i.START_TIME.clear();
            }),
       "AA",
       {},
       "AA",
       {}},
      // The accession played no part: a cancel of ACC2 deleted ACC3 as well.
      {"two orders differing only by accession: the cancel of one",
       {Stored("123", "DOE^JOHN", "ACC2", "CT1"), Stored("123", "DOE^JOHN", "ACC3", "CT1")},
       "CA",
       CtOrder("123", "DOE^JOHN", "ACC2", "CT1"),
       "AA",
       {"123|DOE^JOHN|ACC3|RP1|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"123|DOE^JOHN|ACC3|RP1|CT1|CT ROOM|CT HEAD"}},
      {"two procedures under one accession: the cancel of the first",
       {Stored("123", "DOE^JOHN", "A1", "CT1"),
        With(Stored("123", "DOE^JOHN", "A1", "CT1"), [](WorklistItem& i) { Procedure(i, "RP2"); })},
       "CA",
       CtOrder("123", "DOE^JOHN", "A1", "CT1"),
       "AA",
       {"123|DOE^JOHN|A1|RP2|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"123|DOE^JOHN|A1|RP2|CT1|CT ROOM|CT HEAD"}},
      {"two procedures under one accession: a cancel naming no procedure cancels both",
       {Stored("123", "DOE^JOHN", "A1", "CT1"),
        With(Stored("123", "DOE^JOHN", "A1", "CT1"), [](WorklistItem& i) { Procedure(i, "RP2"); })},
       "CA",
       With(CtOrder("123", "DOE^JOHN", "A1", "CT1"), [](WorklistItem& i) { Procedure(i, ""); }),
       "AA",
       {},
       "AA",
       {}},
      {"a cancel of another patient's accession deletes nothing",
       {Stored("1234", "DOE^JOHNNY", "A1", "CT1")},
       "CA",
       CtOrder("123", "DOE^JOHN", "A1", "CT1"),
       "AA",
       {"1234|DOE^JOHNNY|A1|RP1|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"1234|DOE^JOHNNY|A1|RP1|CT1|CT ROOM|CT HEAD"}},
      {"a cancel with blanks around its texts",
       {Stored("123", "DOE^JOHN", "A1", "CT1")},
       "CA",
       CtOrder(" 123", "DOE^JOHN", "A1 ", "CT1"),
       "AA",
       {},
       "AA",
       {}},
      // The insert trimmed the station AE title, the cancel did not: the row stayed, under AA.
      {"no accession: a cancel with a blank after the station AE title",
       {Stored("123", "DOE^JOHN", "", "CT01AE ")},
       "CA",
       CtOrder("123", "DOE^JOHN", "", "CT01AE "),
       "AA",
       {},
       "AA",
       {}},
      {"no accession: a cancel keeps its six texts",
       {Stored("123", "DOE^JOHN", "", "CT1"), Stored("123", "DOE^JOHN", "", "CT2")},
       "CA",
       CtOrder("123", "DOE^JOHN", "", "CT1"),
       "AA",
       {"123|DOE^JOHN||RP1|CT2|CT ROOM|CT HEAD"},
       "AA",
       {"123|DOE^JOHN||RP1|CT2|CT ROOM|CT HEAD"}},
      {"no accession: a cancel with a prefix identity deletes nothing",
       {Stored("1234", "DOE^JOHNNY", "", "CT1")},
       "CA",
       CtOrder("123", "DOE^JOHN", "", "CT1"),
       "AA",
       {"1234|DOE^JOHNNY||RP1|CT1|CT ROOM|CT HEAD"},
       "AA",
       {"1234|DOE^JOHNNY||RP1|CT1|CT ROOM|CT HEAD"}},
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
