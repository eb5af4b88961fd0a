// cspwin-dialog: shows one dialog of a resource file in the chosen front
// end, with its template's texts, until it is closed (Enter, Escape or its
// buttons). The documentation's screenshots of every dialog are made with
// it (scripts/screenshots.sh).
//
//   cspwin-dialog [--front-end gtk|terminal] FILE.rc NAME
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win/include/winext.h"

namespace {

INT_PTR CALLBACK ShowProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    int id = LOWORD(wParam);
    if (id == IDOK || id == IDCANCEL || GetDlgItem(dialog, id) == nullptr ||
        (GetWindowLongPtr(GetDlgItem(dialog, id), GWL_STYLE) & 0x0F) <= BS_DEFPUSHBUTTON)
      EndDialog(dialog, id);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  std::istringstream args(commandLine ? commandLine : "");
  std::string file, name;
  args >> file >> name;
  if (file.empty() || name.empty()) {
    fprintf(stderr, "Usage: cspwin-dialog [--front-end gtk|terminal] FILE.rc NAME\n");
    return 2;
  }
  std::ifstream in(file);
  if (!in) {
    fprintf(stderr, "cspwin-dialog: cannot read %s\n", file.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  HINSTANCE module = RegisterResourceModule("cspwin-dialog", text.str().c_str());
  if (!module) return 1;
  INT_PTR r = DialogBoxParam(module, name.c_str(), nullptr, ShowProc, 0);
  return r < 0 ? 1 : 0;
}
