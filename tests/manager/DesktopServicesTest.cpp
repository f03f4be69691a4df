/*
 * Checks three things: the conversion of file filters to Qt's form, the real Qt message boxes, and
 * the recording double that stands in for the desktop in other tests. ShowMessage blocks until its
 * box closes, so a 10 ms timer started beforehand looks for the box from inside the modal loop,
 * measures it or presses a key, and thereby lets the call return. The double needs no timer: it
 * takes its answers from queues filled in advance and keeps what it was asked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "manager/ui/DesktopServices.h"
#include "manager/ui/FileDialogFilter.h"
#include "manager/ui/QtDesktopServices.h"
#include "tests/support/WidgetFixture.h"

namespace {

// A filter is a row of description and pattern fields split by bars. Each pattern is followed by
// its upper and lower case forms where they differ from it, so "*.Log" gives "*.Log *.LOG *.log",
// and "*.*" becomes "*". An empty pattern field ends the list, while one holding only a blank
// merely drops its pair.
TEST(FileDialogFilterTest, ConvertsTheDesignsFiltersToQtsForm) {
  struct Case {
    const char* what;
    const char* filter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"two patterns and all files",
       "HL7 Files (*.hl7,*.txt)|*.hl7;*.txt|All Files (*.*)|*.*||",
       {"HL7 Files (*.hl7,*.txt) (*.hl7 *.HL7 *.txt *.TXT)", "All Files (*.*) (*)"}},
      {"one pair",
       "HL7 Field Mapping Files (*.hfm)|*.hfm||",
       {"HL7 Field Mapping Files (*.hfm) (*.hfm *.HFM)"}},
      {"upper case given: lower added", "Text (*.TXT)|*.TXT||", {"Text (*.TXT) (*.TXT *.txt)"}},
      {"mixed case: both forms", "Log|*.Log||", {"Log (*.Log *.LOG *.log)"}},
      {"no closing bars", "Text|*.txt", {"Text (*.txt *.TXT)"}},
      {"blanks around patterns", "Text| *.txt ; *.log |", {"Text (*.txt *.TXT *.log *.LOG)"}},
      {"two bars end the list", "Nothing||Text|*.txt||", {}},
      {"a pair without patterns is skipped", "Nothing| |Text|*.txt||", {"Text (*.txt *.TXT)"}},
      {"empty", "", {}},
      {"non-ASCII description", "Fichiers HL7 (*.hl7)|*.hl7||", {"Fichiers HL7 (*.hl7) (*.hl7 *.HL7)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertFileFilter(c.filter), c.expected) << c.what;
}

class DesktopServicesTest : public WidgetFixture {};

// A box of a short message is as wide as its title needs beside the frame's buttons: the window
// manager showed "Rer... rver" over "Failed operation".
TEST_F(DesktopServicesTest, AMessageBoxIsWideEnoughForItsTitle) {
  QtDesktopServices real;
  int width = 0;
  int room = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The timer repeats, so a tick that comes before the box is on screen just waits for the next
    // one.
    if (!box || !box->isVisible()) return;
    // Stopped before the box is closed, so that no later tick acts on it again.
    watch.stop();
    width = box->width();
    room = MessageBoxTitleRoom(*box);
    box->done(QMessageBox::Ok);
  });
  watch.start(10);
  EXPECT_EQ(
      real.ShowMessage("Failed operation", "Reraz Worklist Server", MessageIcon::Error, MessageButtons::Ok),
      IDOK);
  EXPECT_GT(room, QFontMetrics(QApplication::font()).horizontalAdvance("Failed operation"));
  EXPECT_GE(width, room);
}

// The question over a site's file that cannot be used had Yes, replace, as its default: Return
// replaced the file. Return answers the default; the two buttons stand where they always do.
TEST_F(DesktopServicesTest, ReturnAnswersAQuestionsDefaultButton) {
  struct Case {
    const char* what;
    MessageButtons buttons;
    int answer;
  };
  const Case cases[] = {{"Yes and No", MessageButtons::YesNo, IDYES},
                        {"Yes and No, No the default", MessageButtons::YesNoDefaultNo, IDNO}};
  // Holds 1 for a case where Yes stands left of No. Which side Yes takes depends on the platform's
  // style, so the two cases are compared with each other and not with a fixed order.
  std::vector<int> yesLeftOfNo;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QtDesktopServices real;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      watch.stop();
      yesLeftOfNo.push_back(box->button(QMessageBox::Yes)->x() < box->button(QMessageBox::No)->x());
      QTest::keyClick(box, Qt::Key_Return);
    });
    watch.start(10);
    EXPECT_EQ(real.ShowMessage("Replace the file?", "", MessageIcon::Warning, c.buttons), c.answer);
  }
  ASSERT_EQ(yesLeftOfNo.size(), 2u);
  EXPECT_EQ(yesLeftOfNo[0], yesLeftOfNo[1]);
}

TEST_F(DesktopServicesTest, TheInstalledDoubleAnswersAndRecords) {
  EXPECT_EQ(&Desktop(), &desktop);
  // One answer is queued for two messages: the first takes it, and the second finds the queue
  // empty and gets IDOK.
  desktop.messageAnswers = {IDNO};
  EXPECT_EQ(Desktop().ShowMessage("Delete the record?", "Reraz Worklist Server", MessageIcon::Question,
                                  MessageButtons::YesNo),
            IDNO);
  EXPECT_EQ(Desktop().ShowMessage("Done", "", MessageIcon::Information, MessageButtons::Ok), IDOK);
  ASSERT_EQ(desktop.messages.size(), 2u);
  EXPECT_EQ(desktop.messages[0].text, "Delete the record?");
  EXPECT_EQ(desktop.messages[0].caption, "Reraz Worklist Server");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Question);
  EXPECT_EQ(desktop.messages[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(desktop.messages[1].icon, MessageIcon::Information);

  desktop.openAnswers = {std::string("/data/order.hl7")};
  EXPECT_EQ(Desktop().GetOpenFileName({"Open", "/data/", "HL7 Files (*.hl7)|*.hl7||", ""}),
            "/data/order.hl7");
  EXPECT_EQ(Desktop().GetOpenFileName({"Open", "", "", ""}), std::nullopt)
      << "cancelled once the queue is empty";
  EXPECT_EQ(desktop.openRequests[0].filter, "HL7 Files (*.hl7)|*.hl7||");
  Desktop().SetClipboardText("MSH|^~\\&|");
  EXPECT_EQ(Desktop().ClipboardText(), "MSH|^~\\&|");
  int clicks = 0;
  // The returned pointer owns the icon, so the test must hold it for as long as the icon is to be
  // shown; resetting it takes the icon away, and a click then finds nothing to call.
  std::unique_ptr<TrayIcon> icon = Desktop().AddTrayIcon("Reraz Worklist Server", [&clicks] { ++clicks; });
  ASSERT_EQ(desktop.TrayIconsShown(), 1);
  EXPECT_EQ(desktop.trayTip, "Reraz Worklist Server");
  EXPECT_TRUE(desktop.LeftClickTrayIcon());
  EXPECT_EQ(clicks, 1);
  icon.reset();
  EXPECT_EQ(desktop.TrayIconsShown(), 0) << "the icon goes with its owner";
  EXPECT_FALSE(desktop.LeftClickTrayIcon());

  SetDesktopServices(nullptr);
  EXPECT_NE(&Desktop(), &desktop) << "back to the Qt form";
}

}  // namespace
