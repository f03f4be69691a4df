// Turns a dialog template into Qt widgets: one child of the dialog per control, made in template
// order (so creation, tab and capture order follow the template), each at its rectangle in pixels
// and named by its control id ("1239"; "-1" for the unnamed ones).
//
// Keyboard rules of the designed dialogs: no button becomes the default by getting the focus; only
// the one the template marks "default" is pressed by Enter, and without one Enter presses nothing.
// A '&' in a label marks the mnemonic of the control after it; "&&" is a plain '&'.
#pragma once

#include <QWidget>
#include <vector>

#include "manager/ui/DialogTemplate.h"
#include "manager/ui/DialogUnits.h"

// Makes the controls of the template inside `dialog` and sizes the dialog; returns them in
// template order. The dialog's own title is left to the caller.
std::vector<QWidget*> BuildDialogControls(QWidget* dialog, const DialogTemplate& dialogTemplate,
                                          DialogBaseUnits units);

// The direct child of `dialog` made for control `id`; null when there is none.
QWidget* FindControl(const QWidget* dialog, int id);
