// The Win32 windows behind the form library's classes, for tests that drive them with messages.
#pragma once

#include <windows.h>

#include "ui/Vcl.h"

namespace vcl::win32 {

HWND Handle(const TForm& form);
HWND Handle(const TControl& control);

// What the program's message loop does first with a message: where it is a key one of the
// program's forms has a shortcut for (Ctrl+O, Ctrl+S, Escape), the shortcut runs in place of
// the message. True where one ran.
bool RunShortcut(const MSG& message);

}  // namespace vcl::win32
