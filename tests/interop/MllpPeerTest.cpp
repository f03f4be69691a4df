// The MLLP order server against python3-hl7: its mllp_send delivers orders to the HL7 port and
// reads the acknowledgements, which hl7.parse then reads too; its MLLPClient keeps one connection
// for many orders. What the orders stored reaches dcmtk's findscu as one value each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "net/ServerRuntime.h"
#include "net/hl7/HL7Connection.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/WaitForState.h"
#include "worklist/HL7Message.h"

namespace {

const std::string kMllpSend = "/usr/bin/mllp_send";
const std::string kPeerScript = std::string(RERAZ_INTEROP_DIR) + "/mllp_peer.py";

class MllpPeerTest : public HL7IntakeFixture {
 protected:
  void SetUp() override {
    if (::access(DEBIAN_PYTHON3, X_OK) != 0 || ::access(kMllpSend.c_str(), R_OK) != 0)
      GTEST_SKIP() << "no python3-hl7 under /usr/bin";
    HL7IntakeFixture::SetUp();
    port_ = FreeLoopbackPort();
    dicomPort_ = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", dicomPort_, "RERAZ", port_, 0, databasePath_);
    WaitForState([this] { return LoopbackPortAnswers(port_) && LoopbackPortAnswers(dicomPort_); });
    // The probes above were connections too: each left no file, nothing else.
  }
  void TearDown() override {
    if (port_ != 0) ShutdownServer();
    HL7IntakeFixture::TearDown();
  }
  static std::string ControlId(const std::string& text) { return HL7Message(text).msh[9]; }

  // mllp_send delivers the order; its answer must carry the code for the order's control id.
  void Deliver(const std::string& text, const char* code) {
    const std::string order = folder_ + "order.hl7";
    const std::string answer = folder_ + "answer.txt";
    WriteFile(order, MllpFrame(ConvertMessageToCharset(text, DefaultCharset())));
    ASSERT_EQ(RunProgram({DEBIAN_PYTHON3, kMllpSend, "-p", std::to_string(port_), "-f", order, "127.0.0.1"},
                         answer, PeerErrors::Shown),
              0);
    EXPECT_EQ(RunProgram({DEBIAN_PYTHON3, kPeerScript, "check-ack", answer, ControlId(text), code},
                         folder_ + "out", PeerErrors::Shown),
              0)
        << ReadFile(folder_ + "out");
  }

  // findscu asks the DICOM port the query of the dcmdump text and writes each response into a new
  // folder, whose path it returns; false in `answered` when findscu failed.
  std::string Find(const std::string& query, bool& answered) {
    const std::string out = folder_ + Format("find%d/", ++finds_);
    std::filesystem::create_directories(out);
    WriteFile(out + "query.dump", query);
    harness::Run("dump2dcm '" + out + "query.dump' '" + out + "query.dcm' 2>&1");
    int exitCode = -1;
    const std::string log = harness::Run("findscu -W -aet FINDER -aec RERAZ -X -od '" + out + "' 127.0.0.1 " +
                                             std::to_string(dicomPort_) + " '" + out + "query.dcm' 2>&1",
                                         &exitCode);
    answered = exitCode == 0;
    EXPECT_EQ(exitCode, 0) << log;
    return out;
  }

  // What findscu is answered for its query of the allergies, the medical alerts and the priority, as
  // pydicom reads it: one line per response, sorted, "patient id|allergies|medical alerts|priority",
  // a list as its number of values and the values, ";" between them.
  std::string AllergiesAndPriorities() {
    bool answered = false;
    const std::string out =
        Find("(0010,0020) LO []\n(0010,2000) LO []\n(0010,2110) LO []\n(0040,1003) SH []\n", answered);
    if (!answered) return "no answer";
    return harness::Run(
        std::string(DEBIAN_PYTHON3) +
        " -c \"import glob, sys, pydicom\n"
        "def values(d, keyword):\n"
        "    e = d[keyword]\n"
        "    return '%d:%s' % (e.VM, ';'.join(e.value) if e.VM > 1 else str(e.value or ''))\n"
        "lines = []\n"
        "for f in glob.glob('" +
        out +
        "rsp*.dcm'):\n"
        "    d = pydicom.dcmread(f)\n"
        "    lines.append('|'.join([d.PatientID, values(d, 'Allergies'), values(d, 'MedicalAlerts'),\n"
        "        d.RequestedProcedurePriority or '']))\n"
        "sys.stdout.buffer.write(''.join(l + chr(10) for l in sorted(lines)).encode())\"");
  }

  int port_ = 0;
  int dicomPort_ = 0;
  int finds_ = 0;
};

// An order as order systems send it: its allergies one AL1 each, in the patient's group; its
// priority in OBR-27. Every value it gives is one the manager's export writes.
std::string AllergyOrder(const std::string& orderControl, const std::string& controlId,
                         const std::string& patientId, const std::vector<std::string>& allergies,
                         const std::string& priority = "") {
  std::string text = "MSH|^~\\&|HIS|H|RIS|R|20261215080000||ORM^O01|" + controlId + "|P|2.3.1\rPID|1||" +
                     patientId + "||DOE^JOHN||19700101|M\r";
  for (std::size_t i = 0; i < allergies.size(); ++i)
    text += "AL1|" + std::to_string(i + 1) + "|DA|" + allergies[i] + "\r";
  return text + "ORC|" + orderControl + "|A-" + patientId + "|||SC||||||||||20261215093000\rOBR|1||A-" +
         patientId + "|RP-" + patientId + "^CT HEAD||||||||||||||CT||||||CT ROOM|||" + priority + "\r";
}

TEST_F(MllpPeerTest, MllpSendDeliversOrdersAndReadsTheAcknowledgements) {
  struct Case {
    int order;
    const char* orderControl;
    const char* code;
  };
  const Case cases[] = {{1, "NW", "AA"}, {2, "NW", "AA"}, {1, "SC", "AA"}, {3, "OC", "AE"}, {2, "CA", "AA"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.orderControl);
    Deliver(OrderText(Order(test.order), test.orderControl, "AL"), test.code);
  }
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ACCESSION_NUMBER, Order(1).ACCESSION_NUMBER);
  EXPECT_EQ(rows[0].PATIENT_NAME, Order(1).PATIENT_NAME);
  EXPECT_EQ(MessageFiles().size(), std::size(cases));
}

// An update for another patient once overwrote the stored order whose texts its own began.
TEST_F(MllpPeerTest, UpdateOfAnotherPatientIsRefusedAndLeavesTheStoredOrder) {
  WorklistItem stored = Order();
  stored.PATIENT_ID = "1234";
  stored.PATIENT_NAME = "DOE^JOHNNY";
  stored.ACCESSION_NUMBER = "A10";
  WorklistItem other = stored;
  other.PATIENT_ID = "123";
  other.PATIENT_NAME = "DOE^JOHN";
  other.ACCESSION_NUMBER = "A1";
  other.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = "CT CHEST";
  Deliver(OrderText(stored, "NW", "AL"), "AA");
  Deliver(OrderText(other, "SC", "AL"), "AE");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PATIENT_ID, "1234");
  EXPECT_EQ(rows[0].PATIENT_NAME, "DOE^JOHNNY");
  EXPECT_EQ(rows[0].SCHEDULED_PROCEDURE_STEP_DESCRIPTION, stored.SCHEDULED_PROCEDURE_STEP_DESCRIPTION);
}

TEST_F(MllpPeerTest, OrderInSegmentsSentApartIsAppliedAndAcknowledged) {
  const std::string text = OrderText(Order(), "NW", "AL");
  const std::string order = folder_ + "order.hl7";
  WriteFile(order, MllpFrame(ConvertMessageToCharset(text, DefaultCharset())));
  EXPECT_EQ(RunProgram({DEBIAN_PYTHON3, kPeerScript, "split", "127.0.0.1", std::to_string(port_), order,
                        ControlId(text)},
                       folder_ + "out", PeerErrors::Shown),
            0)
      << ReadFile(folder_ + "out");
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].MESSAGE, text);
}

// A stray end byte before the frame closed the connection unanswered, the order behind it in the
// same read lost; a message of the limit's size, 16 MiB, was closed unanswered too, as the limit
// counted the framing bytes. A plain socket of Debian's python3 sends the bytes as they stand.
TEST_F(MllpPeerTest, NoiseBeforeAFrameAndAMessageOfTheLimitsSizeAreAnsweredAndStored) {
  const auto sendRaw = [&](const std::string& bytes, const std::string& controlId) {
    const std::string file = folder_ + "raw.bin";
    WriteFile(file, bytes);
    EXPECT_EQ(
        RunProgram({DEBIAN_PYTHON3, kPeerScript, "raw", "127.0.0.1", std::to_string(port_), file, controlId},
                   folder_ + "out", PeerErrors::Shown),
        0)
        << ReadFile(folder_ + "out");
  };
  const auto ofSize = [](int n, std::size_t size) {
    WorklistItem order = Order(n);
    order.PATIENT_NAME = "DOE^JOHN";
    std::string message = OrderBytes(order, "NW", "AL") + "OBX|1|TX|||";
    message += std::string(size - message.size() - 1, 'Z');
    return message + "\r";
  };
  sendRaw("\x1c" + MllpFrame(OrderBytes(Order(1), "NW", "AL")), "CTLP00001");
  sendRaw("\x0d\x1c\x0d" + MllpFrame(ofSize(2, kMaxHL7MessageSize - 1)), "CTLP00002");
  sendRaw(MllpFrame(ofSize(3, kMaxHL7MessageSize)), "CTLP00003");
  std::vector<std::string> stored;
  for (const WorklistItem& row : Rows()) stored.push_back(row.ACCESSION_NUMBER);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"A00001", "A00002", "A00003"}));
  EXPECT_EQ(MessageFiles().size(), 3u);
}

TEST_F(MllpPeerTest, MllpClientSendsFiftyOrdersOnOneConnection) {
  constexpr int kOrders = 50;
  std::vector<std::string> command = {DEBIAN_PYTHON3, kPeerScript, "kept", "127.0.0.1",
                                      std::to_string(port_)};
  for (int n = 1; n <= kOrders; ++n) {
    const std::string order = folder_ + Format("order%02d.hl7", n);
    WriteFile(order, OrderBytes(Order(n), "NW", "AL"));
    command.push_back(order);
  }
  EXPECT_EQ(RunProgram(command, folder_ + "out", PeerErrors::Shown), 0) << ReadFile(folder_ + "out");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kOrders));
  for (int n = 1; n <= kOrders; ++n) EXPECT_EQ(rows[n - 1].ACCESSION_NUMBER, Order(n).ACCESSION_NUMBER);
  EXPECT_EQ(MessageFiles().size(), static_cast<std::size_t>(kOrders)) << "one raw file per message";
}

// One row per kind of message an order system sends, all on one kept connection: what is answered,
// as hl7.parse reads it, and what is stored.
TEST_F(MllpPeerTest, EveryMessageIsAnsweredOnTheKeptConnectionAndOnlyOrdersAreStored) {
  const ScopedSetting<std::atomic<bool>> always(g_AlwaysAcknowledge, true);
  const std::string header = "MSH|^~\\&|HIS|H|RIS|R|20261215||";
  const auto orm = [&](const std::string& controlId) {
    return header + "ORM^O01|" + controlId + "|P|2.3.1\r";
  };
  const auto group = [](const std::string& control, const std::string& accession, const std::string& modality,
                        const std::string& description) {
    return "ORC|" + control + "|" + accession + "\rOBR|1||" + accession + "|SPS-" + accession + "^" +
           description + "||||||||||||||" + modality + "\r";
  };
  const std::string pid = "PID|1||P1||DOE^JOHN\r";
  struct Case {
    const char* what;
    std::string bytes;
    const char* type;
    const char* code;
    std::string controlId;
    const char* why;
  };
  const auto latin1 = [](const std::string& text) { return ConvertMessageToCharset(text, "ISO_IR 100"); };
  const Case cases[] = {
      // Its character set was looked for one byte past the header cut at its CR; the order behind
      // it is answered as ever.
      {"a header cut at its CR", "MSH\r", "ACK", "AR", "", "no message header"},
      {"a control id with angle brackets", latin1(orm("MP<2>") + pid + group("NW", "ACC-1", "CT", "CT HEAD")),
       "ACK^O01", "AA", "MP<2>", ""},
      {"a control id with a semicolon", latin1(orm("MP;3") + pid + group("NW", "ACC-2", "CT", "CT HEAD")),
       "ACK^O01", "AA", "MP;3", ""},
      {"two orders in one message",
       latin1(orm("TWO") + pid + group("NW", "ACC-A", "CT", "CT HEAD") +
              group("NW", "ACC-B", "MR", "MR KNEE")),
       "ACK^O01", "AA", "TWO", ""},
      {"two headers in one frame",
       latin1(orm("C4") + pid + group("NW", "ACC-4", "CT", "CT HEAD") + orm("C5") +
              group("NW", "ACC-5", "CT", "X")),
       "ACK^O01", "AR", "C4", "one message per frame"},
      {"an update of the patient", latin1(header + "ADT^A08|C6|P|2.3.1\rPID|1||P1||NEW^NAME\r"), "ACK^A08",
       "AR", "C6", "unsupported message type"},
      {"an admission", latin1(header + "ADT^A01|C7|P|2.3.1\rPID|1||P7||ADMITTED^PATIENT\rPV1|1|I\r"),
       "ACK^A01", "AR", "C7", "unsupported message type"},
      {"a query", latin1(header + "QRY^A19|C8|P|2.3.1\rQRD|20261215|R|I|Q1\r"), "ACK^A19", "AR", "C8",
       "unsupported message type"},
      {"another field separator",
       latin1("MSH#^~\\&#HIS#H#RIS#R#20261215##ORM^O01#C9#P#2.3.1\rPID#1##P9##SHARP^SEPARATOR\r"
              "ORC#NW#ACC-9\rOBR#1##ACC-9#SPS9^CT HEAD##############CT\r"),
       "ACK^O01", "AA", "C9", ""},
      {"no header", latin1("PID|1||P10||NO^HEADER\r"), "ACK", "AR", "", "no message header"},
      {"a header alone", latin1(orm("C11")), "ACK^O01", "AR", "C11", "no order in message"},
      {"one order of two refused",
       latin1(orm("C12") + pid + group("NW", "ACC-12", "CT", "CT HEAD") +
              group("OC", "ACC-13", "CT", "CT HEAD")),
       "ACK^O01", "AE", "C12", "unsupported order control code"},
      {"escape sequences",
       latin1(orm("C14") + "PID|1||P14||O\\F\\BRIEN^JOHN\r" + group("NW", "ACC-14", "CT", "HEAD \\T\\ NECK")),
       "ACK^O01", "AA", "C14", ""},
      {"repetitions",
       latin1(orm("C15") + "PID|1||REP1A~REP1B||DOE^JOHN~SMITH^J\r" + group("NW", "ACC-15", "CT", "X")),
       "ACK^O01", "AA", "C15", ""},
      {"MSH-18 names UTF-8",
       header + "ORM^O01|C16|P|2.3.1||||||UNICODE UTF-8\rPID|1||P16||M\u00DCLLER^J\u00D6RG\r" +
           group("NW", "ACC-16", "CT", "CT HEAD"),
       "ACK^O01", "AA", "C16", ""},
      // The Japanese form: ASCII first, then the set the text's ISO 2022 escapes switch to.
      {"MSH-18 names ISO IR87 as the second repetition",
       header + "ORM^O01|C19|P|2.5||||||~ISO IR87\rPID|1||P19||\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B\r" +
           group("NW", "ACC-19", "CT", "CT HEAD"),
       "ACK^O01", "AA", "C19", ""},
      {"MSH-18 names Unicode as v2.4 does",
       header + "ORM^O01|C20|P|2.4||||||UNICODE\rPID|1||P20||M\u00DCLLER^J\u00DCRGEN\r" +
           group("NW", "ACC-20", "CT", "CT HEAD"),
       "ACK^O01", "AA", "C20", ""},
      {"MSH-2 names another component separator",
       latin1("MSH|#~\\&|HIS|H|RIS|R|20261215||ORM#O01|C17|P|2.3.1\rPID|1||P17||DOE#JANE\r"
              "ORC|NW|ACC-17\rOBR|1||ACC-17|RPDLM2#HEAD CT||||||||||||||CT\r"),
       "ACK#O01", "AA", "C17", ""},
      {"a backslash in a value",
       latin1(orm("C18") + "PID|1||P18||BACK\\E\\SLASH^X\r" + group("NW", "ACC-18", "CT", "X")), "ACK^O01",
       "AA", "C18", ""},
      {"time stamps with a time and a UTC offset",
       latin1(orm("C21") + "PID|1||P21||DOE^JOHN||19550505000000\rORC|NW|ACC-21" + std::string(13, '|') +
              "20240802083000+0200\rOBR|1||ACC-21|SPS-ACC-21^CT HEAD||||||||||||||CT\r"),
       "ACK^O01", "AA", "C21", ""},
  };
  std::vector<std::string> command = {DEBIAN_PYTHON3, kPeerScript, "answers", "127.0.0.1",
                                      std::to_string(port_)};
  int n = 0;
  for (const Case& c : cases) {
    const std::string message = folder_ + Format("message%02d.hl7", ++n);
    WriteFile(message, c.bytes);
    WriteFile(message + ".expected", std::string("MSH-9\t") + c.type + "\nMSA-1\t" + c.code + "\nMSA-2\t" +
                                         c.controlId + "\nMSA-3\t" + c.why + "\n");
    command.push_back(message);
    command.push_back(message + ".expected");
  }
  ASSERT_EQ(RunProgram(command, folder_ + "out", PeerErrors::Shown), 0) << ReadFile(folder_ + "out");

  struct Row {
    std::string accession, patientId, patientName, description;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  for (const WorklistItem& row : Rows())
    rows.push_back(
        {row.ACCESSION_NUMBER, row.PATIENT_ID, row.PATIENT_NAME, row.REQUESTED_PROCEDURE_DESCRIPTION});
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.accession < b.accession; });
  const std::vector<Row> expected = {
      {"ACC-1", "P1", "DOE^JOHN", "CT HEAD"},
      {"ACC-14", "P14", "O|BRIEN^JOHN", "HEAD & NECK"},
      {"ACC-15", "REP1A", "DOE^JOHN", "X"},
      {"ACC-16", "P16", "M\u00DCLLER^J\u00D6RG", "CT HEAD"},
      {"ACC-17", "P17", "DOE^JANE", "HEAD CT"},
      {"ACC-18", "P18", "BACK\\SLASH^X", "X"},
      {"ACC-19", "P19", "\u5C71\u7530^\u592A\u90CE", "CT HEAD"},
      {"ACC-2", "P1", "DOE^JOHN", "CT HEAD"},
      {"ACC-20", "P20", "M\u00DCLLER^J\u00DCRGEN", "CT HEAD"},
      {"ACC-21", "P21", "DOE^JOHN", "CT HEAD"},
      {"ACC-9", "P9", "SHARP^SEPARATOR", "CT HEAD"},
      {"ACC-A", "P1", "DOE^JOHN", "CT HEAD"},
      {"ACC-B", "P1", "DOE^JOHN", "MR KNEE"},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], expected[i]) << rows[i].accession << ": " << rows[i].patientId << " "
                                    << rows[i].patientName << " " << rows[i].description;
  }

  // Through to the modality: findscu asks in UTF-8, pydicom reads each answer's values and how many
  // values DICOM sees in them, and converts the dates and times of the order sent as HL7 time stamps
  // (an offset left in a TM, or a DA of 14 digits, fails the conversion).
  bool answered = false;
  const std::string out = Find(
      "(0008,0005) CS [ISO_IR 192]\n(0008,0050) SH []\n(0010,0010) PN []\n(0010,0020) LO []\n"
      "(0010,0030) DA []\n(0032,1060) LO []\n(0040,0100) SQ (Sequence)\n(fffe,e000) na (Item)\n"
      "(0008,0060) CS []\n(0040,0002) DA []\n(0040,0003) TM []\n"
      "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n",
      answered);
  ASSERT_TRUE(answered);
  const std::string answers = harness::Run(
      std::string(DEBIAN_PYTHON3) +
      " -c \"import glob, sys, pydicom\n"
      "pydicom.config.datetime_conversion = True\n"
      "lines = []\n"
      "def converted(value):\n"
      "    return value.isoformat() if hasattr(value, 'isoformat') else 'not converted: ' + value\n"
      "for f in glob.glob('" +
      out +
      "rsp*.dcm'):\n"
      "    d = pydicom.dcmread(f)\n"
      "    if d.AccessionNumber in ('ACC-14', 'ACC-15', 'ACC-16', 'ACC-18', 'ACC-19', 'ACC-20'):\n"
      "        lines.append('%s|%s|%d|%s|%d|%s' % (d.AccessionNumber, d.PatientName, d['PatientName'].VM,\n"
      "            d.RequestedProcedureDescription, d['RequestedProcedureDescription'].VM, d.PatientID))\n"
      "    if d.AccessionNumber == 'ACC-21':\n"
      "        step = d.ScheduledProcedureStepSequence[0]\n"
      "        lines.append('%s|%s|%s|%s' % (d.AccessionNumber, converted(d.PatientBirthDate),\n"
      "            converted(step.ScheduledProcedureStepStartDate), "
      "converted(step.ScheduledProcedureStepStartTime)))\n"
      "sys.stdout.buffer.write(''.join(l + chr(10) for l in sorted(lines)).encode())\"");
  EXPECT_EQ(answers,
            "ACC-14|O|BRIEN^JOHN|1|HEAD & NECK|1|P14\n"
            "ACC-15|DOE^JOHN|1|X|1|REP1A\n"
            "ACC-16|M\u00DCLLER^J\u00D6RG|1|CT HEAD|1|P16\n"
            "ACC-18|BACK/SLASH^X|1|X|1|P18\n"
            "ACC-19|\u5C71\u7530^\u592A\u90CE|1|CT HEAD|1|P19\n"
            "ACC-20|M\u00DCLLER^J\u00DCRGEN|1|CT HEAD|1|P20\n"
            "ACC-21|1955-05-05|2024-08-02|08:30:00\n")
      << harness::Run("dcmdump '" + out + "'rsp* 2>&1");
}

// Only an order's first AL1 was kept: the modality was told of PENICILLIN alone, never of the
// contrast allergy and the latex one behind it.
TEST_F(MllpPeerTest, EveryAllergyOfAnOrderReachesTheModalityAndAnExportOfItsRowReadsBackAsTheRow) {
  Deliver(AllergyOrder("NW", "ALG1", "P1", {"PENICILLIN^Penicillin^L", "IODINE CONTRAST", "LATEX"}), "AA");
  EXPECT_EQ(AllergiesAndPriorities(),
            "P1|3:PENICILLIN;IODINE CONTRAST;LATEX|3:PENICILLIN;IODINE CONTRAST;LATEX|\n");
  // An update that lists allergies replaces the list; one that lists none keeps it.
  Deliver(AllergyOrder("SC", "ALG2", "P1", {"LATEX", "IODINE CONTRAST"}), "AA");
  EXPECT_EQ(AllergiesAndPriorities(), "P1|2:LATEX;IODINE CONTRAST|2:LATEX;IODINE CONTRAST|\n");
  Deliver(AllergyOrder("SC", "ALG3", "P1", {}), "AA");
  EXPECT_EQ(AllergiesAndPriorities(), "P1|2:LATEX;IODINE CONTRAST|2:LATEX;IODINE CONTRAST|\n");

  // The manager's export of the row, cancelled and sent again, is the same row.
  const std::vector<WorklistItem> before = Rows();
  ASSERT_EQ(before.size(), 1u);
  const std::string exported = ReplaceAll(BuildHL7OrderMessage(before[0], "RIS", "RADIOLOGY"), "\r\n", "\r");
  EXPECT_NE(exported.find("AL1|||LATEX|"), std::string::npos) << exported;
  EXPECT_NE(exported.find("AL1|||IODINE CONTRAST|"), std::string::npos) << exported;
  Deliver(WithField(exported, "ORC", 1, "CA"), "AA");
  ASSERT_EQ(Rows().size(), 0u);
  Deliver(exported, "AA");
  const std::vector<WorklistItem> after = Rows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(AllergiesAndPriorities(), "P1|2:LATEX;IODINE CONTRAST|2:LATEX;IODINE CONTRAST|\n");

  // A backslash inside one allergy is a character of it, answered as "/": one value, as sent.
  Deliver(AllergyOrder("NW", "ALG4", "P2", {"LATEX\\E\\RUBBER", "IODINE"}), "AA");
  EXPECT_EQ(AllergiesAndPriorities(),
            "P1|2:LATEX;IODINE CONTRAST|2:LATEX;IODINE CONTRAST|\n"
            "P2|2:LATEX/RUBBER;IODINE|2:LATEX/RUBBER;IODINE|\n");
}

// HL7's priority codes were dropped: a STAT order reached the modality with no priority.
TEST_F(MllpPeerTest, HL7PriorityCodesReachTheModalityInDicomsWords) {
  const struct {
    const char* obr27;
    const char* priority;
  } cases[] = {{"S", "STAT"},    {"A", "HIGH"}, {"R", "ROUTINE"}, {"STAT", "STAT"},
               {"stat", "STAT"}, {"P", ""},     {"", ""}};
  std::string expected;
  int n = 0;
  for (const auto& c : cases) {
    const std::string patientId = Format("Q%d", ++n);
    Deliver(AllergyOrder("NW", "PRI" + std::to_string(n), patientId, {}, c.obr27), "AA");
    expected += patientId + "|0:|0:|" + c.priority + "\n";
  }
  EXPECT_EQ(AllergiesAndPriorities(), expected);
}

// The start-up mapping reads the priority from OBR-27.1, the quantity, while order systems send it
// in the quantity/timing's sixth component (OBR-27.6, ORC-7.6, to v2.4) or in TQ1-9 (from v2.5):
// every STAT order was stored, and answered, without its priority.
TEST_F(MllpPeerTest, PriorityWhereHL7PutsItIsStoredAndReachesTheModality) {
  enum class Place { Obr27_1, Obr27_6, Orc7_6, Tq1_9 };
  const struct {
    Place place;
    const char* code;
    const char* priority;
  } cases[] = {
      {Place::Obr27_1, "S", "STAT"},
      {Place::Obr27_6, "S", "STAT"},
      {Place::Obr27_6, "A", "HIGH"},
      {Place::Obr27_6, "R", "ROUTINE"},
      {Place::Obr27_6, "P", ""},
      {Place::Orc7_6, "S", "STAT"},
      {Place::Orc7_6, "routine", "ROUTINE"},
      {Place::Tq1_9, "S^Stat^HL70078", "STAT"},
      {Place::Tq1_9, "R", "ROUTINE"},
      {Place::Tq1_9, "A", "HIGH"},
      {Place::Tq1_9, "P^Preop^HL70078", ""},
      {Place::Tq1_9, "LOW", "LOW"},
      {Place::Tq1_9, "", ""},
  };
  std::string expected;
  int n = 0;
  for (const auto& c : cases) {
    const std::string patientId = Format("T%02d", ++n);
    const std::string code = c.code;
    std::string text =
        AllergyOrder("NW", "TQ" + std::to_string(n), patientId, {}, c.place == Place::Obr27_1 ? code : "");
    switch (c.place) {
      case Place::Obr27_1:
        break;
      case Place::Obr27_6:
        text = WithField(text, "OBR", 27, "1^once^^^^" + code);
        break;
      case Place::Orc7_6:
        text = WithField(text, "ORC", 7, "^^^20261215093000^^" + code);
        break;
      case Place::Tq1_9:
        // v2.5's order: the timing in a TQ1 of its own, between ORC and OBR.
        text = WithField(text, "MSH", 11, "2.5");
        text = ReplaceAll(text, "\rOBR|", "\rTQ1|1" + std::string(8, '|') + code + "\rOBR|");
        break;
    }
    Deliver(text, "AA");
    expected += patientId + "|0:|0:|" + c.priority + "\n";
  }
  const std::vector<WorklistItem> rows = Rows();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].REQUESTED_PROCEDURE_PRIORITY, cases[i].priority) << rows[i].PATIENT_ID;
  EXPECT_EQ(AllergiesAndPriorities(), expected);
}

}  // namespace
