// A small form library for the window, in the vocabulary of the classic form designers: the
// application object, a form with its controls, the modal windows, and the two ways of running
// work off the window's thread. It knows nothing of any toolkit: a backend (Qt on Linux, plain
// Win32 controls on Windows) implements the native side of every class below.
//
// Text is 8-bit throughout: paths and captions are the system's own byte strings (UTF-8 on
// Linux, the ANSI code page on Windows), the header edit's text is one byte a character.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vcl {

class TForm;

// Every modal window the program opens goes through one of these, so that tests can answer
// them without a window ever waiting for a person. Called on the window's thread only.
class ModalDialogs {
 public:
  virtual ~ModalDialogs() = default;
  // One OK button, no icon.
  virtual void Message(const std::string& caption, const std::string& text) = 0;
  // The standard error box: one OK button and the stop icon.
  virtual void Error(const std::string& caption, const std::string& text) = 0;
  // Yes and No, no icon, no owner window. No is the default button and Escape answers No, so
  // that a reflexive Enter or Escape changes nothing. True for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& question) = 0;
  // The save dialog. `filter` is "Description|*.ext"; `last` the name chosen last, offered
  // again. Nothing when it was cancelled; otherwise the name exactly as chosen or typed.
  virtual std::optional<std::string> AskSaveFileName(const std::string& filter,
                                                     const std::string& last) = 0;
  // The open dialog for one or more files, starting in `folder` (the system's choice when
  // empty). The names chosen, none when it was cancelled. A seam that doesn't answer it cancels.
  virtual std::vector<std::string> AskOpenFileNames(const std::string& filter,
                                                    const std::string& folder) {
    (void)filter, (void)folder;
    return {};
  }
  // The dialog that picks a folder, starting in `folder`. Nothing when it was cancelled.
  virtual std::optional<std::string> AskFolder(const std::string& folder) {
    (void)folder;
    return {};
  }
  // The box that asks for one line of text, OK and Cancel: `prompt` above the line, `text` in
  // it, and beside it what `shape.count` says of the text at every change ("12/16"). The text
  // is one byte a character; each change is put through `shape.shape` (upper-cased, say) as it
  // is typed. What was confirmed, shaped; nothing when it was cancelled. A seam that doesn't
  // answer it cancels.
  struct TextShape {
    std::function<std::string(const std::string&)> shape;
    std::function<std::string(const std::string&)> count;
  };
  virtual std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                             const std::string& text, const TextShape& shape) {
    (void)caption, (void)prompt, (void)text, (void)shape;
    return {};
  }
};

// Null puts the system's own windows back.
void SetModalDialogs(ModalDialogs* dialogs);
ModalDialogs& Dialogs();

// The application object: construct it first, once per process.
class TApplication {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  void Initialize() {}
  void SetTitle(const std::string& title);
  const std::string& Title() const { return title_; }

  // Creates a form; the first one created is the main form.
  template <class Form>
  void CreateForm(Form*& instance) {
    auto form = std::make_unique<Form>();
    instance = form.get();
    if (!mainForm_) mainForm_ = instance;
    forms_.push_back(std::move(form));
  }
  TForm* MainForm() const { return mainForm_; }

  // The icon of every window: a themed icon's name (Qt); Windows takes the program's own.
  void SetIcon(const std::string& name);

  // Shows the main form and dispatches messages until it has closed; then destroys the forms
  // created here, newest first, as the application object's end does where Run never ran.
  int Run();

  // The standard error box for an exception; without one, the box has no text.
  void ShowException(const std::exception* error);
  // Runs `handler`, showing whatever escapes it: the program goes on. For the backends.
  void Guard(const std::function<void()>& handler);

  struct Native;
  Native& Handle() { return *native_; }

 private:
  // Destroys the forms created here, newest first.
  void DestroyForms();

  std::string title_;
  TForm* mainForm_ = nullptr;
  std::vector<std::unique_ptr<TForm>> forms_;
  std::unique_ptr<Native> native_;
};

TApplication* Application();

// A one-button message captioned with the application's title. Window's thread only.
void ShowMessage(const std::string& text);

// The yes/no question box. Window's thread only.
bool MessageBoxYesNo(const std::string& question, const std::string& caption);

// A font by its family names (the first one available is taken), in points at 96 dpi.
struct TFont {
  std::vector<std::string> names;
  int points = 8;
  bool bold = false;
  bool italic = false;
  bool ansi = false;  // the ANSI character set rather than the system's default one
};

// The key codes the window looks at in OnKeyDown.
constexpr unsigned kKeyDelete = 0x2E;
constexpr unsigned kKeyInsert = 0x2D;
constexpr unsigned kKeyF5 = 0x74;
constexpr unsigned kKeyUndo = 0x15A;  // Ctrl+Z, as one code
constexpr unsigned kKeyF2 = 0x71;
constexpr unsigned kKeyMoveUp = 0x126;    // Ctrl+Up, as one code
constexpr unsigned kKeyMoveDown = 0x128;  // Ctrl+Down, as one code

// The keys a form takes wherever its focus is (TForm::AddShortcut).
enum class Shortcut { Open, Save, Escape, Find };  // Ctrl+O, Ctrl+S, Escape, Ctrl+F

// Whether a control's clicks, or a shortcut, still reach the program while its form is busy
// (TForm::RunBusy): a Cancel button's must.
enum class WhileBusy { Dropped, Taken };

class TLabel;

class TControl {
 public:
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // Left, top, width, height in pixels of the client area at 96 dpi.
  void SetBounds(int left, int top, int width, int height);
  void SetFont(const TFont& font);
  // A disabled control takes no input and is no tab stop; its text is greyed.
  void SetEnabled(bool enabled);
  bool Enabled() const;
  // What a screen reader says of the control; `description` adds what it does, where useful.
  void SetAccessibleName(const std::string& name, const std::string& description = {});
  // The visible label that names the control: its text (without the '&' of a mnemonic) is
  // the control's accessible name, and its mnemonic moves the focus to the control. On
  // Windows the label stands right before the control among the form's children, where the
  // system looks for a control's name.
  void LabelledBy(TLabel& label);
  TLabel* Label() const { return label_; }

  struct Native;
  Native& Handle() const { return *native_; }

 protected:
  explicit TControl(std::unique_ptr<Native> native);
  TLabel* label_ = nullptr;
  std::unique_ptr<Native> native_;
};

class TLabel : public TControl {
 public:
  TLabel(TForm& owner, const std::string& caption);
  void SetCaption(const std::string& caption);
  // Takes the size of its text in its font, keeping its place.
  void AdjustSize();
};

// A push button; '&' in its caption marks the mnemonic's letter. Enter or Space on a focused
// button presses it.
class TButton : public TControl {
 public:
  TButton(TForm& owner, const std::string& caption);
  // Dropped by default while the form is busy.
  void SetWhileBusy(WhileBusy busy);
  std::function<void()> OnClick;
};

class TEdit : public TControl {
 public:
  TEdit(TForm& owner, const std::string& text);
  void SetMaxLength(int length);
  // The text as the 8-bit machine's bytes: one byte a character.
  std::string Text() const;
  // Sets the text from the machine's bytes, as the constructor does; OnChange follows.
  void SetText(const std::string& text);
  // After each change of the text, typed or pasted.
  std::function<void()> OnChange;
};

class TListBox : public TControl {
 public:
  explicit TListBox(TForm& owner);

  // Shift and Ctrl extend the selection when on; one item at a time when off.
  void SetMultiSelect(bool on);
  // Grey text shown inside the list while it has no items; it is not an item.
  void SetEmptyHint(const std::string& hint);

  // How an item's text is cut where it is wider than the list: at its end, or in the middle so
  // that a path keeps the end of its file name; or not at all (None): the list then scrolls
  // sideways where an item is wider than it.
  enum class Elide { End, Middle, None };
  void SetElide(Elide elide);

  // An item holds `bytes`; `shown` is how it is displayed (the bytes themselves when empty).
  void Add(const std::string& bytes, const std::string& shown = {});
  // The tooltip of the item at `index` (lines split by '\n'); empty for none. It is the item's
  // accessible description too, where the backend gives items one (Qt).
  void SetItemHint(int index, const std::string& hint);
  // The item at `index` in grey text; it can still be selected.
  void SetItemGreyed(int index, bool greyed);
  bool ItemGreyed(int index) const;
  // The text of the item at `index` as the list shows it now, cut to the list's width.
  std::string ShownText(int index) const;
  // The width at 96 dpi the list needs to show its widest item whole: check box, margins,
  // frame and a vertical scroll bar that shows included.
  int WidestItem() const;
  void Clear();
  // Removes the items at `indices` (any order; each at most once).
  void Delete(std::vector<int> indices);
  int Count() const;
  std::string ItemText(int index) const;
  std::vector<std::string> Items() const;
  // The first selected item, or -1.
  int ItemIndex() const;
  // Selects the item at `index` alone; -1 selects none.
  void SetItemIndex(int index);
  std::vector<int> Selected() const;
  // Adds the item at `index` to the selection, or takes it out; a list that selects one item
  // at a time selects it alone.
  void SetItemSelected(int index, bool selected);

  // A check box before each item, apart from the selection: a click on the box, or Space on
  // the item with the focus, checks it or takes the check away; a screen reader says whether an
  // item is checked. Set before the first item is added; off by default.
  void SetCheckBoxes(bool on);
  void SetItemChecked(int index, bool checked);
  bool ItemChecked(int index) const;
  std::vector<int> Checked() const;

  // After the selection changed, by a key or a click, or as the program set it.
  std::function<void()> OnSelectionChange;
  // The character of each typed key ('\b' for Backspace), before the list's own handling.
  std::function<void(char key)> OnKeyPress;
  // Each pressed key's code (kKeyDelete, kKeyInsert, kKeyF2, kKeyF5, kKeyUndo, kKeyMoveUp,
  // kKeyMoveDown), before the list's own handling; Ctrl+Z, Ctrl+Up and Ctrl+Down go no further.
  std::function<void(unsigned key)> OnKeyDown;

  // The selected items dragged within the list with the mouse (a press on a selected item keeps
  // the selection for the drag; Escape ends one with nothing dropped): `dropped` gets the index
  // of the item they were dropped before, Count() for after the last. The list itself moves
  // nothing.
  void SetDragWithin(std::function<void(int before)> dropped);
  std::function<void(int before)> OnDragWithin;

  // Adds a command to the list's context menu (right click, or the menu key).
  void AddMenuItem(const std::string& caption, std::function<void()> onClick);
  struct MenuItem {
    std::string caption;
    std::function<void()> onClick;
  };
  const std::vector<MenuItem>& MenuItems() const { return menu_; }

 private:
  std::vector<MenuItem> menu_;
};

// A picture of RGBA pixels, each shown as 2 x 2 pixels at 96 dpi and scaled by whole numbers
// with the system's scale above it, with no smoothing. The control takes the picture's size;
// a picture taller than the most height set keeps the control that high, and it scrolls, with
// a vertical scroll bar beside the picture.
class TImage : public TControl {
 public:
  explicit TImage(TForm& owner);
  // At 96 dpi; 0 (the default) for no limit. Takes effect with the next picture.
  void SetMostHeight(int height) { mostHeight_ = height; }
  // `rgba`: width x height pixels, row by row, 4 bytes a pixel.
  void SetPicture(int width, int height, std::vector<std::uint8_t> rgba);
  // What the picture shows, as text that screen readers read (lines split by '\n'); the
  // control's accessible name says what it is.
  void SetText(const std::string& text);
  int PictureWidth() const { return width_; }
  int PictureHeight() const { return height_; }
  const std::vector<std::uint8_t>& Pixels() const { return rgba_; }
  // The control's size at 96 dpi, scroll bar included: what the form lays out.
  int ShownWidth() const { return shownWidth_; }
  int ShownHeight() const { return shownHeight_; }
  static constexpr int kPixelSize = 2;

 private:
  int width_ = 0;
  int height_ = 0;
  int mostHeight_ = 0;
  int shownWidth_ = 0;
  int shownHeight_ = 0;
  std::vector<std::uint8_t> rgba_;
};

// A progress bar whose range is 64-bit: values that don't fit the native range are scaled.
class TProgressBar : public TControl {
 public:
  explicit TProgressBar(TForm& owner);
  void SetMax(std::int64_t max);
  void SetPosition(std::int64_t position);
  std::int64_t Max() const { return max_; }
  std::int64_t Position() const { return position_; }

 private:
  void Show();
  std::int64_t max_ = 100;
  std::int64_t position_ = 0;
  int shift_ = 0;
};

class TSaveDialog {
 public:
  std::string Filter;    // "Description|*.ext"
  std::string FileName;  // the name chosen last, offered again next time

  // True when a name was chosen; FileName then holds it, exactly as chosen or typed.
  bool Execute();
};

// A top-level window with a dialog frame: title bar and close box, of a fixed size unless it is
// made resizable (SetResizable).
class TForm {
 public:
  TForm();
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  void SetCaption(const std::string& caption);
  std::string Caption() const;
  void SetClientSize(int width, int height);
  // A sizeable frame with a maximise box, the client area at least `width` x `height`. Every
  // change of the client's size, the user's or SetClientSize's, comes to OnResize.
  void SetResizable(int width, int height);
  // The client area's width and height, at 96 dpi.
  std::function<void(int width, int height)> OnResize;
  // Makes the client area at least `width` wide (at 96 dpi), as far as the screen's work area
  // lets the frame go, which moves left where it would leave the screen; a form as wide already
  // stays as it is.
  void WidenTo(int width);
  void SetPosition(int left, int top);
  // Puts the form, frame included, in the middle of the screen's work area it is on; a
  // resizable form taller or wider than that area is first made smaller to fit, down to its
  // least size.
  void CenterOnScreen();
  // Puts the form to the right of `other`'s frame, their tops in line.
  void PlaceBeside(const TForm& other);
  // The window's font; controls without a font of their own take it.
  void SetFont(const TFont& font);
  // The controls that Tab moves through, in order; all others are no tab stops.
  void SetTabOrder(const std::vector<TControl*>& controls);
  // Runs `run` when `key` is pressed anywhere in the form; `busy` says whether it does while
  // the form is busy.
  void AddShortcut(Shortcut key, std::function<void()> run, WhileBusy busy = WhileBusy::Dropped);
  struct ShortcutItem {
    Shortcut key;
    std::function<void()> run;
    WhileBusy busy;
  };
  const std::vector<ShortcutItem>& Shortcuts() const { return shortcuts_; }
  // Runs the shortcut for `key`, where the form has one that may run now. True where one ran.
  bool RunShortcut(Shortcut key, WhileBusy now);

  void Show();
  bool Visible() const;
  // Asks the form to close, as its close box does.
  void Close();

  // Files dropped anywhere on the form, its controls included, come to OnDropFiles while on.
  void DragAcceptFiles(bool accept);
  std::function<void(const std::vector<std::string>& paths)> OnDropFiles;
  // Asked before the form closes; false keeps it open.
  std::function<bool()> OnCloseQuery;
  // The form is closing.
  std::function<void()> OnClose;
  // The system says a device came or went (Windows); never called elsewhere.
  std::function<void()> OnDeviceChange;

  // Runs `task` on the window's thread after the messages already waiting. Safe from any
  // thread; a task still waiting when the form is destroyed is dropped.
  void Post(std::function<void()> task);
  // Runs `work` on a thread of its own while the window's thread goes on with paint, timers,
  // posted tasks and close requests; clicks, keys and drops aimed at the form are dropped
  // meanwhile. Returns once `work` has returned; what it throws is thrown here.
  void RunBusy(const std::function<void()>& work);

  struct Native;
  Native& Handle() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
  std::vector<ShortcutItem> shortcuts_;
};

// Runs `task` on `form`'s thread and waits for it, from a thread started by RunBusy. What
// `task` throws is thrown here.
void Synchronize(TForm& form, const std::function<void()>& task);

}  // namespace vcl
