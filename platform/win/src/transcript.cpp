// The transcript, the platform options, the choice of front end, and the
// extensions that do not belong to one part of the model.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "platform/win/src/desk.h"
#include "platform/win/src/script.h"
#include "platform/win/src/text.h"

namespace cspwin {

std::unique_ptr<FrontEnd> MakeHeadless();

namespace {

// Returns a reference so that StartTranscript can replace the stream in place. Null means that no
// transcript is being written.
FILE*& TranscriptFile() {
  static FILE* f = nullptr;
  return f;
}

std::map<std::string, std::string>& Options() {
  static std::map<std::string, std::string> o;
  return o;
}

}  // namespace

FrontEnd& FE() {
  // Code that runs without the program entry (tests of the libraries) gets
  // the scripted front end without answers: nothing blocks, nothing is
  // shared with other programs.
  auto& d = D();
  // The front end is made on first use and kept in the desk. After ResetDesktop has dropped it,
  // the next call makes a new one here.
  if (!d.fe) d.fe = MakeScripted(std::make_unique<Script>());
  return *d.fe;
}

bool TranscriptOpen() { return TranscriptFile() != nullptr; }

// Does nothing while no transcript is open, so callers need not check. Flushing after each line
// keeps what was written so far if the program ends abruptly.
void TranscriptLine(const std::string& line) {
  FILE* f = TranscriptFile();
  if (!f) return;
  fputs(line.c_str(), f);
  fputc('\n', f);
  fflush(f);
}

std::string Quote(const std::string& s) {
  std::string r = "\"";
  r += Escape(s);
  r += '"';
  return r;
}

// An id outside the standard set is shown as its number, so 1001 gives "1001".
std::string ButtonName(int id) {
  switch (id) {
    case IDOK:
      return "OK";
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "Abort";
    case IDRETRY:
      return "Retry";
    case IDIGNORE:
      return "Ignore";
    case IDYES:
      return "Yes";
    case IDNO:
      return "No";
  }
  return std::to_string(id);
}

// Builds one line from caption, text, button set, icon and number. MB_YESNO with MB_ICONQUESTION,
// caption A and text B gives: message "A" "B" Yes/No question. The number is added only when it is
// not zero.
std::string DescribeMessageBox(const MsgBoxInfo& mb) {
  std::string r = "message " + Quote(mb.caption) + " " + Quote(mb.text) + " ";
  switch (mb.type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      r += "OK/Cancel";
      break;
    case MB_YESNOCANCEL:
      r += "Yes/No/Cancel";
      break;
    case MB_YESNO:
      r += "Yes/No";
      break;
    case MB_RETRYCANCEL:
      r += "Retry/Cancel";
      break;
    default:
      r += "OK";
      break;
  }
  switch (mb.type & MB_ICONMASK) {
    case MB_ICONHAND:
      r += " stop";
      break;
    case MB_ICONQUESTION:
      r += " question";
      break;
    case MB_ICONEXCLAMATION:
      r += " exclamation";
      break;
    case MB_ICONASTERISK:
      r += " information";
      break;
  }
  if (mb.type & MB_SYSTEMMODAL) r += " system-modal";
  if (mb.number) r += " #" + std::to_string(mb.number);
  return r;
}

std::vector<std::string> DescribeControls(HWND dialog) {
  std::vector<std::string> out;
  Wnd* d = W(dialog);
  if (!d) return out;
  for (HWND c : d->children) {
    Wnd* w = W(c);
    if (!w) continue;
    int id = w->id;
    // An id of -1 may be held as 65535 or as a full -1; both have the low 16 bits set and become
    // -1 here, so the tests below need one comparison.
    if ((id & 0xFFFF) == 0xFFFF) id = -1;
    std::string flags;
    if (!(w->style & WS_VISIBLE)) flags += " (hidden)";
    if (w->style & WS_DISABLED) flags += " (disabled)";
    std::string ids = std::to_string(id);
    switch (w->kind) {
      case Kind::Static:
        // A static text with id -1 is left out. The continue moves on to the next child, not just
        // out of the switch.
        if (id == -1) continue;
        out.push_back("text " + ids + " " + Quote(w->text) + flags);
        break;
      case Kind::Edit:
        // A filled password field is written as three asterisks whatever its length, and an empty
        // one as "". Changing one filled password to another therefore does not count as a change
        // in RecordShownDialogChanges.
        out.push_back("edit " + ids + " " +
                      Quote((w->style & ES_PASSWORD) && !w->text.empty() ? "***" : w->text) +
                      flags);
        break;
      case Kind::Button: {
        // The low four bits hold the button type. Types that are neither group box, push button
        // nor radio button are described as check boxes.
        DWORD t = w->style & 0x0F;
        if (t == BS_GROUPBOX) {
          if (id == -1) continue;
          out.push_back("group " + ids + " " + Quote(w->text) + flags);
        } else if (t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON) {
          out.push_back("button " + ids + " " + Quote(w->text) + flags);
        } else {
          bool radio = t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
          out.push_back(std::string(radio ? "radio " : "check ") + ids + " " + Quote(w->text) +
                        (w->check ? " checked" : " unchecked") + flags);
        }
        break;
      }
      case Kind::ListBox: {
        out.push_back("list " + ids + " " + std::to_string(w->items.size()) + " items, selected " +
                      std::to_string(w->curSel) + flags);
        // The two leading spaces mark an item line; GroupByControl relies on them to attach it to
        // the list above.
        for (size_t i = 0; i < w->items.size(); ++i)
          out.push_back("  " + std::to_string(i) + " " + Quote(w->items[i].text));
        break;
      }
      case Kind::ScrollBar:
        out.push_back("scroll " + ids + " " + std::to_string(w->sbPos) + " in " +
                      std::to_string(w->sbMin) + ".." + std::to_string(w->sbMax) +
                      (w->sbEnabled ? "" : " (arrows disabled)") + flags);
        break;
      default:
        out.push_back(Upper(w->className) + " " + ids + " " + Quote(w->text) + flags);
        break;
    }
  }
  return out;
}

namespace {

// What the transcript last showed of each dialog's controls, so that a
// message box can first show what changed in the dialogs behind it.
std::map<HWND, std::vector<std::string>>& Recorded() {
  // Keyed by window handle. An entry stays until ForgetControls erases it.
  static std::map<HWND, std::vector<std::string>> recorded;
  return recorded;
}

// The lines of DescribeControls grouped by control: a list box's items
// belong to its line.
std::vector<std::string> GroupByControl(const std::vector<std::string>& lines) {
  // A list line followed by two item lines becomes one group of three lines, each indented two
  // more spaces. A change in one item thus makes the whole list appear again. Line breaks inside
  // control texts are escaped by Quote, so they cannot split a group.
  std::vector<std::string> groups;
  for (const std::string& l : lines) {
    if (!groups.empty() && l.rfind("  ", 0) == 0)
      groups.back() += "\n  " + l;
    else
      groups.push_back("  " + l);
  }
  return groups;
}

}  // namespace

// Writes every control, changed or not, and stores the same groups as the base for the next
// comparison.
void RecordControls(HWND dialog) {
  std::vector<std::string> groups = GroupByControl(DescribeControls(dialog));
  for (const std::string& g : groups) TranscriptLine(g);
  Recorded()[dialog] = std::move(groups);
}

void ForgetControls(HWND dialog) { Recorded().erase(dialog); }

void RecordShownDialogChanges() {
  // Leaves the stored groups alone when there is no transcript, as nothing was shown.
  if (!TranscriptOpen()) return;
  for (HWND h : D().topLevel) {
    Wnd* w = W(h);
    // Only visible dialogs that are not message boxes are compared.
    if (!w || w->kind != Kind::Dialog || w->msgBox || !(w->style & WS_VISIBLE)) continue;
    std::vector<std::string> now = GroupByControl(DescribeControls(h));
    auto it = Recorded().find(h);
    std::vector<std::string> changed;
    for (size_t i = 0; i < now.size(); ++i) {
      // Groups are compared by position, and a dialog without a stored entry counts as wholly
      // changed. If three groups are stored and only the second differs now, only the second is
      // written.
      if (it == Recorded().end() || i >= it->second.size() || it->second[i] != now[i])
        changed.push_back(now[i]);
    }
    if (!changed.empty()) {
      TranscriptLine("dialog " + Quote(w->text) + " shows");
      for (const std::string& g : changed) TranscriptLine(g);
    }
    // Stored after the comparison, so the next call reports only what changes from here on. The
    // move is last because the loop above still reads now.
    Recorded()[h] = std::move(now);
  }
}

// Writes only the title line but stores the controls, so a later RecordShownDialogChanges lists
// just those that differ from the state at opening.
void RecordModelessOpened(HWND dialog) {
  Wnd* w = W(dialog);
  if (!w || w->msgBox) return;
  TranscriptLine("modeless " + Quote(w->text) + " opened");
  Recorded()[dialog] = GroupByControl(DescribeControls(dialog));
}

// Must run while the window still exists, since its text and children are read here.
void RecordModelessDestroyed(HWND dialog) {
  Wnd* w = W(dialog);
  if (!w) return;
  TranscriptLine("modeless " + Quote(w->text) + " destroyed");
  RecordControls(dialog);
  // Has to follow RecordControls, which stores an entry for this dialog again.
  ForgetControls(dialog);
}

}  // namespace cspwin

using namespace cspwin;

// The result points into the stored string, so it holds only until that option is set again or
// removed. Null means the option is not set; an option set to an empty text gives "".
const char* PlatformOption(const char* name) {
  if (!name) return nullptr;
  auto& o = Options();
  auto it = o.find(name);
  return it == o.end() ? nullptr : it->second.c_str();
}

// A null value removes the option.
void SetPlatformOption(const char* name, const char* value) {
  if (!name) return;
  if (value)
    Options()[name] = value;
  else
    Options().erase(name);
}

BOOL StartTranscript(const char* path) {
  // A reference to the shared stream, so the assignments below take effect for TranscriptLine. The
  // old transcript is closed before anything else, and a null path stops there and returns FALSE.
  FILE*& f = TranscriptFile();
  if (f) fclose(f);
  // Cleared before the open, so a failure below leaves the transcript off rather than pointing at
  // a closed stream.
  f = nullptr;
  if (!path) return FALSE;
  // A transcript shows what the dialogs showed, patients' data among it:
  // owner-only whatever the umask.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return FALSE;
  f = fdopen(fd, "w");
  // When fdopen fails the descriptor still belongs to this function; on success the stream owns it
  // and fclose closes both.
  if (f == nullptr) close(fd);
  return f != nullptr;
}

BOOL StartScriptedFrontEnd(const char* answerText, const char* sourceName, char* error,
                           int errorSize) {
  // Parsed into a fresh script first, so a parse error leaves the current front end in place.
  auto script = std::make_unique<Script>();
  std::string err;
  if (!ParseScript(answerText ? answerText : "", sourceName ? sourceName : "answers", *script,
                   err)) {
    // A message longer than the buffer is cut off but still terminated.
    if (error && errorSize > 0) snprintf(error, static_cast<size_t>(errorSize), "%s", err.c_str());
    return FALSE;
  }
  D().fe = MakeScripted(std::move(script));
  return TRUE;
}

void StartHeadlessFrontEnd() { D().fe = MakeHeadless(); }

BOOL StartTerminalFrontEnd() {
  auto t = MakeTerminal();
  // The current front end stays when no terminal one can be made.
  if (!t) return FALSE;
  D().fe = std::move(t);
  return TRUE;
}

// The front end decides the final code, which may differ from the one passed in. The exit line has
// to be written before StartTranscript(nullptr) closes the file.
int FinishFrontEnd(int programExitCode) {
  int code = FE().Finish(programExitCode);
  TranscriptLine("exit " + std::to_string(code));
  StartTranscript(nullptr);
  return code;
}

int ScriptedFailureCount() { return FE().Failures(); }

// The transcript is closed last, so lines written during the first two steps still reach it.
// Platform options are kept.
void ResetDesktop() {
  DestroyEverything();
  D().fe.reset();
  StartTranscript(nullptr);
}

BOOL OpenReportViewer(const char* path) {
  if (!path) return FALSE;
  // Written before the front end is asked, so the line appears whether or not ShowFile succeeds.
  TranscriptLine("program started: notepad.exe " + std::string(path));
  return FE().ShowFile(path);
}

// A null command line is recorded as an empty one, because building a std::string from null is
// undefined.
void RecordProgramStart(const char* commandLine) {
  TranscriptLine("program started: " + std::string(commandLine ? commandLine : ""));
}
