// Everything the manager asks of the desktop, behind one interface: message boxes (the back end's
// MessageSink), the wait cursor (its WaitIndicator), the open, save and folder dialogs, opening an
// address, the clipboard, the notification-area icon and the keyboard modifiers. The program runs the
// Qt form (QtDesktopServices); tests put in a double that answers and records, so no test waits for a
// person.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "manager/app/MessageSink.h"
#include "manager/app/WaitIndicator.h"

struct FileDialogRequest {
  std::string title;             // shown as given (callers translate it)
  std::string initialPath;       // a folder, or a file to preselect; empty for the current folder
  std::string filter;            // in the design's form "Name (*.a)|*.a;*.b|...||"; translated by the dialog
  std::string defaultExtension;  // without the dot: a save dialog adds it to a name without one
};

// A notification-area icon, shown for as long as its owner keeps it: destroying it removes the icon.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

class DesktopServices : public MessageSink, public WaitIndicator {
 public:
  // The chosen file, or none when the user cancelled.
  virtual std::optional<std::string> GetOpenFileName(const FileDialogRequest& request) = 0;
  virtual std::optional<std::string> GetSaveFileName(const FileDialogRequest& request) = 0;
  // The chosen folder, ending with "/", or none.
  virtual std::optional<std::string> BrowseForFolder(const std::string& title,
                                                     const std::string& initialFolder) = 0;

  // Opens a web address, a "mailto:" address or a local folder or file ("file://" or a path) with the
  // desktop's program for it; never through a shell. False when the desktop refused.
  virtual bool OpenUrl(const std::string& url) = 0;

  virtual void SetClipboardText(const std::string& text) = 0;
  virtual std::string ClipboardText() = 0;

  // Whether the desktop shows notification-area icons at all (many do not: offscreen, Xvfb, some
  // window managers).
  virtual bool IsTrayAvailable() = 0;
  // Shows the program's icon in the notification area with `tip` as its tool tip. A left click on it
  // calls `onLeftClick` once, from the event loop, so that the handler may destroy the icon; other
  // clicks do nothing.
  virtual std::unique_ptr<TrayIcon> AddTrayIcon(const std::string& tip,
                                                std::function<void()> onLeftClick) = 0;

  // Whether Ctrl was held with the input being handled (a click's modifiers).
  virtual bool IsControlKeyDown() = 0;

  // Under the wait cursor, runs the event loop without the user's input until `done` is true or the
  // program is told to end (TerminationRequested): paints, timers and the window manager's pings get
  // through, clicks and keys wait for the end. For a step that waits on a thread of its own.
  virtual void WaitWithInputHeld(const std::function<bool()>& done) = 0;
};

// The services in use: the Qt form unless another was installed.
DesktopServices& Desktop();
// Installs the services the program uses from now on; null goes back to the Qt form. The caller
// keeps ownership and keeps them alive while installed.
void SetDesktopServices(DesktopServices* services);

// A message box of a dialog: the English text translated into the current interface language just
// before it shows, under the program's name, with an OK button.
void ShowDialogMessage(const std::string& english, MessageIcon icon);
// The same with a text beneath the translated one, as it stands (what names a file and its fault).
void ShowDialogMessage(const std::string& english, const std::string& beneath, MessageIcon icon);

// A dialog that edits a site's file which cannot be used (`fault` names it and says why) shows
// what is in force instead, never as the file's: it says so as it opens, and replaces the file only
// when the operator answers Yes to the question that names it, whose default (Return) is No.
inline constexpr const char* kUnusableFileNotice =
    "The file cannot be used: what this dialog shows is not what it holds";
inline constexpr const char* kReplaceUnusableFileQuestion =
    "Replace the file that cannot be used with what this dialog shows? What it holds is then lost";
void ShowUnusableFileNotice(const std::string& fault);
bool ConfirmReplacingUnusableFile(const std::string& fault);
