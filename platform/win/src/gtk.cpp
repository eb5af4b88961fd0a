// The GTK front end: draws the model's top-level windows as real windows
// (a menu bar for a main window, dialogs from their templates placed in
// dialog units converted with the font's average character size, message
// boxes with their icons) and turns the user's clicks, keys and focus
// changes into the messages the window procedures expect. The model stays
// the truth: after every change the widgets are brought in line with it.
// The program's message loop waits in GTK's main loop, woken by input, the
// next timer or a command from another program.
#include "platform/win/src/gtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "platform/win/src/desk.h"
#include "platform/win/src/ipc.h"

namespace cspwin {

// Mirrors the model's windows in GTK widgets through two maps keyed by window handle, one for
// top-level windows and one for controls. A change in the model only sets a dirty flag; Poll, Idle
// and the query functions call Sync, which creates missing widgets and updates those whose content
// differs. Signal handlers turn the user's actions into window messages, and a second flag makes
// the click, edit, selection and focus handlers ignore signals that Sync itself causes. Report
// viewers are plain GTK windows outside the model. The functions at the end install the front end
// and report what is on screen, answering false when there is none.
std::vector<MenuItem>* MenuItems(HMENU menu);

namespace {

// The monotonic clock does not jump when the system time is set, so waits computed from it stay
// right.
int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// '&' marks a mnemonic in the model, '_' in GTK; a literal '_' is doubled.
std::string Mnemonic(const std::string& s) {
  // For example "Save && &Exit_1" becomes "Save & _Exit__1". A tab, which separates the shortcut
  // in menu texts, becomes four spaces.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

// Texts of the practice data are Windows-1252; GTK wants UTF-8.
std::string Utf8(const std::string& s) {
  // Valid UTF-8, which includes plain ASCII, passes unchanged. A lone byte 0xE9 is not valid and
  // is converted to the letter it stands for in Windows-1252.
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  gsize n = 0;
  gchar* c = g_convert(s.data(), static_cast<gssize>(s.size()), "UTF-8", "WINDOWS-1252", nullptr,
                       &n, nullptr);
  // Windows-1252 leaves a few byte values unassigned, and the conversion may fail on them.
  // Question marks of the same length then stand in for the whole text.
  if (!c) return std::string(s.size(), '?');
  std::string out(c, n);
  g_free(c);
  return out;
}

// The way back, from an entry's UTF-8 to the model's text. One character without a Windows-1252
// form makes the conversion fail, and the UTF-8 text is then returned as it is.
std::string Latin(const char* s) {
  gsize n = 0;
  gchar* c = g_convert(s, -1, "WINDOWS-1252", "UTF-8", nullptr, &n, nullptr);
  if (!c) return s;
  std::string out(c, n);
  g_free(c);
  return out;
}

DWORD ButtonType(const Wnd* w) { return w->style & 0x0F; }

bool IsDialogLike(const Wnd* w) { return w->kind == Kind::Dialog; }

// The widgets of one control and the state last applied to them. The pointers are borrowed from
// GTK's containers, so an entry must leave shown_ when its widget is destroyed.
struct Shown {
  GtkWidget* widget = nullptr;  // what is placed (a scrolled window for lists)
  GtkWidget* inner = nullptr;   // the control itself
  // Owned by the tree view, and valid as long as inner is; null for controls that are not lists.
  GtkListStore* store = nullptr;
  std::string signature;  // what the widget shows, to skip unchanged updates
  int rowH = 0;           // a list's row height in pixels
  // The last placement in screen pixels. No real size is -1, so the first sync sets one.
  int x = -1, y = -1, w = -1, h = -1;
};

// The widgets of one top-level window. vbox holds the menu bar above the client area; a window
// without a menu has a null menubar.
struct Top {
  GtkWidget* window = nullptr;
  // The client area: a GtkLayout keeps the size it is given whatever its
  // children ask for, so a dialog is as large as its template says.
  GtkWidget* fixed = nullptr;
  GtkWidget* menubar = nullptr;
  GtkWidget* vbox = nullptr;
  std::string menuSignature;
};

class Gtk;
// The live front end, for signal handlers and the free functions below, which get no object
// pointer.
Gtk* g_gtk = nullptr;

// The public calls come from the message loop and the query functions; the static handlers come
// from GTK and reach the object through g_gtk. Both sides meet in tops_ and shown_, which Sync
// fills on demand and WindowDestroyed empties.
class Gtk : public FrontEnd {
 public:
  Gtk() {
    start_ = MonotonicMs();
    g_gtk = this;
    MeasureFont();
    GtkCssProvider* css = gtk_css_provider_new();
    // Template controls are small: keep GTK's padding from pushing them
    // over their neighbours.
    gtk_css_provider_load_from_data(css,
                                    "button { padding: 0 4px; min-height: 0; min-width: 0; }"
                                    "entry { padding: 0 3px; min-height: 0; }"
                                    "checkbutton, radiobutton { padding: 0; min-height: 0; }"
                                    // A list row is as high as its text.
                                    "treeview { -GtkTreeView-vertical-separator: 0;"
                                    " -GtkTreeView-expander-size: 0; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  ~Gtk() override {
    CloseAll();
    // Cleared only while it still points here, since a newer front end may have taken its place.
    if (g_gtk == this) g_gtk = nullptr;
  }

  // Milliseconds since the front end was made. Idle compares the due times of timers with this
  // clock.
  int64_t Now() override { return MonotonicMs() - start_; }

  void Poll() override {
    // Utilities pump often; GTK needs to look only now and then.
    int64_t now = MonotonicMs();
    if (now - lastPoll_ < 20) return;
    lastPoll_ = now;
    // FALSE keeps an iteration from waiting, and 50 rounds bound the time spent when events keep
    // coming.
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    AcceptCommands();
    // Widgets are updated at most every 50 ms here. The flag stays set until then, so a later Poll
    // or Idle catches up.
    if (dirty_ && now - lastSync_ >= 50) Sync();
  }

  // Waits for one event. It syncs before the wait, so the user sees the state that is waited on,
  // and again afterwards, so the effect of the event shows.
  void Idle(HWND modal) override {
    // A dialog is recorded once, at its first wait. Message boxes are left out, since RunModal
    // writes them together with their answer.
    if (modal && TranscriptOpen() && !seen_.count(modal) && W(modal) && !W(modal)->msgBox) {
      seen_[modal] = true;
      TranscriptLine("dialog " + Quote(W(modal)->text) + " waits");
      RecordControls(modal);
    }
    if (dirty_) Sync();
    std::vector<guint> sources;
    int64_t due = NextTimerDue();
    if (due >= 0) {
      // A timer that is already due gives 0; a negative difference cast to guint would become a
      // very long delay.
      auto ms = static_cast<guint>(std::max<int64_t>(0, due - Now()));
      // The callback does nothing, for its dispatch alone ends the blocking iteration below.
      sources.push_back(g_timeout_add(
          ms, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr));
    }
    for (int fd : IpcFds())
      sources.push_back(g_unix_fd_add(
          fd, G_IO_IN, [](gint, GIOCondition, gpointer) { return G_SOURCE_REMOVE; }, nullptr));
    g_main_context_iteration(nullptr, TRUE);
    for (guint s : sources) {
      // A source that fired has removed itself, so the id is looked up before it is destroyed. The
      // others have to go, or they would pile up with each wait.
      if (GSource* src = g_main_context_find_source_by_id(nullptr, s)) g_source_destroy(src);
    }
    AcceptCommands();
    if (dirty_) Sync();
  }

  void Changed() override { dirty_ = true; }
  void WindowDestroyed(HWND h) override {
    // Forgotten so that a new window with the same handle value is recorded again.
    seen_.erase(h);
    Forget(h);
    dirty_ = true;
  }
  void Beep() override { gdk_display_beep(gdk_display_get_default()); }

  BOOL ShowFile(const char* path) override;

  int Finish(int exitCode) override {
    CloseAll();
    return exitCode;
  }

  // Gives the rectangle on the screen of the widget as GTK laid it out, frame of a list included.
  // False when the control has no widget yet.
  bool ControlGeometry(HWND h, RECT* r) {
    // GTK assigns sizes only while its events are handled, so changes are synced and the queue
    // emptied before measuring.
    if (dirty_) Sync();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    auto it = shown_.find(h);
    if (it == shown_.end() || !r) return false;
    GtkWidget* top = gtk_widget_get_toplevel(it->second.widget);
    GtkAllocation a;
    gtk_widget_get_allocation(it->second.widget, &a);
    int ox = 0, oy = 0, x = 0, y = 0;
    // Without a realised window the origin stays 0,0 and the result is relative to the window.
    if (GdkWindow* gw = gtk_widget_get_window(top)) gdk_window_get_origin(gw, &ox, &oy);
    gtk_widget_translate_coordinates(it->second.widget, top, 0, 0, &x, &y);
    *r = RECT{ox + x, oy + y, ox + x + a.width, oy + y + a.height};
    return true;
  }

  // Tells what the widget shows, not what the model holds, so the two can be compared. False for
  // controls that are no toggle buttons.
  bool ButtonShownChecked(HWND h, bool* checked) {
    if (dirty_) Sync();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    auto it = shown_.find(h);
    if (it == shown_.end() || !GTK_IS_TOGGLE_BUTTON(it->second.inner)) return false;
    *checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(it->second.inner));
    return true;
  }

  // Reports the selected row, -1 for none, and the number of rows that lie wholly in view.
  bool ListShown(HWND h, int* selected, int* fullRows) {
    if (dirty_) Sync();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    auto it = shown_.find(h);
    if (it == shown_.end() || !GTK_IS_TREE_VIEW(it->second.inner)) return false;
    GtkTreeView* view = GTK_TREE_VIEW(it->second.inner);
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    *selected = -1;
    if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &iter)) {
      GtkTreePath* p = gtk_tree_model_get_path(model, &iter);
      *selected = gtk_tree_path_get_indices(p)[0];
      gtk_tree_path_free(p);
    }
    GdkRectangle visible;
    gtk_tree_view_get_visible_rect(view, &visible);
    *fullRows = 0;
    int n = gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr);
    for (int i = 0; i < n; ++i) {
      GtkTreePath* p = gtk_tree_path_new_from_indices(i, -1);
      GdkRectangle cell;
      gtk_tree_view_get_background_area(view, p, nullptr, &cell);
      gtk_tree_path_free(p);
      int tx = 0, ty = 0;
      // The cell area comes in the coordinates of the scrolled inner window and the visible
      // rectangle in those of the whole tree, so they must be converted before they can be
      // compared.
      gtk_tree_view_convert_bin_window_to_tree_coords(view, cell.x, cell.y, &tx, &ty);
      // Both edges of the row must be in view. With 100 visible pixels and rows of 16, row 5 ends
      // at 96 and counts, row 6 ends at 112 and does not, which makes 6 rows.
      if (cell.height > 0 && ty >= visible.y && ty + cell.height <= visible.y + visible.height)
        ++*fullRows;
    }
    return true;
  }

  // Where the template puts a dialog's control, in the same pixels.
  bool ControlPlace(HWND h, RECT* r) {
    if (dirty_) Sync();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    auto it = shown_.find(h);
    auto t = tops_.find(TopLevelOf(h));
    if (it == shown_.end() || t == tops_.end() || !r) return false;
    int ox = 0, oy = 0, x = 0, y = 0;
    if (GdkWindow* gw = gtk_widget_get_window(t->second.window))
      gdk_window_get_origin(gw, &ox, &oy);
    gtk_widget_translate_coordinates(t->second.fixed, t->second.window, 0, 0, &x, &y);
    // These are the values last given to the layout, not the widget's allocation. Held against
    // ControlGeometry they show whether GTK gave the control another place or size.
    const Shown& s = it->second;
    *r = RECT{ox + x + s.x, oy + y + s.y, ox + x + s.x + s.w, oy + y + s.y + s.h};
    return true;
  }

  // The pointer is borrowed and ends with the window. Null when the window has no widgets.
  GtkWidget* TopWindow(HWND h) {
    if (dirty_) Sync();
    auto it = tops_.find(h);
    return it == tops_.end() ? nullptr : it->second.window;
  }

  // Turns model pixels into screen pixels: 10 cells, 10 * kCellW, become 70 at an average width of
  // 7.
  int ScaleX(int px) const { return static_cast<int>(std::lround(px * avgW_ / kCellW)); }
  int ScaleY(int px) const { return static_cast<int>(std::lround(px * charH_ / kCellH)); }

 private:
  // A dialog unit is a quarter of the font's average character width and an
  // eighth of its height; the model's pixels are fixed character cells.
  void MeasureFont() {
    // The label only lends its font to the layout and is never shown. Its floating reference is
    // sunk so that it can be destroyed and released in order.
    GtkWidget* probe = gtk_label_new("");
    PangoLayout* layout = gtk_widget_create_pango_layout(
        probe, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    g_object_ref_sink(probe);
    gtk_widget_destroy(probe);
    g_object_unref(probe);
    // 52 letters are measured, so w / 26 is the width of a capital and a small letter together,
    // and half of that, rounded up a little, is the average: 364 pixels give (14 + 1) / 2 = 7.5.
    if (w > 0) avgW_ = (w / 26.0 + 1) / 2;
    if (h > 0) charH_ = h;
  }

  // Pixels a title bar needs for the caption (bold, as window managers draw
  // it) beside its buttons.
  int CaptionWidth(const std::string& caption) {
    GtkWidget* probe = gtk_label_new("");
    PangoLayout* layout = gtk_widget_create_pango_layout(probe, Utf8(caption).c_str());
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    g_object_ref_sink(probe);
    gtk_widget_destroy(probe);
    g_object_unref(probe);
    // The room for the title bar's buttons is estimated from the font height: at 16 it is 4 * 16 +
    // 16 = 80 pixels.
    return w + 4 * static_cast<int>(charH_) + 16;
  }

  // A timeout of 0 makes this a mere look, so it can be called from Poll without holding up the
  // program. IpcAccept is called only when a descriptor has something to report.
  static void AcceptCommands() {
    auto fds = IpcFds();
    if (fds.empty()) return;
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
    if (poll(p.data(), p.size(), 0) > 0) IpcAccept();
  }

  // The widget may now show what the model does not (a check box GTK
  // toggled itself): draw it again from the model.
  void Redo(HWND h) {
    auto it = shown_.find(h);
    // An empty signature never equals one built by SyncContent, which contains separators even for
    // a blank control, so the next Sync applies the content again.
    if (it != shown_.end()) it->second.signature.clear();
    dirty_ = true;
  }

  // The tag leads from a widget back to its window. Handlers still check that the handle names a
  // living window.
  static HWND HandleOf(GtkWidget* w) {
    return static_cast<HWND>(g_object_get_data(G_OBJECT(w), "cspwin-hwnd"));
  }
  static void Tag(GtkWidget* w, HWND h) { g_object_set_data(G_OBJECT(w), "cspwin-hwnd", h); }

  // ---------------------------------------------------------------------
  // Input from the widgets
  // ---------------------------------------------------------------------
  static void OnClicked(GtkWidget* w, gpointer) {
    // Setting a toggle button from code emits "clicked" too; without this test each sync would
    // come back as a click of the user.
    if (!g_gtk || g_gtk->syncing_) return;
    HWND h = HandleOf(w);
    if (!W(h)) return;
    // Posted, so that what the click starts (a modal dialog, a utility's
    // run) runs in the program's own loop, not inside GTK's handler.
    PostMessage(h, BM_CLICK, 0, 0);
    // GTK has already toggled a check box by now, while the model has yet to handle the posted
    // click.
    g_gtk->Redo(h);
  }

  static void OnEntryChanged(GtkEditable* e, gpointer) {
    if (!g_gtk || g_gtk->syncing_) return;
    HWND h = HandleOf(GTK_WIDGET(e));
    Wnd* w = W(h);
    if (!w) return;
    std::string text = Latin(gtk_entry_get_text(GTK_ENTRY(e)));
    // The entry still shows the letters as typed. After the Redo below, Sync writes the converted
    // text into it.
    if (w->style & ES_UPPERCASE)
      for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (w->style & ES_LOWERCASE)
      for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Sent rather than posted, so the model has the new text before the program handles its next
    // message.
    if (text != w->text) SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    g_gtk->Redo(h);
  }

  static void OnListSelect(GtkTreeSelection* sel, gpointer data) {
    if (!g_gtk || g_gtk->syncing_) return;
    HWND h = static_cast<HWND>(data);
    Wnd* w = W(h);
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!w || !gtk_tree_selection_get_selected(sel, &model, &iter)) return;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    // GTK may signal "changed" when the row is still the same; the program hears only of a real
    // change.
    if (index == w->curSel) return;
    SendMessage(h, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // As in Win32, LB_SETCURSEL does not notify the parent, so the user's choice is announced
    // separately. The notice is posted, so the program handles it in its own loop.
    if (w->style & LBS_NOTIFY)
      PostMessage(w->parent, WM_COMMAND, MAKEWPARAM(w->id, LBN_SELCHANGE),
                  reinterpret_cast<LPARAM>(h));
  }

  static void OnRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
    if (!g_gtk || g_gtk->syncing_) return;
    HWND h = static_cast<HWND>(data);
    Wnd* w = W(h);
    if (w && (w->style & LBS_NOTIFY))
      PostMessage(w->parent, WM_COMMAND, MAKEWPARAM(w->id, LBN_DBLCLK),
                  reinterpret_cast<LPARAM>(h));
  }

  static gboolean OnFocusIn(GtkWidget* w, GdkEvent*, gpointer) {
    if (!g_gtk || g_gtk->syncing_) return FALSE;
    HWND h = HandleOf(w);
    // Acts only when the model's focus is elsewhere. focusShown_ is set along with it, so the next
    // Sync finds the focus in place and does not grab it again.
    if (W(h) && GetFocus() != h && InputAllowed(h)) {
      SetFocus(h);
      g_gtk->focusShown_ = h;
    }
    // FALSE lets GTK go on with its own focus handling.
    return FALSE;
  }

  static gboolean OnDelete(GtkWidget* w, GdkEvent*, gpointer) {
    HWND h = HandleOf(w);
    // The close request is only posted, and the program may refuse it. A window that may not take
    // input ignores its close box.
    if (W(h) && InputAllowed(h)) PostMessage(h, WM_CLOSE, 0, 0);
    return TRUE;  // the window goes when the program destroys it
  }

  // Enter and Escape go to the dialog manager, which knows the default
  // button and Cancel; the rest is GTK's (Tab, arrows, mnemonics, typing).
  static gboolean OnKey(GtkWidget* win, GdkEventKey* ev, gpointer) {
    if (!g_gtk || ev->type != GDK_KEY_PRESS) return FALSE;
    HWND top = HandleOf(win);
    Wnd* t = W(top);
    if (!t || !InputAllowed(top)) return FALSE;
    // Ctrl+W and Alt+F4 close the window as its close box does, also where
    // no window manager draws one.
    guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
    // mods holds only the modifiers used in shortcuts, so Caps Lock or Num Lock does not spoil
    // these comparisons.
    if ((ev->keyval == GDK_KEY_w && mods == GDK_CONTROL_MASK) ||
        (ev->keyval == GDK_KEY_F4 && mods == GDK_MOD1_MASK)) {
      PostMessage(top, WM_CLOSE, 0, 0);
      return TRUE;
    }
    // F1 asks a main window for its help, as in the terminal.
    if (ev->keyval == GDK_KEY_F1 && mods == 0 && !IsDialogLike(t)) {
      PostMessage(top, WM_KEYDOWN, VK_F1, 0);
      return TRUE;
    }
    if (!IsDialogLike(t)) return FALSE;
    // A letter typed on a button is a mnemonic without Alt, as in a message
    // box (Y for Yes, N for No): the dialog manager finds its control.
    HWND fb = GetFocus();
    gunichar uc = gdk_keyval_to_unicode(ev->keyval);
    // Shift is let through, so a capital Y answers as well as a small one. Combinations with Ctrl
    // or Alt and characters outside printable ASCII are left to GTK.
    if (W(fb) && W(fb)->kind == Kind::Button && IsInside(top, fb) && uc > ' ' && uc < 127 &&
        (mods & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) {
      PostMessage(fb, WM_CHAR, static_cast<WPARAM>(uc), 0);
      return TRUE;
    }
    WPARAM vk = 0;
    if (ev->keyval == GDK_KEY_Return || ev->keyval == GDK_KEY_KP_Enter) vk = VK_RETURN;
    if (ev->keyval == GDK_KEY_Escape) vk = VK_ESCAPE;
    if (!vk) return FALSE;
    HWND f = GetFocus();
    if (Wnd* fw = W(f);
        fw && fw->kind == Kind::Edit && (fw->style & ES_MULTILINE) && vk == VK_RETURN)
      return FALSE;
    // With the focus outside this dialog the key is addressed to the dialog itself, so that
    // IsDialogMessage still accepts it as one of its own.
    if (!f || !IsInside(top, f)) f = top;
    PostMessage(f, WM_KEYDOWN, vk, 0);
    return TRUE;
  }

  // The command id travels as the callback data, and the zero high word marks a command from a
  // menu.
  static void OnMenuItem(GtkMenuItem* item, gpointer data) {
    if (!g_gtk || g_gtk->syncing_) return;
    HWND h = HandleOf(GTK_WIDGET(item));
    if (W(h) && InputAllowed(h))
      PostMessage(h, WM_COMMAND, MAKEWPARAM(GPOINTER_TO_UINT(data), 0), 0);
  }

  // ---------------------------------------------------------------------
  // Bringing the widgets in line with the model
  // ---------------------------------------------------------------------
  void Sync() {
    syncing_ = true;
    // Cleared before the work starts, so a change made while it runs is kept for the next Sync.
    dirty_ = false;
    lastSync_ = MonotonicMs();
    for (HWND h : D().topLevel) {
      Wnd* w = W(h);
      if (!w || w->destroying) continue;
      bool visible = (w->style & WS_VISIBLE) != 0;
      // A window gets no widgets before it is first visible. One that already has them is kept up
      // to date while hidden.
      if (!visible && !tops_.count(h)) continue;
      Top& t = EnsureTop(h, w);
      SyncTop(h, w, t);
      for (HWND c : w->children) SyncChild(t, h, c, 0, 0);
      if (visible && !gtk_widget_get_visible(t.window)) {
        // show_all shows each child as well, so the controls that the model hides are hidden again
        // right after it.
        gtk_widget_show_all(t.window);
        for (HWND c : w->children) HideHidden(c);
      } else if (!visible && gtk_widget_get_visible(t.window)) {
        gtk_widget_hide(t.window);
      }
    }
    // Focus follows the model when the program moves it.
    HWND f = GetFocus();
    // Grabs only after a change. Doing it at each sync would disturb the user, since an entry that
    // grabs the focus selects its whole text.
    if (f != focusShown_) {
      focusShown_ = f;
      auto it = shown_.find(f);
      if (it != shown_.end()) {
        gtk_widget_grab_focus(it->second.inner);
        // A tree view taking the focus puts its cursor on the first row and
        // selects it; the list box's selection is the model's.
        if (Wnd* fw = W(f); fw && fw->kind == Kind::ListBox) ShowListSelection(fw, it->second);
      }
    }
    syncing_ = false;
  }

  // Goes down through nested controls, since show_all has shown those as well.
  void HideHidden(HWND c) {
    Wnd* w = W(c);
    auto it = shown_.find(c);
    if (!w || it == shown_.end()) return;
    if (!(w->style & WS_VISIBLE)) gtk_widget_hide(it->second.widget);
    for (HWND g : w->children) HideHidden(g);
  }

  // Builds the window's widgets once; later changes come in through SyncTop and SyncChild. The
  // reference stays valid when other windows are added, because an unordered_map does not move its
  // elements.
  Top& EnsureTop(HWND h, Wnd* w) {
    auto it = tops_.find(h);
    if (it != tops_.end()) return it->second;
    Top& t = tops_[h];
    t.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    Tag(t.window, h);
    g_signal_connect(t.window, "delete-event", G_CALLBACK(OnDelete), nullptr);
    g_signal_connect(t.window, "key-press-event", G_CALLBACK(OnKey), nullptr);
    t.vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(t.window), t.vbox);
    t.fixed = gtk_layout_new(nullptr, nullptr);
    // Packed from the end, so a menu bar packed from the start later on still stands above it.
    gtk_box_pack_end(GTK_BOX(t.vbox), t.fixed, TRUE, TRUE, 0);
    int cw = ScaleX(w->rect.right - w->rect.left), ch = ScaleY(w->rect.bottom - w->rect.top);
    if (IsDialogLike(w)) {
      gtk_window_set_resizable(GTK_WINDOW(t.window), FALSE);
      gtk_widget_set_size_request(t.fixed, std::max(cw, 1), std::max(ch, 1));
      gtk_layout_set_size(GTK_LAYOUT(t.fixed), std::max(cw, 1), std::max(ch, 1));
      // A window manager cuts a caption longer than its title bar: a narrow
      // dialog (a progress box) is widened for it, its controls centred.
      int need = CaptionWidth(DisplayText(w->text));
      if (need > cw) {
        gtk_widget_set_size_request(t.vbox, need, -1);
        gtk_widget_set_halign(t.fixed, GTK_ALIGN_CENTER);
        gtk_widget_set_hexpand(t.fixed, FALSE);
        gtk_box_set_child_packing(GTK_BOX(t.vbox), t.fixed, FALSE, FALSE, 0, GTK_PACK_END);
      }
      gtk_window_set_type_hint(GTK_WINDOW(t.window), GDK_WINDOW_TYPE_HINT_DIALOG);
      Wnd* owner = W(w->parent);
      // An owner without widgets is not found, and the dialog is then centred on the screen.
      auto o = tops_.find(owner ? TopLevelOf(w->parent) : nullptr);
      if (o != tops_.end()) {
        gtk_window_set_transient_for(GTK_WINDOW(t.window), GTK_WINDOW(o->second.window));
        gtk_window_set_position(GTK_WINDOW(t.window), GTK_WIN_POS_CENTER_ON_PARENT);
      } else {
        gtk_window_set_position(GTK_WINDOW(t.window), GTK_WIN_POS_CENTER);
      }
      if (w->modal || w->msgBox) gtk_window_set_modal(GTK_WINDOW(t.window), TRUE);
      // MessageBoxNum attaches this data before the box is first shown, so it is present when the
      // widgets are built.
      if (w->msgBox) AddMessageIcon(t, *w->msgBox);
    } else {
      // Only a starting size, at least 320 by 200: unlike a dialog, this window can be resized.
      gtk_window_set_default_size(GTK_WINDOW(t.window), std::max(cw, 320), std::max(ch, 200));
    }
    return t;
  }

  void AddMessageIcon(Top& t, const MsgBoxInfo& mb) {
    const char* name = nullptr;
    switch (mb.type & MB_ICONMASK) {
      case MB_ICONHAND:
        name = "dialog-error";
        break;
      case MB_ICONQUESTION:
        name = "dialog-question";
        break;
      case MB_ICONEXCLAMATION:
        name = "dialog-warning";
        break;
      case MB_ICONASTERISK:
        name = "dialog-information";
        break;
    }
    // Without an icon style no image is added, though the template leaves the space beside the
    // text free.
    if (!name) return;
    GtkWidget* img = gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_DIALOG);
    // Follows the font's height, but never goes below 16 pixels.
    gtk_image_set_pixel_size(GTK_IMAGE(img), std::max(16, ScaleY(32)));
    gtk_layout_put(GTK_LAYOUT(t.fixed), img, ScaleX(8), ScaleY(12));
  }

  void SyncTop(HWND h, Wnd* w, Top& t) {
    std::string title = Utf8(DisplayText(w->text));
    const char* shownTitle = gtk_window_get_title(GTK_WINDOW(t.window));
    // Set only when it differs, so an unchanged title costs no call to the window manager.
    if (title != (shownTitle ? shownTitle : ""))
      gtk_window_set_title(GTK_WINDOW(t.window), title.c_str());
    // A window disabled under a modal dialog takes no input.
    gtk_widget_set_sensitive(t.vbox, (w->style & WS_DISABLED) == 0);
    if (!IsDialogLike(w)) SyncMenu(h, w, t);
    // Tab order is the template's.
    GList* chain = nullptr;
    for (HWND c : w->children) {
      auto it = shown_.find(c);
      if (it != shown_.end()) chain = g_list_append(chain, it->second.widget);
    }
    // GTK marks the focus chain as deprecated; the macros silence the warning for this one call.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (chain) gtk_container_set_focus_chain(GTK_CONTAINER(t.fixed), chain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(chain);
  }

  // Writes the whole menu tree as one string, with braces for the nesting, so moving an item into
  // a submenu changes it as well. An item with id 5, flags 0 and text "&Open" gives "5:0:&Open{}".
  // A field that BuildMenu starts to use must be added here, or a change to it is not shown.
  static std::string MenuSignature(HMENU menu) {
    std::string s;
    auto* items = MenuItems(menu);
    if (!items) return s;
    for (auto& i : *items) {
      s += std::to_string(i.id) + ":" + std::to_string(i.flags) + ":" + i.text + "{";
      if (i.sub) s += MenuSignature(i.sub);
      s += "}";
    }
    return s;
  }

  // Calls itself for submenus. An item with a submenu only opens it, so it gets no "activate"
  // handler.
  GtkWidget* BuildMenu(HWND owner, HMENU menu, bool bar) {
    GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
    auto* items = MenuItems(menu);
    if (!items) return shell;
    for (auto& i : *items) {
      GtkWidget* item;
      if (i.flags & MF_SEPARATOR) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_mnemonic(Utf8(Mnemonic(i.text)).c_str());
        // Items at each depth carry the owner window's handle, since that is where OnMenuItem
        // posts the command.
        Tag(item, owner);
        if (i.sub)
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), BuildMenu(owner, i.sub, false));
        else
          g_signal_connect(item, "activate", G_CALLBACK(OnMenuItem), GUINT_TO_POINTER(i.id));
        if (i.flags & (MF_GRAYED | MF_DISABLED)) gtk_widget_set_sensitive(item, FALSE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
    return shell;
  }

  void SyncMenu(HWND h, Wnd* w, Top& t) {
    std::string sig = w->menu ? MenuSignature(w->menu) : "";
    // An empty menu and no menu both have the signature "", so the presence of the bar is compared
    // as well.
    if (sig == t.menuSignature && (t.menubar != nullptr) == (w->menu != nullptr)) return;
    t.menuSignature = sig;
    // The bar is replaced as a whole rather than changed item by item, and its submenus go with
    // it.
    if (t.menubar) gtk_widget_destroy(t.menubar);
    t.menubar = nullptr;
    if (!w->menu) return;
    t.menubar = BuildMenu(h, w->menu, true);
    gtk_box_pack_start(GTK_BOX(t.vbox), t.menubar, FALSE, FALSE, 0);
    gtk_widget_show_all(t.menubar);
  }

  // Makes an empty widget for the control's kind and connects its signals. Place, size, text and
  // state are applied by SyncChild and SyncContent.
  Shown Create(Wnd* w, HWND h) {
    Shown s;
    DWORD bt = ButtonType(w);
    switch (w->kind) {
      case Kind::Button:
        if (bt == BS_GROUPBOX) {
          s.inner = gtk_frame_new(nullptr);
        } else if (bt == BS_CHECKBOX || bt == BS_AUTOCHECKBOX || bt == BS_3STATE ||
                   bt == BS_AUTO3STATE) {
          s.inner = gtk_check_button_new_with_mnemonic("");
        } else if (bt == BS_RADIOBUTTON || bt == BS_AUTORADIOBUTTON) {
          // GTK keeps one radio of a group on; the model's group decides.
          // A hidden radio, never shown, is the one on while the model has
          // none of the group checked, so that the first is not shown
          // checked when it is not.
          GtkRadioButton* group = nullptr;
          for (HWND o : RadioGroup(h)) {
            auto it = shown_.find(o);
            if (o != h && it != shown_.end() && GTK_IS_RADIO_BUTTON(it->second.inner)) {
              group = GTK_RADIO_BUTTON(it->second.inner);
              break;
            }
          }
          GtkWidget* none =
              group ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(group), "cspwin-no-radio"))
                    : nullptr;
          // True when no button of the group has a widget yet. This one then makes the hidden
          // radio, and the later ones find it through the group.
          bool first = none == nullptr;
          if (first) {
            none = gtk_radio_button_new_from_widget(group);
            g_object_ref_sink(none);
            group = GTK_RADIO_BUTTON(none);
          }
          s.inner = gtk_radio_button_new_with_mnemonic_from_widget(group, "");
          // The first button owns the reference to the hidden radio and drops it when it is
          // destroyed; the others only borrow the pointer.
          if (first)
            g_object_set_data_full(G_OBJECT(s.inner), "cspwin-no-radio", none, g_object_unref);
          else
            g_object_set_data(G_OBJECT(s.inner), "cspwin-no-radio", none);
        } else {
          s.inner = gtk_button_new_with_mnemonic("");
        }
        // A group box is a frame, which has no "clicked" signal.
        if (bt != BS_GROUPBOX) g_signal_connect(s.inner, "clicked", G_CALLBACK(OnClicked), nullptr);
        break;
      case Kind::Edit:
        s.inner = gtk_entry_new();
        if (w->style & ES_PASSWORD) gtk_entry_set_visibility(GTK_ENTRY(s.inner), FALSE);
        // An entry asks for a good many characters by default; with 1 the template's width
        // decides.
        gtk_entry_set_width_chars(GTK_ENTRY(s.inner), 1);
        g_signal_connect(s.inner, "changed", G_CALLBACK(OnEntryChanged), nullptr);
        break;
      case Kind::ListBox: {
        s.store = gtk_list_store_new(1, G_TYPE_STRING);
        s.inner = gtk_tree_view_new_with_model(GTK_TREE_MODEL(s.store));
        // The view holds its own reference, so after this the store lives exactly as long as the
        // view needs it.
        g_object_unref(s.store);
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(s.inner), FALSE);
        GtkCellRenderer* r = gtk_cell_renderer_text_new();
        g_object_set(r, "family", "Monospace", nullptr);
        // An item is a text line high (8 dialog units), as the template's
        // list heights count them.
        // A row is a text line high: the template's 8 units, or less where
        // the list's frame would leave its last row cut (the CSS above takes
        // the tree view's own spacing and expander height off a row).
        gtk_cell_renderer_set_padding(r, 2, 0);
        // The height within the frame is shared among the rows the template counts. For 5 rows and
        // a font height of 16 the list is 80 pixels high, and (80 - 2) / 5 gives 15, so 5 rows
        // take 75 and all fit. The inner max keeps a very low list from dividing by zero.
        s.rowH = std::max(1, std::min((ScaleY(w->rect.bottom - w->rect.top) - 2) /
                                          std::max(1, (w->rect.bottom - w->rect.top) / kCellH),
                                      ScaleY(kCellH)));
        gtk_cell_renderer_set_fixed_size(r, -1, s.rowH);
        gtk_tree_view_append_column(
            GTK_TREE_VIEW(s.inner),
            gtk_tree_view_column_new_with_attributes("", r, "text", 0, nullptr));
        GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(s.inner));
        // A selection is not a widget and carries no tag, so the handle goes along as the callback
        // data.
        g_signal_connect(sel, "changed", G_CALLBACK(OnListSelect), h);
        g_signal_connect(s.inner, "row-activated", G_CALLBACK(OnRowActivated), h);
        s.widget = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(s.widget), GTK_SHADOW_IN);
        gtk_container_add(GTK_CONTAINER(s.widget), s.inner);
        break;
      }
      case Kind::ScrollBar:
        s.inner = gtk_scrollbar_new(
            (w->style & SBS_VERT) ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, nullptr);
        break;
      default:
        s.inner = gtk_label_new_with_mnemonic("");
        gtk_label_set_line_wrap(GTK_LABEL(s.inner), TRUE);
        // Wrapped at the template's width: without a limit a long text asks
        // for its whole length on one line and widens the dialog.
        gtk_label_set_max_width_chars(GTK_LABEL(s.inner), 1);
        gtk_label_set_yalign(GTK_LABEL(s.inner), 0.0f);
        break;
    }
    if (!s.widget) s.widget = s.inner;
    // Tagged on inner, because that is where the signals come from; for a list the placed widget
    // is the scrolled window around it.
    Tag(s.inner, h);
    g_signal_connect(s.inner, "focus-in-event", G_CALLBACK(OnFocusIn), nullptr);
    if (w->kind == Kind::Static || w->kind == Kind::Generic || bt == BS_GROUPBOX)
      gtk_widget_set_can_focus(s.inner, FALSE);
    return s;
  }

  // Brings a control and then its children in line. All widgets lie flat in one layout, so ox and
  // oy carry the parents' offset in model pixels: a child at 10 in a parent at 20 is placed at
  // ScaleX(30).
  void SyncChild(Top& t, HWND top, HWND h, int ox, int oy) {
    Wnd* w = W(h);
    if (!w || w->destroying) return;
    auto it = shown_.find(h);
    if (it == shown_.end()) {
      it = shown_.emplace(h, Create(w, h)).first;
      gtk_layout_put(GTK_LAYOUT(t.fixed), it->second.widget, 0, 0);
      // A control added to a window already on screen has to be shown here; in a new window Sync
      // shows all of them together.
      if (gtk_widget_get_visible(t.window)) gtk_widget_show_all(it->second.widget);
    }
    Shown& s = it->second;
    // Scaled after adding the offset, so the rounding errors of nested parents do not add up.
    int x = ScaleX(ox + w->rect.left), y = ScaleY(oy + w->rect.top);
    int cw = std::max(1, ScaleX(w->rect.right - w->rect.left));
    int ch = std::max(1, ScaleY(w->rect.bottom - w->rect.top));
    if (x != s.x || y != s.y) gtk_layout_move(GTK_LAYOUT(t.fixed), s.widget, x, y);
    // Each new size request makes GTK lay the window out again, so it is made only when something
    // changed.
    if (cw != s.w || ch != s.h) gtk_widget_set_size_request(s.widget, cw, ch);
    s.x = x, s.y = y, s.w = cw, s.h = ch;
    bool visible = (w->style & WS_VISIBLE) != 0;
    // Left alone while the window is hidden; show_all and HideHidden settle it when the window
    // appears.
    if (gtk_widget_get_visible(t.window) && visible != gtk_widget_get_visible(s.widget))
      gtk_widget_set_visible(s.widget, visible);
    gtk_widget_set_sensitive(s.widget, (w->style & WS_DISABLED) == 0);
    SyncContent(w, h, s, top);
    for (HWND c : w->children) SyncChild(t, top, c, ox + w->rect.left, oy + w->rect.top);
  }

  void SyncContent(Wnd* w, HWND h, Shown& s, HWND top) {
    // Gathers what the control displays into one string and stops when it is unchanged. The
    // separators keep fields apart: check 1 with style 23 must not look like check 12 with style
    // 3. Whatever else a widget is to show must be added here, or a change to it is not drawn.
    std::string sig = w->text + "\x01" + std::to_string(w->check) + "\x01" +
                      std::to_string(w->style) + "\x01" + std::to_string(w->curSel) + "\x01" +
                      std::to_string(w->items.size()) + "\x01" + std::to_string(w->topIndex);
    if (w->kind == Kind::ListBox)
      for (auto& i : w->items) sig += i.text + "\x02";
    if (w->kind == Kind::ScrollBar)
      sig += std::to_string(w->sbMin) + "," + std::to_string(w->sbMax) + "," +
             std::to_string(w->sbPos);
    if (sig == s.signature) return;
    s.signature = sig;
    DWORD bt = ButtonType(w);
    switch (w->kind) {
      case Kind::Button:
        if (bt == BS_GROUPBOX) {
          gtk_frame_set_label(GTK_FRAME(s.inner), Utf8(DisplayText(w->text)).c_str());
        } else {
          gtk_button_set_label(GTK_BUTTON(s.inner), Utf8(Mnemonic(w->text)).c_str());
          if (GTK_IS_TOGGLE_BUTTON(s.inner)) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.inner), w->check == BST_CHECKED);
            // GTK leaves the only radio on that is on: its group's hidden
            // radio takes over.
            void* none = g_object_get_data(G_OBJECT(s.inner), "cspwin-no-radio");
            if (none && w->check != BST_CHECKED &&
                gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(s.inner)))
              gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(none), TRUE);
            // 2 is BST_INDETERMINATE, the third state of a three-state box, which GTK draws as
            // inconsistent.
            gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(s.inner), w->check == 2);
          }
          bool def = bt == BS_DEFPUSHBUTTON;
          GtkStyleContext* sc = gtk_widget_get_style_context(s.inner);
          if (def)
            gtk_style_context_add_class(sc, "suggested-action");
          else
            gtk_style_context_remove_class(sc, "suggested-action");
        }
        break;
      case Kind::Edit: {
        std::string text = Utf8(w->text);
        // Rewritten only when it differs, so text the user is typing is not disturbed.
        if (text != gtk_entry_get_text(GTK_ENTRY(s.inner))) {
          // Setting the text moves the cursor to the start, so its position is kept and put back.
          int pos = gtk_editable_get_position(GTK_EDITABLE(s.inner));
          gtk_entry_set_text(GTK_ENTRY(s.inner), text.c_str());
          gtk_editable_set_position(GTK_EDITABLE(s.inner), pos);
        }
        gtk_editable_set_editable(GTK_EDITABLE(s.inner), (w->style & ES_READONLY) == 0);
        break;
      }
      case Kind::ListBox: {
        // Refilling from scratch drops GTK's selection, so ShowListSelection has to follow.
        gtk_list_store_clear(s.store);
        for (auto& i : w->items) {
          GtkTreeIter iter;
          gtk_list_store_append(s.store, &iter);
          gtk_list_store_set(s.store, &iter, 0, Utf8(ListItemText(w, i.text)).c_str(), -1);
        }
        ShowListSelection(w, s);
        break;
      }
      case Kind::ScrollBar: {
        GtkAdjustment* a = gtk_range_get_adjustment(GTK_RANGE(s.inner));
        // An adjustment's value only reaches upper minus page size, so with a page of 1 the upper
        // end is one higher: for a maximum of 100, 101 - 1 gives 100.
        gtk_adjustment_configure(a, w->sbPos, w->sbMin, w->sbMax + 1, 1, 1, 1);
        break;
      }
      default: {
        gtk_label_set_text_with_mnemonic(GTK_LABEL(s.inner), Utf8(Mnemonic(w->text)).c_str());
        DWORD ss = w->style & 0x0F;
        float xa = ss == SS_CENTER ? 0.5f : ss == SS_RIGHT ? 1.0f : 0.0f;
        gtk_label_set_xalign(GTK_LABEL(s.inner), xa);
        gtk_label_set_justify(GTK_LABEL(s.inner), ss == SS_CENTER  ? GTK_JUSTIFY_CENTER
                                                  : ss == SS_RIGHT ? GTK_JUSTIFY_RIGHT
                                                                   : GTK_JUSTIFY_LEFT);
        // A label's mnemonic moves to the control after it.
        Wnd* p = W(w->parent);
        if (p) {
          auto& kids = p->children;
          auto k = std::find(kids.begin(), kids.end(), h);
          if (k != kids.end() && k + 1 != kids.end()) {
            auto n = shown_.find(*(k + 1));
            if (n != shown_.end())
              gtk_label_set_mnemonic_widget(GTK_LABEL(s.inner), n->second.inner);
          }
        }
        break;
      }
    }
    (void)top;
  }

  static void ShowListSelection(Wnd* w, Shown& s) {
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(s.inner));
    // A selection of -1, or one beyond the last item, clears the highlight instead.
    if (w->curSel >= 0 && w->curSel < static_cast<int>(w->items.size())) {
      GtkTreePath* p = gtk_tree_path_new_from_indices(w->curSel, -1);
      gtk_tree_selection_select_path(sel, p);
      // Scrolling to a row needs a realised view; before that only the row is selected.
      if (gtk_widget_get_realized(s.inner))
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(s.inner), p, nullptr, FALSE, 0, 0);
      gtk_tree_path_free(p);
    } else {
      gtk_tree_selection_unselect_all(sel);
    }
  }

  // Widgets going away emit signals (focus, selection): none of them is
  // the user's.
  void Forget(HWND h) {
    // The old value is put back rather than false, because the call may come while the flag is
    // already set.
    bool was = syncing_;
    syncing_ = true;
    ForgetWidgets(h);
    syncing_ = was;
  }

  void ForgetWidgets(HWND h) {
    auto t = tops_.find(h);
    if (t != tops_.end()) {
      // The window's widgets go with it.
      Wnd* w = W(h);
      // The children's entries go before the window is destroyed, since its widgets go with it and
      // the stored pointers would then lead nowhere.
      if (w) ForgetChildren(w);
      gtk_widget_destroy(t->second.window);
      tops_.erase(t);
    }
    auto s = shown_.find(h);
    if (s != shown_.end()) {
      bool hasTop = false;
      GtkWidget* p = gtk_widget_get_parent(s->second.widget);
      hasTop = p != nullptr;
      if (hasTop) gtk_widget_destroy(s->second.widget);
      shown_.erase(s);
    }
  }

  // Takes out map entries only; the widgets themselves are destroyed with the window.
  void ForgetChildren(Wnd* w) {
    for (HWND c : w->children) {
      shown_.erase(c);
      if (Wnd* cw = W(c)) ForgetChildren(cw);
    }
  }

  void CloseAll() {
    // Widgets being torn down still emit signals, which must not reach the model as input.
    syncing_ = true;
    for (auto& [h, t] : tops_) gtk_widget_destroy(t.window);
    tops_.clear();
    shown_.clear();
    for (GtkWidget* v : viewers_) gtk_widget_destroy(v);
    viewers_.clear();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    syncing_ = false;
  }

  friend BOOL ShowFileImpl(Gtk*, const char*);

  int64_t start_ = 0;
  int64_t lastSync_ = 0;
  int64_t lastPoll_ = 0;
  // True from the start, so that the first Poll or Idle draws the windows that already exist.
  bool dirty_ = true;
  bool syncing_ = false;
  // Used when MeasureFont gets no size from the font.
  double avgW_ = 7, charH_ = 16;
  // The focus as last exchanged with GTK in either direction; Sync compares it with the model's.
  HWND focusShown_ = nullptr;
  std::unordered_map<HWND, Top> tops_;
  std::unordered_map<HWND, Shown> shown_;
  std::unordered_map<HWND, bool> seen_;

 public:
  std::vector<GtkWidget*> viewers_;
};

// ---------------------------------------------------------------------------
// The report viewer: read-only, fixed-width, with search and copy.
// ---------------------------------------------------------------------------
struct Viewer {
  // Both widgets belong to the viewer window, which also owns this struct as object data.
  GtkTextView* view;
  GtkSearchEntry* search;
};

void FindNext(Viewer* v, bool backwards) {
  const char* what = gtk_entry_get_text(GTK_ENTRY(v->search));
  if (!what || !*what) return;
  GtkTextBuffer* buf = gtk_text_view_get_buffer(v->view);
  GtkTextIter selStart, selEnd, from, a, b;
  gtk_text_buffer_get_selection_bounds(buf, &selStart, &selEnd);
  // Starts behind the current selection going forward and before it going back, so the hit already
  // selected is not found again.
  from = backwards ? selStart : selEnd;
  auto flags = static_cast<GtkTextSearchFlags>(GTK_TEXT_SEARCH_CASE_INSENSITIVE);
  bool found = backwards ? gtk_text_iter_backward_search(&from, what, flags, &a, &b, nullptr)
                         : gtk_text_iter_forward_search(&from, what, flags, &a, &b, nullptr);
  if (!found) {  // wraps around
    if (backwards)
      gtk_text_buffer_get_end_iter(buf, &from);
    else
      gtk_text_buffer_get_start_iter(buf, &from);
    found = backwards ? gtk_text_iter_backward_search(&from, what, flags, &a, &b, nullptr)
                      : gtk_text_iter_forward_search(&from, what, flags, &a, &b, nullptr);
  }
  // Still nothing after searching from the other end, so the text does not occur at all.
  if (!found) {
    gdk_display_beep(gdk_display_get_default());
    return;
  }
  // The selected hit is also where the next search starts, and what Copy takes.
  gtk_text_buffer_select_range(buf, &a, &b);
  gtk_text_view_scroll_to_iter(v->view, &a, 0.1, FALSE, 0, 0);
}

// Copies the selection, or the whole report when nothing is selected.
void CopyText(GtkWidget*, gpointer p) {
  auto* v = static_cast<Viewer*>(p);
  GtkTextBuffer* b = gtk_text_view_get_buffer(v->view);
  GtkTextIter start, end;
  if (!gtk_text_buffer_get_selection_bounds(b, &start, &end)) {
    gtk_text_buffer_get_bounds(b, &start, &end);
    gtk_text_buffer_select_range(b, &start, &end);
  }
  gtk_text_buffer_copy_clipboard(
      b, gtk_widget_get_clipboard(GTK_WIDGET(v->view), GDK_SELECTION_CLIPBOARD));
}

// Loads the whole file and shows it in a window of its own, then returns without waiting for it to
// be closed. FALSE means the file could not be opened.
BOOL Gtk::ShowFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return FALSE;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text;
  // Carriage returns are dropped, so lines ending in CR LF show a single line break.
  for (char c : ss.str())
    if (c != '\r') text += c;
  // A text buffer takes only valid UTF-8, so the conversion has to come before the text is set.
  text = Utf8(text);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), Utf8(std::string(path) + " (read-only)").c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), 760, 520);
  // Over the program's window, not in a corner of the screen.
  GtkWidget* owner = TopWindow(MainWindow());
  if (owner && gtk_widget_get_visible(owner)) {
    gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(owner));
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  GtkWidget* find = gtk_label_new_with_mnemonic("_Find:");
  gtk_box_pack_start(GTK_BOX(bar), find, FALSE, FALSE, 0);
  GtkWidget* search = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(search), "Text to find in the report");
  gtk_label_set_mnemonic_widget(GTK_LABEL(find), search);
  gtk_widget_set_hexpand(search, TRUE);
  gtk_box_pack_start(GTK_BOX(bar), search, TRUE, TRUE, 0);
  GtkWidget* copy = gtk_button_new_with_mnemonic("_Copy");
  gtk_box_pack_start(GTK_BOX(bar), copy, FALSE, FALSE, 0);
  GtkWidget* close = gtk_button_new_with_mnemonic("C_lose");
  gtk_box_pack_start(GTK_BOX(bar), close, FALSE, FALSE, 0);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), win);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_vexpand(scroll, TRUE);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  // The report's text keeps off the frame.
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 8);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 6);
  gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 6);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_NONE);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(),
                           static_cast<gint>(text.size()));
  gtk_container_add(GTK_CONTAINER(scroll), view);

  // Tied to the window's data and deleted with it, so the handlers below can use v as long as the
  // window lives.
  auto* v = new Viewer{GTK_TEXT_VIEW(view), GTK_SEARCH_ENTRY(search)};
  g_object_set_data_full(G_OBJECT(win), "cspwin-viewer", v,
                         [](gpointer p) { delete static_cast<Viewer*>(p); });
  g_signal_connect(
      search, "activate",
      G_CALLBACK(+[](GtkWidget*, gpointer p) { FindNext(static_cast<Viewer*>(p), false); }), v);
  // A search entry emits these two signals for its own keys, by default Ctrl+G and Ctrl+Shift+G;
  // Enter goes through "activate" above.
  g_signal_connect(
      search, "next-match",
      G_CALLBACK(+[](GtkWidget*, gpointer p) { FindNext(static_cast<Viewer*>(p), false); }), v);
  g_signal_connect(
      search, "previous-match",
      G_CALLBACK(+[](GtkWidget*, gpointer p) { FindNext(static_cast<Viewer*>(p), true); }), v);
  g_signal_connect(copy, "clicked", G_CALLBACK(CopyText), v);
  // Ctrl+F goes to the search field.
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(win), accel);
  gtk_widget_add_accelerator(search, "grab-focus", accel, GDK_KEY_f, GDK_CONTROL_MASK,
                             GTK_ACCEL_VISIBLE);
  // The window keeps its own reference to the group.
  g_object_unref(accel);
  // Escape and Ctrl+W close the viewer as they close a dialog; Escape in a
  // search field with text clears the field first.
  g_signal_connect(win, "key-press-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventKey* ev, gpointer p) -> gboolean {
                     auto* v = static_cast<Viewer*>(p);
                     guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
                     bool ctrlW = ev->keyval == GDK_KEY_w && mods == GDK_CONTROL_MASK;
                     bool esc = ev->keyval == GDK_KEY_Escape && mods == 0;
                     if (esc && gtk_widget_has_focus(GTK_WIDGET(v->search)) &&
                         *gtk_entry_get_text(GTK_ENTRY(v->search)))
                       return FALSE;
                     if (!ctrlW && !esc) return FALSE;
                     gtk_widget_destroy(w);
                     return TRUE;
                   }),
                   v);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     // A viewer closed by the user takes itself out of the list, so no pointer to
                     // a destroyed window stays behind.
                     if (!g_gtk) return;
                     auto& vs = g_gtk->viewers_;
                     vs.erase(std::remove(vs.begin(), vs.end(), w), vs.end());
                   }),
                   nullptr);
  viewers_.push_back(win);
  gtk_widget_show_all(win);
  return TRUE;
}

}  // namespace

// Returns null when GTK cannot open a display; gtk_init_check reports that, where gtk_init would
// end the program. A failure is not remembered, so a later call tries again.
std::unique_ptr<FrontEnd> MakeGtk() {
  static bool initialised = false;
  if (!initialised) {
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    initialised = true;
  }
  return std::make_unique<Gtk>();
}

bool StartGtk() {
  auto g = MakeGtk();
  if (!g) return false;
  // The new object has already set g_gtk in its constructor. If this assignment destroys an
  // earlier one, its destructor sees that and leaves the pointer alone.
  D().fe = std::move(g);
  return true;
}

bool GtkControlGeometry(HWND control, RECT* r) {
  return g_gtk && g_gtk->ControlGeometry(control, r);
}

bool GtkControlPlace(HWND control, RECT* r) { return g_gtk && g_gtk->ControlPlace(control, r); }

bool GtkButtonShownChecked(HWND button, bool* checked) {
  return g_gtk && g_gtk->ButtonShownChecked(button, checked);
}

// Reports the rows as GTK draws them; false for a control that is not a list or has no widget yet.
bool GtkListShown(HWND list, int* selected, int* fullRows) {
  return g_gtk && g_gtk->ListShown(list, selected, fullRows);
}

// Reads the window's pixels back and reports its size and how many colours it holds, so a caller
// can tell a drawn window from a blank one. Each of the three results may be null if it is not
// wanted.
bool GtkWindowShot(HWND top, int* width, int* height, int* distinctColours) {
  if (!g_gtk) return false;
  GtkWidget* w = g_gtk->TopWindow(top);
  if (!w) return false;
  // Lets pending drawing finish first, but for 200 rounds at most, so a steady stream of events
  // cannot hold it here.
  for (int i = 0; i < 200 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  GdkWindow* gw = gtk_widget_get_window(w);
  if (!gw) return false;
  int ww = gdk_window_get_width(gw), wh = gdk_window_get_height(gw);
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, ww, wh);
  if (!pb) return false;
  // Rows may be padded at the end, so the pixel address uses the row stride and not the width
  // times the channels.
  int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  std::vector<uint32_t> colours;
  for (int y = 0; y < gdk_pixbuf_get_height(pb); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(pb); ++x) {
      const guchar* p = px + y * stride + x * n;
      uint32_t c = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
      // Counting stops at 64, which keeps the linear search short; a result of 64 means 64 or
      // more.
      if (std::find(colours.begin(), colours.end(), c) == colours.end() && colours.size() < 64)
        colours.push_back(c);
    }
  if (width) *width = ww;
  if (height) *height = wh;
  if (distinctColours) *distinctColours = static_cast<int>(colours.size());
  g_object_unref(pb);
  return true;
}

}  // namespace cspwin
