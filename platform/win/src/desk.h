// Internal model of the desktop layer: windows, classes, the message queue,
// timers, menus and dialogs. Front ends draw this model and feed input into
// the queue; they never change it behind the window procedures' backs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win/include/winext.h"
#include "platform/win/src/resource.h"

namespace cspwin {

// Pixels per dialog unit; a character cell is 4 x 8 dialog units, so 8 x 16
// pixels.
constexpr int kPxPerDuX = 2;
constexpr int kPxPerDuY = 2;
constexpr int kCellW = 8;
constexpr int kCellH = 16;

// Modifier bits the front ends put into lParam of keyboard messages.
constexpr LPARAM kKeyShift = 0x01000000;
constexpr LPARAM kKeyAlt = 0x20000000;

enum class Kind { Generic, Button, Edit, Static, ListBox, ScrollBar, Dialog };

struct ListItem {
  std::string text;
  LONG_PTR data = 0;
};

struct MsgBoxInfo {
  std::string text;
  std::string caption;
  UINT type = 0;
  int number = 0;
};

struct Wnd {
  HWND handle = nullptr;
  std::string className;
  Kind kind = Kind::Generic;
  WNDPROC proc = nullptr;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // parent of a child, owner of a popup
  std::vector<HWND> children;
  int id = 0;
  HMENU menu = nullptr;
  HINSTANCE instance = nullptr;
  RECT rect{};  // pixels; children relative to their parent's client area
  LONG_PTR userData = 0;
  std::vector<char> extra;  // class window bytes
  bool needsPaint = false;
  bool destroying = false;
  bool inDestroy = false;
  bool shownOnce = false;

  // Dialogs
  DLGPROC dlgProc = nullptr;
  LONG_PTR dlgResult = 0;  // DWLP_MSGRESULT
  LONG_PTR dlgUser = 0;    // DWLP_USER
  bool modal = false;
  bool ended = false;
  INT_PTR endResult = 0;
  int defId = 0;
  HWND lastFocus = nullptr;
  std::string templateName;
  std::unique_ptr<MsgBoxInfo> msgBox;
  unsigned pumpCount = 0;  // empty PeekMessage calls while this modeless dialog was open

  // Buttons
  UINT check = 0;
  // Edits
  size_t selStart = 0, selEnd = 0;
  size_t limit = 30000;
  // List boxes
  std::vector<ListItem> items;
  int curSel = -1;
  int topIndex = 0;
  std::vector<int> tabStops;  // dialog units
  bool redraw = true;
  // Scroll bars
  int sbMin = 0, sbMax = 100, sbPos = 0;
  bool sbEnabled = true;
};

struct ClassInfo {
  std::string name;
  WNDCLASS wc{};
  std::string menuName;
  bool menuIsInt = false;
  Kind kind = Kind::Generic;
  bool builtin = false;
};

struct MenuItem {
  UINT id = 0;
  std::string text;
  UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_SEPARATOR, MF_POPUP
  HMENU sub = nullptr;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  int64_t due;
};

// The front end's side of the model.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Non-blocking: takes pending input and posts it.
  virtual void Poll() {}
  // The queue is empty and GetMessage must wait; modal is the innermost
  // modal dialog or message box, nullptr in a program's own loop. Posts
  // input, or blocks until something can happen (input, a timer, a command
  // from another program).
  virtual void Idle(HWND modal) = 0;
  // PeekMessage found the queue empty (a progress pump).
  virtual void Pumped() {}
  virtual void Changed() {}
  virtual void WindowDestroyed(HWND) {}
  virtual void Beep() {}
  virtual BOOL ShowFile(const char* path) = 0;
  // Milliseconds of the layer's clock (timers, GetTickCount).
  virtual int64_t Now() = 0;
  virtual int Finish(int exitCode) { return exitCode; }
  virtual int Failures() const { return 0; }
  // Whether the program listens for commands from other programs (not in
  // scripted runs, which take their commands from the answer file).
  virtual bool AcceptsCommands() const { return true; }
  // The terminal shows modal windows itself; others record them.
  virtual void DialogWaits(HWND) {}
};

struct Desk {
  std::unordered_map<uintptr_t, std::unique_ptr<Wnd>> wnds;
  // Destroyed windows stay allocated until no window procedure runs, as a
  // procedure may still hold its window while it destroys it.
  std::vector<std::unique_ptr<Wnd>> graveyard;
  int callDepth = 0;
  uintptr_t nextHandle = 0x10010;
  std::vector<HWND> topLevel;                // creation order, innermost last
  std::map<std::string, ClassInfo> classes;  // key upper-cased
  std::deque<MSG> queue;
  bool quitPosted = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 0x7000;
  HWND focus = nullptr;
  HWND active = nullptr;
  std::vector<HWND> modalStack;
  std::unordered_map<uintptr_t, std::unique_ptr<Menu>> menus;
  uintptr_t nextMenu = 0x20010;
  std::unique_ptr<FrontEnd> fe;
  std::map<LPARAM, std::unique_ptr<std::string>> postedTexts;
  LPARAM currentKeyFlags = 0;
  HCURSOR cursor = nullptr;
};

Desk& D();
Wnd* W(HWND hwnd);
FrontEnd& FE();
std::string Upper(std::string s);
int CompareNoCase(const std::string& a, const std::string& b);

// Model services shared by the parts of the layer.
void RegisterBuiltinClasses();
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
void Notify(HWND control, WORD code);  // WM_COMMAND to the parent
bool IsInside(HWND ancestor, HWND hwnd);
HWND TopLevelOf(HWND hwnd);
HWND MainWindow();             // the first live top-level window that is not a dialog
bool InputAllowed(HWND hwnd);  // visible and enabled up to its top-level window
std::vector<HWND> RadioGroup(HWND control);
// A list box item as shown: tabs expanded to the list's tab stops (dialog
// units, 4 to a character) when it has LBS_USETABSTOPS.
std::string ListItemText(const Wnd* list, const std::string& text);
void ClickButton(HWND button);
HWND DialogFocusControl(HWND dialog, HWND control);  // focus as the dialog manager does
// The modal loop shared by dialogs and message boxes.
INT_PTR RunModal(HWND dialog, HWND owner);
// Builds a dialog from a template (nullptr when there is none).
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& tpl, HWND owner,
                              DLGPROC proc, LPARAM param, bool modal);
HMENU BuildMenu(const std::vector<MenuItemTemplate>& items);
void FreeMenu(HMENU menu);  // with its popups
int64_t NextTimerDue();     // -1 when no timer
void DestroyEverything();

// The transcript (any front end).
void TranscriptLine(const std::string& line);
bool TranscriptOpen();
std::string Quote(const std::string& s);
std::string DescribeMessageBox(const MsgBoxInfo& mb);
std::string ButtonName(int id);
std::vector<std::string> DescribeControls(HWND dialog);
std::string DisplayText(const std::string& s);  // without '&'
// Front ends
std::unique_ptr<FrontEnd> MakeScripted(std::unique_ptr<struct Script> script);
std::unique_ptr<FrontEnd> MakeTerminal();
bool IsModelessDialog(HWND hwnd);
void RecordModelessOpened(HWND dialog);
void RecordModelessDestroyed(HWND dialog);
// Writes a dialog's controls to the transcript, one line per control (a list
// box with its items), and remembers what was shown.
void RecordControls(HWND dialog);
void ForgetControls(HWND dialog);
// Before a message box: for each dialog on screen, the controls whose text or
// state changed since the transcript last showed them.
void RecordShownDialogChanges();
std::unique_ptr<FrontEnd> MakeHeadless();
// The terminal front end's terminal has gone: the program is asked to end
// as on SIGHUP (main windows get WM_CLOSE, modal dialogs are closed).
void EndForLostTerminal();

}  // namespace cspwin
