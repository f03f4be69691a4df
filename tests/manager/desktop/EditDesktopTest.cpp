// The operator's edit of a record, as an operator makes it, while the order system changes the same
// order over MLLP: the manager serves in-process, an SC moves the procedure to another room and
// time while the editor is open, and the operator changes the modality by clicks and keys. The
// save once wrote the record as it was opened, so the SC's room and time were lost without a word;
// and a cancel acknowledged while the editor was open was undone by a save told as a success.
#include <gtest/gtest.h>

#include <utility>

#include "tests/manager/desktop/DesktopFixture.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/SampleOrder.h"

namespace {

class EditOnADesktop : public ManagerOnADesktop {
 protected:
  static constexpr int kTodayButton = 1132;
  static constexpr int kEditRecordButton = 1141;
  static constexpr int kMainList = 1001;
  static constexpr int kEditorTemplate = 466;
  static constexpr int kEditorFieldList = 1002;
  static constexpr int kOkButton = 1;
  static constexpr int kModalityRow = 15;

  // The orders' setting that once made the save of a cancelled record insert it again.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ManagerOnADesktop::SetUp());
    std::ofstream(Profile(), std::ios::app) << "Create New Record If Update Failed=1\n";
  }

  // The sample order with its order control code, control id and, for an SC, the room and time it
  // moves to; whether the manager's server answered AA.
  bool SendOrder(const std::string& orderControl, const std::string& controlId) {
    std::string order = TodaysSampleOrder();
    order.replace(order.find("ORC|NW|"), 7, "ORC|" + orderControl + "|");
    order.replace(order.find("TRY-0001"), 8, controlId);
    if (orderControl == "SC") {
      order.replace(order.find("|CT01|Room 3"), 12, "|ROOM9|Room 3");
      order.replace(order.rfind("093000"), 6, "170000");  // ORC-15's time
    }
    MllpPeer peer(hl7Port_);
    return peer.Connected() && peer.Send("\x0b" + order + "\x1c\r") &&
           peer.Answer().find("\rMSA|AA|" + controlId) != std::string::npos;
  }

  // The sample order's row listed (Today) and selected, then Edit Record: the editor's window.
  std::string OpenTheEditor() {
    ClickInto(ButtonPlace(kTodayButton));
    ClickInto(ButtonPlace(kMainList));
    RunCommand("xdotool key ctrl+a");
    ClickInto(ButtonPlace(kEditRecordButton));
    return NextBox({window_});
  }

  // The rows of the editor's field list that show the selection's highlight (never the greys of
  // the rows), in the editor's own pixels; {-1, -1} when none does.
  std::pair<int, int> HighlightedBand(const std::string& editor) {
    const WindowGeometry list = DialogControlPlace(editor, kEditorTemplate, kEditorFieldList);
    const WindowGeometry client = GeometryOf(editor);
    const QImage picture = DesktopSession::PictureOf(editor);
    const int x = list.x - client.x + list.width / 2;
    int top = -1, bottom = -1;
    for (int y = list.y - client.y; y < list.y - client.y + list.height && y < picture.height(); ++y) {
      const QColor c = picture.pixelColor(x, y);
      if (c.blue() > c.red() + 60) {
        if (top < 0) top = y;
        bottom = y;
      }
    }
    return {top, bottom};
  }

  // The editor's Modality row, found as the operator sees it: Ctrl+Home selects the first row and
  // Down the second, whose highlights show where the rows lie and how far apart they are.
  WindowGeometry ModalityRowPlace(const std::string& editor) {
    const WindowGeometry list = DialogControlPlace(editor, kEditorTemplate, kEditorFieldList);
    // The list takes the keys after a click into its upper part. A click into its middle, on the
    // Modality row itself, made the first press of the double click below, when it came within the
    // double-click time, a double click of the row the keys had selected: the patient's name.
    ClickAt(list.x + list.width / 2, list.y + list.height / 4);
    RunCommand("xdotool key ctrl+Home");
    std::pair<int, int> first, second;
    EXPECT_TRUE(WaitFor([&] {
      first = HighlightedBand(editor);
      return first.first >= 0 && first.first == HighlightedBand(editor).first;
    })) << "no row highlighted";
    RunCommand("xdotool key Down");
    EXPECT_TRUE(WaitFor([&] {
      second = HighlightedBand(editor);
      return second.first > first.first;
    })) << "Down moved no highlight";
    const int pitch = second.first - first.first;
    const int top = GeometryOf(editor).y + first.first + kModalityRow * pitch;
    return {list.x, top, list.width, first.second - first.first + 1, true};
  }

  // In the open editor: the Modality row's value set to `modality` in its value editor, then OK.
  void ChangeTheModality(const std::string& editor, const std::string& modality, const std::string& moment) {
    const WindowGeometry row = ModalityRowPlace(editor);
    RunCommand("xdotool mousemove --sync " + std::to_string(row.x + row.width / 2) + " " +
               std::to_string(row.y + row.height / 2) + " click --repeat 2 --delay 80 1");
    const std::string value = NextBox({window_, editor});
    ASSERT_FALSE(value.empty());
    RunCommand("xdotool key ctrl+a type '" + modality + "'");
    CloseBox(value);
    DesktopSession::Screenshot(Shot(moment.c_str()));
    ClickInto(DialogControlPlace(editor, kEditorTemplate, kOkButton));
    EXPECT_TRUE(WaitFor([&] { return !GeometryOf(editor).viewable; })) << "the editor stayed";
  }
};

TEST_P(EditOnADesktop, ASaveKeepsAnUpdateAcknowledgedMeanwhileAndNeverUndoesACancel) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(SendOrder("NW", "TRY-0001"));

  {
    SCOPED_TRACE("an SC while the editor is open");
    const std::string editor = OpenTheEditor();
    ASSERT_FALSE(editor.empty());
    ASSERT_TRUE(SendOrder("SC", "TRY-0002"));
    ASSERT_EQ(RowsOfPatient("12345").at(0).SCHEDULED_STATION_NAME, "ROOM9");
    ASSERT_NO_FATAL_FAILURE(ChangeTheModality(editor, "MR", "edit-record-changed"));
    const std::string box = NextBox({window_});
    ASSERT_FALSE(box.empty());
    DesktopSession::Screenshot(Shot("edit-record-saved"));
    CloseBox(box);
    const std::vector<WorklistItem> rows = RowsOfPatient("12345");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].MODALITY, "MR") << "the operator's";
    EXPECT_EQ(rows[0].SCHEDULED_STATION_NAME, "ROOM9") << "the SC's";
    EXPECT_EQ(rows[0].START_TIME, "170000") << "the SC's";
    EXPECT_NE(rows[0].MESSAGE.find("TRY-0002"), std::string::npos) << "the SC's message";
    DesktopSession::Screenshot(Shot("edit-record-listed"));  // the row as stored: MR, ROOM9, 17:00
  }
  {
    SCOPED_TRACE("a CA while the editor is open");
    const std::string editor = OpenTheEditor();
    ASSERT_FALSE(editor.empty());
    ASSERT_TRUE(SendOrder("CA", "TRY-0003"));
    ASSERT_TRUE(RowsOfPatient("12345").empty());
    ASSERT_NO_FATAL_FAILURE(ChangeTheModality(editor, "US", "edit-record-gone-changed"));
    const std::string box = NextBox({window_});
    ASSERT_FALSE(box.empty());
    DesktopSession::Screenshot(Shot("edit-record-gone"));
    CloseBox(box);
    EXPECT_TRUE(RowsOfPatient("12345").empty()) << "the cancelled procedure came back";
    DesktopSession::Screenshot(Shot("edit-record-gone-listed"));  // the list without it
  }

  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Languages, EditOnADesktop,
                         ::testing::Values(Language{"English", 0}, Language{"Hebrew", 10},
                                           Language{"Japanese", 13}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
