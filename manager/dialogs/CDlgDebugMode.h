// The debug-mode dialog (template 477), opened by the setup command with Ctrl held: whether the
// worklist and echo client write dump files of the PDUs it receives ("Enable Debug Mode").
#pragma once

#include "manager/ui/MCDialogEx.h"

class CDlgDebugMode : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 477;
  static constexpr int kDebugModeId = 1063;

  explicit CDlgDebugMode(QWidget* parent = nullptr);

  int m_debugMode = 0;

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;

 protected:
  // Sets g_DebugMode and the setting; what follows is the caller's.
  void OnOK() override;
};
