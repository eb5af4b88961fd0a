// Start-up of maint: main window, database session, sign-in, the right to
// run maintenance, exclusive use of the database, then the message loop.
#include <windows.h>
#include <winext.h>

#include <cstdio>
#include <string>

#include "db/csp32.h"
#include "db/cspdb32.h"
#include "db/isam.h"
#include "platform/engine/include/engine_admin.h"
#include "shell/maint.h"
#include "shell/health_command.h"
#include "shell/safety.h"

HINSTANCE hInst = nullptr;
int32_t DeleteGuarFlag = 0;

namespace {

constexpr int kMaintenanceRight = 195;

void PostLockEvent(HWND__* window, unsigned message, const char* line) {
  PostTextMessage(window, message, 0, line);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  if (previous == nullptr) {
    WNDCLASS wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, "Maint");
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = "MaintM";
    wc.lpszClassName = kMainClass;
    RegisterClass(&wc);
  }

  hInst = instance;
  HWND hwnd = CreateWindow(kMainClass, kMainTitle, WS_OVERLAPPEDWINDOW, 20, 70, 500, 100, nullptr,
                           nullptr, instance, nullptr);

  // A what-if run works on a throwaway copy of the database.
  if (!StartWhatIf(hwnd)) return 0;
  char dataPath[260];
  CSP_GetDataPath(dataPath, sizeof dataPath);
  int init = CDB_InitDataBase(dataPath);
  if (init == 2) CSP_DBFindErr(GetDesktopWindow());
  if (init == 0) {
    // A database on a read-only file system or of another user: say why
    // instead of ending without a word.
    const std::string text = std::string("The practice database in ") + dataPath +
                             " cannot be opened: " + CdbLastAdminError();
    std::fprintf(stderr, "maint: %s\n", text.c_str());
    MessageBox(GetDesktopWindow(), text.c_str(), "Alert", MB_ICONSTOP);
  }
  if (init != 1 || OPNISAM(12, 299, 8) != 0) return 0;
  CDB_SetLockEventPoster(PostLockEvent);

  if (CSP_SignIn(instance, hwnd) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }

  for (;;) {
    int right = CSP_CheckRight(hwnd, kMaintenanceRight, 1);
    if (right == 1) {
      CSP_SetOverrideToLoggedIn();
      break;
    }
    if (right != 0) {
      DestroyWindow(hwnd);
      PostQuitMessage(0);
      return 0;
    }
    CSP_MessageNum(hwnd, 6, 3001, 0, 0, 0);
  }

  if (CDB_SetAccessMode(CURISAM(), 2) == 0) {
    MessageBox(hwnd, "Another Cuspora module is still open!", "Alert", MB_ICONSTOP);
    return 0;
  }

  // maint --health makes the health report and ends.
  if (int health = HealthAtStartUp(hwnd, instance); health >= 0) {
    CDB_SetAccessMode(CURISAM(), 1);
    DestroyWindow(hwnd);
    return health;
  }

  ShowWindow(hwnd, showCommand);
  UpdateWindow(hwnd);

  DeleteGuarFlag = IsDeleteGuarCommandLine(commandLine) ? 1 : 0;

  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }

  CDB_SetAccessMode(CURISAM(), 1);
  FinishWhatIf(hwnd);
  return static_cast<int>(msg.wParam);
}
