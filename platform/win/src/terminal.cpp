// The terminal front end (ncurses): draws the main window with its menu bar,
// dialogs from their templates (dialog units scaled to character cells),
// message boxes and the report viewer, and turns keys and mouse clicks into
// the messages a user's input gives.
#include <curses.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/win/src/desk.h"
#include "platform/win/src/ipc.h"
#include "platform/win/src/layout.h"

namespace cspwin {

// Shows windows as text on a terminal and feeds the user's keys and clicks back as window
// messages. Idle draws when something has changed, sleeps in poll until input, another program's
// request or the next timer, and hands input to HandleKey and HandleMouse; Poll does a throttled
// version of this without waiting. Drawing and hit testing share their geometry through Frame,
// ControlCells and MainClient, so a change there affects both. getch normally returns at once;
// ShowFile and MenuLoop make it wait for their own loops and must switch it back.
std::vector<MenuItem>* MenuItems(HMENU menu);

namespace {

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Global because the exit handler captures nothing and can run when no Terminal object is left.
// Close clears it, so the handler doesn't call endwin a second time.
bool g_cursesOpen = false;

// A rectangle in screen cells for windows. For controls, row and column count from the client area
// instead, and DrawControl adds the frame's position.
struct Box {
  int row = 0, col = 0, rows = 0, cols = 0;  // outer frame
  int inset = 0;  // columns between the frame and a client area narrower than it
};

// Counts displayed characters, with && as one: "Save &As" gives 5 and "A&&B &C" gives 4. Returns
// -1 without a mnemonic. A lone & at the end gives an index past the text, so callers check it
// against the length.
int MnemonicIndex(const std::string& text) {
  // Index in the display text of the character after '&'.
  int shown = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        ++i;
        ++shown;
        continue;
      }
      return shown;
    }
    ++shown;
  }
  return -1;
}

class Terminal : public FrontEnd {
 public:
  explicit Terminal(SCREEN* screen) : screen_(screen) {
    start_ = MonotonicMs();
    set_term(screen_);
    g_cursesOpen = true;
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // Escape sequences start with the same byte as the Escape key, so curses waits this many
    // milliseconds for the rest before it reports a lone Escape.
    set_escdelay(25);
    mousemask(BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED | BUTTON1_PRESSED | BUTTON1_RELEASED,
              nullptr);
    mouseinterval(200);
    if (has_colors()) {
      start_color();
      use_default_colors();
      init_pair(1, COLOR_WHITE, COLOR_BLUE);   // title bars
      init_pair(2, COLOR_BLACK, COLOR_WHITE);  // dialogs
      init_pair(3, COLOR_BLACK, COLOR_CYAN);   // menu bar and selections
      colors_ = true;
    }
    // getch now returns ERR at once when no key is waiting, which ReadKeys needs to end its loop.
    timeout(0);
    // A program that ends without returning from WinMain still leaves the
    // terminal usable.
    static bool registered = false;
    if (!registered) {
      registered = true;
      atexit([] {
        if (g_cursesOpen) endwin();
      });
    }
  }

  ~Terminal() override { Close(); }

  int64_t Now() override { return MonotonicMs() - start_; }

  // Cheap enough for frequent calls: one within 20 ms of the last does nothing, and redraws from
  // here are at least 100 ms apart. A postponed redraw isn't lost, as dirty_ stays set until Draw
  // runs.
  void Poll() override {
    int64_t now = MonotonicMs();
    if (now - lastPoll_ < 20) return;
    lastPoll_ = now;
    ReadKeys();
    if (!IpcFds().empty()) {
      std::vector<pollfd> p;
      for (int fd : IpcFds()) p.push_back(pollfd{fd, POLLIN, 0});
      if (poll(p.data(), p.size(), 0) > 0) IpcAccept();
    }
    if (dirty_ && !hungUp_ && now - lastDraw_ >= 100) Draw();
  }

  void Idle(HWND modal) override {
    // A dialog goes into the transcript once, at its first wait; seen_ remembers it. Message boxes
    // are left out here.
    if (modal && TranscriptOpen() && !seen_.count(modal) && W(modal) && !W(modal)->msgBox) {
      seen_.insert(modal);
      TranscriptLine("dialog " + Quote(W(modal)->text) + " waits");
      RecordControls(modal);
    }
    if (hungUp_) {
      WaitWithoutTerminal();
      return;
    }
    // Drawn before the poll, which could otherwise block for long behind a stale screen.
    if (dirty_) Draw();
    std::vector<pollfd> p;
    // The keyboard has to stay at index 0: the hang-up test and the ReadKeys call below go by that
    // position.
    p.push_back(pollfd{0, POLLIN, 0});
    for (int fd : IpcFds()) p.push_back(pollfd{fd, POLLIN, 0});
    int timeout = -1;
    int64_t due = NextTimerDue();
    // A timer due at 5000 with Now at 4800 gives 200 ms and an overdue one gives 0; without a
    // timer the wait has no time limit.
    if (due >= 0) timeout = static_cast<int>(std::max<int64_t>(0, due - Now()));
    int r = poll(p.data(), p.size(), timeout);
    if (r > 0) {
      if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The terminal has closed: nobody can answer any more, and a poll
        // of it would return at once for ever.
        hungUp_ = true;
        EndForLostTerminal();
        return;
      }
      if (p[0].revents) ReadKeys();
      for (size_t i = 1; i < p.size(); ++i)
        if (p[i].revents) IpcAccept();
    } else if (r < 0) {
      ReadKeys();  // a signal, such as a terminal resize
    }
  }

  // After the terminal has gone the program ends: once what the end
  // request posted has been handled, the loop is ended.
  void WaitWithoutTerminal() { PostQuitMessage(0); }

  void Changed() override { dirty_ = true; }
  void WindowDestroyed(HWND h) override {
    // Forgotten so that a later window with the same handle gets its own transcript entry.
    seen_.erase(h);
    dirty_ = true;
  }
  void Beep() override { beep(); }

  // A small pager with its own key loop: it returns when the user closes it, and no window
  // messages are handled in the meantime. A file that can't be opened gives FALSE before the
  // screen is touched.
  BOOL ShowFile(const char* path) override {
    std::ifstream in(path);
    if (!in) return FALSE;
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) {
      std::string e;
      for (char c : l) {
        // A tab goes to the next multiple of 8: after 3 characters it adds 5 spaces, after 8 it
        // adds 8. Carriage returns are dropped.
        if (c == '\t')
          e.append(8 - e.size() % 8, ' ');
        else if (c != '\r')
          e += c;
      }
      lines.push_back(e);
    }
    int top = 0, left = 0;
    timeout(-1);
    for (;;) {
      erase();
      // Read anew on each pass, as a resize changes LINES; the two lines taken off are the title
      // and the key help.
      int rows = LINES - 2;
      attron(A_REVERSE);
      mvhline(0, 0, ' ', COLS);
      mvaddnstr(0, 1, (std::string(path) + " (read-only)").c_str(), COLS - 2);
      mvhline(LINES - 1, 0, ' ', COLS);
      mvaddnstr(LINES - 1, 1, "Arrows, PgUp/PgDn, Home/End: move   q, Esc or Ctrl+W: close",
                COLS - 2);
      attroff(A_REVERSE);
      for (int i = 0; i < rows && top + i < static_cast<int>(lines.size()); ++i) {
        const std::string& s = lines[top + i];
        if (static_cast<int>(s.size()) > left) mvaddnstr(1 + i, 0, s.c_str() + left, COLS);
      }
      refresh();
      int ch = getch();
      // 100 lines on a 24-line terminal: 22 rows are shown, so top stops at 78.
      int maxTop = std::max(0, static_cast<int>(lines.size()) - rows);
      if (ch == 'q' || ch == 'Q' || ch == 27 || ch == 23) break;  // 23: Ctrl+W
      if (ch == KEY_DOWN) top = std::min(top + 1, maxTop);
      if (ch == KEY_UP) top = std::max(top - 1, 0);
      if (ch == KEY_NPAGE || ch == ' ') top = std::min(top + rows, maxTop);
      if (ch == KEY_PPAGE) top = std::max(top - rows, 0);
      if (ch == KEY_HOME) top = 0;
      if (ch == KEY_END) top = maxTop;
      if (ch == KEY_RIGHT) left += 8;
      if (ch == KEY_LEFT) left = std::max(0, left - 8);
    }
    // Back to the getch that doesn't wait; with the blocking one, ReadKeys would hang.
    timeout(0);
    dirty_ = true;
    return TRUE;
  }

  int Finish(int exitCode) override {
    Close();
    return exitCode;
  }

 private:
  // Has an effect just once, since both Finish and the destructor call it. endwin restores the
  // terminal before delscreen frees the screen's data.
  void Close() {
    if (open_) {
      endwin();
      delscreen(screen_);
      open_ = false;
      g_cursesOpen = false;
    }
  }

  // -------------------------------------------------------------------------
  // Input
  // -------------------------------------------------------------------------
  void ReadKeys() {
    for (;;) {
      int ch = getch();
      if (ch == ERR) return;
      HandleKey(ch);
    }
  }

  // The active window, or else the last visible one in the top-level list. It is the target for
  // menus, and for keys when the focus window can't take them.
  static HWND ActiveTop() {
    HWND a = GetActiveWindow();
    if (a) return a;
    auto& t = D().topLevel;
    for (auto it = t.rbegin(); it != t.rend(); ++it)
      if (IsWindowVisible(*it)) return *it;
    return nullptr;
  }

  // Sends a key to the focus window, or to the active window when there is no focus or it can't
  // take input, and beeps if neither can. flags travels in lParam and can carry the Shift state.
  // Backspace also posts its character, which in a Windows message loop comes from
  // TranslateMessage.
  void PostKey(WPARAM vk, LPARAM flags) {
    HWND f = GetFocus();
    if (!f || !InputAllowed(f)) f = ActiveTop();
    if (!f || !InputAllowed(f)) {
      beep();
      return;
    }
    PostMessage(f, WM_KEYDOWN, vk, flags);
    if (vk == VK_BACK) PostMessage(f, WM_CHAR, '\b', flags);
  }

  void PostChar(int c, bool alt) {
    HWND f = GetFocus();
    if (!f || !InputAllowed(f)) f = ActiveTop();
    if (!f || !InputAllowed(f)) {
      beep();
      return;
    }
    // Alt turns the character into WM_SYSCHAR, the message Windows uses for Alt with a letter.
    PostMessage(f, alt ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(c), alt ? kKeyAlt : 0);
  }

  // False while a dialog is on top or the window can't take input, which keeps its menu from being
  // opened by key then.
  bool MainMenuActive() {
    HWND top = ActiveTop();
    Wnd* w = W(top);
    return w && w->kind != Kind::Dialog && w->menu && InputAllowed(top);
  }

  void HandleKey(int ch) {
    switch (ch) {
      case KEY_RESIZE:
        clear();
        dirty_ = true;
        return;
      case KEY_MOUSE:
        HandleMouse();
        return;
      case KEY_F(10):
        if (MainMenuActive()) MenuLoop(0, false);
        return;
      case KEY_F(1):
        // Help: the window with the focus decides what it shows.
        PostKey(VK_F1, 0);
        return;
      case 23:           // Ctrl+W
      case KEY_F(52): {  // Alt+F4 where the terminal reports it
        // Closes the active window as its close box does.
        HWND top = ActiveTop();
        if (top && InputAllowed(top))
          PostMessage(top, WM_SYSCOMMAND, SC_CLOSE, 0);
        else
          beep();
        return;
      }
      case 27: {
        // Terminals commonly send Alt+X as Escape followed by the character. If nothing follows,
        // it was the Escape key itself; a following key outside the printable range is swallowed.
        int next = getch();
        if (next == ERR) {
          PostKey(VK_ESCAPE, 0);
        } else if (next >= 32 && next < 127) {
          if (MainMenuActive()) {
            MenuByMnemonic(next);
          } else {
            PostChar(next, true);
          }
        }
        return;
      }
      case '\t':
        PostKey(VK_TAB, 0);
        return;
      case KEY_BTAB:
        PostKey(VK_TAB, kKeyShift);
        return;
      case '\r':
      case '\n':
      case KEY_ENTER:
        PostKey(VK_RETURN, 0);
        return;
      case KEY_UP:
        PostKey(VK_UP, 0);
        return;
      case KEY_DOWN:
        PostKey(VK_DOWN, 0);
        return;
      case KEY_LEFT:
        PostKey(VK_LEFT, 0);
        return;
      case KEY_RIGHT:
        PostKey(VK_RIGHT, 0);
        return;
      case KEY_PPAGE:
        PostKey(VK_PRIOR, 0);
        return;
      case KEY_NPAGE:
        PostKey(VK_NEXT, 0);
        return;
      case KEY_HOME:
        PostKey(VK_HOME, 0);
        return;
      case KEY_END:
        PostKey(VK_END, 0);
        return;
      case KEY_DC:
        PostKey(VK_DELETE, 0);
        return;
      case KEY_BACKSPACE:
      case 127:
      case 8:
        PostKey(VK_BACK, 0);
        return;
    }
    // Curses key codes lie above 255, so special keys not handled above are dropped here, as are
    // other control characters.
    if (ch >= 32 && ch < 256) PostChar(ch, false);
  }

  // The top-most visible window at a cell, and its frame.
  HWND WindowAt(int row, int col, Box& box) {
    auto order = ZOrder();
    // The list runs from bottom to top, so going backwards finds the window drawn last first.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      Box b = Frame(*it);
      if (row >= b.row && row < b.row + b.rows && col >= b.col && col < b.col + b.cols) {
        box = b;
        return *it;
      }
    }
    return nullptr;
  }

  void HandleMouse() {
    MEVENT ev;
    if (getmouse(&ev) != OK) return;
    bool dbl = ev.bstate & BUTTON1_DOUBLE_CLICKED;
    // A press alone is ignored, so a click reported as a press and then a release acts once.
    bool click = dbl || (ev.bstate & (BUTTON1_CLICKED | BUTTON1_RELEASED));
    if (!click) return;
    Box box;
    HWND top = WindowAt(ev.y, ev.x, box);
    if (!top) return;
    Wnd* t = W(top);
    if (!InputAllowed(top)) {
      beep();
      return;
    }
    if (t->kind != Kind::Dialog) {
      if (ev.y == 1 && t->menu) {
        int index = MenuBarIndexAt(t->menu, ev.x);
        if (index >= 0) OpenBarItem(index);
        return;
      }
      box = MainClient();  // a main window's own controls, below its menu bar
    }
    // From screen to client cells: the 1 is the frame's border. For a main window box.row is 1, so
    // a click on screen row 5 gives r = 3.
    int r = ev.y - box.row - 1, c = ev.x - box.col - 1 - box.inset;
    for (HWND ch : t->children) {
      Wnd* w = W(ch);
      if (!w || !(w->style & WS_VISIBLE)) continue;
      Box cb = ControlCells(w);
      if (r < cb.row || r >= cb.row + cb.rows || c < cb.col || c >= cb.col + cb.cols) continue;
      // Labels and group boxes let the click through, so a control that lies inside a group box
      // can still be found.
      if (w->kind == Kind::Static) continue;
      if (w->kind == Kind::Button && (w->style & 0x0F) == BS_GROUPBOX) continue;
      if (!InputAllowed(ch)) {
        beep();
        return;
      }
      // The mouse message wants a point relative to the control, so the cell offset is scaled by
      // the size of a cell.
      LPARAM at = MAKELPARAM((c - cb.col) * kCellW, (r - cb.row) * kCellH);
      if (w->kind == Kind::Button) {
        SetFocus(ch);
        PostMessage(ch, WM_LBUTTONUP, 0, at);
      } else {
        PostMessage(ch, dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, 0, at);
      }
      return;
    }
  }

  // -------------------------------------------------------------------------
  // Menus
  // -------------------------------------------------------------------------
  std::vector<MenuItem>* BarItems() {
    HWND main = ActiveTop();
    Wnd* w = W(main);
    return w && w->menu ? MenuItems(w->menu) : nullptr;
  }

  // Walks the same layout that Draw uses: start at column 1, and give an item its text plus 2.
  // With File and Edit, columns 1 to 6 give 0 and 7 to 12 give 1; -1 means no item.
  int MenuBarIndexAt(HMENU menu, int col) {
    auto* items = MenuItems(menu);
    if (!items) return -1;
    int x = 1;
    for (size_t i = 0; i < items->size(); ++i) {
      int len = static_cast<int>(DisplayText((*items)[i].text).size()) + 2;
      if (col >= x && col < x + len) return static_cast<int>(i);
      x += len;
    }
    return -1;
  }

  void MenuByMnemonic(int ch) {
    auto* items = BarItems();
    if (!items) return;
    for (size_t i = 0; i < items->size(); ++i) {
      const std::string& t = (*items)[i].text;
      int mi = MnemonicIndex(t);
      std::string shown = DisplayText(t);
      if (mi >= 0 && mi < static_cast<int>(shown.size()) && tolower(shown[mi]) == tolower(ch)) {
        OpenBarItem(static_cast<int>(i));
        return;
      }
    }
    beep();
  }

  // A bar item with a popup opens it; one without (a command on the bar
  // itself, such as "View Patients ...") runs at once, as its click does.
  void OpenBarItem(int index) {
    HWND main = ActiveTop();
    Wnd* mw = W(main);
    auto* items = BarItems();
    if (!mw || !items || index < 0 || index >= static_cast<int>(items->size())) return;
    const MenuItem& item = (*items)[index];
    if (item.sub) {
      MenuLoop(index, true);
      return;
    }
    if (!Selectable(item)) {
      beep();
      return;
    }
    // Copied out because the WM_INITMENU handler may change the menu, and item refers into it. The
    // handler may also destroy the window, hence the check before posting.
    UINT id = item.id;
    SendMessage(main, WM_INITMENU, reinterpret_cast<WPARAM>(mw->menu), 0);
    if (W(main)) PostMessage(main, WM_COMMAND, MAKEWPARAM(id, 0), 0);
  }

  static bool Selectable(const MenuItem& m) {
    return !(m.flags & MF_SEPARATOR) && !(m.flags & (MF_GRAYED | MF_DISABLED));
  }

  // Runs the menu bar until a command is chosen or the menu is left; the
  // command is posted to the main window.
  void MenuLoop(int index, bool open) {
    HWND main = ActiveTop();
    Wnd* mw = W(main);
    if (!mw || !mw->menu) return;
    SendMessage(main, WM_INITMENU, reinterpret_cast<WPARAM>(mw->menu), 0);
    auto* bar = MenuItems(mw->menu);
    if (!bar || bar->empty()) return;
    // -1 stands for no row chosen yet; an open popup then starts at its first selectable row.
    int sel = -1;
    HMENU announced = nullptr;
    timeout(-1);
    for (;;) {
      // Fetched again on each pass, since the messages sent from this loop may lead the program to
      // rebuild the menu or destroy the window.
      bar = MenuItems(W(main) ? W(main)->menu : nullptr);
      if (!bar || bar->empty()) break;
      index = std::clamp(index, 0, static_cast<int>(bar->size()) - 1);
      MenuItem& top = (*bar)[index];
      if (open && top.sub && announced != top.sub) {
        // The program may gray or check items before the popup shows.
        announced = top.sub;
        SendMessage(main, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(top.sub), index);
        if (!W(main)) break;
        continue;
      }
      // Null when the bar item has no popup, even with open set; the keys below then act on the
      // bar itself.
      std::vector<MenuItem>* pop = open && top.sub ? MenuItems(top.sub) : nullptr;
      if (pop && sel < 0) {
        for (size_t i = 0; i < pop->size(); ++i)
          if (Selectable((*pop)[i])) {
            sel = static_cast<int>(i);
            break;
          }
      }
      Draw(index, pop, sel);
      int ch = getch();
      if (ch == 27 || ch == KEY_F(10)) break;
      if (ch == KEY_LEFT || ch == KEY_RIGHT) {
        int n = static_cast<int>(bar->size());
        // Adding n - 1 steps left without a negative remainder: from item 0 of 3 it gives 2.
        index = (index + (ch == KEY_LEFT ? n - 1 : 1)) % n;
        sel = -1;
        continue;
      }
      if (ch == KEY_MOUSE) {
        MEVENT ev;
        if (getmouse(&ev) != OK) continue;
        if (ev.y == 1) {
          int i = MenuBarIndexAt(W(main)->menu, ev.x);
          if (i < 0) break;
          index = i;
          open = true;
          sel = -1;
          if (!(*bar)[i].sub) {
            Choose(main, (*bar)[i]);
            break;
          }
          continue;
        }
        if (pop && ev.x >= popCol_ && ev.x < popCol_ + popCols_ && ev.y > 2 &&
            ev.y <= 2 + static_cast<int>(pop->size())) {
          // The popup's top border is on row 2, so its first item is on row 3.
          int i = ev.y - 3;
          if (Selectable((*pop)[i])) {
            Choose(main, (*pop)[i]);
            break;
          }
          continue;
        }
        break;
      }
      if (!pop) {
        if (ch == '\r' || ch == '\n' || ch == KEY_ENTER || ch == KEY_DOWN) {
          if (top.sub) {
            open = true;
            sel = -1;
            continue;
          }
          if (Selectable(top)) Choose(main, top);
          break;
        }
        continue;
      }
      if (ch == KEY_UP || ch == KEY_DOWN) {
        int n = static_cast<int>(pop->size());
        for (int k = 1; k <= n; ++k) {
          // Tries the items in turn with wrap-around and stops at the first selectable one. From
          // item 1 of 4, Up tries 0, 3, 2 and Down tries 2, 3, 0.
          int i = (sel + (ch == KEY_UP ? n - k : k)) % n;
          if (Selectable((*pop)[i])) {
            sel = i;
            break;
          }
        }
        continue;
      }
      if ((ch == '\r' || ch == '\n' || ch == KEY_ENTER) && sel >= 0) {
        Choose(main, (*pop)[sel]);
        break;
      }
      if (ch > 32 && ch < 127) {
        bool chosen = false;
        for (auto& m : *pop) {
          int mi = MnemonicIndex(m.text);
          std::string shown = DisplayText(m.text);
          if (Selectable(m) && mi >= 0 && mi < static_cast<int>(shown.size()) &&
              tolower(shown[mi]) == tolower(ch)) {
            Choose(main, m);
            chosen = true;
            break;
          }
        }
        if (chosen) break;
      }
    }
    // The breaks in the loop all lead here: getch must stop waiting again, and the screen has to
    // be drawn without the popup.
    timeout(0);
    dirty_ = true;
    Draw();
  }

  // Posts the command instead of sending it, so it runs after the menu loop has ended. An item
  // that would open a further popup gives no command.
  void Choose(HWND main, const MenuItem& item) {
    if (!(item.flags & MF_POPUP)) PostMessage(main, WM_COMMAND, MAKEWPARAM(item.id, 0), 0);
  }

  // -------------------------------------------------------------------------
  // Drawing
  // -------------------------------------------------------------------------
  std::vector<HWND> ZOrder() {
    // Bottom to top: the other visible windows, then the active one; after that the main windows
    // are moved below the dialogs, with the order inside each group kept. Painting in this order
    // lets the top window cover the rest.
    std::vector<HWND> order;
    HWND active = GetActiveWindow();
    for (HWND h : D().topLevel)
      if (IsWindowVisible(h) && h != active) order.push_back(h);
    if (active && IsWindowVisible(active) && !(W(active)->style & WS_CHILD))
      order.push_back(active);
    // Main windows below dialogs.
    std::stable_partition(order.begin(), order.end(),
                          [](HWND h) { return W(h)->kind != Kind::Dialog; });
    return order;
  }

  // A main window takes the whole screen; a dialog is centred and cut to the screen's size.
  Box Frame(HWND h) {
    Wnd* w = W(h);
    Box b;
    if (w->kind != Kind::Dialog) {
      b.rows = LINES;
      b.cols = COLS;
      return b;
    }
    CellBox client = ClientCells(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
    // A caption longer than the dialog widens the frame (" Caption " and a
    // corner on each side); the client area stays in the middle.
    int wc = std::max(client.cols + 2, static_cast<int>(DisplayText(w->text).size()) + 4);
    b.cols = std::min(wc, COLS);
    b.rows = std::min(client.rows + 2, LINES);
    // For a client area of 40 columns and a 50-character caption on an 80-column screen the frame
    // is 54 wide, and the inset is (54 - 2 - 40) / 2 = 6. Drawing and clicks must both allow for
    // it.
    b.inset = std::max(0, (b.cols - 2 - client.cols) / 2);
    b.col = std::max(0, (COLS - b.cols) / 2);
    b.row = std::max(0, (LINES - b.rows) / 2);
    return b;
  }

  static Box ControlCells(const Wnd* w) {
    CellBox c = ControlCellBox(w->kind, w->style, w->rect);
    Box b;
    b.row = c.row;
    b.col = c.col;
    b.rows = c.rows;
    b.cols = c.cols;
    return b;
  }

  attr_t DialogColours() const { return colors_ ? COLOR_PAIR(2) : 0; }

  // Where a main window's controls go: the lines between its menu bar and
  // the hint line, as the frame of a dialog's client area would be.
  static Box MainClient() {
    Box b;
    // The menu bar's row stands in for a top border: DrawControl adds 1 to it, so controls start
    // on row 2.
    b.row = 1;
    b.rows = LINES - 2;
    b.cols = COLS;
    return b;
  }

  // Clips to maxCols and drops rows off the screen, so callers need not check for content taller
  // than the terminal. A byte counts as one column.
  void Put(int row, int col, const std::string& s, int maxCols, attr_t a = 0) {
    if (row < 0 || row >= LINES || maxCols <= 0) return;
    attron(a);
    mvaddnstr(row, col, s.c_str(), std::min<int>(maxCols, static_cast<int>(s.size())));
    attroff(a);
  }

  // Text with its mnemonic underlined.
  void PutLabel(int row, int col, const std::string& text, int maxCols, attr_t a) {
    std::string shown = DisplayText(text);
    Put(row, col, shown, maxCols, a);
    int mi = MnemonicIndex(text);
    if (mi >= 0 && mi < maxCols && mi < static_cast<int>(shown.size()))
      Put(row, col + mi, shown.substr(mi, 1), 1, a | A_UNDERLINE);
  }

  void DrawControl(const Box& frame, Wnd* w) {
    if (!(w->style & WS_VISIBLE)) return;
    Box b = ControlCells(w);
    int row = frame.row + 1 + b.row, col = frame.col + 1 + frame.inset + b.col;
    // What is left before the frame's right border: with a frame at column 10, 42 columns wide,
    // and a control at 45, that is 10 + 42 - 1 - 45 = 6.
    int maxCols = std::min(b.cols, frame.col + frame.cols - 1 - col);
    if (maxCols <= 0 || row >= frame.row + frame.rows - 1) return;
    bool focus = GetFocus() == w->handle;
    // A disabled top-level window dims its controls too, even those that are enabled themselves.
    bool disabled = !IsWindowEnabled(w->handle) || !IsWindowEnabled(TopLevelOf(w->handle));
    // Everything inside a dialog is drawn in the dialog's own colours, not
    // the terminal's (a dark terminal would show black blocks).
    attr_t base = (onMain_ ? 0 : DialogColours()) | (disabled ? A_DIM : 0);
    switch (w->kind) {
      case Kind::Static: {
        std::vector<std::string> lines = WrapText(DisplayText(w->text), maxCols, b.rows);
        DWORD align = w->style & 0x3;
        for (size_t i = 0; i < lines.size(); ++i) {
          int len = static_cast<int>(lines[i].size());
          int off = align == SS_CENTER  ? std::max(0, (maxCols - len) / 2)
                    : align == SS_RIGHT ? std::max(0, maxCols - len)
                                        : 0;
          Put(row + static_cast<int>(i), col + off, lines[i], maxCols - off, base);
        }
        break;
      }
      case Kind::Button: {
        DWORD t = w->style & 0x0F;
        if (t == BS_GROUPBOX) {
          int rows = b.rows;
          attron(base);
          // A border needs two rows; a lower box shows just its label.
          if (rows >= 2) {
            mvhline(row, col, ACS_HLINE, maxCols);
            mvhline(row + rows - 1, col, ACS_HLINE, maxCols);
            mvvline(row, col, ACS_VLINE, rows);
            mvvline(row, col + maxCols - 1, ACS_VLINE, rows);
            mvaddch(row, col, ACS_ULCORNER);
            mvaddch(row, col + maxCols - 1, ACS_URCORNER);
            mvaddch(row + rows - 1, col, ACS_LLCORNER);
            mvaddch(row + rows - 1, col + maxCols - 1, ACS_LRCORNER);
          }
          attroff(base);
          PutLabel(row, col + 1, w->text, maxCols - 2, base);
        } else if (t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON) {
          std::string label = DisplayText(w->text);
          bool def = t == BS_DEFPUSHBUTTON;
          std::string s = def ? "< " : "[ ";
          s += label;
          s += def ? " >" : " ]";
          int labelAt = 2;
          // A button too narrow for its brackets (a row of letter buttons)
          // shows its label alone rather than a cut-off bracket.
          if (static_cast<int>(s.size()) > maxCols) s = label, labelAt = 0;
          // OK in 10 columns: "[ OK ]" has 6 characters, so off is 2 and the label begins 4
          // columns in.
          int off = std::max(0, (maxCols - static_cast<int>(s.size())) / 2);
          attr_t a = base | (focus ? A_REVERSE : 0) | (t == BS_DEFPUSHBUTTON ? A_BOLD : 0);
          Put(row, col + off, s, maxCols - off, a);
          int mi = MnemonicIndex(w->text);
          if (mi >= 0 && mi < static_cast<int>(label.size()) && off + labelAt + mi < maxCols)
            Put(row, col + off + labelAt + mi, label.substr(mi, 1), 1, a | A_UNDERLINE);
          if (focus) cursorRow_ = row, cursorCol_ = col + off + labelAt;
        } else {
          bool radio = t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
          // The mark takes four columns, so the label follows at col + 4, and the cursor sits at
          // col + 1 between the brackets.
          std::string mark = radio ? (w->check ? "(*) " : "( ) ") : (w->check ? "[x] " : "[ ] ");
          Put(row, col, mark, maxCols, base | (focus ? A_REVERSE : 0));
          PutLabel(row, col + 4, w->text, maxCols - 4, base);
          if (focus) cursorRow_ = row, cursorCol_ = col + 1;
        }
        break;
      }
      case Kind::Edit: {
        std::string text = w->text;
        // text is a copy, so the stars replace the password on the screen without touching the
        // control's own text.
        if (w->style & ES_PASSWORD) text.assign(text.size(), '*');
        int caret = static_cast<int>(std::min(w->selEnd, text.size()));
        // Scrolls just far enough to keep the caret in view: caret 25 in 20 columns gives scroll
        // 6, which puts it in column 19, the last one.
        int scroll = caret >= maxCols ? caret - maxCols + 1 : 0;
        std::string shown = text.substr(static_cast<size_t>(scroll));
        shown.resize(static_cast<size_t>(maxCols), ' ');
        attr_t a = base | A_UNDERLINE | ((w->style & ES_READONLY) ? A_DIM : 0);
        Put(row, col, shown, maxCols, a);
        size_t s0 = std::min(w->selStart, w->selEnd), s1 = std::max(w->selStart, w->selEnd);
        if (focus && s1 > s0) {
          for (size_t i = s0; i < s1; ++i) {
            int x = static_cast<int>(i) - scroll;
            if (x >= 0 && x < maxCols)
              Put(row, col + x, shown.substr(static_cast<size_t>(x), 1), 1, a | A_REVERSE);
          }
        }
        if (focus) cursorRow_ = row, cursorCol_ = col + caret - scroll;
        break;
      }
      case Kind::ListBox: {
        int rows = b.rows;
        int n = static_cast<int>(w->items.size());
        for (int i = 0; i < rows; ++i) {
          int k = w->topIndex + i;
          // A row past the last item comes out blank, as do all rows while the list's redrawing is
          // switched off.
          std::string s = k < n && w->redraw ? ListItemText(w, w->items[k].text) : "";
          s.resize(static_cast<size_t>(maxCols), ' ');
          attr_t a = base;
          if (k == w->curSel && k < n) a |= focus ? A_REVERSE : A_BOLD | A_UNDERLINE;
          Put(row + i, col, s, maxCols, a);
          if (focus && k == std::max(w->curSel, 0)) cursorRow_ = row + i, cursorCol_ = col;
        }
        // More items than rows: arrows at the right edge show where the
        // list goes on.
        if (n > rows && maxCols > 1) {
          if (w->topIndex > 0) Put(row, col + maxCols - 1, "^", 1, base | A_BOLD);
          if (w->topIndex + rows < n) Put(row + rows - 1, col + maxCols - 1, "v", 1, base | A_BOLD);
        }
        break;
      }
      case Kind::ScrollBar: {
        bool vert = (w->style & SBS_VERT) != 0;
        int len = vert ? b.rows : maxCols;
        attr_t a = base | (w->sbEnabled ? 0 : A_DIM);
        // At least 1, so that an empty range doesn't lead to a division by zero.
        int range = std::max(1, std::abs(w->sbMax - w->sbMin));
        // Maps the position onto the cells between the arrows. Length 10, range 0 to 100 and
        // position 50 give 1 + 50 * 7 / 100 = 4; position 100 gives 8, the last cell before the
        // arrow.
        int thumb = len > 2 ? 1 + (w->sbPos - std::min(w->sbMin, w->sbMax)) * (len - 3) / range : 0;
        for (int i = 0; i < len; ++i) {
          std::string c = i == 0         ? (vert ? "^" : "<")
                          : i == len - 1 ? (vert ? "v" : ">")
                          : i == thumb   ? "#"
                                         : ":";
          if (vert)
            Put(row + i, col, c, 1, a);
          else
            Put(row, col + i, c, 1, a);
        }
        break;
      }
      default:
        Put(row, col, DisplayText(w->text), maxCols, base);
        break;
    }
  }

  void DrawFrame(const Box& b, const std::string& title, bool active) {
    attr_t a = colors_ ? COLOR_PAIR(2) : 0;
    attron(a);
    for (int r = 0; r < b.rows; ++r) mvhline(b.row + r, b.col, ' ', b.cols);
    mvhline(b.row, b.col, ACS_HLINE, b.cols);
    mvhline(b.row + b.rows - 1, b.col, ACS_HLINE, b.cols);
    mvvline(b.row, b.col, ACS_VLINE, b.rows);
    mvvline(b.row, b.col + b.cols - 1, ACS_VLINE, b.rows);
    mvaddch(b.row, b.col, ACS_ULCORNER);
    mvaddch(b.row, b.col + b.cols - 1, ACS_URCORNER);
    mvaddch(b.row + b.rows - 1, b.col, ACS_LLCORNER);
    mvaddch(b.row + b.rows - 1, b.col + b.cols - 1, ACS_LRCORNER);
    attroff(a);
    if (title.empty()) return;
    std::string t = " " + title + " ";
    int off = std::max(1, (b.cols - static_cast<int>(t.size())) / 2);
    Put(b.row, b.col + off, t, b.cols - 2, a | (active ? A_BOLD | A_REVERSE : A_BOLD));
  }

  // Repaints everything from the current windows, in ZOrder's order. MenuLoop passes the
  // highlighted bar item, the open popup and its selected row; the defaults draw no menu state.
  // The cursor is shown where DrawControl found the focus control, and hidden while a popup is
  // open.
  void Draw(int menuIndex = -1, std::vector<MenuItem>* pop = nullptr, int popSel = -1) {
    lastDraw_ = MonotonicMs();
    dirty_ = false;
    cursorRow_ = -1;
    erase();
    auto order = ZOrder();
    HWND active = GetActiveWindow();
    for (HWND h : order) {
      Wnd* w = W(h);
      if (w->kind != Kind::Dialog) {
        attr_t tb = colors_ ? COLOR_PAIR(1) | A_BOLD : A_REVERSE | A_BOLD;
        attron(tb);
        mvhline(0, 0, ' ', COLS);
        attroff(tb);
        int off = std::max(0, (COLS - static_cast<int>(w->text.size())) / 2);
        Put(0, off, w->text, COLS, tb);
        auto* items = w->menu ? MenuItems(w->menu) : nullptr;
        attr_t mb = colors_ ? COLOR_PAIR(3) : A_REVERSE;
        attron(mb);
        mvhline(1, 0, ' ', COLS);
        attroff(mb);
        int x = 1;
        for (size_t i = 0; items && i < items->size(); ++i) {
          const MenuItem& m = (*items)[i];
          attr_t a = mb | (static_cast<int>(i) == menuIndex ? A_BOLD | A_STANDOUT : 0) |
                     ((m.flags & (MF_GRAYED | MF_DISABLED)) || !IsWindowEnabled(h) ? A_DIM : 0);
          // Kept for the popup drawn further down and for the mouse test in MenuLoop.
          if (static_cast<int>(i) == menuIndex) popCol_ = x;
          PutLabel(1, x + 1, m.text, COLS - x - 1, a);
          x += static_cast<int>(DisplayText(m.text).size()) + 2;
        }
        std::string hint = D().cursor == LoadCursor(nullptr, IDC_WAIT)
                               ? " Working... "
                               : " F10: menu   Ctrl+W: close ";
        Put(LINES - 1, 0, hint, COLS, A_DIM);
        // Its own controls (maint's panel of runs) in the terminal's colours.
        onMain_ = true;
        for (HWND c : w->children)
          if (Wnd* cw = W(c)) DrawControl(MainClient(), cw);
        onMain_ = false;
        continue;
      }
      Box b = Frame(h);
      DrawFrame(b, w->text, h == active);
      if (w->msgBox) {
        const char* icon = "";
        switch (w->msgBox->type & MB_ICONMASK) {
          case MB_ICONHAND:
            icon = "(X)";
            break;
          case MB_ICONQUESTION:
            icon = "(?)";
            break;
          case MB_ICONEXCLAMATION:
            icon = "(!)";
            break;
          case MB_ICONASTERISK:
            icon = "(i)";
            break;
        }
        Put(b.row + 2, b.col + 2, icon, 3, DialogColours() | A_BOLD);
      }
      for (HWND c : w->children)
        if (Wnd* cw = W(c)) DrawControl(b, cw);
    }
    if (pop) {
      // Becomes the longest label plus 4, for the two borders and a blank on either side.
      int width = 4;
      for (auto& m : *pop)
        width = std::max(width, static_cast<int>(DisplayText(m.text).size()) + 4);
      Box b{2, std::min(popCol_, std::max(0, COLS - width)), static_cast<int>(pop->size()) + 2,
            width};
      popCols_ = width;
      DrawFrame(b, "", false);
      for (size_t i = 0; i < pop->size(); ++i) {
        const MenuItem& m = (*pop)[i];
        int row = b.row + 1 + static_cast<int>(i);
        if (m.flags & MF_SEPARATOR) {
          attron(DialogColours());
          mvhline(row, b.col + 1, ACS_HLINE, b.cols - 2);
          attroff(DialogColours());
          continue;
        }
        attr_t a = DialogColours() | ((m.flags & (MF_GRAYED | MF_DISABLED)) ? A_DIM : 0);
        if (static_cast<int>(i) == popSel) {
          a |= A_REVERSE;
          // Fills the row so the highlight spans the popup's inner width, not just the label.
          std::string blank(static_cast<size_t>(b.cols - 2), ' ');
          Put(row, b.col + 1, blank, b.cols - 2, a);
        }
        PutLabel(row, b.col + 2, m.text, b.cols - 3, a);
      }
    }
    if (cursorRow_ >= 0 && pop == nullptr) {
      curs_set(1);
      move(cursorRow_, std::max(0, cursorCol_));
    } else {
      curs_set(0);
    }
    refresh();
  }

  SCREEN* screen_ = nullptr;
  bool open_ = true;
  bool colors_ = false;
  bool dirty_ = true;
  bool onMain_ = false;  // drawing a main window's controls
  bool hungUp_ = false;  // the terminal has closed
  int64_t start_ = 0;
  int64_t lastPoll_ = 0;
  int64_t lastDraw_ = 0;
  int cursorRow_ = -1, cursorCol_ = 0;
  int popCol_ = 1, popCols_ = 0;
  std::set<HWND> seen_;
};

}  // namespace

std::unique_ptr<FrontEnd> MakeTerminal() {
  // Both must be terminals, as keys come from descriptor 0 and the screen goes to 1. Null tells
  // the caller that no terminal front end can be had; newterm allows that for a failed start too,
  // where initscr would end the program.
  if (!isatty(0) || !isatty(1)) return nullptr;
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (!screen) return nullptr;
  return std::make_unique<Terminal>(screen);
}

}  // namespace cspwin
