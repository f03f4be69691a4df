// The main window over the record commands' real database, with the dialog and desktop doubles, on
// 15 December 2026, on a desktop 1,920 pixels wide, in English.
#pragma once

#include <memory>

#include "manager/ui/CSortListCtrl.h"
#include "manager/ui/Localisation.h"
#include "manager/window/CRerazWorklistServerDlg.h"
#include "tests/manager/RecordCommandsFixture.h"

class MainWindowFixture : public RecordCommandsFixture {
 protected:
  // Made as the program makes it (maximised, on today's worklist), not shown.
  std::unique_ptr<CRerazWorklistServerDlg> OpenWindow() {
    auto window = std::make_unique<CRerazWorklistServerDlg>();
    window->today = [] { return QDate(2026, 12, 15); };
    window->desktopWidth = [] { return 1920; };
    window->userUILanguage = [] { return std::uint16_t{0x0409}; };
    window->Create();
    window->resize(1400, 800);
    return window;
  }
  static CSortListCtrl* List(CRerazWorklistServerDlg& window) {
    return window.ControlAs<CSortListCtrl>(CRerazWorklistServerDlg::kListId);
  }

  const ScopedEnvironment config_{"XDG_CONFIG_HOME", (folder_ + "config").c_str()};
  ScopedSetting<std::atomic<int>> language_{g_InterfaceLanguage};
};
