// The base of the manager's dialogs. It builds the dialog from its template (DialogBuilder.h) and,
// when the dialog opens, records every text the template put on screen (title, labels, buttons, check
// and group boxes, combo items) and shows each in the current interface language, so the dialogs
// are written in English and translate only the texts their own code sets afterwards. An optional
// coloured header strip above the controls carries the translated title while the title bar shows
// the program's name.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manager/ui/DialogTemplate.h"
#include "manager/ui/TranslationTable.h"

class DataExchange;
class MCButtonColor;
class QTableWidget;

class MCDialogEx : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kHeaderStripId = 1001;

  // The dialog on the built-in template `templateId`; no window content exists until Create.
  MCDialogEx(int templateId, QWidget* parent = nullptr, bool showHeader = false);
  // The same on a template given as data (tests, tools).
  MCDialogEx(DialogTemplate dialogTemplate, QWidget* parent = nullptr, bool showHeader = false);
  ~MCDialogEx() override;

  // Builds the controls and runs OnInitDialog, once; for windows shown without a modal loop.
  void Create();
  // Create, then the modal loop; the result given to EndDialog (IDOK, IDCANCEL, ...).
  int DoModal();
  // Ends the dialog with that result.
  void EndDialog(int result);

  // Derived dialogs call this first in their own OnInitDialog, before they put texts of their own
  // into the controls: whatever they set afterwards is not captured, so they translate it
  // themselves. True lets the base give the focus to the first control that takes it.
  virtual bool OnInitDialog();
  // Binds members to controls; this one exchanges nothing.
  virtual void DoDataExchange(DataExchange& exchange);
  // Controls to members (true) or members to controls (false); false when an entry was refused,
  // after its message was shown and the field given the focus.
  bool UpdateData(bool saveAndValidate = true);

  // The title: the header strip's caption when the strip exists, else the window title. The text
  // is shown as given; callers translate it. An unchanged caption is neither repainted nor pumped.
  void SetHeaderText(const std::string& text);
  std::string GetHeaderText() const;
  int HeaderHeight() const { return headerHeight_; }
  MCButtonColor* HeaderStrip() const { return headerStrip_; }

  // (English as the template had it, text shown now), in capture order.
  const std::vector<TextPair>& CapturedTexts() const { return capturedTexts_; }

  // The control made for that id; null when there is none (or, for ControlAs, of another class).
  QWidget* Control(int id) const;
  template <class T>
  T* ControlAs(int id) const {
    return qobject_cast<T*>(Control(id));
  }

 protected:
  // OK (button 1) reads the controls and closes with IDOK unless an entry is refused; Cancel
  // (button 2, Escape, the close button) closes with IDCANCEL.
  virtual void OnOK();
  virtual void OnCancel();
  void reject() override;

  // Runs `then` once, after the dialog was first painted: a message it brings as it opens then
  // stands over the dialog it speaks of, not before it.
  void AfterFirstPaint(std::function<void()> then);
  bool event(QEvent* event) override;

  void CaptureTexts(QWidget* window);
  void TranslateTexts(QWidget* window);
  // The height of "Test" in the dialog font, bold, 9 points.
  int GetHeaderTextHeight() const;
  void MoveChildrenBelowHeader();

 private:
  // The first captured pair still showing `text`, given its translation now; null when none is.
  const TextPair* Retranslate(const std::string& text);

  std::optional<DialogTemplate> template_;
  bool showHeader_;
  bool created_ = false;
  MCButtonColor* headerStrip_ = nullptr;
  std::vector<TextPair> capturedTexts_;
  int headerHeight_ = 25;
  std::function<void()> afterFirstPaint_;
};

// Lets waiting paint and timer events run, so a text just changed is painted during a long step.
// User input stays queued: a click must not re-enter a command while the step runs.
void PumpMessages();

struct ListColumnSpec {
  std::string heading;  // shown as given
  int weight = 0;
};

// Replaces every column of a report list: full-row selection, grid lines, headers that do not sort;
// column i is weight_i × (client width − 30) / sum of weights wide (a sum of 0 or less counts as 1).
// An empty list of columns leaves the list without columns; a null list does nothing.
void SetListViewColumns(QTableWidget* list, const std::vector<ListColumnSpec>& columns);
