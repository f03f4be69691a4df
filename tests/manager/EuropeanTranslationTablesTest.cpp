// The real translation tables of the Latin, Greek and Cyrillic interface languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "manager/ui/InterfaceLanguages.h"
#include "manager/ui/Localisation.h"
#include "platform/Text.h"

namespace {

// Every text the manager passes to TranslateText for which these languages have a row.
const char* const kLookedUpTexts[] = {
    "&English",
    "&French",
    "Ger&man",
    "&Italian",
    "&Spanish",
    "&Portuguese",
    "&Dutch",
    "S&wedish",
    "Po&lish",
    "R&omanian",
    "&Russian",
    "&Ukrainian",
    "&Albanian",
    "&Bulgarian",
    "&Greek",
    "&Turkish",
    "&Hebrew",
    "&Arabic",
    "&Chinese",
    "&Hindi",
    "&Japanese",
    "&Korean",
    "OK",
    "Setup",
    "Report",
    "Log Folder",
    "Guide",
    "Language",
    "About",
    "Exit",
    "Minimize To Tray",
    "Today",
    "Yesterday",
    "Last 7 days",
    "Search All",
    "Study date from",
    "Study date to",
    "Search Dates",
    "Patient Name",
    "Patient ID",
    "Accession Number",
    "Date of birth",
    "Clear Fields",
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
    "Database To HL7 Field Mapping",
    "Compose And Send HL7 Message",
    "Compare HL7 Messages",
    "IP Address / Hostname",
    "Port",
    "Cancel",
    "(*) = required field",
    "View HL7 Message...",
    "Create Study UI",
    "DICOM AE Title",
    "DICOM Port",
    "HL7 Port",
    "IP Address",
    "Sending Application",
    "Sending Facility",
    "Send Acknowledgement",
    "In incoming queries use the Client AE Title when the tag 0040,0001 is empty",
    "Default Charset",
    "Auto delete HL7 records from DB",
    "Create new record if update fails (does not exist)",
    "Monitoring folder for auto-insertion of HL7 messages (*.txt,*.hl7)",
    "Browse...",
    "Erase HL7 messages after insertion",
    "Run the server as service",
    "DICOM Configuration",
    "HL7 Configuration",
    "Auto-insertion of HL7 messages",
    "Refresh",
    "Export To Text File...",
    "Copy To Clipboard",
    "Kill Connection",
    "Receiving Application",
    "Receiving Facility",
    "Field",
    "Import From File...",
    "Export To File...",
    "Load Default",
    "Study UI Setup...",
    "Open HL7 Sample File...",
    "* Different components in the same position are separated with the character '^'",
    "* If the \"Component\" is equal to 0 the field gets the whole value of the current position even though "
    "it contains '^'",
    "Segment",
    "Position",
    "Component",
    "Automatic Study UI Creation",
    "Study UI Root",
    "Don't Create Study UI Automatically",
    "Create Study UI for all AE Titles",
    "Create Study UI for AE Titles on the list",
    "List of AE Titles for automatic Study UI creation",
    "AE Title",
    "Insert AE Title",
    "Edit AE Title...",
    "Delete AE Title",
    "Enable Debug Mode",
    "Copy Message To Clipboard",
    "Close",
    "Select First File",
    "Select Second File",
    "Export to HTML file...",
    "Worklist AE Title",
    "Modality AE Title",
    "Modality Type",
    "View",
    "Import",
    "Log File...",
    "Network Report",
    "Last 7 Days",
    "All",
    "Delete",
    "HL7 Message",
    "Send",
    "Load From File...",
    "Paste From Clipboard",
    "Birth Date",
    "Sex",
    "Telephone Number",
    "Address",
    "Study Description",
    "Start Date",
    "Start Time",
    "Requesting Physician",
    "Referring Physician",
    "Scheduled Performing Physician Name",
    "Requested Procedure",
    "Status",
    "Scheduled AE Title",
    "Scheduled Station Name",
    "Requested Procedure ID",
    "Reading Physician",
    "Copywrite Warning",
    "Disclaimer",
    "The configuration folder could not be found",
    "Service",
    "The value cannot be null",
    "HL7 Message Comparison",
    "The file could not be found",
    "The file could not be created",
    "Send To HL7 Host",
    "Please insert an IP address or Hostname",
    "Please insert a valid port number",
    "HL7 Message Viewer",
    "Network Log (Service ID:%04XH)",
    "Network Log",
    "Service ID",
    "Role",
    "Peer AE Title",
    "Service Result",
    "Service Date",
    "Service Time",
    "Service Duration",
    "Never",
    "Older than 7 days",
    "Older than 14 days",
    "Older than 1 month",
    "Older than 3 months",
    "Program Setup",
    "Starting or stopping the service requires Administrator privileges. Please run the program as "
    "Administrator",
    "Select monitoring folder:",
    "HL7 Field Mapping Files (*.hfm)|*.hfm||",
    "The file could not be written",
    "The file is not a HL7 mapping file",
    "The file could not be read",
    "The file could not be opened",
    "The file loaded successfully",
    "The file saved successfully",
    "The file has no data",
    "Memory allocation error",
    "Modality",
    "Query DICOM Node",
    "Search Criteria (Optional)",
    "Search Database",
    "Query Results",
    "Please select a valid port",
    "Successful operation",
    "Failed operation",
    "Incomplete answer",
    "The Study UI root is not a valid UID root: use numbers separated by dots, without leading zeros",
    "The file cannot be used: what this dialog shows is not what it holds",
    "Replace the file that cannot be used with what this dialog shows? What it holds is then lost",
    "the number is larger than 2147483647, the largest a mapping file holds",
    "The Study UI root is too long for UIDs of its own form: Study Instance UIDs will be made in the 2.25 "
    "form",
    "The message could not be imported",
    "The message was imported successfully",
    "Receiving Application and Facility",
    "Send HL7 Message",
    "The message could not be sent",
    "The message was sent successfully",
    "Create New Worklist Record",
    "Import Worklist Record",
    "Update Worklist Record",
    "Delete Worklist Record",
    "Edit Worklist Record",
    "View Worklist Record",
    "Value",
    "The field \"PATIENT ID\" is empty",
    "The field \"PATIENT NAME\" is empty",
    "The database could not be created",
    "The SQL database is not accessible",
    "The server could not be started as service",
    "The OpenSCManager failed",
    "You must have administrator rights to install the service",
    "The specified database does not exist",
    "The CreateService failed",
    "The user account name specified in the lpServiceStartName parameter does not exist.",
    "The specified service name is invalid.",
    "A parameter that was specified is invalid.",
    "The handle to the specified service control manager database is invalid.",
    "A circular service dependency was specified.",
    "The display name already exists in the service control manager database either as a service name or as "
    "another display name.",
    "The specified service already exists in this database.",
    "The specified service already exists in this database and has been marked for deletion.",
    "You must have administrator rights to stop the service",
    "Query Options",
    "Worklist Database",
    "Search Results",
    "Worklist Data",
    "This message does not contain HL7 segments",
    "The message was deleted successfully",
    "The message could not be deleted",
    "The command %s is not supported",
    "The message was updated successfully",
    "The message could not be updated",
    "Import HL7 Message From File",
    "Query DICOM Worklist Node",
    "Program Information",
    "DICOM Network Log",
    "Quick Start Guide",
    "Send Record",
    "Open Log Folder",
    "Select Interface Language",
    "The new record is empty",
    "The record was created successfully",
    "The record could not be imported",
    "The record was updated successfully",
    "The record could not be updated",
    "The record could not be created",
    "Clipboard error",
    "The selected record(s) will be deleted.\nAre you sure?",
    "Succeeded",
    "Failed",
};

// Looked up, but no row answers them: they stay English (trimmed) in every language.
const char* const kEnglishInEveryLanguage[] = {
    "Debug Mode",
    "Echo",
    "...",
    "Serbia&n",
    "_LANGUAGES_",
    "#",
    "MSH",
    "PID",
    "OBX",
    "PATIENT ID:",
    "SCHEDULED STATION AE TITLE:",
    "STUDY INSTANCE UID: ",
    "Failed (time out)",
    "Aborted",
    "Canceled",
    "Unsupported",
    "Reraz Worklist Server",
    "The sevice log file could not be created",
    "The parameters could not be written to HKEY_LOCL_MACINE\nYou must have administrator rights",
};

// The main window's tooltips, copied into a buffer of 80 UTF-16 units with its terminator.
const char* const kTooltips[] = {
    "Exit",
    "Program Setup",
    "Create New Record",
    "Import HL7 Message From File",
    "Query DICOM Worklist Node",
    "Program Information",
    "DICOM Network Log",
    "Quick Start Guide",
    "View Record",
    "Edit Record",
    "Duplicate Record",
    "Send Record",
    "Compose And Send HL7 Message",
    "Export Record",
    "Copy Record To Clipboard",
    "Delete Record",
    "Database To HL7 Field Mapping",
    "Compare HL7 Messages",
    "Open Log Folder",
    "Select Interface Language",
};

// Collects the printf conversions of a text in the order they stand, so that a translation can be
// compared with its key. "Network Log (Service ID:%04XH)" yields "%04X": the match ends at the
// first letter, and the H is plain text. A blank counts as a flag, so a percent sign in prose, as
// in "5 % of", would yield "% o".
std::vector<std::string> Placeholders(std::string_view text) {
  // Static, so that the expression is compiled once, although the function runs twice for each row
  // of a table.
  static const std::regex placeholder("%[-+ #0]*[0-9]*(\\.[0-9]+)?[a-zA-Z]");
  std::vector<std::string> found;
  // The regex iterators point into the string they walk over, so it has to be a named copy that
  // lives until the loop is done.
  const std::string copy(text);
  // A default-constructed iterator marks the end of the matches.
  for (auto it = std::sregex_iterator(copy.begin(), copy.end(), placeholder); it != std::sregex_iterator();
       ++it) {
    found.push_back(it->str());
  }
  return found;
}

// The parameter is the number of an interface language, which the tests use to reach its
// dictionary, its table and its translations.
class EuropeanTablesTest : public ::testing::TestWithParam<int> {
 protected:
  // Runs before each test, so that none of them depends on the dictionaries or the language an
  // earlier one left behind.
  void SetUp() override {
    ResetLanguageDictionaries();
    SetInterfaceLanguage(GetParam());
  }
  // GoogleTest calls this after a failed ASSERT too, so a test that stops early does not leave its
  // dictionaries to the next.
  void TearDown() override { ResetLanguageDictionaries(); }
  std::string Translate(const char* text) const { return TranslateText(GetParam(), text); }
};

// Searches the dictionary itself, because TranslateText gives back the English text when no row
// answers. Its result could not tell a lost row from a translation that equals its key, such as
// "Segment" in language 9.
TEST_P(EuropeanTablesTest, EveryLookedUpTextIsAnswered) {
  LanguageDictionary dictionary;
  BuildLanguageDictionary(GetParam(), dictionary);
  for (std::string_view text : kLookedUpTexts) {
    // A start-up message, shown before any language is set; three tables never carried it.
    if (text == "The database could not be created" &&
        (GetParam() == 2 || GetParam() == 5 || GetParam() == 6))
      continue;
    const auto found = dictionary.find(text);
    // Ends the test for this language at the first text without a row, since the next line reads
    // through the iterator.
    ASSERT_NE(found, dictionary.end()) << text;
    EXPECT_FALSE(found->second.empty()) << text;
  }
}

// The expected text is trimmed as well: "STUDY INSTANCE UID: " comes back without its last blank.
// Nothing else may change, so "Serbia&n" keeps its ampersand. A text that is given a row in one of
// these languages has to leave the list.
TEST_P(EuropeanTablesTest, TextsWithoutARowStayEnglish) {
  for (const char* text : kEnglishInEveryLanguage) EXPECT_EQ(Translate(text), Trim(text)) << text;
}

// Walks all rows of the table and not just the looked-up texts, so rows outside that list, such as
// "Browse", are held to the same rules.
TEST_P(EuropeanTablesTest, TextsKeepPlaceholdersLineFeedsAndFilterPatterns) {
  const TranslationTable& table = *TranslationTableOf(GetParam());
  // A table that came out empty or cut short would pass the loop below with little or nothing
  // checked.
  ASSERT_GT(table.count, 200u);
  for (std::size_t row = 0; row < table.count; ++row) {
    const auto [key, text] = table.rows[row];
    // Lookups ignore blanks around a text, as " Cancel " among the spot values shows, so keys are
    // kept without them.
    EXPECT_EQ(key, Trim(key)) << row;
    EXPECT_FALSE(text.empty()) << key;
    // The order counts as well as the number. Format arguments are passed by position, so a
    // translation that swapped or dropped a conversion would read the wrong argument.
    EXPECT_EQ(Placeholders(text), Placeholders(key)) << key;
    // The number of line feeds must match, though their place in the sentence is free. The
    // deletion question has one, so its translation is shown on two lines as well.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(key.begin(), key.end(), '\n')) << key;
    // In a file filter only the first description may be translated. For "HL7 Field Mapping Files
    // (*.hfm)|*.hfm||" everything from the first bar, "|*.hfm||", must stay as it is, or the
    // dialog would look for other files. In a filter of several pairs this also holds the later
    // descriptions to the key's wording.
    if (const std::size_t bar = key.find('|'); bar != std::string_view::npos) {
      const std::size_t textBar = text.find('|');
      // Has to stop the test here, because substr throws when it is given npos as its start.
      ASSERT_NE(textBar, std::string_view::npos) << key;
      EXPECT_EQ(text.substr(textBar), key.substr(bar)) << key;
    }
    EXPECT_EQ(text.find('\\'), std::string_view::npos) << key;  // no escape left over from the source
  }
}

// The limit is 79 units, the buffer's 80 less the terminator. Lengths are counted in UTF-16 units
// and not in the bytes of the UTF-8 text: "Изход" takes 10 bytes but only 5 units.
TEST_P(EuropeanTablesTest, TooltipsFitTheirBuffer) {
  for (const char* tooltip : kTooltips) {
    const std::string text = Translate(tooltip);
    // A missing row would give back the short English text, which fits easily, so the tooltip must
    // differ from its key before its length means anything. A translation that is spelled like the
    // English therefore fails here.
    EXPECT_NE(text, tooltip);
    EXPECT_LE(Utf16Length(text), 79u) << tooltip;
  }
}

// These two keys are only short names for whole paragraphs. A translation of the name alone would
// be a few words long, which the minimum of 150 units rules out.
TEST_P(EuropeanTablesTest, AboutBoxParagraphsAndTheDeletionQuestion) {
  for (const char* key : {"Copywrite Warning", "Disclaimer"}) {
    const std::string text = Translate(key);
    EXPECT_NE(text, key);
    EXPECT_GT(Utf16Length(text), 150u) << key;
    // Language 0 has a paragraph for the key too, so this catches a table that merely repeats that
    // paragraph untranslated.
    EXPECT_NE(text, TranslateText(0, key)) << key;
  }
  const std::string question = Translate("The selected record(s) will be deleted.\nAre you sure?");
  EXPECT_EQ(std::count(question.begin(), question.end(), '\n'), 1);
}

// Range leaves out its upper end, so the suite runs for languages 1 to 9. A tenth table needs a
// larger bound here.
INSTANTIATE_TEST_SUITE_P(Languages, EuropeanTablesTest, ::testing::Range(1, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // The language's name becomes part of the test's name. GoogleTest
                           // accepts only letters, digits and underscores there and wants each
                           // name once, so a name with a blank or a hyphen in the list would break
                           // the suite.
                           return std::string(g_InterfaceLanguages[info.param].name);
                         });

// Fixed translations that catch what the general rules cannot, such as a row that answers with the
// text of another. They also pin how a text is matched: outer blanks are ignored, case counts and
// the ampersand does not reach the translation.
TEST(EuropeanTablesSpotValues, RowsThatTheWindowsShow) {
  struct Case {
    int language;
    const char* text;
    const char* expected;
  };
  // Some rows are here for the matching and not for the wording. "Last 7 days" and "Last 7 Days"
  // are separate keys with separate answers, "ok" in language 6 has no row and stays as it is
  // although "OK" has one, and "&Quick Start Guide..." keeps its three dots while losing its
  // ampersand.
  const Case cases[] = {
      {1, "All", "Tous"},
      {1, "Exit", "Quitter"},
      {1, "Quick Start Guide", "Guide de Démarrage Rapide"},
      {1, "Minimize To Tray", "Réduire dans la barre d'état"},
      {1, "Query Results", "Résultats de l'Interrogation"},
      {1, "HL7 Field Mapping Files (*.hfm)|*.hfm||",
       "Fichiers de Correspondance des Champs HL7 (*.hfm)|*.hfm||"},
      {1, "The field \"PATIENT ID\" is empty", "Le champ \"ID PATIENT\" est vide"},
      {1, "Browse", "Parcourir"},
      {2, "Older than 7 days", "Älter als 7 Tage"},
      {2, "Older than 3 months", "Älter als 3 Monate"},
      {2, "Succeeded", "Erfolgreich"},
      {2, "Network Log (Service ID:%04XH)", "Netzwerkprotokoll (Dienst-ID:%04XH)"},
      {2, "German", "Deutsch"},
      {2, "Exit", "Beenden"},
      {2, "Quick Start Guide", "Schnellstartanleitung"},
      {2, "The command %s is not supported", "Der Befehl %s wird nicht unterstützt"},
      {3, "Exit", "Esci"},
      {3, "Quick Start Guide", "Guida Rapida"},
      {3, "Minimize To Tray", "Minimizza nella Tray"},
      {3, "Query Results", "Risultati Interrogazione"},
      {3, "Database To HL7 Field Mapping", "Mappatura Campi Database su HL7"},
      {3, "You must have administrator rights to install the service",
       "Devi avere i diritti di amministratore per installare il servizio"},
      {3, "The OpenSCManager failed", "Operazione OpenSCManager fallita"},
      {3, "Last 7 days", "Ultimi 7 giorni"},
      {3, "Last 7 Days", "Ultimi 7 Giorni"},
      {3, "&Italian", "Italiano"},
      {4, "All", "Todos"},
      {4, "Minimize To Tray", "Minimizar al Tray"},
      {4, "The OpenSCManager failed", "Falló el OpenSCManager"},
      {4, "Quick Start Guide", "Guía de Inicio Rápido"},
      {4, "Succeeded", "Exitoso"},
      {5, "Last 7 days", "Últimos 7 dias"},
      {5, "Last 7 Days", "Últimos 7 Dias"},
      {5, "Failed", "Falhou"},
      {6, " Cancel ", "Άκυρο"},
      {6, "&Greek", "Ελληνικά"},
      {6, "German", "Γερμανικά"},
      {6, "Browse", "Εύρεση"},
      {6, "Succeeded", "Επιτυχές"},
      {6, "The command %s is not supported", "Η εντολή %s δεν υποστηρίζεται"},
      {6, "ok", "ok"},
      {7, "Exit", "Izlaz"},
      {7, "Quick Start Guide", "Vodič za brzi početak"},
      {7, " Cancel ", "Otkaži"},
      {7, "Network Log (Service ID:%04XH)", "Mrežni log (ID servisa:%04XH)"},
      {8, "Exit", "Изход"},
      {8, "&Quick Start Guide...", "Ръководство за бърз старт..."},
      {8, "Quick Start Guide", "Ръководство за бърз старт"},
      {8, "Network Log (Service ID:%04XH)", "Мрежови журнал (Service ID:%04XH)"},
      {8, "The command %s is not supported", "Командата %s не се поддържа"},
      {9, "Exit", "Dil"},
      {9, "Segment", "Segment"},
      {9, "Network Log (Service ID:%04XH)", "Regjistër Rrjeti (ID Shërbimi:%04XH)"},
      {9, "The command %s is not supported", "Komanda %s nuk mbështetet"},
  };
  // This test has no fixture, so it clears the dictionaries itself, here and at the end.
  ResetLanguageDictionaries();
  for (const Case& c : cases) {
    SetInterfaceLanguage(c.language);
    // The language and the text are printed on failure, because the same text stands under several
    // languages and the expected value alone would not lead to the row.
    EXPECT_EQ(TranslateText(c.language, c.text), c.expected) << c.language << ' ' << c.text;
  }
  SetInterfaceLanguage(7);
  // The word holds a soft hyphen, U+00AD, which is drawn only where a line breaks at it. It is
  // written as an escape to be visible here, and the check fails if an edit of the table strips
  // it. The escape takes exactly four digits, so the letters after it are not drawn into it.
  EXPECT_NE(TranslateText(7, "Copywrite Warning").find("računar\u00ADski"), std::string::npos);
  ResetLanguageDictionaries();
}

}  // namespace
