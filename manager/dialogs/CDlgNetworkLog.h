// The log text of one association (template 471), opened by the network report for a row. Several
// can be open beside the report, which stays usable: each is a modeless child of the report, made
// on the heap, and deletes itself when it closes or when the report goes. Refresh and Kill act only
// on the association of the row (its whole identity, never its number alone).
#pragma once

#include <string>

#include "manager/ui/MCDialogEx.h"
#include "net/ServiceRegistry.h"

class CButtonColor;
class CEditDisabled;
class QPushButton;

class CDlgNetworkLog : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 471;
  static constexpr int kTitleBarId = 1146;
  static constexpr int kLogTextId = 1238;
  static constexpr int kRefreshId = 1176;
  static constexpr int kExportId = 1178;
  static constexpr int kCopyId = 1123;
  static constexpr int kKillId = 1149;

  // Made with `new`; the window is not built until Create (then show()).
  CDlgNetworkLog(QWidget* parent, AssociationIdentity identity, std::string logText);

  const AssociationIdentity& Identity() const { return m_identity; }
  std::string m_logText;

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;

  // Reloads the text from the association's record while the server core still lists it.
  void OnRefresh();
  void OnCopyToClipboard();
  // The text as UTF-16LE with its byte-order mark, into a file the user picks.
  void OnExport();
  void OnKillConnection();

  // "Network Log of Service ID 26.txt".
  std::string ExportFileName() const;

 protected:
  // OK and Escape read the controls and close the window, which destroys it.
  void OnOK() override;
  void OnCancel() override;

 private:
  void UpdateKillButton();

  AssociationIdentity m_identity;
  CEditDisabled* m_logArea = nullptr;
  QPushButton* m_kill = nullptr;
  CButtonColor* m_titleBar = nullptr;
};

// Writes the text as UTF-16 little endian after the two bytes FF FE, replacing any file at the path;
// the file gets the owner's read and write under the umask and is never writable by others. False
// when it cannot be written.
bool WriteUtf16TextFile(const std::string& path, const std::string& text);
