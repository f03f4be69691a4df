#include "manager/dialogs/CDlgNetworkLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QPushButton>
#include <QStandardPaths>
#include <QString>
#include <filesystem>

#include "manager/ui/CButtonColor.h"
#include "manager/ui/CEditDisabled.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "platform/Text.h"
#include "worklist/StoreFiles.h"

namespace {

// The user's desktop folder with a trailing "/", or empty when it cannot be found.
std::string DesktopFolder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (desktop.isEmpty() || !QDir(desktop).exists()) return {};
  return QDir(desktop).absolutePath().toStdString() + "/";
}

bool WriteAll(int file, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file, bytes.data() + written, bytes.size() - written);
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteUtf16TextFile(const std::string& path, const std::string& text) {
  // Never one of the store's files, not even removed (worklist/StoreFiles.h).
  if (IsStoreFile(path)) return false;
  std::error_code ignored;
  // A read-only file in the way is replaced, as the user confirmed.
  std::filesystem::remove(path, ignored);
  const int file = OpenUnlessStoreFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666).Release();
  if (file < 0) return false;
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : QString::fromStdString(text).toStdU16String()) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  bool written = WriteAll(file, bytes);
  // The log holds patient data: the owner may read and write it, others never write it.
  struct stat status {};
  if (::fstat(file, &status) == 0)
    ::fchmod(file, ((status.st_mode & 07777) | S_IRUSR | S_IWUSR) & ~static_cast<mode_t>(S_IWOTH));
  if (::close(file) != 0) written = false;
  return written;
}

CDlgNetworkLog::CDlgNetworkLog(QWidget* parent, AssociationIdentity identity, std::string logText)
    : MCDialogEx(kTemplateId, parent, false), m_logText(std::move(logText)), m_identity(std::move(identity)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
}

// Only into the control: the area is read-only, and its text would come back with other line ends.
void CDlgNetworkLog::DoDataExchange(DataExchange& exchange) {
  if (!exchange.SaveAndValidate() && m_logArea) m_logArea->SetText(m_logText);
}

bool CDlgNetworkLog::OnInitDialog() {
  m_logArea = ControlAs<CEditDisabled>(kLogTextId);
  m_kill = ControlAs<QPushButton>(kKillId);
  m_titleBar = ControlAs<CButtonColor>(kTitleBarId);
  MCDialogEx::OnInitDialog();
  SetHeaderText(Format(TranslateText(g_InterfaceLanguage, "Network Log (Service ID:%04XH)").c_str(),
                       static_cast<unsigned>(m_identity.sequenceNumber)));
  UpdateKillButton();
  if (m_titleBar) m_titleBar->SetCaption(TranslateText(g_InterfaceLanguage, "Network Log"));
  const std::pair<int, void (CDlgNetworkLog::*)()> commands[] = {
      {kRefreshId, &CDlgNetworkLog::OnRefresh},
      {kCopyId, &CDlgNetworkLog::OnCopyToClipboard},
      {kExportId, &CDlgNetworkLog::OnExport},
      {kKillId, &CDlgNetworkLog::OnKillConnection}};
  for (const auto& [id, handler] : commands) {
    if (auto* button = ControlAs<QPushButton>(id))
      connect(button, &QPushButton::clicked, this, [this, handler = handler] { (this->*handler)(); });
  }
  return true;
}

void CDlgNetworkLog::UpdateKillButton() {
  if (m_kill) m_kill->setEnabled(IsAssociationConnected(m_identity));
}

void CDlgNetworkLog::OnRefresh() {
  UpdateKillButton();
  GetServiceLogText(m_identity, m_logText);
  UpdateData(false);
}

void CDlgNetworkLog::OnCopyToClipboard() { Desktop().SetClipboardText(m_logText); }

std::string CDlgNetworkLog::ExportFileName() const {
  return Format("Network Log of Service ID %d.txt", m_identity.sequenceNumber);
}

void CDlgNetworkLog::OnExport() {
  FileDialogRequest request;
  request.initialPath = DesktopFolder() + ExportFileName();
  request.filter = "Text Files (*.txt)|*.txt||";
  const std::optional<std::string> chosen = Desktop().GetSaveFileName(request);
  if (!chosen) return;
  if (!WriteUtf16TextFile(*chosen, m_logText))
    Desktop().ShowMessage(TranslateText(g_InterfaceLanguage, "The file could not be created"), "",
                          MessageIcon::Error, MessageButtons::Ok);
}

void CDlgNetworkLog::OnKillConnection() {
  if (IsAssociationConnected(m_identity)) InterruptAssociation(m_identity);
  UpdateKillButton();
}

// Hidden and deleted at once: a close() from inside the dialog's own close handling would be
// refused by Qt as a nested close.
void CDlgNetworkLog::OnOK() {
  UpdateData(true);
  hide();
  deleteLater();
}

void CDlgNetworkLog::OnCancel() { OnOK(); }
