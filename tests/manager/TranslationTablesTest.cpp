// The Hebrew, Arabic, Chinese, Japanese, Korean, Dutch, Swedish, Polish, Ukrainian, Russian,
// Turkish and Hindi interface tables, read straight from their rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "manager/ui/TranslationTable.h"
#include "platform/Text.h"

namespace {

struct Language {
  // Becomes the last part of the test names, so it must be unique in the list and hold only ASCII
  // letters, digits or underscores, as GoogleTest demands.
  const char* name;
  const TranslationTable* table;
  // The exact number of rows the table must have. Adding or removing a row means changing this
  // number too.
  std::size_t rows;
};

// GoogleTest finds this function through the parameter's type and prints the name in its messages.
// Without it a failing parameter would be shown as raw bytes.
void PrintTo(const Language& language, std::ostream* out) { *out << language.name; }

// Each entry runs all the parameterised tests below. The counts differ because some tables hold
// extra keys; Dutch, for instance, has a row "Hindi" beside the marked "&Hindi". The Romanian
// table has no rows, could answer none of the looked-up texts, and so has a test of its own at the
// end.
const Language kLanguages[] = {
    {"Hebrew", &g_HebrewTranslationTable, 262},       {"Arabic", &g_ArabicTranslationTable, 253},
    {"Chinese", &g_ChineseTranslationTable, 253},     {"Japanese", &g_JapaneseTranslationTable, 263},
    {"Korean", &g_KoreanTranslationTable, 254},       {"Dutch", &g_DutchTranslationTable, 254},
    {"Swedish", &g_SwedishTranslationTable, 255},     {"Polish", &g_PolishTranslationTable, 254},
    {"Ukrainian", &g_UkrainianTranslationTable, 253}, {"Russian", &g_RussianTranslationTable, 253},
    {"Turkish", &g_TurkishTranslationTable, 253},     {"Hindi", &g_HindiTranslationTable, 253},
};

// Every text the manager passes to the lookup that these tables answer (captions, labels, list
// headings, tooltips, menu items, messages, the two about-box keys).
constexpr std::string_view kLookedUpTexts[] = {
    "OK",
    "Cancel",
    "Close",
    "Telephone Number",
    "Today",
    "Yesterday",
    "Last 7 days",
    "Search Dates",
    "Search All",
    "Patient Name",
    "Patient ID",
    "Sex",
    "Search Database",
    "Modality",
    "Status",
    "Clear Fields",
    "Date of birth",
    "Birth Date",
    "Study Description",
    "Study date from",
    "Study date to",
    "Setup",
    "Guide",
    "Log Folder",
    "Report",
    "Query Options",
    "Import HL7 Message From File",
    "Query DICOM Worklist Node",
    "Program Information",
    "DICOM Network Log",
    "Send Record",
    "Accession Number",
    "Referring Physician",
    "Minimize To Tray",
    "Worklist Database",
    "Worklist Data",
    "Search Results",
    "Requesting Physician",
    "Requested Procedure",
    "Requested Procedure ID",
    "Start Date",
    "Start Time",
    "Scheduled AE Title",
    "Scheduled Station Name",
    "View Record",
    "Edit Record",
    "Duplicate Record",
    "Send Record To HL7 Node",
    "Export Record",
    "Copy Record To Clipboard",
    "Delete Record",
    "Create New Record",
    "Import HL7 Data From File",
    "Query Other Worklist",
    "Compose And Send HL7 Message",
    "Compare HL7 Messages",
    "Address",
    "Exit",
    "Quick Start Guide",
    "Language",
    "About",
    "Open Log Folder",
    "Select Interface Language",
    "Scheduled Performing Physician Name",
    "Reading Physician",
    "&English",
    "&French",
    "Ger&man",
    "&Italian",
    "&Spanish",
    "&Portuguese",
    "&Greek",
    "&Hebrew",
    "&Arabic",
    "&Chinese",
    "&Japanese",
    "&Korean",
    "&Dutch",
    "S&wedish",
    "Po&lish",
    "R&omanian",
    "&Bulgarian",
    "&Albanian",
    "&Turkish",
    "&Russian",
    "&Ukrainian",
    "&Hindi",
    "DICOM Configuration",
    "DICOM AE Title",
    "HL7 Configuration",
    "Auto-insertion of HL7 messages",
    "Enable Debug Mode",
    "Browse...",
    "Never",
    "Older than 7 days",
    "Older than 14 days",
    "Older than 1 month",
    "Older than 3 months",
    "Run the server as service",
    "Send Acknowledgement",
    "In incoming queries use the Client AE Title when the tag 0040,0001 is empty",
    "Create Study UI for all AE Titles",
    "Create Study UI for AE Titles on the list",
    "Insert AE Title",
    "Edit AE Title...",
    "Delete AE Title",
    "Automatic Study UI Creation",
    "Program Setup",
    "Monitoring folder for auto-insertion of HL7 messages (*.txt,*.hl7)",
    "Erase HL7 messages after insertion",
    "Auto delete HL7 records from DB",
    "Sending Application",
    "Sending Facility",
    "Default Charset",
    "DICOM Port",
    "IP Address",
    "Study UI Root",
    "List of AE Titles for automatic Study UI creation",
    "HL7 Port",
    "Don't Create Study UI Automatically",
    "Create new record if update fails (does not exist)",
    "Select monitoring folder:",
    "Value",
    "View HL7 Message...",
    "Create Study UI",
    "Edit Worklist Record",
    "Create New Worklist Record",
    "Field",
    "Import Worklist Record",
    "Update Worklist Record",
    "Delete Worklist Record",
    "View Worklist Record",
    "(*) = required field",
    "Search Criteria (Optional)",
    "Query DICOM Node",
    "Query Results",
    "View",
    "Import",
    "Log File...",
    "Modality Type",
    "Modality AE Title",
    "Worklist AE Title",
    "Copy Message To Clipboard",
    "Position",
    "Select First File",
    "Select Second File",
    "Receiving Application and Facility",
    "Export To File...",
    "Export to HTML file...",
    "Import From File...",
    "Load Default",
    "Study UI Setup...",
    "Open HL7 Sample File...",
    "Database To HL7 Field Mapping",
    "HL7 Field Mapping Files (*.hfm)|*.hfm||",
    "HL7 Message Comparison",
    "Send To HL7 Host",
    "HL7 Message Viewer",
    "Send",
    "Load From File...",
    "Paste From Clipboard",
    "HL7 Message",
    "Send HL7 Message",
    "Receiving Application",
    "Receiving Facility",
    "* Different components in the same position are separated with the character '^'",
    "* If the \"Component\" is equal to 0 the field gets the whole value of the current position even though "
    "it contains '^'",
    "Port",
    "IP Address / Hostname",
    "Segment",
    "Component",
    "AE Title",
    "All",
    "Last 7 Days",
    "Delete",
    "Service ID",
    "Service",
    "Role",
    "Peer AE Title",
    "Service Result",
    "Succeeded",
    "Failed",
    "Network Log",
    "Network Report",
    "Copy To Clipboard",
    "Export To Text File...",
    "Kill Connection",
    "Refresh",
    "Network Log (Service ID:%04XH)",
    "Service Date",
    "Service Time",
    "Service Duration",
    "Copywrite Warning",
    "Disclaimer",
    "The specified database does not exist",
    "Memory allocation error",
    "Failed operation",
    "Incomplete answer",
    "The Study UI root is not a valid UID root: use numbers separated by dots, without leading zeros",
    "The file cannot be used: what this dialog shows is not what it holds",
    "Replace the file that cannot be used with what this dialog shows? What it holds is then lost",
    "the number is larger than 2147483647, the largest a mapping file holds",
    "The Study UI root is too long for UIDs of its own form: Study Instance UIDs will be made in the 2.25 "
    "form",
    "Successful operation",
    "The file could not be created",
    "The file could not be found",
    "The file could not be read",
    "The file could not be written",
    "The SQL database is not accessible",
    "Clipboard error",
    "The server could not be started as service",
    "You must have administrator rights to install the service",
    "You must have administrator rights to stop the service",
    "The configuration folder could not be found",
    "The file loaded successfully",
    "The file could not be opened",
    "The file is not a HL7 mapping file",
    "Please insert an IP address or Hostname",
    "Please insert a valid port number",
    "The file saved successfully",
    "The file has no data",
    "The message could not be sent",
    "The message was sent successfully",
    "Starting or stopping the service requires Administrator privileges. Please run the program as "
    "Administrator",
    "The value cannot be null",
    "Please select a valid port",
    "The message was imported successfully",
    "The message could not be imported",
    "The command %s is not supported",
    "The field \"PATIENT ID\" is empty",
    "The field \"PATIENT NAME\" is empty",
    "The record could not be created",
    "The record was created successfully",
    "The record was updated successfully",
    "The record could not be updated",
    "The OpenSCManager failed",
    "The CreateService failed",
    "A circular service dependency was specified.",
    "The display name already exists in the service control manager database either as a service name or as "
    "another display name.",
    "The handle to the specified service control manager database is invalid.",
    "The specified service name is invalid.",
    "A parameter that was specified is invalid.",
    "The user account name specified in the lpServiceStartName parameter does not exist.",
    "The specified service already exists in this database.",
    "The specified service already exists in this database and has been marked for deletion.",
    "This message does not contain HL7 segments",
    "The message was updated successfully",
    "The message could not be updated",
    "The message was deleted successfully",
    "The message could not be deleted",
    "The new record is empty",
    "The record could not be imported",
    "The selected record(s) will be deleted.\nAre you sure?",
};

// Texts the manager looks up that no table of these languages answers: they stay English.
constexpr std::string_view kStaysEnglish[] = {
    "Reraz Worklist Server",
    "About Reraz Worklist Server",
    "Debug Mode",
    "Echo",
    "...",
    "#",
    "Serbia&n",
    "Serbian",
    "_LANGUAGES_",
    "Failed (time out)",
    "Aborted",
    "Canceled",
    "Unsupported",
    "PATIENT ID:",
    "PATIENT ID",
    "STUDY INSTANCE UID:",
    "MSH",
    "PID",
    "OBX",
    "Edit Value",
    "0",
    "The parameters could not be written to HKEY_LOCL_MACINE\nYou must have administrator rights",
    "The sevice log file could not be created",
    "The file %s not found",
};

// The fixed English texts of the main window's 20 tooltips.
constexpr std::string_view kTooltipTexts[] = {
    "Delete Record",
    "View Record",
    "Copy Record To Clipboard",
    "Compose And Send HL7 Message",
    "Create New Record",
    "Edit Record",
    "Duplicate Record",
    "Compare HL7 Messages",
    "Exit",
    "Program Setup",
    "Database To HL7 Field Mapping",
    "Select Interface Language",
    "Import HL7 Message From File",
    "Query DICOM Worklist Node",
    "Program Information",
    "DICOM Network Log",
    "Quick Start Guide",
    "Open Log Folder",
    "Send Record",
    "Export Record",
};

// Works on its own copy of the text, so the caller's string stays as it was. The part must not be
// empty: an empty part is found at every position and erases nothing, so the loop would never end.
std::string RemoveAll(std::string text, std::string_view part) {
  // After a cut the search goes on at the same position, where the rest of the text has moved up.
  // "E&xit" without "&" is cut at 1 and becomes "Exit"; five full stops without "..." leave two.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
    text.erase(at, part.size());
  return text;
}

// What a table answers for a trimmed text: its own rows first-wins, each followed by the pair
// without '&' and "..." when the key's first '&' or "..." stands after its first character.
std::map<std::string, std::string, std::less<>> Answers(const TranslationTable& table) {
  // The transparent comparison std::less<> lets find and count take a string_view without building
  // a std::string for each question.
  std::map<std::string, std::string, std::less<>> answers;
  for (std::size_t i = 0; i < table.count; ++i) {
    const TranslationRow& row = table.rows[i];
    // emplace leaves an existing key alone, which is what makes the first row win. The row itself
    // goes in before its stripped pair. A stripped pair from an earlier row therefore also wins
    // over a later row that has this very key.
    answers.emplace(std::string(row.first), std::string(row.second));
    const std::size_t amp = row.first.find('&');
    const std::size_t dots = row.first.find("...");
    // npos is larger than 0, so it has to be ruled out before the position is compared. "E&xit"
    // has its mark at 1 and qualifies. "&Quick Start Guide..." has its mark at 0 but qualifies
    // through its dots. "&Hindi" has a mark at 0 and no dots, so it gives no second pair.
    if ((amp != std::string_view::npos && amp > 0) || (dots != std::string_view::npos && dots > 0)) {
      std::string key = RemoveAll(RemoveAll(std::string(row.first), "&"), "...");
      // Key and text are stripped alike, and the dots go wherever they stand. The Hebrew guide row
      // keeps them at the front of its text, and "Quick Start Guide" still gets an answer without
      // any.
      if (key != row.first) answers.emplace(key, RemoveAll(RemoveAll(std::string(row.second), "&"), "..."));
    }
  }
  return answers;
}

// Looks for the exact text: nothing is trimmed and case counts. An empty optional means that the
// table has no answer. The whole map is built again on every call, so a test that asks for many
// texts calls Answers once and keeps the result.
std::optional<std::string> Answer(const TranslationTable& table, std::string_view text) {
  const auto answers = Answers(table);
  const auto found = answers.find(text);
  if (found == answers.end()) return std::nullopt;
  // Returns a copy, since the map goes away with this call.
  return found->second;
}

// Lists the printf-style placeholders in the order in which they stand, so two texts can be
// compared for number, kind and order at once.
std::vector<std::string> Placeholders(std::string_view text) {
  // A percent sign, then any flags, width or precision, then one conversion letter: "(Service
  // ID:%04XH)" yields "%04X" and leaves the H out. A blank is one of the flags, so a percent sign
  // followed by a word can match as well: "50% done" would yield "% d". Static, so the pattern is
  // compiled once.
  static const std::regex placeholder("%[-+ #0-9.]*[sdiuxXc]");
  std::vector<std::string> found;
  // The regex iterator walks over a std::string and keeps positions in it, so the copy must live
  // until the loop is done.
  const std::string copy(text);
  for (auto it = std::sregex_iterator(copy.begin(), copy.end(), placeholder); it != std::sregex_iterator();
       ++it)
    found.push_back(it->str());
  return found;
}

// Has no state and selects no language: the tests under it read the rows directly, so neither the
// right-to-left fix-ups nor the dictionaries play a part.
class TranslationTables : public testing::TestWithParam<Language> {};

TEST_P(TranslationTables, HoldsTheRowsOfTheLanguageEachKeyOnceAndTrimmed) {
  const TranslationTable& table = *GetParam().table;
  // Stops the test, because the loop would read through this pointer.
  ASSERT_NE(table.rows, nullptr);
  EXPECT_EQ(table.count, GetParam().rows);
  std::vector<std::string_view> keys;
  for (std::size_t i = 0; i < table.count; ++i) {
    const TranslationRow& row = table.rows[i];
    // Adds the row's key to each failure message inside the loop; the checks themselves do not say
    // which row they look at.
    SCOPED_TRACE(std::string(row.first));
    EXPECT_FALSE(row.first.empty());
    EXPECT_FALSE(row.second.empty());
    // The lookup trims the text it is asked for, so a key with a blank at either end could never
    // be found.
    EXPECT_EQ(Trim(row.first), row.first);
    EXPECT_EQ(Trim(row.second), row.second);
    // A mark left in a translation would reach the screen in places that show the stored text, and
    // RemoveAll would only take it out of the stripped pairs.
    EXPECT_EQ(row.second.find('&'), std::string_view::npos) << "a translation carries no mnemonic mark";
    // U+2026 looks like three full stops but is one character. A search for "..." would miss it,
    // so the pair for "Quick Start Guide" would keep its dots.
    EXPECT_EQ(row.second.find("\u2026"), std::string_view::npos) << "an ellipsis is three full stops";
    keys.push_back(row.first);
  }
  // Sorting puts equal keys side by side, where adjacent_find sees them. Only the list of views is
  // sorted; the table keeps its row order, which kRowCases relies on. A repeated key matters
  // because the first row wins and the text of the second would never be shown.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

// A text counts as answered by a row of its own or by a stripped pair. In Chinese "Exit" has no
// row and passes through "E&xit".
TEST_P(TranslationTables, AnswersEveryLookedUpText) {
  const auto answers = Answers(*GetParam().table);
  for (std::string_view text : kLookedUpTexts) EXPECT_TRUE(answers.count(text)) << text;
}

// Guards against a new row that answers one of these texts by accident. A row "Serbia&n", for
// example, would break two entries at once: its own key, and "Serbian" through the stripped pair,
// since its mark stands at 6.
TEST_P(TranslationTables, LeavesTheUntranslatedTextsEnglish) {
  const auto answers = Answers(*GetParam().table);
  for (std::string_view text : kStaysEnglish) EXPECT_FALSE(answers.count(text)) << text;
}

TEST_P(TranslationTables, KeepsPlaceholdersLineFeedsAndFilterPatterns) {
  const TranslationTable& table = *GetParam().table;
  for (std::size_t i = 0; i < table.count; ++i) {
    const TranslationRow& row = table.rows[i];
    SCOPED_TRACE(std::string(row.first));
    // Compares the lists in order, because the arguments are passed by position. A placeholder may
    // move within the sentence, as in the Chinese "%s 命令不受支持", but it may not be dropped, added,
    // changed or swapped with another.
    EXPECT_EQ(Placeholders(row.first), Placeholders(row.second));
    // A message keeps its line breaks: the question about deleting records has one, and so must
    // its translation.
    EXPECT_EQ(std::count(row.first.begin(), row.first.end(), '\n'),
              std::count(row.second.begin(), row.second.end(), '\n'));
    // Everything from the first bar on belongs to the file filter and must stay the same byte for
    // byte. In "HL7 Field Mapping Files (*.hfm)|*.hfm||" this is "|*.hfm||", so only the
    // description before it may be translated, and it may not contain a bar of its own.
    const std::size_t bar = row.first.find('|');
    if (bar != std::string_view::npos) {
      const std::size_t textBar = row.second.find('|');
      // Without a bar the substr below would be called with npos and throw, so the test ends here.
      ASSERT_NE(textBar, std::string_view::npos);
      EXPECT_EQ(row.second.substr(textBar), row.first.substr(bar));
    }
  }
}

TEST_P(TranslationTables, TooltipsFitTheirBuffer) {
  for (std::string_view text : kTooltipTexts) {
    const auto answer = Answer(*GetParam().table, text);
    // Has to stop the test, since the next line reads the optional. The tooltips after a missing
    // one are then not checked for this language.
    ASSERT_TRUE(answer) << text;
    // Counts UTF-16 units, not UTF-8 bytes: a Cyrillic letter counts as one here although it takes
    // two bytes in the table. A tooltip of 79 units passes, one of 80 fails.
    EXPECT_LE(Utf16Length(*answer), 79u) << text;
  }
}

// These two keys are short names for whole paragraphs, so a missing or untranslated entry would
// put the bare key into the about box.
TEST_P(TranslationTables, GivesTheAboutBoxParagraphsNotTheirKeys) {
  for (std::string_view key : {std::string_view("Copywrite Warning"), std::string_view("Disclaimer")}) {
    const auto answer = Answer(*GetParam().table, key);
    ASSERT_TRUE(answer) << key;
    EXPECT_NE(*answer, key);
    // "Copywrite Warning" has 17 characters and "Disclaimer" 10, so a mere translation of the
    // title is likely to stay under this limit, while a real paragraph passes it.
    EXPECT_GT(Utf16Length(*answer), 40u) << key;
  }
  // The optional is read without a check, because the loop has already ended the test if
  // "Disclaimer" has no answer. The abbreviation must stay in Latin letters in every script.
  EXPECT_NE(Answer(*GetParam().table, "Disclaimer")->find("FDA"), std::string::npos);
}

// Creates the tests above once for each entry of kLanguages.
INSTANTIATE_TEST_SUITE_P(Languages, TranslationTables, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<Language>& info) {
                           // Puts the language's name at the end of each test name instead of a
                           // running number, so one language can be picked with a test filter.
                           return std::string(info.param.name);
                         });

// Rows whose place and text the languages fix: row index -> key and text.
struct RowCase {
  const TranslationTable* table;
  // Used in failure messages only; the table pointer decides what is read.
  const char* language;
  // Counted from 0. A row inserted or removed further up shifts all rows behind it, and their
  // cases have to follow.
  std::size_t index;
  std::string_view key;
  // The text exactly as stored, before any right-to-left fix-up. The Hebrew "Edit AE Title..." has
  // its dots at the end here, although the lookup shows them in front.
  std::string_view text;
};

// The tables do not share one order: row 72 is "&Hebrew" in Hebrew and "&Arabic" in Arabic. The
// keys can differ as well, as row 159 is "E&xit" in Chinese but "Exit" in Japanese. "Last 7 days"
// and "Last 7 Days" are two rows because case counts in keys; Dutch even gives them different
// texts.
const RowCase kRowCases[] = {
    {&g_HebrewTranslationTable, "Hebrew", 57, "E&xit", "יציאה"},
    {&g_HebrewTranslationTable, "Hebrew", 58, "&Quick Start Guide...", "...מדריך התחלה מהירה"},
    {&g_HebrewTranslationTable, "Hebrew", 22, "Guide", "הדרכה"},
    {&g_HebrewTranslationTable, "Hebrew", 104, "Edit AE Title...", "ערוך כותרת AE..."},
    {&g_HebrewTranslationTable, "Hebrew", 92, "Browse...", "...חיפוש"},
    {&g_HebrewTranslationTable, "Hebrew", 121, "Select monitoring folder:", ":בחר תיקיית ניטור"},
    {&g_HebrewTranslationTable, "Hebrew", 24, "Report", "\"דו\"ח\""},
    {&g_HebrewTranslationTable, "Hebrew", 183, "Network Report", "\"דו\"ח רשת\""},
    {&g_HebrewTranslationTable, "Hebrew", 72, "&Hebrew", "עברית"},
    {&g_HebrewTranslationTable, "Hebrew", 86, "&Hindi", "הינדי"},
    {&g_HebrewTranslationTable, "Hebrew", 222, "The command %s is not supported",
     "הפקודה \u200E%s אינה נתמכת"},
    {&g_HebrewTranslationTable, "Hebrew", 223, "The field \"PATIENT ID\" is empty",
     "השדה \"PATIENT ID\" ריק"},
    {&g_HebrewTranslationTable, "Hebrew", 6, "Last 7 days", "7 הימים האחרונים"},
    {&g_ArabicTranslationTable, "Arabic", 38, "Exit", "خروج"},
    {&g_ArabicTranslationTable, "Arabic", 72, "&Arabic", "عربية"},
    {&g_ArabicTranslationTable, "Arabic", 113, "View HL7 Message...", "عرض رسالة HL7..."},
    {&g_ArabicTranslationTable, "Arabic", 144, "Browse...", "...تصفح"},
    {&g_ArabicTranslationTable, "Arabic", 206, "Export To Text File...", "...تصدير إلى ملف نصي"},
    {&g_ArabicTranslationTable, "Arabic", 198, "Succeeded", "نجح"},
    {&g_ArabicTranslationTable, "Arabic", 199, "Failed", "فشل"},
    {&g_ArabicTranslationTable, "Arabic", 209, "Network Log (Service ID:%04XH)",
     "سجل الشبكة (معرف الخدمة:%04XH)"},
    {&g_ArabicTranslationTable, "Arabic", 163, "Select monitoring folder:", ":حدد مجلد المراقبة"},
    {&g_ArabicTranslationTable, "Arabic", 86, "OK", "موافق"},
    {&g_ArabicTranslationTable, "Arabic", 223, "HL7 Field Mapping Files (*.hfm)|*.hfm||",
     "ملفات تعيين حقول HL7 (*.hfm)|*.hfm||"},
    {&g_ArabicTranslationTable, "Arabic", 123, "The field \"PATIENT ID\" is empty",
     "الحقل \"PATIENT ID\" فارغ"},
    {&g_ChineseTranslationTable, "Chinese", 0, "OK", "确定"},
    {&g_ChineseTranslationTable, "Chinese", 22, "Modality", "设备"},
    {&g_ChineseTranslationTable, "Chinese", 219, "The OpenSCManager failed", "OpenSCManager失败"},
    {&g_ChineseTranslationTable, "Chinese", 194, "You must have administrator rights to install the service",
     "您必须具有管理员权限才能安装服务"},
    {&g_ChineseTranslationTable, "Chinese", 171, "&Chinese", "中文"},
    {&g_ChineseTranslationTable, "Chinese", 13, "Last 7 days", "过去7天"},
    {&g_ChineseTranslationTable, "Chinese", 14, "Last 7 Days", "过去7天"},
    {&g_ChineseTranslationTable, "Chinese", 236, "The selected record(s) will be deleted.\nAre you sure?",
     "选定的记录将被删除。\n您确定吗？"},
    {&g_ChineseTranslationTable, "Chinese", 77, "HL7 Field Mapping Files (*.hfm)|*.hfm||",
     "HL7 字段映射文件 (*.hfm)|*.hfm||"},
    {&g_ChineseTranslationTable, "Chinese", 159, "E&xit", "退出"},
    {&g_ChineseTranslationTable, "Chinese", 160, "&Quick Start Guide...", "快速入门指南..."},
    {&g_ChineseTranslationTable, "Chinese", 82, "Network Log (Service ID:%04XH)", "网络日志 (服务 ID:%04XH)"},
    {&g_ChineseTranslationTable, "Chinese", 212, "The command %s is not supported", "%s 命令不受支持"},
    {&g_JapaneseTranslationTable, "Japanese", 0, "OK", "OK"},
    {&g_JapaneseTranslationTable, "Japanese", 172, "&Japanese", "日本語"},
    {&g_JapaneseTranslationTable, "Japanese", 173, "&Korean", "韓国語"},
    {&g_JapaneseTranslationTable, "Japanese", 159, "Exit", "終了"},
    {&g_JapaneseTranslationTable, "Japanese", 160, "Quick Start Guide", "クイックスタートガイド"},
    {&g_JapaneseTranslationTable, "Japanese", 41, "Succeeded", "成功"},
    {&g_JapaneseTranslationTable, "Japanese", 42, "Failed", "失敗"},
    {&g_JapaneseTranslationTable, "Japanese", 13, "Last 7 days", "過去7日間"},
    {&g_JapaneseTranslationTable, "Japanese", 14, "Last 7 Days", "過去7日間"},
    {&g_KoreanTranslationTable, "Korean", 0, "OK", "확인"},
    {&g_KoreanTranslationTable, "Korean", 173, "&Korean", "한국어"},
    {&g_KoreanTranslationTable, "Korean", 159, "Exit", "종료"},
    {&g_KoreanTranslationTable, "Korean", 160, "Quick Start Guide", "빠른 시작 가이드"},
    {&g_KoreanTranslationTable, "Korean", 13, "Last 7 days", "지난 7일"},
    {&g_KoreanTranslationTable, "Korean", 14, "Last 7 Days", "지난 7일"},
    {&g_DutchTranslationTable, "Dutch", 0, "OK", "OK"},
    {&g_DutchTranslationTable, "Dutch", 159, "E&xit", "Afsluiten"},
    {&g_DutchTranslationTable, "Dutch", 160, "&Quick Start Guide...", "Snelstartgids..."},
    {&g_DutchTranslationTable, "Dutch", 184, "Hindi", "Hindi"},
    {&g_DutchTranslationTable, "Dutch", 121, "Compose And Send HL7 Message",
     "HL7-bericht opstellen en verzenden"},
    {&g_DutchTranslationTable, "Dutch", 13, "Last 7 days", "Laatste 7 dagen"},
    {&g_DutchTranslationTable, "Dutch", 14, "Last 7 Days", "Laatste 7 Dagen"},
    {&g_DutchTranslationTable, "Dutch", 25, "Date of birth", "Geboortedatum"},
    {&g_DutchTranslationTable, "Dutch", 26, "Birth Date", "Geboortedatum"},
    {&g_DutchTranslationTable, "Dutch", 101, "Search Results", "Zoekresultaten"},
    {&g_DutchTranslationTable, "Dutch", 87, "Query Results", "Zoekresultaten"},
    {&g_DutchTranslationTable, "Dutch", 77, "Database To HL7 Field Mapping",
     "Database naar HL7-veldtoewijzing"},
    {&g_DutchTranslationTable, "Dutch", 41, "Succeeded", "Geslaagd"},
    {&g_DutchTranslationTable, "Dutch", 42, "Failed", "Mislukt"},
    {&g_DutchTranslationTable, "Dutch", 78, "HL7 Field Mapping Files (*.hfm)|*.hfm||",
     "HL7-veldtoewijzingsbestanden (*.hfm)|*.hfm||"},
    {&g_DutchTranslationTable, "Dutch", 237, "The selected record(s) will be deleted.\nAre you sure?",
     "De geselecteerde record(s) zullen worden verwijderd.\nWeet u het zeker?"},
    {&g_SwedishTranslationTable, "Swedish", 44, "Setup", "Inställning"},
    {&g_SwedishTranslationTable, "Swedish", 159, "E&xit", "Avsluta"},
    {&g_SwedishTranslationTable, "Swedish", 160, "&Quick Start Guide...", "Snabbstartsguide..."},
    {&g_SwedishTranslationTable, "Swedish", 2, "Close", "Stäng"},
    {&g_SwedishTranslationTable, "Swedish", 83, "Network Log (Service ID:%04XH)",
     "Nätverkslogg (Tjänste-ID:%04XH)"},
    {&g_SwedishTranslationTable, "Swedish", 214, "The command %s is not supported",
     "Kommandot %s stöds inte"},
    {&g_SwedishTranslationTable, "Swedish", 88, "Import HL7 Message From File",
     "Importera HL7-meddelande från fil"},
    {&g_SwedishTranslationTable, "Swedish", 41, "Succeeded", "Lyckades"},
    {&g_SwedishTranslationTable, "Swedish", 42, "Failed", "Misslyckades"},
    {&g_SwedishTranslationTable, "Swedish", 78, "HL7 Field Mapping Files (*.hfm)|*.hfm||",
     "HL7-fältmappningsfiler (*.hfm)|*.hfm||"},
    {&g_SwedishTranslationTable, "Swedish", 194,
     "The parameters could not be written to HKEY_LOCAL_MACINE\nYou must have administrator rights",
     "Parametrarna kunde inte skrivas till HKEY_LOCAL_MACINE\nDu måste ha administratörsrättigheter"},
    {&g_PolishTranslationTable, "Polish", 0, "OK", "OK"},
    {&g_PolishTranslationTable, "Polish", 1, "Cancel", "Anuluj"},
    {&g_PolishTranslationTable, "Polish", 176, "Po&lish", "Polski"},
    {&g_PolishTranslationTable, "Polish", 159, "E&xit", "Zamknij"},
    {&g_PolishTranslationTable, "Polish", 10, "All", "Wszystko"},
    {&g_PolishTranslationTable, "Polish", 160, "&Quick Start Guide...", "Przewodnik szybkiego startu..."},
    {&g_PolishTranslationTable, "Polish", 247, "Patient Name:", "Nazwisko pacjenta:"},
    {&g_PolishTranslationTable, "Polish", 41, "Succeeded", "Powodzenie"},
    {&g_PolishTranslationTable, "Polish", 42, "Failed", "Niepowodzenie"},
    {&g_PolishTranslationTable, "Polish", 89, "Query DICOM Worklist Node",
     "Zapytanie do węzła listy roboczej DICOM"},
    {&g_PolishTranslationTable, "Polish", 213, "The field \"PATIENT ID\" is empty",
     "Pole \"PATIENT ID\" jest puste"},
    {&g_UkrainianTranslationTable, "Ukrainian", 0, "OK", "OK"},
    {&g_UkrainianTranslationTable, "Ukrainian", 182, "&Ukrainian", "Українська"},
    {&g_UkrainianTranslationTable, "Ukrainian", 159, "E&xit", "Вихід"},
    {&g_UkrainianTranslationTable, "Ukrainian", 160, "&Quick Start Guide...", "Посібник швидкого старту..."},
    {&g_UkrainianTranslationTable, "Ukrainian", 41, "Succeeded", "Успішно"},
    {&g_UkrainianTranslationTable, "Ukrainian", 42, "Failed", "Помилка"},
    {&g_UkrainianTranslationTable, "Ukrainian", 83, "Network Log (Service ID:%04XH)",
     "Мережевий журнал (ID служби:%04XH)"},
    {&g_UkrainianTranslationTable, "Ukrainian", 212, "The command %s is not supported",
     "Команда %s не підтримується"},
    {&g_UkrainianTranslationTable, "Ukrainian", 213, "The field \"PATIENT ID\" is empty",
     "Поле \"PATIENT ID\" порожнє"},
    {&g_RussianTranslationTable, "Russian", 181, "&Russian", "Русский"},
    {&g_RussianTranslationTable, "Russian", 159, "E&xit", "Выход"},
    {&g_RussianTranslationTable, "Russian", 160, "&Quick Start Guide...",
     "Руководство по быстрому старту..."},
    {&g_RussianTranslationTable, "Russian", 41, "Succeeded", "Успешно"},
    {&g_RussianTranslationTable, "Russian", 42, "Failed", "Ошибка"},
    {&g_RussianTranslationTable, "Russian", 83, "Network Log (Service ID:%04XH)",
     "Журнал сети (ID службы:%04XH)"},
    {&g_RussianTranslationTable, "Russian", 212, "The command %s is not supported",
     "Команда %s не поддерживается"},
    {&g_TurkishTranslationTable, "Turkish", 68, "E&xit", "Çıkış"},
    {&g_TurkishTranslationTable, "Turkish", 91, "&Quick Start Guide...", "Hızlı Başlangıç Kılavuzu..."},
    {&g_TurkishTranslationTable, "Turkish", 228, "The command %s is not supported",
     "%s komutu desteklenmiyor"},
    {&g_TurkishTranslationTable, "Turkish", 150, "Network Log (Service ID:%04XH)",
     "Ağ Günlüğü (Hizmet Kimliği:%04XH)"},
    {&g_TurkishTranslationTable, "Turkish", 29, "All", "Hepsi"},
    {&g_TurkishTranslationTable, "Turkish", 166, "Succeeded", "Başarılı"},
    {&g_TurkishTranslationTable, "Turkish", 167, "Failed", "Başarısız"},
    {&g_TurkishTranslationTable, "Turkish", 218, "The SQL database is not accessible",
     "SQL veritabanına erişilemiyor"},
    {&g_TurkishTranslationTable, "Turkish", 190, "HL7 Field Mapping Files (*.hfm)|*.hfm||",
     "HL7 Alan Eşleme Dosyaları (*.hfm)|*.hfm||"},
    {&g_TurkishTranslationTable, "Turkish", 225, "The selected record(s) will be deleted.\nAre you sure?",
     "Seçilen kayıtlar silinecek.\nEmin misiniz?"},
    {&g_HindiTranslationTable, "Hindi", 0, "OK", "ठीक"},
    {&g_HindiTranslationTable, "Hindi", 22, "Modality", "तरीका"},
    {&g_HindiTranslationTable, "Hindi", 41, "Succeeded", "सफल"},
    {&g_HindiTranslationTable, "Hindi", 42, "Failed", "असफल"},
    {&g_HindiTranslationTable, "Hindi", 78, "HL7 Field Mapping Files (*.hfm)|*.hfm||",
     "HL7 फ़ील्ड मैपिंग फ़ाइलें (*.hfm)|*.hfm||"},
};

TEST(TranslationTableRows, HoldTheirKeyAndText) {
  for (const RowCase& c : kRowCases) {
    // Names the table and the row in the message, since many cases have the same index or the same
    // key.
    SCOPED_TRACE(std::string(c.language) + " row " + std::to_string(c.index));
    // Comes before the two reads below, which would otherwise run past the end of the rows. A
    // failure here ends the whole test, so the cases after it are not looked at.
    ASSERT_LT(c.index, c.table->count);
    EXPECT_EQ(c.table->rows[c.index].first, c.key);
    EXPECT_EQ(c.table->rows[c.index].second, c.text);
  }
}

// Texts answered only through the pair without '&' and "..." of "E&xit" and "&Quick Start Guide...".
struct AnswerCase {
  const TranslationTable* table;
  std::string_view text;
  std::string_view answer;
};

// The answers have no dots, although the Chinese and Dutch guide rows store some at the end and
// the Hebrew one at the front. "Polish" works in the same way through "Po&lish", whose mark stands
// at 2.
const AnswerCase kStrippedAnswers[] = {
    {&g_HebrewTranslationTable, "Exit", "יציאה"},
    {&g_HebrewTranslationTable, "Quick Start Guide", "מדריך התחלה מהירה"},
    {&g_ArabicTranslationTable, "Quick Start Guide", "دليل البداية السريعة"},
    {&g_ChineseTranslationTable, "Exit", "退出"},
    {&g_ChineseTranslationTable, "Quick Start Guide", "快速入门指南"},
    {&g_DutchTranslationTable, "Exit", "Afsluiten"},
    {&g_DutchTranslationTable, "Quick Start Guide", "Snelstartgids"},
    {&g_SwedishTranslationTable, "Exit", "Avsluta"},
    {&g_SwedishTranslationTable, "Quick Start Guide", "Snabbstartsguide"},
    {&g_PolishTranslationTable, "Exit", "Zamknij"},
    {&g_PolishTranslationTable, "Polish", "Polski"},
    {&g_PolishTranslationTable, "Quick Start Guide", "Przewodnik szybkiego startu"},
    {&g_UkrainianTranslationTable, "Exit", "Вихід"},
    {&g_UkrainianTranslationTable, "Quick Start Guide", "Посібник швидкого старту"},
    {&g_RussianTranslationTable, "Exit", "Выход"},
    {&g_RussianTranslationTable, "Quick Start Guide", "Руководство по быстрому старту"},
    {&g_TurkishTranslationTable, "Exit", "Çıkış"},
    {&g_TurkishTranslationTable, "Quick Start Guide", "Hızlı Başlangıç Kılavuzu"},
    {&g_HindiTranslationTable, "Exit", "बाहर निकलें"},
    {&g_HindiTranslationTable, "Quick Start Guide", "त्वरित प्रारंभ मार्गदर्शिका"},
};

TEST(TranslationTableRows, AnswerExitAndTheGuideThroughTheirMarkedKeys) {
  // Answer gives an optional, and an empty one is unequal to any string. A missing row is
  // therefore reported as a failure and the loop goes on.
  for (const AnswerCase& c : kStrippedAnswers)
    EXPECT_EQ(Answer(*c.table, c.text), std::string(c.answer)) << c.text;
}

TEST(TranslationTableRows, HebrewQuotesAndTheLeftToRightMark) {
  // Both reports are written with ASCII double quotes, all shown: six and ten characters.
  EXPECT_EQ(Utf16Length(*Answer(g_HebrewTranslationTable, "Report")), 6u);
  // An opening quote, two letters, the inner quote and one letter make five, then a blank, three
  // letters and the closing quote: ten. A lost quote would change the count.
  EXPECT_EQ(Utf16Length(*Answer(g_HebrewTranslationTable, "Network Report")), 10u);
  // The order control code stays left to right: U+200E is the 8th character, right before %s.
  const std::u32string command =
      DecodeUtf8(*Answer(g_HebrewTranslationTable, "The command %s is not supported"));
  // Position 9, the 's' of the placeholder, is the last one read below, so the text needs at least
  // ten characters. Decoding to UTF-32 makes each index one character; in UTF-8 the Hebrew letters
  // take two bytes each and the mark three.
  ASSERT_GT(command.size(), 9u);
  // Six letters fill positions 0 to 5 and the blank is at 6, which puts the mark at 7 and %s at 8
  // and 9.
  EXPECT_EQ(command[7], U'\u200E');
  EXPECT_EQ(command.substr(8, 2), U"%s");
  // Exactly one mark in the whole text; a second one would be invisible on screen and easy to miss
  // when editing the row.
  EXPECT_EQ(std::count(command.begin(), command.end(), U'\u200E'), 1);
}

TEST(TranslationTableRows, LanguageMenuItemsInTheirOwnLanguage) {
  // The keys are the menu's English texts with their marks, and the expected names carry none. An
  // empty optional is unequal to the name, so a missing row fails without being read.
  EXPECT_EQ(Answer(g_HebrewTranslationTable, "&Hindi"), "הינדי");
  EXPECT_EQ(Answer(g_ArabicTranslationTable, "&Arabic"), "عربية");
  EXPECT_EQ(Answer(g_ChineseTranslationTable, "&Chinese"), "中文");
  EXPECT_EQ(Answer(g_JapaneseTranslationTable, "&Japanese"), "日本語");
  EXPECT_EQ(Answer(g_KoreanTranslationTable, "&Korean"), "한국어");
  EXPECT_EQ(Answer(g_DutchTranslationTable, "&Dutch"), "Nederlands");
  EXPECT_EQ(Answer(g_SwedishTranslationTable, "S&wedish"), "Svenska");
  EXPECT_EQ(Answer(g_PolishTranslationTable, "Po&lish"), "Polski");
  EXPECT_EQ(Answer(g_UkrainianTranslationTable, "&Ukrainian"), "Українська");
  EXPECT_EQ(Answer(g_RussianTranslationTable, "&Russian"), "Русский");
  EXPECT_EQ(Answer(g_TurkishTranslationTable, "&Turkish"), "Türkçe");
  EXPECT_EQ(Answer(g_HindiTranslationTable, "&Hindi"), "हिंदी");
  // The mnemonic languages look a translated item up once more: only "Hindi" has a row for it.
  EXPECT_EQ(Answer(g_DutchTranslationTable, "Hindi"), "Hindi");
  EXPECT_EQ(Answer(g_SwedishTranslationTable, "Hindi"), "Hindi");
}

TEST(TranslationTableRows, ChineseDisclaimerIsWrittenInChinese) {
  const auto disclaimer = Answer(g_ChineseTranslationTable, "Disclaimer");
  // The checks below read the optional, so a missing row has to end the test here.
  ASSERT_TRUE(disclaimer);
  // rfind with start position 0 can only match at the very beginning, so this checks that the
  // paragraph opens with its Chinese heading. English text left in the row would give npos.
  EXPECT_EQ(disclaimer->rfind("免责声明", 0), 0u);
  EXPECT_NE(disclaimer->find("FDA"), std::string::npos);
}

// Romanian has no rows: choosing it shows English everywhere.
TEST(TranslationTableRows, RomanianIsEmpty) { EXPECT_EQ(g_RomanianTranslationTable.count, 0u); }

}  // namespace
