// Desktop services that answer without a person: each request is recorded, and the answers come
// from what the test queued (OK, cancel for the file dialogs, once the queue is empty).
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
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
  void ShowTrayIcon(const std::string& tip, std::function<void()> onLeftClick) override {
    trayTip = tip;
    trayClick = std::move(onLeftClick);
    trayShown = true;
  }
  void HideTrayIcon() override {
    trayShown = false;
    trayClick = nullptr;
  }
  bool IsControlKeyDown() override { return controlKeyDown; }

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
  bool trayAvailable = true;
  bool trayShown = false;
  bool controlKeyDown = false;

 private:
  template <class T>
  static T Next(std::deque<T>& answers, T otherwise) {
    if (answers.empty()) return otherwise;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};
