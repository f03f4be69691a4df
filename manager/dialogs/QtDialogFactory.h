// The program's dialog factory: each entry builds the real dialog, runs it and hands back its values.
#pragma once

#include "manager/dialogs/DialogFactory.h"

class QtDialogFactory : public DialogFactory {
 public:
  int RunNetworkSetup() override;
  int RunDebugMode() override;
  int RunFieldMapping() override;
  int RunSendHL7Message() override;
  int RunHL7Comparison() override;

  int RunNetworkReport() override;
  int RunWorklistQuery() override;

  int RunAbout() override;
  int RunRecordEditor(int mode, WorklistItem& record) override;
  int RunHL7Host(std::string& host, unsigned& port) override;
  int RunReceiving(std::string& application, std::string& facility) override;
  int RunAutoStudyUI() override;
};
