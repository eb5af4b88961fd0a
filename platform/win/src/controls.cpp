// The built-in controls: buttons, edits, static texts, list boxes and
// scroll bars, with the messages and notifications the programs use.
#include <algorithm>
#include <cstring>

#include "platform/win/src/desk.h"

namespace cspwin {

namespace {

// Window procedures for the built-in control kinds turn messages into changes of the shared Wnd
// record, where each control's state lives. A change of what is shown ends in FE().Changed(), so
// the front end redraws from the record. Events the program should hear of go to the parent
// through Notify, or as scroll messages for scroll bars. User input and program calls meet in a
// few helpers: ClickButton for buttons, EditReplace for text, UserSelect for lists. These update
// the record before notifying, because the parent's handler may read the control at once.
DWORD ButtonType(const Wnd* w) { return w->style & 0x0F; }

bool IsRadio(const Wnd* w) {
  return w->kind == Kind::Button &&
         (ButtonType(w) == BS_RADIOBUTTON || ButtonType(w) == BS_AUTORADIOBUTTON);
}

}  // namespace

// Walks back from the control to the nearest sibling with WS_GROUP, or to the first child, then
// forward until the next WS_GROUP. With children A (group), B, C, D (group), asking for C gives A,
// B, C. The result holds whatever controls lie in that span, not just radio buttons, so callers
// must filter. It is empty for an unknown handle or a control without a parent.
std::vector<HWND> RadioGroup(HWND control) {
  std::vector<HWND> group;
  Wnd* w = W(control);
  Wnd* p = w ? W(w->parent) : nullptr;
  if (!p) return group;
  auto& kids = p->children;
  auto it = std::find(kids.begin(), kids.end(), control);
  if (it == kids.end()) return group;
  size_t i = static_cast<size_t>(it - kids.begin());
  size_t start = i;
  while (start > 0 && !(W(kids[start])->style & WS_GROUP)) --start;
  for (size_t k = start; k < kids.size(); ++k) {
    Wnd* c = W(kids[k]);
    // The first member is exempt, as it normally carries WS_GROUP itself and would end the group
    // before it began.
    if (k > start && (c->style & WS_GROUP)) break;
    group.push_back(kids[k]);
  }
  return group;
}

// The auto styles change their check state before BN_CLICKED goes out, so the parent's handler
// reads the new state. Other styles only notify and leave any check mark to the program. A button
// that may not take input ignores the click, even one made by BM_CLICK.
void ClickButton(HWND button) {
  Wnd* w = W(button);
  if (!w || !InputAllowed(button)) return;
  DWORD t = ButtonType(w);
  if (t == BS_AUTOCHECKBOX) {
    SendMessage(button, BM_SETCHECK, w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  } else if (t == BS_AUTORADIOBUTTON) {
    // The other radio buttons are cleared before this one is set, so two are never checked by this
    // step. Each handle is looked up again because handling a message may change the windows.
    for (HWND h : RadioGroup(button)) {
      Wnd* o = W(h);
      if (o && IsRadio(o) && h != button && o->check) SendMessage(h, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    SendMessage(button, BM_SETCHECK, BST_CHECKED, 0);
  }
  Notify(button, BN_CLICKED);
}

HWND DialogFocusControl(HWND dialog, HWND control) {
  Wnd* c = W(control);
  if (!c) return nullptr;
  HWND old = SetFocus(control);
  // EM_SETSEL takes a negative end as the text length, so the whole text is selected and the next
  // typed character replaces it.
  if (c->kind == Kind::Edit) SendMessage(control, EM_SETSEL, 0, -1);
  (void)dialog;
  return old;
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Wnd* w = W(hwnd);
  if (!w) return 0;
  switch (msg) {
    case BM_GETCHECK:
      return w->check;
    case BM_SETCHECK:
      w->check = static_cast<UINT>(wParam);
      FE().Changed();
      return 0;
    case BM_GETSTATE:
      return w->check;
    case BM_SETSTYLE:
      // Only the low word, which holds the button's own style bits, is replaced; window bits such
      // as WS_VISIBLE in the high word survive. Style 0x50010000 with wParam 1 becomes 0x50010001.
      w->style = (w->style & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFF);
      FE().Changed();
      return 0;
    case BM_CLICK:
      ClickButton(hwnd);
      return 0;
    case WM_GETDLGCODE: {
      DWORD t = ButtonType(w);
      if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (t == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (t == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    }
    case WM_CHAR:
      if (wParam == ' ') ClickButton(hwnd);
      return 0;
    case WM_LBUTTONUP:
      ClickButton(hwnd);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      FE().Changed();
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_GETDLGCODE) return DLGC_STATIC;
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Edit
// ---------------------------------------------------------------------------
namespace {

// The parent's handlers run in here, so callers finish their changes to the text and selection
// first.
void EditChanged(HWND hwnd) {
  FE().Changed();
  Notify(hwnd, EN_UPDATE);
  Notify(hwnd, EN_CHANGE);
}

// Text can become shorter than the stored offsets, and std::string::replace throws when its start
// lies past the end. The two offsets are not put in order here; users take min and max.
void EditClampSel(Wnd* w) {
  w->selStart = std::min(w->selStart, w->text.size());
  w->selEnd = std::min(w->selEnd, w->text.size());
}

// Replaces the selection with s as far as the text limit allows; false when
// nothing fitted.
bool EditReplace(Wnd* w, std::string s) {
  EditClampSel(w);
  size_t a = std::min(w->selStart, w->selEnd), b = std::max(w->selStart, w->selEnd);
  // Room is the limit less the text that stays. With limit 10, 8 characters and 3 of them
  // selected, 5 stay and 5 fit, so a 7-character s is cut to 5. The comparison comes first because
  // the sizes are unsigned and the subtraction would wrap when more text stays than the limit
  // allows.
  size_t room = w->limit > w->text.size() - (b - a) ? w->limit - (w->text.size() - (b - a)) : 0;
  if (s.size() > room) s.resize(room);
  // With a selection, an empty s still goes on: that is how deletion works.
  if (s.empty() && a == b) return false;
  w->text.replace(a, b - a, s);
  w->selStart = w->selEnd = a + s.size();
  return true;
}

}  // namespace

// selEnd is the moving end, from which the arrow keys step. ES_READONLY is tested only for typed
// characters and the Delete key, so the program can still change a read-only edit through
// WM_SETTEXT and EM_REPLACESEL.
LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Wnd* w = W(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_SETTEXT:
      w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      if (w->text.size() > w->limit) w->text.resize(w->limit);
      w->selStart = w->selEnd = 0;
      // Text set by the program is announced like typed text, so a parent that sets text while
      // handling EN_CHANGE must expect a further notification.
      EditChanged(hwnd);
      return TRUE;
    case WM_GETDLGCODE:
      if (w->style & ES_MULTILINE)
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | DLGC_WANTALLKEYS;
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case EM_LIMITTEXT:
      // Lowering the limit does not cut the present text; it counts at the next insertion or
      // WM_SETTEXT.
      w->limit = wParam ? static_cast<size_t>(wParam) : 0x7FFFFFFE;
      return 0;
    case EM_SETREADONLY:
      if (wParam)
        w->style |= ES_READONLY;
      else
        w->style &= ~ES_READONLY;
      FE().Changed();
      return TRUE;
    case EM_GETSEL: {
      EditClampSel(w);
      DWORD a = static_cast<DWORD>(std::min(w->selStart, w->selEnd));
      DWORD b = static_cast<DWORD>(std::max(w->selStart, w->selEnd));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = a;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = b;
      // The return value has 16 bits for each offset, so positions above 65535 come back whole
      // only through the two pointers.
      return MAKELONG(a, b);
    }
    case EM_SETSEL: {
      long a = static_cast<long>(static_cast<intptr_t>(wParam));
      long b = static_cast<long>(lParam);
      long n = static_cast<long>(w->text.size());
      // A start of -1 drops the selection and leaves the caret at its end.
      if (a == -1) {
        w->selStart = w->selEnd = std::min(w->selEnd, w->text.size());
      } else {
        // An end that is negative or past the text means the end of the text: with 5 characters,
        // (2, -1) selects 2 to 5.
        if (b < 0 || b > n) b = n;
        if (a > n) a = n;
        w->selStart = static_cast<size_t>(a);
        w->selEnd = static_cast<size_t>(b);
      }
      FE().Changed();
      return 0;
    }
    case EM_REPLACESEL: {
      std::string s = lParam ? reinterpret_cast<const char*>(lParam) : "";
      if (EditReplace(w, s)) EditChanged(hwnd);
      return 0;
    }
    case WM_CHAR: {
      if (w->style & ES_READONLY) return 0;
      char c = static_cast<char>(wParam);
      if (c == '\b') {
        EditClampSel(w);
        // Without a selection, Backspace first selects the character to the left, so the same
        // replacement deletes it. In "abc" with the caret at 3, the selection becomes 2 to 3 and
        // the caret ends at 2.
        if (w->selStart == w->selEnd) {
          if (w->selStart == 0) return 0;
          w->selStart--;
        }
        if (EditReplace(w, "")) EditChanged(hwnd);
        return 0;
      }
      // The cast matters where char is signed: characters from 128 up would be negative and
      // dropped here as control characters.
      if (static_cast<unsigned char>(c) < 32) return 0;
      if ((w->style & ES_NUMBER) && !isdigit(static_cast<unsigned char>(c))) {
        FE().Beep();
        return 0;
      }
      if (w->style & ES_UPPERCASE) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (w->style & ES_LOWERCASE) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      // For a single character, false means that the limit is reached and nothing is selected to
      // make way.
      if (EditReplace(w, std::string(1, c)))
        EditChanged(hwnd);
      else
        FE().Beep();
      return 0;
    }
    case WM_KEYDOWN: {
      EditClampSel(w);
      size_t n = w->text.size();
      switch (wParam) {
        case VK_LEFT:
          // The caret moves from selEnd and the selection collapses: with 2 to 5 selected, Left
          // goes to 4.
          w->selStart = w->selEnd = w->selEnd > 0 ? w->selEnd - 1 : 0;
          break;
        case VK_RIGHT:
          w->selStart = w->selEnd = std::min(w->selEnd + 1, n);
          break;
        case VK_HOME:
          w->selStart = w->selEnd = 0;
          break;
        case VK_END:
          w->selStart = w->selEnd = n;
          break;
        case VK_DELETE:
          if (w->style & ES_READONLY) return 0;
          // Like Backspace, but the selection grows to the right. At the end of the text there is
          // nothing to delete, so no notification is sent.
          if (w->selStart == w->selEnd) {
            if (w->selEnd >= n) return 0;
            w->selEnd++;
          }
          if (EditReplace(w, "")) EditChanged(hwnd);
          return 0;
        default:
          return 0;
      }
      FE().Changed();
      return 0;
    }
    case WM_SETFOCUS:
      Notify(hwnd, EN_SETFOCUS);
      FE().Changed();
      return 0;
    case WM_KILLFOCUS:
      Notify(hwnd, EN_KILLFOCUS);
      FE().Changed();
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// List box
// ---------------------------------------------------------------------------
std::string ListItemText(const Wnd* w, const std::string& s) {
  std::vector<int> stops;  // in characters
  if (w->style & LBS_USETABSTOPS) {
    // A second value of -1 is the mark LB_SETTABSTOPS leaves for one repeated distance: 32 units
    // give stops at 8, 16, 24 and so on. The minimum of 1 keeps the stops increasing for distances
    // below 4 units.
    if (w->tabStops.size() == 2 && w->tabStops[1] == -1) {
      int every = std::max(1, w->tabStops[0] / 4);
      for (int k = 1; k < 64; ++k) stops.push_back(k * every);
    } else {
      // A stop between two cells goes to the nearer one (30 units: 8
      // characters), so a column as wide as its dialog units still fits.
      for (int t : w->tabStops) stops.push_back((t + 2) / 4);
    }
    if (stops.empty())
      for (int k = 1; k < 64; ++k) stops.push_back(k * 8);  // every 32 dialog units
  }
  std::string r;
  for (char c : s) {
    if (c != '\t') {
      r += c;
      continue;
    }
    int at = static_cast<int>(r.size());
    int next = -1;
    // The first larger stop wins, so the stops must be in ascending order.
    for (int st : stops)
      if (st > at) {
        next = st;
        break;
      }
    // Past the last stop, or without tab stops: one blank.
    if (next < 0) next = at + 1;
    r.append(static_cast<size_t>(next - at), ' ');
  }
  return r;
}

namespace {

// Counts whole rows only: 100 pixels hold 6 rows of 16. At least 1 is returned, so the scrolling
// arithmetic always has a row to work with.
int VisibleRows(const Wnd* w) {
  return std::max(1, static_cast<int>((w->rect.bottom - w->rect.top) / kCellH));
}

void EnsureVisible(Wnd* w) {
  if (w->curSel < 0) return;
  int rows = VisibleRows(w);
  if (w->curSel < w->topIndex) w->topIndex = w->curSel;
  // Scrolls no further than needed: with 5 rows, top 0 and selection 7, the top becomes 3 and rows
  // 3 to 7 show.
  if (w->curSel >= w->topIndex + rows) w->topIndex = w->curSel - rows + 1;
}

// To be called after the items or the selection change. It pulls topIndex back inside a shortened
// list, and holds back the repaint while WM_SETREDRAW has switched drawing off.
void ListChanged(Wnd* w) {
  int n = static_cast<int>(w->items.size());
  if (w->topIndex >= n) w->topIndex = std::max(0, n - 1);
  if (w->redraw) FE().Changed();
}

// The path for keys and the mouse. Unlike LB_SETCURSEL it clamps a bad index and sends
// LBN_SELCHANGE, though only when the selection really moved. The empty list must leave first,
// since clamp needs a lower bound no greater than the upper one. The caller must pass a live list
// box.
void UserSelect(HWND hwnd, int index) {
  Wnd* w = W(hwnd);
  int n = static_cast<int>(w->items.size());
  if (n == 0) return;
  index = std::clamp(index, 0, n - 1);
  bool changed = index != w->curSel;
  w->curSel = index;
  EnsureVisible(w);
  FE().Changed();
  if (changed && (w->style & LBS_NOTIFY)) Notify(hwnd, LBN_SELCHANGE);
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Wnd* w = W(hwnd);
  if (!w) return 0;
  // Counted before the message is handled, so after an insertion or removal n is still the old
  // count; LB_DELETESTRING therefore returns n - 1.
  int n = static_cast<int>(w->items.size());
  switch (msg) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      std::string s = lParam ? reinterpret_cast<const char*>(lParam) : "";
      int at;
      if (msg == LB_ADDSTRING) {
        at = n;
        // Equal strings are passed over, so a new one goes after those already there: adding "BEE"
        // to "Ant", "bee", "Cat" returns 2. LB_INSERTSTRING does not look at LBS_SORT and can
        // break the order.
        if (w->style & LBS_SORT) {
          at = 0;
          while (at < n && CompareNoCase(w->items[at].text, s) <= 0) ++at;
        }
      } else {
        at = static_cast<int>(static_cast<intptr_t>(wParam));
        if (at == -1) at = n;
        if (at < 0 || at > n) return LB_ERR;
      }
      w->items.insert(w->items.begin() + at, ListItem{s, 0});
      // Keeps the same item selected when one is inserted at or above it: selection 2 becomes 3
      // after an insertion at 2.
      if (w->curSel >= at) w->curSel++;
      ListChanged(w);
      return at;
    }
    case LB_DELETESTRING: {
      int i = static_cast<int>(static_cast<intptr_t>(wParam));
      if (i < 0 || i >= n) return LB_ERR;
      w->items.erase(w->items.begin() + i);
      // Removing the selected item leaves none selected; for a later one the index follows its
      // item down by one. The parent is not notified.
      if (w->curSel == i)
        w->curSel = -1;
      else if (w->curSel > i)
        w->curSel--;
      ListChanged(w);
      return n - 1;
    }
    case LB_RESETCONTENT:
      w->items.clear();
      w->curSel = -1;
      w->topIndex = 0;
      ListChanged(w);
      return 0;
    case LB_SETCURSEL: {
      int i = static_cast<int>(static_cast<intptr_t>(wParam));
      // Passing -1 is the way to clear the selection, so LB_ERR is then the expected result.
      if (i < 0 || i >= n) {
        w->curSel = -1;
        ListChanged(w);
        return LB_ERR;
      }
      w->curSel = i;
      EnsureVisible(w);
      ListChanged(w);
      return i;
    }
    case LB_GETCURSEL:
      return w->curSel;
    case LB_SETSEL: {
      // The index is in lParam and the on/off flag in wParam. Switching off affects only the
      // selected item or, with -1, whatever is selected.
      int i = static_cast<int>(lParam);
      if (i < -1 || i >= n) return LB_ERR;
      if (wParam)
        w->curSel = i;
      else if (i == -1 || w->curSel == i)
        w->curSel = -1;
      ListChanged(w);
      return 0;
    }
    case LB_GETSEL: {
      int i = static_cast<int>(static_cast<intptr_t>(wParam));
      if (i < 0 || i >= n) return LB_ERR;
      return w->curSel == i ? 1 : 0;
    }
    case LB_GETTEXT: {
      int i = static_cast<int>(static_cast<intptr_t>(wParam));
      if (i < 0 || i >= n || !lParam) return LB_ERR;
      const std::string& s = w->items[i].text;
      // The message carries no buffer size: the caller must provide the length from LB_GETTEXTLEN
      // plus one byte for the terminator.
      memcpy(reinterpret_cast<char*>(lParam), s.c_str(), s.size() + 1);
      return static_cast<LRESULT>(s.size());
    }
    case LB_GETTEXTLEN: {
      int i = static_cast<int>(static_cast<intptr_t>(wParam));
      if (i < 0 || i >= n) return LB_ERR;
      return static_cast<LRESULT>(w->items[i].text.size());
    }
    case LB_GETCOUNT:
      return n;
    case LB_GETTOPINDEX:
      return w->topIndex;
    case LB_SETTOPINDEX: {
      int i = static_cast<int>(static_cast<intptr_t>(wParam));
      // The lower bound of 1 lets an empty list accept index 0.
      if (i < 0 || i >= std::max(n, 1)) return LB_ERR;
      // As far as the item goes, but the list stays full: asking for the
      // last item shows the last page, not one line.
      w->topIndex = std::min(i, std::max(0, n - VisibleRows(w)));
      ListChanged(w);
      return 0;
    }
    case LB_FINDSTRING: {
      std::string s = lParam ? reinterpret_cast<const char*>(lParam) : "";
      int start = static_cast<int>(static_cast<intptr_t>(wParam));
      // Looks for a prefix, ignoring case, from the item after start, wraps round and tries start
      // itself last: with 4 items and start 2 the order is 3, 0, 1, 2. A start of -1 begins at
      // item 0. In an empty list the loop does not run, so the remainder by n is never taken.
      for (int k = 1; k <= n; ++k) {
        int i = ((start < 0 ? -1 : start) + k) % n;
        if (i < 0) i += n;
        const std::string& t = w->items[i].text;
        if (t.size() >= s.size() && CompareNoCase(t.substr(0, s.size()), s) == 0) return i;
      }
      return LB_ERR;
    }
    case LB_GETITEMDATA: {
      int i = static_cast<int>(static_cast<intptr_t>(wParam));
      if (i < 0 || i >= n) return LB_ERR;
      return w->items[i].data;
    }
    case LB_SETITEMDATA: {
      int i = static_cast<int>(static_cast<intptr_t>(wParam));
      if (i < 0 || i >= n) return LB_ERR;
      w->items[i].data = lParam;
      return 0;
    }
    case LB_SETTABSTOPS: {
      w->tabStops.clear();
      const int* stops = reinterpret_cast<const int*>(lParam);
      if (wParam == 1 && stops) {
        w->tabStops.push_back(stops[0]);  // one value: every that many units
        w->tabStops.push_back(-1);
      } else {
        // A count of 0 or a null pointer leaves no stops, and ListItemText then uses its default
        // spacing.
        for (WPARAM i = 0; stops && i < wParam; ++i) w->tabStops.push_back(stops[i]);
      }
      FE().Changed();
      return TRUE;
    }
    case WM_SETREDRAW:
      w->redraw = wParam != 0;
      // One repaint shows all the changes made while drawing was off.
      if (w->redraw) FE().Changed();
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
      int rows = VisibleRows(w);
      int cur = w->curSel < 0 ? 0 : w->curSel;
      switch (wParam) {
        case VK_UP:
          // With nothing selected, Up and Down both pick the first item. Otherwise the index may
          // run past either end, as UserSelect clamps it.
          UserSelect(hwnd, w->curSel < 0 ? 0 : cur - 1);
          break;
        case VK_DOWN:
          UserSelect(hwnd, w->curSel < 0 ? 0 : cur + 1);
          break;
        case VK_PRIOR:
          UserSelect(hwnd, cur - (rows - 1));
          break;
        case VK_NEXT:
          // A page is one row less than what is visible, to keep a row of context: with 5 rows,
          // item 10 leads to 14.
          UserSelect(hwnd, cur + (rows - 1));
          break;
        case VK_HOME:
          UserSelect(hwnd, 0);
          break;
        case VK_END:
          UserSelect(hwnd, n - 1);
          break;
      }
      return 0;
    }
    case WM_CHAR: {
      char c = static_cast<char>(wParam);
      if (static_cast<unsigned char>(c) <= 32 || n == 0) return 0;
      std::string s(1, c);
      // Searching on from the selection makes repeated presses of one letter step through the
      // items that begin with it. If the selected item is the only match, it is found again and no
      // notification follows.
      int i = static_cast<int>(
          SendMessage(hwnd, LB_FINDSTRING, w->curSel, reinterpret_cast<LPARAM>(s.c_str())));
      if (i >= 0) UserSelect(hwnd, i);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(hwnd);
      // The high word is the y position in pixels from the top of the list: y 40 is row 2, counted
      // from topIndex. A click below the last item takes the focus but keeps the selection.
      int row = HIWORD(lParam) / kCellH;
      int i = w->topIndex + row;
      if (i < n) {
        UserSelect(hwnd, i);
        // Sent after UserSelect, so the handler finds the double-clicked item already selected.
        if (msg == WM_LBUTTONDBLCLK && (w->style & LBS_NOTIFY)) Notify(hwnd, LBN_DBLCLK);
      }
      return 0;
    }
    case WM_SETFOCUS:
      if (w->style & LBS_NOTIFY) Notify(hwnd, LBN_SETFOCUS);
      FE().Changed();
      return 0;
    case WM_KILLFOCUS:
      if (w->style & LBS_NOTIFY) Notify(hwnd, LBN_KILLFOCUS);
      FE().Changed();
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Scroll bar
// ---------------------------------------------------------------------------
LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Wnd* w = W(hwnd);
  if (!w) return 0;
  switch (msg) {
    case SBM_SETPOS: {
      int old = w->sbPos;
      // The range may be given with its ends reversed, while clamp needs them in order. In a range
      // of 0 to 100, position 130 becomes 100.
      w->sbPos = std::clamp(static_cast<int>(wParam), std::min(w->sbMin, w->sbMax),
                            std::max(w->sbMin, w->sbMax));
      FE().Changed();
      return old;
    }
    case SBM_GETPOS:
      return w->sbPos;
    case SBM_SETRANGE:
      w->sbMin = static_cast<int>(wParam);
      w->sbMax = static_cast<int>(lParam);
      // The position must stay inside the range, so a narrower range moves it.
      w->sbPos = std::clamp(w->sbPos, std::min(w->sbMin, w->sbMax), std::max(w->sbMin, w->sbMax));
      FE().Changed();
      return 0;
    case SBM_GETRANGE:
      if (wParam) *reinterpret_cast<int*>(wParam) = w->sbMin;
      if (lParam) *reinterpret_cast<int*>(lParam) = w->sbMax;
      return 0;
    case SBM_ENABLE_ARROWS:
      // Anything but ESB_DISABLE_BOTH leaves the bar enabled. A disabled bar ignores keys and
      // clicks, but the program can still set its position and range.
      w->sbEnabled = wParam != ESB_DISABLE_BOTH;
      FE().Changed();
      return TRUE;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      if (!w->sbEnabled) return 0;
      // -1 means no action, as SB_LINEUP is 0 and a valid code. Arrow keys that run across the
      // bar's direction keep it.
      int code = -1;
      bool vert = (w->style & SBS_VERT) != 0;
      switch (wParam) {
        case VK_UP:
          code = vert ? SB_LINEUP : -1;
          break;
        case VK_DOWN:
          code = vert ? SB_LINEDOWN : -1;
          break;
        case VK_LEFT:
          // The horizontal codes SB_LINELEFT and SB_LINERIGHT have the same values as SB_LINEUP
          // and SB_LINEDOWN, so one set serves both directions.
          code = vert ? -1 : SB_LINEUP;
          break;
        case VK_RIGHT:
          code = vert ? -1 : SB_LINEDOWN;
          break;
        case VK_PRIOR:
          code = SB_PAGEUP;
          break;
        case VK_NEXT:
          code = SB_PAGEDOWN;
          break;
        case VK_HOME:
          code = SB_TOP;
          break;
        case VK_END:
          code = SB_BOTTOM;
          break;
      }
      if (code >= 0 && W(w->parent)) {
        // The bar does not move itself: sbPos stays as it is until the parent answers the request
        // with a new position.
        SendMessage(w->parent, vert ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, 0),
                    reinterpret_cast<LPARAM>(hwnd));
        SendMessage(w->parent, vert ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0),
                    reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // lParam: the cell offset along the bar; the ends are the arrows.
      if (!w->sbEnabled || !W(w->parent)) return 0;
      bool vert = (w->style & SBS_VERT) != 0;
      int len =
          vert ? (w->rect.bottom - w->rect.top) / kCellH : (w->rect.right - w->rect.left) / kCellW;
      int at = vert ? HIWORD(lParam) / kCellH : LOWORD(lParam) / kCellW;
      // The half of the bar that is clicked decides the page direction, not the current position.
      // On a bar 10 cells long, cell 0 is line up, 1 to 4 page up, 5 to 8 page down and 9 line
      // down.
      int code = at <= 0         ? SB_LINEUP
                 : at >= len - 1 ? SB_LINEDOWN
                 : at < len / 2  ? SB_PAGEUP
                                 : SB_PAGEDOWN;
      SendMessage(w->parent, vert ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, 0),
                  reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace cspwin

using namespace cspwin;

// This and the functions below serve scroll bar controls only; a window's own bars (SB_HORZ,
// SB_VERT) get 0 or FALSE. The result is the position before the call.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL) {
  if (bar != SB_CTL) return 0;
  return static_cast<int>(SendMessage(hwnd, SBM_SETPOS, static_cast<WPARAM>(pos), TRUE));
}

int GetScrollPos(HWND hwnd, int bar) {
  if (bar != SB_CTL) return 0;
  return static_cast<int>(SendMessage(hwnd, SBM_GETPOS, 0, 0));
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL) {
  // The handle is tested here because SBM_SETRANGE answers 0 even when it succeeds.
  if (bar != SB_CTL || !W(hwnd)) return FALSE;
  SendMessage(hwnd, SBM_SETRANGE, static_cast<WPARAM>(minPos), maxPos);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
  if (bar != SB_CTL || !W(hwnd)) return FALSE;
  // Either pointer may be null; the control then skips that end of the range.
  SendMessage(hwnd, SBM_GETRANGE, reinterpret_cast<WPARAM>(minPos),
              reinterpret_cast<LPARAM>(maxPos));
  return TRUE;
}

BOOL EnableScrollBar(HWND hwnd, int bar, UINT arrows) {
  if (bar != SB_CTL || !W(hwnd)) return FALSE;
  return static_cast<BOOL>(SendMessage(hwnd, SBM_ENABLE_ARROWS, arrows, 0));
}
