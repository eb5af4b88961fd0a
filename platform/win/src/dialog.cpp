// Dialogs from templates, the dialog manager (IsDialogMessage), dialog item
// helpers and message boxes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/win/src/desk.h"

namespace cspwin {

namespace {

// Builds dialogs and message boxes from templates, steers their keyboard input and offers the
// Win32 calls that read and set their controls. A modal call creates the window hidden, sends it
// WM_INITDIALOG and runs a nested message loop until EndDialog marks it as ended; a modeless one
// hands the window to the caller, whose own loop must offer messages to IsDialogMessage. The
// result of a modal dialog is kept in a map beside the window, so the loop can still collect it
// when the window is already gone. Message boxes are templates laid out in memory with a small
// dialog procedure of their own, and take the same path.
std::map<HWND, INT_PTR>& EndResults() {
  static std::map<HWND, INT_PTR> r;
  return r;
}

// For these messages the dialog procedure's return value is itself the answer. For the others a
// nonzero return only says "handled" and the answer lies in dlgResult.
bool ReturnsDirectly(UINT msg) {
  return msg == WM_INITDIALOG || msg == WM_CTLCOLORSTATIC || msg == WM_GETDLGCODE;
}

// Gathers the direct children Tab may stop at, in the order of the child list. Nothing is cached,
// so a control that was hidden or disabled drops out at the next call.
std::vector<HWND> TabItems(HWND dialog) {
  std::vector<HWND> r;
  Wnd* d = W(dialog);
  if (!d) return r;
  for (HWND c : d->children) {
    Wnd* w = W(c);
    if (w && (w->style & WS_TABSTOP) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED))
      r.push_back(c);
  }
  return r;
}

// Moves the default look from one push button to another by rewriting only the low four style
// bits, which hold the button type. Check boxes and radio buttons match neither test and stay as
// they are.
void SetDefaultButton(Wnd* d, int id) {
  for (HWND c : d->children) {
    Wnd* w = W(c);
    if (!w || w->kind != Kind::Button) continue;
    DWORD t = w->style & 0x0F;
    if (t == BS_DEFPUSHBUTTON && w->id != id) w->style = (w->style & ~0x0Fu) | BS_PUSHBUTTON;
    if (t == BS_PUSHBUTTON && w->id == id) w->style = (w->style & ~0x0Fu) | BS_DEFPUSHBUTTON;
  }
  d->defId = id;
  FE().Changed();
}

// The focus for a radio button entered with Tab is the checked one of its
// group.
HWND CheckedOfGroup(HWND control) {
  Wnd* w = W(control);
  if (!w || w->kind != Kind::Button) return control;
  DWORD t = w->style & 0x0F;
  if (t != BS_RADIOBUTTON && t != BS_AUTORADIOBUTTON) return control;
  for (HWND h : RadioGroup(control))
    if (Wnd* o = W(h); o && o->check && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED))
      return h;
  // No button of the group is both checked and usable, so the one asked about gets the focus.
  return control;
}

// Returns the letter after the first single '&' in lower case, or 0 when there is none. A doubled
// '&' is a literal one and is skipped as a pair: "A && &B" gives 'b'. A '&' at the very end marks
// nothing.
int Mnemonic(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '&') {
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      // tolower is defined only for unsigned char values and EOF, so a letter above 127 must not
      // arrive as a negative char.
      return tolower(static_cast<unsigned char>(text[i + 1]));
    }
  }
  return 0;
}

// Acts on the first visible child whose text carries the letter: a button is focused and clicked,
// another control only focused, and a label passes the focus on. True means the key is used up;
// IsDialogMessage beeps for an Alt combination when it gets false.
bool HandleMnemonic(HWND dialog, int ch) {
  Wnd* d = W(dialog);
  if (!d) return false;
  ch = tolower(ch);
  auto& kids = d->children;
  for (size_t i = 0; i < kids.size(); ++i) {
    Wnd* w = W(kids[i]);
    if (!w || Mnemonic(w->text) != ch || !(w->style & WS_VISIBLE)) continue;
    bool isLabel =
        w->kind == Kind::Static || (w->kind == Kind::Button && (w->style & 0x0F) == BS_GROUPBOX);
    if (isLabel) {
      // The search starts behind the label, so "&Name" followed by an edit field puts the focus in
      // that field.
      for (size_t k = i + 1; k < kids.size(); ++k) {
        Wnd* n = W(kids[k]);
        if (n && (n->style & WS_TABSTOP) && InputAllowed(kids[k])) {
          DialogFocusControl(dialog, CheckedOfGroup(kids[k]));
          return true;
        }
      }
      // The label matched but nothing after it can take the focus. The key still counts as used,
      // and later controls with the same letter are not tried.
      return true;
    }
    // A control that may not take input does not claim the letter, so a later one with the same
    // mnemonic still can.
    if (!InputAllowed(kids[i])) continue;
    if (w->kind == Kind::Button) {
      SetFocus(kids[i]);
      ClickButton(kids[i]);
    } else {
      DialogFocusControl(dialog, kids[i]);
    }
    return true;
  }
  return false;
}

// A message box's buttons carry their mnemonics, so that Y and N answer a
// Yes/No box (and Alt+Y, Alt+N where the front end wants Alt).
std::string MessageButtonText(int id) {
  switch (id) {
    case IDYES:
      return "&Yes";
    case IDNO:
      return "&No";
    case IDRETRY:
      return "&Retry";
    case IDABORT:
      return "&Abort";
    case IDIGNORE:
      return "&Ignore";
  }
  return ButtonName(id);
}

INT_PTR CALLBACK MessageBoxDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND) {
    int id = LOWORD(wParam);
    // Escape and the close box both arrive as IDCANCEL, whether or not the box has such a button.
    if (id == IDCANCEL && !GetDlgItem(hwnd, IDCANCEL)) {
      // Escape: OK boxes answer OK; boxes without Cancel ignore it.
      if (GetDlgItem(hwnd, IDOK) && !GetDlgItem(hwnd, IDNO)) EndDialog(hwnd, IDOK);
      return TRUE;
    }
    // An id that no control of this box has is swallowed without ending it.
    if (GetDlgItem(hwnd, id)) EndDialog(hwnd, id);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// Offers each message to the program's dialog procedure first; a zero return means "not handled"
// and leads to the defaults below.
LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Wnd* w = W(hwnd);
  if (!w) return 0;
  if (DLGPROC p = w->dlgProc) {
    INT_PTR r = p(hwnd, msg, wParam, lParam);
    // The dialog procedure may have destroyed the window, so the handle is looked up again before
    // w is used.
    w = W(hwnd);
    if (r) {
      if (!w || ReturnsDirectly(msg)) return r;
      return w->dlgResult;
    }
    if (!w) return 0;
  }
  switch (msg) {
    case WM_CLOSE:
      // The close box becomes a Cancel command, so a program handles it and Escape in one place.
      // lParam is null when there is no Cancel button.
      PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                  reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
      return 0;
    case DM_GETDEFID:
      // The id goes in the low word and DC_HASDEFID in the high word. Zero means there is no
      // default, and Enter then falls back to IDOK in IsDialogMessage.
      return w->defId ? MAKELONG(w->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID:
      SetDefaultButton(w, static_cast<int>(wParam));
      return TRUE;
    case WM_SETFOCUS:
      if (W(w->lastFocus)) SetFocus(w->lastFocus);
      return 0;
    // For WM_GETDLGCODE the 0 means that the dialog itself claims no keys, so IsDialogMessage
    // handles Tab, Enter and Escape for it.
    case WM_INITDIALOG:
    case WM_COMMAND:
    case WM_GETDLGCODE:
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Creates the window and its controls, sends WM_INITDIALOG and sets the first focus. Returns null
// when the window or a control cannot be created, or when the procedure destroyed the dialog while
// initialising. A modal dialog is not shown here; RunModal does that.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& tpl, HWND owner,
                              DLGPROC proc, LPARAM param, bool modal) {
  RegisterBuiltinClasses();
  RECT orect{0, 0, 0, 0};
  if (W(owner)) GetWindowRect(TopLevelOf(owner), &orect);
  HWND top = W(owner) ? TopLevelOf(owner) : nullptr;
  // WS_VISIBLE is taken out so that nothing appears before WM_INITDIALOG has filled the controls,
  // and WS_CHILD because the dialog is a popup owned by top, not a part of it. The template's
  // position counts from the owner's corner, or from 0,0 without an owner.
  HWND h = CreateWindowEx(0, "#32770", tpl.caption.c_str(),
                          (tpl.style & ~WS_VISIBLE & ~WS_CHILD) | WS_POPUP,
                          orect.left + tpl.x * kPxPerDuX, orect.top + tpl.y * kPxPerDuY,
                          tpl.w * kPxPerDuX, tpl.h * kPxPerDuY, top, nullptr, instance, nullptr);
  Wnd* d = W(h);
  if (!d) return nullptr;
  d->dlgProc = proc;
  d->modal = modal;
  // A numbered template is called "#" plus its number, so 101 gives "#101"; a negative number
  // means that it goes by name.
  d->templateName =
      tpl.number >= 0 ? std::string("#").append(std::to_string(tpl.number)) : tpl.name;
  for (const ControlTemplate& c : tpl.controls) {
    HWND ch =
        CreateWindowEx(0, c.className.c_str(), c.text.c_str(), c.style, c.x * kPxPerDuX,
                       c.y * kPxPerDuY, c.w * kPxPerDuX, c.h * kPxPerDuY, h,
                       reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), instance, nullptr);
    // One control that cannot be created fails the whole dialog, and the half-built window is
    // destroyed.
    if (!ch) {
      fprintf(stderr, "dialog %s: control %d has an unknown class \"%s\"\n",
              d->templateName.c_str(), c.id, c.className.c_str());
      DestroyWindow(h);
      return nullptr;
    }
    Wnd* cw = W(ch);
    // The first default push button in template order sets defId; a later one does not replace it.
    if (cw->kind == Kind::Button && (c.style & 0x0F) == BS_DEFPUSHBUTTON && !d->defId)
      d->defId = c.id;
  }
  auto tabs = TabItems(h);
  HWND first = tabs.empty() ? nullptr : CheckedOfGroup(tabs.front());
  LRESULT r = SendMessage(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  // WM_INITDIALOG runs program code, which may have destroyed the dialog or called EndDialog, so
  // both are checked from here on.
  d = W(h);
  if (!d) return nullptr;
  // A procedure that placed the focus itself returns FALSE, and its choice is then left alone.
  if (r && first && W(first) && !d->ended) DialogFocusControl(h, first);
  if (!modal && (tpl.style & WS_VISIBLE) && !d->ended) ShowWindow(h, SW_SHOW);
  if (!modal && W(h)) RecordModelessOpened(h);
  return W(h) ? h : nullptr;
}

// Returns the value given to EndDialog, IDCANCEL when the loop ends without one, or -1 when the
// dialog does not exist. The dialog is destroyed here, so the caller must not use the handle
// afterwards.
INT_PTR RunModal(HWND dialog, HWND owner) {
  auto& d = D();
  Wnd* w = W(dialog);
  if (!w) return -1;
  d.modalStack.push_back(dialog);
  HWND top = W(owner) ? TopLevelOf(owner) : nullptr;
  bool disabledOwner = false;
  // Only an owner that was enabled is disabled and later enabled again, so a nested dialog does
  // not release a window that an outer one has locked.
  if (top && IsWindowEnabled(top)) {
    EnableWindow(top, FALSE);
    disabledOwner = true;
  }
  if (!w->ended) {
    ShowWindow(dialog, SW_SHOW);
    // WM_INITDIALOG may have placed the focus already; the first tab stop is chosen only when the
    // focus lies outside the dialog.
    if (!GetFocus() || !IsInside(dialog, GetFocus())) {
      auto tabs = TabItems(dialog);
      if (!tabs.empty()) DialogFocusControl(dialog, CheckedOfGroup(tabs.front()));
    }
  }
  bool quit = false;
  int quitCode = 0;
  bool closedForEnd = false;
  while (W(dialog) && !W(dialog)->ended) {
    // The flag limits this to one WM_CLOSE, so a dialog that refuses to close is not flooded with
    // requests.
    if (!closedForEnd && ProgramEndRequested()) {
      // The program is to end: the dialog is closed as its close box would.
      closedForEnd = true;
      PostMessage(dialog, WM_CLOSE, 0, 0);
    }
    MSG m;
    if (!GetMessage(&m, nullptr, 0, 0)) {
      quit = true;
      quitCode = static_cast<int>(m.wParam);
      break;
    }
    if (!IsDialogMessage(dialog, &m)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  }
  INT_PTR result = IDCANCEL;
  // The entry is removed with the read, so a later dialog that gets the same handle value cannot
  // inherit this result.
  if (auto it = EndResults().find(dialog); it != EndResults().end()) {
    result = it->second;
    EndResults().erase(it);
  }
  std::erase(d.modalStack, dialog);
  if (disabledOwner && W(top)) EnableWindow(top, TRUE);
  // The transcript line needs the text and the box data of the window, so it is written before
  // DestroyWindow.
  if (Wnd* e = W(dialog)) {
    if (e->msgBox) {
      TranscriptLine(DescribeMessageBox(*e->msgBox) + " -> " +
                     ButtonName(static_cast<int>(result)));
    } else {
      TranscriptLine("dialog " + Quote(e->text) + " ended " + std::to_string(result));
    }
    DestroyWindow(dialog);
  }
  if (disabledOwner && W(top)) {
    d.active = top;
    Wnd* t = W(top);
    if (t->kind == Kind::Dialog && W(t->lastFocus))
      SetFocus(t->lastFocus);
    else if (!GetFocus())
      SetFocus(top);
  }
  // This loop has consumed the WM_QUIT. Posting it again lets the loops outside, such as an outer
  // dialog's or the program's main loop, end as well.
  if (quit) PostQuitMessage(quitCode);
  return result;
}

}  // namespace cspwin

using namespace cspwin;

INT_PTR DialogBoxParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                       LPARAM initParam) {
  const DialogTemplate* tpl = FindDialogTemplate(instance, templateName);
  if (!tpl) {
    fprintf(stderr, "dialog %s: no such dialog template\n", ResourceName(templateName).c_str());
    return -1;
  }
  HWND h = CreateDialogFromTemplate(instance, *tpl, owner, proc, initParam, true);
  if (!h) return -1;
  return RunModal(h, owner);
}

INT_PTR DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc) {
  return DialogBoxParam(instance, templateName, owner, proc, 0);
}

HWND CreateDialogParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                       LPARAM initParam) {
  const DialogTemplate* tpl = FindDialogTemplate(instance, templateName);
  if (!tpl) {
    fprintf(stderr, "dialog %s: no such dialog template\n", ResourceName(templateName).c_str());
    return nullptr;
  }
  return CreateDialogFromTemplate(instance, *tpl, owner, proc, initParam, false);
}

HWND CreateDialog(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc) {
  return CreateDialogParam(instance, templateName, owner, proc, 0);
}

// Only marks the dialog as ended, so code after the call in the dialog procedure still runs.
// RunModal sees the flag once the current message is done; a modeless dialog is hidden, and
// destroying it is left to the program.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  Wnd* w = W(dialog);
  if (!w || w->kind != Kind::Dialog) return FALSE;
  w->ended = true;
  w->endResult = result;
  if (w->modal) {
    EndResults()[dialog] = result;
  } else {
    ShowWindow(dialog, SW_HIDE);
  }
  return TRUE;
}

// Exact ids are tried on all children before the 16-bit comparison, so a true match wins wherever
// it stands. Of several equal ids the first child is returned.
HWND GetDlgItem(HWND dialog, int id) {
  Wnd* d = W(dialog);
  if (!d) return nullptr;
  for (HWND c : d->children)
    if (Wnd* w = W(c); w && w->id == id) return c;
  // Ids are 16-bit in templates: -1 and 0xFFFF are the same.
  for (HWND c : d->children)
    if (Wnd* w = W(c); w && (w->id & 0xFFFF) == (id & 0xFFFF)) return c;
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Wnd* w = W(hwnd);
  return w ? w->id : 0;
}

UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size) {
  // Emptied first, so the caller has a valid string even when the control does not exist.
  if (buffer && size > 0) buffer[0] = 0;
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  return static_cast<UINT>(GetWindowText(c, buffer, size));
}

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowText(c, text) : FALSE;
}

// Reads a decimal number with spaces allowed around it. Failure also returns 0, so only
// *translated tells a real 0 from text that is no number.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  char buf[64];
  GetWindowText(c, buf, sizeof buf);
  const char* p = buf;
  while (*p == ' ') ++p;
  bool neg = false;
  if (isSigned && *p == '-') {
    neg = true;
    ++p;
  }
  if (!isdigit(static_cast<unsigned char>(*p))) return 0;
  unsigned long long v = 0;
  while (isdigit(static_cast<unsigned char>(*p))) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checked after each digit, so v cannot come near the 64-bit limit. The signed bound is
    // 2147483648, one above the largest int, because that value is valid behind a minus; without
    // one it is turned down after the loop.
    if (v > (isSigned ? 0x80000000ULL : 0xFFFFFFFFULL)) return 0;
    ++p;
  }
  while (*p == ' ') ++p;
  // Leftover text, as in "12a", makes the whole entry invalid instead of giving 12.
  if (*p) return 0;
  if (isSigned && !neg && v > 0x7FFFFFFFULL) return 0;
  if (translated) *translated = TRUE;
  // Negating in 64 bits avoids overflow for 2147483648; "-5" gives 0xFFFFFFFB, which reads as -5
  // when taken as int.
  return neg ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  return SetDlgItemText(dialog, id, s.c_str());
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessage(c, msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessage(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessage(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
  Wnd* d = W(dialog);
  if (!d) return FALSE;
  // Loops over a copy, since the messages sent run window procedures that could change the child
  // list.
  for (HWND c : std::vector<HWND>(d->children)) {
    Wnd* w = W(c);
    if (w && w->id >= firstId && w->id <= lastId)
      SendMessage(c, BM_SETCHECK, w->id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  auto tabs = TabItems(dialog);
  if (tabs.empty()) return nullptr;
  // A control inside a radio group counts as the group's first tab stop.
  auto it = std::find(tabs.begin(), tabs.end(), control);
  if (it == tabs.end()) {
    for (HWND h : RadioGroup(control)) {
      it = std::find(tabs.begin(), tabs.end(), h);
      if (it != tabs.end()) break;
    }
  }
  // Neither the control nor its group has a tab stop, so the walk starts at the end that the
  // direction enters.
  if (it == tabs.end()) return previous ? tabs.back() : tabs.front();
  size_t i = static_cast<size_t>(it - tabs.begin());
  size_t n = tabs.size();
  // n is added before the subtraction because i is unsigned: back from the first of 4 items, (0 +
  // 4 - 1) % 4 gives 3, the last.
  HWND next = previous ? tabs[(i + n - 1) % n] : tabs[(i + 1) % n];
  return CheckedOfGroup(next);
}

// TRUE means the message is finished, dispatching included, and the caller must not dispatch it
// again. FALSE means that it belongs to a window outside the dialog. Keys that the control claims
// through WM_GETDLGCODE leave the switch and are dispatched like other messages.
BOOL IsDialogMessage(HWND dialog, LPMSG msg) {
  Wnd* d = W(dialog);
  if (!d || !msg) return FALSE;
  if (msg->hwnd != dialog && !IsInside(dialog, msg->hwnd)) return FALSE;
  HWND target = msg->hwnd;
  switch (msg->message) {
    case WM_KEYDOWN: {
      LRESULT code = SendMessage(target, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
      if (code & DLGC_WANTALLKEYS) break;
      switch (msg->wParam) {
        case VK_TAB: {
          if (code & DLGC_WANTTAB) break;
          HWND next = GetNextDlgTabItem(dialog, GetFocus(), (msg->lParam & kKeyShift) != 0);
          if (next) DialogFocusControl(dialog, next);
          return TRUE;
        }
        case VK_ESCAPE:
          SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                      reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
          return TRUE;
        case VK_RETURN: {
          int id;
          // A focused push button is pressed by Enter itself; from other controls Enter goes to
          // the dialog's default button.
          if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
            id = GetDlgCtrlID(target);
          } else {
            LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
            id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
          }
          HWND b = GetDlgItem(dialog, id);
          // A default button that may not take input blocks Enter with a beep. When no control has
          // the id, the command is still sent, with a null lParam.
          if (b && !InputAllowed(b)) {
            FE().Beep();
            return TRUE;
          }
          SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(b));
          return TRUE;
        }
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT: {
          if (code & DLGC_WANTARROWS) break;
          auto group = RadioGroup(target);
          std::erase_if(group, [](HWND h) {
            Wnd* w = W(h);
            return !InputAllowed(h) || w->kind == Kind::Static ||
                   (w->kind == Kind::Button && (w->style & 0x0F) == BS_GROUPBOX);
          });
          auto it = std::find(group.begin(), group.end(), target);
          if (group.size() > 1 && it != group.end()) {
            size_t i = static_cast<size_t>(it - group.begin());
            bool back = msg->wParam == VK_UP || msg->wParam == VK_LEFT;
            // Adding size - 1 steps back without going below zero: in a group of 3, back from 0
            // gives 2 and forward from 2 gives 0.
            HWND next = group[(i + (back ? group.size() - 1 : 1)) % group.size()];
            SetFocus(next);
            Wnd* n = W(next);
            if (n && n->kind == Kind::Button && (n->style & 0x0F) == BS_AUTORADIOBUTTON)
              ClickButton(next);
          }
          return TRUE;
        }
      }
      break;
    }
    case WM_CHAR: {
      LRESULT code = SendMessage(target, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
      if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) break;
      if (msg->wParam == ' ' && (code & DLGC_BUTTON)) break;
      if (msg->wParam > ' ' && HandleMnemonic(dialog, static_cast<int>(msg->wParam))) return TRUE;
      // The control has not asked for characters, so this one is swallowed even when no mnemonic
      // matched.
      return TRUE;
    }
    // The control is not asked here, so Alt with a letter works as a mnemonic even from an edit
    // field.
    case WM_SYSCHAR:
      if (!HandleMnemonic(dialog, static_cast<int>(msg->wParam))) FE().Beep();
      return TRUE;
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  return TRUE;
}

// Returns the id of the button that ended the box, or 0 when it could not be created. A null
// caption becomes "Error", while an empty one is kept.
int MessageBoxNum(HWND owner, LPCSTR text, LPCSTR caption, UINT type, int number) {
  RegisterBuiltinClasses();
  RecordShownDialogChanges();
  auto info = std::make_unique<MsgBoxInfo>();
  info->text = text ? text : "";
  info->caption = caption ? caption : "Error";
  info->type = type;
  info->number = number;

  std::vector<int> buttons;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      buttons = {IDOK, IDCANCEL};
      break;
    case MB_YESNOCANCEL:
      buttons = {IDYES, IDNO, IDCANCEL};
      break;
    case MB_YESNO:
      buttons = {IDYES, IDNO};
      break;
    case MB_RETRYCANCEL:
      buttons = {IDRETRY, IDCANCEL};
      break;
    default:
      buttons = {IDOK};
      break;
  }
  // Layout in dialog units: the text wrapped at 60 characters, the buttons
  // in a row below it.
  std::vector<std::string> lines;
  {
    std::istringstream in(info->text);
    std::string l;
    while (std::getline(in, l)) {
      while (l.size() > 60) {
        size_t cut = l.rfind(' ', 60);
        // A word without a usable space in the first 60 characters is cut hard at 60. Otherwise
        // the line ends before the space, and the rest starts behind it.
        if (cut == std::string::npos || cut == 0) cut = 60;
        lines.push_back(l.substr(0, cut));
        l = l.substr(cut == 60 ? 60 : cut + 1);
      }
      lines.push_back(l);
    }
    // An empty text yields no line at all; one blank line keeps the text area 8 units high.
    if (lines.empty()) lines.push_back("");
  }
  size_t widest = 0;
  for (auto& l : lines) widest = std::max(widest, l.size());
  int textW = static_cast<int>(widest) * 4 + 8;
  // Buttons are 44 units wide and 48 apart, so the last gap is taken off: two buttons need 2 * 48
  // - 4 = 92.
  int buttonsW = static_cast<int>(buttons.size()) * 48 - 4;
  int w =
      std::max({textW + 36, buttonsW + 16, static_cast<int>(info->caption.size()) * 4 + 24, 120});
  int textH = static_cast<int>(lines.size()) * 8;
  DialogTemplate tpl;
  tpl.name = "MessageBox";
  tpl.caption = info->caption;
  tpl.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  tpl.w = w;
  tpl.h = textH + 36;
  tpl.x = 20;
  tpl.y = 20;
  ControlTemplate st;
  st.className = "STATIC";
  st.id = 0xFFFF;
  st.text = info->text;
  st.style = WS_CHILD | WS_VISIBLE | SS_LEFT;
  st.x = 28;
  st.y = 8;
  st.w = w - 36;
  st.h = textH;
  tpl.controls.push_back(st);
  int def = (type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
  // Centres the row: 30 characters of text make w = 30 * 4 + 8 + 36 = 164, and two buttons then
  // start at (164 - 92) / 2 = 36.
  int x = (w - buttonsW) / 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    ControlTemplate b;
    b.className = "BUTTON";
    b.id = buttons[i];
    b.text = MessageButtonText(buttons[i]);
    b.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
              (static_cast<int>(i) == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    if (i == 0) b.style |= WS_GROUP;
    b.x = x + static_cast<int>(i) * 48;
    b.y = textH + 16;
    b.w = 44;
    b.h = 14;
    tpl.controls.push_back(b);
  }
  HWND h = CreateDialogFromTemplate(nullptr, tpl, W(owner) ? owner : nullptr, MessageBoxDlgProc, 0,
                                    true);
  if (!h) return 0;
  // Attached before RunModal, which shows the box and later writes the transcript line from this
  // data.
  W(h)->msgBox = std::move(info);
  // Creation put the focus on the first button, but the default may be the second.
  SetFocus(GetDlgItem(h, buttons[def]));
  return static_cast<int>(RunModal(h, W(owner) ? owner : nullptr));
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return MessageBoxNum(owner, text, caption, type, 0);
}

BOOL MessageBeep(UINT) {
  FE().Beep();
  return TRUE;
}
