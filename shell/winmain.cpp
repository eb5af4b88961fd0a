// Start-up of maint: main window, database session, sign-in, the right to
// run maintenance, exclusive use of the database, then the message loop.
#include <windows.h>
#include <winext.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "platform/engine/include/engine_admin.h"
#include "shell/help.h"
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

// maint --help-commands: the text of the Help menu, for a technician at a
// terminal or a script.
const char* ProgramTextOption(const char* name) {
  if (strcmp(name, "help-commands") == 0) return CommandHelpText().c_str();
  return nullptr;
}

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

  // A start that fails ends with exit code 1 and its reason on stderr (held
  // by the terminal front end until the screen is given back), so that a
  // script or a technician at the terminal sees that maint did not run.
  auto fail = [](const std::string& reason) {
    std::fprintf(stderr, "maint: %s\n", reason.c_str());
    return 1;
  };

  // A what-if run works on a throwaway copy of the database.
  if (!StartWhatIf(hwnd)) return 1;
  char dataPath[260];
  CSP_GetDataPath(dataPath, sizeof dataPath);
  int init = CDB_InitDataBase(dataPath);
  if (init == 2) {
    CSP_DBFindErr(GetDesktopWindow());
    return fail(dataPath[0] != '\0'
                    ? std::string("there is no practice database in ") + dataPath
                    : std::string("no practice database was named (--data DIR or CUSPORA_DATA)"));
  }
  if (init == 0) {
    // A database on a read-only file system or of another user: say why
    // instead of ending without a word.
    const std::string text = std::string("The practice database in ") + dataPath +
                             " cannot be opened: " + CdbLastAdminError();
    MessageBox(GetDesktopWindow(), text.c_str(), "Alert", MB_ICONSTOP);
    return fail(text);
  }
  if (init != 1)
    return fail(std::string("the practice database in ") + dataPath + " cannot be opened");
  if (OPNISAM(12, 299, 8) != 0) {
    return fail(std::string("the database session on ") + dataPath + " could not be started");
  }
  CDB_SetLockEventPoster(PostLockEvent);

  if (CSP_SignIn(instance, hwnd) == -1) {
    DestroyWindow(hwnd);
    return fail("nobody signed in (the sign-in failed or was cancelled)");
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
      return fail("the right to run maintenance (195) was not granted");
    }
    CSP_MessageNum(hwnd, 6, 3001, 0, 0, 0);
  }

  if (CDB_SetAccessMode(CURISAM(), 2) == 0) {
    MessageBox(hwnd, "Another Cuspora module is still open!", "Alert", MB_ICONSTOP);
    return fail("Another Cuspora module is still open! (maint needs the database to itself)");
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
