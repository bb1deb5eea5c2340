// What each backend of the form library provides besides the classes of Vcl.h.
#pragma once

#include "Vcl.h"

namespace vcl::backend {

// The system's own message boxes and save dialog.
ModalDialogs& SystemDialogs();

// Shows `value` of `max` on a progress bar's native control.
void ShowProgress(TControl::Native& bar, int max, int value);

}  // namespace vcl::backend
