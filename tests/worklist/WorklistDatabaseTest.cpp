#include "worklist/WorklistDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "resources/EmbeddedSql.h"
#include "tests/support/TemporaryDatabase.h"
#include "tests/support/WorklistItems.h"
#include "worklist/SqliteStatement.h"
#include "worklist/WorklistTable.h"

namespace {

std::vector<std::string> TableColumns(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA table_info(WORKLIST)", -1, &statement, nullptr);
  std::vector<std::string> names;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return names;
}

// SQLite's plan for the search with its texts bound, as it runs it: a LIKE is read from an index
// only for the key bound to it.
std::string QueryPlan(const SqliteConnection& db, const WorklistSelect& select) {
  SqliteStatement explain(db, "EXPLAIN QUERY PLAN " + select.sql);
  for (std::size_t i = 0; i < select.parameters.size(); ++i)
    explain.BindText(static_cast<int>(i + 1), select.parameters[i]);
  std::string plan;
  while (explain.Step() == SQLITE_ROW) plan += explain.ColumnText(3) + "\n";
  return plan;
}

std::vector<std::string> Ids(const std::vector<WorklistItem>& items) {
  std::vector<std::string> ids;
  for (const WorklistItem& item : items) ids.push_back(item.PATIENT_ID);
  return ids;
}

}  // namespace

using WorklistDatabaseTest = TemporaryDatabase;

TEST_F(WorklistDatabaseTest, SchemaHasTheColumnOrderTheRowReaderUses) {
  std::vector<std::string> expected = {"WORKLIST_PRKEY"};
  for (const WorklistColumn& column : kWorklistTextColumns) expected.emplace_back(column.name);
  EXPECT_EQ(TableColumns(path), expected);

  // A second upgrade (every start of the manager) changes nothing.
  ASSERT_TRUE(PrepareWorklistDatabase(path));
  EXPECT_EQ(TableColumns(path), expected);
}

TEST_F(WorklistDatabaseTest, UpgradeOfAFirstFormTableKeepsItsRows) {
  const std::string old = folder + "/old.db";
  ASSERT_TRUE(CreateWorklistDatabaseFile(old));
  {
    sqlite3* db = nullptr;
    sqlite3_open(old.c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO WORKLIST (PATIENT_NAME, TECHNICIAN_NAME) VALUES ('DOE', 'TECH')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_EQ(TableColumns(old).size(), 28u);
  ASSERT_TRUE(PrepareWorklistDatabase(old));
  EXPECT_EQ(TableColumns(old), TableColumns(path));

  WorklistDatabase database;
  ASSERT_TRUE(database.Open(old));
  std::vector<WorklistItem> items;
  database.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].SCHEDULED_PERFORMING_PHYSICIAN_NAME, "TECH");
  EXPECT_EQ(items[0].MESSAGE, "");
}

TEST_F(WorklistDatabaseTest, TemplateCreationLeavesAnExistingFileAlone) {
  Seed({Item("P1", "DOE")});
  ASSERT_TRUE(CreateWorklistDatabaseFile(path));
  EXPECT_EQ(SelectAll().size(), 1u);
  EXPECT_FALSE(CreateWorklistDatabaseFile(folder + "/no/such/folder/x.db"));
}

TEST_F(WorklistDatabaseTest, OpenOnAMissingFileCreatesNothing) {
  const std::string missing = folder + "/missing.db";
  WorklistDatabase database;
  EXPECT_FALSE(database.Open(missing));
  EXPECT_FALSE(database.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(missing));
  std::int64_t key = 0;
  WorklistItem item = Item("P", "DOE");
  EXPECT_FALSE(database.InsertItem(item, key));
  EXPECT_FALSE(database.UpdateItem(item));
}

TEST_F(WorklistDatabaseTest, SearchTable) {
  auto dated = [](std::string id, std::string date) {
    return Item(std::move(id), "X", "", "", std::move(date));
  };
  Seed({Item("1", "DOE^JANE", "MR", "CT1"), Item("2", "Doerr", "mr", "CT10"), Item("3", "O'DOE", "MRI", ""),
        Item("4", "SMITH", "CT", "MR1"), Item("5", "50%_OFF", "CT", "CT2"), Item("6", "50X_OFF"),
        dated("7", "20231231"), dated("8", "20240101"), dated("9", "20240115"), dated("10", "20240131"),
        dated("11", "20240201")});
  WorklistItem accession = Item("12", "ACC");
  accession.ACCESSION_NUMBER = "A123";
  WorklistItem accession2 = Item("13", "ACC");
  accession2.ACCESSION_NUMBER = "B_A12";
  Seed({accession, accession2});

  struct Case {
    const char* what;
    WorklistSelect select;
    std::vector<std::string> ids;
  };
  const auto S = [](std::string name, std::string id, std::string accession, std::string modality,
                    std::string station, std::string date) {
    return BuildWorklistSelect(name, id, "", accession, modality, station, "", date);
  };
  const Case cases[] = {
      {"prefix, ASCII case ignored", S("doe", "", "", "", "", ""), {"1", "2"}},
      // A key with a star matches the whole value: D*OE no longer stands for the prefix DOE.
      {"a star, then the whole value", S("D*OE", "", "", "", "", ""), {}},
      {"stars inside and at the end", S("D*E*", "", "", "", "", ""), {"1", "2"}},
      {"a lone star matches all",
       S("*", "", "", "", "", ""),
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"}},
      {"white space trimmed", S("  SMITH ", "", "", "", "", ""), {"4"}},
      {"percent and underscore match themselves", S("50%_", "", "", "", "", ""), {"5"}},
      {"patient ID prefix", S("", "1", "", "", "", ""), {"1", "10", "11", "12", "13"}},
      {"modality prefix, any case", S("", "", "", "MR", "", ""), {"1", "2", "3"}},
      {"station prefix or none",
       S("", "", "", "", "CT1", ""),
       {"1", "2", "3", "6", "7", "8", "9", "10", "11", "12", "13"}},
      {"accession prefix", S("", "", "A12", "", "", ""), {"12"}},
      {"accession with a leading star", S("", "", "*A12", "", "", ""), {"13"}},
      {"accession with a question mark", S("", "", "A1?3", "", "", ""), {"12"}},
      {"station pattern or none",
       S("", "", "", "", "CT?", ""),
       {"1", "3", "5", "6", "7", "8", "9", "10", "11", "12", "13"}},
      {"modality pattern, any case", S("", "", "", "m?", "", ""), {"1", "2"}},
      {"patient ID pattern", S("", "1?", "", "", "", ""), {"10", "11", "12", "13"}},
      {"one month", S("", "", "", "", "", "20240101-20240131"), {"8", "9", "10"}},
      {"from a day on", S("", "", "", "", "", "20240101-"), {"8", "9", "10", "11"}},
      // Regression: the comparison is on text, and an empty start date, which lies before every
      // day, was taken as one.
      {"up to a day, never a row without a date", S("", "", "", "", "", "-20240131"), {"7", "8", "9", "10"}},
      {"one day", S("", "", "", "", "", "20240115"), {"9"}},
      {"a lone dash finds nothing", S("", "", "", "", "", "-"), {}},
      {"keys are joined by AND", S("doe", "2", "", "MR", "", ""), {"2"}},
  };
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  for (const Case& c : cases) {
    std::vector<WorklistItem> items;
    database.SelectItems(c.select, items);
    EXPECT_EQ(Ids(items), c.ids) << c.what << "\n" << c.select.sql;
  }

  std::vector<WorklistItem> birth;
  WorklistItem born = Item("B", "BORN");
  born.PATIENT_BIRTHDATE = "19700101";
  Seed({born});
  database.SelectItems(BuildWorklistSelect("", "", "1970010", "", "", "", "", ""), birth);
  EXPECT_TRUE(birth.empty()) << "the birth date is matched exactly";
  database.SelectItems(BuildWorklistSelect("", "", "19700101", "", "", "", "", ""), birth);
  EXPECT_EQ(Ids(birth), std::vector<std::string>{"B"});
}

// A modality choosing a patient: identifiers without a wildcard match the whole value (the manager's
// record list keeps its prefix), and the start time is matched with the start date.
TEST_F(WorklistDatabaseTest, QuerySearchMatchesIdentifiersWholeAndTheStartAsOneMoment) {
  const auto row = [](std::string id, std::string accession, std::string station, std::string date,
                      std::string time) {
    WorklistItem item = Item(std::move(id), "X", "", std::move(station), std::move(date));
    item.ACCESSION_NUMBER = std::move(accession);
    item.START_TIME = std::move(time);
    return item;
  };
  Seed({row("100", "A1", "CT1", "20240301", "0930"), row("1000", "A10", "CT10", "20240301", "143000"),
        row("p100", "a1x", "", "20240302", "120000.000"), row("200", "", "MR1", "", "1000"),
        row("300", "", "", "20240302", "")});
  struct Case {
    const char* what;
    WorklistKeys keys;
    std::vector<std::string> ids;
  };
  const auto with = [](std::string WorklistKeys::*key, std::string text) {
    WorklistKeys keys;
    keys.*key = std::move(text);
    return keys;
  };
  const auto id = [&](std::string key) { return with(&WorklistKeys::patientId, std::move(key)); };
  const auto accession = [&](std::string key) {
    return with(&WorklistKeys::accessionNumber, std::move(key));
  };
  const auto station = [&](std::string key) { return with(&WorklistKeys::stationAETitle, std::move(key)); };
  const auto start = [&](std::string date, std::string time) {
    WorklistKeys keys = with(&WorklistKeys::startDate, std::move(date));
    keys.startTime = std::move(time);
    return keys;
  };
  const Case cases[] = {
      {"patient ID whole", id("100"), {"100"}},
      {"patient ID whole, any case", id("P100"), {"p100"}},
      {"patient ID with a star", id("10*"), {"100", "1000"}},
      {"accession whole", accession("A1"), {"100"}},
      {"accession whole, any case of ASCII letters", accession("a1"), {"100"}},
      {"accession with a question mark", accession("A1?"), {"1000", "p100"}},
      {"station whole or none", station("CT1"), {"100", "p100", "300"}},
      {"station with a star or none", station("CT1*"), {"100", "1000", "p100", "300"}},
      {"from noon; a row without a time by its date", start("", "1200-"), {"1000", "p100", "300"}},
      {"up to ten, the minute whole", start("", "-1000"), {"100", "200", "300"}},
      {"one time", start("", "0930"), {"100", "300"}},
      {"one day's afternoon", start("20240301", "1200-1500"), {"1000"}},
      {"from the first date and time to the last",
       start("20240301-20240302", "1000-1200"),
       {"1000", "p100", "300"}},
      {"up to a day and a time: no row without a date", start("-20240301", "1000-"), {"100", "1000"}},
      {"a lone dash of time restricts nothing", start("20240302", "-"), {"p100", "300"}},
      {"a start date of a star alone asks for any", start("*", ""), {"100", "1000", "p100", "200", "300"}},
      {"so does a start time", start("*", "*"), {"100", "1000", "p100", "200", "300"}},
      {"a star date beside a time", start("*", "1200-"), {"1000", "p100", "300"}},
  };
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  for (const Case& c : cases) {
    std::vector<WorklistItem> items;
    const WorklistSelect select = BuildWorklistQuerySelect(c.keys);
    database.SelectItems(select, items);
    EXPECT_EQ(Ids(items), c.ids) << c.what << "\n" << select.sql;
  }
  // The manager's search keeps its prefix.
  std::vector<WorklistItem> items;
  database.SelectItems(BuildWorklistSelect("", "100", "", "A1", "", "", "", ""), items);
  EXPECT_EQ(Ids(items), (std::vector<std::string>{"100", "1000"}));
}

// A value of one that holds "\\" is answered with "/" there: the modality that queries again with
// what it was shown finds the row. Regression: "9/C2" found nothing where "9?C2" found the row.
TEST_F(WorklistDatabaseTest, AKeyFindsTheRowByTheFormItsValueIsAnsweredIn) {
  const auto row = [](std::string id, std::string name, std::string accession, std::string stationName) {
    WorklistItem item = Item(std::move(id), std::move(name), "CT", "CT1");
    item.ACCESSION_NUMBER = std::move(accession);
    item.SCHEDULED_STATION_NAME = std::move(stationName);
    return item;
  };
  Seed({row("9\\C2", "O\\BRIEN^ANN", "A\\1", "R\\1"), row("9/C2", "O/BRIEN^BOB", "A/1", "R/1"),
        row("9XC2", "OXBRIEN", "AX1", "RX1"), row("9\\C2\\D", "O\\BRIEN", "A\\1\\2", "R\\12")});
  struct Case {
    const char* what;
    std::string WorklistKeys::*key;
    std::string text;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"patient ID", &WorklistKeys::patientId, "9/C2", {"9\\C2", "9/C2"}},
      {"patient ID in small letters", &WorklistKeys::patientId, "9/c2", {"9\\C2", "9/C2"}},
      {"patient ID with a star after the slash",
       &WorklistKeys::patientId,
       "9/C*",
       {"9\\C2", "9/C2", "9\\C2\\D"}},
      {"patient ID as stored", &WorklistKeys::patientId, "9\\C2", {"9\\C2"}},
      {"patient's name, a prefix", &WorklistKeys::patientName, "O/BRIEN", {"9\\C2", "9/C2", "9\\C2\\D"}},
      {"accession number", &WorklistKeys::accessionNumber, "A/1", {"9\\C2", "9/C2"}},
      {"station name, or none", &WorklistKeys::stationName, "R/1", {"9\\C2", "9/C2"}},
      {"station name whole", &WorklistKeys::stationName, "R/1?", {"9\\C2\\D"}},
  };
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  for (const Case& c : cases) {
    WorklistKeys keys;
    keys.*c.key = c.text;
    std::vector<WorklistItem> items;
    const WorklistSelect select = BuildWorklistQuerySelect(keys);
    database.SelectItems(select, items);
    EXPECT_EQ(Ids(items), c.ids) << c.what << "\n" << select.sql;
  }
  // The manager's record list shows the value as stored, and looks it up so.
  std::vector<WorklistItem> items;
  database.SelectItems(BuildWorklistSelect("", "9/C2", "", "", "", "", "", ""), items);
  EXPECT_EQ(Ids(items), (std::vector<std::string>{"9/C2"}));
}

// Regression: a patient's name key on a common family name compared the name's answered form with
// every row of that family name, a fifth of a site's rows, and cost tens of times what a search by
// the stored form alone did. Now a key reads the rows it can find in either form: a thousand rows
// of the family name cost it no more than a few hundred of SQLite's steps. Names padded with any
// white space that trimming removes are still found by the form they are answered in.
TEST_F(WorklistDatabaseTest, ANameKeyReadsTheRowsItMayFindNotItsWholeFamilyName) {
  const auto fromOrder = [](std::string id, std::string name) {
    WorklistItem item = Item(std::move(id), std::move(name));
    item.MESSAGE = "MSH|^~\\&|HIS|H|RIS|R|20261216||ORM^O01|1|P|2.3.1\r" + std::string(3000, 'x');
    return item;
  };
  Seed({fromOrder("H1", "KIM^MINJUN^A^^DR"), fromOrder("H2", "KIM\u3000^MINJUN^^^DR"),
        fromOrder("H3", "KIM^\u2003MINJUN^B"), fromOrder("H4", "KIM^MINJUN\u1680^^III^DR"),
        fromOrder("H5", "KIM^MINJUN^C\t^^^DR"), Item("T1", "KIM MINJUN"), Item("T2", "KIM^MINJUN")});
  SqliteConnection db(path);
  ASSERT_EQ(sqlite3_exec(db.Handle(),
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                         "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, MESSAGE) "
                         "SELECT 'F' || i, 'KIM^JISOO' || i || '^^^DR', 'MSH|' || "
                         "replace(hex(zeroblob(1500)), '0', 'x') FROM n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const struct {
    const char* key;
    std::vector<std::string> ids;
  } cases[] = {
      {"KIM^MINJUN^A", {"H1"}},         {"KIM^MINJUN^A^DR", {"H1"}},
      {"KIM^MINJUN^^DR", {"H2", "H4"}}, {"KIM^MINJUN^B", {"H3"}},
      {"KIM^MINJUN^C", {"H5"}},         {"KIM^MINJUN^C*", {"H5"}},
      {"KIM^MINJUN^C^^DR", {"H5"}},     {"KIM^MINJUN", {"H1", "H2", "H3", "H4", "H5", "T1", "T2"}},
      {"kim^minjun^^dr^iii", {"H4"}},   {"KIM^MIN*^B", {"H3"}},
  };
  for (const auto& c : cases) {
    WorklistKeys keys;
    keys.patientName = c.key;
    const WorklistSelect select = BuildWorklistQuerySelect(keys);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), select.sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    for (std::size_t i = 0; i < select.parameters.size(); ++i)
      sqlite3_bind_text(statement, static_cast<int>(i + 1), select.parameters[i].c_str(), -1,
                        SQLITE_TRANSIENT);
    std::vector<std::string> ids;
    while (sqlite3_step(statement) == SQLITE_ROW)
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    const int steps = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 0);
    sqlite3_finalize(statement);
    EXPECT_EQ(ids, c.ids) << c.key;
    EXPECT_LT(steps, 1000) << c.key << "\n" << select.sql;
  }
}

// Regression: with Use Client AE Title the calling AE title was read as a pattern, so CT? took the
// steps of CT2 and CTX, and missed its own unassigned step in room "CT?ROOM".
TEST_F(WorklistDatabaseTest, TheCallingAETitleIsANameNotAPattern) {
  const auto station = [](std::string id, std::string aeTitle, std::string name) {
    WorklistItem item = Item(std::move(id), "X", "CT", std::move(aeTitle));
    item.SCHEDULED_STATION_NAME = std::move(name);
    return item;
  };
  Seed({station("S1", "CT2", ""), station("S2", "CTX", ""), station("S3", "CT10", ""),
        station("S4", "CT", ""), station("S5", "", "CT?ROOM"), station("S6", "CT?", "CT?"),
        station("S7", "CT*", "CT*1"), station("S8", "CT%", ""), station("S9", "CT_", ""),
        station("S10", "", "CTAROOM")});
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  for (const auto& [title, ids] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"CT?", {"S5", "S6"}}, {"CT*", {"S7"}}, {"CT%", {"S8"}}, {"CT_", {"S9"}}, {"*", {}}}) {
    WorklistKeys keys;
    keys.stationAETitle = keys.stationName = title;
    keys.stationNameIsPrefix = keys.stationKeysAreLiteral = true;
    std::vector<WorklistItem> items;
    const WorklistSelect select = BuildWorklistQuerySelect(keys);
    database.SelectItems(select, items);
    EXPECT_EQ(Ids(items), ids) << title << "\n" << select.sql;
  }
}

TEST_F(WorklistDatabaseTest, WildcardsAndCaseOverEveryScript) {
  Seed({Item("de1", "M\u00DCLLER^J\u00D6RG"), Item("de2", "M\u00FCller^Anna"), Item("en1", "SMITH^JOHN"),
        Item("en2", "SMTH"),
        Item("el1", "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3^\u039D\u0399\u039A\u039F\u03A3"),
        Item("el2",
             "\u03A0\u03B1\u03C0\u03B1\u03B4\u03CC\u03C0\u03BF\u03C5\u03BB\u03BF\u03C2^"
             "\u0393\u03B9\u03CE\u03C1\u03B3\u03BF\u03C2"),
        Item("ru1", "\u0418\u0412\u0410\u041D\u041E\u0412^\u0418\u0412\u0410\u041D"),
        Item("ja1", "\u5C71\u7530^\u592A\u90CE"), Item("ja2", "\u5C71\u672C^\u82B1\u5B50"),
        // Letters outside ASCII whose case partners are ASCII: long s, the Kelvin sign.
        Item("x1", "\u017FCHULZ^LONG"), Item("x2", "\u212AIM^KELVIN"), Item("\u00DCX1", "ID")});
  struct Case {
    const char* what;
    std::string name, id;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"Latin-1 letters in the other case", "m\u00FCller*", "", {"de1", "de2"}},
      {"a prefix in capitals finds small letters", "M\u00DC", "", {"de1", "de2"}},
      // Every star was removed, so a leading star found nothing but the rest as a prefix.
      {"a leading star", "*\u00D6RG", "", {"de1"}},
      {"a star matches no character too", "SM*TH*", "", {"en1", "en2"}},
      {"a star with the whole value", "SM*TH", "", {"en2"}},
      {"a question mark is one character of two bytes", "M?LLER*", "", {"de1", "de2"}},
      {"a question mark is never one byte", "M??LLER*", "", {}},
      {"Cyrillic in small letters", "\u0438\u0432\u0430\u043D\u043E\u0432*", "", {"ru1"}},
      {"Cyrillic prefix without a wildcard, past the ranges' limit",
       "\u0438\u0432\u0430\u043D\u043E\u0432^\u0438\u0432",
       "",
       {"ru1"}},
      {"Greek in capitals with an accent",
       "\u03A0\u0391\u03A0\u0391\u0394\u038C\u03A0\u039F\u03A5\u039B\u039F\u03A3^*",
       "",
       {"el2"}},
      {"Greek final sigma meets capital sigma",
       "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2^*",
       "",
       {"el1"}},
      {"a question mark is one CJK character", "\u5C71?^*", "", {"ja1", "ja2"}},
      {"CJK after a leading star", "*^\u82B1\u5B50", "", {"ja2"}},
      {"long s is a small s", "schulz", "", {"x1"}},
      {"the Kelvin sign is a K", "kim", "", {"x2"}},
      {"patient ID in the other case", "", "\u00FCx?", {"\u00DCX1"}},
  };
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  for (const Case& c : cases) {
    std::vector<WorklistItem> items;
    const WorklistSelect select = BuildWorklistSelect(c.name, c.id, "", "", "", "", "", "");
    database.SelectItems(select, items);
    EXPECT_EQ(Ids(items), c.ids) << c.what << "\n" << select.sql;
  }
}

TEST_F(WorklistDatabaseTest, NameAndIdSearchesUseTheIndexUnlessTheKeyBeginsWithAWildcard) {
  struct Case {
    const char* what;
    std::string name, id;
    const char* plan;  // a text the plan holds
  };
  const Case cases[] = {
      {"one patient's ID", "", "P00012", "USING INDEX WORKLIST_PATIENT_ID"},
      {"a name whose first letter has a partner outside ASCII", "SCHULZ", "",
       "USING INDEX WORKLIST_PATIENT_NAME"},
      {"a name beginning outside ASCII", "\u00FC*", "", "USING INDEX WORKLIST_PATIENT_NAME"},
      // Regression: S and I (long s, dotted and dotless i) made six ranges OR'd, and SQLite scanned.
      {"a name of six ranges", "SMITH", "", "USING INDEX WORKLIST_PATIENT_NAME"},
      {"a name of four ranges beside an ID", "SKIS", "P1", "USING INDEX WORKLIST_PATIENT"},
      {"a leading star scans", "*4242", "", "SCAN WORKLIST"},
  };
  SqliteConnection db(path);
  for (const Case& c : cases) {
    const std::string plan = QueryPlan(db, BuildWorklistSelect(c.name, c.id, "", "", "", "", "", ""));
    EXPECT_NE(plan.find(c.plan), std::string::npos) << c.what << "\n" << plan;
    if (std::string(c.plan) != "SCAN WORKLIST") {
      EXPECT_EQ(plan.find("SCAN WORKLIST"), std::string::npos) << c.what << "\n" << plan;
    }
  }
}

// Regression: an accession number, a station AE title or a station name without a date made every
// C-FIND read the whole table, a million rows for a scanned barcode; the update's identity likewise.
TEST_F(WorklistDatabaseTest, EveryKeyAModalityMatchesWholeIsReadFromAnIndex) {
  const auto with = [](std::string WorklistKeys::*key, std::string text) {
    WorklistKeys keys;
    keys.*key = std::move(text);
    return keys;
  };
  WorklistKeys clientAETitle = with(&WorklistKeys::stationAETitle, "CT1");
  clientAETitle.stationName = "CT1";
  clientAETitle.stationNameIsPrefix = true;
  WorklistKeys literalClientAETitle = clientAETitle;
  literalClientAETitle.stationAETitle = literalClientAETitle.stationName = "CT*";
  literalClientAETitle.stationKeysAreLiteral = true;
  WorklistKeys dayAndModality = with(&WorklistKeys::startDate, "20240301");
  dayAndModality.modality = "CT";
  WorklistKeys dayAndTime = with(&WorklistKeys::startDate, "20240301-20240302");
  dayAndTime.startTime = "0800-1200";
  WorklistKeys dayAndStation = clientAETitle;
  dayAndStation.startDate = "20240301";
  WorklistItem order = Item("P1", "DOE^JANE", "CT", "CT1", "20240301");
  order.ACCESSION_NUMBER = "A1";
  order.REQUESTED_PROCEDURE_ID = "RP1";
  WorklistItem orderWithoutAccession = order;
  orderWithoutAccession.ACCESSION_NUMBER.clear();
  struct Case {
    const char* what;
    WorklistSelect select;
    const char* index;  // the index the plan uses, or "SCAN WORKLIST" where none can serve the key
  };
  const Case cases[] = {
      {"patient ID", BuildWorklistQuerySelect(with(&WorklistKeys::patientId, "P00012")),
       "WORKLIST_PATIENT_ID"},
      {"patient name", BuildWorklistQuerySelect(with(&WorklistKeys::patientName, "DOE^J*")),
       "WORKLIST_PATIENT_NAME"},
      {"accession", BuildWorklistQuerySelect(with(&WorklistKeys::accessionNumber, "A0001234")),
       "WORKLIST_ACCESSION_NUMBER"},
      {"accession in small letters",
       BuildWorklistQuerySelect(with(&WorklistKeys::accessionNumber, "a0001234")),
       "WORKLIST_ACCESSION_NUMBER"},
      {"accession of digits", BuildWorklistQuerySelect(with(&WorklistKeys::accessionNumber, "20240301123")),
       "WORKLIST_ACCESSION_NUMBER"},
      {"accession with LIKE's own characters",
       BuildWorklistQuerySelect(with(&WorklistKeys::accessionNumber, "A_1%\\2")),
       "WORKLIST_ACCESSION_NUMBER"},
      {"accession with a wildcard inside",
       BuildWorklistQuerySelect(with(&WorklistKeys::accessionNumber, "A00?1*")), "WORKLIST_ACCESSION_NUMBER"},
      {"station AE title", BuildWorklistQuerySelect(with(&WorklistKeys::stationAETitle, "CT1")),
       "WORKLIST_STATION_AE_TITLE"},
      {"station name", BuildWorklistQuerySelect(with(&WorklistKeys::stationName, "ROOM 1")),
       "WORKLIST_STATION_NAME"},
      {"the calling AE title", BuildWorklistQuerySelect(clientAETitle), "WORKLIST_STATION_"},
      {"the calling AE title with a star", BuildWorklistQuerySelect(literalClientAETitle),
       "WORKLIST_STATION_"},
      {"a name of three components, in either form",
       BuildWorklistQuerySelect(with(&WorklistKeys::patientName, "KIM^MINJUN^A")), "WORKLIST_PATIENT_NAME"},
      {"a name with a title and a wildcard",
       BuildWorklistQuerySelect(with(&WorklistKeys::patientName, "M\u00DCLLER^J\u00D6RG^^DR*")),
       "WORKLIST_PATIENT_NAME"},
      {"patient ID with a slash", BuildWorklistQuerySelect(with(&WorklistKeys::patientId, "9/C2")),
       "WORKLIST_PATIENT_ID"},
      {"accession with a slash", BuildWorklistQuerySelect(with(&WorklistKeys::accessionNumber, "A/1")),
       "WORKLIST_ACCESSION_NUMBER"},
      {"station name with a slash", BuildWorklistQuerySelect(with(&WorklistKeys::stationName, "R/1")),
       "WORKLIST_STATION_NAME"},
      {"a day and a modality", BuildWorklistQuerySelect(dayAndModality), "WORKLIST_START_DATE"},
      {"days and times", BuildWorklistQuerySelect(dayAndTime), "WORKLIST_START_DATE"},
      {"a day and the calling AE title", BuildWorklistQuerySelect(dayAndStation), "USING INDEX WORKLIST_"},
      {"the manager's accession prefix", BuildWorklistSelect("", "", "", "A12", "", "", "", ""),
       "WORKLIST_ACCESSION_NUMBER"},
      {"an update's order", BuildOrderIdentitySelect(order), "WORKLIST_PATIENT_ID"},
      {"a cancel's order", BuildOrderIdentitySelect(order, OrderChange::Cancel), "WORKLIST_PATIENT_ID"},
      {"an update's order without accession", BuildOrderIdentitySelect(orderWithoutAccession),
       "USING INDEX WORKLIST_PATIENT_"},
      {"a cancel's order without accession",
       BuildOrderIdentitySelect(orderWithoutAccession, OrderChange::Cancel), "WORKLIST_PATIENT_NAME"},
      {"the insert's same patient", BuildSamePatientSelect(order), "WORKLIST_PATIENT_ID"},
      // A leading wildcard leaves nothing for an index to look up.
      {"accession with a leading star",
       BuildWorklistQuerySelect(with(&WorklistKeys::accessionNumber, "*1234")), "SCAN WORKLIST"},
  };
  SqliteConnection db(path);
  for (const Case& c : cases) {
    const std::string plan = QueryPlan(db, c.select);
    EXPECT_NE(plan.find(c.index), std::string::npos) << c.what << "\n" << c.select.sql << "\n" << plan;
    if (std::string(c.index) != "SCAN WORKLIST") {
      EXPECT_EQ(plan.find("SCAN WORKLIST"), std::string::npos) << c.what << "\n"
                                                               << c.select.sql << "\n"
                                                               << plan;
    }
  }
}

// Regression: every C-FIND and every order's identity search read each row's whole message, which
// none of them answers.
TEST_F(WorklistDatabaseTest, OnlyTheManagersSearchReadsTheMessage) {
  WorklistItem order = Item("P1", "DOE^JANE", "CT", "CT1", "20240301");
  order.ACCESSION_NUMBER = "A1";
  order.MESSAGE = "MSH|^~\\&|HIS|" + std::string(5000, 'x');
  WorklistItem typed = Item("P2", "ROE^RICHARD", "CT", "CT1", "20240301");
  Seed({order, typed});
  const auto messages = [&](const WorklistSelect& select) {
    WorklistDatabase database;
    EXPECT_TRUE(database.Open(path));
    std::vector<WorklistItem> items;
    database.SelectItems(select, items);
    std::vector<std::string> texts;
    for (const WorklistItem& item : items) texts.push_back(item.MESSAGE);
    return texts;
  };
  WorklistKeys keys;
  keys.stationAETitle = "CT1";
  // Its first character: whether the row came in an order.
  const std::vector<std::string> marks = {"M", ""};
  EXPECT_EQ(messages(BuildWorklistQuerySelect(keys)), marks);
  EXPECT_EQ(messages(BuildOrderIdentitySelect(order)), std::vector<std::string>{"M"});
  EXPECT_EQ(messages(BuildSamePatientSelect(order)), std::vector<std::string>{"M"});
  EXPECT_EQ(messages(BuildOrderIdentitySelect(order, OrderChange::Update, WorklistColumns::All)),
            std::vector<std::string>{order.MESSAGE});
  EXPECT_EQ(messages(BuildWorklistSelect("", "", "", "", "", "CT1", "", "")),
            (std::vector<std::string>{order.MESSAGE, ""}));
}

// Regression: a bare parameter right of LIKE made SQLite prepare the kept one-patient search again
// for every new key, which tripled its cost.
TEST_F(WorklistDatabaseTest, AKeptSearchIsNotPreparedAgainForAnotherKey) {
  SqliteConnection kept(path);
  kept.KeepStatements();
  const std::string sql = BuildWorklistSelect("DOE", "P1", "", "", "MR", "", "", "").sql;
  for (const char* id : {"P1", "P2", "P3"}) {
    const WorklistSelect select = BuildWorklistSelect("DOE", id, "", "", "MR", "", "", "");
    ASSERT_EQ(select.sql, sql);
    SqliteStatement statement(kept, select.sql);
    for (std::size_t i = 0; i < select.parameters.size(); ++i)
      statement.BindText(static_cast<int>(i + 1), select.parameters[i]);
    EXPECT_EQ(statement.Step(), SQLITE_DONE);
  }
  sqlite3_stmt* statement = kept.TakeKeptStatement(sql);
  ASSERT_NE(statement, nullptr);
  EXPECT_EQ(sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0), 0);
  sqlite3_finalize(statement);
}

TEST_F(WorklistDatabaseTest, SelectAppendsAndAppliesThePriorityRuleToStoredText) {
  Seed({Item("1", "A")});
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  {
    const SqliteConnection other(path);
    ASSERT_EQ(sqlite3_exec(other.Handle(), "UPDATE WORKLIST SET REQUESTED_PROCEDURE_PRIORITY = 'Stat'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  std::vector<WorklistItem> items(1);
  database.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].REQUESTED_PROCEDURE_PRIORITY, "");
  EXPECT_EQ(items[1].WORKLIST_PRKEY, 1);

  std::vector<WorklistItem> none;
  database.SelectItems({"SELECT nonsense", {}}, none);
  EXPECT_TRUE(none.empty());
}

TEST_F(WorklistDatabaseTest, InsertNormalisesPriorityAndStoresEmptyTextsNotNull) {
  struct Case {
    const char* given;
    const char* stored;
  };
  const Case cases[] = {{" stat ", "STAT"}, {"urgent", ""}, {"Routine", "ROUTINE"}, {"LOW", "LOW"}, {"", ""}};
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  for (const Case& c : cases) {
    WorklistItem item = Item(c.given, "DOE");
    item.REQUESTED_PROCEDURE_PRIORITY = c.given;
    std::int64_t key = 0;
    ASSERT_TRUE(database.InsertItem(item, key));
    EXPECT_EQ(item.WORKLIST_PRKEY, key);
    EXPECT_EQ(item.REQUESTED_PROCEDURE_PRIORITY, c.stored);
  }
  std::vector<WorklistItem> items;
  database.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), items);
  ASSERT_EQ(items.size(), std::size(cases));
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(items[i].REQUESTED_PROCEDURE_PRIORITY, cases[i].stored);

  {
    const SqliteConnection other(path);
    SqliteStatement nulls(other, "SELECT COUNT(*) FROM WORKLIST WHERE MESSAGE IS NULL OR ALLERGIES IS NULL");
    ASSERT_EQ(nulls.Step(), SQLITE_ROW);
    EXPECT_EQ(nulls.ColumnTextAsInt64(0), 0);
  }

  WorklistItem nameless = Item("P", "");
  std::int64_t key = 7;
  EXPECT_FALSE(database.InsertItem(nameless, key));
  EXPECT_EQ(key, 7);
}

TEST_F(WorklistDatabaseTest, DuplicateInsertIsAcceptedAndInsertsNothing) {
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  WorklistItem first = Item("P1", "DOE", "CT");
  first.MESSAGE = "one message";
  std::int64_t key = 0;
  ASSERT_TRUE(database.InsertItem(first, key));

  WorklistItem again = Item("P1", "DOE", "CT");
  again.MESSAGE = "another message";  // MESSAGE does not count
  std::int64_t againKey = 0;
  EXPECT_TRUE(database.InsertItem(again, againKey));
  EXPECT_EQ(againKey, 0);
  EXPECT_EQ(again.WORKLIST_PRKEY, 0);

  WorklistItem otherCase = Item("P1", "Doe", "CT");
  EXPECT_TRUE(database.InsertItem(otherCase, againKey));
  EXPECT_EQ(againKey, 2);
  // The search finds ids in any case of their letters; the comparison stays exact.
  WorklistItem idOtherCase = Item("p1", "DOE", "CT");
  EXPECT_TRUE(database.InsertItem(idOtherCase, againKey));
  EXPECT_EQ(againKey, 3);
  EXPECT_EQ(SelectAll().size(), 3u);
}

TEST_F(WorklistDatabaseTest, TheSearchBeforeAnInsertUsesTheIndex) {
  // Every HL7 order runs it: a table scan here makes each order cost as much as the table is long.
  SqliteConnection db(path);
  SqliteStatement explain(db, "EXPLAIN QUERY PLAN " + BuildSamePatientSelect(Item("P1", "DOE")).sql);
  std::string plan;
  while (explain.Step() == SQLITE_ROW) plan += explain.ColumnText(3) + "\n";
  EXPECT_NE(plan.find("USING INDEX WORKLIST_PATIENT_ID"), std::string::npos) << plan;
}

TEST_F(WorklistDatabaseTest, StudyInstanceUidGeneration) {
  g_CreateStudyUID = 1;
  g_AutoStudyUIDAETitles.Set({"CT1"});
  g_StudyUIDRoot.Set("1.2.3.4");
  struct Case {
    const char* station;
    bool generated;
  };
  const Case cases[] = {{"CT1", true}, {" CT1 ", true}, {"ct1", false}, {"MR1", false}, {"", true}};
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  for (const Case& c : cases) {
    // A patient of its own: " CT1 " is stored as CT1 was, and would be that order sent again.
    WorklistItem item = Item(std::string("P") + c.station, "DOE", "", c.station);
    std::int64_t key = 0;
    ASSERT_TRUE(database.InsertItem(item, key));
    EXPECT_EQ(item.STUDY_INSTANCE_UID.rfind("1.2.3.4.", 0) == 0, c.generated) << c.station;
    if (!c.generated) {
      EXPECT_EQ(item.STUDY_INSTANCE_UID, "") << c.station;
    }
  }

  // The same order sent again is the same order, though its first insertion generated its UID: a
  // resent order once got a second UID and a second row. One that carries another UID is another.
  g_AutoStudyUIDAETitles.Set({});
  WorklistItem order = Item("Q", "ORDER", "", "MR1");
  WorklistItem sameOrder = order;
  std::int64_t key1 = 0, key2 = 0;
  ASSERT_TRUE(database.InsertItem(order, key1));
  ASSERT_TRUE(database.InsertItem(sameOrder, key2));
  EXPECT_NE(key1, 0);
  EXPECT_EQ(key2, 0);
  EXPECT_EQ(sameOrder.STUDY_INSTANCE_UID, "");
  WorklistItem otherStudy = Item("Q", "ORDER", "", "MR1");
  otherStudy.STUDY_INSTANCE_UID = "1.2.840.7";
  ASSERT_TRUE(database.InsertItem(otherStudy, key2));
  EXPECT_NE(key2, 0);
  WorklistItem changed = Item("Q", "ORDER", "CT", "MR1");
  ASSERT_TRUE(database.InsertItem(changed, key2));
  EXPECT_NE(changed.STUDY_INSTANCE_UID, order.STUDY_INSTANCE_UID);

  // A given UID is kept (trimmed), and none is made when generation is off.
  WorklistItem given = Item("R", "GIVEN");
  given.STUDY_INSTANCE_UID = " 1.2.840.1 ";
  ASSERT_TRUE(database.InsertItem(given, key1));
  EXPECT_EQ(given.STUDY_INSTANCE_UID, "1.2.840.1");
  g_CreateStudyUID = 0;
  WorklistItem off = Item("S", "OFF");
  ASSERT_TRUE(database.InsertItem(off, key1));
  EXPECT_EQ(off.STUDY_INSTANCE_UID, "");
}

TEST_F(WorklistDatabaseTest, UpdateIdentifiesTheRowByItsFieldsThenByItsKey) {
  WorklistItem a = Item("P1", "DOE", "CT", "CT1");
  a.STUDY_DESCRIPTION = "first";
  WorklistItem b = a;
  b.STUDY_DESCRIPTION = "second";
  WorklistItem c = Item("P2", "SMITH");
  c.STUDY_INSTANCE_UID = "1.2.840.99";
  Seed({a, b, c});

  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));

  // Matches rows 1 and 2: the lower key is updated, whatever key the item held.
  WorklistItem update = Item("P1", "DOE", "CT", "CT1");
  update.WORKLIST_PRKEY = 3;
  update.STUDY_DESCRIPTION = "updated";
  update.REQUESTED_PROCEDURE_PRIORITY = " high";
  ASSERT_TRUE(database.UpdateItem(update));
  EXPECT_EQ(update.WORKLIST_PRKEY, 1);
  EXPECT_EQ(update.REQUESTED_PROCEDURE_PRIORITY, "HIGH");

  // No identity match and key 0: false; an existing key: that row, its Study UID kept.
  WorklistItem stray = Item("NOPE", "NOBODY");
  EXPECT_FALSE(database.UpdateItem(stray));
  stray.WORKLIST_PRKEY = 3;
  ASSERT_TRUE(database.UpdateItem(stray));
  stray.WORKLIST_PRKEY = 99;
  stray.PATIENT_ID = "ALSO-NOPE";
  EXPECT_FALSE(database.UpdateItem(stray));

  const std::vector<WorklistItem> rows = SelectAll();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].STUDY_DESCRIPTION, "updated");
  EXPECT_EQ(rows[0].REQUESTED_PROCEDURE_PRIORITY, "HIGH");
  EXPECT_EQ(rows[1].STUDY_DESCRIPTION, "second");
  EXPECT_EQ(rows[2].PATIENT_NAME, "NOBODY");
  EXPECT_EQ(rows[2].STUDY_INSTANCE_UID, "1.2.840.99");

  // A UID given by the update replaces the stored one.
  WorklistItem withUid = rows[2];
  withUid.STUDY_INSTANCE_UID = "1.2.840.100";
  ASSERT_TRUE(database.UpdateItem(withUid));
  EXPECT_EQ(SelectAll()[2].STUDY_INSTANCE_UID, "1.2.840.100");

  // The operator's edit by the row's own key: a UID emptied in it is stored empty.
  const WorklistItem opened = SelectAll()[2];
  WorklistItem emptied = opened;
  emptied.STUDY_INSTANCE_UID.clear();
  ASSERT_TRUE(database.UpdateItemByKey(opened, emptied));
  EXPECT_EQ(SelectAll()[2].STUDY_INSTANCE_UID, "");
}

// An order's update wrote all 32 texts: what its message left out was emptied, and it rewrote who
// the order is (another procedure's row became the update's procedure).
TEST_F(WorklistDatabaseTest, AnOrdersUpdateWritesWhatItCarriesAndNeverWhoTheOrderIs) {
  WorklistItem stored = Item("P1", "DOE^JOHN", "CT", "CT1", "20261217");
  stored.ACCESSION_NUMBER = "A1";
  stored.START_TIME = "0930";
  stored.SCHEDULED_STATION_NAME = "CT ROOM";
  Seed({stored});
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));

  // The stored row names no procedure: it is any procedure of its accession.
  WorklistItem update;
  update.PATIENT_ID = " P1 ";
  update.ACCESSION_NUMBER = "A1";
  update.REQUESTED_PROCEDURE_ID = "RP1";
  update.MODALITY = "MR ";
  update.Empty(&WorklistItem::SCHEDULED_STATION_NAME);
  ASSERT_TRUE(database.UpdateItem(update));
  std::vector<WorklistItem> rows = SelectAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PATIENT_NAME, "DOE^JOHN");
  EXPECT_EQ(rows[0].START_DATE, "20261217");
  EXPECT_EQ(rows[0].START_TIME, "0930");
  EXPECT_EQ(rows[0].SCHEDULED_STATION_AE_TITLE, "CT1");
  EXPECT_EQ(rows[0].MODALITY, "MR");
  EXPECT_EQ(rows[0].SCHEDULED_STATION_NAME, "");
  EXPECT_EQ(rows[0].REQUESTED_PROCEDURE_ID, "") << "who the order is never changes";

  // A new order for it changes nothing; a record the operator makes of it is added.
  WorklistItem again = stored;
  again.PATIENT_NAME = "DOE^JOHN (copy)";
  again.REQUESTED_PROCEDURE_ID = "RP2";
  std::int64_t key = 0;
  ASSERT_TRUE(database.InsertOrder(again, key));
  EXPECT_EQ(key, 0);
  EXPECT_EQ(SelectAll().size(), 1u);
  ASSERT_TRUE(database.InsertItem(again, key));
  EXPECT_EQ(SelectAll().size(), 2u);
}

// Rows stored before orders' texts were trimmed hold them as they came; the order that left them,
// padded the same way, still finds them, and its update stores the texts trimmed.
TEST_F(WorklistDatabaseTest, OrdersFindRowsStoredWithTheirPaddingAndStoreTheirTextsTrimmed) {
  {
    SqliteConnection db(path);
    ASSERT_EQ(SqliteStatement(db,
                              "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, "
                              "REQUESTED_PROCEDURE_ID, SCHEDULED_STATION_AE_TITLE) "
                              "VALUES ('P1 ', 'DOE', ' A1', 'RP1 ', 'CT1 ')")
                  .Step(),
              SQLITE_DONE);
  }
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  WorklistItem update = Item("P1 ", "DOE^NEW", "CT", "CT1 ");
  update.ACCESSION_NUMBER = " A1";
  update.REQUESTED_PROCEDURE_ID = "RP1 ";
  ASSERT_TRUE(database.UpdateItem(update));
  std::vector<WorklistItem> rows = SelectAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PATIENT_ID, "P1");
  EXPECT_EQ(rows[0].PATIENT_NAME, "DOE^NEW");
  EXPECT_EQ(rows[0].ACCESSION_NUMBER, "A1");
  EXPECT_EQ(rows[0].SCHEDULED_STATION_AE_TITLE, "CT1");

  // Now stored trimmed, the row is found by the trimmed texts, and by the padded ones.
  WorklistItem cancel = Item("P1 ", "DOE^NEW");
  cancel.ACCESSION_NUMBER = "A1 ";
  cancel.REQUESTED_PROCEDURE_ID = " RP1";
  ASSERT_TRUE(database.DeleteItem(cancel));
  EXPECT_TRUE(SelectAll().empty());
}

// A cancel or an update whose statement fails reports it: a cancel once answered AA whatever its
// DELETE did.
TEST_F(WorklistDatabaseTest, AFailingCancelOrUpdateStatementIsReported) {
  WorklistItem order = Item("P1", "DOE", "CT", "CT1");
  order.ACCESSION_NUMBER = "A1";
  Seed({order});
  {
    SqliteConnection db(path);
    for (const char* trigger :
         {"CREATE TRIGGER KEEP_ROWS BEFORE DELETE ON WORKLIST BEGIN SELECT RAISE(ABORT, 'kept'); END",
          "CREATE TRIGGER KEEP_TEXTS BEFORE UPDATE ON WORKLIST BEGIN SELECT RAISE(ABORT, 'kept'); END"})
      ASSERT_EQ(SqliteStatement(db, trigger).Step(), SQLITE_DONE);
  }
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  EXPECT_FALSE(database.DeleteItem(order));
  WorklistItem update = order;
  update.STUDY_DESCRIPTION = "changed";
  EXPECT_FALSE(database.UpdateItem(update));
  EXPECT_EQ(SelectAll().size(), 1u);
}

// A real second writer: the sqlite3 command line holds an exclusive lock; the insert waits under
// the busy rule and succeeds once the lock is released.
TEST_F(WorklistDatabaseTest, WaitsForAnotherProcessHoldingAnExclusiveLock) {
  const std::string marker = folder + "/locked";
  const std::string command = "/usr/bin/sqlite3 '" + path + "' > /dev/null";
  FILE* cli = popen(command.c_str(), "w");
  ASSERT_NE(cli, nullptr);
  std::fprintf(cli, "BEGIN EXCLUSIVE;\n.output %s\nSELECT 'locked';\n.output stdout\n", marker.c_str());
  std::fflush(cli);
  const auto locked = [&] {
    return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0;
  };
  for (int i = 0; i < 30000 && !locked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(locked());

  auto insert = std::async(std::launch::async, [&] {
    WorklistDatabase database;
    if (!database.Open(path)) return false;
    WorklistItem item = Item("P", "WAITED");
    std::int64_t key = 0;
    return database.InsertItem(item, key) && key == 1;
  });
  // While the lock is held the insert cannot have finished.
  EXPECT_EQ(insert.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  std::fprintf(cli, "COMMIT;\n");
  pclose(cli);
  EXPECT_TRUE(insert.get());
  EXPECT_EQ(SelectAll().size(), 1u);
}

// A transaction whose commit leaves the log alone: its pages reach the file only with CheckpointLog,
// and only a log grown past SQLite's threshold calls for it. The connection checkpoints at its
// commits again afterwards.
TEST_F(WorklistDatabaseTest, CheckpointLaterLeavesTheLogUntilAsked) {
  const auto fileSize = [&] { return std::filesystem::file_size(path); };
  const auto insertOrder = [](WorklistDatabase& database, const std::string& id, std::size_t bytes) {
    WorklistItem item = Item(id, "DOE^JOHN");
    item.MESSAGE = std::string(bytes, 'X');
    std::int64_t key = 0;
    return database.InsertItem(item, key);
  };
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  bool due = true;
  EXPECT_TRUE(database.InOneTransactionCheckpointLater([&] { insertOrder(database, "P1", 100); }, due));
  EXPECT_FALSE(due) << "a small transaction";

  const auto before = fileSize();
  constexpr std::size_t kLarge = 8 * 1024 * 1024;
  EXPECT_TRUE(database.InOneTransactionCheckpointLater([&] { insertOrder(database, "P2", kLarge); }, due));
  EXPECT_TRUE(due);
  EXPECT_LT(fileSize(), before + kLarge) << "the commit did not checkpoint";
  database.CheckpointLog();
  EXPECT_GE(fileSize(), before + kLarge);

  const auto checkpointed = fileSize();
  EXPECT_TRUE(database.InOneTransaction([&] { insertOrder(database, "P3", kLarge); }));
  EXPECT_GE(fileSize(), checkpointed + kLarge) << "an ordinary commit checkpoints as before";
  EXPECT_EQ(SelectAll().size(), 3u);
}

// The operator's save of a record opened before an order's update: only the texts the operator
// changed are written, by the row's own key. It wrote the whole record as opened, which put back
// what the update had changed, its message included.
TEST_F(WorklistDatabaseTest, AnEditWritesOnlyWhatTheOperatorChangedIntoItsRowAndNeverMakesItAgain) {
  struct Case {
    const char* what;
    std::function<void(WorklistItem&)> change;
    const char* modality;
    const char* station;
  };
  const Case cases[] = {
      {"the modality alone", [](WorklistItem& r) { r.MODALITY = "MR"; }, "MR", "ROOM9"},
      {"the station too",
       [](WorklistItem& r) {
         r.MODALITY = "MR";
         r.SCHEDULED_STATION_NAME = "ROOM2";
       },
       "MR", "ROOM2"},
      // Given back padded or in another case, as the editor may: the texts as stored.
      {"nothing",
       [](WorklistItem& r) {
         r.PATIENT_NAME += " ";
         r.REQUESTED_PROCEDURE_PRIORITY = "routine";
       },
       "CT", "ROOM9"},
  };
  WorklistDatabase database;
  ASSERT_TRUE(database.Open(path));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorklistItem row = Item("P1", "DOE^JANE", "CT", "CT1", "20261215");
    row.START_TIME = "1500";
    row.SCHEDULED_STATION_NAME = "CTROOM1";
    row.REQUESTED_PROCEDURE_PRIORITY = "ROUTINE";
    row.MESSAGE = "MSH|NW";
    row.ACCESSION_NUMBER = c.what;  // an order of its own
    std::int64_t key = 0;
    ASSERT_TRUE(database.InsertItem(row, key));
    const WorklistItem opened = row;

    // An order's update while the editor is open.
    WorklistItem update = opened;
    update.SCHEDULED_STATION_NAME = "ROOM9";
    update.START_TIME = "1700";
    update.MESSAGE = "MSH|SC";
    ASSERT_TRUE(database.UpdateItem(update));

    WorklistItem edited = opened;
    c.change(edited);
    ASSERT_TRUE(database.UpdateItemByKey(opened, edited));
    std::vector<WorklistItem> rows;
    database.SelectItems({"SELECT * FROM WORKLIST WHERE WORKLIST_PRKEY = " + std::to_string(key), {}}, rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].MODALITY, c.modality);
    EXPECT_EQ(rows[0].SCHEDULED_STATION_NAME, c.station);
    EXPECT_EQ(rows[0].START_TIME, "1700") << "the order's, untouched by the operator";
    EXPECT_EQ(rows[0].PATIENT_NAME, "DOE^JANE");
    EXPECT_EQ(rows[0].REQUESTED_PROCEDURE_PRIORITY, "ROUTINE");
    EXPECT_EQ(rows[0].MESSAGE, "MSH|SC") << "the row's message, not the opened copy's";
    EXPECT_TRUE(edited == rows[0] && edited.MESSAGE == rows[0].MESSAGE) << "handed back as it stands";
    EXPECT_EQ(edited.WORKLIST_PRKEY, key);
  }
  EXPECT_EQ(SelectAll().size(), std::size(cases));

  // A row gone meanwhile (a cancel) stays gone, changed or not, and a record of no row writes none.
  WorklistItem opened = SelectAll()[0];
  ASSERT_TRUE(database.DeleteItemByKey(opened.WORKLIST_PRKEY));
  for (const bool changed : {true, false}) {
    WorklistItem edited = opened;
    if (changed) edited.MODALITY = "US";
    EXPECT_FALSE(database.UpdateItemByKey(opened, edited));
  }
  opened.WORKLIST_PRKEY = 0;
  WorklistItem unsaved = opened;
  unsaved.MODALITY = "US";
  EXPECT_FALSE(database.UpdateItemByKey(opened, unsaved));
  EXPECT_EQ(SelectAll().size(), std::size(cases) - 1);
  for (const WorklistItem& left : SelectAll()) EXPECT_NE(left.MODALITY, "US");
}
