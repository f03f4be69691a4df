/*
 * Checks that Dialogs() hands out the installed factory until a null one is set, after which the
 * Qt factory serves again; a queued result is used once, and the next run gives IDOK.
 */
#include <gtest/gtest.h>

#include "manager/dialogs/DialogFactory.h"
#include "manager/dialogs/QtDialogFactory.h"
#include "tests/support/DialogFactoryDouble.h"
#include "tests/support/WidgetFixture.h"

namespace {

class DialogFactoryTest : public WidgetFixture {};

TEST_F(DialogFactoryTest, AnInstalledFactoryServesUntilRemoved) {
  DialogFactoryDouble double_;
  SetDialogFactory(&double_);
  double_.results["NetworkSetup"] = {IDCANCEL};
  EXPECT_EQ(Dialogs().RunNetworkSetup(), IDCANCEL);
  EXPECT_EQ(Dialogs().RunNetworkSetup(), IDOK);
  EXPECT_EQ(double_.Count("NetworkSetup"), 2);
  SetDialogFactory(nullptr);
  EXPECT_NE(dynamic_cast<QtDialogFactory*>(&Dialogs()), nullptr);
}

}  // namespace
