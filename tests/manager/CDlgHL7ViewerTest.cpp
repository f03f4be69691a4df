/*
 * Drives the HL7 viewer dialog through its controls and checks what an operator gets from it. A
 * message put in m_message before Create comes back normalised, once as editable text and once as
 * a table in the browser. Copy reads the text box, so typed changes reach the clipboard while the
 * table stays as it was built. One viewer object can be hidden, destroyed and created again, and a
 * new message has to be in place before that second Create. The remaining tests cover the empty
 * message, the fixed-width font and the modal run.
 */
#include "manager/dialogs/CDlgHL7Viewer.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "manager/ui/CButtonColor.h"
#include "manager/ui/CEditDisabled.h"
#include "manager/ui/CExplorer.h"
#include "tests/support/WidgetFixture.h"

namespace {

class HL7ViewerTest : public WidgetFixture {
 protected:
  static CEditDisabled* Text(CDlgHL7Viewer& viewer) {
    return viewer.ControlAs<CEditDisabled>(CDlgHL7Viewer::kTextId);
  }
  static CExplorer* Browser(CDlgHL7Viewer& viewer) {
    return viewer.ControlAs<CExplorer>(CDlgHL7Viewer::kBrowserId);
  }
  // What the operator sees of a fixed-width font: a narrow, a wide and a bar character take the
  // same room (the font's own fixed-pitch flag is unset in some monospaced families).
  static void ExpectOneAdvance(const QFont& font) {
    // Measures glyph advances instead of asking for a flag, so any family passes as long as the
    // three characters come out equal. The check for more than 0 keeps a font without usable
    // metrics from passing with three zeros.
    const QFontMetrics metrics(font);
    const int narrow = metrics.horizontalAdvance(QLatin1Char('i'));
    EXPECT_GT(narrow, 0);
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('W')), narrow) << QFontInfo(font).family().toStdString();
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('|')), narrow) << QFontInfo(font).family().toStdString();
  }
  static void ExpectTextFont(CDlgHL7Viewer& viewer) {
    const QFont font = Text(viewer)->font();
    ExpectOneAdvance(font);
    EXPECT_EQ(font.pointSize(), 10);
    // QFontInfo gives the family the system really resolved, so two fonts that were requested
    // differently still compare equal when they are drawn alike.
    EXPECT_EQ(QFontInfo(viewer.Font()).family(), QFontInfo(font).family());
  }
};

}  // namespace

TEST_F(HL7ViewerTest, ShowsTheNormalisedMessageAsTextAndAsTable) {
  UseFixtureLanguage({{"HL7 Message Viewer", "Visionneuse HL7"}, {"Close", "Fermer"}});
  CDlgHL7Viewer viewer;
  // Everything ahead of the MSH segment is dropped here, both the 0x0B byte and the "note" line.
  // The rest is put in upper case, and the CR between the segments becomes CR LF; none is added
  // after the last segment.
  viewer.m_message = "\x0bnote\rmsh|^~\\&|app\rpid|1||id&1||doe^jane";
  viewer.Create();

  EXPECT_EQ(viewer.m_message, "MSH|^~\\&|APP\r\nPID|1||ID&1||DOE^JANE");
  EXPECT_EQ(Text(viewer)->Text(), viewer.m_message);
  EXPECT_EQ(viewer.ControlAs<CButtonColor>(CDlgHL7Viewer::kHeaderId)->Caption(), "Visionneuse HL7");
  EXPECT_EQ(viewer.ControlAs<QPushButton>(IDCANCEL)->text(), "Fermer");
  ExpectTextFont(viewer);
  EXPECT_EQ(Text(viewer)->palette().color(QPalette::Base), QColor(0xF8, 0xFA, 0xFC));

  // The page text carries the entity, the screen the character.
  EXPECT_NE(viewer.BuildMessageHtml().find("<td style=\"padding:3px;\">\nID&amp;1</td>"), std::string::npos);
  const QString shown = Browser(viewer)->toPlainText();
  EXPECT_TRUE(shown.contains("ID&1")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("DOE^JANE"));
  EXPECT_FALSE(shown.contains("&amp;"));
  EXPECT_FALSE(viewer.ShowHtml("")) << "an empty page loads nothing";
}

TEST_F(HL7ViewerTest, CopiesWhatTheTextBoxHoldsWithCrLf) {
  CDlgHL7Viewer viewer;
  // The closing CR matters: it survives as CR LF, so text typed at the end later in this test
  // begins a line of its own.
  viewer.m_message = "MSH|a\rPID|b\r";
  viewer.Create();
  viewer.ControlAs<QPushButton>(CDlgHL7Viewer::kCopyId)->click();
  EXPECT_EQ(desktop.clipboard, "MSH|A\r\nPID|B\r\n");
  EXPECT_FALSE(Text(viewer)->textCursor().hasSelection());

  // What the operator typed is what Copy takes; the page stays that of the message.
  viewer.show();
  // The click puts the caret into the box and Ctrl+End moves it behind the final CR LF, which
  // makes the typed text a third segment.
  QTest::mouseClick(Text(viewer)->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
  QTest::keyClick(Text(viewer), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(Text(viewer), "ZDS|typed");
  QTest::mouseClick(viewer.ControlAs<QPushButton>(CDlgHL7Viewer::kCopyId), Qt::LeftButton);
  EXPECT_EQ(desktop.clipboard, "MSH|A\r\nPID|B\r\nZDS|typed");
  EXPECT_EQ(Text(viewer)->Text(), "MSH|A\r\nPID|B\r\nZDS|typed");
  EXPECT_FALSE(Browser(viewer)->toPlainText().contains("typed"));
}

TEST_F(HL7ViewerTest, EmptyMessageGivesEmptyTextAndCelllessTable) {
  CDlgHL7Viewer viewer;
  viewer.Create();
  EXPECT_EQ(Text(viewer)->Text(), "");
  EXPECT_EQ(Browser(viewer)->toPlainText().trimmed(), "");
}

TEST_F(HL7ViewerTest, ModelessViewerHidesOnCloseAndShowsAgainAfterDestruction) {
  QWidget owner;
  CDlgHL7Viewer viewer(&owner);
  viewer.m_message = "MSH|first";
  viewer.Create();
  viewer.show();
  ASSERT_TRUE(viewer.isVisible());
  viewer.ControlAs<QPushButton>(IDCANCEL)->click();
  EXPECT_FALSE(viewer.isVisible()) << "Close hides";
  EXPECT_EQ(viewer.result(), IDCANCEL);
  EXPECT_EQ(Text(viewer)->Text(), "MSH|FIRST") << "a hidden viewer keeps its content";

  viewer.DestroyWindow();
  EXPECT_EQ(viewer.Font(), QFont()) << "the font is given back";
  EXPECT_EQ(Text(viewer)->Text(), "");

  // LF alone separates the lines this time, where the first test uses CR; the "note" line ahead of
  // the header is dropped just the same.
  viewer.m_message = "note\nmsh|second";
  viewer.Create();
  viewer.show();
  EXPECT_TRUE(viewer.isVisible());
  EXPECT_EQ(Text(viewer)->Text(), "MSH|SECOND");
  EXPECT_TRUE(Browser(viewer)->toPlainText().contains("SECOND"));
  ExpectTextFont(viewer);
}

TEST_F(HL7ViewerTest, AProportionalFontGivesWayToAFixedFamilyAtItsSize) {
  QFont proportional(QStringLiteral("DejaVu Sans"));
  proportional.setPointSize(10);
  // Precondition of the test: if the requested family resolved to a fixed-width one, the checks
  // below would pass without any replacement having happened.
  ASSERT_NE(QFontMetrics(proportional).horizontalAdvance(QLatin1Char('i')),
            QFontMetrics(proportional).horizontalAdvance(QLatin1Char('W')));
  const QFont fixed = CDlgHL7Viewer::FixedWidthFont(proportional);
  ExpectOneAdvance(fixed);
  EXPECT_EQ(fixed.pointSize(), 10);
}

TEST_F(HL7ViewerTest, EscapeEndsTheModalViewer) {
  CDlgHL7Viewer viewer;
  viewer.m_message = "MSH|x";
  // The zero timer fires once DoModal runs its event loop, so it has to be set before that call
  // blocks. QDialog answers Escape with reject(), and calling it through the base class still
  // reaches an override in the viewer.
  QTimer::singleShot(0, &viewer, [&viewer] { static_cast<QDialog&>(viewer).reject(); });
  EXPECT_EQ(viewer.DoModal(), IDCANCEL);
}
