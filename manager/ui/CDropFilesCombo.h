// A file combo box that takes a file dropped on it from the desktop: the first dropped local file
// becomes the selected item (a choice-only box holds no free text, so the path is added as an item
// when it is not one already, in its place in a sorted box).
#pragma once

#include <QComboBox>

class CDropFilesCombo : public QComboBox {
  Q_OBJECT
 public:
  static constexpr int kChangedCommand = 2421;

  explicit CDropFilesCombo(QWidget* parent = nullptr);

 signals:
  // After a drop and after the user changed the selection or the text: command 2421 to the parent.
  void Command(int commandId);
  // The drop-down list the user opened closed, once, after the item clicked in it became current;
  // never when the box itself is hidden (its dialog closing, hiding or minimising).
  void ClosedUp();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void hidePopup() override;
  void hideEvent(QHideEvent* event) override;

 private:
  void OnSelectionOrEditChange();

  bool hiding_ = false;
};
