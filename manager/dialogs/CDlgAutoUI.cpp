#include "manager/dialogs/CDlgAutoUI.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cctype>

#include "dicom/UidGenerator.h"
#include "manager/app/AETitlesConfig.h"
#include "manager/app/ManagerSettings.h"
#include "manager/app/MessageSink.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "net/requester/MCServiceCU.h"
#include "platform/Text.h"
#include "worklist/WorklistDatabase.h"

namespace {

constexpr int kModeIds[] = {CDlgAutoUI::kModeNeverId, CDlgAutoUI::kModeAllId, CDlgAutoUI::kModeListId};

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

CDlgAutoUI::CDlgAutoUI()
    : MCDialogEx(kTemplateId, nullptr, true),
      m_root(g_StudyUIDRoot.Get()),
      m_mode(ReadCreateStudyUISetting()) {}

void CDlgAutoUI::DoDataExchange(DataExchange& exchange) {
  exchange.Text(kRootId, m_root);
  exchange.Text(kAETitleId, m_aeTitle);
  for (int index = 0; index < 3; ++index) {
    auto* radio = ControlAs<QRadioButton>(kModeIds[index]);
    if (!radio) continue;
    if (exchange.SaveAndValidate()) {
      if (radio->isChecked()) m_mode = index;
    } else {
      radio->setChecked(m_mode == index);
    }
  }
}

bool CDlgAutoUI::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  m_aeTitleField = ControlAs<QLineEdit>(kAETitleId);
  m_titleList = ControlAs<QListWidget>(kTitleListId);
  m_insert = ControlAs<QPushButton>(kInsertId);
  m_edit = ControlAs<QPushButton>(kEditId);
  m_delete = ControlAs<QPushButton>(kDeleteId);
  if (m_aeTitleField) {
    m_aeTitleField->setMaxLength(kMaxTextLength);
    connect(m_aeTitleField, &QLineEdit::textEdited, this, [this] { OnAETitleChange(); });
  }
  if (m_titleList)
    connect(m_titleList, &QListWidget::itemSelectionChanged, this, [this] { OnListSelChange(); });
  if (m_insert) connect(m_insert, &QPushButton::clicked, this, [this] { OnInsertAETitle(); });
  if (m_edit) connect(m_edit, &QPushButton::clicked, this, [this] { OnEditAETitle(); });
  if (m_delete) connect(m_delete, &QPushButton::clicked, this, [this] { OnDeleteAETitle(); });
  for (int id : {kModeNeverId, kModeAllId})
    if (auto* radio = ControlAs<QRadioButton>(id))
      connect(radio, &QRadioButton::clicked, this, [this] { OnModeWithoutList(); });
  if (auto* radio = ControlAs<QRadioButton>(kModeListId))
    connect(radio, &QRadioButton::clicked, this, [this] { OnModeWithList(); });

  // A file there that cannot be used is left alone, and the values in force are shown as what they
  // are, told over the dialog once it is on the screen; OK replaces the file only when the
  // operator says so.
  if (std::string fault; !LoadAETitlesConfig(fault)) {
    m_unusableFileFault = fault;
    AfterFirstPaint([this] { ShowUnusableFileNotice(m_unusableFileFault); });
  }
  m_titles = m_openingTitles = g_AutoStudyUIDAETitles.Get();
  m_root = m_openingRoot = g_StudyUIDRoot.Get();
  // A root that a file holds in all 64 units of its record is shown whole, so that an OK that
  // changed nothing finds it unchanged; a typed one holds 63 and the NUL.
  if (auto* root = ControlAs<QLineEdit>(kRootId))
    root->setMaxLength(std::max<int>(kMaxTextLength, QString::fromStdString(m_root).size()));
  FillTitleList();
  UpdateData(false);
  const bool withList = m_mode == 2;
  if (m_aeTitleField) m_aeTitleField->setEnabled(withList);
  if (m_titleList) m_titleList->setEnabled(withList);
  EnableInsert();
  EnableEntryButtons();
  return false;
}

void CDlgAutoUI::FillTitleList() {
  if (!m_titleList) return;
  m_titleList->clear();
  for (const std::string& title : m_titles) m_titleList->addItem(QString::fromStdString(title));
}

void CDlgAutoUI::EnableInsert() {
  if (m_insert) m_insert->setEnabled(!m_aeTitle.empty());
}

void CDlgAutoUI::EnableEntryButtons() {
  const bool selected =
      m_mode == 2 && m_titleList && m_titleList->currentRow() >= 0 && !m_titleList->selectedItems().isEmpty();
  if (m_edit) m_edit->setEnabled(selected);
  if (m_delete) m_delete->setEnabled(selected);
}

void CDlgAutoUI::OnAETitleChange() {
  UpdateData(true);
  EnableInsert();
}

void CDlgAutoUI::OnListSelChange() { EnableEntryButtons(); }

void CDlgAutoUI::OnInsertAETitle() {
  UpdateData(true);
  m_aeTitle = TrimRight(m_aeTitle);
  if (m_aeTitle.empty()) return;
  for (const std::string& title : m_titles)
    if (EqualIgnoringCase(title, m_aeTitle)) return;
  m_titles.push_back(m_aeTitle);
  FillTitleList();
  EnableEntryButtons();
  m_aeTitle.clear();
  UpdateData(false);
  EnableInsert();
}

void CDlgAutoUI::OnEditAETitle() {
  if (!m_titleList) return;
  const int row = m_titleList->currentRow();
  if (row < 0 || row >= static_cast<int>(m_titles.size()) || m_titleList->selectedItems().isEmpty()) return;
  m_aeTitle = m_titles[row];
  if (m_aeTitleField) m_aeTitleField->setText(QString::fromStdString(m_aeTitle));
  EnableInsert();
}

void CDlgAutoUI::OnDeleteAETitle() {
  if (!m_titleList) return;
  const int row = m_titleList->currentRow();
  if (row < 0 || row >= static_cast<int>(m_titles.size()) || m_titleList->selectedItems().isEmpty()) return;
  m_titles.erase(m_titles.begin() + row);
  FillTitleList();
  EnableEntryButtons();
}

void CDlgAutoUI::OnModeWithoutList() {
  UpdateData(true);
  m_aeTitle.clear();
  if (m_aeTitleField) {
    m_aeTitleField->clear();
    m_aeTitleField->setEnabled(false);
  }
  if (m_titleList) m_titleList->setEnabled(false);
  for (QPushButton* button : {m_insert, m_edit, m_delete})
    if (button) button->setEnabled(false);
}

void CDlgAutoUI::OnModeWithList() {
  UpdateData(true);
  if (m_aeTitleField) m_aeTitleField->setEnabled(true);
  if (m_titleList) m_titleList->setEnabled(true);
  EnableInsert();
  // Enabled, as the list buttons have always been on this radio; with no entry selected they do nothing.
  if (m_edit) m_edit->setEnabled(true);
  if (m_delete) m_delete->setEnabled(true);
  if (m_aeTitleField) m_aeTitleField->setFocus(Qt::OtherFocusReason);
}

void CDlgAutoUI::OnOK() {
  if (!UpdateData(true)) return;
  // The service puts numbers after the root: one that is no UID root is refused (an empty one too,
  // since the file would then give its first AE title as the root), and one too long for them is
  // taken but told, since the UIDs then take the 2.25 form without it.
  const UidRootForm form = UidRootFault(m_root) != nullptr ? UidRootForm::NoRoot : FormOfUidsUnder(m_root);
  if (form == UidRootForm::NoRoot) {
    Desktop().ShowMessage(TranslateText(g_InterfaceLanguage, kRootRefusal), g_ProgramName.Get(),
                          MessageIcon::Warning, MessageButtons::Ok);
    if (QWidget* root = Control(kRootId)) root->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (form == UidRootForm::TooLong)
    Desktop().ShowMessage(TranslateText(g_InterfaceLanguage, kRootTooLong), g_ProgramName.Get(),
                          MessageIcon::Information, MessageButtons::Ok);
  // A save rewrites the whole file: an OK that changed neither root nor list leaves it as it was
  // (a record it holds otherwise than a save writes it, a read-only mount), and asks nothing.
  if (m_root != m_openingRoot || m_titles != m_openingTitles) {
    if (!m_unusableFileFault.empty() && !ConfirmReplacingUnusableFile(m_unusableFileFault)) return;
    g_StudyUIDRoot.Set(m_root);
    g_AutoStudyUIDAETitles.Set(m_titles);
    SaveAETitlesConfig();
  }
  if (m_mode == 2 && m_titles.empty()) m_mode = 1;
  g_CreateStudyUID = m_mode != 0 ? 1 : 0;
  WriteProfileInt(kSettingsSection, "Create Study UI", m_mode);
  EndDialog(IDOK);
}
