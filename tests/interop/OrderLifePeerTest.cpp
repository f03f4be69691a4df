// An order's life and the shapes senders give their messages, against real peers: python3-hl7's
// MLLPClient sends to the real HL7 listener and hl7.parse reads each answer; order files go through
// the monitored folder; dcmtk's findscu, read with pydicom, shows after each step exactly the
// orders a modality should see. All under "Send Acknowledgement" 0, with MSH-15 and MSH-16 empty
// as most order systems send them (HL7's original mode, which answers every message).
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/ServerRuntime.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/WaitForState.h"

namespace {

const std::string kPeerScript = std::string(RERAZ_INTEROP_DIR) + "/order_life_peer.py";
const std::string kModelScript = std::string(RERAZ_INTEROP_DIR) + "/order_life_model.py";

// One segment: its name and the fields at their numbers (MSH numbers as the bar were MSH-1).
std::string Segment(const std::string& name, const std::map<int, std::string>& fields) {
  std::string text = name;
  int at = 0;
  for (const auto& [number, value] : fields) {
    text += std::string(static_cast<std::size_t>(number - at), '|') + value;
    at = number;
  }
  return text + "\r";
}

std::string Header(const std::string& controlId) {
  return "MSH|^~\\&|HIS|HOSPITAL|RIS|RADIOLOGY|20261215080000||ORM^O01|" + controlId + "|P|2.3.1\r";
}

std::string Patient(const std::string& id, const std::string& name) {
  return Segment("PID", {{1, "1"}, {3, id}, {5, name}, {7, "19700101"}});
}

// ORC: order control, accession (ORC-2), start (ORC-15).
std::string Orc(const std::string& control, const std::string& accession, const std::string& start) {
  return Segment("ORC", {{1, control}, {2, accession}, {5, "SC"}, {15, start}});
}

// OBR: procedure (OBR-4.1, the requested procedure ID) and its description, station AE title
// (OBR-21) and station name (OBR-24).
std::string Obr(const std::string& accession, const std::string& procedure, const std::string& description,
                const std::string& station = "CT01AE", const std::string& room = "CT ROOM 1") {
  return Segment(
      "OBR",
      {{1, "1"}, {3, accession}, {4, procedure + "^" + description}, {18, "CT"}, {21, station}, {24, room}});
}

class OrderLifePeerTest : public HL7IntakeFixture {
 protected:
  void SetUp() override {
    if (::access(DEBIAN_PYTHON3, X_OK) != 0) GTEST_SKIP() << "no " DEBIAN_PYTHON3;
    HL7IntakeFixture::SetUp();
    port_ = FreeLoopbackPort();
    dicomPort_ = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", dicomPort_, "RERAZ", port_, 0, databasePath_);
    WaitForState([this] { return LoopbackPortAnswers(port_) && LoopbackPortAnswers(dicomPort_); });
    std::filesystem::create_directories(findFolder_);
    WriteFile(findFolder_ + "query.dump",
              "(0008,0050) SH []\n(0010,0010) PN []\n(0010,0020) LO []\n(0040,1001) SH []\n"
              "(0040,0100) SQ (Sequence)\n(fffe,e000) na (Item)\n(0040,0001) AE []\n(0040,0002) DA []\n"
              "(0040,0003) TM []\n(fffe,e00d) na (ItemDelimitationItem)\n"
              "(fffe,e0dd) na (SequenceDelimitationItem)\n");
    harness::Run("dump2dcm '" + findFolder_ + "query.dump' '" + findFolder_ + "query.dcm' 2>&1");
  }
  void TearDown() override {
    if (port_ != 0) ShutdownServer();
    HL7IntakeFixture::TearDown();
  }

  // Sends the messages (bytes as they stand) on one connection; for each, its answer as hl7.parse
  // reads it: "MSH-9 MSA-1 MSA-2 MSA-3", tab-separated, or "no answer".
  std::vector<std::string> Exchange(const std::vector<std::string>& messages) {
    std::vector<std::string> command = {DEBIAN_PYTHON3, kPeerScript, "exchange", "127.0.0.1",
                                        std::to_string(port_)};
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const std::string path = folder_ + Format("message%02zu.hl7", ++sent_);
      WriteFile(path, messages[i]);
      command.push_back(path);
    }
    EXPECT_EQ(RunProgram(command, folder_ + "exchange.out", PeerErrors::InOutput), 0)
        << ReadFile(folder_ + "exchange.out");
    return Lines(ReadFile(folder_ + "exchange.out"));
  }
  std::string Send(const std::string& message) {
    const std::vector<std::string> answers = Exchange({message});
    return answers.size() == 1 ? answers[0] : "answers: " + std::to_string(answers.size());
  }

  // What findscu finds with universal keys: "PatientID|PatientName|AccessionNumber|
  // RequestedProcedureID|station AE title|start date|start time" per item, sorted.
  std::vector<std::string> Worklist() {
    for (const auto& entry : std::filesystem::directory_iterator(findFolder_))
      if (entry.path().filename().string().rfind("rsp", 0) == 0) std::filesystem::remove(entry.path());
    int exitCode = -1;
    const std::string log =
        harness::Run("findscu -W -aet FINDER -aec RERAZ -X -od '" + findFolder_ + "' 127.0.0.1 " +
                         std::to_string(dicomPort_) + " '" + findFolder_ + "query.dcm' 2>&1",
                     &exitCode);
    EXPECT_EQ(exitCode, 0) << log;
    return Lines(
        harness::Run(std::string(DEBIAN_PYTHON3) + " " + kPeerScript + " worklist '" + findFolder_ + "'"));
  }

  // Rows by accession and procedure: "ACCESSION/PROCEDURE:PATIENT_ID:PATIENT_NAME", sorted.
  std::vector<std::string> RowsByOrder() const {
    std::vector<std::string> rows;
    for (const WorklistItem& row : Rows())
      rows.push_back(row.ACCESSION_NUMBER + "/" + row.REQUESTED_PROCEDURE_ID + ":" + row.PATIENT_ID + ":" +
                     row.PATIENT_NAME);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The patient's rows: "ACCESSION/PROCEDURE/STEP ID|name|birth date|station AE title|start date|
  // start time|station name|status", sorted.
  std::vector<std::string> RowsOf(const std::string& patientId) const {
    std::vector<std::string> rows;
    for (const WorklistItem& row : Rows()) {
      if (row.PATIENT_ID != patientId) continue;
      rows.push_back(row.ACCESSION_NUMBER + "/" + row.REQUESTED_PROCEDURE_ID + "/" +
                     row.SCHEDULED_PROCEDURE_STEP_ID + "|" + row.PATIENT_NAME + "|" + row.PATIENT_BIRTHDATE +
                     "|" + row.SCHEDULED_STATION_AE_TITLE + "|" + row.START_DATE + "|" + row.START_TIME +
                     "|" + row.SCHEDULED_STATION_NAME + "|" + row.SCHEDULED_PROCEDURE_STATUS);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // How many Study Instance UIDs the patient's rows hold.
  std::size_t StudiesOf(const std::string& patientId) const {
    std::set<std::string> studies;
    for (const WorklistItem& row : Rows())
      if (row.PATIENT_ID == patientId && !row.STUDY_INSTANCE_UID.empty())
        studies.insert(row.STUDY_INSTANCE_UID);
    return studies.size();
  }

  // How many items findscu gets for the patient as a CT modality asks for today's work.
  int FoundByModalityToday(const std::string& patientId, const std::string& today) {
    const std::vector<std::string> count = Lines(harness::Run(
        "findscu -W -aet FINDER -aec RERAZ -k PatientID=" + patientId +
        " -k ScheduledProcedureStepSequence[0].Modality=CT"
        " -k ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=" +
        today + " 127.0.0.1 " + std::to_string(dicomPort_) + " 2>&1 | grep -c 'Find Response:.*Pending'"));
    return count.size() == 1 ? std::stoi(count[0]) : -1;
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

  int port_ = 0;
  int dicomPort_ = 0;
  std::size_t sent_ = 0;
  const std::string findFolder_ = folder_ + "find/";
};

using Answers = std::vector<std::string>;
using Items = std::vector<std::string>;

std::string Accepted(const std::string& controlId) { return "ACK^O01\tAA\t" + controlId + "\t"; }

// An order from NW to CA, as an order system sends its changes: the modality's worklist after each
// step holds exactly the orders it should. A name correction and a room change once found no row
// (the name and the station were part of the identity) and inserted a second one; a cancel that
// carried its own time, or none, deleted nothing under AA; a cancel of ACC2 deleted ACC3 too; an
// update of one procedure of an accession overwrote the other's row.
TEST_F(OrderLifePeerTest, AnOrdersLifeAsTheModalitySeesIt) {
  const std::string pid = Patient("P1", "DOE^JON");
  EXPECT_EQ(Send(Header("L1") + pid + Orc("NW", "ACC1", "20261215093000") + Obr("ACC1", "RP1", "CT HEAD")),
            Accepted("L1"));
  EXPECT_EQ(Worklist(), Items({"P1|DOE^JON|ACC1|RP1|CT01AE|20261215|093000"}));

  const std::string corrected = Patient("P1", "DOE^JOHN");
  EXPECT_EQ(
      Send(Header("L2") + corrected + Orc("SC", "ACC1", "20261215093000") + Obr("ACC1", "RP1", "CT HEAD")),
      Accepted("L2"));
  EXPECT_EQ(Worklist(), Items({"P1|DOE^JOHN|ACC1|RP1|CT01AE|20261215|093000"}));

  // To another room, its AE title sent with a blank behind it.
  EXPECT_EQ(Send(Header("L3") + corrected + Orc("XO", "ACC1", "20261215100000") +
                 Obr("ACC1", "RP1", "CT HEAD", "CT02AE ", "CT ROOM 2")),
            Accepted("L3"));
  EXPECT_EQ(Worklist(), Items({"P1|DOE^JOHN|ACC1|RP1|CT02AE|20261215|100000"}));
  EXPECT_EQ(Lines(harness::Run("findscu -W -aet FINDER -aec RERAZ -k ScheduledProcedureStepSequence[0]."
                               "ScheduledStationAETitle=CT02AE 127.0.0.1 " +
                               std::to_string(dicomPort_) + " 2>&1 | grep -c 'Find Response:.*Pending'")),
            Items({"1"}))
      << "the modality's own AE title finds it";

  // The cancel carries the time it was made.
  EXPECT_EQ(
      Send(Header("L4") + corrected + Orc("CA", "ACC1", "20261215171500") + Obr("ACC1", "RP1", "CT HEAD")),
      Accepted("L4"));
  EXPECT_EQ(Worklist(), Items());

  // Again, and a cancel without ORC-15 nor OBR.
  EXPECT_EQ(
      Send(Header("L5") + corrected + Orc("NW", "ACC1", "20261215093000") + Obr("ACC1", "RP1", "CT HEAD")),
      Accepted("L5"));
  EXPECT_EQ(Worklist().size(), 1u);
  EXPECT_EQ(Send(Header("L6") + corrected + Orc("CA", "ACC1", "")), Accepted("L6"));
  EXPECT_EQ(Worklist(), Items());

  // Two orders of the patient that differ by their accession alone.
  EXPECT_EQ(
      Exchange({Header("L7") + corrected + Orc("NW", "ACC2", "20261216") + Obr("ACC2", "RP1", "CT HEAD"),
                Header("L8") + corrected + Orc("NW", "ACC3", "20261216") + Obr("ACC3", "RP1", "CT HEAD"),
                Header("L9") + corrected + Orc("CA", "ACC2", "20261216") + Obr("ACC2", "RP1", "CT HEAD")}),
      Answers({Accepted("L7"), Accepted("L8"), Accepted("L9")}));
  EXPECT_EQ(Worklist(), Items({"P1|DOE^JOHN|ACC3|RP1|CT01AE|20261216|"}));

  // Two procedures under one accession, ordered in one message; each updated and cancelled alone.
  const std::string p2 = Patient("P2", "ROE^JANE");
  EXPECT_EQ(Send(Header("L10") + p2 + Orc("NW", "ACC4", "202612170800") + Obr("ACC4", "RP-A", "CT HEAD") +
                 Obr("ACC4", "RP-B", "CT CHEST")),
            Accepted("L10"));
  EXPECT_EQ(Send(Header("L11") + p2 + Orc("SC", "ACC4", "202612170930") +
                 Obr("ACC4", "RP-B", "CT CHEST", "CT03AE")),
            Accepted("L11"));
  EXPECT_EQ(Worklist(),
            Items({"P1|DOE^JOHN|ACC3|RP1|CT01AE|20261216|", "P2|ROE^JANE|ACC4|RP-A|CT01AE|20261217|0800",
                   "P2|ROE^JANE|ACC4|RP-B|CT03AE|20261217|0930"}));
  EXPECT_EQ(Send(Header("L12") + p2 + Orc("SC", "ACC4", "202612171000") + Obr("ACC4", "RP-C", "CT KNEE")),
            "ACK^O01\tAE\tL12\torder not found")
      << "a third procedure is neither";
  EXPECT_EQ(Send(Header("L13") + p2 + Orc("CA", "ACC4", "") + Obr("ACC4", "RP-A", "CT HEAD")),
            Accepted("L13"));
  EXPECT_EQ(Worklist(),
            Items({"P1|DOE^JOHN|ACC3|RP1|CT01AE|20261216|", "P2|ROE^JANE|ACC4|RP-B|CT03AE|20261217|0930"}));
  EXPECT_EQ(Send(Header("L14") + p2 + Orc("CA", "ACC4", "") + Obr("ACC4", "RP-B", "CT CHEST")),
            Accepted("L14"));
  EXPECT_EQ(Worklist(), Items({"P1|DOE^JOHN|ACC3|RP1|CT01AE|20261216|"}));
}

// A sender resends whenever an answer is lost; with "Create Study UI" 1 the resent order was
// stored a second time, since the duplicate test compared it after its new UID was made.
TEST_F(OrderLifePeerTest, AResentOrderIsStoredOnce) {
  const ScopedSetting<std::atomic<std::int32_t>> createStudyUID(g_CreateStudyUID, 1);
  const std::string order = Header("R1") + Patient("P1", "DOE^JOHN") + Orc("NW", "ACC1", "20261215093000") +
                            Obr("ACC1", "RP1", "CT HEAD");
  EXPECT_EQ(Exchange({order, order}), Answers({Accepted("R1"), Accepted("R1")}));
  EXPECT_EQ(Send(order), Accepted("R1")) << "on a connection of its own";
  EXPECT_EQ(Worklist(), Items({"P1|DOE^JOHN|ACC1|RP1|CT01AE|20261215|093000"}));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_FALSE(Rows()[0].STUDY_INSTANCE_UID.empty());
}

// Today as DICOM writes a date, in the server's local time.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[9];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

// One message of an order's life, its answer as hl7.parse reads it and the patient's rows after it;
// where the modality's view matters, how many items findscu finds by modality and today, and how
// many Study Instance UIDs the rows hold.
struct LifeStep {
  std::string message;
  std::string answer;
  std::vector<std::string> rows;
  int foundToday = -1;
  int studies = -1;
};

struct LifeCase {
  const char* what;
  std::string patientId;
  bool createNew = false;
  int createStudyUID = 0;
  std::vector<LifeStep> steps;
};

// Each the corner of an order's life where the worklist ended up holding the wrong orders under an
// AA: a cancel sent again deleted the accession's other procedure, an update of a cancelled
// procedure rewrote the remaining one, an update emptied what its message left out (and so hid the
// order from the modality's search of today) or stored HL7's null "" as two quotes, a padded resend
// added a second row (and with "Create Study UI" 1 a second study), and a NW after its update added
// a second row. Each case has its own patient.
TEST_F(OrderLifePeerTest, EveryCornerOfAnOrdersLifeKeepsOneRowPerOrder) {
  const std::string today = Today();
  const auto pid = [](const std::string& id, const std::string& name = "DOE^ANNA") {
    return Patient(id, name);
  };
  const auto row = [&](const std::string& order, const std::string& time, const std::string& rest = "",
                       const std::string& date = "") {
    return order + "|DOE^ANNA|19700101|" + (rest.empty() ? "CT01AE" : rest) + "|" +
           (date.empty() ? today : date) + "|" + time + "|CT ROOM 1|SC";
  };
  const std::string rp1 = row("ACC/RP1/RP1", "0800"), rp2 = row("ACC/RP2/RP2", "0800");
  const std::string twoProcedures = pid("P21") + Orc("NW", "ACC", today + "0800") +
                                    Obr("ACC", "RP1", "CT HEAD") + Obr("ACC", "RP2", "CT CHEST");
  const auto withPatient = [](std::string text, const std::string& id) {
    return ReplaceAll(text, "|P21|", "|" + id + "|");
  };
  const std::string cancelRp1 = pid("P21") + Orc("CA", "ACC", "") + Obr("ACC", "RP1", "CT HEAD");
  const std::string updateRp1 =
      pid("P21") + Orc("SC", "ACC", today + "1700") + Obr("ACC", "RP1", "CT HEAD", "CT02AE", "CT ROOM 1");

  const std::vector<LifeCase> cases = {
      {"a cancel sent again under the same control id",
       "P21",
       false,
       0,
       {{Header("A1") + twoProcedures, Accepted("A1"), {rp1, rp2}},
        {Header("A2") + cancelRp1, Accepted("A2"), {rp2}},
        {Header("A2") + cancelRp1, Accepted("A2"), {rp2}}}},
      {"a cancel sent again under a new control id",
       "P22",
       false,
       0,
       {{Header("B1") + withPatient(twoProcedures, "P22"), Accepted("B1"), {rp1, rp2}},
        {Header("B2") + withPatient(cancelRp1, "P22"), Accepted("B2"), {rp2}},
        {Header("B3") + withPatient(cancelRp1, "P22"), Accepted("B3"), {rp2}}}},
      {"a cancel of RP1 and of an unknown RP9",
       "P23",
       false,
       0,
       {{Header("C1") + withPatient(twoProcedures, "P23"), Accepted("C1"), {rp1, rp2}},
        {Header("C2") + pid("P23") + Orc("CA", "ACC", "") + Obr("ACC", "RP1", "CT HEAD") +
             Obr("ACC", "RP9", "CT FOOT"),
         Accepted("C2"),
         {rp2}}}},
      {"a cancel of RP-A over a lone RP-B",
       "P24",
       false,
       0,
       {{Header("D1") + pid("P24") + Orc("NW", "ACC", today + "0800") + Obr("ACC", "RP-B", "CT CHEST"),
         Accepted("D1"),
         {row("ACC/RP-B/RP-B", "0800")}},
        {Header("D2") + pid("P24") + Orc("CA", "ACC", "") + Obr("ACC", "RP-A", "CT HEAD"),
         Accepted("D2"),
         {row("ACC/RP-B/RP-B", "0800")}}}},
      {"an update of a cancelled procedure, Create New Record If Update Failed 0",
       "P25",
       false,
       0,
       {{Header("E1") + withPatient(twoProcedures, "P25"), Accepted("E1"), {rp1, rp2}},
        {Header("E2") + withPatient(cancelRp1, "P25"), Accepted("E2"), {rp2}},
        {Header("E3") + withPatient(updateRp1, "P25"), "ACK^O01\tAE\tE3\torder not found", {rp2}}}},
      {"an update of a cancelled procedure, Create New Record If Update Failed 1",
       "P26",
       true,
       0,
       {{Header("F1") + withPatient(twoProcedures, "P26"), Accepted("F1"), {rp1, rp2}},
        {Header("F2") + withPatient(cancelRp1, "P26"), Accepted("F2"), {rp2}},
        {Header("F3") + withPatient(updateRp1, "P26"),
         Accepted("F3"),
         {row("ACC/RP1/RP1", "1700", "CT02AE"), rp2}}}},
      {"an update in progress with an empty ORC-15",
       "P27",
       false,
       0,
       {{Header("G1") + pid("P27") + Orc("NW", "ACC", today + "0930") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("G1"),
         {row("ACC/RP1/RP1", "0930")},
         1},
        {Header("G2") + pid("P27") + Segment("ORC", {{1, "SC"}, {2, "ACC"}, {5, "IP"}, {15, ""}}) +
             Obr("ACC", "RP1", "CT HEAD"),
         Accepted("G2"),
         {ReplaceAll(row("ACC/RP1/RP1", "0930"), "|SC", "|IP")},
         1}}},
      {"an update without PID-5 and PID-7",
       "P28",
       false,
       0,
       {{Header("H1") + pid("P28") + Orc("NW", "ACC", today + "0930") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("H1"),
         {row("ACC/RP1/RP1", "0930")}},
        {Header("H2") + Segment("PID", {{1, "1"}, {3, "P28"}}) + Orc("SC", "ACC", today + "1000") +
             Obr("ACC", "RP1", "CT HEAD"),
         Accepted("H2"),
         {row("ACC/RP1/RP1", "1000")}}}},
      {"an update with an empty ORC-2, then the cancel of the accession",
       "P29",
       false,
       0,
       {{Header("I1") + pid("P29") + Orc("NW", "ACC", today + "0930") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("I1"),
         {row("ACC/RP1/RP1", "0930")}},
        {Header("I2") + pid("P29") + Orc("SC", "", today + "1000") + Obr("", "RP1", "CT HEAD"),
         Accepted("I2"),
         {row("ACC/RP1/RP1", "1000")}},
        {Header("I3") + pid("P29") + Orc("CA", "ACC", "") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("I3"),
         {}}}},
      {"OBR-24 \"\" on a new order and on an update",
       "P30",
       false,
       0,
       {{Header("J1") + pid("P30") + Orc("NW", "ACC", today + "0930") +
             Obr("ACC", "RP1", "CT HEAD", "CT01AE", "\"\""),
         Accepted("J1"),
         {ReplaceAll(row("ACC/RP1/RP1", "0930"), "|CT ROOM 1|", "||")}},
        {Header("J2") + pid("P30") + Orc("SC", "ACC", "") +
             Obr("ACC", "RP1", "CT HEAD", "CT01AE", "CT ROOM 1"),
         Accepted("J2"),
         {row("ACC/RP1/RP1", "0930")}},
        {Header("J3") + pid("P30") + Orc("SC", "ACC", "") + Obr("ACC", "RP1", "CT HEAD", "", "\"\""),
         Accepted("J3"),
         {ReplaceAll(row("ACC/RP1/RP1", "0930"), "|CT ROOM 1|", "||")}}}},
      {"a resend padded with blanks, Create Study UI 0",
       "P31",
       false,
       0,
       {{Header("K1") + pid("P31") + Orc("NW", "ACC", today + "0930") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("K1"),
         {row("ACC/RP1/RP1", "0930")}},
        {Header("K1") + pid(" P31 ", "DOE^ANNA ") + Orc("NW", "ACC  ", today + "0930") +
             Obr("ACC", " RP1  ", "CT HEAD ", "CT01AE  ", " CT ROOM 1"),
         Accepted("K1"),
         {row("ACC/RP1/RP1", "0930")},
         1,
         0}}},
      {"a resend padded with blanks, Create Study UI 1",
       "P32",
       false,
       1,
       {{Header("L1") + pid("P32") + Orc("NW", "ACC", today + "0930") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("L1"),
         {row("ACC/RP1/RP1", "0930")},
         -1,
         1},
        {Header("L1") + pid(" P32 ", "DOE^ANNA ") + Orc("NW", "ACC  ", today + "0930") +
             Obr("ACC", " RP1  ", "CT HEAD ", "CT01AE  ", " CT ROOM 1"),
         Accepted("L1"),
         {row("ACC/RP1/RP1", "0930")},
         1,
         1}}},
      {"an update inserted, then its NW",
       "P33",
       true,
       0,
       {{Header("M1") + pid("P33") + Orc("SC", "ACC", today + "1100") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("M1"),
         {row("ACC/RP1/RP1", "1100")}},
        {Header("M2") + pid("P33") + Orc("NW", "ACC", today + "0930") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("M2"),
         {row("ACC/RP1/RP1", "1100")}}}},
      {"NW, SC, then the NW again",
       "P34",
       false,
       0,
       {{Header("N1") + pid("P34") + Orc("NW", "ACC", today + "0930") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("N1"),
         {row("ACC/RP1/RP1", "0930")}},
        {Header("N2") + pid("P34") + Orc("SC", "ACC", today + "1100") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("N2"),
         {row("ACC/RP1/RP1", "1100")}},
        {Header("N1") + pid("P34") + Orc("NW", "ACC", today + "0930") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("N1"),
         {row("ACC/RP1/RP1", "1100")},
         1},
        {Header("N3") + pid("P34") + Orc("NW", "ACC", today + "0930") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("N3"),
         {row("ACC/RP1/RP1", "1100")}}}},
      {"a row stored without a procedure is any procedure of its accession",
       "P35",
       false,
       0,
       {{Header("O1") + pid("P35") + Orc("NW", "ACC", today + "0930") + Obr("ACC", "", "CT HEAD"),
         Accepted("O1"),
         {row("ACC//", "0930")}},
        {Header("O2") + pid("P35") + Orc("SC", "ACC", today + "1000") + Obr("ACC", "RP1", "CT HEAD"),
         Accepted("O2"),
         {row("ACC//RP1", "1000")}},
        {Header("O3") + pid("P35") + Orc("CA", "ACC", "") + Obr("ACC", "RP7", "CT HEAD"),
         Accepted("O3"),
         {}}}},
  };
  for (const LifeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedSetting<std::atomic<bool>> createNew(g_CreateNewRecordIfUpdateFailed, c.createNew);
    const ScopedSetting<std::atomic<std::int32_t>> createStudyUID(g_CreateStudyUID, c.createStudyUID);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const LifeStep& step = c.steps[i];
      SCOPED_TRACE("message " + std::to_string(i + 1));
      EXPECT_EQ(Send(step.message), step.answer);
      EXPECT_EQ(RowsOf(c.patientId), step.rows);
      if (step.foundToday >= 0) {
        EXPECT_EQ(FoundByModalityToday(c.patientId, today), step.foundToday);
      }
      if (step.studies >= 0) {
        EXPECT_EQ(StudiesOf(c.patientId), static_cast<std::size_t>(step.studies));
      }
    }
  }
}

// Seeded random order lives, each answer and row compared with a model of the rules written apart
// from the code (order_life_model.py), on kept and fresh connections, under "Create New Record If
// Update Failed" 0 and 1. RERAZ_ORDER_LIFE_SEED repeats a run.
TEST_F(OrderLifePeerTest, RandomOrderLivesFollowTheModel) {
  const char* given = std::getenv("RERAZ_ORDER_LIFE_SEED");
  const std::uint32_t seed = given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                              : std::random_device{}();
  for (const bool createNew : {false, true}) {
    const ScopedSetting<std::atomic<bool>> setting(g_CreateNewRecordIfUpdateFailed, createNew);
    const std::uint32_t runSeed = seed + (createNew ? 1 : 0);
    const std::string out = folder_ + "model.out";
    const int exitCode = RunProgram({DEBIAN_PYTHON3, kModelScript, "127.0.0.1", std::to_string(port_),
                                     databasePath_, std::to_string(runSeed), "30", createNew ? "1" : "0"},
                                    out, PeerErrors::InOutput);
    EXPECT_EQ(exitCode, 0) << "seed " << runSeed << " (RERAZ_ORDER_LIFE_SEED=" << seed << ")\n"
                           << ReadFile(out);
  }
}

struct ShapeCase {
  const char* what;
  std::string bytes;
  // The answer as hl7.parse reads it, and the rows the message adds.
  std::string answer;
  std::vector<std::string> added;
  // The name the same bytes as a monitored-folder file end with.
  const char* fileEnd;
};

// One row per message shape: the answer over MLLP, the rows before and after, and what the
// monitored folder makes of the same bytes as a file.
TEST_F(OrderLifePeerTest, EveryMessageShapeIsReadAsWhatItIs) {
  const std::string mark = "\xEF\xBB\xBF";
  const auto order = [](const std::string& control, const std::string& id, const std::string& name,
                        const std::string& accession) {
    return Header(control) + Patient(id, name) + Orc("NW", accession, "20261215") +
           Obr(accession, "RP1", "CT HEAD");
  };
  std::string nul = order("S9", "P9", "NUL^INSIDE", "A9");
  nul.insert(nul.find("NUL^") + 3, 1, '\0');
  const ShapeCase cases[] = {
      {"two messages, the second header behind a byte-order mark",
       order("S1", "P1", "DOE^JOHN", "A1") + mark + order("S2", "P2", "ROE^JANE", "A2"),
       "ACK^O01\tAR\tS1\tone message per frame",
       {},
       ".ERR"},
      {"two messages, the second header behind a blank",
       order("S3", "P3", "DOE^JOHN", "A3") + " " + order("S4", "P4", "ROE^JANE", "A4"),
       "ACK^O01\tAR\tS3\tone message per frame",
       {},
       ".ERR"},
      {"two messages, the second header behind line ends",
       order("S5", "P5", "DOE^JOHN", "A5") + "\r\n\r\n" + order("S6", "P6", "ROE^JANE", "A6"),
       "ACK^O01\tAR\tS5\tone message per frame",
       {},
       ".ERR"},
      {"a message behind a byte-order mark",
       mark + order("S7", "P7", "MARK^ED", "A7"),
       Accepted("S7"),
       {"A7/RP1:P7:MARK^ED"},
       ".DON"},
      {"three OBR behind one ORC",
       Header("S8") + Patient("P8", "THREE^OBR") + Orc("NW", "A8", "20261215") + Obr("A8", "RP1", "CT HEAD") +
           Obr("A8", "RP2", "CT CHEST") + Obr("A8", "RP3", "CT ABDOMEN"),
       Accepted("S8"),
       {"A8/RP1:P8:THREE^OBR", "A8/RP2:P8:THREE^OBR", "A8/RP3:P8:THREE^OBR"},
       ".DON"},
      {"a NUL inside the patient's name", nul, "ACK^O01\tAR\tS9\tNUL character in message", {}, ".ERR"},
      {"NUL padding behind the message",
       order("S10", "P10", "PAD^DED", "A10") + std::string(16, '\0'),
       Accepted("S10"),
       {"A10/RP1:P10:PAD^DED"},
       ".DON"},
      {"an order refused in original mode",
       Header("S11") + Patient("P11", "DOE^JOHN") + Orc("OC", "A11", "") + Obr("A11", "RP1", "CT HEAD"),
       "ACK^O01\tAE\tS11\tunsupported order control code",
       {},
       ".ERR"},
      {"answers declined (MSH-16 NE)",
       ReplaceAll(order("S12", "P12", "NOT^ANSWERED", "A12"), "|P|2.3.1\r", "|P|2.3.1||||NE\r"),
       "no answer",
       {"A12/RP1:P12:NOT^ANSWERED"},
       ".DON"},
  };
  const std::string inbox = folder_ + "inbox/";
  std::filesystem::create_directories(inbox);
  std::vector<std::string> rows = RowsByOrder();
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send(c.bytes), c.answer);
    std::vector<std::string> expected = rows;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RowsByOrder(), expected);
    rows = RowsByOrder();
  }

  // The same bytes as files, over a worklist emptied of what the listener stored.
  {
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(databasePath_));
    for (const WorklistItem& row : Rows()) ASSERT_TRUE(database.DeleteItemByKey(row.WORKLIST_PRKEY));
  }
  std::vector<std::string> expectedNames, expectedRows;
  int n = 0;
  for (const ShapeCase& c : cases) {
    const std::string name = Format("order%02d.hl7", ++n);
    WriteFile(inbox + name, c.bytes);
    expectedNames.push_back(name + c.fileEnd);
    expectedRows.insert(expectedRows.end(), c.added.begin(), c.added.end());
  }
  for (int pass = 0; pass < 2; ++pass) ScanMonitoringFolder(inbox, false);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(inbox))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expectedNames);
  std::sort(expectedRows.begin(), expectedRows.end());
  EXPECT_EQ(RowsByOrder(), expectedRows);
}

}  // namespace
