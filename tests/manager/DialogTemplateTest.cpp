/*
 * Parses dialog templates from JSON, builds their controls on a QDialog and compares the widgets
 * with values worked out beforehand. Most tests start from one template file, which TestTemplate
 * reads and parses afresh. They build it with kPinnedUnits, base units of 6 by 13, so that pixel
 * positions do not depend on the fonts of the machine; one test takes the real font's units
 * instead. The others cover rounding, mnemonics, the Enter key, refused templates and the built-in
 * templates.
 */
#include "manager/ui/DialogTemplate.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "manager/ui/DialogBuilder.h"
#include "manager/ui/DialogUnits.h"
#include "tests/support/WidgetFixture.h"

namespace {

// Uses EXPECT because ASSERT needs a function that returns void. If the file does not open, the
// text is empty and the parser's failure is reported by TestTemplate as well.
std::string ReadTestTemplate() {
  QFile file(RERAZ_TEST_DATA_DIR "/manager/TestDialog.json");
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll().toStdString();
}

// A template that does not parse is reported with the parser's reason, and the caller goes on with
// an empty one.
DialogTemplate TestTemplate() {
  std::string error;
  std::optional<DialogTemplate> parsed = ParseDialogTemplate(ReadTestTemplate(), &error);
  EXPECT_TRUE(parsed) << error;
  return parsed.value_or(DialogTemplate{});
}

class DialogTemplateTest : public WidgetFixture {};

// Template units become pixels by x × 6 / 4 and y × 13 / 8, rounded. Control 101, written as 50,
// 5, 100, 12, lands at 75, 8 (from 8.125) and measures 150 by 20 (from 19.5).
TEST_F(DialogTemplateTest, TestTemplateReadsAsWrittenAndBuildsInTemplateOrder) {
  const DialogTemplate dialogTemplate = TestTemplate();
  EXPECT_EQ(dialogTemplate.id, 9001);
  EXPECT_EQ(dialogTemplate.caption, "Test Dialog");
  QDialog dialog;
  const std::vector<QWidget*> widgets = BuildDialogControls(&dialog, dialogTemplate, kPinnedUnits);
  EXPECT_EQ(dialog.size(), QSize(300, 195));  // 200 × 6 / 4, 120 × 13 / 8 rounded

  struct Case {
    int id;
    ControlKind kind;
    const char* text;
    QRect pixels;  // with base units (6, 13)
    const char* qtClass;
  };
  // The order of these rows is the template's own. Other checks rely on it by index: 3 is the
  // combo box, 7 the right-aligned label and 8 the OK button.
  const Case cases[] = {
      {100, ControlKind::Label, "&Name", {11, 11, 60, 13}, "QLabel"},
      {101, ControlKind::Edit, "Cancel", {75, 8, 150, 20}, "QLineEdit"},
      {102, ControlKind::Label, "", {11, 36, 60, 13}, "QLabel"},
      {103, ControlKind::ComboBox, "", {75, 33, 150, -1}, "QComboBox"},  // one line high, not the list's 60
      {105, ControlKind::CheckBox, "Fish && Chips", {11, 62, 120, 16}, "QCheckBox"},
      {106, ControlKind::GroupBox, "Options", {150, 59, 135, 65}, "QGroupBox"},
      {107, ControlKind::Edit, "", {11, 85, 120, 49}, "QPlainTextEdit"},
      {108, ControlKind::Label, "Open...", {150, 130, 135, 13}, "QLabel"},
      {1, ControlKind::PushButton, "OK", {11, 161, 75, 23}, "QPushButton"},
      {2, ControlKind::PushButton, "Cancel", {90, 161, 75, 23}, "QPushButton"},
      {104, ControlKind::PushButton, "Cancel", {170, 161, 75, 23}, "QPushButton"},
  };
  ASSERT_EQ(dialogTemplate.controls.size(), std::size(cases));
  ASSERT_EQ(widgets.size(), std::size(cases));
  // Only direct children are taken, because a combo box has child widgets of its own that would
  // shift the comparison by index.
  const QList<QWidget*> children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (std::size_t at = 0; at < std::size(cases); ++at) {
    const Case& expected = cases[at];
    SCOPED_TRACE(expected.id);
    const ControlTemplate& control = dialogTemplate.controls[at];
    EXPECT_EQ(control.id, expected.id);
    EXPECT_EQ(control.kind, expected.kind);
    EXPECT_EQ(control.text, expected.text);
    QWidget* widget = widgets[at];
    EXPECT_EQ(children[static_cast<qsizetype>(at)], widget) << "child order is template order";
    EXPECT_EQ(widget->objectName(), QString::number(expected.id));
    EXPECT_EQ(FindControl(&dialog, expected.id), widget);
    EXPECT_TRUE(widget->inherits(expected.qtClass));
    EXPECT_EQ(widget->pos(), expected.pixels.topLeft());
    EXPECT_EQ(widget->width(), expected.pixels.width());
    // A height of -1 marks the combo box, whose one-line height is left to the style.
    if (expected.pixels.height() >= 0) {
      EXPECT_EQ(widget->height(), expected.pixels.height());
    }
  }
  EXPECT_EQ(qobject_cast<QComboBox*>(widgets[3])->count(), 3);
  EXPECT_FALSE(qobject_cast<QComboBox*>(widgets[3])->isEditable());
  EXPECT_EQ(qobject_cast<QLabel*>(widgets[7])->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

TEST_F(DialogTemplateTest, RealFontUnitsScaleTheRectangles) {
  // Removes the fixed units, so that CurrentBaseUnits measures the dialog font.
  PinDialogBaseUnits(std::nullopt);
  const DialogBaseUnits units = CurrentBaseUnits();
  EXPECT_EQ(units, BaseUnitsOf(DialogFont()));
  // With a unit of zero the expected rectangle would shrink to nothing, and comparing it would
  // prove little.
  ASSERT_GT(units.x, 0);
  ASSERT_GT(units.y, 0);
  QDialog dialog;
  BuildDialogControls(&dialog, TestTemplate(), units);
  const QWidget* edit = FindControl(&dialog, 101);
  EXPECT_EQ(edit->geometry(), QRect(MulDiv(50, units.x, 4), MulDiv(5, units.y, 8), MulDiv(100, units.x, 4),
                                    MulDiv(12, units.y, 8)));
  EXPECT_EQ(dialog.width(), MulDiv(200, units.x, 4));
}

TEST_F(DialogTemplateTest, DialogUnitsRoundAsMulDiv) {
  EXPECT_EQ(MulDiv(7, 6, 4), 11);    // 10.5 rounds up
  EXPECT_EQ(MulDiv(5, 13, 8), 8);    // 8.125
  EXPECT_EQ(MulDiv(-7, 6, 4), -11);  // half away from zero
  // A zero divisor is answered with -1 and no division takes place.
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST_F(DialogTemplateTest, MnemonicsAndTheLiteralAmpersand) {
  QDialog dialog;
  BuildDialogControls(&dialog, TestTemplate(), kPinnedUnits);
  auto* name = qobject_cast<QLabel*>(FindControl(&dialog, 100));
  EXPECT_EQ(name->buddy(), FindControl(&dialog, 101)) << "the mnemonic goes to the next control";
  EXPECT_EQ(QKeySequence::mnemonic(name->text()), QKeySequence(Qt::ALT | Qt::Key_N));
  // The label takes the room of "Name": the '&' is not drawn (a label without a mnemonic would draw it).
  QLabel plain("Name");
  QLabel withAmpersand("&Name");
  // Both labels get the dialog's font, as widths can be compared only between texts of the same
  // font.
  for (QLabel* label : {&plain, &withAmpersand}) label->setFont(DialogFont());
  EXPECT_EQ(name->sizeHint().width(), plain.sizeHint().width());
  EXPECT_GT(withAmpersand.sizeHint().width(), plain.sizeHint().width());
  // "&&" is one literal '&' and no mnemonic.
  auto* check = qobject_cast<QCheckBox*>(FindControl(&dialog, 105));
  EXPECT_EQ(QKeySequence::mnemonic(check->text()), QKeySequence());
}

TEST_F(DialogTemplateTest, EnterPressesOnlyTheTemplatesDefaultButton) {
  DialogTemplate dialogTemplate = TestTemplate();
  for (bool withDefault : {true, false}) {
    SCOPED_TRACE(withDefault);
    // Index 8 is the OK button with id 1. Without its styles the template names no default button,
    // and Enter must then press nothing.
    if (!withDefault) dialogTemplate.controls[8].styles.clear();
    QDialog dialog;
    BuildDialogControls(&dialog, dialogTemplate, kPinnedUnits);
    // The spies are held by pointer because a QObject can be neither copied nor moved into the
    // map.
    std::map<int, std::unique_ptr<QSignalSpy>> clicks;
    for (int id : {1, 2, 104}) {
      auto* button = qobject_cast<QPushButton*>(FindControl(&dialog, id));
      // Qt turns autoDefault on for push buttons inside a dialog, and such a button becomes the
      // default when it gets the focus. It has to be off for the template alone to decide.
      EXPECT_FALSE(button->autoDefault());
      EXPECT_EQ(button->isDefault(), withDefault && id == 1);
      clicks[id] = std::make_unique<QSignalSpy>(button, &QPushButton::clicked);
    }
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Tabbing over the buttons must not make one of them the default.
    FindControl(&dialog, 2)->setFocus();
    FindControl(&dialog, 101)->setFocus();
    QTest::keyClick(FindControl(&dialog, 101), Qt::Key_Return);
    QTest::keyClick(FindControl(&dialog, 107), Qt::Key_Return);
    // Return is pressed twice, once in the single-line edit 101 and once in the multi-line edit
    // 107, and both must reach the OK button.
    EXPECT_EQ(clicks[1]->count(), withDefault ? 2 : 0);
    EXPECT_EQ(clicks[2]->count(), 0);
    EXPECT_EQ(clicks[104]->count(), 0);
    EXPECT_TRUE(qobject_cast<QPlainTextEdit*>(FindControl(&dialog, 107))->toPlainText().isEmpty())
        << "a multi-line edit without wantreturn leaves Enter to the dialog";
  }
}

TEST_F(DialogTemplateTest, BrokenTemplatesAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    const char* json;
    const char* error;
  };
  // The error column holds only a part of the message, so the wording around it may change. Faults
  // in a control name its index, counted from 0.
  const Case cases[] = {
      {"not JSON", "{", "not JSON"},
      {"no id", R"({"size": [1, 1]})", "positive id"},
      {"no size", R"({"id": 5})", "size"},
      {"unknown kind", R"({"id": 5, "size": [1, 1], "controls": [{"kind": "slider", "rect": [0, 0, 1, 1]}]})",
       "control 0: unknown kind \"slider\""},
      {"short rect", R"({"id": 5, "size": [1, 1], "controls": [{"kind": "label", "rect": [0, 0, 1]}]})",
       "control 0: rect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(ParseDialogTemplate(c.json, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST_F(DialogTemplateTest, EveryBuiltInTemplateParsesAndBuilds) {
  const std::vector<int> ids = DialogTemplateIds();
  ASSERT_FALSE(ids.empty());
  EXPECT_NE(std::find(ids.begin(), ids.end(), 463), ids.end());
  // Only neighbours are compared, so a shared id is found as long as DialogTemplateIds lists equal
  // ids side by side.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two templates share an id";
  for (int id : ids) {
    SCOPED_TRACE(id);
    const std::optional<DialogTemplate> dialogTemplate = FindDialogTemplate(id);
    ASSERT_TRUE(dialogTemplate);
    QDialog dialog;
    EXPECT_EQ(BuildDialogControls(&dialog, *dialogTemplate, kPinnedUnits).size(),
              dialogTemplate->controls.size());
  }
  EXPECT_FALSE(FindDialogTemplate(1));
}

}  // namespace
