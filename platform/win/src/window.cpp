// Window classes and windows: creation, destruction, text, state, focus,
// painting and lookups.
#include <algorithm>
#include <cstring>

#include "platform/win/src/desk.h"
#include "platform/win/src/ipc.h"

namespace cspwin {

// The function-local static is built on the first call, and the reference lets callers change the
// one shared desktop state in place.
Desk& D() {
  static Desk d;
  return d;
}

// Resolves a handle to its window. An unknown handle and a window already marked destroying both
// give null, so a window in the last stage of teardown looks gone. A sent message can run code
// that destroys windows, so a pointer from here should be looked up again after sending.
Wnd* W(HWND hwnd) {
  auto& d = D();
  auto it = d.wnds.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == d.wnds.end() || it->second->destroying) return nullptr;
  return it->second.get();
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so a char above 127 has to pass
  // through unsigned char first.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Returns -1, 0 or 1. The common length is compared first and the shorter string wins a tie, so
// "ab" against "ABC" gives -1.
int CompareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = tolower(static_cast<unsigned char>(a[i]));
    int y = tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Climbs from hwnd towards its top-level window, counting hwnd itself as inside. The climb stops
// at a window without WS_CHILD, because its parent field then names an owner: a popup is not
// inside its owner.
bool IsInside(HWND ancestor, HWND hwnd) {
  for (Wnd* w = W(hwnd); w; w = (w->style & WS_CHILD) ? W(w->parent) : nullptr)
    if (w->handle == ancestor) return true;
  return false;
}

// A child whose parent no longer resolves counts as its own top. An unknown handle gives null.
HWND TopLevelOf(HWND hwnd) {
  Wnd* w = W(hwnd);
  while (w && (w->style & WS_CHILD) && W(w->parent)) w = W(w->parent);
  return w ? w->handle : nullptr;
}

// CreateWindowEx appends to topLevel, so the first match is the oldest surviving window that is
// not a dialog.
HWND MainWindow() {
  for (HWND h : D().topLevel) {
    Wnd* w = W(h);
    if (w && w->kind != Kind::Dialog) return h;
  }
  return nullptr;
}

// A hidden or disabled ancestor blocks input to everything below it, so the whole parent chain is
// checked, not just the window.
bool InputAllowed(HWND hwnd) {
  for (Wnd* w = W(hwnd); w; w = (w->style & WS_CHILD) ? W(w->parent) : nullptr) {
    if (!(w->style & WS_VISIBLE) || (w->style & WS_DISABLED)) return false;
  }
  // The loop body never runs for an unknown handle, so that case must be turned into false here.
  return W(hwnd) != nullptr;
}

bool IsModelessDialog(HWND hwnd) {
  Wnd* w = W(hwnd);
  return w && w->kind == Kind::Dialog && !w->modal;
}

// Strips mnemonic markers: "&Save && Exit" becomes "Save & Exit". A single ampersand at the end is
// dropped too.
std::string DisplayText(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        r += '&';
        ++i;
      }
      continue;
    }
    r += s[i];
  }
  return r;
}

// Packs the control id into the low word and the code into the high word. The message is sent, not
// queued, so the parent's handler has run by the time this returns and may have destroyed the
// control.
void Notify(HWND control, WORD code) {
  Wnd* w = W(control);
  if (!w || !(w->style & WS_CHILD) || !W(w->parent)) return;
  SendMessage(w->parent, WM_COMMAND, MAKEWPARAM(w->id, code), reinterpret_cast<LPARAM>(control));
}

namespace {

// The counter just moves up, and DestroyEverything leaves it alone, so a stale handle does not
// come to name a newer window.
HWND NewHandle() {
  auto& d = D();
  HWND h = reinterpret_cast<HWND>(d.nextHandle);
  d.nextHandle += 4;
  return h;
}

}  // namespace

void RegisterBuiltinClasses() {
  auto& d = D();
  // The presence of BUTTON stands for the whole set. Both RegisterClass and CreateWindowEx call
  // this, so the set comes back on first use after DestroyEverything has emptied the table.
  if (d.classes.count("BUTTON")) return;
  struct B {
    const char* name;
    WNDPROC proc;
    Kind kind;
  };
  const B builtins[] = {
      {"BUTTON", ButtonProc, Kind::Button},          {"EDIT", EditProc, Kind::Edit},
      {"STATIC", StaticProc, Kind::Static},          {"LISTBOX", ListBoxProc, Kind::ListBox},
      {"SCROLLBAR", ScrollBarProc, Kind::ScrollBar}, {"#32770", DialogProc, Kind::Dialog}};
  for (const B& b : builtins) {
    ClassInfo c;
    c.name = b.name;
    c.wc.lpfnWndProc = b.proc;
    c.kind = b.kind;
    c.builtin = true;
    d.classes[b.name] = c;
  }
}

// Windows go first, through DestroyWindow, so that their procedures receive WM_DESTROY while
// classes, menus and the other tables still exist.
void DestroyEverything() {
  auto& d = D();
  while (!d.topLevel.empty()) {
    HWND h = d.topLevel.back();
    // DestroyWindow returns early for a handle that does not resolve and would leave it in the
    // list, so such an entry is popped by hand to keep the loop moving.
    if (W(h))
      DestroyWindow(h);
    else
      d.topLevel.pop_back();
  }
  d.wnds.clear();
  d.graveyard.clear();
  d.queue.clear();
  d.quitPosted = false;
  d.quitCode = 0;
  d.timers.clear();
  d.focus = d.active = nullptr;
  d.modalStack.clear();
  d.menus.clear();
  d.classes.clear();
  d.postedTexts.clear();
  d.currentKeyFlags = 0;
  d.cursor = nullptr;
  IpcReset();
}

}  // namespace cspwin

using namespace cspwin;

// Returns 0 when the name or procedure is missing, or when the name is taken in any letter case.
// The built-in classes are entered first, so their names count as taken.
WORD RegisterClass(const WNDCLASS* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
  RegisterBuiltinClasses();
  auto& d = D();
  std::string key = Upper(wc->lpszClassName);
  if (d.classes.count(key)) return 0;
  ClassInfo c;
  c.name = wc->lpszClassName;
  c.wc = *wc;
  // The name and menu name are kept as string copies and the pointers cleared, so the class does
  // not depend on the caller's memory.
  c.wc.lpszClassName = nullptr;
  if (wc->lpszMenuName) {
    // An integer resource carries its number in the pointer itself and must not be read as text.
    // Number 101 is stored as "101" with menuIsInt set, and CreateWindowEx converts it back.
    if (IS_INTRESOURCE(wc->lpszMenuName)) {
      c.menuIsInt = true;
      c.menuName = std::to_string(reinterpret_cast<uintptr_t>(wc->lpszMenuName));
    } else {
      c.menuName = wc->lpszMenuName;
    }
  }
  c.wc.lpszMenuName = nullptr;
  d.classes[key] = c;
  // The table size includes the six built-ins, so the first class a program registers gets 0xC007.
  return static_cast<WORD>(0xC000 + d.classes.size());
}

// Creates the window hidden, enters it in the tables, sends WM_CREATE and shows it last. Returns
// null for an unknown class, for a child without a live parent, or when the window does not
// survive WM_CREATE.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param) {
  RegisterBuiltinClasses();
  auto& d = D();
  if (!className) return nullptr;
  auto it = d.classes.find(Upper(className));
  if (it == d.classes.end()) return nullptr;
  const ClassInfo& cls = it->second;
  if ((style & WS_CHILD) && !W(parent)) return nullptr;

  auto w = std::make_unique<Wnd>();
  HWND h = NewHandle();
  w->handle = h;
  w->className = cls.name;
  w->kind = cls.kind;
  w->proc = cls.wc.lpfnWndProc;
  w->text = windowName ? windowName : "";
  // The visible bit is held back so that ShowWindow later sees a real change from hidden to shown,
  // which is what triggers WM_SHOWWINDOW and activation.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  // For a window without WS_CHILD this is the owner, and a dead owner is stored as null.
  w->parent = W(parent) ? parent : nullptr;
  w->instance = instance;
  w->extra.assign(cls.wc.cbWndExtra > 0 ? cls.wc.cbWndExtra : 0, 0);
  // A default x resets y as well, whatever y was passed, and a default width likewise replaces the
  // height.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = 640, height = 400;
  w->rect = RECT{x, y, x + width, y + height};
  // The menu argument has two meanings: for a child it carries the control id, otherwise a menu,
  // which takes precedence over the class menu.
  if (style & WS_CHILD) {
    w->id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
  } else if (menu) {
    w->menu = menu;
  } else if (!cls.menuName.empty()) {
    LPCSTR name = cls.menuIsInt ? MAKEINTRESOURCE(std::stoi(cls.menuName)) : cls.menuName.c_str();
    w->menu = LoadMenu(cls.wc.hInstance ? cls.wc.hInstance : instance, name);
  }
  if (w->kind == Kind::Edit && (style & ES_READONLY)) w->style |= ES_READONLY;
  if (w->kind == Kind::ListBox) w->redraw = !(style & LBS_NOREDRAW);
  if (w->kind == Kind::ScrollBar) w->sbMax = 100;
  Wnd* raw = w.get();
  // Moving the unique_ptr leaves the object where it is, so raw stays usable. The entry must exist
  // before WM_CREATE, or the handler's calls with this handle would fail.
  d.wnds[reinterpret_cast<uintptr_t>(h)] = std::move(w);
  if (raw->style & WS_CHILD)
    W(parent)->children.push_back(h);
  else
    d.topLevel.push_back(h);

  CREATESTRUCT cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // Dialogs get no WM_CREATE from here.
  if (raw->kind != Kind::Dialog) {
    if (SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
      DestroyWindow(h);
      return nullptr;
    }
    // The handler may have destroyed its own window without returning -1, so the handle is checked
    // again.
    if (!W(h)) return nullptr;
  }
  if (!(style & WS_CHILD) && !cls.builtin) IpcListen(cls.name);
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu,
                        instance, param);
}

// Takes down owned popups, then sends WM_DESTROY, then destroys the children, and only then
// removes the window from the tables and passes activation on. Handlers run at several of these
// steps, hence the repeated lookups.
BOOL DestroyWindow(HWND hwnd) {
  auto& d = D();
  Wnd* w = W(hwnd);
  if (!w || w->inDestroy) return FALSE;
  // Blocks a second DestroyWindow from inside a handler, while W still resolves the handle so that
  // handlers can go on using the window.
  w->inDestroy = true;
  // Owned popups go first, as the owner's WM_DESTROY may not expect them.
  for (HWND other : std::vector<HWND>(d.topLevel)) {
    Wnd* o = W(other);
    if (o && other != hwnd && o->parent == hwnd) DestroyWindow(other);
  }
  w = W(hwnd);
  if (!w) return FALSE;
  // Read before WM_DESTROY runs; it decides at the end whether activation has to move on.
  bool wasVisible = w->style & WS_VISIBLE;
  if (IsInside(hwnd, d.focus)) {
    HWND old = d.focus;
    // Cleared before the message, so a handler that calls GetFocus already sees no focus.
    d.focus = nullptr;
    if (W(old)) SendMessage(old, WM_KILLFOCUS, 0, 0);
  }
  if (IsModelessDialog(hwnd) && !w->msgBox) RecordModelessDestroyed(hwnd);
  ForgetControls(hwnd);
  // The children are still alive here, so the handler can read its controls one last time.
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  w = W(hwnd);
  if (!w) return TRUE;
  // Iterates over a copy, because each destroyed child erases itself from its parent's list.
  for (HWND c : std::vector<HWND>(w->children)) DestroyWindow(c);
  w = W(hwnd);
  if (!w) return TRUE;
  // Set only after the children are gone: they find their parent through W, which returns null
  // once this flag is on.
  w->destroying = true;
  FE().WindowDestroyed(hwnd);
  std::erase_if(d.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  std::erase_if(d.queue, [&](const MSG& m) {
    if (m.hwnd != hwnd) return false;
    // A posted text is keyed by the message's lParam and goes with its message; for a message
    // without one the erase does nothing.
    d.postedTexts.erase(m.lParam);
    return true;
  });
  std::erase(d.topLevel, hwnd);
  std::erase(d.modalStack, hwnd);
  if (Wnd* p = (w->style & WS_CHILD) ? W(w->parent) : nullptr) std::erase(p->children, hwnd);
  if (!(w->style & WS_CHILD)) IpcWindowGone(w->className);
  if (d.active == hwnd) d.active = nullptr;
  if (d.focus == hwnd) d.focus = nullptr;
  if (w->menu && !(w->style & WS_CHILD)) FreeMenu(w->menu);
  HWND owner = (w->style & WS_CHILD) ? nullptr : w->parent;
  auto node = d.wnds.find(reinterpret_cast<uintptr_t>(hwnd));
  // The object is kept, not freed, because calls further up the stack may still hold a raw pointer
  // to it. UpdateWindow, for one, reads w->children after its WM_PAINT handler returns.
  d.graveyard.push_back(std::move(node->second));
  d.wnds.erase(node);
  if (wasVisible && !d.active) {
    // Activate the owner, or the last other visible top-level window.
    HWND next = W(owner) ? owner : nullptr;
    for (auto it = d.topLevel.rbegin(); !next && it != d.topLevel.rend(); ++it)
      if (Wnd* o = W(*it); o && (o->style & WS_VISIBLE)) next = *it;
    if (next) {
      d.active = next;
      Wnd* n = W(next);
      // A dialog hands focus back to the control SetFocus last recorded for it. Another window
      // takes the focus itself, and only if nothing holds it.
      if (n->kind == Kind::Dialog && W(n->lastFocus))
        SetFocus(n->lastFocus);
      else if (!d.focus)
        SetFocus(next);
    }
  }
  FE().Changed();
  return TRUE;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Wnd* w = W(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are masked off before comparing, so 0xF060 and 0xF063 both mean close.
      // Sending WM_CLOSE instead of destroying directly lets the window's own procedure decide.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SETTEXT:
      w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      FE().Changed();
      return TRUE;
    case WM_GETTEXT: {
      if (wParam == 0 || !lParam) return 0;
      // wParam is the buffer size including the terminator: "Hello" with size 4 copies "Hel" and
      // returns 3.
      size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
      memcpy(reinterpret_cast<char*>(lParam), w->text.data(), n);
      reinterpret_cast<char*>(lParam)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Needed even with nothing to draw, since BeginPaint clears needsPaint and the next
      // UpdateWindow would otherwise send WM_PAINT again.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SETREDRAW:
      return 0;
    default:
      return 0;
  }
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(hwnd, msg, wParam, lParam);
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  Wnd* w = W(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWLP_USERDATA:
      return w->userData;
  }
  // The dialog slots have non-negative indexes like the extra bytes, so for a dialog they must be
  // tested first.
  if (w->kind == Kind::Dialog && index == DWLP_MSGRESULT) return w->dlgResult;
  if (w->kind == Kind::Dialog && index == DWLP_USER) return w->dlgUser;
  // The whole value has to fit: with 16 extra bytes and an 8-byte LONG_PTR, index 8 is accepted
  // and 9 is not. memcpy is used because the index need not be aligned.
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  return 0;
}

// Returns the previous value, or 0 if the handle or index is not accepted, which looks the same as
// a previous value of 0.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  Wnd* w = W(hwnd);
  if (!w) return 0;
  LONG_PTR old = GetWindowLongPtr(hwnd, index);
  switch (index) {
    case GWLP_WNDPROC:
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_ID:
      w->id = static_cast<int>(value);
      return old;
    case GWL_STYLE:
      // Stores the bits as given. Unlike ShowWindow and EnableWindow, it sends no message and
      // leaves focus and activation alone.
      w->style = static_cast<DWORD>(value);
      FE().Changed();
      return old;
    case GWLP_USERDATA:
      w->userData = value;
      return old;
  }
  if (w->kind == Kind::Dialog && index == DWLP_MSGRESULT) {
    w->dlgResult = value;
    return old;
  }
  if (w->kind == Kind::Dialog && index == DWLP_USER) {
    w->dlgUser = value;
    return old;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  return 0;
}

// A handle unknown here may still be a remote one, such as FindWindow can return.
BOOL IsWindow(HWND hwnd) { return W(hwnd) != nullptr || IpcRemoteAlive(hwnd); }

BOOL IsWindowEnabled(HWND hwnd) {
  Wnd* w = W(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL IsWindowVisible(HWND hwnd) {
  for (Wnd* w = W(hwnd); w; w = (w->style & WS_CHILD) ? W(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return W(hwnd) != nullptr;
}

// Returns whether the window was disabled before, not whether the call succeeded.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Wnd* w = W(hwnd);
  if (!w) return FALSE;
  BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
  if (enable)
    w->style &= ~WS_DISABLED;
  else
    w->style |= WS_DISABLED;
  if (wasDisabled != !enable) {
    // Focus may sit on a descendant, so the whole subtree is tested. No other window receives the
    // focus instead.
    if (!enable && IsInside(hwnd, D().focus)) {
      HWND old = D().focus;
      D().focus = nullptr;
      SendMessage(old, WM_KILLFOCUS, 0, 0);
    }
    SendMessage(hwnd, WM_ENABLE, enable, 0);
    FE().Changed();
  }
  return wasDisabled;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
  Wnd* w = W(hwnd);
  if (!w) return FALSE;
  BOOL wasVisible = (w->style & WS_VISIBLE) != 0;
  if (cmdShow == SW_HIDE) {
    w->style &= ~WS_VISIBLE;
    if (IsInside(hwnd, D().focus)) D().focus = nullptr;
  } else {
    w->style |= WS_VISIBLE;
    w->needsPaint = true;
    // Only a top-level window going from hidden to shown is activated; showing a visible one again
    // just marks it for painting.
    if (!(w->style & WS_CHILD) && !wasVisible && cmdShow != SW_SHOWNOACTIVATE) {
      D().active = hwnd;
      if (!(w->kind == Kind::Dialog) && !IsInside(hwnd, D().focus)) SetFocus(hwnd);
    }
  }
  if (wasVisible != (cmdShow != SW_HIDE)) SendMessage(hwnd, WM_SHOWWINDOW, cmdShow != SW_HIDE, 0);
  FE().Changed();
  return wasVisible;
}

BOOL UpdateWindow(HWND hwnd) {
  Wnd* w = W(hwnd);
  if (!w) return FALSE;
  if (w->needsPaint && (w->style & WS_VISIBLE)) SendMessage(hwnd, WM_PAINT, 0, 0);
  // Parents paint before children. The list is copied because a paint handler may create or
  // destroy children.
  for (HWND c : std::vector<HWND>(w->children)) UpdateWindow(c);
  FE().Changed();
  return TRUE;
}

// Ignores the rectangle and marks the whole window and its descendants; a null handle marks all
// top-level windows. Nothing is painted until WM_PAINT is sent.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  Wnd* w = W(hwnd);
  if (!hwnd) {
    for (HWND h : D().topLevel) InvalidateRect(h, nullptr, TRUE);
    return TRUE;
  }
  if (!w) return FALSE;
  w->needsPaint = true;
  for (HWND c : w->children) InvalidateRect(c, nullptr, TRUE);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  Wnd* w = W(hwnd);
  if (!w || !ps) return nullptr;
  w->needsPaint = false;
  memset(ps, 0, sizeof *ps);
  // The device context is the window handle under another type, so it leads straight back to the
  // window.
  ps->hdc = reinterpret_cast<HDC>(hwnd);
  GetClientRect(hwnd, &ps->rcPaint);
  return ps->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) {
  FE().Changed();
  return TRUE;
}

// Returns the previous holder. Null takes the focus away; an unknown or disabled window is refused
// and nothing changes.
HWND SetFocus(HWND hwnd) {
  auto& d = D();
  HWND old = d.focus;
  if (hwnd == old) return old;
  if (hwnd && !W(hwnd)) return nullptr;
  if (hwnd && (W(hwnd)->style & WS_DISABLED)) return nullptr;
  d.focus = hwnd;
  if (W(old)) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // The WM_KILLFOCUS handler may have destroyed hwnd or moved the focus elsewhere, in which case
  // WM_SETFOCUS must not follow.
  if (hwnd && W(hwnd) && d.focus == hwnd) {
    HWND top = TopLevelOf(hwnd);
    Wnd* t = W(top);
    // Remembered so that DestroyWindow can restore it when the dialog becomes active again.
    if (t && t->kind == Kind::Dialog && top != hwnd) t->lastFocus = hwnd;
    if (t && (t->style & WS_VISIBLE)) d.active = top;
    SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  FE().Changed();
  return W(old) ? old : nullptr;
}

HWND GetFocus() { return W(D().focus) ? D().focus : nullptr; }

HWND GetParent(HWND hwnd) {
  Wnd* w = W(hwnd);
  return w && W(w->parent) ? w->parent : nullptr;
}

HWND GetActiveWindow() { return W(D().active) ? D().active : nullptr; }

// A fixed value with no entry in the window table, which is why GetWindowRect and GetClientRect
// compare against it.
HWND GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10000)); }

BOOL SetWindowText(HWND hwnd, LPCSTR text) {
  if (!W(hwnd)) return FALSE;
  // Goes through the window's procedure, so a control can handle its text in its own way.
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) != 0;
}

int GetWindowText(HWND hwnd, LPSTR buffer, int size) {
  if (!W(hwnd) || !buffer || size <= 0) return 0;
  return static_cast<int>(
      SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd) {
  if (!W(hwnd)) return 0;
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  Wnd* w = W(hwnd);
  if (!w) return FALSE;
  w->rect = RECT{x, y, x + width, y + height};
  SendMessage(hwnd, WM_SIZE, 0, MAKELPARAM(width, height));
  FE().Changed();
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  Wnd* w = W(hwnd);
  if (!rect) return FALSE;
  if (hwnd == GetDesktopWindow()) {
    *rect = RECT{0, 0, 80 * kCellW, 25 * kCellH};
    return TRUE;
  }
  if (!w) return FALSE;
  // A child's rect is relative to its parent, so each ancestor's origin is added: a child at 10,20
  // in a window at 100,50 starts at 110,70.
  RECT r = w->rect;
  for (Wnd* p = (w->style & WS_CHILD) ? W(w->parent) : nullptr; p;
       p = (p->style & WS_CHILD) ? W(p->parent) : nullptr) {
    r.left += p->rect.left;
    r.right += p->rect.left;
    r.top += p->rect.top;
    r.bottom += p->rect.top;
  }
  *rect = r;
  return TRUE;
}

// The client area is the full window size moved to 0,0; nothing is taken off for a frame or menu.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  Wnd* w = W(hwnd);
  if (!rect) return FALSE;
  if (hwnd == GetDesktopWindow()) {
    *rect = RECT{0, 0, 80 * kCellW, 25 * kCellH};
    return TRUE;
  }
  if (!w) return FALSE;
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

// A null argument matches anything. Class names ignore case, while the title must match exactly.
HWND FindWindow(LPCSTR className, LPCSTR windowName) {
  auto& d = D();
  for (HWND h : d.topLevel) {
    Wnd* w = W(h);
    if (!w) continue;
    if (className && Upper(className) != Upper(w->className)) continue;
    if (windowName && w->text != windowName) continue;
    return h;
  }
  // Remote windows are looked up by class alone, so a search that gives a title stays local.
  if (className && !windowName) return IpcFindRemote(className);
  return nullptr;
}
