// The worklist query client (template 481): the manager as a client of another worklist server.
// Echo tests the node; the five searches query its worklist by date, patient and modality; View
// shows a result in the record editor and Import copies it into the own worklist database. Each
// echo and query is an SCU association of the network log, which "Log File..." shows.
#pragma once

#include <QDate>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "manager/ui/ListSliceFill.h"
#include "manager/ui/MCDialogEx.h"
#include "worklist/WorklistItem.h"

class CButtonColor;
class CSortListCtrl;
struct RequesterOutcome;
class QComboBox;
class QDateEdit;
class QPushButton;

class CDlgWLQuery : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 481;
  static constexpr int kResultListId = 1001;
  static constexpr int kResultsTitleId = 1134;
  static constexpr int kDateOfBirthCheckId = 1064;
  static constexpr int kDateOfBirthId = 1072;
  static constexpr int kDateFromId = 1073;
  static constexpr int kDateToId = 1074;
  static constexpr int kModalityTypeId = 1085;
  static constexpr int kViewId = 1122;
  static constexpr int kSearchDatesId = 1126;
  static constexpr int kSearchAllId = 1127;
  static constexpr int kEchoId = 1128;
  static constexpr int kLast7DaysId = 1129;
  static constexpr int kYesterdayId = 1130;
  static constexpr int kSearchTodayId = 1132;
  static constexpr int kClearFieldsId = 1138;
  static constexpr int kLogFileId = 1145;
  static constexpr int kImportId = 1180;
  static constexpr int kCalledAETitleId = 1209;
  static constexpr int kHostId = 1212;
  static constexpr int kPortId = 1213;
  static constexpr int kModalityAETitleId = 1234;
  static constexpr int kPatientNameId = 1235;
  static constexpr int kPatientIdId = 1236;
  static constexpr int kAccessionNumberId = 1237;
  // Echo and the five searches, in template order.
  static constexpr int kQueryButtonIds[] = {kEchoId,      kSearchTodayId, kYesterdayId,
                                            kLast7DaysId, kSearchAllId,   kSearchDatesId};
  // The profile section of the connection fields.
  static constexpr const char* kProfileSection = "WL Server";

  CDlgWLQuery();

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;

  void OnEcho();
  void OnSearchToday();
  void OnSearchYesterday();
  void OnSearchLast7Days();
  void OnSearchAll();
  void OnSearchDates();
  void OnView();
  void OnResultDoubleClick();
  void ImportQueryResult();
  void OnClearFields();
  void OnDateOfBirth();
  void OnLogFile();

  // Runs one query with that date text ("", "YYYYMMDD" or "YYYYMMDD-YYYYMMDD") and lists the results.
  void StartQuery(const std::string& dateText);
  // Adds the rows in slices, handling the waiting events between them, so a long result never
  // holds the dialog or the program's end back.
  void FillResultList();
  void UpdateQueryButtons();
  void UpdateResultButtons();

  // The records of the last query; one empty record once the list shows a query that found nothing.
  const std::vector<WorklistItem>& Results() const { return m_results; }
  // Whether the list holds what came before a failure, not a whole answer.
  bool ResultsIncomplete() const { return m_incomplete; }

  std::string m_calledAETitle;
  std::string m_host;
  std::string m_port;
  int m_dateOfBirthFlag = 0;
  QDate m_dateFrom;
  QDate m_dateTo;
  QDate m_dateOfBirth;
  std::string m_patientName;
  std::string m_patientId;
  std::string m_accessionNumber;
  std::string m_modality;
  std::string m_modalityAETitle;

 private:
  static constexpr int kQueryPollMs = 20;
  static constexpr int kFillSliceMs = 25;

  // Runs the event loop until the association has ended (`finished`) or, when `timeoutSeconds` is
  // not 0, has made no progress for longer than that (it is then stopped). The window paints and answers
  // meanwhile, its controls held but Close, which ends the dialog. False when the dialog ended (Close, or the
  // program's end); the caller then leaves at once, and the run's end aborts the association.
  bool WaitForRun(const std::function<bool()>& finished, const std::function<std::uint64_t()>& progress,
                  const std::function<void()>& stop, int timeoutSeconds);
  // The message of a failed (or warned) echo or query: the localised text, the peer's answer in
  // DICOM's terms beneath it.
  void ShowOutcome(const RequesterOutcome& outcome, bool showSuccess);
  // The title of the results, marked when they are what came before a failure.
  void ShowResultsTitle();
  // Focus on the list, the controls read, the AE titles checked (the modality's for a search) and
  // the connection fields saved; false, saving nothing, when an AE title was refused.
  bool PrepareNetworkStep(bool search);
  void SaveConnectionFields() const;
  // The record of the selected row; null without one.
  WorklistItem* SelectedRecord();
  void ViewSelectedRecord();

  std::vector<WorklistItem> m_results;
  CSortListCtrl* m_list = nullptr;
  QComboBox* m_modalityType = nullptr;
  QDateEdit* m_dateOfBirthPicker = nullptr;
  std::vector<QPushButton*> m_queryButtons;
  QPushButton* m_view = nullptr;
  QPushButton* m_import = nullptr;
  bool m_ended = false;  // the dialog has ended: a query or fill under way gives up
  bool m_incomplete = false;
  ListSliceFill m_fill;
};

// The date text a search button sends on the day `today`; "Search Dates" sends the two pickers'
// dates in the order given.
std::string SearchDateText(int searchButtonId, const QDate& today, const QDate& from, const QDate& to);
// The port text as a number, as far as it begins with one; 0 for none.
int PortNumber(const std::string& text);
// The matching keys of a query under (0008,0005) `charset`: the given texts that are not empty,
// each encoded in that set and cut on a character boundary to 255 bytes, in the order patient
// name, patient ID, birth date, accession number.
MCNetFieldArray BuildQueryIdentifier(const std::string& patientName, const std::string& patientId,
                                     const std::string& birthDate, const std::string& accessionNumber,
                                     const std::string& charset);
// The 21 cells of a result row.
std::vector<std::string> ResultRowTexts(const WorklistItem& record, std::size_t rowNumber);
