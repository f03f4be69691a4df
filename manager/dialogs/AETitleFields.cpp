/*
 * Checks a title against the AE title rule and, on a fault the field does not allow, shows the
 * refusal before moving the focus.
 */
#include "manager/dialogs/AETitleFields.h"

#include <QWidget>

#include "dicom/AETitle.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/MCDialogEx.h"

bool AcceptAETitle(MCDialogEx& dialog, const AETitleField& field, const std::string& title) {
  const AETitleFault fault = CheckAETitle(title);
  // Only emptiness can be excused by mayBeEmpty; other faults are refused.
  if (fault == AETitleFault::None || (field.mayBeEmpty && fault == AETitleFault::Empty)) return true;
  ShowDialogMessage(field.refusal, MessageIcon::Error);
  if (QWidget* control = dialog.Control(field.controlId)) control->setFocus(Qt::OtherFocusReason);
  return false;
}
