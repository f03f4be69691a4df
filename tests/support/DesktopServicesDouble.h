// Desktop services that answer without a person: each request is recorded, and the answers come
// from what the test queued (OK, cancel for the file dialogs, once the queue is empty).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manager/ui/DesktopServices.h"

struct RecordedMessage {
  std::string text;
  std::string caption;
  MessageIcon icon;
  MessageButtons buttons;
};

class DesktopServicesDouble : public DesktopServices {
 public:
  int ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                  MessageButtons buttons) override {
    messages.push_back({text, caption, icon, buttons});
    return Next(messageAnswers, static_cast<int>(IDOK));
  }
  std::optional<std::string> GetOpenFileName(const FileDialogRequest& request) override {
    openRequests.push_back(request);
    return Next(openAnswers, std::optional<std::string>());
  }
  std::optional<std::string> GetSaveFileName(const FileDialogRequest& request) override {
    saveRequests.push_back(request);
    return Next(saveAnswers, std::optional<std::string>());
  }
  std::optional<std::string> BrowseForFolder(const std::string& title,
                                             const std::string& initialFolder) override {
    folderRequests.push_back({title, initialFolder});
    return Next(folderAnswers, std::optional<std::string>());
  }
  bool OpenUrl(const std::string& url) override {
    openedUrls.push_back(url);
    return true;
  }
  void SetClipboardText(const std::string& text) override { clipboard = text; }
  std::string ClipboardText() override { return clipboard; }
  bool IsTrayAvailable() override { return trayAvailable; }
  std::unique_ptr<TrayIcon> AddTrayIcon(const std::string& tip, std::function<void()> onLeftClick) override {
    ++trayIconsAdded;
    trayTip = tip;
    trayClick = std::move(onLeftClick);
    return std::make_unique<RecordedTrayIcon>(*this);
  }
  bool IsControlKeyDown() override { return controlKeyDown; }
  void BeginWaitCursor() override {
    ++waitCursorDepth;
    ++waitCursorsShown;
  }
  void EndWaitCursor() override { --waitCursorDepth; }
  // No event loop to run: the wait polls, under the wait cursor, as the Qt form's timer does.
  void WaitWithInputHeld(const std::function<bool()>& done) override {
    ++inputHolds;
    BeginWaitCursor();
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EndWaitCursor();
  }

  // A left click on the icon shown now, as the desktop delivers it; false when none is shown.
  bool LeftClickTrayIcon() {
    if (TrayIconsShown() == 0 || !trayClick) return false;
    const std::function<void()> click = trayClick;  // the handler may remove the icon, and with it trayClick
    click();
    return true;
  }
  int TrayIconsShown() const { return trayIconsAdded - trayIconsRemoved; }
  bool WaitCursorShown() const { return waitCursorDepth > 0; }

  std::vector<RecordedMessage> messages;
  std::deque<int> messageAnswers;
  std::vector<FileDialogRequest> openRequests;
  std::deque<std::optional<std::string>> openAnswers;
  std::vector<FileDialogRequest> saveRequests;
  std::deque<std::optional<std::string>> saveAnswers;
  std::vector<std::pair<std::string, std::string>> folderRequests;
  std::deque<std::optional<std::string>> folderAnswers;
  std::vector<std::string> openedUrls;
  std::string clipboard;
  std::string trayTip;
  std::function<void()> trayClick;
  int trayIconsAdded = 0;
  int trayIconsRemoved = 0;
  bool trayAvailable = true;
  bool controlKeyDown = false;
  int waitCursorDepth = 0;   // Begin minus End calls: more than 0 while the wait cursor shows
  int waitCursorsShown = 0;  // Begin calls in all
  int inputHolds = 0;        // waits with the input held

 private:
  struct RecordedTrayIcon : TrayIcon {
    explicit RecordedTrayIcon(DesktopServicesDouble& desktop) : desktop(desktop) {}
    ~RecordedTrayIcon() override {
      ++desktop.trayIconsRemoved;
      desktop.trayClick = nullptr;
    }
    DesktopServicesDouble& desktop;
  };

  template <class T>
  static T Next(std::deque<T>& answers, T otherwise) {
    if (answers.empty()) return otherwise;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};
