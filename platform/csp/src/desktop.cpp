// Dialog placement, dialling, starting programs and the recent patients.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/csp/include/csp_internal.h"
#include "platform/csp/src/library.h"
#include "platform/win/include/winext.h"

// Places dialogs, shows phone numbers to dial, starts programs and keeps a short list of recent
// patients. The recent list has no copy in memory: CSP_GetRecentPatient, CSP_AddRecentPatient and
// CSP_DropRecentPatient each call LoadRecent, and the last two write the whole list back with
// SaveRecent. Both helpers look the value up under the signed-in user, so the list changes with
// the user.
extern char** environ;

// Centres the dialog for codes 10 and 11 and keeps its size. Without a reference the desktop
// window is used; if a rectangle cannot be read, the dialog stays where it is.
void CSP_PlaceDialog(HWND dialog, HWND reference, int placementCode) {
  if (!dialog) return;
  RECT d{}, r{};
  if (!GetWindowRect(dialog, &d)) return;
  HWND over = reference ? reference : GetDesktopWindow();
  if (placementCode == 11) over = GetDesktopWindow();  // centred on the screen
  if (!over || !GetWindowRect(over, &r)) return;
  int width = d.right - d.left, height = d.bottom - d.top;
  int x = r.left + ((r.right - r.left) - width) / 2;
  int y = r.top + ((r.bottom - r.top) - height) / 2;
  if (placementCode != 10 && placementCode != 11) {
    x = r.left;  // any other code: the reference window's top left corner
    y = r.top;
  }
  // A dialog larger than its reference can start off the screen: 600 wide over a 400 wide window
  // at 0 gives -100, which becomes 0.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  MoveWindow(dialog, x, y, width, height, TRUE);
}

void CSP_DialPhone(HWND window, const char* homePhone, const char* workPhone) {
  char home[64] = "", work[64] = "";
  std::string h = homePhone ? std::string(homePhone).substr(0, 40) : "";
  std::string w = workPhone ? std::string(workPhone).substr(0, 40) : "";
  bool hasHome = CSP_FormatPhone(home, h.c_str()) != 0;
  bool hasWork = CSP_FormatPhone(work, w.c_str()) != 0;
  std::string text;
  if (!hasHome && !hasWork) {
    text = "There is no phone number to dial.";
  } else {
    text = "This workstation has no telephone dialer. Please dial:\n";
    if (hasHome) text += std::string("\nHome: ") + home;
    if (hasWork) text += std::string("\nWork: ") + work;
  }
  MessageBox(window, text.c_str(), "Dial Phone", MB_OK | MB_ICONINFORMATION);
}

int CSP_RunProgram(const char* commandLine, int showCommand) {
  (void)showCommand;
  if (!commandLine) return 0;
  std::string line = commandLine;
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return 0;
  line = line.substr(start);
  size_t blank = line.find(' ');
  std::string program = line.substr(0, blank);
  std::string lower;
  for (char c : program) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "notepad.exe" || lower == "notepad") {
    // The rest of the line is one path, blanks and all.
    std::string path = blank == std::string::npos ? "" : line.substr(blank + 1);
    while (!path.empty() && path.back() == ' ') path.pop_back();
    while (!path.empty() && path.front() == ' ') path.erase(path.begin());
    if (path.empty()) return 0;
    return OpenReportViewer(path.c_str()) ? 1 : 0;
  }

  // Any other program: its arguments split on blanks, started without a shell.
  std::vector<std::string> words;
  // Runs of blanks add no empty words, and quotes have no special meaning. The line starts with a
  // non-blank, so there is at least one word and argv[0] exists.
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  // The pointers lead into the strings of words, which must stay unchanged until the program has
  // been started.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The loop after this collects ended children of the whole process, not just this one. WNOHANG
  // keeps it from waiting, so a program still running is left for a later call.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  RecordProgramStart(commandLine);
  // Reap programs that have already ended, so that none is left behind.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Recent patients: three entries per user, newest first, kept as one value
// of the application settings (section "RecentPatients", key = the signed-in
// user): "ID|LINE;ID|LINE;ID|LINE" with control characters, bytes above 126
// and "%", "|", ";" written as %XX.
// ---------------------------------------------------------------------------
namespace {

struct Recent {
  int32_t id = 0;
  std::string line;
};

std::string RecentKey() {
  std::string user = csp::SignedInUserName();
  return user.empty() ? "NoUser" : user;
}

std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The separators and "%" itself are coded so that LoadRecent can split before it decodes:
    // "Smith; 50%" is stored as "Smith%3B 50%25". Line breaks, which IniWrite refuses, are coded
    // too.
    if (c < 0x20 || c > 0x7e || c == '%' || c == '|' || c == ';') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as text, and the digit test means std::stoi
    // cannot throw.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<Recent> LoadRecent() {
  std::vector<Recent> list;
  std::string file = csp::AppSettingsFile("CUSPORA");
  if (file.empty()) return list;
  auto text = csp::IniRead(file, "RecentPatients", RecentKey());
  if (!text) return list;
  size_t at = 0;
  while (at <= text->size() && list.size() < 3) {
    size_t end = text->find(';', at);
    if (end == std::string::npos) end = text->size();
    std::string entry = text->substr(at, end - at);
    // An entry without "|", or whose ID is 0 or not a number, is skipped and the rest still read.
    // 0 cannot be an ID because CSP_GetRecentPatient returns it for no entry.
    size_t bar = entry.find('|');
    if (bar != std::string::npos) {
      if (auto id = csp::ParseSettingInt(entry.substr(0, bar)); id && *id != 0)
        list.push_back({*id, Unescape(entry.substr(bar + 1))});
    }
    at = end + 1;
  }
  return list;
}

void SaveRecent(const std::vector<Recent>& list) {
  std::string file = csp::AppSettingsFile("CUSPORA");
  if (file.empty()) return;
  std::string value;
  for (const Recent& r : list) {
    if (!value.empty()) value += ';';
    value += std::to_string(r.id) + "|" + Escape(r.line);
  }
  // An empty list passes null, which removes the key.
  csp::IniWrite(file, "RecentPatients", RecentKey(), value.empty() ? nullptr : value.c_str());
}

}  // namespace

// n counts from 1, the newest entry. A line that does not fit is cut to size - 1 characters.
int32_t CSP_GetRecentPatient(int n, char* line, int size) {
  std::vector<Recent> list = LoadRecent();
  if (line && size > 0) line[0] = '\0';
  if (n < 1 || n > static_cast<int>(list.size())) return 0;
  const Recent& r = list[n - 1];
  if (line && size > 0) {
    size_t len = r.line.size() < static_cast<size_t>(size - 1) ? r.line.size() : size - 1;
    std::memcpy(line, r.line.data(), len);
    line[len] = '\0';
  }
  return r.id;
}

void CSP_AddRecentPatient(const char* line, int32_t patientId) {
  if (patientId == 0) return;
  std::vector<Recent> list = LoadRecent();
  // Removing the patient's old entry first keeps it from taking two places: 7, 8, 9 with 9 added
  // becomes 9, 7, 8, while adding 5 gives 5, 7, 8.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].id == patientId) {
      list.erase(list.begin() + static_cast<long>(i));
      break;
    }
  list.insert(list.begin(), {patientId, line ? line : ""});
  if (list.size() > 3) list.resize(3);
  SaveRecent(list);
}

// n counts from 0 here, so 0 drops the entry that CSP_GetRecentPatient returns for 1. A number out
// of range changes nothing.
void CSP_DropRecentPatient(int n) {
  std::vector<Recent> list = LoadRecent();
  if (n < 0 || n >= static_cast<int>(list.size())) return;
  list.erase(list.begin() + n);
  SaveRecent(list);
}
