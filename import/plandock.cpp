// Start-up and main window of Plandock: the command line, the database
// session, the question which generation of ADA codes the practice uses,
// one import per command 101, the result file and the rejected codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>
#include <winext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "import/plandock.h"

// Runs one import, or waits and runs one per command, with a single window as the driver. WinMain
// parses the command word, opens the database session and then creates the window. WM_CREATE
// settles the code generation and, in single mode, posts the import command. RunImport then calls
// the importer for the chosen kind, overwrites the exchange file with the result code and, in
// single mode, closes the window. The mode globals must be set before the window exists, because
// window creation already reads them.
HINSTANCE hInst = nullptr;
int ImportKind = 1;
// Nonzero keeps the window open between imports. It also suppresses the automatic import, the list
// of rejected codes and the exit code of 1.
int WaitingMode = 0;
// Set to 0 for the first radio button or a stored TrojanCodes of 2, and to 1 for the second button
// or a stored 3 or 4.
int CodeGeneration = 1;

namespace {

constexpr int kCodeDialog = 101;
constexpr int kRejectedDialog = 102;
// The two radio ids must stay adjacent: CheckRadioButton clears the whole range between them
// before it sets one.
constexpr int kRadioCdt2 = 1000;
constexpr int kRadioCdt3 = 1001;
constexpr int kRejectedList = 1002;

constexpr int kRejectedSlots = 500;
// Ten characters of a code plus the terminating zero.
constexpr int kRejectedSlotSize = 11;
// One less than the number of slots, so the last slot is never filled.
constexpr int kRejectedMax = 499;

char g_rejected[kRejectedSlots][kRejectedSlotSize] = {};
int g_rejectedCount = 0;
// Read cursor into the list, apart from the count, so the list can be walked again without being
// changed.
int g_rejectedRead = 0;

// Set for the whole of RunImport. A command that arrives meanwhile is dropped, not queued.
bool g_importRunning = false;
// Handed to PostQuitMessage in WM_DESTROY, so it must be set before RunImport closes the window.
int g_exitCode = 0;  // 1 when the exchange file of a single import could not be read

HWND PlandockOwner() {
  HWND window = FindWindow(kPlandockClass, nullptr);
  return window != nullptr ? window : GetDesktopWindow();
}

// Ends with 1 or 2 for the chosen button and with 0 for cancel. With neither button checked the
// answer stays 0, which the caller treats as a cancel.
INT_PTR CALLBACK CodeVersionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CheckRadioButton(dialog, kRadioCdt2, kRadioCdt3, kRadioCdt3);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          int answer = 0;
          if (IsDlgButtonChecked(dialog, kRadioCdt2) == BST_CHECKED)
            answer = 1;
          else if (IsDlgButtonChecked(dialog, kRadioCdt3) == BST_CHECKED)
            answer = 2;
          EndDialog(dialog, answer);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK RejectedCodesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      char code[kRejectedSlotSize];
      // Operation 3 rewinds and reads the first code, and 4 reads each later one. The rewind
      // matters because ShowRejectedCodes has already moved the cursor past the first entry.
      for (int op = 3; RejectedCodes(op, code, sizeof code) == 1; op = 4)
        SendDlgItemMessage(dialog, kRejectedList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(code));
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

// Settles which generation of ADA codes the practice uses. False when the
// user cancelled the question: result 3 has then been written.
bool DecideCodeGeneration(HWND window) {
  // This setting outranks TrojanCodes: with 1 here, even a stored 2 is overwritten with 4 and no
  // question is asked.
  if (CSP_ReadSettingInt("General", "CDT4Codes", 0) == 1) {
    CSP_WriteSettingInt("General", "TrojanCodes", 4);
    CodeGeneration = 1;
    return true;
  }
  switch (CSP_ReadSettingInt("General", "TrojanCodes", 0)) {
    case 2:
      CodeGeneration = 0;
      return true;
    case 3:
    case 4:
      CodeGeneration = 1;
      return true;
    default:
      break;
  }
  // The window being created is the owner: FindWindow would not know it yet.
  HWND owner = window != nullptr ? window : PlandockOwner();
  // Reached only when TrojanCodes is missing or not 2, 3 or 4. An answer is stored as 2 or 4, so
  // the next start finds it and does not ask.
  INT_PTR answer = DialogBoxParam(hInst, MAKEINTRESOURCE(kCodeDialog), owner, CodeVersionProc, 0);
  if (answer == 1) {
    CSP_WriteSettingInt("General", "TrojanCodes", 2);
    CodeGeneration = 0;
    return true;
  }
  if (answer == 2) {
    CSP_WriteSettingInt("General", "TrojanCodes", 4);
    CodeGeneration = 1;
    return true;
  }
  WriteReturnValueToFile(window, kResultFailedExisting);
  return false;
}

// Lists the results that may replace the exchange file. For a return value outside this list
// RunImport leaves the file alone.
bool IsWrittenResult(int code) {
  switch (code) {
    case kResultFailedNew:
    case kResultAdded:
    case kResultFailedExisting:
    case kResultUpdated:
    case kResultCoverageLockedNew:
    case kResultCoverageLockedExisting:
    case kResultPaymentLockedNew:
    case kResultPaymentLockedExisting:
      return true;
    default:
      return false;
  }
}

void RunImport(HWND hwnd) {
  // An import shows message boxes and dialogs; a command that comes in
  // meanwhile must not start a second one over the first.
  if (g_importRunning) return;
  g_importRunning = true;
  // The import's message box does not say which file: the terminal does.
  const char* suitePath = ImportKind == 1 ? kPlanExchangePath : kManagedCareExchangePath;
  char path[4096] = "";
  // A nonzero return means the path was mapped. The probe must come before the import, since the
  // same file is later overwritten with the result.
  if (CSP_MapDrivePath(suitePath, path, sizeof path) != 0) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
    } else {
      std::fprintf(stderr, "Plandock: the exchange file %s (%s) cannot be read: %s\n", path,
                   suitePath, std::strerror(errno));
      // Only a single import reports this through the exit code. The import call below still runs
      // and supplies its own result.
      if (!WaitingMode) g_exitCode = 1;
    }
  } else {
    std::fprintf(stderr, "Plandock: the exchange file %s has no place on this system\n", suitePath);
    if (!WaitingMode) g_exitCode = 1;
  }
  int result = ImportKind == 1 ? ImportPlan(hwnd) : ImportManagedCare(hwnd);
  if (IsWrittenResult(result)) WriteReturnValueToFile(hwnd, result);
  // The result is already in the file when this modal list opens, so a program reading it need not
  // wait for the user to close the list.
  if ((result == kResultAdded || result == kResultUpdated) && !WaitingMode) ShowRejectedCodes();
  g_importRunning = false;
  // Sent, not posted: the session is closed and the window destroyed before this call returns, and
  // the message loop then ends with g_exitCode.
  if (!WaitingMode) SendMessage(hwnd, WM_CLOSE, 0, 0);
}

void PaintWhite(HWND hwnd) {
  // BeginPaint also marks the window area as valid. Without it Windows would keep sending
  // WM_PAINT.
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EndPaint(hwnd, &ps);
}

}  // namespace

// The match is exact, so "ins" or "Ins " is refused. On false both outputs keep their old values.
bool ParseImportCommandLine(const char* commandLine, int* kind, int* waiting) {
  if (commandLine == nullptr) return false;
  static const struct {
    const char* text;
    int kind;
    int waiting;
  } kLines[] = {{"Ins", 1, 0}, {"Ins2", 1, 1}, {"MC", 0, 0}, {"MC2", 0, 1}};
  for (const auto& line : kLines) {
    if (strcmp(commandLine, line.text) == 0) {
      *kind = line.kind;
      *waiting = line.waiting;
      return true;
    }
  }
  return false;
}

// Replaces the exchange file that the import read, chosen again by ImportKind. Returns 1 only when
// both bytes were written; each failure shows a message box first.
int WriteReturnValueToFile(HWND window, int code) {
  char text[16] = {};
  snprintf(text, sizeof text, "%d", code);
  char path[4096];
  const char* suitePath = ImportKind == 1 ? kPlanExchangePath : kManagedCareExchangePath;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (CSP_MapDrivePath(suitePath, path, sizeof path) != 0)
    file =
        CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    MessageBox(window, "Temp file did not Create!", "PLANDOCK.EXE: WriteReturnValueToFile",
               MB_ICONWARNING);
    return 0;
  }
  DWORD written = 0;
  // Always two bytes. The buffer is zero-filled, so a one-digit code such as 3 goes out as the
  // digit and a zero byte.
  BOOL ok = WriteFile(file, text, 2, &written, nullptr);
  if (!ok || written == 0)
    MessageBox(window, "Buffer not written to temp file!", "PLANDOCK.EXE: WriteReturnValueToFile",
               MB_ICONWARNING);
  CloseHandle(file);
  return ok && written == 2 ? 1 : 0;
}

// One entry point for the list: 1 empties it, 2 appends, 3 reads from the start, 4 reads the next.
// Returns 1 on success and 0 when the list is full or exhausted, or an argument is unusable.
int RejectedCodes(int operation, char* text, int size) {
  switch (operation) {
    case 1:
      memset(g_rejected, 0, sizeof g_rejected);
      g_rejectedCount = 0;
      g_rejectedRead = 0;
      return 1;
    case 2: {
      if (text == nullptr || g_rejectedCount >= kRejectedMax) return 0;
      char* slot = g_rejected[g_rejectedCount];
      memset(slot, 0, kRejectedSlotSize);
      // Longer codes are cut: of 12 characters the first 10 are kept, and the cleared eleventh
      // byte ends the string.
      memcpy(slot, text, strnlen(text, kRejectedSlotSize - 1));
      ++g_rejectedCount;
      return 1;
    }
    case 3:
    case 4: {
      if (operation == 3) g_rejectedRead = 0;
      if (text == nullptr || size <= 0) return 0;
      // Clearing first leaves an empty string when the list is exhausted, and ends a shortened
      // copy: with size 4, "D0120" comes back as "D01".
      memset(text, 0, static_cast<size_t>(size));
      if (g_rejectedRead >= g_rejectedCount) return 0;
      const char* code = g_rejected[g_rejectedRead];
      size_t length = strnlen(code, kRejectedSlotSize - 1);
      if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
      memcpy(text, code, length);
      ++g_rejectedRead;
      return 1;
    }
    default:
      return 0;
  }
}

// Reads the first entry only to see whether there is anything to show. Returns 0 without a dialog
// when the list is empty or starts with an empty code.
int ShowRejectedCodes() {
  char first[kRejectedSlotSize];
  if (RejectedCodes(3, first, sizeof first) != 1 || first[0] == '\0') return 0;
  DialogBoxParam(hInst, MAKEINTRESOURCE(kRejectedDialog), PlandockOwner(), RejectedCodesProc, 0);
  return 1;
}

LRESULT CALLBACK PlandockWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      if (!DecideCodeGeneration(hwnd)) {
        // Nothing is imported: the window goes, the session with it.
        CLSISAM();
        // Returning -1 makes CreateWindow destroy the window and return null, which WinMain
        // handles.
        return -1;
      }
      // Posted, so the import starts from the message loop, after the window has been created and
      // shown.
      if (!WaitingMode) PostMessage(hwnd, WM_COMMAND, kImportCommand, 0);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kImportCommand) {
        RunImport(hwnd);
        return 0;
      }
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_PAINT:
      PaintWhite(hwnd);
      return 0;
    case WM_CLOSE:
      // The session is closed before the window goes. WinMain checks CURISAM after the loop so
      // that it does not close it a second time.
      CLSISAM();
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(g_exitCode);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// Plandock signs nobody in, writes no reports and has no snapshots.
bool ProgramTakesOption(const char* name) {
  // Names the options this program refuses; any other name is accepted.
  for (const char* other :
       {"user", "password-file", "export", "no-snapshot", "what-if", "health", "no-names"}) {
    if (strcmp(name, other) == 0) return false;
  }
  return true;
}

// The words repeat the table in ParseImportCommandLine and the exit codes those of WinMain, so a
// change there belongs here too.
const char* ProgramHelp() {
  return "Plandock imports an insurance plan or a managed-care fee schedule exported by the\n"
         "Trojan insurance-data service into the practice database.\n"
         "\n"
         "Command line (exactly one word, letter case significant):\n"
         "  Ins    import the plan in c:\\insintf.csp, write the result code there, end\n"
         "  Ins2   wait; each command 101 (cspsend Plandock 101) imports c:\\insintf.csp\n"
         "  MC     import the managed-care plan in c:\\mcintf.csp, write the result, end\n"
         "  MC2    wait; each command 101 imports c:\\mcintf.csp\n"
         "The c:\\ paths lie under --drive-c DIR (see docs/plandock.md for the result codes).\n"
         "\n"
         "Exit code: 0 when the import ran (its outcome is the result code in the\n"
         "exchange file), 1 when the database or the exchange file could not be\n"
         "opened, 2 for any other command line.";
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  // Files the program creates hold practice data: private to this user.
  umask(077);
  if (!ParseImportCommandLine(commandLine, &ImportKind, &WaitingMode)) {
    // Started by hand with a wrong word: say so rather than end silently.
    std::fprintf(stderr,
                 "Plandock: the command line must be exactly one of Ins, Ins2, MC or MC2, not "
                 "\"%s\" (see Plandock --help)\n",
                 commandLine != nullptr ? commandLine : "");
    return 2;
  }

  if (previous == nullptr) {
    WNDCLASS wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = PlandockWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, "PFIcon1");
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kPlandockClass;
    RegisterClass(&wc);
  }
  // Must be set before CreateWindow, because the question asked during WM_CREATE loads its dialog
  // from this instance.
  hInst = instance;

  char dataPath[260];
  CSP_GetDataPath(dataPath, sizeof dataPath);
  int init = CDB_InitDataBase(dataPath);
  if (init == 2) {
    CSP_DBFindErr(GetDesktopWindow());
    std::fprintf(stderr, "Plandock: there is no practice database in \"%s\"\n", dataPath);
    return 1;
  }
  if (init != 1 || OPNISAM(12, 299, 8) != 0) {
    std::fprintf(stderr, "Plandock: the practice database in \"%s\" cannot be opened\n", dataPath);
    return 1;
  }
  // From here on the session is open, so a failure must close it before returning, unlike the two
  // exits above.
  if (!OpenTable(&TD_DATABASE)) {
    CLSISAM();
    std::fprintf(stderr, "Plandock: the practice database in \"%s\" cannot be opened\n", dataPath);
    return 1;
  }

  HWND hwnd = CreateWindow(kPlandockClass, "", WS_OVERLAPPEDWINDOW, 20, 70, 500, 150, nullptr,
                           nullptr, instance, nullptr);
  if (hwnd == nullptr) {
    // The code-generation question was cancelled (its result is written).
    if (CURISAM() != 0) CLSISAM();
    return 0;
  }
  ShowWindow(hwnd, showCommand);
  UpdateWindow(hwnd);

  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  if (CURISAM() != 0) CLSISAM();
  // The wParam of WM_QUIT is the value given to PostQuitMessage, here g_exitCode.
  return static_cast<int>(msg.wParam);
}
