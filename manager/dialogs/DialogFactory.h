// Every dialog that a command of the main window (or of another dialog) opens, one virtual each, so
// the commands can be tested without a person at the screen: the program runs the Qt form
// (QtDialogFactory), tests install DialogFactoryDouble (tests/support). Each entry builds its dialog
// on the stack, runs it modally and returns the dialog's result (IDOK, IDCANCEL); entries that hand
// values back fill their arguments only on IDOK unless they say otherwise.
#pragma once

#include <string>

#include "worklist/WorklistItem.h"

class DialogFactory {
 public:
  virtual ~DialogFactory() = default;

  // CDlgNetworkSetup (467); on OK it applies the run mode itself.
  virtual int RunNetworkSetup() = 0;
  // CDlgDebugMode (477); the caller applies the run mode on OK.
  virtual int RunDebugMode() = 0;
  // CDlgWLFieldMapping; the caller saves the default mapping file on OK.
  virtual int RunFieldMapping() = 0;
  // CDlgSendHL7Message.
  virtual int RunSendHL7Message() = 0;
  // CDlgHL7Comparison.
  virtual int RunHL7Comparison() = 0;

  // CDlgNetworkReport.
  virtual int RunNetworkReport() = 0;
  // CDlgWLQuery.
  virtual int RunWorklistQuery() = 0;

  // CAboutDlg (463).
  virtual int RunAbout() = 0;
  // CDlgWorklistItem (466) in `mode` on a copy of `record`; on IDOK `record` becomes the editor's.
  virtual int RunRecordEditor(int mode, WorklistItem& record) = 0;
  // CDlgHL7Host (465): the host and port to send to, on IDOK.
  virtual int RunHL7Host(std::string& host, unsigned& port) = 0;
  // CDlgWLReceiving (473): MSH-5 and MSH-6. Both are set whatever the result: after Cancel they are
  // the values the dialog opened with (the stored ones).
  virtual int RunReceiving(std::string& application, std::string& facility) = 0;
  // CDlgAutoUI (476), opened from the field mapping dialog.
  virtual int RunAutoStudyUI() = 0;
};

// The factory in use: the Qt form unless another was installed.
DialogFactory& Dialogs();
// Installs the factory used from now on; null goes back to the Qt form. The caller keeps ownership
// and keeps it alive while installed.
void SetDialogFactory(DialogFactory* factory);
