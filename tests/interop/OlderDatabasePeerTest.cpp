// A worklist database an earlier version wrote, brought up at the start and then served to real
// peers: python3-hl7's MLLPClient resends its orders and changes them, dcmtk's findscu asks for them
// by their keys, pydicom and dciodvfy read the answers. Before, an order resent as it came the first
// time was stored again, an unpadded update or cancel missed its padded row, and a modality's
// Patient ID, Accession Number or birth date found nothing: each answered AA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "net/ServerRuntime.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/WaitForState.h"

namespace {

const std::string kPeer = std::string(DEBIAN_PYTHON3) + " " RERAZ_INTEROP_DIR "/order_life_peer.py";
const std::string kAnswers = std::string(DEBIAN_PYTHON3) + " " RERAZ_INTEROP_DIR "/worklist_answers.py";

// An order as a sender wrote it, texts padded as sent.
struct SentOrder {
  std::string controlId, patientId, name, birthDate, accession, start, studyUid;
};

// The text starts as bare segments and WithField fills them one field at a time. MSH fields are
// counted from the encoding characters as 1, so index 9 is the control id that HL7 numbers MSH-10;
// in the other segments index and HL7 number agree. The header's time is fixed, so equal arguments
// give equal bytes, which the resend in the test relies on.
std::string OrderMessage(const SentOrder& o, const std::string& control, const std::string& controlId,
                         const std::string& room = "CT ROOM 1") {
  std::string text =
      "MSH|^~\\&|HIS|HOSPITAL|RIS|RADIOLOGY|20261215080000||ORM^O01||P|2.3.1\rPID|1\rORC|\rOBR|1\rZDS|\r";
  const struct {
    const char* segment;
    std::size_t field;
    std::string value;
  } fields[] = {
      {"MSH", 9, controlId},   {"PID", 3, o.patientId},   {"PID", 5, o.name}, {"PID", 7, o.birthDate},
      {"ORC", 1, control},     {"ORC", 2, o.accession},   {"ORC", 5, "SC"},   {"ORC", 15, o.start},
      {"OBR", 3, o.accession}, {"OBR", 4, "RP1^CT HEAD"}, {"OBR", 18, "CT"},  {"OBR", 21, "CT01AE"},
      {"OBR", 24, room},       {"ZDS", 1, o.studyUid},
  };
  for (const auto& f : fields) text = HL7IntakeFixture::WithField(text, f.segment, f.field, f.value);
  return text;
}

const std::string kUid = "1.2.840.113619.2.55.3.1005";
// Trailing blanks in the id, accession and start, blanks on both sides of the birth date, and a
// study UID followed by further components: the stored row must end up with P1001, 19610202,
// ACC1001, 161500 and kUid alone.
const SentOrder kPadded = {"OLD1",
                           "P1001   ",
                           "DOE^JOHN",
                           " 19610202 ",
                           "ACC1001  ",
                           "20261224161500  ",
                           kUid + "^HIS^Application^DICOM"};
// Time stamps where a date or a time is stored: the birth date must shrink to 19700315, and the
// start to 20261224 and 161500, the hour as written and not shifted by the offset.
const SentOrder kStamped = {"OLD2",
                            "P1002",
                            "YAMADA^TARO",
                            "19700315000000.0000+0900",
                            "ACC1002",
                            "20261224161500+0900",
                            "1.2.392.200036.1002"};
const SentOrder kToCancel = {"OLD6", "P1006  ", "ROE^JANE", "19800101", "ACC1006 ", "20261224090000", ""};
// With no accession number, a later cancel has to find this row by its other values; only the
// start is padded here.
const SentOrder kNoAccession = {"OLD7", "P1007", "POE^ANN", "19900101", "", "20261224161500  ", ""};

class OlderDatabasePeerTest : public HL7IntakeFixture {
 protected:
  void SetUp() override {
    if (::access(DEBIAN_PYTHON3, X_OK) != 0) GTEST_SKIP() << "no " DEBIAN_PYTHON3;
    HL7IntakeFixture::SetUp();
    // The WAL and shared-memory files go with the database, as SQLite could otherwise take a
    // leftover log for the new file's own. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(databasePath_ + suffix);
    ASSERT_TRUE(MakeOlderWorklistDatabase(databasePath_));
    // The insertion order matters: the test reads the rows back by WORKLIST_PRKEY and expects
    // these four first, then the two typed ones, then today's.
    for (const SentOrder* order : {&kPadded, &kStamped, &kToCancel, &kNoAccession})
      ASSERT_NE(InsertRowAsItStands(databasePath_, OlderRowOf(OrderMessage(*order, "NW", order->controlId))),
                0);
    // Records typed in the manager of before, and one stored in today's forms.
    WorklistItem typed;
    typed.PATIENT_ID = "P1003";
    typed.PATIENT_NAME = "TYPED^MONTH FIRST";
    typed.MODALITY = "CT";
    // Month first, and a time without seconds: stored as 20261224 and 1615, with no seconds made
    // up.
    typed.START_DATE = "12/24/2026";
    typed.START_TIME = "16:15";
    ASSERT_NE(InsertRowAsItStands(databasePath_, typed), 0);
    // The same item is reused, so this second record keeps the modality and the 16:15 of the first
    // and differs in id, name and date form.
    typed.PATIENT_ID = "P1004";
    typed.PATIENT_NAME = "TYPED^ISO";
    typed.START_DATE = "2026-12-24";
    ASSERT_NE(InsertRowAsItStands(databasePath_, typed), 0);
    // The seventh row and the only one the start must leave unchanged, hence "6 of 7 rows
    // changed". Its date is set to that of the others so that the query by date finds all seven.
    WorklistItem today = Order(5);
    today.START_DATE = "20261224";
    ASSERT_NE(InsertRowAsItStands(databasePath_, today), 0);

    // The start: the file is brought up before a port is served.
    ::testing::internal::CaptureStderr();
    // Runs between the start and the end of the stderr capture, so that journal_ holds the summary
    // line the test looks for.
    ASSERT_TRUE(PrepareWorklistDatabase(databasePath_));
    journal_ = ::testing::internal::GetCapturedStderr();
    port_ = FreeLoopbackPort();
    dicomPort_ = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", dicomPort_, "RERAZ", port_, 0, databasePath_);
    // Both ports must answer before the test goes on, or the first order or query could meet a
    // port not yet open.
    WaitForState([this] { return LoopbackPortAnswers(port_) && LoopbackPortAnswers(dicomPort_); });
    std::filesystem::create_directories(find_);
    // Empty values match anything and name what is to be returned. This one query serves every
    // Find, whose -k options put values into it.
    WriteFile(find_ + "query.dump",
              "(0008,0050) SH []\n(0010,0010) PN []\n(0010,0020) LO []\n(0010,0030) DA []\n"
              "(0020,000d) UI []\n(0040,1001) SH []\n(0040,0100) SQ\n  (fffe,e000) na\n"
              "    (0008,0060) CS []\n    (0040,0001) AE []\n    (0040,0002) DA []\n    (0040,0003) TM []\n"
              "  (fffe,e00d) na\n(fffe,e0dd) na\n");
    RunCommand("dump2dcm '" + find_ + "query.dump' '" + find_ + "query.dcm' 2>&1");
  }
  void TearDown() override {
    // port_ is still 0 when SetUp skipped or failed before the server's start; TearDown runs even
    // then and must not stop a server that was never started.
    if (port_ != 0) ShutdownServer();
    HL7IntakeFixture::TearDown();
  }

  // Each message on one connection; MSA-1 of each answer, as hl7.parse reads it.
  std::vector<std::string> Send(const std::vector<std::string>& messages) {
    std::string command = kPeer + " exchange 127.0.0.1 " + std::to_string(port_);
    for (const std::string& message : messages) {
      const std::string path = folder_ + "message" + std::to_string(++sent_) + ".hl7";
      WriteFile(path, message);
      command += " '" + path + "'";
    }
    std::vector<std::string> codes;
    // Cuts each line at its second tab, so the message type stays in front of the code:
    // "ACK^O01\tAA\t..." has tabs at 7 and 10 and gives "ACK^O01\tAA". A line with fewer tabs is
    // kept whole, so an error text of the script shows up in the failed comparison.
    for (const std::string& line : Lines(RunCommand(command + " 2>&1")))
      codes.push_back(line.substr(0, line.find('\t', line.find('\t') + 1)));
    return codes;
  }

  // The Patient IDs of findscu's answers to the keys, sorted; each answer checked by dciodvfy.
  std::string Find(const std::string& keys) {
    // A new folder for each query, so that answers to an earlier one are not counted again.
    const std::string out = find_ + std::to_string(++finds_) + "/";
    std::filesystem::create_directories(out);
    int exitCode = -1;
    const std::string log =
        RunCommand("findscu -W -aet FINDER -aec RERAZ -X -od '" + out + "' " + keys + " 127.0.0.1 " +
                       std::to_string(dicomPort_) + " '" + find_ + "query.dcm' 2>&1",
                   &exitCode);
    EXPECT_EQ(exitCode, 0) << log;
    EXPECT_EQ(RunCommand(kAnswers + " vr-errors '" + out + "' 2>&1"), "") << keys;
    return RunCommand(kAnswers + " ids '" + out + "' 2>&1");
  }

  // The query stands between double quotes in a shell command, so it must hold no double quote,
  // dollar sign or backquote. An error of sqlite3 comes back as text and fails the comparison.
  std::string Sql(const std::string& query) const {
    return RunCommand("sqlite3 -separator '|' '" + databasePath_ + "' \"" + query + "\" 2>&1");
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

  std::string journal_;
  int port_ = 0;
  int dicomPort_ = 0;
  int sent_ = 0;
  int finds_ = 0;
  // Initialised when the fixture is constructed, before SetUp, so the base class must have set
  // folder_ by then.
  const std::string find_ = folder_ + "find/";
};

using Codes = std::vector<std::string>;
const std::string kAA = "ACK^O01\tAA";

TEST_F(OlderDatabasePeerTest, ItsOrdersAreResentChangedAndFoundAsTodaysAre) {
  EXPECT_NE(journal_.find("brought to today's stored forms: 6 of 7 rows changed, 0 dates and times left"),
            std::string::npos)
      << journal_;
  EXPECT_EQ(Sql("SELECT PATIENT_ID, PATIENT_BIRTHDATE, ACCESSION_NUMBER, STUDY_INSTANCE_UID, START_DATE, "
                "START_TIME FROM WORKLIST ORDER BY WORKLIST_PRKEY"),
            "P1001|19610202|ACC1001|" + kUid +
                "|20261224|161500\n"
                "P1002|19700315|ACC1002|1.2.392.200036.1002|20261224|161500\n"
                "P1006|19800101|ACC1006||20261224|090000\n"
                "P1007|19900101|||20261224|161500\n"
                "P1003||||20261224|1615\n"
                "P1004||||20261224|1615\n"
                "P00005|19700101|A00005||20261224|093000\n");

  // The same bytes again add nothing, over MLLP and from a file.
  EXPECT_EQ(
      Send({OrderMessage(kPadded, "NW", kPadded.controlId), OrderMessage(kStamped, "NW", kStamped.controlId),
            OrderMessage(kToCancel, "NW", kToCancel.controlId),
            OrderMessage(kNoAccession, "NW", kNoAccession.controlId)}),
      Codes(4, kAA));
  // The file import must recognise the resent order as well: it reports success, yet the count
  // stays at 7.
  const std::string file = folder_ + "again.hl7";
  WriteFile(file, OrderMessage(kStamped, "NW", kStamped.controlId));
  EXPECT_TRUE(ImportHL7File(file));
  EXPECT_EQ(Sql("SELECT count(*) FROM WORKLIST"), "7\n");

  // A modality's keys.
  EXPECT_EQ(Find("-k PatientID=P1001"), "P1001\n");
  EXPECT_EQ(Find("-k AccessionNumber=ACC1001"), "P1001\n");
  EXPECT_EQ(Find("-k PatientID=P1001 -k PatientBirthDate=19610202"), "P1001\n");
  EXPECT_EQ(Find("-k PatientID=P1002 -k PatientBirthDate=19700315"), "P1002\n");
  // Every row has this date by now, whichever form it was written in; the ids come sorted as text,
  // so P00005 is first.
  EXPECT_EQ(Find("-k ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=20261224"),
            "P00005\nP1001\nP1002\nP1003\nP1004\nP1006\nP1007\n");

  // A sender that no longer pads: the update and the cancels find their rows.
  SentOrder unpadded = kPadded;
  // Only the id and the accession number lose their blanks; birth date, start and study UID go out
  // as they first did.
  unpadded.patientId = "P1001";
  unpadded.accession = "ACC1001";
  SentOrder cancel = kToCancel;
  cancel.patientId = "P1006";
  cancel.accession = "ACC1006";
  SentOrder cancelWithoutAccession = kNoAccession;
  cancelWithoutAccession.start = "20261224161500";
  EXPECT_EQ(Send({OrderMessage(unpadded, "SC", "NEW1", "CT ROOM 2"), OrderMessage(cancel, "CA", "NEW2"),
                  OrderMessage(cancelWithoutAccession, "CA", "NEW3")}),
            Codes(3, kAA));
  // Both cancelled rows are gone, leaving five of seven, and the update changed the room of P1001
  // in place instead of adding a row.
  EXPECT_EQ(Sql("SELECT PATIENT_ID, SCHEDULED_STATION_NAME FROM WORKLIST ORDER BY WORKLIST_PRKEY"),
            "P1001|CT ROOM 2\nP1002|CT ROOM 1\nP1003|\nP1004|\nP00005|CT ROOM\n");
}

}  // namespace
