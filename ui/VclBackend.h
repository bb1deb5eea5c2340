// What each backend of the form library provides besides the classes of Vcl.h.
#pragma once

#include <utility>

#include "Vcl.h"

namespace vcl::backend {

// The system's own message boxes and save dialog.
ModalDialogs& SystemDialogs();

// Shows `value` of `max` on a progress bar's native control.
void ShowProgress(TControl::Native& bar, int max, int value);

// Shows a TImage's picture on its native control, which takes its size, or `mostHeight` (when
// not 0) with a vertical scroll bar, widened by it. Returns the control's width and height.
std::pair<int, int> ShowPicture(TControl::Native& image, int width, int height,
                                const std::vector<std::uint8_t>& rgba, int mostHeight);

}  // namespace vcl::backend
