// The network report (template 482): the SERVICE rows of "Service.log", every role, newest first,
// for today, yesterday, the last seven days or all days. A double click opens the row's log in a
// network log window; Delete removes the selected rows without a question.
#pragma once

#include <QDate>
#include <string>
#include <vector>

#include "manager/ui/DateCondition.h"
#include "manager/ui/MCDialogEx.h"
#include "net/ServiceRegistry.h"
#include "worklist/ServiceLog.h"

class CButtonColor;
class QPushButton;
class QTableWidget;

class CDlgNetworkReport : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 482;
  static constexpr int kTitleBarId = 1146;
  static constexpr int kListId = 1004;
  static constexpr int kTodayId = 1132;
  static constexpr int kYesterdayId = 1130;
  static constexpr int kLast7DaysId = 1129;
  static constexpr int kAllId = 1166;
  static constexpr int kDeleteId = 1121;

  CDlgNetworkReport();

  bool OnInitDialog() override;

  void OnToday();
  void OnYesterday();
  void OnLast7Days();
  void OnAll();
  // Opens the log window of the focused, selected row and leaves the row unselected.
  void OnDoubleClick();
  void OnDelete();

  // Reads the rows of the filter `keyword` ("TODAY", "YESTERDAY", "LAST7DAYS", "ALL") and lists them.
  void ShowRecords(const std::string& keyword);
  // The rows of the last read, oldest first, as the database returned them.
  const std::vector<ServiceLogRecord>& Records() const { return m_records; }

 private:
  void SetupColumns();
  void FillList();
  void UpdateDeleteButton();
  // The record behind list row `row`: the list shows the records in reverse.
  const ServiceLogRecord& RecordOfRow(int row) const;

  std::vector<ServiceLogRecord> m_records;
  std::string m_keyword;
  QTableWidget* m_list = nullptr;
  QPushButton* m_delete = nullptr;
  CButtonColor* m_titleBar = nullptr;
};

// The condition of a filter keyword (any letter case) on the day `today`; "ALL", an empty or an
// unknown keyword give none.
DateCondition BuildServiceDateFilter(const std::string& keyword, const QDate& today);
// The sequence number of a SERVICE_ID ("001AH" gives 26): its leading hexadecimal digits; 0, which
// no association has, when it begins with none or they do not fit.
std::int32_t SequenceNumberOfServiceId(const std::string& serviceId);
// The association a row stands for, as its log window acts on it.
AssociationIdentity IdentityOfRow(const ServiceLogRecord& row);
