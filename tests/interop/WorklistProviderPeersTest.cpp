// The worklist provider against the modality-side programs of dcmtk: echoscu, findscu (worklist,
// cancel, many at once), storescu; responses read back with pydicom; each association checked in
// its SERVICE row and its text file.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <sstream>

#include "dicom/CharacterSets.h"
#include "net/AssociationLog.h"
#include "net/hl7/HL7OrderIntake.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace harness;

class WorklistProviderPeers : public ::testing::Test {
 protected:
  std::string Peer(const std::string& program, const std::string& arguments, int* exitCode = nullptr,
                   const std::string& files = "") {
    return harness::Run(
        program + " " + arguments + " 127.0.0.1 " + std::to_string(server.port) + " " + files + " 2>&1",
        exitCode);
  }

  // The rows of SERVICE this test made, oldest first: service, role, peer AE title, result.
  std::string Rows() {
    EXPECT_TRUE(server.SettleRecords());
    return server.Sql(
        "SELECT SERVICE, SERVICE_ROLE, PEER_AE_TITLE, SERVICE_RESULT FROM SERVICE ORDER BY "
        "length(SERVICE_ID), SERVICE_ID");
  }

  std::string Python(const std::string& script) {
    const std::string path = server.folder + "script.py";
    std::ofstream(path) << script;
    return harness::Run(std::string(DEBIAN_PYTHON3) + " '" + path + "' 2>&1");
  }

  Server server;
};

TEST_F(WorklistProviderPeers, EchoscuSucceedsRepeatedAndAborted) {
  int exitCode = -1;
  Peer("echoscu", "-aet ECHO1 -aec RERAZ", &exitCode);
  EXPECT_EQ(exitCode, 0);
  Peer("echoscu", "-aet ECHO2 -aec RERAZ --repeat 3", &exitCode);
  EXPECT_EQ(exitCode, 0);
  Peer("echoscu", "-aet ECHO3 -aec RERAZ --abort", &exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(Rows(), "C-ECHO|SCP|ECHO1|Succeeded\nC-ECHO|SCP|ECHO2|Succeeded\nC-ECHO|SCP|ECHO3|Aborted\n");
  const std::string repeated =
      server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE WHERE PEER_AE_TITLE = 'ECHO2'");
  std::size_t answered = 0;
  for (std::size_t at = 0; (at = repeated.find("    - C-ECHO-RSP was sent\r\n", at)) != std::string::npos;
       ++at)
    ++answered;
  EXPECT_EQ(answered, 3u);

  std::set<std::string> names;
  for (const std::string& file : server.AssociationFiles())
    names.insert(std::filesystem::path(file).filename().string().substr(6));
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(names.count(Format(
                " - Service %04XH (C-ECHO-SCP) - Aborted.txt",
                static_cast<unsigned>(std::stoi(
                    server.Sql("SELECT ltrim(SERVICE_ID, '0') FROM SERVICE WHERE PEER_AE_TITLE = 'ECHO3'"),
                    nullptr, 16)))),
            1u);
}

TEST_F(WorklistProviderPeers, FindscuWorklistKeysAnswerFieldByField) {
  server.SeedWorklist(20);
  struct Case {
    const char* name;
    std::string keys;
    std::vector<int> patients;
  };
  // Patient's Age is no value of the row: the 045Y sent comes back empty.
  const std::string returnKeys =
      " -k PatientName -k PatientID -k AccessionNumber -k StudyInstanceUID -k RequestedProcedureID"
      " -k ScheduledProcedureStepSequence[0].Modality -k "
      "ScheduledProcedureStepSequence[0].ScheduledStationAETitle"
      " -k ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate"
      " -k ScheduledProcedureStepSequence[0].ScheduledPerformingPhysicianName -k PatientAge=045Y";
  const Case cases[] = {
      {"one patient", " -k PatientID=P00007", {7}},
      {"name prefix", " -k PatientName=DOE*", {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                               11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {"accession", " -k AccessionNumber=A00012", {12}},
      {"modality and date range",
       " -k ScheduledProcedureStepSequence[0].Modality=MR"
       " -k ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=20240302-20240305",
       {1, 3}},
      {"station",
       " -k ScheduledProcedureStepSequence[0].ScheduledStationAETitle=CT1 -k PatientID=P0001*",
       {10, 12, 14, 16, 18}},
  };
  const char* const syntaxes[] = {"-xi", "-xe", "-xb"};
  int caseNumber = 0;
  for (const Case& c : cases) {
    for (const char* syntax : syntaxes) {
      SCOPED_TRACE(std::string(c.name) + " " + syntax);
      const std::string out = server.folder + "find" + std::to_string(++caseNumber) + "/";
      std::filesystem::create_directories(out);
      int exitCode = -1;
      const std::string log = Peer(
          "findscu",
          std::string("-W ") + syntax + " -aet FINDER -aec RERAZ -X -od '" + out + "'" + returnKeys + c.keys,
          &exitCode);
      EXPECT_EQ(exitCode, 0) << log;
      const std::string read = Python(
          "import glob, pydicom\n"
          "for f in sorted(glob.glob('" +
          out +
          "rsp*.dcm')):\n"
          "    ds = pydicom.dcmread(f)\n"
          "    sps = ds.ScheduledProcedureStepSequence[0]\n"
          "    n = str(int(ds.PatientID[1:]))\n"
          "    assert str(ds.PatientName) == 'DOE^JANE^' + n, ds.PatientName\n"
          "    assert ds.AccessionNumber == 'A%05d' % int(n) and ds.StudyInstanceUID == '1.2.3.' + n\n"
          "    assert ds.RequestedProcedureID == 'R' + n and ds.PatientAge == ''\n"
          "    assert sps.Modality == ('CT' if int(n) % 2 == 0 else 'MR')\n"
          "    assert sps.ScheduledStationAETitle == sps.Modality + '1'\n"
          "    assert sps.ScheduledProcedureStepStartDate == '202403%02d' % (int(n) % 28 + 1)\n"
          "    assert str(sps.ScheduledPerformingPhysicianName) == 'WHO^JOHN'\n"
          "    print(n)\n");
      std::string expected;
      for (int patient : c.patients) expected += std::to_string(patient) + "\n";
      EXPECT_EQ(read, expected);
    }
  }
  const std::string rows = Rows();
  EXPECT_EQ(rows.size(), 15 * std::string("C-FIND|SCP|FINDER|Succeeded\n").size()) << rows;
  EXPECT_EQ(rows.find("Failed"), std::string::npos);
  const std::string log = server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE ORDER BY SERVICE_PRKEY LIMIT 1");
  EXPECT_NE(log.find("    - C-FIND-RSP was sent (1 records found) \r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("        - Message Contents:\r\n"), std::string::npos);
}

// Regression: without a worklist file, or with one SQLite cannot read (here random bytes, as the
// manager's own server serves it), the modality was answered success with no item, as if it had no
// work.
TEST_F(WorklistProviderPeers, FindscuIsToldWhenTheWorklistCannotBeRead) {
  struct Case {
    const char* what;
    std::string bytes;  // of the file; none there when empty
    std::string comment;
  };
  const Case cases[] = {
      {"no file", "", "worklist database cannot be read: No such file or directory"},
      {"random bytes", std::string(8192, '\x5a'), "worklist database cannot be read: file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(server.database);
    if (!c.bytes.empty()) std::ofstream(server.database, std::ios::binary) << c.bytes;
    const std::string output = Peer("findscu", "-d -W -aet NOWORKLIST -aec RERAZ -k PatientName");
    EXPECT_NE(output.find("DIMSE Status                  : 0xc000: Failed: Unable to process"),
              std::string::npos)
        << output;
    // dcmtk shows the blank that pads a value to an even length.
    EXPECT_NE(output.find("(0000,0902) LO [" + c.comment + (c.comment.size() % 2 ? " ]" : "]")),
              std::string::npos)
        << output;
  }
  EXPECT_EQ(Rows(), "C-FIND|SCP|NOWORKLIST|Succeeded\nC-FIND|SCP|NOWORKLIST|Succeeded\n");
  // The association's log says why.
  const std::string log =
      server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE ORDER BY SERVICE_PRKEY DESC LIMIT 1");
  EXPECT_NE(
      log.find("    - Searching Database\r\n    - The worklist database could not be searched: file is not a "
               "database\r\n"),
      std::string::npos)
      << log;
}

// Regression: a C-CANCEL ended the association without a release, and findscu reported "Peer
// aborted Association". Its C-FIND ends (with the final Cancel status when it comes while the
// answer is still being sent), and findscu releases the association.
TEST_F(WorklistProviderPeers, FindscuCancelReleasesAndStorescuEndsItsAssociation) {
  server.SeedWorklist(3000);
  for (const char* after : {"1", "5"}) {
    int exitCode = -1;
    const std::string output =
        Peer("findscu", std::string("-v -W -aet CANCELER -aec RERAZ --cancel ") + after + " -k PatientName",
             &exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_EQ(output.find("Peer aborted"), std::string::npos) << output;
    EXPECT_NE(output.find("Releasing Association"), std::string::npos) << output;
  }

  const std::string file = server.folder + "ct.dcm";
  const std::string dump = server.folder + "ct.dump";
  std::ofstream(dump) << "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =CTImageStorage\n"
                         "(0008,0018) UI [1.2.3.4.5]\n(0010,0010) PN [STORE^ME]\n";
  harness::Run("dump2dcm '" + dump + "' '" + file + "'");
  int exitCode = 0;
  const std::string output = Peer("storescu", "-aet STORER -aec RERAZ", &exitCode, "'" + file + "'");
  EXPECT_NE(exitCode, 0) << output;
  EXPECT_EQ(
      Rows(),
      "C-CANCEL|SCP|CANCELER|Canceled\nC-CANCEL|SCP|CANCELER|Canceled\nC-STORE|SCP|STORER|Unsupported\n");
  const std::string log = server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE ORDER BY SERVICE_PRKEY LIMIT 1");
  EXPECT_NE(log.find("# C-CANCEL-RQ was received from AE Title \"CANCELER\""), std::string::npos);
  EXPECT_NE(log.find("    - A-RELEASE-AC was sent\r\n"), std::string::npos);
}

// Regression: the name key was read in the default set whatever the request said, so findscu's
// UTF-8 query for M\xC3\x9CLLER* under ISO_IR 192 got 0 responses while Latin-1 under ISO_IR 100 got 1.
// Regression: a key whose JIS bytes held ";" (山田) was dropped and every row came back; the sets
// with code extensions lost every character outside Latin-1; GBK went out as Windows-1252; an answer
// to a request without (0008,0005) did not name its set; a long name came back cut at 511 bytes.
TEST_F(WorklistProviderPeers, FindscuKeysAndAnswersInEveryCharacterSet) {
  const ScopedSetting defaultCharset(g_DefaultCharsetIndex, 0);  // ISO_IR 100
  server.SeedWorklist(1);
  // The orders as HL7 files in the default set of their time: Latin-1, Japanese (ISO_IR 87), UTF-8.
  const auto importOrder = [&](const std::string& id, const std::string& name, int charsetIndex) {
    g_DefaultCharsetIndex = charsetIndex;
    const std::string text = "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|" + id + "|P|2.3\rPID|1||" +
                             id + "||" + name + "||19700101|F\rORC|NW|" + id + "\rOBR|1|" + id +
                             "||CT^Head\r";
    const std::string path = server.folder + id + ".hl7";
    std::ofstream(path, std::ios::binary) << ConvertMessageToCharset(text, DefaultCharset());
    EXPECT_TRUE(ImportHL7File(path)) << id;
    g_DefaultCharsetIndex = 0;
  };
  constexpr int kUtf8 = 10;
  std::string longGroup;
  for (int i = 0; i < 64; ++i) longGroup += "山";
  const std::string longName = longGroup + "=" + longGroup + "=" + longGroup;  // 578 bytes of UTF-8
  importOrder("P-DE", "MÜLLER^JÖRG", 0);
  importOrder("P-JA", "田中^太郎", 15);
  importOrder("P-YA", "山田^太郎", kUtf8);
  importOrder("P-H3", "Yamada^Tarou=山田^太郎=やまだ^たろう", kUtf8);
  importOrder("P-KO", "Hong^Gildong=洪^吉洞=홍^길동", kUtf8);
  importOrder("P-HG", "홍^길동", kUtf8);
  importOrder("P-GB", "王^小明", kUtf8);
  importOrder("P-LONG", longName, kUtf8);

  struct Case {
    const char* what;
    std::string charset;               // empty: no (0008,0005)
    std::string name;                  // the name key's bytes
    std::string id;                    // the ID key
    std::string found;                 // the names of the responses as pydicom decodes them, one a line
    std::string bytes;                 // the first response's name bytes, when given (pad removed)
    std::string answeredCharset = "";  // the first response's (0008,0005), when given
  };
  const std::string mueller = "MÜLLER^JÖRG\n";
  const std::string h31 =
      "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B";
  const std::string annexI =
      "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF";
  const Case cases[] = {
      {"ISO_IR 192, UTF-8", "ISO_IR 192", "M\xC3\x9CLLER*", "", mueller, ""},
      {"ISO_IR 100, Latin-1", "ISO_IR 100", "M\xDCLLER*", "", mueller, "M\xDCLLER^J\xD6RG"},
      {"no (0008,0005): Latin-1, and the answer names it", "", "M\xDCLLER*", "", mueller, "M\xDCLLER^J\xD6RG",
       "ISO_IR 100"},
      {"an unknown term keeps the default reading", "ISO_IR 999", "M\xDCLLER*", "", mueller, ""},
      {"ISO 2022 IR 87 key", "ISO 2022 IR 6\\ISO 2022 IR 87", "\x1B$BEDCf\x1B(B*", "", "田中^太郎\n", ""},
      {"山田^太郎 as key, ';' in its JIS bytes", "ISO 2022 IR 6\\ISO 2022 IR 87",
       "\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B", "", "山田^太郎\n", "\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B"},
      {"山田^太郎 as return key", "ISO 2022 IR 6\\ISO 2022 IR 87", "", "P-YA", "山田^太郎\n",
       "\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B"},
      {"three groups as the JIS X 0208 example", "\\ISO 2022 IR 87", "", "P-H3",
       "Yamada^Tarou=山田^太郎=やまだ^たろう\n", h31},
      {"three groups as the Korean example", "\\ISO 2022 IR 149", "", "P-KO",
       "Hong^Gildong=洪^吉洞=홍^길동\n", annexI},
      {"Korean with ISO 2022 IR 6 first", "ISO 2022 IR 6\\ISO 2022 IR 149", "Hong*", "",
       "Hong^Gildong=洪^吉洞=홍^길동\n", annexI},
      {"a Korean key", "\\ISO 2022 IR 149", "\x1B$)C\xC8\xAB*", "", "홍^길동\n",
       "\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF"},
      {"a kanji key with an empty first value", "\\ISO 2022 IR 87", "\x1B$B;3ED\x1B(B*", "", "山田^太郎\n",
       ""},
      {"Latin-1 in G1", "ISO 2022 IR 6\\ISO 2022 IR 100", "M\x1B-A\xDCLLER*", "", mueller,
       "M\x1B-A\xDCLLER^J\x1B-A\xD6RG"},
      {"katakana and kanji: back to JIS X 0201 Roman, which the set names", "ISO 2022 IR 13\\ISO 2022 IR 87",
       "\x1B$B;3ED\x1B(B*", "", "山田^太郎\n", "\x1B$B;3ED\x1B(J^\x1B$BB@O:\x1B(J"},
      {"GBK", "GBK", "\xCD\xF5*", "", "王^小明\n", "\xCD\xF5^\xD0\xA1\xC3\xF7"},
      {"three groups of 64 characters travel whole", "ISO_IR 192", "", "P-LONG", longName + "\n", longName},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    const std::string out = server.folder + "charset" + std::to_string(++caseNumber) + "/";
    std::filesystem::create_directories(out);
    // The query as a file, so its bytes reach findscu exactly as written (escape sequences too).
    const std::string query = out + "query";
    std::ofstream(query + ".dump", std::ios::binary)
        << (c.charset.empty() ? "" : "(0008,0005) CS [" + c.charset + "]\n") << "(0010,0010) PN [" << c.name
        << "]\n(0010,0020) LO [" << c.id << "]\n";
    harness::Run("dump2dcm '" + query + ".dump' '" + query + ".dcm'");
    int exitCode = -1;
    const std::string log =
        Peer("findscu", "-W -aet FINDER -aec RERAZ -X -od '" + out + "'", &exitCode, "'" + query + ".dcm'");
    EXPECT_EQ(exitCode, 0) << c.what << "\n" << log;
    // Per response: its (0008,0005), the name as pydicom decodes it, the name's bytes as they came.
    const std::string answers = Python(
        "import glob, sys, warnings, pydicom\n"
        "warnings.simplefilter('ignore')\n"
        "for f in sorted(glob.glob('" +
        out +
        "rsp*.dcm')):\n"
        "    ds = pydicom.dcmread(f)\n"
        "    raw = ds.get_item(0x00100010).value.rstrip(b' ')\n"
        "    cs = ds.get('SpecificCharacterSet', '')\n"
        "    cs = cs if isinstance(cs, str) else '\\\\'.join(cs)\n"
        "    sys.stdout.buffer.write(cs.encode() + b'\\t' + str(ds.PatientName).encode('utf-8') + b'\\t' +"
        " raw + b'\\n')\n");
    std::string names;
    std::vector<std::vector<std::string>> rows;
    std::stringstream lines(answers);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> columns;
      std::stringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
      columns.resize(3);
      names += columns[1] + "\n";
      rows.push_back(columns);
    }
    const std::string dump = harness::Run("dcmdump '" + out + "'rsp* 2>&1");
    EXPECT_EQ(names, c.found) << c.what << "\n" << answers << dump;
    if (rows.empty()) continue;
    if (!c.bytes.empty()) {
      EXPECT_EQ(rows[0][2], c.bytes) << c.what << "\n" << dump;
    }
    if (!c.answeredCharset.empty()) {
      EXPECT_EQ(rows[0][0], c.answeredCharset) << c.what;
    }
  }
}

// Regression: "Default Charset" 9, 14, 15 and 16 answered (0008,0005) "ISO_IR 149", "ISO_IR 14",
// "ISO_IR 87" and "ISO_IR 159", which no peer knows: pydicom and dcmtk could not read the names.
// Orders read in each set are answered under Defined Terms that pydicom decodes to the stored name.
TEST_F(WorklistProviderPeers, EveryDefaultSetIsAnsweredUnderDefinedTerms) {
  const ScopedSetting defaultCharset(g_DefaultCharsetIndex, 0);
  server.SeedWorklist(1);
  struct Case {
    int index;
    std::string name;
    const char* label;
  };
  const Case cases[] = {
      {9, "\uD64D^\uAE38\uB3D9", "\\ISO 2022 IR 149"},
      {14, "\uFF94\uFF8F\uFF80\uFF9E^\uFF80\uFF9B\uFF73", "ISO 2022 IR 13"},
      {14, "\u5C71\u7530^\u592A\u90CE", "ISO 2022 IR 13\\ISO 2022 IR 87"},
      {15, "\u5C71\u7530^\u592A\u90CE", "\\ISO 2022 IR 87"},
      {16, "\u5C71\u7530^\u592A\u90CE", "\\ISO 2022 IR 87\\ISO 2022 IR 159"},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g_DefaultCharsetIndex = c.index;
    const std::string id = "P-SET" + std::to_string(++caseNumber);
    const std::string text = "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|" + id + "|P|2.3\rPID|1||" +
                             id + "||" + c.name + "||19700101|F\rORC|NW|" + id + "\rOBR|1|" + id +
                             "||CT^Head\r";
    const std::string path = server.folder + id + ".hl7";
    std::ofstream(path, std::ios::binary) << ConvertMessageToCharset(text, DefaultCharset());
    ASSERT_TRUE(ImportHL7File(path));
    const std::string out = server.folder + id + "/";
    std::filesystem::create_directories(out);
    int exitCode = -1;
    const std::string log =
        Peer("findscu", "-W -aet FINDER -aec RERAZ -X -od '" + out + "' -k PatientName -k PatientID=" + id,
             &exitCode);
    EXPECT_EQ(exitCode, 0) << log;
    const std::string answer = Python(
        "import glob, sys, pydicom\n"
        "ds = pydicom.dcmread(sorted(glob.glob('" +
        out +
        "rsp*.dcm'))[0])\n"
        "cs = ds.SpecificCharacterSet\n"
        "cs = cs if isinstance(cs, str) else '\\\\'.join(cs)\n"
        "sys.stdout.buffer.write(cs.encode() + b'\\t' + str(ds.PatientName).encode('utf-8'))\n");
    EXPECT_EQ(answer, std::string(c.label) + "\t" + c.name);
  }
}

// An answer larger than what an association holds of its log: findscu receives every row, the
// association's text file every response, and its SERVICE row the beginning and the end with the
// line that names that file.
TEST_F(WorklistProviderPeers, UniversalFindscuQueryIsAnsweredWholeAndItsLogStaysBounded) {
  constexpr int kRows = 3000;
  server.SeedWorklist(kRows);
  const std::string out = server.folder + "universal/";
  std::filesystem::create_directories(out);
  int exitCode = -1;
  const std::string log =
      Peer("findscu", "-W -aet UNIVERSAL -aec RERAZ -X -od '" + out + "' -k PatientName", &exitCode);
  EXPECT_EQ(exitCode, 0) << log.substr(0, 2000);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) files += entry.is_regular_file();
  EXPECT_EQ(files, kRows);
  EXPECT_NE(harness::Run("dcmdump +P PatientName '" + out + Format("rsp%04d.dcm", kRows) + "' 2>&1")
                .find("DOE^JANE^"),
            std::string::npos);

  EXPECT_EQ(Rows(), "C-FIND|SCP|UNIVERSAL|Succeeded\n");
  const std::string row = server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE");
  EXPECT_LE(row.size(), AssociationLog::kHeadBytes + 2 * AssociationLog::kTailBytes + 1024);
  EXPECT_NE(row.find(Format("    - C-FIND-RSP was sent (%d records found) \r\n\r\n", kRows)),
            std::string::npos);
  const std::vector<std::string> textFiles = server.AssociationFiles();
  ASSERT_EQ(textFiles.size(), 1u);
  EXPECT_NE(row.find("the whole log is in the file \"" + textFiles[0] + "\"]"), std::string::npos);
  const std::string text = ReadFile(textFiles[0]);
  std::size_t pending = 0;
  for (std::size_t at = text.find("DOE^JANE^"); at != std::string::npos; at = text.find("DOE^JANE^", at + 1))
    ++pending;
  EXPECT_EQ(pending, static_cast<std::size_t>(kRows));
  EXPECT_NE(text.find(Format("    - C-FIND-RSP was sent (%d records found) \r\n\r\n", kRows)),
            std::string::npos);
}

// A requester reading a large answer slowly, through a small receive buffer, so that it still
// reads for twice the service's time-out after the last response was sent; it reads on steadily
// and then releases. The service counted its receive time-out from the last response it sent, as
// if such a requester were silent, and ended the association "Failed (time out)" under its release
// (findscu under load: "Peer aborted"); a send that took longer than the time-out to be read failed
// the answer. A requester that reads what it was sent is not silent.
class WorklistProviderSlowReader : public ::testing::Test {
 protected:
  Server server{3000};  // the receive time-out, ms
};

TEST_F(WorklistProviderSlowReader, AnAnswerReadSlowerThanTheTimeOutIsAnsweredWholeAndReleased) {
  constexpr int kRows = 800;  // 10 ms each: at least 8 s of reading
  server.SeedWorklist(kRows);
  const std::string script = R"(
import socket, sys, time
sys.path.insert(0, ")" RERAZ_INTEROP_DIR R"(")
import dicom_peer
from pydicom.dataset import Dataset

def small_buffer_connection(address, timeout=None):
    connection = socket.socket()
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    connection.settimeout(timeout)
    connection.connect(address)
    return connection

socket.create_connection = small_buffer_connection
peer = dicom_peer.Peer()" + std::to_string(server.port) +
                             R"(, {1: (dicom_peer.WORKLIST_FIND, [dicom_peer.IMPLICIT])}, calling="SLOW")
identifier = Dataset()
identifier.PatientName = ""
identifier.PatientID = ""
peer.send_message(1, dicom_peer.command_set(0x0020, 7, dicom_peer.WORKLIST_FIND, True, Priority=0), identifier)
answered = 0
while True:
    response, data = peer.receive_message()
    if response.Status != 0xFF00:
        break
    answered += 1
    time.sleep(0.01)
print("answered", answered, "status %04X" % response.Status)
peer.release()
print("released")
)";
  const std::string path = server.folder + "slow_reader.py";
  std::ofstream(path) << script;
  const std::string output = harness::Run(std::string(DEBIAN_PYTHON3) + " '" + path + "' 2>&1");
  EXPECT_EQ(output, Format("answered %d status 0000\nreleased\n", kRows));
  EXPECT_TRUE(server.SettleRecords());
  EXPECT_EQ(server.Sql("SELECT SERVICE, PEER_AE_TITLE, SERVICE_RESULT FROM SERVICE"),
            "C-FIND|SLOW|Succeeded\n");
}

TEST_F(WorklistProviderPeers, FiftyConcurrentFindscuOverTenThousandRows) {
  server.SeedWorklist(10000);
  std::vector<std::future<std::pair<int, std::string>>> runs;
  for (int i = 0; i < 50; ++i) {
    runs.push_back(std::async(std::launch::async, [this, i] {
      const std::string out = server.folder + "load" + std::to_string(i) + "/";
      std::filesystem::create_directories(out);
      const std::string patient = Format("P%05d", 1 + i * 199);
      int exitCode = -1;
      Peer("findscu", "-W -aet LOAD -aec RERAZ -X -od '" + out + "' -k PatientName -k PatientID=" + patient,
           &exitCode);
      int files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(out)) files += entry.is_regular_file();
      return std::make_pair(exitCode, std::to_string(files) + " " +
                                          harness::Run("dcmdump +P PatientID '" + out + "rsp0001.dcm' 2>&1"));
    }));
  }
  for (int i = 0; i < 50; ++i) {
    const auto [exitCode, found] = runs[i].get();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(found.rfind("1 ", 0), 0u) << found;
    EXPECT_NE(found.find(Format("[P%05d]", 1 + i * 199)), std::string::npos) << found;
  }
  Rows();
  EXPECT_EQ(server.Sql("SELECT count(*), SERVICE_RESULT FROM SERVICE GROUP BY SERVICE_RESULT"),
            "50|Succeeded\n");
  std::lock_guard<ServerMutex> lock(g_LiveServicesMutex);
  EXPECT_TRUE(g_LiveServices.empty());
}

}  // namespace

namespace {

using namespace harness;

class WorklistProviderScriptPeer : public ::testing::Test {
 protected:
  std::string Script(const std::string& arguments) {
    return harness::Run(std::string(DEBIAN_PYTHON3) + " " RERAZ_INTEROP_DIR "/dicom_peer.py " +
                        std::to_string(server.port) + " " + arguments + " 2>&1");
  }
  std::string Rows() {
    EXPECT_TRUE(server.SettleRecords());
    return server.Sql(
        "SELECT SERVICE, SERVICE_ROLE, PEER_AE_TITLE, SERVICE_RESULT FROM SERVICE ORDER BY "
        "length(SERVICE_ID), SERVICE_ID");
  }
  Server server;
};

TEST_F(WorklistProviderScriptPeer, FindInExplicitLittleAndBigEndian) {
  server.SeedWorklist(10);
  // The age the modality sent is no value of the row: answered empty, the status saying it was not
  // matched on.
  EXPECT_EQ(Script("find little"), "P00007 DOE^JANE^7 '' MR 20240308 FF01\n");
  EXPECT_EQ(Script("find big"), "P00007 DOE^JANE^7 '' MR 20240308 FF01\n");
  EXPECT_EQ(Rows(), "C-FIND|SCP|FINDER|Succeeded\nC-FIND|SCP|FINDER|Succeeded\n");
}

// A Modality of undefined length holding an item of empty elements once got the row's "CT"
// followed by as many bytes of the server's heap as the items took (32, 808, 160,008).
TEST_F(WorklistProviderScriptPeer, ModalityCarryingItemsIsAnsweredItsValueAlone) {
  server.SeedWorklist(10);
  for (const char* count : {"3", "100", "20000"})
    EXPECT_EQ(Script(std::string("find-modality-items ") + count), "2 b'CT'\nstatus 0000\n") << count;
  EXPECT_EQ(Rows(),
            "C-FIND|SCP|FINDER|Succeeded\nC-FIND|SCP|FINDER|Succeeded\nC-FIND|SCP|FINDER|Succeeded\n");
}

// Sub-items of the user information that the server does not negotiate are passed over: the
// association is accepted and served.
TEST_F(WorklistProviderScriptPeer, FindFromAModalitySendingItsUserIdentity) {
  server.SeedWorklist(10);
  EXPECT_EQ(Script("find-as-user"), "P00007 DOE^JANE^7 '' MR 20240308 FF01\n");
  EXPECT_EQ(Rows(), "C-FIND|SCP|FINDER|Succeeded\n");
}

// Regression: the Presentation LUT that a printing modality creates before its film box was
// refused 0122, and the modality's print stopped there.
TEST_F(WorklistProviderScriptPeer, PrintSessionPresentationLutFilmBoxAndSet) {
  const std::string out = Script("print");
  EXPECT_NE(out.find("session "), std::string::npos) << out;
  EXPECT_NE(out.find("\nlut as requested\n"), std::string::npos) << out;
  EXPECT_NE(out.find("filmbox 1.2.300."), std::string::npos) << out;
  EXPECT_NE(out.find("set 1.2.300."), std::string::npos) << out;
  EXPECT_EQ(Rows(), "N-SET|SCP|PRINTER|Succeeded\n");
  const std::string log = server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE");
  EXPECT_NE(log.find("# N-CREATE-RQ was received from AE Title \"PRINTER\"\r\n"), std::string::npos);
  EXPECT_NE(log.find("    - N-CREATE-RSP was sent\r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("    - N-SET-RSP was sent\r\n\r\n"), std::string::npos);
}

}  // namespace
