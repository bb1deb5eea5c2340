// The form library over plain Win32 controls: a dialog-style window with LISTBOX, BUTTON,
// STATIC, EDIT and progress bar children, the system's message boxes and save dialog.
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <oleacc.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/UniqueResource.h"
#include "ui/VclBackend.h"
#include "ui/VclWin32.h"

namespace vcl {

namespace {

// Implements the library's forms and controls on plain ANSI Win32 windows. Each public object
// keeps its window handle and state in a Native struct, and FormProc gets from a form's window
// back to its struct and passes messages to small helpers, which run the program's handlers
// through Guarded. Layout is stored at 96 dots per inch and scaled on its way to the system, so a
// change of DPI can apply it again. The TApplication has to exist before the first form, since its
// constructor registers the window classes. Work from other threads enters through a form's task
// queue, the one part here that is guarded by a mutex.
constexpr const char* kFormClass = "ZuvImageForm";
constexpr const char* kPictureClass = "ZuvImagePicture";
// Carries no data: it only tells the form to look in its task queue. Numbers from WM_APP up are
// left to applications, so no system control uses it.
constexpr UINT kTaskMessage = WM_APP + 1;

// Set by the TApplication constructor and cleared by its destructor, so it can be null; MainWindow
// and Guarded test for that.
TApplication* application = nullptr;

// Owners of the window system's objects, in the shape of the descriptors' owners: each is let go
// when its owner goes or takes another. Passed as the handle itself where the system takes one.
template <class Handle, void (*Free)(Handle)>
struct OwnedTraits {
  using Type = Handle;
  static Handle Empty() { return nullptr; }
  static bool IsOpen(Handle handle) { return handle != nullptr; }
  static void Discard(Handle handle) { Free(handle); }
  static bool CloseNow(Handle handle) {
    if (handle) Free(handle);
    return true;
  }
};

template <class Traits>
class Owned : public zuv::platform::UniqueResource<Traits> {
 public:
  using zuv::platform::UniqueResource<Traits>::UniqueResource;
  operator typename Traits::Type() const noexcept { return this->Get(); }  // NOLINT: a handle
};

void FreeGdiObject(HGDIOBJ object) {
  DeleteObject(object);
}
void FreeFont(HFONT font) {
  FreeGdiObject(font);
}
void FreeBitmap(HBITMAP bitmap) {
  FreeGdiObject(bitmap);
}
void FreeWindow(HWND window) {
  DestroyWindow(window);
}
void FreeMenu(HMENU menu) {
  DestroyMenu(menu);
}

using OwnedFont = Owned<OwnedTraits<HFONT, &FreeFont>>;
using OwnedBitmap = Owned<OwnedTraits<HBITMAP, &FreeBitmap>>;
using OwnedWindow = Owned<OwnedTraits<HWND, &FreeWindow>>;
using OwnedMenu = Owned<OwnedTraits<HMENU, &FreeMenu>>;

// A window's device context (the screen's, for no window), held for a scope, with `font` chosen
// into it meanwhile where there is one.
class WindowDc {
 public:
  explicit WindowDc(HWND window, HFONT font = nullptr)
      : window_(window), dc_(GetDC(window)), old_(font ? SelectObject(dc_, font) : nullptr) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    if (old_) SelectObject(dc_, old_);
    ReleaseDC(window_, dc_);
  }
  HDC Get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
  HGDIOBJ old_;
};

// The device context of a WM_PAINT, from BeginPaint to EndPaint, with `font` chosen into it.
class PaintDc {
 public:
  PaintDc(HWND window, HFONT font)
      : window_(window), dc_(BeginPaint(window, &paint_)), old_(SelectObject(dc_, font)) {}
  PaintDc(const PaintDc&) = delete;
  PaintDc& operator=(const PaintDc&) = delete;
  ~PaintDc() {
    if (old_) SelectObject(dc_, old_);
    EndPaint(window_, &paint_);
  }
  HDC Get() const { return dc_; }

 private:
  HWND window_;
  PAINTSTRUCT paint_{};
  HDC dc_;
  HGDIOBJ old_;
};

// Null while there is no application or main form; a dialog opened then simply has no owner.
HWND MainWindow();

// Sees the messages of the modal loop that a message box runs on this thread. Returning TRUE keeps
// the key from the box; the rest goes on to the next hook.
LRESULT CALLBACK EscapeAnswersNo(int code, WPARAM wParam, LPARAM lParam) {
  auto* message = reinterpret_cast<MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && message->message == WM_KEYDOWN && message->wParam == VK_ESCAPE) {
    // The key is aimed at the button with the focus, so GA_ROOT climbs from it to the box itself.
    // IDNO becomes the return value of MessageBoxA.
    EndDialog(GetAncestor(message->hwnd, GA_ROOT), IDNO);
    return TRUE;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The box of ModalDialogs::AskText, as a dialog template made here: the prompt, the edit, the
// count beside it, OK and Cancel, in dialog units of the system's message font.
class TextBox {
 public:
  TextBox(const std::string& caption, const std::string& prompt, const std::string& text,
          const ModalDialogs::TextShape& shape)
      : text_(text), shape_(shape) {
    constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
    Begin(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 5,
          {0, 0, 186, 62}, caption);
    Item(kChild | SS_LEFT | SS_NOPREFIX, {7, 7, 172, 9}, kPrompt, 0x0082, prompt);
    Item(kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, {7, 19, 124, 13}, kEdit, 0x0081, {});
    Item(kChild | SS_RIGHT | SS_NOPREFIX, {133, 21, 46, 9}, kCount, 0x0082, {});
    Item(kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, {75, 40, 50, 14}, IDOK, 0x0080, "OK");
    Item(kChild | WS_TABSTOP | BS_PUSHBUTTON, {129, 40, 50, 14}, IDCANCEL, 0x0080, "Cancel");
  }

  std::optional<std::string> Run(HWND owner) {
    const INT_PTR answer = DialogBoxIndirectParamA(
        GetModuleHandleA(nullptr), reinterpret_cast<const DLGTEMPLATE*>(words_.data()), owner,
        &TextBox::Proc, reinterpret_cast<LPARAM>(this));
    if (answer != IDOK) return {};
    return text_;
  }

 private:
  static constexpr int kPrompt = 100;
  static constexpr int kEdit = 101;
  static constexpr int kCount = 102;
  struct Box {
    short x, y, cx, cy;
  };

  void Words(const void* from, std::size_t bytes) {
    const auto* at = static_cast<const WORD*>(from);
    words_.insert(words_.end(), at, at + bytes / sizeof(WORD));
  }
  void Dword(DWORD value) { Words(&value, sizeof value); }
  void Text(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int made = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(),
                                         static_cast<int>(wide.size()));
    wide.resize(made > 0 ? static_cast<std::size_t>(made) : 1);
    for (const wchar_t c : wide) words_.push_back(static_cast<WORD>(c));
  }
  void Begin(DWORD style, WORD items, Box box, const std::string& caption) {
    Dword(style);
    Dword(0);
    words_.push_back(items);
    Words(&box, sizeof box);
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the dialog class
    Text(caption);
    words_.push_back(8);  // points
    Text("MS Shell Dlg");
  }
  void Item(DWORD style, Box box, int id, WORD kind, const std::string& text) {
    if (words_.size() % 2) words_.push_back(0);  // each item on a DWORD
    Dword(style);
    Dword(0);
    Words(&box, sizeof box);
    words_.push_back(static_cast<WORD>(id));
    words_.push_back(0xFFFF);
    words_.push_back(kind);
    Text(text);
    words_.push_back(0);  // no creation data
  }

  static std::string ItemText(HWND dialog, int id) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(GetDlgItem(dialog, id))) + 1,
                     '\0');
    text.resize(static_cast<std::size_t>(
        GetDlgItemTextA(dialog, id, text.data(), static_cast<int>(text.size()))));
    return text;
  }
  // The edit's text shaped as it is typed, the count beside it following.
  void Changed(HWND dialog) {
    const std::string typed = ItemText(dialog, kEdit);
    const std::string shaped = shape_.shape ? shape_.shape(typed) : typed;
    if (shaped != typed) {
      DWORD start = 0;
      SendDlgItemMessageA(dialog, kEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
      SetDlgItemTextA(dialog, kEdit, shaped.c_str());
      SendDlgItemMessageA(dialog, kEdit, EM_SETSEL, static_cast<WPARAM>(start),
                          static_cast<LPARAM>(start));
    }
    if (shape_.count) SetDlgItemTextA(dialog, kCount, shape_.count(shaped).c_str());
  }
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      auto* box = reinterpret_cast<TextBox*>(lParam);
      SetDlgItemTextA(dialog, kEdit, box->text_.c_str());
      box->Changed(dialog);
      SendDlgItemMessageA(dialog, kEdit, EM_SETSEL, 0, -1);
      return TRUE;
    }
    auto* box = reinterpret_cast<TextBox*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (!box || message != WM_COMMAND) return FALSE;
    const int id = LOWORD(wParam);
    if (id == kEdit && HIWORD(wParam) == EN_CHANGE) {
      box->Changed(dialog);
    } else if (id == IDOK) {
      box->text_ = ItemText(dialog, kEdit);
      EndDialog(dialog, IDOK);
    } else if (id == IDCANCEL) {
      EndDialog(dialog, IDCANCEL);
    } else {
      return FALSE;
    }
    return TRUE;
  }

  std::vector<WORD> words_;
  std::string text_;
  const ModalDialogs::TextShape& shape_;
};

class Win32Dialogs : public ModalDialogs {
 public:
  void Message(const std::string& caption, const std::string& text) override {
    MessageBoxA(MainWindow(), text.c_str(), caption.c_str(), MB_OK);
  }
  void Error(const std::string& caption, const std::string& text) override {
    MessageBoxA(MainWindow(), text.c_str(), caption.c_str(), MB_OK | MB_ICONSTOP);
  }
  bool AskYesNo(const std::string& caption, const std::string& question) override {
    // A box of Yes and No alone takes no Escape: while it is up, Escape is answered with No.
    HHOOK hook = SetWindowsHookExA(WH_MSGFILTER, &EscapeAnswersNo, nullptr, GetCurrentThreadId());
    const int answer =
        MessageBoxA(nullptr, question.c_str(), caption.c_str(), MB_YESNO | MB_DEFBUTTON2);
    if (hook) UnhookWindowsHookEx(hook);
    return answer == IDYES;
  }
  std::optional<std::string> AskSaveFileName(const std::string& filter,
                                             const std::string& last) override {
    // "Description|*.ext" becomes "Description\0*.ext\0\0".
    std::string filters = filter;
    std::replace(filters.begin(), filters.end(), '|', '\0');
    filters.append(2, '\0');
    std::string name(32768, '\0');
    name.replace(0, std::min(last.size(), name.size() - 1), last, 0, name.size() - 1);
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = MainWindow();
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST |
                   OFN_NOREADONLYRETURN | OFN_ENABLESIZING;
    if (!GetSaveFileNameA(&dialog)) return {};
    return std::string(name.c_str());
  }
  std::vector<std::string> AskOpenFileNames(const std::string& filter,
                                            const std::string& folder) override {
    std::string filters = filter;
    std::replace(filters.begin(), filters.end(), '|', '\0');
    filters += std::string("\0All files\0*.*\0\0", 16);
    std::string names(65536, '\0');
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = MainWindow();
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = names.data();
    dialog.nMaxFile = static_cast<DWORD>(names.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY |
                   OFN_ENABLESIZING;
    std::vector<std::string> chosen;
    if (!GetOpenFileNameA(&dialog)) return chosen;
    // One name: the whole path. More: the folder, then each name, each ended by a NUL.
    const char* at = names.c_str();
    const std::string first = at;
    at += first.size() + 1;
    if (*at == '\0') return {first};
    while (*at != '\0') {
      const std::string name = at;
      chosen.push_back(first + (first.back() == '\\' ? "" : "\\") + name);
      at += name.size() + 1;
    }
    return chosen;
  }
  std::optional<std::string> AskFolder(const std::string& folder) override {
    BROWSEINFOA browse{};
    browse.hwndOwner = MainWindow();
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    browse.lpfn = &StartIn;
    browse.lParam = reinterpret_cast<LPARAM>(folder.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&browse);
    if (!chosen) return {};
    std::string path(MAX_PATH, '\0');
    const bool named = SHGetPathFromIDListA(chosen, path.data()) != FALSE;
    CoTaskMemFree(chosen);
    if (!named) return {};
    return std::string(path.c_str());
  }
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& text, const TextShape& shape) override {
    return TextBox(caption, prompt, text, shape).Run(MainWindow());
  }

 private:
  // The folder dialog opens at the folder it was given.
  static int CALLBACK StartIn(HWND dialog, UINT message, LPARAM, LPARAM folder) {
    const char* start = reinterpret_cast<const char*>(folder);
    if (message == BFFM_INITIALIZED && start && *start) {
      SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, folder);
    }
    return 0;
  }
};

Win32Dialogs win32Dialogs;

// Being called at all proves that the font exists; returning 0 ends the enumeration after that
// first match.
int CALLBACK FoundFont(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// The first of the font's names that the system has; the first name when it has none.
std::string FontName(const TFont& font) {
  const WindowDc screen(nullptr);
  std::string chosen = font.names.empty() ? std::string() : font.names.front();
  for (const std::string& name : font.names) {
    LOGFONTA wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynA(wanted.lfFaceName, name.c_str(), LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExA(screen.Get(), &wanted, &FoundFont, reinterpret_cast<LPARAM>(&found), 0);
    if (found) {
      chosen = name;
      break;
    }
  }
  return chosen;
}

// The window's dots per inch: GetDpiForWindow where the system has it (Windows 10 on), else
// the screen's.
UINT DpiOf(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = reinterpret_cast<GetDpi>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  if (const UINT dpi = get ? get(window) : 0) return dpi;
  const int dpi = GetDeviceCaps(WindowDc(nullptr).Get(), LOGPIXELSY);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The caller owns the font and must delete it. The negative height asks for the height of the
// characters rather than of the whole cell: 9 points give -12 at 96 dpi and -18 at 144 dpi.
HFONT MakeFont(const TFont& font, UINT dpi) {
  return CreateFontA(
      -MulDiv(font.points, static_cast<int>(dpi), 72), 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL,
      font.italic, FALSE, FALSE, font.ansi ? ANSI_CHARSET : DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, FontName(font).c_str());
}

std::string WindowText(HWND window) {
  // The reported length leaves out the terminator and may be larger than the real one, so the text
  // is cut afterwards to the number of characters actually copied.
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// `what`, with the system's reason for the last failure.
std::string SystemError(const std::string& what) {
  // Read before anything else, since further system calls may overwrite it.
  const DWORD code = GetLastError();
  char reason[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                 reason, sizeof reason, nullptr);
  // Where the system has no text for the code, the number stands in, as in "error 5".
  return what + ": " + (reason[0] ? reason : "error " + std::to_string(code));
}

// Alt key combinations and mouse messages of the title bar are not counted, so a busy form still
// receives those.
bool IsUserInput(const MSG& message) {
  switch (message.message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_DEADCHAR:
    case WM_DROPFILES:
      return true;
    default:
      return message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST;
  }
}

}  // namespace

struct TApplication::Native {
  HINSTANCE instance = nullptr;
};

struct TControl::Native {
  OwnedWindow hwnd;
  TForm::Native* form = nullptr;
  OwnedFont font;         // its own, or none for the form's
  TFont fontSpec;         // what its own font was made from
  RECT bounds{};          // as designed, at 96 dots per inch
  bool fitsText = false;  // sized to its text, measured again at another DPI
  const char* className = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  // Buttons.
  std::function<void()> click;
  WhileBusy busy = WhileBusy::Dropped;
  // Edits: after each change of the text.
  std::function<void()> change;
  // Images: the DIB section shown, in a STATIC child of a window that scrolls it.
  OwnedBitmap picture;
  HWND pictureView = nullptr;  // a child of hwnd, which it goes with
  // List boxes: the bytes, tooltip and greying of each item, the hint, the key handlers.
  TListBox* list = nullptr;
  WNDPROC listProc = nullptr;
  std::vector<std::string> values;
  std::vector<std::string> itemHints;
  std::vector<bool> greyed;
  bool checkBoxes = false;  // each item drawn with a check box (TListBox::SetCheckBoxes)
  std::vector<bool> checked;
  int namedItems = 0;  // the items whose accessible names say whether they are checked
  std::string hint;
  UINT ellipsis = DT_END_ELLIPSIS;
  bool sideways = false;  // nothing is cut: the list scrolls sideways to its widest item
  OwnedWindow tooltip;
  int hovered = -1;  // the item under the mouse, whose tooltip is shown
  // Lists whose items are dragged within them (TListBox::SetDragWithin): where the left button
  // went down on an item; whether that press was kept from the list box (it fell on a selected
  // item, and a drag takes the whole selection); the item a drag under way lands before, -1
  // while none is.
  std::optional<POINT> pressedAt;
  bool pressKept = false;
  int dropBefore = -1;
};

struct TForm::Native {
  TForm* owner = nullptr;
  OwnedWindow hwnd;
  OwnedFont font;
  TFont fontSpec;
  UINT dpi = 96;
  SIZE client{};              // as designed, at 96 dots per inch
  std::optional<SIZE> least;  // a resizable form's least client area, at 96 dots per inch
  // Not owned: Make adds the entries and the TControl destructor removes them, so controls have to
  // be destroyed before their form.
  std::vector<TControl::Native*> controls;
  bool accepting = false;
  // Guards tasks and nothing else; the other fields belong to the window's thread.
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;

  HFONT FontOf(const TControl::Native& control) const {
    return control.font ? control.font.Get() : font.Get();
  }
  // The designed layout, in pixels at the window's dots per inch.
  int Scaled(LONG value) const { return MulDiv(value, static_cast<int>(dpi), 96); }
};

namespace {

HWND MainWindow() {
  if (!application || !application->MainForm()) return nullptr;
  return win32::Handle(*application->MainForm());
}

// The error box for `what` and the system's reason, as for what escapes a handler.
void ShowFailure(const std::string& what) {
  const std::string text = SystemError(what);
  Dialogs().Error(application ? application->Title() : std::string(), text);
}

// A window the system would not make: nothing can be shown without it, so the program ends,
// saying why.
[[noreturn]] void CantGoOn(const std::string& what) {
  ShowFailure(what);
  ExitProcess(1);
}

// The handlers that window procedures call go through here, to the application's Guard while there
// is an application and directly otherwise.
void Guarded(const std::function<void()>& handler) {
  if (application) {
    application->Guard(handler);
  } else {
    handler();
  }
}

// The list's menu at the mouse, or at its corner for the menu key; runs the item chosen.
void ShowContextMenu(HWND hwnd, TListBox& list, LPARAM lParam) {
  POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (at.x == -1 && at.y == -1) {
    at = {0, 0};
    ClientToScreen(hwnd, &at);
  }
  const OwnedMenu menu(CreatePopupMenu());
  for (std::size_t i = 0; i < list.MenuItems().size(); ++i) {
    AppendMenuA(menu, MF_STRING, i + 1, list.MenuItems()[i].caption.c_str());
  }
  const auto chosen = static_cast<std::size_t>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, hwnd, nullptr));
  if (chosen > 0 && chosen <= list.MenuItems().size()) {
    Guarded(list.MenuItems()[chosen - 1].onClick);
  }
}

// The hint stands in the empty list, grey; it is not an item. The focus frame goes round it.
void PaintHint(HWND hwnd, const TControl::Native& native) {
  const PaintDc paint(hwnd, native.form->FontOf(native));
  const HDC dc = paint.Get();
  RECT area;
  GetClientRect(hwnd, &area);
  FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
  SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  SetBkMode(dc, TRANSPARENT);
  InflateRect(&area, -2, -1);
  DrawTextA(dc, native.hint.c_str(), -1, &area, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
  if (GetFocus() == hwnd) {
    InflateRect(&area, 1, 0);
    DrawFocusRect(dc, &area);
  }
}

// The system's annotation of accessible names, made once; null where it can't be had.
IAccPropServices* AccessibleNames() {
  static IAccPropServices* const services = [] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IAccPropServices* made = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&made)))) {
      return static_cast<IAccPropServices*>(nullptr);
    }
    return made;
  }();
  return services;
}

std::string ListText(HWND list, int index);

// A list with check boxes: each item's accessible name is its text and whether it is checked,
// since the list box itself has no such state for a screen reader.
void NameCheckedItems(TControl::Native& native) {
  if (!native.checkBoxes) return;
  IAccPropServices* names = AccessibleNames();
  if (!names) return;
  const int count = static_cast<int>(native.values.size());
  for (int i = 0; i < count; ++i) {
    const std::string name =
        ListText(native.hwnd, i) +
        (native.checked[static_cast<std::size_t>(i)] ? ", checked" : ", not checked");
    std::wstring wide(name.size() + 1, L'\0');
    wide.resize(static_cast<std::size_t>(MultiByteToWideChar(
        CP_ACP, 0, name.c_str(), -1, wide.data(), static_cast<int>(wide.size()))));
    if (!wide.empty()) wide.pop_back();
    names->SetHwndPropStr(native.hwnd, static_cast<DWORD>(OBJID_CLIENT), static_cast<DWORD>(i + 1),
                          PROPID_ACC_NAME, wide.c_str());
  }
  MSAAPROPID name = PROPID_ACC_NAME;
  for (int i = count; i < native.namedItems; ++i) {
    names->ClearHwndProps(native.hwnd, static_cast<DWORD>(OBJID_CLIENT), static_cast<DWORD>(i + 1),
                          &name, 1);
  }
  native.namedItems = count;
}

// The width of an item's check box, with its margin: the item's height.
int CheckBoxRoom(HWND list) {
  return static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
}

// Checks the item at `index`, or takes its check away, and says so to a screen reader.
void ToggleChecked(TControl::Native& native, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= native.checked.size()) return;
  native.checked[static_cast<std::size_t>(index)] =
      !native.checked[static_cast<std::size_t>(index)];
  RECT item;
  SendMessageA(native.hwnd, LB_GETITEMRECT, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(&item));
  InvalidateRect(native.hwnd, &item, TRUE);
  NameCheckedItems(native);
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, native.hwnd, OBJID_CLIENT, index + 1);
}

// The item that items dropped at `y` (in the list's client area) land before: the one under it,
// or the next where it is in that one's lower half; Count() past the last.
int DropBefore(HWND hwnd, int y) {
  const int count = static_cast<int>(SendMessageA(hwnd, LB_GETCOUNT, 0, 0));
  const int height = std::max(1, static_cast<int>(SendMessageA(hwnd, LB_GETITEMHEIGHT, 0, 0)));
  const int top = static_cast<int>(SendMessageA(hwnd, LB_GETTOPINDEX, 0, 0));
  const int offset = y + height / 2;
  const int rows = offset >= 0 ? offset / height : -((height - 1 - offset) / height);
  return std::clamp(top + rows, 0, count);
}

// The line between the items that a drag under way would land between, over what the list
// painted.
void PaintDropLine(HWND hwnd, const TControl::Native& native) {
  const int height = static_cast<int>(SendMessageA(hwnd, LB_GETITEMHEIGHT, 0, 0));
  const int top = static_cast<int>(SendMessageA(hwnd, LB_GETTOPINDEX, 0, 0));
  RECT client;
  GetClientRect(hwnd, &client);
  const int y = (native.dropBefore - top) * height;
  const RECT line{client.left, std::max(0, y - 1), client.right, y + 1};
  HDC dc = GetDC(hwnd);
  FillRect(dc, &line, GetSysColorBrush(COLOR_HIGHLIGHT));
  ReleaseDC(hwnd, dc);
}

// Ends a press or a drag of the list's items, with nothing moved.
void EndDrag(HWND hwnd, TControl::Native& native) {
  const bool dragging = native.dropBefore >= 0;
  const bool captured = dragging || native.pressKept;
  native.pressedAt.reset();
  native.pressKept = false;
  native.dropBefore = -1;
  if (captured && GetCapture() == hwnd) ReleaseCapture();
  if (dragging) InvalidateRect(hwnd, nullptr, TRUE);
}

// The left button down on an item, neither Shift nor Ctrl held, may begin a drag of the
// selection. A press on a selected item is kept from the list box, which would select that item
// alone: it gets the press once the button comes up without a drag. True where it was kept.
bool PressMayDrag(HWND hwnd, TControl::Native& native, WPARAM wParam, LPARAM lParam) {
  EndDrag(hwnd, native);
  if (!native.list->OnDragWithin || (wParam & (MK_SHIFT | MK_CONTROL))) return false;
  const LRESULT found = SendMessageA(hwnd, LB_ITEMFROMPOINT, 0, lParam);
  if (HIWORD(found)) return false;
  native.pressedAt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  native.pressKept = SendMessageA(hwnd, LB_GETSEL, LOWORD(found), 0) > 0;
  if (!native.pressKept) return false;
  SetFocus(hwnd);
  SetCapture(hwnd);
  return true;
}

// The mouse moved with the left button down since a press that may begin a drag: once it has
// gone as far as the system's drag distance, the drag begins and the list box's own tracking of
// the selection ends. True where the move is the drag's.
bool MoveMayDrag(HWND hwnd, TControl::Native& native, WPARAM wParam, LPARAM lParam) {
  if (!native.pressedAt) return false;
  if (!(wParam & MK_LBUTTON)) {
    EndDrag(hwnd, native);
    return false;
  }
  const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (native.dropBefore < 0) {
    if (std::abs(at.x - native.pressedAt->x) < GetSystemMetrics(SM_CXDRAG) &&
        std::abs(at.y - native.pressedAt->y) < GetSystemMetrics(SM_CYDRAG)) {
      return native.pressKept;
    }
    if (!native.pressKept) {
      CallWindowProcA(native.listProc, hwnd, WM_LBUTTONUP, 0,
                      MAKELPARAM(native.pressedAt->x, native.pressedAt->y));
    }
    SetCapture(hwnd);
  }
  // Past the top or the bottom, the list scrolls a row at a time.
  RECT client;
  GetClientRect(hwnd, &client);
  const int top = static_cast<int>(SendMessageA(hwnd, LB_GETTOPINDEX, 0, 0));
  if (at.y < client.top && top > 0)
    SendMessageA(hwnd, LB_SETTOPINDEX, static_cast<WPARAM>(top - 1), 0);
  if (at.y >= client.bottom) SendMessageA(hwnd, LB_SETTOPINDEX, static_cast<WPARAM>(top + 1), 0);
  native.dropBefore = DropBefore(hwnd, at.y);
  InvalidateRect(hwnd, nullptr, TRUE);
  return true;
}

// The left button up: a drag drops the selection before the item under the mouse, a kept press
// that went nowhere is the click the list box did not see. True where nothing is left for the
// list box to do.
bool ReleaseMayDrop(HWND hwnd, TControl::Native& native) {
  if (native.dropBefore >= 0) {
    const int before = native.dropBefore;
    EndDrag(hwnd, native);
    Guarded([&] { native.list->OnDragWithin(before); });
    return true;
  }
  if (native.pressKept) {
    const POINT at = *native.pressedAt;
    EndDrag(hwnd, native);
    CallWindowProcA(native.listProc, hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  }
  native.pressedAt.reset();
  return false;
}

LRESULT CALLBACK ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* native = reinterpret_cast<TControl::Native*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  TListBox* list = native->list;
  switch (message) {
    case WM_KEYDOWN:
      // Escape ends a drag with nothing moved.
      if (wParam == VK_ESCAPE && native->dropBefore >= 0) {
        EndDrag(hwnd, *native);
        return 0;
      }
      // Ctrl+Up and Ctrl+Down as one code each, the list's own move of the focus left out.
      if ((wParam == VK_UP || wParam == VK_DOWN) && GetKeyState(VK_CONTROL) < 0) {
        if (list->OnKeyDown) {
          Guarded([&] { list->OnKeyDown(wParam == VK_UP ? kKeyMoveUp : kKeyMoveDown); });
        }
        return 0;
      }
      if (list->OnKeyDown) Guarded([&] { list->OnKeyDown(static_cast<unsigned>(wParam)); });
      // Space checks the item with the focus, or takes its check away.
      if (wParam == VK_SPACE && native->checkBoxes) {
        ToggleChecked(*native, static_cast<int>(SendMessageA(hwnd, LB_GETCARETINDEX, 0, 0)));
        return 0;
      }
      break;
    case WM_LBUTTONDOWN: {
      if (native->checkBoxes && GET_X_LPARAM(lParam) < CheckBoxRoom(hwnd)) {
        const LRESULT found = SendMessageA(hwnd, LB_ITEMFROMPOINT, 0, lParam);
        if (HIWORD(found)) break;
        SetFocus(hwnd);
        ToggleChecked(*native, LOWORD(found));
        return 0;
      }
      if (PressMayDrag(hwnd, *native, wParam, lParam)) return 0;
      break;
    }
    case WM_LBUTTONUP:
      if (ReleaseMayDrop(hwnd, *native)) return 0;
      break;
    case WM_CAPTURECHANGED:
      // Another window took the mouse: the drag ends where it is, with nothing moved.
      if (reinterpret_cast<HWND>(lParam) != hwnd &&
          (native->dropBefore >= 0 || native->pressKept)) {
        EndDrag(hwnd, *native);
      }
      break;
    case WM_CHAR:
      // Ctrl+Z comes as its control character.
      if (wParam == 0x1A && list->OnKeyDown) {
        Guarded([&] { list->OnKeyDown(kKeyUndo); });
        return 0;
      }
      if (list->OnKeyPress) Guarded([&] { list->OnKeyPress(static_cast<char>(wParam)); });
      break;
    case WM_MOUSEMOVE: {
      if (MoveMayDrag(hwnd, *native, wParam, lParam)) return 0;
      // Each item has a tooltip of its own: a new item under the mouse takes the old one down.
      const LRESULT found = SendMessageA(hwnd, LB_ITEMFROMPOINT, 0, lParam);
      const int item = HIWORD(found) ? -1 : LOWORD(found);  // outside every item: none
      if (item != native->hovered && native->tooltip) SendMessageA(native->tooltip, TTM_POP, 0, 0);
      native->hovered = item;
      break;
    }
    case WM_CONTEXTMENU:
      if (list->MenuItems().empty()) break;
      ShowContextMenu(hwnd, *list, lParam);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (native->values.empty()) InvalidateRect(hwnd, nullptr, TRUE);
      break;
    case WM_PAINT:
      if (native->values.empty() && !native->hint.empty()) {
        PaintHint(hwnd, *native);
        return 0;
      }
      if (native->dropBefore >= 0) {
        const LRESULT painted = CallWindowProcA(native->listProc, hwnd, message, wParam, lParam);
        PaintDropLine(hwnd, *native);
        return painted;
      }
      break;
    default:
      break;
  }
  return CallWindowProcA(native->listProc, hwnd, message, wParam, lParam);
}

// Compares with each control's main window, so inner windows such as an image's pictureView, and
// windows of other forms, give null.
TControl::Native* ControlOf(const TForm::Native& form, HWND hwnd) {
  for (TControl::Native* control : form.controls) {
    if (control->hwnd == hwnd) return control;
  }
  return nullptr;
}

// A button's click, an edit's change, a list's new selection.
void OnCommand(const TForm::Native& form, WPARAM wParam, LPARAM lParam) {
  if (!lParam) return;
  TControl::Native* control = ControlOf(form, reinterpret_cast<HWND>(lParam));
  if (!control) return;
  if (HIWORD(wParam) == BN_CLICKED && control->click) Guarded(control->click);
  if (HIWORD(wParam) == EN_CHANGE && control->change) Guarded(control->change);
  if (HIWORD(wParam) == LBN_SELCHANGE && control->list && control->list->OnSelectionChange) {
    Guarded(control->list->OnSelectionChange);
  }
}

// OnCloseQuery may refuse, and then nothing happens. Otherwise OnClose runs while the form is
// still visible. The window is hidden, not destroyed, so the form can be shown again.
void OnCloseAsked(HWND hwnd, TForm& owner) {
  Guarded([&] {
    if (owner.OnCloseQuery && !owner.OnCloseQuery()) return;
    if (owner.OnClose) owner.OnClose();
    ShowWindow(hwnd, SW_HIDE);
    // Closing the main form ends the message loop in Run; other forms just disappear.
    if (hwnd == MainWindow()) PostQuitMessage(0);
  });
}

void OnDropFiles(const TForm::Native& form, HDROP drop) {
  std::vector<std::string> paths;
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // Room for the whole path, however long.
    std::string path(DragQueryFileA(drop, i, nullptr, 0) + 1, '\0');
    // The second call returns the length without the terminator, which trims the extra character
    // again.
    path.resize(DragQueryFileA(drop, i, path.data(), static_cast<UINT>(path.size())));
    paths.push_back(path);
  }
  // The paths are copies by now, so the system's memory can be released before the handler runs,
  // and also when none does.
  DragFinish(drop);
  TForm& owner = *form.owner;
  // A drop that was still queued when accepting was turned off is released but not reported.
  if (form.accepting && owner.OnDropFiles) Guarded([&] { owner.OnDropFiles(paths); });
}

// One message empties the whole queue. After three quick calls of Post the first message runs all
// three tasks, oldest first, and the other two find nothing to do.
void RunTasks(TForm::Native& form) {
  for (;;) {
    std::function<void()> task;
    {
      // The lock covers only taking a task out. It is free again while the task runs, so a task
      // may itself call Post without blocking on this mutex.
      std::lock_guard<std::mutex> lock(form.mutex);
      if (form.tasks.empty()) return;
      task = std::move(form.tasks.front());
      form.tasks.pop_front();
    }
    Guarded(task);
  }
}

// The index must be that of an existing row. LB_GETTEXTLEN leaves out the terminator, hence the
// extra character that the later resize drops.
std::string ListText(HWND list, int index) {
  std::string text(
      static_cast<std::size_t>(SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0)) +
          1,
      '\0');
  text.resize(static_cast<std::size_t>(SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(index),
                                                    reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

// Shared by DrawItem and ShownText, which have to agree on the width left for the text.
constexpr int kItemMargin = 2;

// A list item: its text on one line, cut as the list asks, grey where it is greyed.
void DrawItem(const TForm::Native& form, const DRAWITEMSTRUCT& item) {
  const TControl::Native* list = ControlOf(form, item.hwndItem);
  if (!list) return;
  // An empty list with the focus: the frame stands where its first item would.
  if (item.itemID == static_cast<UINT>(-1)) {
    if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
    return;
  }
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  const bool grey = item.itemID < list->greyed.size() && list->greyed[item.itemID];
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(grey       ? COLOR_GRAYTEXT
                                     : selected ? COLOR_HIGHLIGHTTEXT
                                                : COLOR_WINDOWTEXT));
  RECT text = item.rcItem;
  if (list->checkBoxes) {
    // The box, square in the item's height, before the text.
    const int room = item.rcItem.bottom - item.rcItem.top;
    RECT box{item.rcItem.left, item.rcItem.top, item.rcItem.left + room, item.rcItem.bottom};
    InflateRect(&box, -1, -1);
    const bool on = item.itemID < list->checked.size() && list->checked[item.itemID];
    DrawFrameControl(
        item.hDC, &box, DFC_BUTTON,
        DFCS_BUTTONCHECK | DFCS_FLAT | (on ? DFCS_CHECKED : 0) | (grey ? DFCS_INACTIVE : 0));
    text.left += room;
  }
  InflateRect(&text, -kItemMargin, 0);
  DrawTextA(item.hDC, ListText(item.hwndItem, static_cast<int>(item.itemID)).c_str(), -1, &text,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | list->ellipsis);
  if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
}

// The height of a line in `font`, or in the system's font where it is null.
int LineHeight(HWND hwnd, HFONT font) {
  TEXTMETRICA metrics{};
  GetTextMetricsA(WindowDc(hwnd, font).Get(), &metrics);
  return metrics.tmHeight;
}

// Items are as high as a line of the form's font; a list whose font changes later is told
// again (FitItems).
void MeasureItem(HWND hwnd, const TForm::Native& form, MEASUREITEMSTRUCT& item) {
  // The list asks this while CreateWindowExA is still creating it, before Make has stored its
  // handle. Its own font is not known yet, so the form's window and font are used.
  item.itemHeight = static_cast<UINT>(LineHeight(hwnd, form.font));
}

void FitExtent(const TControl::Native& native);

void FitItems(const TControl::Native& control) {
  if (!control.list) return;
  const int height = LineHeight(control.hwnd, control.form->FontOf(control));
  SendMessageA(control.hwnd, LB_SETITEMHEIGHT, 0, height);
  FitExtent(control);
  InvalidateRect(control.hwnd, nullptr, TRUE);
}

// A list's tooltip asks for the text of the item under the mouse.
void OnNotify(const TForm::Native& form, NMHDR& header) {
  if (header.code != TTN_GETDISPINFOA) return;
  auto& info = reinterpret_cast<NMTTDISPINFOA&>(header);
  // SubclassList registers the tool under the list's window handle, so the id of the notification
  // leads back to the list.
  const TControl::Native* list = ControlOf(form, reinterpret_cast<HWND>(header.idFrom));
  // With an empty text no tooltip appears, which is the result when no item is under the mouse.
  info.lpszText = const_cast<char*>("");
  if (!list || list->hovered < 0 ||
      static_cast<std::size_t>(list->hovered) >= list->itemHints.size()) {
    return;
  }
  // Points straight at the stored hint, so the string has to stay in place while the tooltip takes
  // its text.
  info.lpszText =
      const_cast<char*>(list->itemHints[static_cast<std::size_t>(list->hovered)].c_str());
}

// A list that cuts nothing scrolls sideways as far as its widest item.
void FitExtent(const TControl::Native& native) {
  if (!native.list) return;
  int widest = 0;
  if (native.sideways) {
    const WindowDc dc(native.hwnd, native.form->FontOf(native));
    for (int i = 0; i < static_cast<int>(native.values.size()); ++i) {
      const std::string text = ListText(native.hwnd, i);
      SIZE size{};
      GetTextExtentPoint32A(dc.Get(), text.c_str(), static_cast<int>(text.size()), &size);
      widest = std::max(widest, static_cast<int>(size.cx) + 2 * kItemMargin);
    }
    if (native.checkBoxes && widest > 0) widest += CheckBoxRoom(native.hwnd);
  }
  SendMessageA(native.hwnd, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest), 0);
}

// Sizes the control to its text in its font, keeping its place.
void FitToText(TControl::Native& native) {
  const std::string text = WindowText(native.hwnd);
  SIZE size{};
  GetTextExtentPoint32A(WindowDc(native.hwnd, native.form->FontOf(native)).Get(), text.c_str(),
                        static_cast<int>(text.size()), &size);
  SetWindowPos(native.hwnd, nullptr, 0, 0, size.cx, size.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const int dpi = static_cast<int>(native.form->dpi);
  native.bounds.right = native.bounds.left + MulDiv(size.cx, 96, dpi);
  native.bounds.bottom = native.bounds.top + MulDiv(size.cy, 96, dpi);
}

// Scrolls its one child, the picture, up and down with the scroll bar and the mouse wheel.
LRESULT CALLBACK PictureProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_VSCROLL && message != WM_MOUSEWHEEL) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  GetScrollInfo(hwnd, SB_VERT, &info);
  const int line = 16;
  int position = info.nPos;
  if (message == WM_MOUSEWHEEL) {
    // A notch of the wheel is 120, or WHEEL_DELTA, and moves three lines of 16 pixels. Turning it
    // one notch towards the user gives -120 and so adds 48 to the position.
    position -= GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3 * line;
  } else {
    switch (LOWORD(wParam)) {
      case SB_LINEUP:
        position -= line;
        break;
      case SB_LINEDOWN:
        position += line;
        break;
      case SB_PAGEUP:
        position -= static_cast<int>(info.nPage);
        break;
      case SB_PAGEDOWN:
        position += static_cast<int>(info.nPage);
        break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION:
        // Taken from the scroll info because the message itself has only 16 bits for the position.
        position = info.nTrackPos;
        break;
      case SB_TOP:
        position = info.nMin;
        break;
      case SB_BOTTOM:
        position = info.nMax;
        break;
      default:
        break;
    }
  }
  // The last position shows the final page: for a picture 600 pixels high, nMax is 599, and with a
  // page of 200 the limit is 400. The inner max keeps the upper bound from falling below the lower
  // one, which clamp requires.
  position = std::clamp(position, info.nMin,
                        std::max(info.nMin, info.nMax - static_cast<int>(info.nPage) + 1));
  SetScrollPos(hwnd, SB_VERT, position, TRUE);
  if (HWND picture = GetWindow(hwnd, GW_CHILD)) {
    // The picture moves against the scroll position: at 400 its top lies 400 pixels above the
    // visible part.
    SetWindowPos(picture, nullptr, 0, -position, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return 0;
}

// Fonts and layout at the new dots per inch, the frame where the system suggests.
void OnDpiChanged(HWND hwnd, TForm::Native& form, UINT dpi, const RECT& suggested) {
  TForm& owner = *form.owner;
  form.dpi = dpi;
  if (form.font) owner.SetFont(form.fontSpec);
  for (TControl::Native* control : form.controls) {
    if (control->font) {
      control->font.Reset(MakeFont(control->fontSpec, form.dpi));
      SendMessageA(control->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(control->font.Get()), TRUE);
      FitItems(*control);
    }
    const RECT& b = control->bounds;
    SetWindowPos(control->hwnd, nullptr, form.Scaled(b.left), form.Scaled(b.top),
                 form.Scaled(b.right - b.left), form.Scaled(b.bottom - b.top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (control->fitsText) FitToText(*control);
  }
  SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  owner.SetClientSize(form.client.cx, form.client.cy);
}

// The size of the form's frame around a client area of `client` at 96 dots per inch.
SIZE FrameSize(const TForm::Native& form, SIZE client) {
  RECT frame{0, 0, form.Scaled(client.cx), form.Scaled(client.cy)};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(form.hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(form.hwnd, GWL_EXSTYLE)));
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// The client area took `width` x `height` pixels: at 96 dots per inch, for OnResize. A size
// that is the one asked for, scaled, keeps the asked one, so that nothing drifts by rounding.
void OnSize(TForm::Native& form, int width, int height) {
  if (form.Scaled(form.client.cx) != width)
    form.client.cx = MulDiv(width, 96, static_cast<int>(form.dpi));
  if (form.Scaled(form.client.cy) != height)
    form.client.cy = MulDiv(height, 96, static_cast<int>(form.dpi));
  TForm& owner = *form.owner;
  if (owner.OnResize) Guarded([&] { owner.OnResize(form.client.cx, form.client.cy); });
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<TForm::Native*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!form) return DefWindowProcA(hwnd, message, wParam, lParam);
  TForm& owner = *form->owner;
  switch (message) {
    case WM_COMMAND:
      OnCommand(*form, wParam, lParam);
      return 0;
    case WM_CLOSE:
      OnCloseAsked(hwnd, owner);
      return 0;
    case WM_DROPFILES:
      OnDropFiles(*form, reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_DEVICECHANGE:
      if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) &&
          owner.OnDeviceChange) {
        Guarded(owner.OnDeviceChange);
      }
      return TRUE;
    case WM_DPICHANGED:
      OnDpiChanged(hwnd, *form, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) OnSize(*form, LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_GETMINMAXINFO:
      if (form->least) {
        const SIZE frame = FrameSize(*form, *form->least);
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {frame.cx, frame.cy};
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_DRAWITEM:
      DrawItem(*form, *reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_MEASUREITEM:
      MeasureItem(hwnd, *form, *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_NOTIFY:
      OnNotify(*form, *reinterpret_cast<NMHDR*>(lParam));
      return 0;
    case kTaskMessage:
      RunTasks(*form);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

std::unique_ptr<TControl::Native> Make(TForm& owner, const char* className, DWORD style,
                                       DWORD exStyle, const std::string& text) {
  auto native = std::make_unique<TControl::Native>();
  native->form = &owner.Handle();
  native->className = className;
  native->style = style;
  native->exStyle = exStyle;
  native->hwnd.Reset(CreateWindowExA(exStyle, className, text.c_str(),
                                     WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, owner.Handle().hwnd,
                                     nullptr, GetModuleHandleA(nullptr), nullptr));
  if (!native->hwnd) CantGoOn("couldn't create the window");
  if (native->form->font) {
    SendMessageA(native->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(native->form->font.Get()),
                 FALSE);
  }
  native->form->controls.push_back(native.get());
  return native;
}

// The list's own handling of keys, mouse and its empty hint, and its tooltip.
void SubclassList(TControl::Native& native) {
  SetWindowLongPtrA(native.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&native));
  native.listProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(native.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ListProc)));
  if (!native.tooltip) {
    native.tooltip.Reset(CreateWindowExA(
        WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, native.form->hwnd, nullptr,
        GetModuleHandleA(nullptr), nullptr));
    if (!native.tooltip) return;
    SendMessageA(native.tooltip, TTM_SETMAXTIPWIDTH, 0, 600);
  }
  TTTOOLINFOA tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = native.form->hwnd;
  tool.uId = reinterpret_cast<UINT_PTR>(native.hwnd.Get());
  tool.lpszText = LPSTR_TEXTCALLBACKA;
  SendMessageA(native.tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

bool MultiSelect(const TControl::Native& native) {
  return (native.style & LBS_EXTENDEDSEL) != 0;
}

}  // namespace

namespace backend {

ModalDialogs& SystemDialogs() {
  return win32Dialogs;
}

void ShowProgress(TControl::Native& bar, int max, int value) {
  // The range goes first because a position outside the current range would be cut to it.
  SendMessageA(bar.hwnd, PBM_SETRANGE32, 0, max);
  SendMessageA(bar.hwnd, PBM_SETPOS, static_cast<WPARAM>(value), 0);
}

}  // namespace backend

namespace {

// A window class of this program's, on the dialog's face colour.
void RegisterWindowClass(const char* name, WNDPROC proc, HICON icon) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = proc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hIcon = icon;
  // The system expects a colour's index plus one here, so that index 0 is not mistaken for no
  // brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = name;
  RegisterClassExA(&windowClass);
}

}  // namespace

TApplication::TApplication(int&, char**) : native_(std::make_unique<Native>()) {
  application = this;
  native_->instance = GetModuleHandleA(nullptr);
  // The progress bar's class comes from the common controls library and has to be loaded before a
  // TProgressBar is made.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  RegisterWindowClass(kFormClass, &FormProc, LoadIcon(nullptr, IDI_APPLICATION));
  RegisterWindowClass(kPictureClass, &PictureProc, nullptr);
}

TApplication::~TApplication() {
  // Done while the global pointer is still set, so handlers that run during the destruction can
  // still find the application.
  DestroyForms();
  application = nullptr;
}

// Has no effect here: forms show the stock icon given when their class was registered.
void TApplication::SetIcon(const std::string&) {}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
}

namespace {

// The form of this program's that `hwnd` is or belongs to, if any.
TForm::Native* FormOf(HWND hwnd) {
  HWND root = hwnd ? GetAncestor(hwnd, GA_ROOT) : nullptr;
  char kind[32] = {};
  if (!root || !GetClassNameA(root, kind, sizeof kind) || lstrcmpA(kind, kFormClass) != 0) {
    return nullptr;
  }
  return reinterpret_cast<TForm::Native*>(GetWindowLongPtrA(root, GWLP_USERDATA));
}

std::optional<Shortcut> ShortcutOf(const MSG& message) {
  if (message.message != WM_KEYDOWN) return std::nullopt;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  if (control && message.wParam == 'O') return Shortcut::Open;
  if (control && message.wParam == 'S') return Shortcut::Save;
  if (control && message.wParam == 'F') return Shortcut::Find;
  if (!control && message.wParam == VK_ESCAPE) return Shortcut::Escape;
  return std::nullopt;
}

// Runs the shortcut `message` is for its form, one that may run `now`.
bool RunShortcutOf(const MSG& message, WhileBusy now) {
  const std::optional<Shortcut> key = ShortcutOf(message);
  if (!key) return false;
  TForm::Native* form = FormOf(message.hwnd);
  if (!form) return false;
  bool ran = false;
  Guarded([&] { ran = form->owner->RunShortcut(*key, now); });
  return ran;
}

}  // namespace

int TApplication::Run() {
  if (mainForm_) mainForm_->Show();
  HWND main = MainWindow();
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (RunShortcutOf(message, WhileBusy::Dropped)) continue;
    // Tab and the arrow keys move between the controls as in any dialog.
    if (main && IsDialogMessageA(main, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  DestroyForms();
  return 0;
}

TApplication* Application() {
  return application;
}

TControl::TControl(std::unique_ptr<Native> native) : native_(std::move(native)) {}

TControl::~TControl() {
  auto& controls = native_->form->controls;
  controls.erase(std::remove(controls.begin(), controls.end(), native_.get()), controls.end());
  // The window before the font it shows and the picture it holds.
  native_->hwnd.Reset();
  native_->tooltip.Reset();
  native_->font.Reset();
  native_->picture.Reset();
}

// The values are at 96 dpi: a width of 100 becomes 150 pixels at 144 dpi, while bounds keeps 100.
void TControl::SetBounds(int left, int top, int width, int height) {
  native_->bounds = {left, top, left + width, top + height};
  const TForm::Native& form = *native_->form;
  SetWindowPos(native_->hwnd, nullptr, form.Scaled(left), form.Scaled(top), form.Scaled(width),
               form.Scaled(height), SWP_NOZORDER | SWP_NOACTIVATE);
}

void TControl::SetEnabled(bool enabled) {
  EnableWindow(native_->hwnd, enabled);
}

bool TControl::Enabled() const {
  return IsWindowEnabled(native_->hwnd) != FALSE;
}

// The system names a control by its caption, or by the label right before it (LabelledBy).
void TControl::SetAccessibleName(const std::string&, const std::string&) {}

void TControl::LabelledBy(TLabel& label) {
  label_ = &label;
}

void TControl::SetFont(const TFont& font) {
  native_->fontSpec = font;
  native_->font.Reset(MakeFont(font, native_->form->dpi));
  SendMessageA(native_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(native_->font.Get()), TRUE);
  FitItems(*native_);
}

TLabel::TLabel(TForm& owner, const std::string& caption)
    : TControl(Make(owner, "STATIC", SS_LEFT | SS_NOPREFIX, 0, caption)) {}

// Leaves the size alone; a label that should fit the new text needs AdjustSize again.
void TLabel::SetCaption(const std::string& caption) {
  SetWindowTextA(native_->hwnd, caption.c_str());
}

void TLabel::AdjustSize() {
  // Remembered so that OnDpiChanged measures the text again rather than only scaling the old size.
  native_->fitsText = true;
  FitToText(*native_);
}

TButton::TButton(TForm& owner, const std::string& caption)
    : TControl(Make(owner, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, caption)) {
  // Looks up OnClick at the time of the click, so the handler may be set or replaced after
  // construction.
  native_->click = [this] {
    if (OnClick) OnClick();
  };
}

void TButton::SetWhileBusy(WhileBusy busy) {
  native_->busy = busy;
}

TEdit::TEdit(TForm& owner, const std::string& text)
    : TControl(Make(owner, "EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, text)) {
  // Set only once the window exists, so the initial text does not count as a change.
  native_->change = [this] {
    if (OnChange) OnChange();
  };
}

// Each pixel of the picture is TImage::kPixelSize x kPixelSize pixels at 96 dpi, a whole number
// of the DIB section's pixels at the window's dots per inch.
TImage::TImage(TForm& owner) : TControl(Make(owner, kPictureClass, WS_CLIPCHILDREN, 0, {})) {
  native_->pictureView =
      CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_BITMAP, 0, 0, 0, 0, native_->hwnd,
                      nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!native_->pictureView) CantGoOn("couldn't create the window");
}

namespace backend {

std::pair<int, int> ShowPicture(TControl::Native& image, int width, int height,
                                const std::vector<std::uint8_t>& rgba, int mostHeight) {
  const TForm::Native& form = *image.form;
  const int factor = std::max(TImage::kPixelSize, form.Scaled(TImage::kPixelSize));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width * factor;
  info.bmiHeader.biHeight = -height * factor;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  OwnedBitmap picture(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!picture) {
    // The picture shown before stays.
    ShowFailure("couldn't make the picture");
    return {image.bounds.right - image.bounds.left, image.bounds.bottom - image.bounds.top};
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  for (int y = 0; y < height * factor; ++y) {
    for (int x = 0; x < width * factor; ++x) {
      const std::uint8_t* in =
          &rgba[static_cast<std::size_t>((y / factor) * width + x / factor) * 4];
      out[0] = in[2];  // blue, green, red, unused
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 0;
      out += 4;
    }
  }
  GdiFlush();
  SendMessageA(image.pictureView, STM_SETIMAGE, IMAGE_BITMAP,
               reinterpret_cast<LPARAM>(picture.Get()));
  image.picture = std::move(picture);  // the one shown before goes
  const int shownWidth = width * factor;
  const int shownHeight = height * factor;
  SetWindowPos(image.pictureView, nullptr, 0, 0, shownWidth, shownHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
  const bool scrolls = mostHeight > 0 && shownHeight > form.Scaled(mostHeight);
  SCROLLINFO range{};
  range.cbSize = sizeof range;
  range.fMask = SIF_ALL;
  range.nMax = scrolls ? shownHeight - 1 : 0;
  range.nPage = scrolls ? static_cast<UINT>(form.Scaled(mostHeight)) : 0;
  SetScrollInfo(image.hwnd, SB_VERT, &range, TRUE);
  ShowScrollBar(image.hwnd, SB_VERT, scrolls);
  // The layout's size, at 96 dpi.
  const int bar = MulDiv(GetSystemMetrics(SM_CXVSCROLL), 96, static_cast<int>(form.dpi));
  const int width96 = width * TImage::kPixelSize + (scrolls ? bar : 0);
  const int height96 = scrolls ? mostHeight : height * TImage::kPixelSize;
  image.bounds.right = image.bounds.left + width96;
  image.bounds.bottom = image.bounds.top + height96;
  SetWindowPos(image.hwnd, nullptr, 0, 0, form.Scaled(width96), form.Scaled(height96),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return {width96, height96};
}

}  // namespace backend

// The picture's window holds the text: the system names a window by it.
void TImage::SetText(const std::string& text) {
  SetWindowTextA(native_->hwnd, text.c_str());
}

// Limits what the user types, not text that is already there; 0 stands for the system's own
// maximum.
void TEdit::SetMaxLength(int length) {
  SendMessageA(native_->hwnd, EM_LIMITTEXT, static_cast<WPARAM>(length), 0);
}

std::string TEdit::Text() const {
  return WindowText(native_->hwnd);
}

void TEdit::SetText(const std::string& text) {
  SetWindowTextA(native_->hwnd, text.c_str());
}

// Win32's list box has no drag of its items: ListProc follows the mouse itself.
void TListBox::SetDragWithin(std::function<void(int before)> dropped) {
  OnDragWithin = std::move(dropped);
}

TListBox::TListBox(TForm& owner)
    : TControl(Make(owner, "LISTBOX",
                    LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
                        WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
                    WS_EX_CLIENTEDGE, {})) {
  native_->list = this;
  SubclassList(*native_);
}

void TListBox::SetMultiSelect(bool on) {
  if (MultiSelect(*native_) == on) return;
  // A list box takes its kind of selection when it is made: make it again, items and all.
  RECT bounds;
  GetWindowRect(native_->hwnd, &bounds);
  MapWindowPoints(nullptr, native_->form->hwnd, reinterpret_cast<POINT*>(&bounds), 2);
  const std::vector<std::string> values = native_->values;
  const std::vector<std::string> hints = native_->itemHints;
  const std::vector<bool> greyed = native_->greyed;
  const std::vector<bool> checked = native_->checked;
  std::vector<std::string> shown;
  for (int i = 0; i < Count(); ++i) shown.push_back(ListText(native_->hwnd, i));
  if (native_->tooltip) {
    TTTOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = native_->form->hwnd;
    tool.uId = reinterpret_cast<UINT_PTR>(native_->hwnd.Get());
    SendMessageA(native_->tooltip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  }
  HWND previous = GetWindow(native_->hwnd, GW_HWNDPREV);
  native_->hwnd.Reset();
  const auto extended = static_cast<DWORD>(LBS_EXTENDEDSEL);
  native_->style = on ? native_->style | extended : native_->style & ~extended;
  native_->hwnd.Reset(CreateWindowExA(
      native_->exStyle, native_->className, "", WS_CHILD | WS_VISIBLE | native_->style, bounds.left,
      bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, native_->form->hwnd,
      nullptr, GetModuleHandleA(nullptr), nullptr));
  SetWindowPos(native_->hwnd, previous ? previous : HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  HFONT font = native_->form->FontOf(*native_);
  if (font) SendMessageA(native_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SubclassList(*native_);
  Clear();
  for (std::size_t i = 0; i < values.size(); ++i) Add(values[i], shown[i]);
  native_->itemHints = hints;
  native_->greyed = greyed;
  native_->checked = checked;
  NameCheckedItems(*native_);
  FitExtent(*native_);
}

void TListBox::SetEmptyHint(const std::string& hint) {
  native_->hint = hint;
  InvalidateRect(native_->hwnd, nullptr, TRUE);
}

void TListBox::SetElide(Elide elide) {
  native_->ellipsis = elide == Elide::Middle ? DT_PATH_ELLIPSIS
                      : elide == Elide::None ? 0
                                             : DT_END_ELLIPSIS;
  native_->sideways = elide == Elide::None;
  FitExtent(*native_);
  InvalidateRect(native_->hwnd, nullptr, TRUE);
}

void TListBox::Add(const std::string& bytes, const std::string& shown) {
  SendMessageA(native_->hwnd, LB_ADDSTRING, 0,
               reinterpret_cast<LPARAM>((shown.empty() ? bytes : shown).c_str()));
  native_->values.push_back(bytes);
  native_->itemHints.emplace_back();
  native_->greyed.push_back(false);
  native_->checked.push_back(false);
  NameCheckedItems(*native_);
  if (native_->sideways) FitExtent(*native_);
  InvalidateRect(native_->hwnd, nullptr, TRUE);
}

void TListBox::SetCheckBoxes(bool on) {
  native_->checkBoxes = on;
  InvalidateRect(native_->hwnd, nullptr, TRUE);
}

void TListBox::SetItemChecked(int index, bool checked) {
  if (index < 0 || index >= Count() || ItemChecked(index) == checked) return;
  if (native_->checkBoxes) ToggleChecked(*native_, index);
}

bool TListBox::ItemChecked(int index) const {
  return index >= 0 && index < Count() && native_->checked[static_cast<std::size_t>(index)];
}

std::vector<int> TListBox::Checked() const {
  std::vector<int> rows;
  for (int i = 0; i < Count(); ++i) {
    if (ItemChecked(i)) rows.push_back(i);
  }
  return rows;
}

void TListBox::SetItemHint(int index, const std::string& hint) {
  // An index out of range throws, and a negative one does too because it becomes a huge unsigned
  // number. Nothing is redrawn, as the hint is read only when the tooltip asks.
  native_->itemHints.at(static_cast<std::size_t>(index)) = hint;
}

void TListBox::SetItemGreyed(int index, bool greyed) {
  // Affects only how the row is drawn; it can still be selected.
  native_->greyed.at(static_cast<std::size_t>(index)) = greyed;
  InvalidateRect(native_->hwnd, nullptr, TRUE);
}

bool TListBox::ItemGreyed(int index) const {
  return native_->greyed.at(static_cast<std::size_t>(index));
}

std::string TListBox::ShownText(int index) const {
  // As DrawItem draws it: the item's width less its margins, cut the same way.
  RECT area;
  SendMessageA(native_->hwnd, LB_GETITEMRECT, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(&area));
  if (native_->checkBoxes) area.left += area.bottom - area.top;
  InflateRect(&area, -kItemMargin, 0);
  std::string text = ListText(native_->hwnd, index);
  text.append(4, '\0');  // room for the ellipsis
  DrawTextA(WindowDc(native_->hwnd, native_->form->FontOf(*native_)).Get(), text.data(), -1, &area,
            DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT | DT_MODIFYSTRING | native_->ellipsis);
  return text.c_str();
}

int TListBox::WidestItem() const {
  // The sideways extent is the widest item's, check box included, where the list cuts nothing;
  // the window is wider than its client area by its border and a vertical scroll bar that shows.
  const auto extent = static_cast<int>(SendMessageA(native_->hwnd, LB_GETHORIZONTALEXTENT, 0, 0));
  RECT client{};
  RECT window{};
  GetClientRect(native_->hwnd, &client);
  GetWindowRect(native_->hwnd, &window);
  const int besides = static_cast<int>(window.right - window.left - client.right);
  return MulDiv(extent + besides, 96, static_cast<int>(native_->form->dpi)) + 1;
}

void TListBox::Clear() {
  SendMessageA(native_->hwnd, LB_RESETCONTENT, 0, 0);
  native_->values.clear();
  native_->itemHints.clear();
  native_->greyed.clear();
  native_->checked.clear();
  NameCheckedItems(*native_);
  FitExtent(*native_);
  InvalidateRect(native_->hwnd, nullptr, TRUE);
}

void TListBox::Delete(std::vector<int> indices) {
  std::sort(indices.rbegin(), indices.rend());
  for (int index : indices) {
    SendMessageA(native_->hwnd, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    native_->values.erase(native_->values.begin() + index);
    native_->itemHints.erase(native_->itemHints.begin() + index);
    native_->greyed.erase(native_->greyed.begin() + index);
    native_->checked.erase(native_->checked.begin() + index);
  }
  NameCheckedItems(*native_);
  FitExtent(*native_);
  InvalidateRect(native_->hwnd, nullptr, TRUE);
}

int TListBox::Count() const {
  return static_cast<int>(native_->values.size());
}

std::string TListBox::ItemText(int index) const {
  return native_->values.at(static_cast<std::size_t>(index));
}

std::vector<std::string> TListBox::Items() const {
  return native_->values;
}

// With several rows selected this is the topmost, as Selected lists them in ascending order; -1
// means none.
int TListBox::ItemIndex() const {
  const std::vector<int> selected = Selected();
  return selected.empty() ? -1 : selected.front();
}

void TListBox::SetItemIndex(int index) {
  if (MultiSelect(*native_)) {
    // The two kinds of list take different messages. Here -1 addresses all rows, so the old
    // selection is cleared before one row is chosen.
    SendMessageA(native_->hwnd, LB_SETSEL, FALSE, -1);
    if (index >= 0) SendMessageA(native_->hwnd, LB_SETSEL, TRUE, index);
  } else {
    // An index of -1 removes the selection.
    SendMessageA(native_->hwnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

void TListBox::SetItemSelected(int index, bool selected) {
  if (index < 0 || index >= Count()) return;
  if (!MultiSelect(*native_)) {
    SetItemIndex(selected ? index : -1);
    return;
  }
  SendMessageA(native_->hwnd, LB_SETSEL, selected ? TRUE : FALSE, index);
}

std::vector<int> TListBox::Selected() const {
  std::vector<int> rows;
  if (!MultiSelect(*native_)) {
    const LRESULT row = SendMessageA(native_->hwnd, LB_GETCURSEL, 0, 0);
    // With no selection the system returns a negative value, which leaves the result empty.
    if (row >= 0 && row < Count()) rows.push_back(static_cast<int>(row));
    return rows;
  }
  for (int i = 0; i < Count(); ++i) {
    // The result is positive for a selected row, 0 for an unselected one and negative on an error.
    if (SendMessageA(native_->hwnd, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0) rows.push_back(i);
  }
  return rows;
}

TProgressBar::TProgressBar(TForm& owner) : TControl(Make(owner, PROGRESS_CLASSA, 0, 0, {})) {
  Show();
}

TForm::TForm() : native_(std::make_unique<Native>()) {
  native_->owner = this;
  // A dialog frame: title bar and close box, no minimise or maximise box, not resizable.
  native_->hwnd.Reset(CreateWindowExA(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kFormClass, "",
                                      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr,
                                      GetModuleHandleA(nullptr), native_.get()));
  if (!native_->hwnd) CantGoOn("couldn't create the window");
  native_->dpi = DpiOf(native_->hwnd);
}

TForm::~TForm() {
  native_->hwnd.Reset();  // before the font it shows
  native_->font.Reset();
}

void TForm::SetCaption(const std::string& caption) {
  SetWindowTextA(native_->hwnd, caption.c_str());
}

std::string TForm::Caption() const {
  return WindowText(native_->hwnd);
}

void TForm::SetClientSize(int width, int height) {
  native_->client = {width, height};
  const SIZE frame = FrameSize(*native_, native_->client);
  SetWindowPos(native_->hwnd, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetResizable(int width, int height) {
  native_->least = SIZE{width, height};
  // The new frame takes room from the client area for a moment: the size asked for stays.
  const SIZE client = native_->client;
  HWND hwnd = native_->hwnd;
  SetWindowLongPtrA(hwnd, GWL_STYLE,
                    GetWindowLongPtrA(hwnd, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
  SetWindowLongPtrA(
      hwnd, GWL_EXSTYLE,
      GetWindowLongPtrA(hwnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_DLGMODALFRAME));
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  SetClientSize(client.cx, client.cy);
}

void TForm::WidenTo(int width) {
  if (native_->client.cx >= width) return;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  const bool known =
      GetMonitorInfoA(MonitorFromWindow(native_->hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  if (known) {
    // The frame's own width besides the client area's, at the window's dots per inch.
    const SIZE frame = FrameSize(*native_, {width, native_->client.cy});
    const int over = frame.cx - static_cast<int>(area.right - area.left);
    if (over > 0) width -= MulDiv(over, 96, static_cast<int>(native_->dpi)) + 1;
  }
  if (native_->client.cx >= width) return;
  SetClientSize(width, native_->client.cy);
  RECT frame{};
  GetWindowRect(native_->hwnd, &frame);
  if (known && frame.right > area.right) {
    SetWindowPos(native_->hwnd, nullptr,
                 std::max(area.left, frame.left - (frame.right - area.right)), frame.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TForm::SetPosition(int left, int top) {
  // Screen pixels, not scaled, unlike sizes and control bounds.
  SetWindowPos(native_->hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::CenterOnScreen() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoA(MonitorFromWindow(native_->hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    return;
  }
  const RECT& area = monitor.rcWork;
  if (native_->least) {
    // The client area made smaller by what the frame sticks out of the work area, not below
    // the least size.
    const SIZE frame = FrameSize(*native_, native_->client);
    const auto fit = [&](LONG client, LONG least, LONG shown, LONG room) {
      if (shown <= room) return client;
      return std::max(least, client - MulDiv(shown - room, 96, static_cast<int>(native_->dpi)) - 1);
    };
    SetClientSize(fit(native_->client.cx, native_->least->cx, frame.cx, area.right - area.left),
                  fit(native_->client.cy, native_->least->cy, frame.cy, area.bottom - area.top));
  }
  RECT frame{};
  GetWindowRect(native_->hwnd, &frame);
  const LONG left =
      area.left + std::max(0L, ((area.right - area.left) - (frame.right - frame.left)) / 2);
  const LONG top =
      area.top + std::max(0L, ((area.bottom - area.top) - (frame.bottom - frame.top)) / 2);
  SetWindowPos(native_->hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::PlaceBeside(const TForm& other) {
  constexpr int kGap = 8;
  RECT frame{};
  GetWindowRect(other.native_->hwnd, &frame);
  SetWindowPos(native_->hwnd, nullptr, frame.right + kGap, frame.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TForm::Visible() const {
  return IsWindowVisible(native_->hwnd) != FALSE;
}

void TForm::SetFont(const TFont& font) {
  native_->fontSpec = font;
  native_->font.Reset(MakeFont(font, native_->dpi));
  SendMessageA(native_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(native_->font.Get()), FALSE);
  for (TControl::Native* control : native_->controls) {
    if (!control->font) {
      SendMessageA(control->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(native_->font.Get()), TRUE);
      FitItems(*control);
    }
  }
}

void TForm::SetTabOrder(const std::vector<TControl*>& controls) {
  for (TControl::Native* control : native_->controls) {
    LONG_PTR style = GetWindowLongPtrA(control->hwnd, GWL_STYLE);
    SetWindowLongPtrA(control->hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_TABSTOP));
    control->style &= ~static_cast<DWORD>(WS_TABSTOP);
  }
  // Tab follows the order of the children: each one goes right after the one before, its
  // label right before it, where the system looks for its name.
  HWND previous = HWND_TOP;
  for (TControl* control : controls) {
    TControl::Native& native = control->Handle();
    if (TLabel* label = control->Label()) {
      SetWindowPos(label->Handle().hwnd, previous, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      previous = label->Handle().hwnd;
    }
    LONG_PTR style = GetWindowLongPtrA(native.hwnd, GWL_STYLE);
    SetWindowLongPtrA(native.hwnd, GWL_STYLE, style | WS_TABSTOP);
    native.style |= WS_TABSTOP;
    SetWindowPos(native.hwnd, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = native.hwnd;
  }
}

void TForm::Show() {
  ShowWindow(native_->hwnd, SW_SHOW);
  // Paints at once instead of waiting for the message loop to get to it.
  UpdateWindow(native_->hwnd);
  // The first control of the tab order has the focus, as in a dialog.
  if (HWND first = GetNextDlgTabItem(native_->hwnd, nullptr, FALSE)) SetFocus(first);
}

void TForm::Close() {
  // Takes the same way as the close box and returns only when that is finished; OnCloseQuery may
  // have refused.
  SendMessageA(native_->hwnd, WM_CLOSE, 0, 0);
}

void TForm::DragAcceptFiles(bool accept) {
  native_->accepting = accept;
  ::DragAcceptFiles(native_->hwnd, accept);
}

void TForm::Post(std::function<void()> task) {
  {
    // May be called from any thread. The task is queued before the message is posted, so the
    // message always finds it there unless an earlier one has already run it.
    std::lock_guard<std::mutex> lock(native_->mutex);
    native_->tasks.push_back(std::move(task));
  }
  PostMessageA(native_->hwnd, kTaskMessage, 0, 0);
}

namespace {

// Clicks, keys and drops aimed at `form` or its controls, which a busy form drops; but those
// for a button that takes them meanwhile.
bool IsInputFor(HWND form, const MSG& message) {
  if (!IsUserInput(message) || (message.hwnd != form && !IsChild(form, message.hwnd))) {
    return false;
  }
  const TForm::Native* native = FormOf(form);
  const TControl::Native* control = native ? ControlOf(*native, message.hwnd) : nullptr;
  return !control || control->busy != WhileBusy::Taken;
}

void Drop(const MSG& message) {
  // A dropped file list is memory that the receiver has to release, even when the drop is ignored.
  if (message.message == WM_DROPFILES) DragFinish(reinterpret_cast<HDROP>(message.wParam));
}

// Dispatches the messages of the thread, but the form's input, until `done` says so. A request
// to end the program is kept: its code, once the work is over.
std::optional<WPARAM> PumpUntil(HWND form, const std::function<bool()>& done) {
  std::optional<WPARAM> quit;
  MSG message;
  while (!done()) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) {
      quit = message.wParam;
      continue;
    }
    if (got < 0) continue;
    if (IsInputFor(form, message) && RunShortcutOf(message, WhileBusy::Taken)) continue;
    if (IsInputFor(form, message)) {
      Drop(message);
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return quit;
}

// Input for the form that reached the queue during the work is dropped too.
void DropQueuedInput(HWND form) {
  // The file drop lies outside the key and mouse ranges and so needs an entry of its own.
  const std::pair<UINT, UINT> inputs[] = {
      {WM_KEYFIRST, WM_KEYLAST}, {WM_MOUSEFIRST, WM_MOUSELAST}, {WM_DROPFILES, WM_DROPFILES}};
  MSG message;
  for (const auto& [first, last] : inputs) {
    while (PeekMessageA(&message, nullptr, first, last, PM_REMOVE)) {
      if (IsInputFor(form, message)) {
        Drop(message);
      } else {
        // The ranges also match input for other windows, and it is already off the queue, so it
        // must be delivered here or be lost.
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
  }
}

}  // namespace

// Runs the work on a worker while this thread goes on handling messages, so the windows keep
// painting and posted tasks run. It returns only after the work is done.
void TForm::RunBusy(const std::function<void()>& work) {
  HWND form = native_->hwnd;
  backend::BusyThread worker(*this, work, nullptr);
  const std::optional<WPARAM> quit = PumpUntil(form, [&worker] { return worker.Done(); });
  DropQueuedInput(form);
  // Posted again only now, for the loop in Run. PeekMessageA returns WM_QUIT whatever range is
  // asked for, so DropQueuedInput would have swallowed an earlier one.
  if (quit) PostQuitMessage(static_cast<int>(*quit));
  worker.Finish();
}

namespace win32 {

bool RunShortcut(const MSG& message) {
  return RunShortcutOf(message, WhileBusy::Dropped);
}

HWND Handle(const TForm& form) {
  return form.Handle().hwnd;
}
HWND Handle(const TControl& control) {
  return control.Handle().hwnd;
}

}  // namespace win32

}  // namespace vcl
