// The scripted front end: answers message boxes and dialogs from an answer
// file, and the unattended (headless) front end, which is the same without
// answers.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/win/src/desk.h"
#include "platform/win/src/ipc.h"
#include "platform/win/src/script.h"

namespace cspwin {

namespace {

// How long a user "thinks" before each input, in virtual milliseconds;
// timers due meanwhile fire first.
constexpr int64_t kThinkMs = 1000;
// Virtual milliseconds per empty PeekMessage (a progress pump).
constexpr int64_t kPumpMs = 10;
// A scripted run that needs more unanswered boxes than this is looping.
constexpr int kRunaway = 200;

// Milliseconds on a clock that setting the system time doesn't move. Its zero point is arbitrary,
// so use differences; 2 s and 500000000 ns give 2500.
int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// An empty title in a substring step fits every window, since find returns 0 for it.
bool TitleMatches(const ScriptStep& s, const std::string& title) {
  if (s.substring) return title.find(s.title) != std::string::npos;
  return title == s.title;
}

// Stands in for the user: when the program waits, Idle makes an input or lets a due timer go
// first, then returns so that posted messages can be handled. With a script the answers come from
// its steps in order, time is virtual, and what doesn't fit counts as a failure. With a null
// script a box gets a default answer, time is real, and the main loop waits for timers and other
// programs.
class Scripted : public FrontEnd {
 public:
  explicit Scripted(std::unique_ptr<Script> script) : script_(std::move(script)) {
    start_ = MonotonicMs();
  }

  // Scripted time moves just in Pumped and Think, so it doesn't depend on the machine's speed.
  int64_t Now() override { return script_ ? clock_ : MonotonicMs() - start_; }

  void Poll() override {
    auto fds = IpcFds();
    if (fds.empty()) return;
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
    if (poll(p.data(), p.size(), 0) > 0) IpcAccept();
  }

  // Serves a program that pumps messages during long work instead of waiting. A call moves the
  // virtual clock, counts one pump for each visible modeless dialog and then checks whether an
  // abort step is due.
  void Pumped() override {
    if (!script_) return;
    clock_ += kPumpMs;
    auto& d = D();
    for (HWND h : d.topLevel)
      if (Wnd* w = W(h); w && IsModelessDialog(h) && (w->style & WS_VISIBLE)) w->pumpCount++;
    // Looks past the "each" steps with its own index; next_ stays put until the abort happens, so
    // those steps can still answer boxes in the meantime.
    size_t at = next_;
    while (at < script_->steps.size() && script_->steps[at].each) ++at;
    const ScriptStep* s = at < script_->steps.size() ? &script_->steps[at] : nullptr;
    if (!s || s->kind != ScriptStep::Abort) return;
    for (HWND h : d.topLevel) {
      Wnd* w = W(h);
      if (!w || !IsModelessDialog(h) || !(w->style & WS_VISIBLE) || !TitleMatches(*s, w->text))
        continue;
      // With "after 5" the abort comes once the count has reached 5.
      if (w->pumpCount < static_cast<unsigned long>(s->after)) return;
      next_ = at + 1;
      TranscriptLine("abort " + Quote(w->text) + " after " + std::to_string(w->pumpCount));
      HWND button = nullptr;
      for (HWND c : w->children)
        if (Wnd* b = W(c); b && b->kind == Kind::Button && DisplayText(b->text) == "Abort")
          button = c;
      if (button)
        PostMessage(button, BM_CLICK, 0, 0);
      else
        PostMessage(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return;
    }
  }

  void Idle(HWND modal) override {
    if (script_ && Think()) return;
    if (modal)
      ModalIdle(modal);
    else
      MainIdle();
  }

  BOOL ShowFile(const char*) override { return TRUE; }

  // Reports what the program left unused: the rest of the bound step's actions, then the steps
  // from next_ on. "each" steps are left out, as they may rightly fit nothing. Failures turn an
  // exit code of 0 into 3; a nonzero code is passed through.
  int Finish(int exitCode) override {
    if (bound_) {
      for (size_t i = action_; i < boundStep_->actions.size(); ++i)
        Fail("unused: line " + std::to_string(boundStep_->actions[i].line) + ": " +
             DescribeAction(boundStep_->actions[i]));
    }
    if (script_)
      for (size_t i = next_; i < script_->steps.size(); ++i)
        if (!script_->steps[i].each)
          Fail("unused: line " + std::to_string(script_->steps[i].line) + ": " +
               DescribeStep(script_->steps[i]));
    return exitCode == 0 && failures_ > 0 ? 3 : exitCode;
  }

  int Failures() const override { return failures_; }
  bool AcceptsCommands() const override { return script_ == nullptr; }

 private:
  const ScriptStep* Next() const {
    if (!script_ || next_ >= script_->steps.size()) return nullptr;
    return &script_->steps[next_];
  }

  // Passes over the "each" steps next in line.
  const ScriptStep* NextAfterEach() {
    while (script_ && next_ < script_->steps.size() && script_->steps[next_].each) ++next_;
    return Next();
  }

  // Tests by number first, then by part of the text, then by the whole text. An empty substring
  // fits every box.
  static bool Fits(const ScriptStep& s, const MsgBoxInfo& mb) {
    if (s.kind != ScriptStep::Message) return false;
    if (s.number > 0) return mb.number == s.number;
    if (s.substring) return mb.text.find(s.text) != std::string::npos;
    return mb.text == s.text;
  }

  void Fail(const std::string& what) {
    ++failures_;
    TranscriptLine(what);
    fprintf(stderr, "%s: %s\n", script_ ? script_->source.c_str() : "unattended", what.c_str());
    // The first failure beyond kRunaway ends the process here, so code after Fail can't count on
    // running. _exit doesn't flush stdio buffers, hence the fflush before it.
    if (script_ && failures_ > kRunaway) {
      TranscriptLine("stopped: the program keeps asking");
      TranscriptLine("exit 3");
      fprintf(stderr, "stopped: the program keeps asking\n");
      fflush(nullptr);
      _exit(3);
    }
  }

  void Mismatch(int line, const std::string& expected, const std::string& came) {
    Fail("mismatch: line " + std::to_string(line) + ": expected " + expected + ", came " + came);
  }

  // The virtual clock: before each input the user thinks for kThinkMs;
  // timers due meanwhile fire first. True when a timer is now due.
  bool Think() {
    // thinking_ stays set while timers fire, so they share one think period. Started at 5000 it
    // ends at 6000: a timer due at 5400 moves the clock there and returns true; if the next is due
    // at 6400, the clock goes to 6000 and the input follows.
    if (!thinking_) {
      thinking_ = true;
      thinkUntil_ = clock_ + kThinkMs;
    }
    int64_t due = NextTimerDue();
    if (due >= 0 && due <= thinkUntil_) {
      clock_ = std::max(clock_, due);
      return true;
    }
    clock_ = std::max(clock_, thinkUntil_);
    thinking_ = false;
    return false;
  }

  static std::string Came(HWND h) {
    Wnd* w = W(h);
    if (!w) return "the program waiting in its main loop";
    if (w->msgBox) return "message " + Quote(w->msgBox->text);
    return "dialog " + Quote(w->text);
  }

  // Answers a window that no step fits, so the program can go on: No for a Yes/No box, OK for a
  // plain OK box, Cancel for the rest. The first call for a window reports it and clicks; if the
  // window waits again, it is ended directly.
  void Unexpected(HWND h) {
    Wnd* w = W(h);
    if (!w) return;
    int answer = IDCANCEL;
    if (w->msgBox) {
      UINT t = w->msgBox->type & MB_TYPEMASK;
      answer = t == MB_YESNO ? IDNO : t == MB_OK ? IDOK : IDCANCEL;
    }
    if (cancelled_.count(h)) {
      // Still open after Cancel: end it as the dialog manager would.
      EndDialog(h, answer);
      return;
    }
    cancelled_.insert(h);
    Fail(
        "unexpected: " + (w->msgBox ? DescribeMessageBox(*w->msgBox) : "dialog " + Quote(w->text)) +
        " -> " + ButtonName(answer));
    if (HWND b = GetDlgItem(h, answer); b && InputAllowed(b))
      PostMessage(b, BM_CLICK, 0, 0);
    else
      PostMessage(h, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
  }

  // Consumes the step and ties it to the window. boundStep_ points into script_->steps, which
  // nothing here changes, so it stays valid. The first action is applied at once, later ones when
  // the window waits again.
  void Bind(HWND h, const ScriptStep& s) {
    ++next_;
    bound_ = h;
    boundStep_ = &s;
    action_ = 0;
    DialogWaits(h);
    ApplyNext();
  }

  void DialogWaits(HWND h) override {
    Wnd* w = W(h);
    if (!w) return;
    TranscriptLine("dialog " + Quote(w->text) + " waits");
    RecordControls(h);
  }

  // Applies the next action of the bound step; false when none is left.
  bool ApplyNext() {
    if (!bound_ || !W(bound_) || action_ >= boundStep_->actions.size()) return false;
    // action_ moves on before the action is tried, so one that fails is reported once and not
    // repeated. A mismatch still returns true, as the action has used its turn.
    const ScriptAction& a = boundStep_->actions[action_++];
    std::string where = "dialog " + Quote(W(bound_)->text);
    HWND c = GetDlgItem(bound_, a.id);
    Wnd* w = W(c);
    if (!w) {
      Mismatch(a.line, "control " + std::to_string(a.id), where + " has no such control");
      return true;
    }
    if (!InputAllowed(c)) {
      bool disabled = false;
      for (Wnd* p = w; p; p = (p->style & WS_CHILD) ? W(p->parent) : nullptr)
        if (p->style & WS_DISABLED) disabled = true;
      Mismatch(a.line, "control " + std::to_string(a.id) + " to take input",
               std::string("it is ") + (disabled ? "disabled" : "hidden"));
      return true;
    }
    DWORD bt = w->style & 0x0F;
    bool checkable = w->kind == Kind::Button && bt != BS_PUSHBUTTON && bt != BS_DEFPUSHBUTTON &&
                     bt != BS_GROUPBOX;
    bool radio = w->kind == Kind::Button && (bt == BS_RADIOBUTTON || bt == BS_AUTORADIOBUTTON);
    switch (a.kind) {
      case ScriptAction::Set:
        SetWindowText(c, a.text.c_str());
        break;
      case ScriptAction::Type:
        SetFocus(c);
        // Posted one by one, so the characters go through the message queue as typed ones do. The
        // cast keeps bytes from 0x80 up from turning negative.
        for (char ch : a.text) PostMessage(c, WM_CHAR, static_cast<unsigned char>(ch), 0);
        break;
      case ScriptAction::Check:
      case ScriptAction::Uncheck: {
        if (!checkable || (radio && a.kind == ScriptAction::Uncheck)) {
          Mismatch(a.line,
                   std::string(a.kind == ScriptAction::Check ? "a check box or radio button"
                                                             : "a check box"),
                   "control " + std::to_string(a.id) + " " + Quote(w->text));
          break;
        }
        bool want = a.kind == ScriptAction::Check;
        SetFocus(c);
        // A click toggles a check box, so it is posted just when the state differs. It can't clear
        // a radio button, which is why uncheck refuses one above.
        if ((w->check == BST_CHECKED) != want) PostMessage(c, BM_CLICK, 0, 0);
        break;
      }
      case ScriptAction::Select: {
        if (w->kind != Kind::ListBox) {
          Mismatch(a.line, "a list box", "control " + std::to_string(a.id));
          break;
        }
        if (a.index >= static_cast<int>(w->items.size())) {
          Mismatch(a.line, "item " + std::to_string(a.index) + " in list " + std::to_string(a.id),
                   "a list of " + std::to_string(w->items.size()));
          break;
        }
        SetFocus(c);
        SendMessage(c, LB_SETCURSEL, static_cast<WPARAM>(a.index), 0);
        // LB_SETCURSEL doesn't notify the parent as a user's choice does, so that is done by hand.
        // W(c) is looked up again because handling the message may have destroyed the list.
        if (W(c) && (W(c)->style & LBS_NOTIFY)) Notify(c, LBN_SELCHANGE);
        break;
      }
      case ScriptAction::Key:
        if (GetFocus() != c) SetFocus(c);
        PostMessage(c, WM_KEYDOWN, static_cast<WPARAM>(a.vk), 0);
        if (a.vk == VK_SPACE) PostMessage(c, WM_CHAR, ' ', 0);
        if (a.vk == VK_BACK) PostMessage(c, WM_CHAR, '\b', 0);
        break;
      case ScriptAction::Press:
        if (w->kind != Kind::Button) {
          Mismatch(a.line, "a button", "control " + std::to_string(a.id));
          break;
        }
        PostMessage(c, BM_CLICK, 0, 0);
        break;
    }
    return true;
  }

  // The bound dialog has waited again: actions left apply to it; a box of
  // another window while actions are left is a mismatch.
  bool ContinueBound(HWND waiting) {
    if (!bound_) return false;
    bool alive = W(bound_) != nullptr;
    if (alive && bound_ == waiting) {
      if (ApplyNext()) return true;
      bound_ = nullptr;
      return false;
    }
    // The window has closed, or another one waits, with actions left. The first of them is
    // reported, and dropping the binding gives up the rest.
    if (action_ < boundStep_->actions.size()) {
      const ScriptAction& a = boundStep_->actions[action_];
      Mismatch(a.line, DescribeAction(a) + " in dialog " + Quote(boundStep_->title),
               alive ? Came(waiting) : "the dialog had closed");
    }
    bound_ = nullptr;
    return false;
  }

  // Picks the input for a waiting box or dialog: the bound step's next action, then a fitting
  // "each" step, then the next ordinary step. An ordinary step that doesn't fit is reported but
  // not consumed; the window gets its default answer and the step is tried on the next one.
  void ModalIdle(HWND modal) {
    if (ContinueBound(modal)) return;
    Wnd* w = W(modal);
    const ScriptStep* s = Next();
    if (!s) {
      Unexpected(modal);
      return;
    }
    if (w->msgBox && s->each) {
      // A run of "each" steps answers every box one of them fits.
      for (size_t i = next_; i < script_->steps.size() && script_->steps[i].each; ++i) {
        const ScriptStep& e = script_->steps[i];
        if (!Fits(e, *w->msgBox)) continue;
        // next_ isn't moved, so this run of steps can answer the next box too. A step whose answer
        // has no button here is passed by.
        if (HWND b = GetDlgItem(modal, e.answer)) {
          PostMessage(b, BM_CLICK, 0, 0);
          return;
        }
      }
    }
    if (s->each && !(s = NextAfterEach())) {
      Unexpected(modal);
      return;
    }
    if (w->msgBox) {
      const MsgBoxInfo& mb = *w->msgBox;
      const bool match = Fits(*s, mb);
      if (!match) {
        Mismatch(s->line, DescribeStep(*s),
                 Came(modal) + (mb.number ? " #" + std::to_string(mb.number) : ""));
        Unexpected(modal);
        return;
      }
      HWND b = GetDlgItem(modal, s->answer);
      if (!b) {
        Mismatch(s->line, "a box with the answer " + ButtonName(s->answer), DescribeMessageBox(mb));
        Unexpected(modal);
        return;
      }
      ++next_;
      PostMessage(b, BM_CLICK, 0, 0);
      return;
    }
    if (s->kind == ScriptStep::Dialog && TitleMatches(*s, w->text)) {
      Bind(modal, *s);
      return;
    }
    Mismatch(s->line, DescribeStep(*s), Came(modal));
    Unexpected(modal);
  }

  void MainIdle() {
    // A step bound to the main window goes on while the program waits in
    // its loop.
    if (ContinueBound(bound_ && bound_ == MainWindow() ? bound_ : nullptr)) return;
    if (!script_) {
      WaitHeadless();
      return;
    }
    const ScriptStep* s = NextAfterEach();
    if (!s) {
      CloseProgram();
      return;
    }
    HWND main = MainWindow();
    switch (s->kind) {
      case ScriptStep::Command:
        // Consumed even on failure, here and in the default branch. A step kept in line would be
        // met again at the next wait without any progress.
        ++next_;
        if (!main) {
          Mismatch(s->line, DescribeStep(*s), "a program without a main window");
          return;
        }
        TranscriptLine("command " + std::to_string(s->command));
        PostMessage(main, WM_COMMAND, MAKEWPARAM(s->command, 0), 0);
        return;
      case ScriptStep::Dialog:
        for (HWND h : D().topLevel) {
          Wnd* w = W(h);
          if (w && IsModelessDialog(h) && (w->style & WS_VISIBLE) && TitleMatches(*s, w->text)) {
            Bind(h, *s);
            return;
          }
        }
        // The main window's own controls (a panel below its menu), by its
        // title.
        if (Wnd* w = W(main);
            w && (w->style & WS_VISIBLE) && !w->children.empty() && TitleMatches(*s, w->text)) {
          Bind(main, *s);
          return;
        }
        [[fallthrough]];
      default:
        ++next_;
        Mismatch(s->line, DescribeStep(*s), "the program waiting in its main loop");
        return;
    }
  }

  // Escalates over repeated calls: the first posts WM_CLOSE, so the program can end in its own
  // way, and later ones post the quit message. The 51st gives up with exit code 3. Without a main
  // window the first call already quits.
  void CloseProgram() {
    HWND main = MainWindow();
    if (++closeAttempts_ == 1 && main) {
      PostMessage(main, WM_CLOSE, 0, 0);
      return;
    }
    if (closeAttempts_ > 50) {
      TranscriptLine("stopped: the program does not end");
      TranscriptLine("exit 3");
      fflush(nullptr);
      _exit(3);
    }
    PostQuitMessage(0);
  }

  // Unattended: wait for a command from another program or a timer.
  void WaitHeadless() {
    auto fds = IpcFds();
    int64_t due = NextTimerDue();
    // With no descriptor and no timer, nothing but a signal could end the poll below.
    if (fds.empty() && due < 0) {
      CloseProgram();
      return;
    }
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
    int timeout = -1;
    // A timer due at 5000 with Now at 4200 gives 800 ms, an overdue one 0. Without a timer, -1
    // waits for a descriptor alone.
    if (due >= 0) timeout = static_cast<int>(std::max<int64_t>(0, due - Now()));
    if (poll(p.data(), p.size(), timeout) > 0) IpcAccept();
  }

  // Null in the unattended run; the methods test it to tell the two modes apart.
  std::unique_ptr<Script> script_;
  size_t next_ = 0;
  int failures_ = 0;
  int64_t clock_ = 0;
  int64_t start_ = 0;
  bool thinking_ = false;
  int64_t thinkUntil_ = 0;
  // The window that takes the actions of boundStep_, counted by action_; null when no step is
  // bound, and the other two mean nothing then.
  HWND bound_ = nullptr;
  const ScriptStep* boundStep_ = nullptr;
  size_t action_ = 0;
  std::set<HWND> cancelled_;
  int closeAttempts_ = 0;
};

}  // namespace

std::unique_ptr<FrontEnd> MakeScripted(std::unique_ptr<Script> script) {
  return std::make_unique<Scripted>(std::move(script));
}

// The null script selects the unattended behaviour.
std::unique_ptr<FrontEnd> MakeHeadless() { return std::make_unique<Scripted>(nullptr); }

}  // namespace cspwin
