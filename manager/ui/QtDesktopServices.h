// The desktop services of the running program: Qt's message boxes, file dialogs, clipboard, system
// tray icon and QDesktopServices.
#pragma once

#include <memory>

#include "manager/ui/DesktopServices.h"

class QSystemTrayIcon;

class QtDesktopServices : public DesktopServices {
 public:
  QtDesktopServices();
  ~QtDesktopServices() override;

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
  void ShowTrayIcon(const std::string& tip, std::function<void()> onLeftClick) override;
  void HideTrayIcon() override;
  bool IsControlKeyDown() override;

 private:
  std::unique_ptr<QSystemTrayIcon> trayIcon_;
};
