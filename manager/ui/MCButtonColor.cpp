/*
 * Hands the parent to CButtonColor, which supplies all the behaviour.
 */
#include "manager/ui/MCButtonColor.h"

MCButtonColor::MCButtonColor(QWidget* parent) : CButtonColor(parent) {}
