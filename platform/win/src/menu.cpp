// Menus built from resource templates, cursors, icons, the Windows profile
// and the local time.
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/win/src/desk.h"

namespace cspwin {

namespace {

// Keeps live menu trees in the shared state D(), keyed by handle, and answers each query by
// looking the handle up again, so an unknown handle gives a failure value. BuildMenu copies a
// template into a tree in which every popup is a registered menu of its own, and FreeMenu takes
// such a tree down. The calls that change an item or the cursor report it through FE().Changed().
// The profile functions read win.ini afresh on each call and fall back to the caller's default.
Menu* M(HMENU h) {
  auto& d = D();
  auto it = d.menus.find(reinterpret_cast<uintptr_t>(h));
  return it == d.menus.end() ? nullptr : it->second.get();
}

// Finds an item by command (searching submenus, as Win32 does) or by
// position.
MenuItem* Find(HMENU menu, UINT item, UINT flags, Menu** owner, size_t* index) {
  Menu* m = M(menu);
  if (!m) return nullptr;
  // A position counts within this one menu; submenus are not entered.
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (owner) *owner = m;
    if (index) *index = item;
    // The pointer goes into the items vector, so adding or removing items makes it stale.
    return &m->items[item];
  }
  for (size_t i = 0; i < m->items.size(); ++i) {
    MenuItem& it = m->items[i];
    // Popups and separators never match by command, so a search for 0 does not stop at a
    // separator.
    if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == item) {
      if (owner) *owner = m;
      if (index) *index = i;
      return &it;
    }
    // Depth first: a submenu is searched before the items that follow it. The inner call fills
    // owner and index, so they describe the submenu holding the item, not the menu the search
    // began in.
    if (it.sub)
      if (MenuItem* r = Find(it.sub, item, flags, owner, index)) return r;
  }
  return nullptr;
}

}  // namespace

HMENU BuildMenu(const std::vector<MenuItemTemplate>& items) {
  auto& d = D();
  HMENU h = reinterpret_cast<HMENU>(d.nextMenu);
  // The counter must move on before the recursion below, or a popup would get its parent's handle.
  // With nextMenu at 100, the parent is 100 and its first popup 104.
  d.nextMenu += 4;
  auto m = std::make_unique<Menu>();
  for (const auto& t : items) {
    MenuItem it;
    it.id = static_cast<UINT>(t.id);
    it.text = t.text;
    it.flags = t.flags;
    if (t.separator) it.flags |= MF_SEPARATOR;
    if (t.popup) {
      it.flags |= MF_POPUP;
      it.sub = BuildMenu(t.items);
    }
    m->items.push_back(it);
  }
  d.menus[reinterpret_cast<uintptr_t>(h)] = std::move(m);
  return h;
}

// Frees submenus before the menu itself, because their handles are known only from its items. An
// unknown handle is ignored.
void FreeMenu(HMENU menu) {
  Menu* m = M(menu);
  if (!m) return;
  for (auto& it : m->items)
    if (it.sub) FreeMenu(it.sub);
  D().menus.erase(reinterpret_cast<uintptr_t>(menu));
}

// Gives the live vector, not a copy, so changes to it change the menu. It must not be used after
// FreeMenu.
std::vector<MenuItem>* MenuItems(HMENU menu) {
  Menu* m = M(menu);
  return m ? &m->items : nullptr;
}

}  // namespace cspwin

using namespace cspwin;

// Each successful call builds a new tree with new handles, independent of earlier ones.
HMENU LoadMenu(HINSTANCE instance, LPCSTR name) {
  const MenuTemplate* t = FindMenuTemplate(instance, name);
  if (!t) {
    fprintf(stderr, "menu %s: no such menu resource\n", ResourceName(name).c_str());
    return nullptr;
  }
  return BuildMenu(t->items);
}

// A child window has no menu here even when its field is set; Win32 uses that slot for a child's
// control id.
HMENU GetMenu(HWND hwnd) {
  Wnd* w = W(hwnd);
  return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

HMENU GetSubMenu(HMENU menu, int pos) {
  Menu* m = M(menu);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return nullptr;
  return m->items[pos].sub;
}

// -1 marks an unknown handle, while an existing empty menu gives 0.
int GetMenuItemCount(HMENU menu) {
  Menu* m = M(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int pos) {
  Menu* m = M(menu);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return static_cast<UINT>(-1);
  const MenuItem& it = m->items[pos];
  if (it.flags & MF_POPUP) return static_cast<UINT>(-1);
  if (it.flags & MF_SEPARATOR) return 0;
  return it.id;
}

// Without a usable buffer the full text length is returned. Otherwise the text is cut to fit and
// terminated, and the copied length returned: "Open File" with size 5 stores "Open" and gives 4.
int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
  MenuItem* it = Find(menu, item, flags, nullptr, nullptr);
  if (!it) return 0;
  if (!buffer || size <= 0) return static_cast<int>(it->text.size());
  size_t n = std::min(it->text.size(), static_cast<size_t>(size - 1));
  memcpy(buffer, it->text.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  MenuItem* it = Find(menu, item, flags, nullptr, nullptr);
  if (!it) return static_cast<UINT>(-1);
  UINT s = it->flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP);
  // For a popup the item count goes above the low eight flag bits, so three items add 0x300.
  if (it->sub) s |= static_cast<UINT>(GetMenuItemCount(it->sub)) << 8;
  return s;
}

// Only the item goes away. A submenu it opened stays registered under its own handle until
// FreeMenu is called on it.
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) {
  Menu* owner = nullptr;
  size_t index = 0;
  if (!Find(menu, item, flags, &owner, &index)) return FALSE;
  // A command may have been found in a submenu, so the erase must use owner, not menu.
  owner->items.erase(owner->items.begin() + static_cast<long>(index));
  FE().Changed();
  return TRUE;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  // enable mixes the lookup mode with the new state; only the lookup bit may reach Find.
  MenuItem* it = Find(menu, item, enable & MF_BYPOSITION, nullptr, nullptr);
  if (!it) return -1;
  UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
  // Both state bits are cleared first, so passing neither enables the item. The result is the old
  // state, which makes 0 mean "was enabled", not failure.
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  FE().Changed();
  return static_cast<BOOL>(old);
}

BOOL DrawMenuBar(HWND hwnd) {
  if (!W(hwnd)) return FALSE;
  FE().Changed();
  return TRUE;
}

HCURSOR LoadCursor(HINSTANCE, LPCSTR name) {
  // Only numbered cursors exist, and the number itself becomes the handle. A name given as a
  // string yields null.
  if (!IS_INTRESOURCE(name)) return nullptr;
  return reinterpret_cast<HCURSOR>(const_cast<char*>(name));
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = D().cursor;
  D().cursor = cursor;
  FE().Changed();
  return old;
}

HICON LoadIcon(HINSTANCE, LPCSTR name) {
  // Icons are not drawn by the front ends; a non-null handle stands for one.
  static char icon;
  (void)name;
  return reinterpret_cast<HICON>(&icon);
}

// Each index from 0 to 7 gets its own fixed address, so handles can be compared and need no
// release.
void* GetStockObject(int object) {
  static char brushes[8];
  if (object < 0 || object >= 8) return nullptr;
  return &brushes[object];
}

namespace {

std::string Trim(const std::string& s) {
  // The carriage return counts as blank because getline leaves it on lines that end in CR LF.
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The value of key in section of win.ini in the data directory.
bool ProfileValue(LPCSTR section, LPCSTR key, std::string& value) {
  // The program option wins over the environment variable.
  const char* dir = PlatformOption("data");
  if (!dir) dir = getenv("CUSPORA_DATA");
  if (!dir || !*dir || !section || !key) return false;
  std::string path = dir;
  if (path.back() != '/') path += '/';
  std::ifstream in(path + "win.ini");
  if (!in) return false;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      // For "[Fonts]" close is 6, and the five characters from index 1 are compared, ignoring
      // case. A header without a closing bracket ends the current section.
      inSection =
          close != std::string::npos && CompareNoCase(Trim(t.substr(1, close - 1)), section) == 0;
      continue;
    }
    if (!inSection) continue;
    // The first equals sign splits the line, so "a=b=c" gives key a and value "b=c". The first
    // matching key wins.
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (CompareNoCase(Trim(t.substr(0, eq)), key) == 0) {
      value = Trim(t.substr(eq + 1));
      return true;
    }
  }
  return false;
}

}  // namespace

UINT GetProfileInt(LPCSTR section, LPCSTR key, int defaultValue) {
  std::string v;
  if (!ProfileValue(section, key, v)) return static_cast<UINT>(defaultValue);
  // Leading digits, as Win32 reads them; no digits gives 0.
  return static_cast<UINT>(atoi(v.c_str()));
}

DWORD GetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size) {
  std::string v;
  if (!ProfileValue(section, key, v)) v = defaultValue ? defaultValue : "";
  // This test must come before size - 1, which would wrap round for a size of 0.
  if (!buffer || size == 0) return 0;
  size_t n = std::min(v.size(), static_cast<size_t>(size - 1));
  memcpy(buffer, v.data(), n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

void GetLocalTime(SYSTEMTIME* st) {
  if (!st) return;
  timespec ts;
  // One clock reading supplies both the seconds and the milliseconds, so they belong to the same
  // instant.
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  // tm counts years from 1900 and months from 0: 124 becomes 2024, and 0 becomes month 1. The
  // weekday needs no shift, as both count from Sunday as 0.
  st->wYear = static_cast<WORD>(t.tm_year + 1900);
  st->wMonth = static_cast<WORD>(t.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st->wDay = static_cast<WORD>(t.tm_mday);
  st->wHour = static_cast<WORD>(t.tm_hour);
  st->wMinute = static_cast<WORD>(t.tm_min);
  st->wSecond = static_cast<WORD>(t.tm_sec);
  st->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}
