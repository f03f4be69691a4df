// The desktop services of the running program: Qt's message boxes, file dialogs, clipboard, override
// cursor, system tray icon and QDesktopServices. It keeps no Qt object between calls (a tray icon
// belongs to whoever added it), so it may outlive the QApplication.
#pragma once

#include "manager/ui/DesktopServices.h"

class QWidget;

// How wide a message box must be for the window manager to show its title whole: the title in a
// bold font beside the frame's icon and buttons. Its message boxes are at least that wide.
int MessageBoxTitleRoom(const QWidget& box);

class QtDesktopServices : public DesktopServices {
 public:
  int ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                  MessageButtons buttons) override;
  std::optional<std::string> GetOpenFileName(const FileDialogRequest& request) override;
  std::optional<std::string> GetSaveFileName(const FileDialogRequest& request) override;
  std::optional<std::string> BrowseForFolder(const std::string& title,
                                             const std::string& initialFolder) override;
  bool OpenUrl(const std::string& url) override;
  void SetClipboardText(const std::string& text) override;
  std::string ClipboardText() override;
  bool IsTrayAvailable() override;
  std::unique_ptr<TrayIcon> AddTrayIcon(const std::string& tip, std::function<void()> onLeftClick) override;
  bool IsControlKeyDown() override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void WaitWithInputHeld(const std::function<bool()>& done) override;
};
