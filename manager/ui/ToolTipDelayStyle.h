// The style of widgets whose tool tips wait longer than Qt's 700 ms before they show: the
// application's style in every other respect.
#pragma once

#include <QProxyStyle>

class ToolTipDelayStyle : public QProxyStyle {
  Q_OBJECT
 public:
  // The delay in milliseconds; the style is owned by `parent`.
  ToolTipDelayStyle(int wakeUpDelayMs, QObject* parent);

  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;

 private:
  int wakeUpDelayMs_;
};
