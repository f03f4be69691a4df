/*
 * Runs dialogs built from a JSON template through their whole life: creation, text capture and
 * translation, the optional header strip, data exchange and closing. Creating a dialog captures
 * its texts as pairs of English and translation, and the tests compare those pairs with what the
 * controls show. Later tests subclass the dialog to bind fields and drive UpdateData and the OK
 * button, reading prompts from the desktop double. Tests that count paints or check focus must
 * show the dialog and wait for its exposure first.
 */
#include "manager/ui/MCDialogEx.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "manager/ui/ControlText.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/MCButtonColor.h"
#include "net/requester/MCServiceCU.h"
#include "tests/support/WidgetFixture.h"

namespace {

DialogTemplate TestTemplate() {
  QFile file(RERAZ_TEST_DATA_DIR "/manager/TestDialog.json");
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. A file that fails to parse gives an empty template, and the tests
  // then fail on the missing controls.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return ParseDialogTemplate(file.readAll().toStdString()).value_or(DialogTemplate{});
}

// Rows are left out on purpose of the checks: "&Name" and the prompt for a positive integer have
// no translation here, so they must appear in English.
const std::vector<std::pair<std::string, std::string>> kFixtureRows = {
    {"Test Dialog", "Dialogue d'essai"},
    {"Cancel", "Annuler"},
    {"Open", "Ouvrir"},
    {"OK", "D'accord"},
    {"Options", "Choix"},
    {"Open...", "Ouvrir..."},
    {"Please enter an integer.", "Entrez un entier."},
};

class MCDialogExTest : public WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    // With a header strip the window title shows this name and the strip takes the dialog's own
    // title, so it must be known before a dialog is created.
    g_ProgramName.Set("Reraz Worklist Server");
  }
};

TEST_F(MCDialogExTest, TemplateTextsAreCapturedAndTranslated) {
  UseFixtureLanguage(kFixtureRows);
  MCDialogEx dialog(TestTemplate());
  dialog.Create();
  auto* combo = dialog.ControlAs<QComboBox>(103);
  ASSERT_TRUE(combo);

  EXPECT_EQ(WindowTitleText(&dialog), "Dialogue d'essai");
  // Both "Cancel" buttons: each takes the first pair still showing the English text.
  EXPECT_EQ(ControlText(dialog.Control(IDCANCEL)), "Annuler");
  EXPECT_EQ(ControlText(dialog.Control(104)), "Annuler");
  EXPECT_EQ(ControlText(dialog.Control(IDOK)), "D'accord");
  EXPECT_EQ(ControlText(dialog.Control(106)), "Choix");
  EXPECT_EQ(ControlText(dialog.Control(100)), "&Name") << "no translation: stays as it is";
  EXPECT_EQ(ControlText(dialog.Control(102)), "");
  // An edit's content is data, never translated, even when it reads like a key.
  EXPECT_EQ(dialog.ControlAs<QLineEdit>(101)->text(), "Cancel");
  // The combo keeps its items in order, the empty one untouched.
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), "Annuler");
  EXPECT_EQ(combo->itemText(1), "");
  EXPECT_EQ(combo->itemText(2), "Ouvrir");

  // The pairs include texts without a translation, with both halves equal. "Cancel" appears three
  // times, for two buttons and one combo item, so duplicates are not merged. The combo's empty
  // item and the edit's content give no pair.
  const std::vector<TextPair> expected = {
      {"Test Dialog", "Dialogue d'essai"},
      {"&Name", "&Name"},
      {"Cancel", "Annuler"},
      {"Open", "Ouvrir"},
      {"Fish && Chips", "Fish && Chips"},
      {"Options", "Choix"},
      {"Open...", "Ouvrir..."},
      {"OK", "D'accord"},
      {"Cancel", "Annuler"},
      {"Cancel", "Annuler"},
  };
  // ASSERT, since the loop below indexes both lists by the expected size.
  ASSERT_EQ(dialog.CapturedTexts().size(), expected.size());
  for (std::size_t at = 0; at < expected.size(); ++at) {
    EXPECT_EQ(dialog.CapturedTexts()[at].first, expected[at].first) << at;
    EXPECT_EQ(dialog.CapturedTexts()[at].second, expected[at].second) << at;
  }
}

TEST_F(MCDialogExTest, ComboKeepsItsSelectionAcrossTheTranslation) {
  UseFixtureLanguage(kFixtureRows);
  class SelectingDialog : public MCDialogEx {
   public:
    using MCDialogEx::MCDialogEx;
    // The order matters: the base call captures and translates the items present at that moment.
    // The selection is made before it, to show that translating keeps index 2, and the last item
    // is added after it, so it stays English.
    bool OnInitDialog() override {
      ControlAs<QComboBox>(103)->setCurrentIndex(2);
      MCDialogEx::OnInitDialog();
      // Filled after the base: not captured, not translated.
      ControlAs<QComboBox>(103)->addItem("Cancel");
      return true;
    }
  };
  SelectingDialog dialog(TestTemplate());
  dialog.Create();
  auto* combo = dialog.ControlAs<QComboBox>(103);
  EXPECT_EQ(combo->currentIndex(), 2);
  EXPECT_EQ(combo->currentText(), "Ouvrir");
  EXPECT_EQ(combo->itemText(3), "Cancel");
}

TEST_F(MCDialogExTest, RightToLeftLanguageShowsTheMarkAndCapturesWithout) {
  UseFixtureLanguage(
      {{"Open...", "\xD7\xA4\xD7\xAA\xD7\x97..."}, {"Cancel", "\xD7\x91\xD7\x99\xD7\x98\xD7\x95\xD7\x9C"}},
      kRightToLeftLanguage);
  MCDialogEx dialog(TestTemplate());
  dialog.Create();
  auto* label = dialog.ControlAs<QLabel>(108);
  // TranslateText's fix-up put the "..." in front; the mark keeps it on the left.
  const std::string fixed = "...\xD7\xA4\xD7\xAA\xD7\x97";
  // The mark is added for display only. The stored pair holds the fixed-up text without it, which
  // the loop below checks on both halves at once by joining them.
  EXPECT_EQ(label->text(), QChar(kLeftToRightMark) + QString::fromStdString(fixed));
  EXPECT_EQ(dialog.ControlAs<QPushButton>(IDCANCEL)->text().front(), QChar(kLeftToRightMark));
  // The title has no row in this language, yet it still gets the mark: the mark depends on the
  // language and not on a translation being found.
  EXPECT_EQ(dialog.windowTitle(), QChar(kLeftToRightMark) + QString("Test Dialog"));
  EXPECT_EQ(dialog.layoutDirection(), Qt::LeftToRight) << "the dialog is not mirrored";
  bool found = false;
  for (const TextPair& pair : dialog.CapturedTexts()) {
    EXPECT_FALSE(QString::fromStdString(pair.first + pair.second).contains(QChar(kLeftToRightMark)));
    if (pair.first == "Open...") {
      EXPECT_EQ(pair.second, fixed);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(MCDialogExTest, HeaderStripMovesTheControlsAndCarriesTheTitle) {
  UseFixtureLanguage(kFixtureRows);
  MCDialogEx plain(TestTemplate());
  plain.Create();
  MCDialogEx headed(TestTemplate(), nullptr, true);
  headed.Create();

  // The expected height must be measured with the strip's own font, the dialog font at 9 points in
  // bold, or the numbers below would not match.
  QFont bold = DialogFont();
  bold.setPointSize(9);
  bold.setBold(true);
  const int header = QFontMetrics(bold).height() + 8;
  EXPECT_EQ(headed.HeaderHeight(), header);
  EXPECT_EQ(plain.HeaderHeight(), header) << "measured whether or not the strip is shown";
  EXPECT_EQ(plain.HeaderStrip(), nullptr);
  EXPECT_EQ(plain.Control(MCDialogEx::kHeaderStripId), nullptr);

  // The strip starts 9 pixels down and the controls move by its height plus those 9. With a font
  // height of 15 the header is 23 and the shift 32, so a control that stood at the top edge now
  // starts where the strip ends.
  const int shift = header + 9;
  EXPECT_EQ(headed.height(), plain.height() + shift);
  EXPECT_EQ(headed.width(), plain.width());
  for (int id : {100, 101, 103, 1, 2, 104}) {
    EXPECT_EQ(headed.Control(id)->pos(), plain.Control(id)->pos() + QPoint(0, shift)) << id;
  }
  MCButtonColor* strip = headed.HeaderStrip();
  ASSERT_TRUE(strip);
  EXPECT_EQ(headed.Control(MCDialogEx::kHeaderStripId), strip);
  EXPECT_EQ(strip->geometry(), QRect(11, 9, headed.width() - 22, header));
  EXPECT_FALSE(strip->isEnabled());
  EXPECT_EQ(strip->Caption(), "Dialogue d'essai");
  EXPECT_EQ(headed.GetHeaderText(), "Dialogue d'essai");
  EXPECT_EQ(WindowTitleText(&headed), "Reraz Worklist Server");
  EXPECT_EQ(plain.GetHeaderText(), "Dialogue d'essai") << "without the strip: the window title";
}

// Counts the strip's paints.
class PaintCounter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Returning false lets the event go on to the strip, so counting does not stop the painting.
    return false;
  }
  int paints = 0;
};

TEST_F(MCDialogExTest, SetHeaderTextPaintsAtOnceAndOnlyWhenChanged) {
  MCDialogEx dialog(TestTemplate(), nullptr, true);
  dialog.Create();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Paints still queued from showing the dialog are delivered before the counter is installed,
  // otherwise they would be counted as the work of SetHeaderText.
  QCoreApplication::processEvents();
  PaintCounter counter;
  dialog.HeaderStrip()->installEventFilter(&counter);

  // No fixture language is set here, so the strip already reads "Test Dialog" and this call
  // changes nothing.
  dialog.SetHeaderText("Test Dialog");
  EXPECT_EQ(counter.paints, 0) << "an unchanged text neither repaints nor pumps";
  dialog.SetHeaderText("Another title");
  EXPECT_GE(counter.paints, 1) << "painted before SetHeaderText returns";
  EXPECT_EQ(dialog.GetHeaderText(), "Another title");

  MCDialogEx plain(TestTemplate());
  plain.Create();
  plain.SetHeaderText("Window title");
  EXPECT_EQ(WindowTitleText(&plain), "Window title");
}

TEST_F(MCDialogExTest, PumpMessagesRunsWaitingTimersAndPaints) {
  MCDialogEx dialog(TestTemplate());
  dialog.Create();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QCoreApplication::processEvents();
  PaintCounter counter;
  dialog.Control(104)->installEventFilter(&counter);
  bool timerRan = false;
  // A zero timer fires only when the event loop runs, and update() merely queues a paint. Both
  // therefore stay undone until PumpMessages, which must finish them before it returns.
  QTimer::singleShot(0, [&timerRan] { timerRan = true; });
  dialog.Control(104)->update();
  PumpMessages();
  EXPECT_TRUE(timerRan);
  EXPECT_GE(counter.paints, 1);
}

// Weights share 680 of the 710 pixels: weights 280 and 400 add up to 680 and so keep their values,
// while 1 and 2 give 226 and 453, with the fractions dropped. A weight sum of zero must give zero
// widths and not a division by zero.
TEST_F(MCDialogExTest, SetListViewColumnsByWeight) {
  struct Case {
    const char* what;
    std::vector<ListColumnSpec> columns;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {"280 and 400 on 710 pixels", {{"Name", 280}, {"Value", 400}}, {280, 400}},
      {"all weights 0", {{"A", 0}, {"B", 0}}, {0, 0}},
      {"truncated toward zero", {{"A", 1}, {"B", 2}}, {226, 453}},  // 680 / 3 = 226.67
      {"no columns", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTableWidget list;
    // Starting with five columns shows that the call replaces the old count, down to none for an
    // empty list.
    list.setColumnCount(5);
    // The frame takes its width on both sides, so it is added twice to leave 710 pixels inside.
    list.resize(710 + 2 * list.frameWidth(), 200);
    SetListViewColumns(&list, c.columns);
    ASSERT_EQ(list.columnCount(), static_cast<int>(c.widths.size()));
    for (int i = 0; i < list.columnCount(); ++i) {
      EXPECT_EQ(list.columnWidth(i), c.widths[static_cast<std::size_t>(i)]) << i;
      EXPECT_EQ(list.horizontalHeaderItem(i)->text().toStdString(),
                c.columns[static_cast<std::size_t>(i)].heading);
    }
    EXPECT_TRUE(list.showGrid());
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(list.horizontalHeader()->sectionsClickable());
  }
  SetListViewColumns(nullptr, {{"A", 1}});  // nothing happens
}

// A dialog with one integer field of each kind, as the setup dialogs bind theirs.
class NumberDialog : public MCDialogEx {
 public:
  using MCDialogEx::MCDialogEx;
  // One routine serves both directions, filling the controls on opening and the members on
  // UpdateData(true). Its order decides what is already written when a field refuses. The port is
  // bound twice: first parsed as an unsigned number, then checked against its range.
  void DoDataExchange(DataExchange& exchange) override {
    exchange.Text(101, name);
    exchange.Integer(107, count);
    exchange.UnsignedInteger(108, port);
    exchange.Range(108, port, 0, 65535);
  }
  std::string name = "start";
  int count = 7;
  unsigned port = 11131;
};

DialogTemplate NumberTemplate() {
  DialogTemplate dialogTemplate = TestTemplate();
  for (ControlTemplate& control : dialogTemplate.controls) {
    // Both fields have to be edits for the number binding, so their kind is changed and the styles
    // and text of the old kind are dropped.
    if (control.id == 107 || control.id == 108) {
      control.kind = ControlKind::Edit;
      control.styles.clear();
      control.text.clear();
    }
  }
  return dialogTemplate;
}

TEST_F(MCDialogExTest, IntegerFieldsRefuseWithTheFrameworksPrompts) {
  UseFixtureLanguage(kFixtureRows);
  struct Case {
    const char* count;
    const char* port;
    const char* prompt;  // empty: accepted
    int refusedField;
  };
  // Spaces around a number are accepted, but an empty field is not. "99999999999" exceeds an int
  // and gets the same prompt as "12a". For the port, "-1" already fails in parsing, while "65536"
  // parses and is refused only by the range check, hence the different prompt.
  const Case cases[] = {
      {"42", "787", "", 0},
      {" -5 ", "0", "", 0},
      {"12a", "787", "Entrez un entier.", 107},  // translated
      {"", "787", "Entrez un entier.", 107},
      {"99999999999", "787", "Entrez un entier.", 107},
      {"1", "-1", "Please enter a positive integer.", 108},
      {"1", "x", "Please enter a positive integer.", 108},
      {"1", "65535", "", 0},
      {"1", "65536", "Please enter an integer between 0 and 65535.", 108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.count) + " / " + c.port);
    desktop.messages.clear();
    NumberDialog dialog(NumberTemplate());
    dialog.Create();
    EXPECT_EQ(dialog.ControlAs<QLineEdit>(107)->text(), "7") << "members to controls when the dialog opens";
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.ControlAs<QLineEdit>(101)->setText("typed");
    dialog.ControlAs<QLineEdit>(107)->setText(c.count);
    dialog.ControlAs<QLineEdit>(108)->setText(c.port);
    const bool accepted = dialog.UpdateData(true);
    EXPECT_EQ(accepted, std::string(c.prompt).empty());
    // Holds in refused cases too: the name is exchanged first, so it is already written when a
    // later field refuses.
    EXPECT_EQ(dialog.name, "typed");
    if (accepted) {
      EXPECT_TRUE(desktop.messages.empty());
      continue;
    }
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, c.prompt);
    EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Warning);
    EXPECT_EQ(desktop.messages[0].buttons, MessageButtons::Ok);
    auto* refused = dialog.ControlAs<QLineEdit>(c.refusedField);
    EXPECT_EQ(dialog.focusWidget(), refused);
    // The refused text is selected as a whole, so typing replaces it.
    EXPECT_EQ(refused->selectedText(), refused->text());
  }
}

TEST_F(MCDialogExTest, OkStaysOpenOnARefusedEntryAndCancelCloses) {
  NumberDialog dialog(NumberTemplate());
  dialog.Create();
  dialog.show();
  dialog.ControlAs<QLineEdit>(107)->setText("not a number");
  dialog.ControlAs<QPushButton>(IDOK)->click();
  EXPECT_TRUE(dialog.isVisible());
  // The count member is left as it was when its field cannot be parsed.
  EXPECT_EQ(dialog.count, 7) << "nothing written";
  dialog.ControlAs<QLineEdit>(107)->setText("8");
  dialog.ControlAs<QPushButton>(IDOK)->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), IDOK);
  EXPECT_EQ(dialog.count, 8);

  NumberDialog cancelled(NumberTemplate());
  cancelled.Create();
  cancelled.show();
  // Escape must end the dialog with the same result as Cancel.
  QTest::keyClick(&cancelled, Qt::Key_Escape);
  EXPECT_EQ(cancelled.result(), IDCANCEL);
}

}  // namespace
