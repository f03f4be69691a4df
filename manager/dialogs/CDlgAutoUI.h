// The automatic Study UI dialog (template 476, the one dialog with the header strip): the root of
// generated Study Instance UIDs, the mode ("Create Study UI": 0 never, 1 for every station, 2 for
// the listed stations) and the AE-title list. It edits copies and publishes root, list and mode
// together on OK, so a cancelled edit never reaches the server's insert paths; an OK that changed
// neither root nor list leaves the file as it was.
#pragma once

#include <string>
#include <vector>

#include "manager/ui/MCDialogEx.h"

class QLineEdit;
class QListWidget;
class QPushButton;

class CDlgAutoUI : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 476;
  static constexpr int kRootId = 1214;
  static constexpr int kTitleListId = 1003;
  static constexpr int kInsertId = 1170;
  static constexpr int kEditId = 1141;
  static constexpr int kDeleteId = 1121;
  static constexpr int kAETitleId = 1209;
  static constexpr int kModeNeverId = 1297;
  static constexpr int kModeAllId = 1050;
  static constexpr int kModeListId = 1051;
  // One record of AETitles.cfg holds 63 characters and its NUL.
  static constexpr int kMaxTextLength = 63;
  static constexpr const char* kRootRefusal =
      "The Study UI root is not a valid UID root: use numbers separated by dots, without leading zeros";
  static constexpr const char* kRootTooLong =
      "The Study UI root is too long for UIDs of its own form: Study Instance UIDs will be made in the 2.25 "
      "form";

  CDlgAutoUI();

  std::string m_root;
  std::string m_aeTitle;
  int m_mode = 1;                     // 0, 1 or 2: the checked radio
  std::vector<std::string> m_titles;  // the list as edited, in list order
  // What is wrong with the AE-titles file when it is there and cannot be used: OK then asks before
  // it replaces the file.
  std::string m_unusableFileFault;

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;
  void OnOK() override;

  void OnAETitleChange();
  void OnListSelChange();
  void OnInsertAETitle();
  void OnEditAETitle();
  void OnDeleteAETitle();
  void OnModeWithoutList();
  void OnModeWithList();

 private:
  void FillTitleList();
  void EnableInsert();
  // Edit and Delete: in mode 2 with an entry selected.
  void EnableEntryButtons();

  // The root and list the dialog opened on: OK writes the file only when they changed.
  std::string m_openingRoot;
  std::vector<std::string> m_openingTitles;
  QLineEdit* m_aeTitleField = nullptr;
  QListWidget* m_titleList = nullptr;
  QPushButton* m_insert = nullptr;
  QPushButton* m_edit = nullptr;
  QPushButton* m_delete = nullptr;
};
