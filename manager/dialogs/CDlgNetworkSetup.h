// The program setup dialog (template 467): the DICOM AE title and port, the HL7 port and message
// defaults, the default character set, the clean-up period, the monitored folder and whether the
// server runs as a service. OK writes the values to the profile's section "Settings", updates the
// process-wide copies the server core reads and applies the run mode once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manager/ui/MCDialogEx.h"

class CDlgNetworkSetup : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 467;
  static constexpr int kHeaderId = 1146;
  static constexpr int kAETitleId = 1209;
  static constexpr int kDicomPortId = 1207;
  static constexpr int kHL7PortId = 1208;
  static constexpr int kIPAddressId = 1022;
  static constexpr int kRunAsServiceId = 1060;
  static constexpr int kCharsetListId = 1089;
  static constexpr int kSendingApplicationId = 1210;
  static constexpr int kSendingFacilityId = 1211;
  static constexpr int kCreateNewRecordId = 1066;
  static constexpr int kSendAcknowledgementId = 1061;
  static constexpr int kUseClientAETitleId = 1062;
  static constexpr int kCleanUpListId = 1079;
  static constexpr int kMonitoringFolderId = 1262;
  static constexpr int kEraseInsertedId = 1065;
  static constexpr int kBrowseId = 1181;

  explicit CDlgNetworkSetup(QWidget* parent = nullptr);

  std::string m_aeTitle;
  int m_dicomPort = 0;
  int m_hl7Port = 0;
  std::string m_ipAddress;
  int m_runAsService = 0;
  std::string m_sendingApplication;
  std::string m_sendingFacility;
  int m_createNewRecordIfUpdateFails = 0;
  int m_sendAcknowledgement = 0;
  int m_useClientAETitle = 0;
  std::string m_monitoringFolder;
  int m_eraseInsertedMessages = 0;

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;
  void OnCheckChanged();
  void OnRunAsService();
  void OnBrowse();

 protected:
  void OnOK() override;

 private:
  void ReadSettings();
  void ShowServiceState();
  void FillLists();
};

// The IPv4 addresses of the machine's interfaces in the order the system lists them; none when the
// query fails.
std::optional<std::vector<std::string>> QueryLocalIPv4Addresses();
// The first address that is neither "127.0.0.1" nor "0.0.0.0"; "127.0.0.1" when none is, or when the
// query failed.
std::string ChooseLocalIPAddress(const std::optional<std::vector<std::string>>& addresses);
// The address shown under "IP Address": ChooseLocalIPAddress of g_LocalAddressQuery.
std::string GetLocalIPAddresses();
// QueryLocalIPv4Addresses unless a test answers instead.
extern std::function<std::optional<std::vector<std::string>>()> g_LocalAddressQuery;

// Whether the user may control the service: the effective user is root, unless a test answers.
bool IsUserAdministrator();
extern std::function<bool()> g_AdministratorCheck;
