// The frame of every widget test of the manager: one QApplication for the test program (run with
// QT_QPA_PLATFORM=offscreen), the desktop double installed, the dialog base units pinned to (6, 13)
// so templates give known pixel rectangles, and a fixture language of the test's own rows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manager/ui/DesktopServices.h"
#include "manager/ui/DialogUnits.h"
#include "manager/ui/Localisation.h"
#include "tests/support/DesktopServicesDouble.h"

// Never destroyed: a QApplication torn down among the static destructors at exit crashes in Qt's
// own clean-up once windows were shown.
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "tests_manager";
  static char* argv[] = {name, nullptr};
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// What a widget test needs, as a member for fixtures that stand on another base: set up while it
// lives, put back when it goes.
class WidgetEnvironment {
 public:
  static constexpr DialogBaseUnits kPinnedUnits{6, 13};

  WidgetEnvironment() {
    TestApplication();
    ResetLanguageDictionaries();
    PinDialogBaseUnits(kPinnedUnits);
    SetDesktopServices(&desktop);
  }
  ~WidgetEnvironment() {
    SetDesktopServices(nullptr);
    PinDialogBaseUnits(std::nullopt);
    ResetLanguageDictionaries();
  }
  WidgetEnvironment(const WidgetEnvironment&) = delete;
  WidgetEnvironment& operator=(const WidgetEnvironment&) = delete;

  // Makes `language` current with exactly these (English, translation) rows.
  static void UseFixtureLanguage(const std::vector<std::pair<std::string, std::string>>& rows, int language) {
    LanguageDictionary dictionary;
    for (const auto& [english, translated] : rows) dictionary.try_emplace(english, translated);
    InstallLanguageDictionary(language, std::move(dictionary));
  }

  DesktopServicesDouble desktop;
};

class WidgetFixture : public ::testing::Test {
 protected:
  // A left-to-right language and a right-to-left one for the fixture rows.
  static constexpr int kFixtureLanguage = 1;
  static constexpr int kRightToLeftLanguage = 10;
  static constexpr DialogBaseUnits kPinnedUnits = WidgetEnvironment::kPinnedUnits;

  static void UseFixtureLanguage(const std::vector<std::pair<std::string, std::string>>& rows,
                                 int language = kFixtureLanguage) {
    WidgetEnvironment::UseFixtureLanguage(rows, language);
  }

  // First of the members, so it is set up before a test's widgets are made and put back after
  // they are gone.
  WidgetEnvironment environment_;
  DesktopServicesDouble& desktop = environment_.desktop;
};
