/*
 * Loads the program's settings into members, exchanges these with the controls, and on OK stores
 * and applies them. On opening, the profile, the address query and the service state fill the
 * members before UpdateData(false) shows them. The character set and clean-up lists stay outside
 * that exchange: FillLists selects their items and OnOK reads them directly. OnOK finishes its
 * checks before it stores anything, then writes the profile, updates the process-wide values and
 * applies the run mode last. The functions at the end supply the displayed address and the
 * administrator check through replaceable function objects.
 */
#include "manager/dialogs/CDlgNetworkSetup.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "dicom/AETitle.h"
#include "dicom/CharacterSets.h"
#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/ManagerSettings.h"
#include "manager/app/MessageSink.h"
#include "manager/app/RunMode.h"
#include "manager/dialogs/AETitleFields.h"
#include "manager/dialogs/CDlgServiceLogOn.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "worklist/HL7OrderBuilder.h"
#include "worklist/WorklistCleanup.h"
#include "worklist/WorklistMatching.h"

std::function<std::optional<std::vector<std::string>>()> g_LocalAddressQuery = QueryLocalIPv4Addresses;
// The effective user counts, not the real one, so a program started by an ordinary user through
// sudo passes.
std::function<bool()> g_AdministratorCheck = [] { return ::geteuid() == 0; };

namespace {

// Serves ChooseLocalIPAddress twice, as an address to pass over and as the answer when nothing
// better is found.
constexpr const char* kLoopbackAddress = "127.0.0.1";

// By "Auto Delete Records": 0 never, then the four periods.
constexpr const char* kCleanUpChoices[] = {"Never", "Older than 7 days", "Older than 14 days",
                                           "Older than 1 month", "Older than 3 months"};

// A folder name with a line break would become two lines of the settings files, the second one a
// setting nobody chose (the service's "Database File", say); the store refuses it, and the dialog
// says so at once.
constexpr const char* kFolderLineBreakRefusal = "The folder name may not contain a line break";

// The index a list shows, never one outside it: a list without a selection counts as its first item.
int SelectedIndex(const QComboBox* list) {
  // An index of -1 becomes 0, while 3 stays 3. A list control that is missing gives 0 as well.
  return list && list->currentIndex() > 0 ? list->currentIndex() : 0;
}

}  // namespace

CDlgNetworkSetup::CDlgNetworkSetup(QWidget* parent) : MCDialogEx(kTemplateId, parent, false) {}

bool CDlgNetworkSetup::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  ReadSettings();
  m_ipAddress = GetLocalIPAddresses();
  // Must follow ReadSettings, whose m_runAsService it replaces, and precede UpdateData, which puts
  // the member into the box.
  ShowServiceState();
  UpdateData(false);
  FillLists();
  if (auto* header = ControlAs<CButtonColor>(kHeaderId))
    header->SetCaption(TranslateText(g_InterfaceLanguage, "Program Setup"));
  for (int id : {kCreateNewRecordId, kSendAcknowledgementId, kUseClientAETitleId}) {
    if (auto* box = ControlAs<QAbstractButton>(id))
      connect(box, &QAbstractButton::clicked, this, [this] { OnCheckChanged(); });
  }
  if (auto* box = ControlAs<QAbstractButton>(kRunAsServiceId))
    connect(box, &QAbstractButton::clicked, this, [this] { OnRunAsService(); });
  if (auto* browse = ControlAs<QAbstractButton>(kBrowseId))
    connect(browse, &QAbstractButton::clicked, this, [this] { OnBrowse(); });
  return true;
}

// Fills the members only; the controls are not touched until UpdateData(false). A setting that is
// absent from the profile takes the default given with its name.
void CDlgNetworkSetup::ReadSettings() {
  m_aeTitle = GetProfileString(kSettingsSection, "DICOM AE Title", kDefaultAETitle);
  m_dicomPort = GetProfileInt(kSettingsSection, "DICOM Port", kDefaultDicomPort);
  m_hl7Port = GetProfileInt(kSettingsSection, "HL7 Port", kDefaultHL7Port);
  // Both are read back into the process-wide values already here, range-checked, so a value
  // outside its list is neither selected nor used as a row.
  g_DefaultCharsetIndex = ReadDefaultCharsetSetting();
  g_AutoDeleteRecords = ReadAutoDeleteRecordsSetting();
  // Any stored number except 0 counts as checked, so 5 becomes 1. The flags therefore start as 0
  // or 1.
  m_runAsService = GetProfileInt(kSettingsSection, "Run Server As Service", 0) != 0 ? 1 : 0;
  m_createNewRecordIfUpdateFails =
      GetProfileInt(kSettingsSection, "Create New Record If Update Failed", 0) != 0 ? 1 : 0;
  m_sendAcknowledgement = GetProfileInt(kSettingsSection, "Send Acknowledgement", 0) != 0 ? 1 : 0;
  // The one flag here whose default is 1: without a stored value the box is checked.
  m_useClientAETitle = GetProfileInt(kSettingsSection, "Use Client AE Title", 1) != 0 ? 1 : 0;
  m_monitoringFolder = GetProfileString(kSettingsSection, "Monitoring Folder", "");
  m_eraseInsertedMessages = GetProfileInt(kSettingsSection, "Erase Inserted HL7 Messages", 0) != 0 ? 1 : 0;
  m_sendingApplication = GetProfileString(kSettingsSection, "Sending Application", kDefaultSendingParty);
  m_sendingFacility = GetProfileString(kSettingsSection, "Sending Facility", kDefaultSendingParty);
}

// The box shows whether the service is installed, whatever the profile holds; without the service
// program there is nothing to install.
void CDlgNetworkSetup::ShowServiceState() {
  if (!FileExists(theApp.ServiceExecutablePath)) {
    // The member is cleared along with disabling the box, because UpdateData shows it next and
    // OnOK later stores it.
    m_runAsService = 0;
    if (QWidget* box = Control(kRunAsServiceId)) box->setEnabled(false);
    return;
  }
  m_runAsService = theApp.IsServiceInstalled() ? 1 : 0;
}

// In both lists the item's position is the stored value, and the selection is set after the items
// are added because an empty list has nothing to select.
void CDlgNetworkSetup::FillLists() {
  if (auto* charsets = ControlAs<QComboBox>(kCharsetListId)) {
    for (const CharacterSet& charset : g_CharacterSets)
      charsets->addItem(QString::fromStdString(charset.displayName));
    charsets->setCurrentIndex(g_DefaultCharsetIndex.load());
  }
  if (auto* cleanUp = ControlAs<QComboBox>(kCleanUpListId)) {
    // Only the label is translated. A choice inserted between the others would shift the meaning
    // of the indices already stored in profiles.
    for (const char* choice : kCleanUpChoices)
      cleanUp->addItem(QString::fromStdString(TranslateText(g_InterfaceLanguage, choice)));
    cleanUp->setCurrentIndex(g_AutoDeleteRecords.load());
  }
}

// The same list of fields serves both directions: UpdateData(false) fills the controls and
// UpdateData(true) reads them. The IP address takes part too, but OnOK stores it nowhere, as it is
// queried again at each opening.
void CDlgNetworkSetup::DoDataExchange(DataExchange& exchange) {
  exchange.Text(kAETitleId, m_aeTitle);
  exchange.Integer(kDicomPortId, m_dicomPort);
  exchange.Integer(kHL7PortId, m_hl7Port);
  exchange.Text(kIPAddressId, m_ipAddress);
  exchange.Check(kRunAsServiceId, m_runAsService);
  exchange.Text(kSendingApplicationId, m_sendingApplication);
  exchange.Text(kSendingFacilityId, m_sendingFacility);
  exchange.Check(kCreateNewRecordId, m_createNewRecordIfUpdateFails);
  exchange.Check(kSendAcknowledgementId, m_sendAcknowledgement);
  exchange.Check(kUseClientAETitleId, m_useClientAETitle);
  exchange.Text(kMonitoringFolderId, m_monitoringFolder);
  exchange.Check(kEraseInsertedId, m_eraseInsertedMessages);
}

// Keeps the members level with the fields between clicks. The result can be ignored because OnOK
// reads and checks the fields again.
void CDlgNetworkSetup::OnCheckChanged() { UpdateData(true); }

void CDlgNetworkSetup::OnRunAsService() {
  // Read first, so that m_runAsService below is the state after the click.
  UpdateData(true);
  // Clearing the box removes nothing yet: OK does, through the run mode.
  if (m_runAsService == 0) return;
  if (IsUserAdministrator()) {
    // The log-on dialog writes its own values to the profile when it is confirmed, without waiting
    // for this dialog's OK. Its result does not change the box.
    CDlgServiceLogOn logOn(this);
    logOn.DoModal();
    return;
  }
  m_runAsService = 0;
  // The box is reset together with the member, or the next UpdateData(true) would read the check
  // mark back. setChecked raises no clicked signal, so this handler is not entered again.
  if (auto* box = ControlAs<QAbstractButton>(kRunAsServiceId)) box->setChecked(false);
  ShowDialogMessage(
      "Starting or stopping the service requires Administrator privileges. Please run the program as "
      "Administrator",
      MessageIcon::Information);
}

void CDlgNetworkSetup::OnBrowse() {
  auto* field = ControlAs<QLineEdit>(kMonitoringFolderId);
  // Starts from the text in the field, since m_monitoringFolder may lag behind what the user has
  // typed.
  const std::string current = field ? field->text().toStdString() : m_monitoringFolder;
  const std::optional<std::string> folder =
      Desktop().BrowseForFolder(TranslateText(g_InterfaceLanguage, "Select monitoring folder:"), current);
  if (!folder) return;
  if (HoldsLineBreak(*folder)) {
    ShowDialogMessage(kFolderLineBreakRefusal, MessageIcon::Error);
    return;
  }
  // Member and field change together, and only after the line break test, so a refused folder
  // leaves the previous one in both.
  m_monitoringFolder = *folder;
  if (field) field->setText(QString::fromStdString(*folder));
}

void CDlgNetworkSetup::OnOK() {
  if (!UpdateData(true)) return;
  // Refused values keep the dialog open with nothing written, as a port that is no number does.
  if (!AcceptAETitle(*this, kOwnAETitleField, m_aeTitle)) return;
  if (HoldsLineBreak(m_monitoringFolder)) {
    ShowDialogMessage(kFolderLineBreakRefusal, MessageIcon::Error);
    if (QWidget* field = Control(kMonitoringFolderId)) field->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Trimmed once nothing can be refused any more, so the profile gets the title without the outer
  // blanks.
  m_aeTitle = TrimAETitle(m_aeTitle);
  // The lists are read into the process-wide values first and the profile is written from those,
  // so both hold the same index.
  g_DefaultCharsetIndex = SelectedIndex(ControlAs<QComboBox>(kCharsetListId));
  g_AutoDeleteRecords = SelectedIndex(ControlAs<QComboBox>(kCleanUpListId));

  WriteProfileString(kSettingsSection, "DICOM AE Title", m_aeTitle);
  WriteProfileInt(kSettingsSection, "DICOM Port", m_dicomPort);
  WriteProfileInt(kSettingsSection, "HL7 Port", m_hl7Port);
  WriteProfileInt(kSettingsSection, "Default Charset", g_DefaultCharsetIndex.load());
  WriteProfileInt(kSettingsSection, "Auto Delete Records", g_AutoDeleteRecords.load());
  WriteProfileInt(kSettingsSection, "Run Server As Service", m_runAsService != 0 ? 1 : 0);
  WriteProfileString(kSettingsSection, "Sending Application", m_sendingApplication);
  WriteProfileString(kSettingsSection, "Sending Facility", m_sendingFacility);
  WriteProfileInt(kSettingsSection, "Create New Record If Update Failed",
                  m_createNewRecordIfUpdateFails != 0 ? 1 : 0);
  WriteProfileInt(kSettingsSection, "Send Acknowledgement", m_sendAcknowledgement != 0 ? 1 : 0);
  WriteProfileInt(kSettingsSection, "Use Client AE Title", m_useClientAETitle != 0 ? 1 : 0);
  WriteProfileString(kSettingsSection, "Monitoring Folder", m_monitoringFolder);
  WriteProfileInt(kSettingsSection, "Erase Inserted HL7 Messages", m_eraseInsertedMessages != 0 ? 1 : 0);

  // These three values have process-wide copies set here; the ports, the folder and the other
  // flags go to the profile only.
  g_SendingApplication = m_sendingApplication;
  g_SendingFacility = m_sendingFacility;
  g_UseClientAETitle = m_useClientAETitle == 1;
  // Comes after all values are stored, so that whatever the run mode starts or stops finds the new
  // settings in place.
  ApplyRunMode();
  EndDialog(IDOK);
}

// Separates two cases: nullopt means that the query failed, an empty vector that it worked but
// found no IPv4 address.
std::optional<std::vector<std::string>> QueryLocalIPv4Addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<std::string> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, which must be tested before the family
    // is read. The cast below holds for AF_INET entries only.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    // INET_ADDRSTRLEN is 16, enough for the longest form, four groups of three digits with three
    // dots, and the closing null.
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) addresses.emplace_back(text);
  }
  ::freeifaddrs(list);
  // The strings are copies, so they outlive the list freed just before.
  return addresses;
}

std::string ChooseLocalIPAddress(const std::optional<std::vector<std::string>>& addresses) {
  if (!addresses) return kLoopbackAddress;
  for (const std::string& address : *addresses) {
    if (address != kLoopbackAddress && address != "0.0.0.0") return address;
  }
  return kLoopbackAddress;
}

std::string GetLocalIPAddresses() { return ChooseLocalIPAddress(g_LocalAddressQuery()); }

// Calls whatever function is installed; an empty std::function would throw std::bad_function_call,
// so a replacement must be callable.
bool IsUserAdministrator() { return g_AdministratorCheck(); }
