// The HL7 host dialog (template 465): the address and port the record send command transmits to.
// It offers the values stored last in section "HL7 Host" and stores them again on a valid OK.
#pragma once

#include <string>

#include "manager/ui/MCDialogEx.h"

class CDlgHL7Host : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 465;
  static constexpr int kHeaderId = 1146;
  static constexpr int kHostId = 1214;
  static constexpr int kPortId = 1213;

  CDlgHL7Host();

  // Read by the opener after IDOK.
  std::string m_host;
  unsigned m_port = 0;

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;
  void OnOK() override;
};
