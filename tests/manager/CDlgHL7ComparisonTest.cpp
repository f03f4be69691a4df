// The HL7 comparison dialog: the recent lists in the profile and their boxes, the comparison run at a
// box's close-up and after a browse, missing and unreadable files, and the exported page's bytes.
#include "manager/dialogs/CDlgHL7Comparison.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "manager/dialogs/HL7MessagePage.h"
#include "manager/dialogs/QtDialogFactory.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/CDropFilesCombo.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"
#include "tests/manager/ManagerTestFixture.h"

namespace {

constexpr const char* kFirstSection = "Recent Compare List1";
constexpr const char* kSecondSection = "Recent Compare List2";
using Side = CDlgHL7Comparison::Side;

class HL7ComparisonTest : public ManagerDialogTest {
 protected:
  CDropFilesCombo* Box(Side side) {
    return dialog_.ControlAs<CDropFilesCombo>(side == Side::First ? CDlgHL7Comparison::kFirstFileId
                                                                  : CDlgHL7Comparison::kSecondFileId);
  }
  QPushButton* Button(int id) { return dialog_.ControlAs<QPushButton>(id); }

  static std::vector<std::string> Items(const QComboBox* box) {
    std::vector<std::string> items;
    for (int at = 0; at < box->count(); ++at) items.push_back(box->itemText(at).toStdString());
    return items;
  }
  static std::vector<std::string> StoredList(const char* section) {
    std::vector<std::string> entries;
    for (int entry = 1; entry <= 8; ++entry)
      entries.push_back(GetProfileString(section, Format("HL7File%d", entry), "<absent>"));
    return entries;
  }
  static std::vector<std::string> Listed(const CDlgHL7Comparison::RecentFiles& files) {
    return {files.begin(), files.end()};
  }

  std::string WriteBytes(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Opens the box's list with a click, as a user does.
  void OpenList(Side side) {
    if (!dialog_.isVisible()) {
      dialog_.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    QTest::mouseClick(Box(side), Qt::LeftButton);
    ASSERT_TRUE(Box(side)->view()->isVisible());
  }
  // Moves to the item in the box's open list and clicks it; the close-up's comparison follows.
  void Choose(Side side, const std::string& path) {
    const int index = CDlgHL7Comparison::FindComboItem(Box(side), path);
    ASSERT_GE(index, 0) << path;
    OpenList(side);
    QAbstractItemView* list = Box(side)->view();
    QWidget* viewport = list->viewport();
    // For a double click's time the open list takes no release while the pointer stays by the click
    // that opened it. The pointer goes by the list's far corner, as a hand reaching for the item
    // does, and the list takes the click at once, however late the events come.
    const QPoint opening = Box(side)->mapToGlobal(Box(side)->rect().center());
    QPoint farCorner;
    for (const QPoint corner : {viewport->rect().topLeft(), viewport->rect().topRight(),
                                viewport->rect().bottomLeft(), viewport->rect().bottomRight()}) {
      if ((viewport->mapToGlobal(corner) - opening).manhattanLength() >
          (viewport->mapToGlobal(farCorner) - opening).manhattanLength())
        farCorner = corner;
    }
    ASSERT_GT((viewport->mapToGlobal(farCorner) - opening).manhattanLength(), 9);
    QTest::mouseMove(viewport, farCorner);
    const QPoint item = list->visualRect(list->model()->index(index, 0)).center();
    QTest::mouseMove(viewport, item);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, item);
    ASSERT_FALSE(list->isVisible());
    QApplication::processEvents();
  }
  void Browse(Side side, const std::string& path) {
    desktop.openAnswers.push_back(path);
    Button(side == Side::First ? CDlgHL7Comparison::kBrowseFirstId : CDlgHL7Comparison::kBrowseSecondId)
        ->click();
  }

  CDlgHL7Comparison dialog_;
};

}  // namespace

TEST_F(HL7ComparisonTest, OpensOnTheStoredListsAndAnEmptyPage) {
  UseFixtureLanguage(
      {{"HL7 Message Comparison", "Comparaison HL7"}, {"Select First File", "Premier fichier"}});
  // A hole in the first list (from an edited profile) is skipped, not shown.
  WriteProfileString(kFirstSection, "HL7File1", "/orders/a.hl7");
  WriteProfileString(kFirstSection, "HL7File3", "/orders/c.hl7");
  WriteProfileString(kSecondSection, "HL7File1", "/orders/z.hl7");
  WriteProfileString(kSecondSection, "HL7File2", "/orders/B.hl7");
  WriteProfileString(kSecondSection, "HL7File3", "/orders/m.hl7");
  dialog_.Create();

  EXPECT_EQ(dialog_.ControlAs<CButtonColor>(CDlgHL7Comparison::kHeaderId)->Caption(), "Comparaison HL7");
  bool translated = false;
  for (const QLabel* label : dialog_.findChildren<QLabel*>())
    translated |= label->text() == "Premier fichier";
  EXPECT_TRUE(translated);
  EXPECT_EQ(Items(Box(Side::First)), (std::vector<std::string>{"/orders/c.hl7", "/orders/a.hl7"}))
      << "newest first";
  EXPECT_EQ(Box(Side::First)->currentIndex(), -1);
  EXPECT_EQ(Items(Box(Side::Second)),
            (std::vector<std::string>{"/orders/B.hl7", "/orders/m.hl7", "/orders/z.hl7"}))
      << "sorted";
  EXPECT_EQ(Box(Side::Second)->currentIndex(), -1);
  EXPECT_EQ(dialog_.m_html, HL7PageSkeleton("#f0faff", ""));
  EXPECT_TRUE(Button(CDlgHL7Comparison::kExportId)->isEnabled());
  EXPECT_TRUE(desktop.messages.empty());
}

// The files hold text without segments, so each comparison shows a page without a table: the list
// is what is looked at here, and a table's layout costs a second a time under the sanitizers.
TEST_F(HL7ComparisonTest, RecentListKeepsEightPathsComparedExactly) {
  dialog_.Create();
  std::vector<std::string> paths;
  for (int file = 1; file <= 9; ++file)
    paths.push_back(WriteBytes(Format("order%d.hl7", file), Format("order %d", file)));

  for (int file = 0; file < 8; ++file) Browse(Side::First, paths[file]);
  EXPECT_EQ(Listed(dialog_.m_recentFiles1), std::vector<std::string>(paths.begin(), paths.begin() + 8));
  EXPECT_EQ(desktop.openRequests[1].initialPath, paths[0])
      << "the last file compared is where browsing starts";
  EXPECT_EQ(desktop.openRequests[1].filter, "HL7 Files (*.hl7,*.txt)|*.hl7;*.txt|All Files (*.*)|*.*||");
  Browse(Side::First, paths[8]);
  const std::vector<std::string> newest(paths.begin() + 1, paths.end());
  EXPECT_EQ(Listed(dialog_.m_recentFiles1), newest) << "the oldest goes, the ninth is entry 7";
  EXPECT_EQ(StoredList(kFirstSection), newest);
  EXPECT_EQ(Box(Side::First)->count(), 9) << "the box is not refilled by an insertion";
  EXPECT_EQ(StoredList(kSecondSection), std::vector<std::string>(8, "<absent>"));
  EXPECT_EQ(dialog_.m_path1, paths[8]);
  EXPECT_EQ(dialog_.m_text1, "order 9");
  EXPECT_EQ(dialog_.m_html, HL7PageSkeleton("#f0faff", ""));

  // Comparing a listed path again changes nothing.
  Choose(Side::First, paths[3]);
  EXPECT_EQ(Listed(dialog_.m_recentFiles1), newest);
  EXPECT_EQ(dialog_.m_text1, "order 4");

  // A name that differs in letter case only is another file on Linux, and listed as one.
  const std::string variant = WriteBytes("ORDER9.hl7", "other");
  Browse(Side::First, variant);
  std::vector<std::string> expected(paths.begin() + 2, paths.end());
  expected.push_back(variant);
  EXPECT_EQ(Listed(dialog_.m_recentFiles1), expected);
  EXPECT_EQ(dialog_.m_text1, "other");
  EXPECT_EQ(Box(Side::First)->count(), 10);

  // A listed file since deleted: one message, the list packed and stored, the box refilled.
  std::filesystem::remove(paths[4]);
  Choose(Side::First, paths[4]);
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text, "The file could not be found");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
  expected.erase(expected.begin() + 2);
  expected.push_back("");
  EXPECT_EQ(Listed(dialog_.m_recentFiles1), expected);
  EXPECT_EQ(StoredList(kFirstSection), expected);
  EXPECT_EQ(Box(Side::First)->count(), 7);
  EXPECT_EQ(Box(Side::First)->itemText(0).toStdString(), variant);
  EXPECT_EQ(Box(Side::First)->currentIndex(), -1);
  EXPECT_EQ(dialog_.m_text1, "");
  EXPECT_EQ(dialog_.m_html, HL7PageSkeleton("#f0faff", ""));

  // Only an exact path is found in a box.
  EXPECT_EQ(CDlgHL7Comparison::FindComboItem(Box(Side::First), variant), 0);
  EXPECT_EQ(CDlgHL7Comparison::FindComboItem(Box(Side::First), AsciiUpper(variant)), -1);
}

TEST_F(HL7ComparisonTest, ComparesAtCloseUpInTheDefaultCharacterSet) {
  g_DefaultCharsetIndex = 0;  // ISO_IR 100
  const std::string first = WriteBytes("first.hl7", "MSH|^~\\&|RIS\rPID|1||P1||M\xfcller^Jane\r");
  const std::string second = WriteBytes("second.hl7", "MSH|^~\\&|LAB\rORC|NW|A1\r");
  const std::string empty = WriteBytes("empty.hl7", "");
  WriteProfileString(kFirstSection, "HL7File1", first);
  WriteProfileString(kSecondSection, "HL7File1", second);
  dialog_.Create();

  // The arrow keys on a closed box change its selection and run nothing until its list is opened
  // and closed again.
  dialog_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
  Box(Side::First)->setFocus();
  QTest::keyClick(Box(Side::First), Qt::Key_Down);
  ASSERT_EQ(Box(Side::First)->currentText().toStdString(), first);
  QApplication::processEvents();
  EXPECT_EQ(dialog_.m_path1, "");
  EXPECT_EQ(dialog_.m_html, HL7PageSkeleton("#f0faff", ""));
  QTest::keyClick(Box(Side::First), Qt::Key_F4);
  ASSERT_TRUE(Box(Side::First)->view()->isVisible());
  QTest::keyClick(Box(Side::First)->view(), Qt::Key_F4);
  QApplication::processEvents();
  EXPECT_EQ(dialog_.m_path1, first);
  EXPECT_EQ(dialog_.m_text1, "MSH|^~\\&|RIS\rPID|1||P1||M\xc3\xbcller^Jane\r");
  EXPECT_EQ(dialog_.m_path2, "");
  EXPECT_EQ(dialog_.m_html, BuildComparisonHtml(first, dialog_.m_text1, "", ""));

  Choose(Side::Second, second);
  EXPECT_EQ(dialog_.m_html, BuildComparisonHtml(first, dialog_.m_text1, second, dialog_.m_text2));
  EXPECT_NE(dialog_.m_html.find("M\xc3\xbcller^Jane"), std::string::npos);
  EXPECT_NE(dialog_.m_html.find("\nsecond.hl7</td>"), std::string::npos);
  EXPECT_TRUE(Button(CDlgHL7Comparison::kExportId)->isEnabled());

  // An empty file leaves its side empty, without a message, and is not entered.
  Browse(Side::First, empty);
  EXPECT_EQ(dialog_.m_text1, "");
  EXPECT_EQ(dialog_.m_text2, "MSH|^~\\&|LAB\rORC|NW|A1\r") << "the other side is read again";
  EXPECT_TRUE(desktop.messages.empty());
  EXPECT_EQ(Listed(dialog_.m_recentFiles1), (std::vector<std::string>{first, "", "", "", "", "", "", ""}));

  // A cancelled browse changes nothing.
  const std::string page = dialog_.m_html;
  Button(CDlgHL7Comparison::kBrowseSecondId)->click();
  EXPECT_EQ(desktop.openRequests.back().initialPath, second);
  EXPECT_EQ(dialog_.m_html, page);
}

// The first click on a recent file compares that file, once; closing the dialog compares nothing.
TEST_F(HL7ComparisonTest, AClickedFileIsComparedOnceAndClosingReadsNothing) {
  const std::string first = WriteBytes("first.hl7", "MSH|^~\\&|RIS\r");
  const std::string other = WriteBytes("other.hl7", "MSH|^~\\&|LAB\r");
  WriteProfileString(kFirstSection, "HL7File1", first);
  WriteProfileString(kFirstSection, "HL7File2", other);
  dialog_.Create();
  QSignalSpy closeUps(Box(Side::First), &CDropFilesCombo::ClosedUp);
  Choose(Side::First, first);
  EXPECT_EQ(closeUps.count(), 1);
  EXPECT_EQ(dialog_.m_path1, first) << "the file clicked, not the one chosen before";
  EXPECT_EQ(dialog_.m_text1, "MSH|^~\\&|RIS\r");

  std::filesystem::remove(first);
  const std::string profile = ReadFile(SettingsStore::UserFile(g_ProgramName.Get()));
  QTest::mouseClick(Button(IDCANCEL), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(closeUps.count(), 1);
  EXPECT_TRUE(desktop.messages.empty()) << "the deleted file was not looked for";
  EXPECT_EQ(ReadFile(SettingsStore::UserFile(g_ProgramName.Get())), profile);
}

// A path dropped on the sorted second box takes its place there and is the box's choice.
TEST_F(HL7ComparisonTest, ADropOnTheSortedBoxChoosesTheDroppedPath) {
  WriteProfileString(kSecondSection, "HL7File1", "/z.hl7");
  dialog_.Create();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/a.hl7")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Box(Side::Second), &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Box(Side::Second), &drop);
  EXPECT_EQ(Items(Box(Side::Second)), (std::vector<std::string>{"/a.hl7", "/z.hl7"}));
  EXPECT_EQ(Box(Side::Second)->currentText().toStdString(), "/a.hl7");
}

TEST_F(HL7ComparisonTest, ExportWritesThePageInUtf8WithCrLf) {
  g_DefaultCharsetIndex = 10;  // ISO_IR 192
  const std::string order = WriteBytes("a&b.hl7", "MSH|^~\\&|R\xc3\xa9SEAU\rPID|1||P1\r");
  dialog_.Create();
  Browse(Side::First, order);
  Browse(Side::Second, order);
  ASSERT_NE(dialog_.m_html.find("\na&amp;b.hl7</td>"), std::string::npos);

  const std::string exported = folder_.File("out.html");
  desktop.saveAnswers.push_back(exported);
  Button(CDlgHL7Comparison::kExportId)->click();
  ASSERT_EQ(desktop.saveRequests.size(), 1u);
  EXPECT_EQ(desktop.saveRequests[0].initialPath, "comparison.html");
  EXPECT_EQ(desktop.saveRequests[0].filter, "HTML File (*.html)|*.html||");
  EXPECT_EQ(desktop.saveRequests[0].defaultExtension, "html");
  const std::string bytes = ReadFile(exported);
  EXPECT_EQ(bytes, ReplaceAll(dialog_.m_html, "\n", "\r\n"));
  EXPECT_TRUE(bytes.starts_with("<html lang=\"en\">\r\n<head>\r\n")) << "no byte-order mark";
  EXPECT_TRUE(bytes.ends_with("</body>\r\n</html>\r\n"));
  EXPECT_EQ(ReplaceAll(bytes, "\r\n", "").find_first_of("\r\n"), std::string::npos) << "CR LF only";
  EXPECT_NE(bytes.find("R\xc3\xa9SEAU"), std::string::npos);
  EXPECT_TRUE(desktop.messages.empty());

  // Cancel writes nothing; a file that cannot be created says so.
  std::filesystem::remove(exported);
  Button(CDlgHL7Comparison::kExportId)->click();
  EXPECT_FALSE(std::filesystem::exists(exported));
  desktop.saveAnswers.push_back(folder_.File("no-such-folder/comparison.html"));
  Button(CDlgHL7Comparison::kExportId)->click();
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text, "The file could not be created");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
}

TEST_F(HL7ComparisonTest, TheFactoryRunsItUntilClose) {
  QTimer::singleShot(0, [] {
    auto* shown = qobject_cast<CDlgHL7Comparison*>(QApplication::activeModalWidget());
    ASSERT_NE(shown, nullptr);
    shown->ControlAs<QPushButton>(IDCANCEL)->click();
  });
  EXPECT_EQ(QtDialogFactory().RunHL7Comparison(), IDCANCEL);
}
