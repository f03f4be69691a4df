// The receiving application dialog (template 473): MSH-5 and MSH-6 of the messages the record
// commands build, remembered in section "HL7 Host". After Cancel the two members still hold the
// stored values the dialog opened with.
#pragma once

#include <string>

#include "manager/ui/MCDialogEx.h"

class CDlgWLReceiving : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 473;
  static constexpr int kTitleBarId = 1146;
  static constexpr int kApplicationId = 1258;
  static constexpr int kFacilityId = 1259;

  CDlgWLReceiving();

  std::string ReceivingApplication;
  std::string ReceivingFacility;

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;
  void OnOK() override;
};
