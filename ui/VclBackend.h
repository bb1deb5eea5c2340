// What each backend of the form library provides besides the classes of Vcl.h.
#pragma once

#include "Vcl.h"

namespace vcl::backend {

// The system's own message boxes and save dialog.
ModalDialogs& SystemDialogs();

// Shows `value` of `max` on a progress bar's native control.
void ShowProgress(TControl::Native& bar, int max, int value);

// Shows a TImage's picture on its native control, which takes its size.
void ShowPicture(TControl::Native& image, int width, int height,
                 const std::vector<std::uint8_t>& rgba);

}  // namespace vcl::backend
