// Sign-in, rights and the override of a missing right.
//
// The users live in the data directory's users file (csp_users.h). The
// signed-in user stays for the whole run; an override makes another user the
// acting user until CSP_SetOverrideToLoggedIn.
#include <sodium.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/csp/include/csp_users.h"
#include "platform/csp/src/library.h"
#include "platform/win/include/winext.h"

namespace {

constexpr int kUserNameEdit = 100;
constexpr int kPasswordEdit = 101;
constexpr int kPromptText = 102;
constexpr int kMaxFailures = 3;

// The library's own dialogs, in the desktop layer's resource format.
constexpr const char* kResources = R"(dialog CSP_SIGNIN 60 40 200 86
caption "Sign In"
font "MS Sans Serif" 8
ltext 102 "Sign in to the practice database." 8 6 184 10
ltext -1 "&User name:" 8 24 56 8
edit 100 "" 68 22 124 12 autohscroll
ltext -1 "&Password:" 8 42 56 8
edit 101 "" 68 40 124 12 password autohscroll
defpushbutton 1 "OK" 42 64 50 14
pushbutton 2 "Cancel" 108 64 50 14
end
dialog CSP_OVERRIDE 60 40 220 96
caption "Override"
font "MS Sans Serif" 8
ltext 102 "" 8 6 204 20
ltext -1 "&User name:" 8 34 56 8
edit 100 "" 68 32 144 12 autohscroll
ltext -1 "&Password:" 8 52 56 8
edit 101 "" 68 50 144 12 password autohscroll
defpushbutton 1 "OK" 52 74 50 14
pushbutton 2 "Cancel" 118 74 50 14
end
)";

// One per process, held by State(). Sign-in sets both names; an override changes acting alone, and
// CSP_SetOverrideToLoggedIn copies signedIn back over it. overrideFailures outlives a single
// CSP_CheckRight call.
struct Session {
  std::string signedIn;      // user name as stored, "" nobody
  std::string acting;        // user whose rights apply
  int overrideFailures = 0;  // wrong Override answers in a row
};

Session& State() {
  static Session s;
  return s;
}

HINSTANCE Module() {
  static HINSTANCE module = RegisterResourceModule("csp32", kResources);
  return module;
}

// What a sign-in or override dialog collects.
struct Credentials {
  std::string prompt;
  std::string userName;
  char password[256] = {};
  // Runs on each way out of CSP_SignIn and CSP_CheckRight, so an early return wipes the password
  // too. A plain memset of memory about to go out of use may be dropped by the compiler;
  // sodium_memzero is not.
  ~Credentials() { sodium_memzero(password, sizeof password); }
};

// The Credentials pointer arrives in lParam at WM_INITDIALOG and is kept in DWLP_USER, where
// WM_COMMAND finds it again. OK fills the struct before the dialog ends; Cancel leaves it as it
// was.
INT_PTR CALLBACK CredentialsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* c = reinterpret_cast<Credentials*>(lParam);
      SetWindowLongPtr(dialog, DWLP_USER, lParam);
      if (!c->prompt.empty()) SetDlgItemText(dialog, kPromptText, c->prompt.c_str());
      // 32 is the longest name NameOk accepts, and 255 characters plus the terminating zero fill
      // Credentials::password exactly.
      SendDlgItemMessage(dialog, kUserNameEdit, EM_LIMITTEXT, 32, 0);
      SendDlgItemMessage(dialog, kPasswordEdit, EM_LIMITTEXT, 255, 0);
      SetDlgItemText(dialog, kUserNameEdit, c->userName.c_str());
      SetFocus(GetDlgItem(dialog, c->userName.empty() ? kUserNameEdit : kPasswordEdit));
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      auto* c = reinterpret_cast<Credentials*>(GetWindowLongPtr(dialog, DWLP_USER));
      int id = LOWORD(wParam);
      if (id == IDOK && c) {
        char name[64] = {};
        GetDlgItemText(dialog, kUserNameEdit, name, sizeof name);
        c->userName = name;
        GetDlgItemText(dialog, kPasswordEdit, c->password, sizeof c->password);
        // The edit control holds its own copy of the text, so that is emptied too before the
        // dialog closes.
        SetDlgItemText(dialog, kPasswordEdit, "");
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// Shows a dialog of the library; IDOK, IDCANCEL, or -1 when it cannot be shown.
INT_PTR AskCredentials(HWND owner, const char* dialogName, Credentials* c) {
  HINSTANCE module = Module();
  if (!module) return -1;
  return DialogBoxParam(module, dialogName, owner, CredentialsProc, reinterpret_cast<LPARAM>(c));
}

bool LoadUsers(std::vector<csp::users::User>* users, bool quiet) {
  std::string dir = csp::DataDir();
  std::string error;
  if (dir.empty()) {
    if (!quiet)
      csp::ReportProblem(
          "No practice database was named: start the program with --data DIR or set "
          "CUSPORA_DATA.",
          "Sign In");
    return false;
  }
  if (!csp::users::Load(dir, users, &error)) {
    if (!quiet) csp::ReportProblem("The users of the practice cannot be read: " + error, "Sign In");
    return false;
  }
  return true;
}

// The stored user whose name and password these are, or nullptr. A name that
// is not a user costs the same password check, so the answer's time does not
// tell who exists; repeated failures of a name (remembered across runs) make
// the next check wait first.
const csp::users::User* Check(const std::vector<csp::users::User>& users, const std::string& name,
                              const char* password) {
  const std::string dir = csp::DataDir();
  // sleep returns the seconds left when a signal cuts it short, so the loop goes on until the
  // whole delay has passed. Four earlier failures, for example, cost 2 seconds.
  unsigned wait = csp::users::SignInDelaySeconds(csp::users::FailedSignIns(dir, name));
  while (wait > 0) wait = sleep(wait);
  const csp::users::User* user = csp::users::Find(users, name);
  bool ok = user != nullptr ? csp::users::VerifyPassword(*user, password)
                            : csp::users::VerifyUnknownUser(password);
  if (!ok) {
    csp::users::NoteSignInFailure(dir, name);
    return nullptr;
  }
  csp::users::ClearSignInFailures(dir, name);
  // Points into users, so the caller's list must outlive the result.
  return user;
}

// The program option wins over the environment variable, and an empty text in either counts as not
// given.
std::string OptionOrEnv(const char* option, const char* variable) {
  const char* v = PlatformOption(option);
  if (v && *v) return v;
  v = std::getenv(variable);
  return v && *v ? v : "";
}

}  // namespace

namespace csp {

std::string SignedInUserName() { return State().signedIn; }
std::string ActingUserName() { return State().acting; }

// Reads the users file anew on each call, so a changed provider id shows without a new sign-in.
// Nobody acting, an unreadable file and a user since removed all give "".
std::string ActingUserProvider() {
  std::vector<users::User> list;
  if (State().acting.empty() || !LoadUsers(&list, true)) return "";
  const users::User* u = users::Find(list, State().acting);
  return u ? u->providerId : "";
}

}  // namespace csp

// Returns 1 on success and -1 otherwise. With a password file there is no dialog and a single try;
// without one the dialog allows kMaxFailures tries, and a user option only presets the name.
int CSP_SignIn(HINSTANCE instance, HWND window) {
  (void)instance;  // the dialog is the library's own
  Session& s = State();
  // Cleared before anything can fail, so a sign-in that does not succeed leaves nobody signed in,
  // even if someone was before.
  s.signedIn.clear();
  s.acting.clear();
  std::vector<csp::users::User> users;
  if (!LoadUsers(&users, false)) return -1;
  if (users.empty()) {
    csp::ReportProblem(
        "No users are set up for this practice database. Create one with \"cspdb user add\".",
        "Sign In");
    return -1;
  }

  std::string userOption = OptionOrEnv("user", "CUSPORA_USER");
  std::string passwordFile = OptionOrEnv("password-file", "CUSPORA_PASSWORD_FILE");
  if (!passwordFile.empty()) {
    // Unattended sign-in: no dialog, whatever the outcome.
    if (userOption.empty()) {
      csp::ReportProblem("A password file was given without a user name (--user NAME).", "Sign In");
      return -1;
    }
    std::string password, error;
    if (!csp::users::ReadPasswordFile(passwordFile, &password, &error)) {
      csp::ReportProblem("Cannot sign in: " + error + ".", "Sign In");
      return -1;
    }
    const csp::users::User* user = Check(users, userOption, password.c_str());
    sodium_memzero(password.data(), password.size());
    if (!user) {
      std::fprintf(stderr, "Sign In: the user name or password is not correct.\n");
      return -1;
    }
    // Takes the stored spelling, not the given one: "DRJONES" signs in as "drjones". The name is
    // copied because users ends with this function.
    s.signedIn = s.acting = user->name;
    return 1;
  }

  Credentials c;
  c.userName = userOption;
  for (int failures = 0; failures < kMaxFailures;) {
    // c is kept across tries, so after a wrong password the dialog comes back with the typed name
    // in place and the focus on the password.
    INT_PTR answer = AskCredentials(window, "CSP_SIGNIN", &c);
    if (answer != IDOK) return -1;
    const csp::users::User* user = Check(users, c.userName, c.password);
    sodium_memzero(c.password, sizeof c.password);
    if (user) {
      s.signedIn = s.acting = user->name;
      return 1;
    }
    ++failures;
    MessageBox(window,
               failures < kMaxFailures
                   ? "The user name or password is not correct. Please try again."
                   : "The user name or password is not correct. Sign-in has failed three times.",
               "Sign In", MB_OK | MB_ICONSTOP);
  }
  return -1;
}

// Returns 1 when the right is held or an override grants it, 0 when it is refused, and -1 when the
// dialog is cancelled, cannot be shown or has taken its third wrong answer in a row. Only flag 1
// brings up the dialog. Rights are read from the users file each time, so a change there counts at
// the next check.
int CSP_CheckRight(HWND window, int right, int flag) {
  Session& s = State();
  std::vector<csp::users::User> users;
  bool loaded = LoadUsers(&users, true);
  if (loaded && !s.acting.empty()) {
    const csp::users::User* acting = csp::users::Find(users, s.acting);
    if (acting && csp::users::HoldsRight(*acting, right)) return 1;
  }
  if (flag != 1) return 0;

  Credentials c;
  c.prompt = s.acting.empty()
                 ? "Sign in as a user who holds the right " + std::to_string(right) + "."
                 : "User " + s.acting + " does not hold the right " + std::to_string(right) +
                       ". A user who holds it may sign in to allow it.";
  INT_PTR answer = AskCredentials(window, "CSP_OVERRIDE", &c);
  if (answer != IDOK) return -1;
  if (!loaded) {
    sodium_memzero(c.password, sizeof c.password);
    return 0;
  }
  const csp::users::User* user = Check(users, c.userName, c.password);
  sodium_memzero(c.password, sizeof c.password);
  if (!user) {
    // Wrong answers end the override after three, as at Sign In.
    if (++s.overrideFailures >= kMaxFailures) {
      s.overrideFailures = 0;
      MessageBox(window,
                 "The user name or password is not correct. Override has failed three times.",
                 "Override", MB_OK | MB_ICONSTOP);
      return -1;
    }
    return 0;
  }
  // A correct password ends the run of wrong ones, even if that user turns out not to hold the
  // right. The run spans calls: after wrong answers in two earlier calls, the next one is the
  // third.
  s.overrideFailures = 0;
  if (!csp::users::HoldsRight(*user, right)) return 0;
  // Later checks go by all of this user's rights, not just the one asked for here, until the
  // acting user is set again.
  s.acting = user->name;
  return 1;
}

void CSP_SetOverrideToLoggedIn() { State().acting = State().signedIn; }
