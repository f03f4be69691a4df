/*
 * Asks a remote DICOM node for its worklist and lists the answer, one record a row, to be viewed
 * or imported into the local database. An echo or a search starts with PrepareNetworkStep, which
 * reads and checks the controls, and then waits for its run in WaitForRun, whose nested event loop
 * keeps the dialog responsive. A search gathers its records apart and moves them into m_results
 * only after joining the run's thread. The list rows carry indexes into m_results, so list and
 * records have to be refilled together. m_ended, set when the dialog finishes, stops both the
 * waiting and the filling.
 */
#include "manager/dialogs/CDlgWLQuery.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QEventLoop>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "dicom/AETitle.h"
#include "dicom/CharacterSets.h"
#include "dicom/DateTimeDisplay.h"
#include "dicom/DicomDictionary.h"
#include "dicom/MCNetField.h"
#include "dicom/ModalityTable.h"
#include "manager/app/ClientTls.h"
#include "manager/app/ManagerSettings.h"
#include "manager/dialogs/AETitleFields.h"
#include "manager/dialogs/DialogFactory.h"
#include "manager/dialogs/WorklistRecordFields.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/CSortListCtrl.h"
#include "manager/ui/Colorref.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DateCondition.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/ListSliceFill.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/WaitCursor.h"
#include "net/requester/MCEchoSCU.h"
#include "net/requester/MCWorklistSCU.h"
#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/WorklistDatabase.h"

namespace {

// Ceiling in bytes for a key's value after conversion to the query's character set; the character
// set key itself is not subject to it.
constexpr std::size_t kMaxValueBytes = 255;
constexpr const char* kAllModalities = "All";

// Pairs of heading and pixel width, each closed by a semicolon. The 21 columns stand in the order
// of the texts from ResultRowTexts, so a column added or moved here has to be added or moved there
// too.
constexpr const char* kResultHeadings =
    "#,40;Patient Name,140;Patient ID,80;Birth Date,80;Sex,40;Telephone Number,140;Address,140;"
    "Accession Number,130;Modality,70;Study Description,170;Start Date,80;Start Time,80;"
    "Reading Physician,140;Requesting Physician,140;Referring Physician,140;"
    "Scheduled Performing Physician Name,140;Requested Procedure,170;Status,50;Scheduled AE Title,130;"
    "Scheduled Station Name,160;Requested Procedure ID,160;";

// Even rows (the first is row 0) black on light grey; odd rows keep the list's colours. Drawn by
// the row's position, so a sorted list keeps its stripes.
class EvenRowShading : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base call comes first: it fills the option from the model and could otherwise overwrite
    // the colours set below.
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.row() % 2 != 0) return;
    option->backgroundBrush = ColorFromColorref(0xF0F0F0);
    option->palette.setColor(QPalette::Text, QColor(Qt::black));
  }
};

QDate DatePicked(const QDateEdit* picker, const QDate& otherwise) {
  return picker ? picker->date() : otherwise;
}

}  // namespace

// Only kSearchDatesId reads from and to; the three cases before it are worked out from today.
// kSearchAllId has no case of its own and gets the empty text of the default.
std::string SearchDateText(int searchButtonId, const QDate& today, const QDate& from, const QDate& to) {
  switch (searchButtonId) {
    case CDlgWLQuery::kSearchTodayId:
      return TodayCondition(today).ToDateRange();
    case CDlgWLQuery::kYesterdayId:
      return YesterdayCondition(today).ToDateRange();
    case CDlgWLQuery::kLast7DaysId:
      return LastSevenDaysCondition(today).ToDateRange();
    case CDlgWLQuery::kSearchDatesId:
      return DicomDateText(from) + "-" + DicomDateText(to);
    default:
      return {};
  }
}

// Reads the leading decimal number: "104" gives 104, while an empty text, one that starts with a
// letter or a number outside int gives 0, which OnEcho reports as no valid port.
int PortNumber(const std::string& text) {
  // strtol sets errno on overflow but never clears it, so an ERANGE left by an earlier call would
  // turn a good port into 0.
  errno = 0;
  const long number = std::strtol(text.c_str(), nullptr, 10);
  // Where long has 64 bits, 3000000000 converts without ERANGE; the comparison with INT_MAX then
  // catches it before the cast could turn it into another number.
  if (errno == ERANGE || number > INT_MAX || number < INT_MIN) return 0;
  return static_cast<int>(number);
}

// Builds the matching keys of a search. An empty text adds no field at all: with a character set
// and a patient name given and the rest empty, the identifier holds just those two. The table
// refers to the parameters without copying them, so it is good only within this call.
MCNetFieldArray BuildQueryIdentifier(const std::string& patientName, const std::string& patientId,
                                     const std::string& birthDate, const std::string& accessionNumber,
                                     const std::string& charset) {
  MCNetFieldArray identifier;
  const struct {
    std::uint16_t group;
    std::uint16_t element;
    const std::string& text;
  } keys[] = {{0x0008, 0x0005, charset},
              {0x0010, 0x0010, patientName},
              {0x0010, 0x0020, patientId},
              {0x0010, 0x0030, birthDate},
              {0x0008, 0x0050, accessionNumber}};
  for (const auto& key : keys) {
    if (key.text.empty()) continue;
    // The values travel in the bytes of the set the identifier names, not in UTF-8.
    const std::string value =
        key.group == 0x0008 && key.element == 0x0005
            ? key.text
            : ConvertToCharsetWithin(key.text, charset, KindOfVR(GetDictionaryVR(key.group, key.element)),
                                     kMaxValueBytes);
    MCNetField field;
    field.SetValue(key.group, key.element, static_cast<std::uint32_t>(value.size()), value.data());
    field.charset = charset;
    identifier.AddField(&field);
  }
  return identifier;
}

// The texts of one row, in the order of kResultHeadings. A record without a patient name gets no
// number, which leaves the "#" cell blank for the empty record FillResultList puts into an empty
// result.
std::vector<std::string> ResultRowTexts(const WorklistItem& record, std::size_t rowNumber) {
  return {record.PATIENT_NAME.empty() ? std::string() : std::to_string(rowNumber),
          record.PATIENT_NAME,
          record.PATIENT_ID,
          FormatDicomDateYMD(record.PATIENT_BIRTHDATE),
          record.PATIENT_SEX,
          record.PATIENT_TELEPHONE_NUMBER,
          record.PATIENT_ADDRESS,
          record.ACCESSION_NUMBER,
          record.MODALITY,
          record.STUDY_DESCRIPTION,
          FormatDicomDateYMD(record.START_DATE),
          FormatDicomTime(record.START_TIME),
          record.NAME_OF_PHYSICIAN_READING_STUDY,
          record.REQUESTING_PHYSICIAN_NAME,
          record.REFERRING_PHYSICIAN_NAME,
          record.SCHEDULED_PERFORMING_PHYSICIAN_NAME,
          record.REQUESTED_PROCEDURE_DESCRIPTION,
          record.SCHEDULED_PROCEDURE_STATUS,
          record.SCHEDULED_STATION_AE_TITLE,
          record.SCHEDULED_STATION_NAME,
          record.REQUESTED_PROCEDURE_ID};
}

CDlgWLQuery::CDlgWLQuery() : MCDialogEx(kTemplateId, nullptr, false) {
  // The clock is read once, so the three dates agree even if midnight passes meanwhile.
  const QDateTime now = QDateTime::currentDateTime();
  m_dateFrom = m_dateTo = m_dateOfBirth = now.date();
  // Every way of finishing the dialog emits this signal, so WaitForRun and the list fill can test
  // one flag after their nested event handling.
  connect(this, &QDialog::finished, this, [this] { m_ended = true; });
}

void CDlgWLQuery::DoDataExchange(DataExchange& exchange) {
  exchange.Text(kCalledAETitleId, m_calledAETitle);
  exchange.Text(kHostId, m_host);
  exchange.Text(kPortId, m_port);
  exchange.Check(kDateOfBirthCheckId, m_dateOfBirthFlag);
  exchange.Text(kPatientNameId, m_patientName);
  exchange.Text(kPatientIdId, m_patientId);
  exchange.Text(kAccessionNumberId, m_accessionNumber);
  exchange.Text(kModalityTypeId, m_modality);
  exchange.Text(kModalityAETitleId, m_modalityAETitle);
  // The date pickers are exchanged by hand, in both directions. A picker the template lacks leaves
  // its member as it was.
  const std::pair<int, QDate*> dates[] = {
      {kDateFromId, &m_dateFrom}, {kDateToId, &m_dateTo}, {kDateOfBirthId, &m_dateOfBirth}};
  for (const auto& [id, date] : dates) {
    auto* picker = ControlAs<QDateEdit>(id);
    if (!picker) continue;
    if (exchange.SaveAndValidate())
      *date = DatePicked(picker, *date);
    else
      picker->setDate(*date);
  }
}

// Looks the controls up, fills them from the profile, and only then connects the handlers that
// read them back. The pointers kept here may be null when a control is absent, so their users test
// them.
bool CDlgWLQuery::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  m_list = ControlAs<CSortListCtrl>(kResultListId);
  m_modalityType = ControlAs<QComboBox>(kModalityTypeId);
  m_dateOfBirthPicker = ControlAs<QDateEdit>(kDateOfBirthId);
  m_view = ControlAs<QPushButton>(kViewId);
  m_import = ControlAs<QPushButton>(kImportId);
  for (int id : kQueryButtonIds) {
    if (auto* button = ControlAs<QPushButton>(id)) m_queryButtons.push_back(button);
  }

  if (m_list) {
    m_list->SetHeadings(kResultHeadings);
    m_list->FitColumnToTexts(0);  // "#": 40 pixels hold three digits
    m_list->setShowGrid(true);
    m_list->setItemDelegate(new EvenRowShading(m_list));
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this] { OnResultDoubleClick(); });
    connect(m_list, &QAbstractItemView::clicked, this, [this] { UpdateResultButtons(); });
    // Catches selections changed without a click, such as by keyboard or when the list is emptied.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateResultButtons(); });
  }

  m_calledAETitle = GetProfileString(kProfileSection, "AE Title", "");
  m_host = GetProfileString(kProfileSection, "IP Address", "");
  m_port = GetProfileString(kProfileSection, "Port", "");
  if (m_modalityType) {
    // "All" is added ahead of the codes, and row 0 of the modality table is left out. StartQuery
    // turns "All" into an empty modality.
    m_modalityType->addItem(kAllModalities);
    for (std::size_t row = 1; row < kModalityCount; ++row) m_modalityType->addItem(g_Modalities[row].code);
  }
  m_modality = kAllModalities;
  // Done before textChanged is connected further down. Otherwise setting the first field would run
  // UpdateQueryButtons, whose UpdateData(true) would read the fields not yet filled and lose the
  // values just taken from the profile.
  UpdateData(false);
  if (m_dateOfBirthPicker) m_dateOfBirthPicker->setEnabled(m_dateOfBirthFlag != 0);

  const std::pair<int, void (CDlgWLQuery::*)()> commands[] = {
      {kEchoId, &CDlgWLQuery::OnEcho},
      {kSearchTodayId, &CDlgWLQuery::OnSearchToday},
      {kYesterdayId, &CDlgWLQuery::OnSearchYesterday},
      {kLast7DaysId, &CDlgWLQuery::OnSearchLast7Days},
      {kSearchAllId, &CDlgWLQuery::OnSearchAll},
      {kSearchDatesId, &CDlgWLQuery::OnSearchDates},
      {kViewId, &CDlgWLQuery::OnView},
      {kImportId, &CDlgWLQuery::ImportQueryResult},
      {kClearFieldsId, &CDlgWLQuery::OnClearFields},
      {kLogFileId, &CDlgWLQuery::OnLogFile},
      {kDateOfBirthCheckId, &CDlgWLQuery::OnDateOfBirth}};
  for (const auto& [id, handler] : commands) {
    // QAbstractButton covers the push buttons and the date of birth check box alike.
    if (auto* button = ControlAs<QAbstractButton>(id))
      connect(button, &QAbstractButton::clicked, this, [this, handler = handler] { (this->*handler)(); });
  }
  for (int id : {kCalledAETitleId, kHostId, kPortId}) {
    if (auto* field = ControlAs<QLineEdit>(id))
      connect(field, &QLineEdit::textChanged, this, [this] { UpdateQueryButtons(); });
  }

  // The fields were filled before their signals were connected, so the buttons' first state has to
  // be set by hand.
  UpdateQueryButtons();
  FillResultList();

  const std::pair<int, const char*> titles[] = {{1146, "Query DICOM Node"},
                                                {1131, "Search Criteria (Optional)"},
                                                {1144, "Search Database"},
                                                {1162, "Modality"}};
  for (const auto& [id, title] : titles) {
    if (auto* bar = ControlAs<CButtonColor>(id)) bar->SetCaption(TranslateText(g_InterfaceLanguage, title));
  }
  // This bar gets its caption from ShowResultsTitle, because the text changes with each search.
  if (auto* bar = ControlAs<CButtonColor>(kResultsTitleId)) bar->SetCentred(false);
  ShowResultsTitle();
  return true;
}

// Has to be called after each change of m_incomplete, as StartQuery does both when it clears the
// old result and when the new one is in.
void CDlgWLQuery::ShowResultsTitle() {
  auto* bar = ControlAs<CButtonColor>(kResultsTitleId);
  if (!bar) return;
  std::string title = TranslateText(g_InterfaceLanguage, "Query Results");
  if (m_incomplete) title += " - " + TranslateText(g_InterfaceLanguage, "Incomplete answer");
  bar->SetCaption(title);
}

// An echo passes showSuccess as true, since the answer is all it yields; a search passes false, so
// a plain success shows only in the list. A success with a warning is reported either way.
void CDlgWLQuery::ShowOutcome(const RequesterOutcome& outcome, bool showSuccess) {
  if (outcome.succeeded && !outcome.warning && !showSuccess) return;
  std::string text =
      TranslateText(g_InterfaceLanguage, outcome.succeeded ? "Successful operation" : "Failed operation");
  // The peer's answer as DICOM names it: not the program's to translate.
  if (!outcome.reason.empty()) text += "\n" + outcome.reason;
  // Failure outranks a warning: an outcome with both gets the error icon.
  const MessageIcon icon = !outcome.succeeded ? MessageIcon::Error
                           : outcome.warning  ? MessageIcon::Warning
                                              : MessageIcon::Information;
  Desktop().ShowMessage(text, "", icon, MessageButtons::Ok);
}

// Runs at each edit of the AE title, host or port. It reads all the controls into the members, so
// a value set in a member but not yet shown would be lost here.
void CDlgWLQuery::UpdateQueryButtons() {
  UpdateData(true);
  const bool complete = !m_calledAETitle.empty() && !m_host.empty() && !m_port.empty();
  for (QPushButton* button : m_queryButtons) button->setEnabled(complete);
}

// View and Import need a selected row; without a list both stay disabled.
void CDlgWLQuery::UpdateResultButtons() {
  const bool selected = m_list && m_list->selectionModel()->hasSelection();
  if (m_view) m_view->setEnabled(selected);
  if (m_import) m_import->setEnabled(selected);
}

// Called from PrepareNetworkStep once the AE titles are accepted and trimmed, so a refused title
// never reaches the profile. The port is kept as the text typed, not as a number.
void CDlgWLQuery::SaveConnectionFields() const {
  WriteProfileString(kProfileSection, "AE Title", m_calledAETitle);
  WriteProfileString(kProfileSection, "IP Address", m_host);
  WriteProfileString(kProfileSection, "Port", m_port);
}

// The common start of an echo and a search: false means stop, with nothing saved. The modality's
// AE title is checked only for a search, because an echo does not send it.
bool CDlgWLQuery::PrepareNetworkStep(bool search) {
  if (m_list) m_list->setFocus(Qt::OtherFocusReason);
  UpdateData(true);
  if (!AcceptAETitle(*this, kCalledAETitleField, m_calledAETitle)) return false;
  if (search && !AcceptAETitle(*this, kModalityAETitleField, m_modalityAETitle)) return false;
  // Trimmed in the members only; the edit boxes keep what was typed, and the next UpdateData(true)
  // reads that again.
  m_calledAETitle = TrimAETitle(m_calledAETitle);
  m_modalityAETitle = TrimAETitle(m_modalityAETitle);
  SaveConnectionFields();
  return true;
}

// Saves the connection fields, tests the port and sets up TLS before the run starts, so each of
// these can end the echo without a connection being tried.
void CDlgWLQuery::OnEcho() {
  if (!PrepareNetworkStep(false)) return;
  const int port = PortNumber(m_port);
  if (port == 0) {
    Desktop().ShowMessage(TranslateText(g_InterfaceLanguage, "Please select a valid port"), "",
                          MessageIcon::Error, MessageButtons::Ok);
    return;
  }
  // Declared ahead of the run, which gets only the raw pointer: the context must outlive it.
  std::shared_ptr<TlsContext> tls;
  if (!ClientTlsFor(kProfileSection, tls)) return;
  RequesterOutcome outcome;
  {
    // The inner block ends the wait cursor and the run before the outcome is shown, so the message
    // box does not hold the association open.
    WaitCursor wait;
    EchoRun echo(m_calledAETitle, m_host, port, tls.get());
    // Close ends the dialog, and the run's end aborts the association.
    // Each of its steps ends within the client's own time-out: no watch here.
    if (!WaitForRun([&echo] { return echo.Finished(); }, [] { return std::uint64_t{0}; },
                    [&echo] { echo.Stop(); }, 0))
      return;
    // The outcome is read only after the join, when the run's thread can no longer change it.
    echo.Join();
    outcome = echo.Outcome();
  }
  ShowOutcome(outcome, true);
}

// The five searches differ only in the button id they pass on. PrepareNetworkStep has to come
// first, as it refreshes the dates and the other criteria from the controls. Today's date is taken
// at the click, so a dialog left open past midnight searches the new day.
void CDlgWLQuery::OnSearchToday() {
  if (!PrepareNetworkStep(true)) return;
  StartQuery(SearchDateText(kSearchTodayId, QDate::currentDate(), m_dateFrom, m_dateTo));
}
void CDlgWLQuery::OnSearchYesterday() {
  if (!PrepareNetworkStep(true)) return;
  StartQuery(SearchDateText(kYesterdayId, QDate::currentDate(), m_dateFrom, m_dateTo));
}
void CDlgWLQuery::OnSearchLast7Days() {
  if (!PrepareNetworkStep(true)) return;
  StartQuery(SearchDateText(kLast7DaysId, QDate::currentDate(), m_dateFrom, m_dateTo));
}
// No date range goes with this one; the other criteria still apply.
void CDlgWLQuery::OnSearchAll() {
  if (!PrepareNetworkStep(true)) return;
  StartQuery(SearchDateText(kSearchAllId, QDate::currentDate(), m_dateFrom, m_dateTo));
}
void CDlgWLQuery::OnSearchDates() {
  if (!PrepareNetworkStep(true)) return;
  StartQuery(SearchDateText(kSearchDatesId, QDate::currentDate(), m_dateFrom, m_dateTo));
}

// Runs one search from TLS set-up to the filled list. If TLS cannot be set up it returns before
// anything is cleared, and the previous result stays on the screen.
void CDlgWLQuery::StartQuery(const std::string& dateText) {
  std::shared_ptr<TlsContext> tls;
  if (!ClientTlsFor(kProfileSection, tls)) return;
  WaitCursor wait;
  const std::string modality = m_modality == kAllModalities ? std::string() : m_modality;
  // The picker always holds some date, so the check box decides whether it becomes a key.
  const std::string birthDate = m_dateOfBirthFlag != 0 ? DicomDateText(m_dateOfBirth) : std::string();
  const MCNetFieldArray identifier =
      BuildQueryIdentifier(m_patientName, m_patientId, birthDate, m_accessionNumber, DefaultCharset());
  // The last result goes from the screen as it goes from behind it, not once the new one has come.
  m_results.clear();
  m_incomplete = false;
  ShowResultsTitle();
  if (m_list) m_list->DeleteAllItems();
  // With the list empty this disables View and Import before WaitForRun notes which controls were
  // enabled, so the wait does not enable them again.
  UpdateResultButtons();
  // Each response becomes its record as it arrives, on the query's thread, so a long result is
  // never held as data sets; the records are read here only once that thread has been joined.
  std::vector<WorklistItem> records;
  // Records, outcome and TLS context are declared outside the query's block. On the early return
  // the query is destroyed first, while the vector its callback writes to still exists.
  RequesterOutcome outcome;
  {
    WorklistQueryRun query(
        m_calledAETitle, m_host, PortNumber(m_port), identifier, modality, m_modalityAETitle, dateText,
        [&records](MCNetFieldArray& response) {
          WorklistItem record = WorklistItem::SetFromDataSet(response);
          // A response without a patient name is dropped, so the row numbers count only the
          // records kept.
          if (!record.PATIENT_NAME.empty()) records.push_back(std::move(record));
        },
        tls.get());
    // Close, or the program's end, ends the dialog; the run's end aborts the query.
    if (!WaitForRun([&query] { return query.Finished(); }, [&query] { return query.BytesReceived(); },
                    [&query] { query.Stop(); }, MCWorklistSCU::timeoutSeconds.load()))
      return;
    // A timed-out query also comes this way: WaitForRun has stopped it and returned true, and the
    // records received until then are still used.
    query.Join();
    outcome = query.Outcome();
  }
  // What came before a failure stays listed, marked as an incomplete answer.
  m_incomplete = !outcome.succeeded && !records.empty();
  // A failure after 30 records lists those 30 under the marked title; a failure with none leaves
  // the mark off, and the message alone tells of it.
  m_results = std::move(records);
  ShowResultsTitle();
  FillResultList();
  ShowOutcome(outcome, false);
}

// Waits in a nested event loop for a run on another thread, asking every kQueryPollMs whether it
// has finished. It returns false only when the dialog ended, and the caller must then leave
// without touching the list. A finished run and one stopped for silence both return true. A
// timeoutSeconds of 0 switches the silence watch off.
bool CDlgWLQuery::WaitForRun(const std::function<bool()>& finished,
                             const std::function<std::uint64_t()>& progress,
                             const std::function<void()>& stop, int timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  // The client gives up after this long without a byte; a little more, and it is stopped here.
  const auto timeout = std::chrono::seconds(timeoutSeconds) + std::chrono::seconds(1);
  QEventLoop loop;
  QTimer poll;
  std::uint64_t received = 0;
  // A steady clock, so setting the system time neither cuts the wait short nor stretches it.
  Clock::time_point lastProgress = Clock::now();
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (finished()) {
      loop.quit();
      return;
    }
    // Any change in the count restarts the time allowed. With timeoutSeconds at 30 the run is
    // stopped at the first poll after more than 31 seconds without a change, however long the
    // whole answer takes.
    if (progress() != received) {
      received = progress();
      lastProgress = Clock::now();
    } else if (timeoutSeconds > 0 && Clock::now() - lastProgress > timeout) {
      stop();
      loop.quit();
    }
  });
  const QMetaObject::Connection ended = connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  // While the association runs the operator may only close the dialog: every other control is held,
  // as it was, and given back afterwards.
  std::vector<QPointer<QWidget>> held;
  QWidget* close = Control(IDCANCEL);
  // Direct children are enough: Qt disables a widget's descendants along with it.
  for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Captions and title bars take no input; they keep their look.
    if (control == close || !control->isEnabled() || qobject_cast<CButtonColor*>(control) ||
        control->focusPolicy() == Qt::NoFocus)
      continue;
    control->setEnabled(false);
    // Only controls enabled until now are noted, so those disabled for another reason stay
    // disabled afterwards. QPointer turns null if a control is deleted during the wait.
    held.emplace_back(control);
  }
  poll.start(kQueryPollMs);
  // A dialog that has already ended will not emit finished again to leave the loop, and a run
  // already over needs no first poll, so both are tested before entering it.
  if (!m_ended && !finished()) loop.exec();
  disconnect(ended);
  for (const QPointer<QWidget>& control : held)
    if (control) control->setEnabled(true);
  return !m_ended;
}

// Fills the list in time slices between which events are handled, so this can be entered again or
// the dialog closed while it runs. The size and the rows are therefore read from m_results through
// callbacks, not from a copy. When Fill returns false, focus and buttons are left alone.
void CDlgWLQuery::FillResultList() {
  if (!m_list) return;
  m_list->DeleteAllItems();
  // An empty result gets one blank record, and so one blank row.
  if (m_results.empty()) m_results.emplace_back();
  // From an event a running fill handled, that fill starts over on the results as they are now.
  if (!m_fill.Fill(
          *m_list, [this] { return m_results.size(); },
          [this](std::size_t at) {
            // The row's data is its index in m_results, while the number shown is one higher: the
            // first record has index 0 and shows 1. Sorting moves the rows but leaves the index
            // with its record.
            return SortListRow{ResultRowTexts(m_results[at], at + 1), static_cast<std::ptrdiff_t>(at)};
          },
          std::chrono::milliseconds(kFillSliceMs), [this] { return m_ended; }))
    return;
  m_list->setFocus(Qt::OtherFocusReason);
  UpdateResultButtons();
}

// Goes from the first selected row through its stored index to the record, as the row's position
// says nothing once the list is sorted. An index outside m_results gives null. The pointer is good
// only until m_results next changes.
WorklistItem* CDlgWLQuery::SelectedRecord() {
  if (!m_list) return nullptr;
  const std::vector<int> selected = m_list->SelectedRows();
  if (selected.empty()) return nullptr;
  const SortListRow* data = m_list->RowData(selected.front());
  if (!data || data->userData < 0 || static_cast<std::size_t>(data->userData) >= m_results.size())
    return nullptr;
  return &m_results[static_cast<std::size_t>(data->userData)];
}

void CDlgWLQuery::ViewSelectedRecord() {
  const WorklistItem* record = SelectedRecord();
  if (!record) return;
  // The editor works on a copy, so nothing done in it reaches the result list, and a change to
  // m_results cannot pull the record from under it.
  WorklistItem shown = *record;
  Dialogs().RunRecordEditor(kViewRecordMode, shown);
}

void CDlgWLQuery::OnView() {
  if (m_list) m_list->setFocus(Qt::OtherFocusReason);
  ViewSelectedRecord();
}

void CDlgWLQuery::OnResultDoubleClick() { ViewSelectedRecord(); }

// Inserts the selected record into the server's database. A missing file, a failed open and a
// failed insert all end in the same message.
void CDlgWLQuery::ImportQueryResult() {
  if (m_list) m_list->setFocus(Qt::OtherFocusReason);
  WorklistItem* record = SelectedRecord();
  if (!record) return;
  const std::string path = g_ServerStrings[kServerDatabasePath];
  bool imported = false;
  // Without a file at the path the import fails before Open is even called.
  if (FileExists(path)) {
    WorklistDatabase database;
    std::int64_t key = 0;
    imported = database.Open(path) && database.InsertItem(*record, key);
    // The key of the new database row is kept in the result's own record, not in a copy; a key of
    // 0 leaves the old one in place.
    if (imported && key != 0) record->WORKLIST_PRKEY = key;
  }
  if (imported) {
    Desktop().ShowMessage(TranslateText(g_InterfaceLanguage, "The message was imported successfully"), "",
                          MessageIcon::Information, MessageButtons::Ok);
  } else {
    Desktop().ShowMessage(TranslateText(g_InterfaceLanguage, "The message could not be imported"), "",
                          MessageIcon::Error, MessageButtons::Ok);
  }
}

void CDlgWLQuery::OnClearFields() {
  if (m_list) m_list->setFocus(Qt::OtherFocusReason);
  // Reads the controls first, so that writing all the members back below keeps the AE title, host,
  // port and modality as typed.
  UpdateData(true);
  m_patientName.clear();
  m_patientId.clear();
  m_accessionNumber.clear();
  m_modalityAETitle.clear();
  m_dateOfBirthFlag = 0;
  m_dateFrom = m_dateTo = m_dateOfBirth = QDate::currentDate();
  UpdateData(false);
  // UpdateData sets the check box but not the picker's enabled state, so the picker is disabled
  // separately.
  if (m_dateOfBirthPicker) m_dateOfBirthPicker->setEnabled(false);
}

void CDlgWLQuery::OnDateOfBirth() {
  if (m_list) m_list->setFocus(Qt::OtherFocusReason);
  // The flag is read from the check box here; until then the member holds its state from before
  // the click.
  UpdateData(true);
  if (m_dateOfBirthPicker) m_dateOfBirthPicker->setEnabled(m_dateOfBirthFlag != 0);
}

void CDlgWLQuery::OnLogFile() {
  if (m_list) m_list->setFocus(Qt::OtherFocusReason);
  Dialogs().RunNetworkReport();
}
