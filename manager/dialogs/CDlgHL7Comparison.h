// The HL7 comparison (template 479): two HL7 message files side by side in one table, a row of
// positions and one row of fields per file for each segment kind. Each file is picked from its own
// list of recently compared files (profile sections "Recent Compare List1" and "Recent Compare
// List2", "HL7File1" to "HL7File8") or with the "..." button; the comparison runs when a file box's
// list closes and after a browse. The page can be exported as an HTML file.
#pragma once

#include <array>
#include <string>

#include "manager/ui/MCDialogEx.h"

class CDropFilesCombo;
class CExplorer;
class QComboBox;

class CDlgHL7Comparison : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 479;
  static constexpr int kHeaderId = 1146;
  static constexpr int kFirstFileId = 1098;
  static constexpr int kSecondFileId = 1099;
  static constexpr int kBrowseFirstId = 1155;
  static constexpr int kBrowseSecondId = 1156;
  static constexpr int kBrowserId = 301;
  static constexpr int kExportId = 1157;

  static constexpr int kRecentFileCount = 8;
  // Entry i is profile value "HL7File<i+1>"; an empty entry holds no file.
  using RecentFiles = std::array<std::string, kRecentFileCount>;

  enum class Side { First, Second };

  explicit CDlgHL7Comparison(QWidget* parent = nullptr);

  std::string m_html;  // the page shown last
  RecentFiles m_recentFiles1;
  RecentFiles m_recentFiles2;
  std::string m_path1, m_path2;  // the paths compared last
  std::string m_text1, m_text2;  // the texts read from them

  bool OnInitDialog() override;

  // A file box's list closed: the comparison runs on what the boxes now show.
  void OnFileSelChange();
  // "...": a file dialog for that side; the chosen file is selected in its box and compared.
  void OnBrowseFile(Side side);
  // "Export to HTML file...": the page in UTF-8 with CR LF line ends, no byte-order mark.
  void OnExportHtml();

  // Reads the selected files, updates the recent lists and rebuilds and shows the page.
  void RefreshComparison();
  // The whole file in the default character set; false, the text empty, for a file that cannot
  // be read whole or is empty.
  static bool ReadHL7FileText(const std::string& path, std::string& text);
  // Takes the path out of the side's list (packed, written to the profile) and out of its box.
  void RemoveRecentFile(Side side, const std::string& path);
  // The index of the first item with exactly that text (Linux names are case-sensitive); -1 when
  // there is none.
  static int FindComboItem(const QComboBox* combo, const std::string& text);

  std::string BuildComparisonHtml() const;
  // Loads a page into the browser control; false for an empty page, which loads nothing.
  bool ShowHtml(const std::string& page);

 private:
  struct SideParts {
    RecentFiles& recent;
    std::string& path;
    std::string& text;
    const char* section;
    CDropFilesCombo* box;
  };
  SideParts Parts(Side side);
  // Reads one side's file into its text and enters the path into its list, or reports it missing.
  void ReadSide(Side side);
  void FillFileBox(const SideParts& parts);
  void ShowComparison();

  CDropFilesCombo* m_fileCombo1 = nullptr;
  CDropFilesCombo* m_fileCombo2 = nullptr;
  CExplorer* m_browser = nullptr;
  QWidget* m_exportButton = nullptr;
};
