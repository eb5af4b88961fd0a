// Menu and dialog templates in the layer's resource format
// (docs/resources.md) and the registry of resource modules.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace cspwin {

struct MenuItemTemplate {
  bool popup = false;
  bool separator = false;
  int id = 0;
  std::string text;
  UINT flags = 0;
  std::vector<MenuItemTemplate> items;
};

struct MenuTemplate {
  std::string name;  // empty when numbered
  int number = -1;
  std::vector<MenuItemTemplate> items;
};

struct ControlTemplate {
  std::string className;  // BUTTON, EDIT, STATIC, LISTBOX, SCROLLBAR or a registered class
  int id = -1;
  std::string text;
  DWORD style = 0;
  int x = 0, y = 0, w = 0, h = 0;  // dialog units
};

struct DialogTemplate {
  std::string name;
  int number = -1;
  std::string caption;
  DWORD style = 0;
  int x = 0, y = 0, w = 0, h = 0;
  std::string font;
  int fontSize = 8;
  std::vector<ControlTemplate> controls;
};

struct ResourceSet {
  std::vector<MenuTemplate> menus;
  std::vector<DialogTemplate> dialogs;
};

// Parses resource text. On error returns false with "SOURCE:LINE: message".
bool ParseResources(const std::string& text, const std::string& source, ResourceSet& out,
                    std::string& error);

const DialogTemplate* FindDialogTemplate(HINSTANCE instance, LPCSTR name);
const MenuTemplate* FindMenuTemplate(HINSTANCE instance, LPCSTR name);
// Parses and adds the program's pending embedded resources; false (message
// on stderr) on a parse error.
bool LoadProgramResources();
// A printable resource name ("DLG_X" or "#101").
std::string ResourceName(LPCSTR name);

}  // namespace cspwin
