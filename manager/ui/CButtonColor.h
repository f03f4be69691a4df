// A flat coloured strip: the title bars of the dialogs (control 1146), the section captions and the
// divider bars of the main window. It looks the same in every state, pressed, focused or disabled.
#pragma once

#include <QPushButton>
#include <string>

#include "manager/ui/Colorref.h"

class CButtonColor : public QPushButton {
  Q_OBJECT
 public:
  explicit CButtonColor(QWidget* parent = nullptr);

  COLORREF FillColour() const { return fillColour_; }
  COLORREF TextColour() const { return textColour_; }
  void SetColours(COLORREF fill, COLORREF text);
  // The text drawn; the button's own text stays empty, so the dialog base never captures it.
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool Centred() const { return centred_; }
  void SetCentred(bool centred);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  COLORREF fillColour_ = kAccentColour;
  COLORREF textColour_ = kWhite;
  std::string caption_;
  bool centred_ = true;
};
