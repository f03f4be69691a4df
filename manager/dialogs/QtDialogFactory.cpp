/*
 * Opens the program's dialogs behind one interface: Dialogs() gives the installed factory or,
 * without one, the built-in Qt factory, whose methods build a dialog on the stack, run it and
 * return what DoModal returned. A dialog ends with its method, so its values are copied out before
 * the return. The installed pointer is read at each call of Dialogs(), so a change takes effect at
 * the next call.
 */
#include "manager/dialogs/QtDialogFactory.h"

#include "manager/app/MessageSink.h"
#include "manager/dialogs/CAboutDlg.h"
#include "manager/dialogs/CDlgAutoUI.h"
#include "manager/dialogs/CDlgDebugMode.h"
#include "manager/dialogs/CDlgHL7Comparison.h"
#include "manager/dialogs/CDlgHL7Host.h"
#include "manager/dialogs/CDlgNetworkReport.h"
#include "manager/dialogs/CDlgNetworkSetup.h"
#include "manager/dialogs/CDlgSendHL7Message.h"
#include "manager/dialogs/CDlgWLFieldMapping.h"
#include "manager/dialogs/CDlgWLQuery.h"
#include "manager/dialogs/CDlgWLReceiving.h"
#include "manager/dialogs/CDlgWorklistItem.h"

namespace {

// Not owned: nothing here deletes it, so an installed factory must outlive its use. Null selects
// the built-in one.
DialogFactory* g_InstalledDialogFactory = nullptr;

}  // namespace

DialogFactory& Dialogs() {
  if (g_InstalledDialogFactory) return *g_InstalledDialogFactory;
  // Built by the first call that finds no factory installed, then shared by later calls.
  static QtDialogFactory qtFactory;
  return qtFactory;
}

void SetDialogFactory(DialogFactory* factory) { g_InstalledDialogFactory = factory; }

// Setup and HL7 tools.
int QtDialogFactory::RunNetworkSetup() {
  CDlgNetworkSetup dialog;
  return dialog.DoModal();
}

int QtDialogFactory::RunDebugMode() {
  CDlgDebugMode dialog;
  return dialog.DoModal();
}

int QtDialogFactory::RunSendHL7Message() {
  CDlgSendHL7Message dialog;
  return dialog.DoModal();
}

int QtDialogFactory::RunFieldMapping() {
  CDlgWLFieldMapping dialog;
  return dialog.DoModal();
}

int QtDialogFactory::RunHL7Comparison() {
  CDlgHL7Comparison dialog;
  return dialog.DoModal();
}

// Network monitor and query client.
int QtDialogFactory::RunNetworkReport() {
  CDlgNetworkReport dialog;
  return dialog.DoModal();
}

int QtDialogFactory::RunWorklistQuery() {
  CDlgWLQuery dialog;
  return dialog.DoModal();
}

// The main window's own commands.
int QtDialogFactory::RunAbout() {
  CAboutDlg dialog;
  return dialog.DoModal();
}

int QtDialogFactory::RunRecordEditor(int mode, WorklistItem& record) {
  CDlgWorklistItem dialog(mode, record);
  const int result = dialog.DoModal();
  // Only OK copies the edited record back.
  if (result == IDOK) record = dialog.m_record;
  return result;
}

int QtDialogFactory::RunHL7Host(std::string& host, unsigned& port) {
  CDlgHL7Host dialog;
  const int result = dialog.DoModal();
  if (result == IDOK) {
    host = dialog.m_host;
    port = dialog.m_port;
  }
  return result;
}

int QtDialogFactory::RunReceiving(std::string& application, std::string& facility) {
  CDlgWLReceiving dialog;
  const int result = dialog.DoModal();
  // Copied whatever the result, so both of the caller's strings are overwritten even when the
  // dialog was not accepted.
  application = dialog.ReceivingApplication;
  facility = dialog.ReceivingFacility;
  return result;
}

int QtDialogFactory::RunAutoStudyUI() {
  CDlgAutoUI dialog;
  return dialog.DoModal();
}
