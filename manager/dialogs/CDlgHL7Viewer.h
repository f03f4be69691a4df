// The HL7 message viewer (template 478): one message as text, in the system's fixed-pitch font, and
// as a table of its segments and fields. The record editor opens it modally; the field-mapping
// dialog keeps one as a member and shows it modelessly:
//
//   viewer.m_message = text; viewer.Create(); viewer.show();   // open
//   viewer.OnCancel();                                         // Close: hidden, not destroyed
//   viewer.DestroyWindow();                                    // before the next sample, and at the end
//
// A destroyed viewer can be created again; it then shows the m_message set since.
#pragma once

#include <QFont>
#include <string>

#include "manager/ui/MCDialogEx.h"

class CButtonColor;
class CEditDisabled;
class CExplorer;

class CDlgHL7Viewer : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 478;
  static constexpr int kHeaderId = 1146;
  static constexpr int kTextId = 1257;
  static constexpr int kBrowserId = 301;
  static constexpr int kCopyId = 1136;

  explicit CDlgHL7Viewer(QWidget* parent = nullptr);

  // The message; set by the opener before the window is created, normalised when it opens.
  std::string m_message;

  // Builds the window (or builds its content anew after DestroyWindow), then runs the dialog.
  void Create();
  int DoModal();
  // Gives the font back and empties the text and the page; the object can be created again.
  bool DestroyWindow();
  // Close and Escape: ends the dialog with IDCANCEL, which hides a modeless viewer.
  using MCDialogEx::OnCancel;

  bool OnInitDialog() override;
  // "Copy Message To Clipboard": what the text box holds now, with CR LF line ends.
  void OnCopyMessage();

  // The page of m_message.
  std::string BuildMessageHtml() const;
  // Loads a page into the browser control; false for an empty page, which loads nothing.
  bool ShowHtml(const std::string& page);

  // The fixed-pitch font of the text box, `points` high: the system's fixed font where it draws
  // every character with one advance, else the first known fixed family that does.
  static void CreateCourierFont(QFont& font, int points);
  // `preferred` where its characters share one advance, else a known fixed family at its size.
  static QFont FixedWidthFont(const QFont& preferred);

  const QFont& Font() const { return m_font; }

 private:
  void ShowMessage();

  QFont m_font;
  CEditDisabled* m_edit = nullptr;
  CExplorer* m_browser = nullptr;
  CButtonColor* m_header = nullptr;
  bool m_windowDestroyed = false;
};
