// The message queue, message dispatch and timers.
#include <csignal>
#include <time.h>

#include <algorithm>

#include "platform/win/src/desk.h"
#include "platform/win/src/ipc.h"

namespace cspwin {

namespace {

bool Accepts(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd && !IsInside(hwnd, m.hwnd)) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

void CollectGarbage() {
  auto& d = D();
  if (d.callDepth == 0) d.graveyard.clear();
}

// Moves one message into msg: a posted one, else a WM_PAINT for a window
// that needs painting, else a due timer. Quit comes when nothing else is
// waiting.
bool Take(MSG* msg, HWND hwnd, UINT lo, UINT hi, bool remove) {
  auto& d = D();
  for (auto it = d.queue.begin(); it != d.queue.end(); ++it) {
    if (!Accepts(*it, hwnd, lo, hi)) continue;
    *msg = *it;
    if (remove) d.queue.erase(it);
    return true;
  }
  if (hwnd == nullptr || W(hwnd)) {
    if (lo == 0 || (WM_PAINT >= lo && WM_PAINT <= hi)) {
      for (auto& [key, w] : d.wnds) {
        if (w->destroying || !w->needsPaint || !IsWindowVisible(w->handle)) continue;
        if (hwnd && !IsInside(hwnd, w->handle)) continue;
        *msg = MSG{w->handle, WM_PAINT, 0, 0, 0, {0, 0}};
        if (remove) w->needsPaint = false;
        return true;
      }
    }
    if (lo == 0 || (WM_TIMER >= lo && WM_TIMER <= hi)) {
      int64_t now = FE().Now();
      Timer* best = nullptr;
      for (auto& t : d.timers) {
        if (t.due > now) continue;
        if (hwnd && !IsInside(hwnd, t.hwnd)) continue;
        if (!best || t.due < best->due) best = &t;
      }
      if (best) {
        *msg = MSG{best->hwnd,
                   WM_TIMER,
                   best->id,
                   reinterpret_cast<LPARAM>(best->proc),
                   static_cast<DWORD>(now),
                   {0, 0}};
        if (remove) best->due = now + std::max<UINT>(best->elapse, 1);
        return true;
      }
    }
  }
  if (d.quitPosted && (lo == 0 || (WM_QUIT >= lo && WM_QUIT <= hi))) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(d.quitCode), 0, 0, {0, 0}};
    if (remove) d.quitPosted = false;
    return true;
  }
  return false;
}

}  // namespace

int64_t NextTimerDue() {
  int64_t best = -1;
  for (auto& t : D().timers)
    if (best < 0 || t.due < best) best = t.due;
  return best;
}

}  // namespace cspwin

using namespace cspwin;

// ---------------------------------------------------------------------------
// Ending the program on request: SIGTERM and SIGHUP, or a close of the main
// window while it is busy. The signal handler only raises a flag; the queue
// turns it into WM_CLOSE for the top-level windows that have no owner, so the
// program ends as it does when its user closes it, after the record change
// under way.
// ---------------------------------------------------------------------------
namespace {

volatile sig_atomic_t g_endSignal = 0;
bool g_endRequested = false;

void OnEndSignal(int) { g_endSignal = 1; }

void NoticeEndSignal() {
  if (g_endSignal == 0 || g_endRequested) return;
  g_endRequested = true;
  auto& d = D();
  for (HWND top : std::vector<HWND>(d.topLevel)) {
    Wnd* w = W(top);
    if (w != nullptr && w->parent == nullptr && w->kind != Kind::Dialog)
      PostMessage(top, WM_CLOSE, 0, 0);
  }
}

}  // namespace

void CatchEndSignals() {
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // a wait in the front end returns, so the flag is seen
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void RequestProgramEnd() { g_endRequested = true; }

namespace cspwin {

// The terminal the program runs in has gone (its reads end): as a hang-up
// signal would, the program is asked to end.
void EndForLostTerminal() { g_endSignal = 1; }

}  // namespace cspwin

BOOL ProgramEndRequested() {
  NoticeEndSignal();
  return g_endRequested ? TRUE : FALSE;
}

void ForgetProgramEndRequest() {
  g_endSignal = 0;
  g_endRequested = false;
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  auto& d = D();
  CollectGarbage();
  for (;;) {
    NoticeEndSignal();
    FE().Poll();
    if (Take(msg, hwnd, filterMin, filterMax, true)) {
      if (msg->message == WM_KEYDOWN || msg->message == WM_CHAR || msg->message == WM_SYSCHAR)
        d.currentKeyFlags = msg->lParam;
      return msg->message != WM_QUIT;
    }
    HWND modal = nullptr;
    for (auto it = d.modalStack.rbegin(); it != d.modalStack.rend() && !modal; ++it)
      if (W(*it)) modal = *it;
    FE().Idle(modal);
  }
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  CollectGarbage();
  NoticeEndSignal();
  FE().Poll();
  bool remove = (removeMsg & PM_REMOVE) != 0;
  if (Take(msg, hwnd, filterMin, filterMax, remove)) {
    if (msg->message == WM_KEYDOWN || msg->message == WM_CHAR || msg->message == WM_SYSCHAR)
      D().currentKeyFlags = msg->lParam;
    return TRUE;
  }
  FE().Pumped();
  return FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  // Keyboard input arrives already translated: the front ends post
  // WM_CHAR for keys that produce a character.
  return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN);
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  auto& d = D();
  LRESULT r = 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    ++d.callDepth;
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    --d.callDepth;
  } else if (W(msg->hwnd)) {
    r = SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  }
  auto it = d.postedTexts.find(msg->lParam);
  if (it != d.postedTexts.end()) d.postedTexts.erase(it);
  return r;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (IpcIsRemote(hwnd)) return IpcPost(hwnd, msg, wParam, lParam);
  if (hwnd && !W(hwnd)) return FALSE;
  D().queue.push_back(MSG{hwnd, msg, wParam, lParam, static_cast<DWORD>(FE().Now()), {0, 0}});
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Wnd* w = W(hwnd);
  if (!w || !w->proc) return 0;
  auto& d = D();
  ++d.callDepth;
  LRESULT r = w->proc(hwnd, msg, wParam, lParam);
  --d.callDepth;
  return r;
}

void PostQuitMessage(int exitCode) {
  D().quitPosted = true;
  D().quitCode = exitCode;
}

BOOL PostTextMessage(HWND hwnd, UINT msg, WPARAM wParam, const char* text) {
  auto copy = std::make_unique<std::string>(text ? text : "");
  LPARAM lp = reinterpret_cast<LPARAM>(copy->c_str());
  if (!PostMessage(hwnd, msg, wParam, lp)) return FALSE;
  D().postedTexts[lp] = std::move(copy);
  return TRUE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  auto& d = D();
  if (hwnd && !W(hwnd)) return 0;
  if (elapse < 10) elapse = 10;
  int64_t due = FE().Now() + elapse;
  if (hwnd) {
    for (auto& t : d.timers)
      if (t.hwnd == hwnd && t.id == id) {
        t.elapse = elapse;
        t.proc = proc;
        t.due = due;
        return id ? id : 1;
      }
  } else {
    id = d.nextTimerId++;
  }
  d.timers.push_back(Timer{hwnd, id, elapse, proc, due});
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto& d = D();
  size_t before = d.timers.size();
  std::erase_if(d.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  // A WM_TIMER already taken is not in the queue; nothing else to remove.
  return d.timers.size() != before;
}

DWORD GetTickCount() { return static_cast<DWORD>(FE().Now()); }

void Sleep(DWORD milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

short GetKeyState(int virtualKey) {
  LPARAM f = D().currentKeyFlags;
  bool down = false;
  if (virtualKey == VK_SHIFT) down = (f & kKeyShift) != 0;
  if (virtualKey == VK_MENU) down = (f & kKeyAlt) != 0;
  return down ? static_cast<short>(0x8000) : 0;
}
