// The Win32 windows behind the form library's classes, for tests that drive them with messages.
#pragma once

#include <windows.h>

#include "ui/Vcl.h"

namespace vcl::win32 {

HWND Handle(const TForm& form);
HWND Handle(const TControl& control);

}  // namespace vcl::win32
