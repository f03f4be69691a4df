#include "manager/ui/ToolTipDelayStyle.h"

// Without a base style of its own the proxy draws as the application's style does.
ToolTipDelayStyle::ToolTipDelayStyle(int wakeUpDelayMs, QObject* parent) : wakeUpDelayMs_(wakeUpDelayMs) {
  setParent(parent);
}

int ToolTipDelayStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
  if (hint == SH_ToolTip_WakeUpDelay) return wakeUpDelayMs_;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}
