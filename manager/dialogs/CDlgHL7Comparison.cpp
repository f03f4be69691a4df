/*
 * Compares two HL7 message files and shows the result as one HTML page. Closing a file box's list
 * or browsing leads to RefreshComparison, which takes both paths from the boxes, reads each file
 * into its side's text and rebuilds the page; the export writes that same page. Both sides share
 * their code through Parts, which binds the members of one side as references, so a write through
 * its result changes the dialog itself.
 */
#include "manager/dialogs/CDlgHL7Comparison.h"

#include <QPushButton>
#include <algorithm>

#include "manager/app/ManagerSettings.h"
#include "manager/dialogs/HL7MessagePage.h"
#include "manager/dialogs/HL7TextFile.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/CDropFilesCombo.h"
#include "manager/ui/CExplorer.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/WaitCursor.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "worklist/StoreFiles.h"

namespace {

using RecentFiles = CDlgHL7Comparison::RecentFiles;

constexpr const char* kFirstSection = "Recent Compare List1";
constexpr const char* kSecondSection = "Recent Compare List2";
constexpr const char* kExportName = "comparison.html";
constexpr const char* kExportFilter = "HTML File (*.html)|*.html||";

std::string EntryName(int index) { return Format("HL7File%d", index + 1); }

RecentFiles ReadRecentFiles(const char* section) {
  RecentFiles files;
  for (int index = 0; index < CDlgHL7Comparison::kRecentFileCount; ++index)
    files[index] = GetProfileString(section, EntryName(index), "");
  return files;
}

// Empty entries are written too: leaving them out would keep a removed path in the profile.
void WriteRecentFiles(const char* section, const RecentFiles& files) {
  for (int index = 0; index < CDlgHL7Comparison::kRecentFileCount; ++index)
    WriteProfileString(section, EntryName(index), files[index]);
}

// A path read whole joins its list: where it is listed nothing changes; else it takes the first
// empty entry, or, in a full list, becomes the newest and the oldest goes. True when the list changed.
bool EnterRecentFile(RecentFiles& files, const std::string& path) {
  if (std::find(files.begin(), files.end(), path) != files.end()) return false;
  const auto empty = std::find(files.begin(), files.end(), std::string());
  if (empty != files.end()) {
    *empty = path;
  } else {
    // Moves the oldest entry to the end, where the new path overwrites it: A B C D E F G H becomes
    // B C D E F G H A, and A is then replaced.
    std::rotate(files.begin(), files.begin() + 1, files.end());
    files.back() = path;
  }
  return true;
}

}  // namespace

CDlgHL7Comparison::CDlgHL7Comparison(QWidget* parent) : MCDialogEx(kTemplateId, parent, false) {}

// Callers hold the result as const and can still assign recent, path and text, because const does
// not reach through a reference member.
CDlgHL7Comparison::SideParts CDlgHL7Comparison::Parts(Side side) {
  if (side == Side::First) return {m_recentFiles1, m_path1, m_text1, kFirstSection, m_fileCombo1};
  return {m_recentFiles2, m_path2, m_text2, kSecondSection, m_fileCombo2};
}

bool CDlgHL7Comparison::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  m_fileCombo1 = ControlAs<CDropFilesCombo>(kFirstFileId);
  m_fileCombo2 = ControlAs<CDropFilesCombo>(kSecondFileId);
  m_browser = ControlAs<CExplorer>(kBrowserId);
  m_exportButton = Control(kExportId);
  if (auto* header = ControlAs<CButtonColor>(kHeaderId))
    header->SetCaption(TranslateText(g_InterfaceLanguage, "HL7 Message Comparison"));
  for (CDropFilesCombo* box : {m_fileCombo1, m_fileCombo2}) {
    if (box) connect(box, &CDropFilesCombo::ClosedUp, this, [this] { OnFileSelChange(); });
  }
  if (auto* browse = ControlAs<QPushButton>(kBrowseFirstId))
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseFile(Side::First); });
  if (auto* browse = ControlAs<QPushButton>(kBrowseSecondId))
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseFile(Side::Second); });
  if (auto* exportButton = ControlAs<QPushButton>(kExportId))
    connect(exportButton, &QPushButton::clicked, this, [this] { OnExportHtml(); });

  m_recentFiles1 = ReadRecentFiles(kFirstSection);
  m_recentFiles2 = ReadRecentFiles(kSecondSection);
  FillFileBox(Parts(Side::First));
  FillFileBox(Parts(Side::Second));
  // No file has been read yet; this call gives the browser its first page and the export button
  // its first state.
  ShowComparison();
  return true;
}

void CDlgHL7Comparison::FillFileBox(const SideParts& parts) {
  if (!parts.box) return;
  parts.box->clear();
  // Runs from the last entry to the first, so a list holding A, B and six empty entries shows B
  // above A.
  for (int index = kRecentFileCount - 1; index >= 0; --index) {
    if (!parts.recent[index].empty()) parts.box->addItem(QString::fromStdString(parts.recent[index]));
  }
  // Qt selects the first item added to an empty combo box; without this reset a file nobody picked
  // would enter the next comparison.
  parts.box->setCurrentIndex(-1);
}

void CDlgHL7Comparison::OnFileSelChange() { RefreshComparison(); }

void CDlgHL7Comparison::RefreshComparison() {
  // Emptied first, because ReadSide returns early for an empty path or a missing file and would
  // otherwise leave the previous text to be compared.
  m_text1.clear();
  m_text2.clear();
  m_path1 = m_fileCombo1 ? m_fileCombo1->currentText().toStdString() : std::string();
  m_path2 = m_fileCombo2 ? m_fileCombo2->currentText().toStdString() : std::string();
  ReadSide(Side::First);
  ReadSide(Side::Second);
  ShowComparison();
}

void CDlgHL7Comparison::ReadSide(Side side) {
  const SideParts parts = Parts(side);
  if (parts.path.empty()) return;
  if (!FileExists(parts.path)) {
    // Outside the wait cursor, which would stand over the message box too.
    ShowDialogMessage("The file could not be found", MessageIcon::Error);
    // This also refills the box with nothing selected. The path member keeps the missing name, so
    // the page built next still receives it, with an empty text.
    RemoveRecentFile(side, parts.path);
    return;
  }
  WaitCursor wait;
  // The order of the two calls matters: a path is listed only once its file has been read, and the
  // profile is written only when the list changed. The box is not refilled here, as that would
  // clear its selection.
  if (ReadHL7FileText(parts.path, parts.text) && EnterRecentFile(parts.recent, parts.path))
    WriteRecentFiles(parts.section, parts.recent);
}

void CDlgHL7Comparison::ShowComparison() {
  WaitCursor wait;
  m_html = BuildComparisonHtml();
  ShowHtml(m_html);
  // With an empty page there is nothing to export, so the button is disabled.
  if (m_exportButton) m_exportButton->setEnabled(!m_html.empty());
}

bool CDlgHL7Comparison::ReadHL7FileText(const std::string& path, std::string& text) {
  return ReadHL7TextFile(path, text) == FileReadResult::Read;
}

void CDlgHL7Comparison::RemoveRecentFile(Side side, const std::string& path) {
  const SideParts parts = Parts(side);
  RecentFiles packed;
  // Copies the entries to keep to the front of a new array whose remaining strings stay empty.
  // Removing B from A, empty, B, C gives A, C and then only empty entries, so the order is kept
  // and the gaps close.
  std::copy_if(parts.recent.begin(), parts.recent.end(), packed.begin(),
               [&path](const std::string& entry) { return !entry.empty() && entry != path; });
  parts.recent = packed;
  FillFileBox(parts);
  WriteRecentFiles(parts.section, parts.recent);
}

int CDlgHL7Comparison::FindComboItem(const QComboBox* combo, const std::string& text) {
  if (!combo) return -1;
  return combo->findText(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void CDlgHL7Comparison::OnBrowseFile(Side side) {
  const SideParts parts = Parts(side);
  // The last path compared on this side names both the folder and the file to start from.
  const std::optional<std::string> chosen = Desktop().GetOpenFileName({"", parts.path, kHL7FilesFilter, ""});
  if (!chosen) return;
  parts.path = *chosen;
  if (parts.box) {
    // Searching before adding keeps a file that is already in the box from appearing twice; the
    // second search finds the index of the new item.
    int index = FindComboItem(parts.box, parts.path);
    if (index < 0) {
      parts.box->addItem(QString::fromStdString(parts.path));
      index = FindComboItem(parts.box, parts.path);
    }
    // RefreshComparison takes the path from the box and overwrites the one set above, so without
    // this selection the chosen file would not be compared.
    if (index >= 0) parts.box->setCurrentIndex(index);
  }
  RefreshComparison();
}

void CDlgHL7Comparison::OnExportHtml() {
  const std::optional<std::string> path = Desktop().GetSaveFileName({"", kExportName, kExportFilter, "html"});
  if (!path) return;
  // Converts a copy: m_html keeps its own line ends, so a second export gives the same bytes
  // instead of doubling the carriage returns.
  const std::string bytes = ReplaceAll(m_html, "\n", "\r\n");
  // Never written over one of the store's files (worklist/StoreFiles.h).
  if (IsStoreFile(*path) || !WriteBufferToFile(*path, bytes.data(), bytes.size()))
    ShowDialogMessage("The file could not be created", MessageIcon::Error);
}

std::string CDlgHL7Comparison::BuildComparisonHtml() const {
  // The leading :: is needed, since the unqualified name would find this member function and not
  // the free one that takes the paths and texts.
  return ::BuildComparisonHtml(m_path1, m_text1, m_path2, m_text2);
}

bool CDlgHL7Comparison::ShowHtml(const std::string& page) { return m_browser && m_browser->ShowHtml(page); }
