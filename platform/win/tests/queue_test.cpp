// Windows, the message queue, re-entrant pumping, timers and subclassing.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/tests/test_util.h"

namespace {

// Checks window creation, the queue, timers, enabling, subclassing and profile reading, mostly by
// comparing a log with the expected order of events. The window procedures append a line to this
// shared log for the messages they handle, and SetUp empties it before a test creates windows.
// Tests that create windows first call Answers with the user's scripted steps. When these run out,
// GetMessage closes the main window, whose WM_DESTROY posts the quit message that ends the loop.
std::vector<std::string> g_log;

// Messages handled here return 0, which for WM_CREATE lets the creation go on; the rest get the
// default treatment. WM_DESTROY must post the quit message, or the GetMessage loops in the tests
// would not end.
LRESULT CALLBACK LoggingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      // For WM_CREATE, lParam points to the creation data, and lpCreateParams is the last argument
      // given to CreateWindow. It is read as text, so windows of this class need a C string there.
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
      std::string line = "create ";
      line += static_cast<const char*>(cs->lpCreateParams);
      g_log.push_back(line);
      return 0;
    }
    case WM_COMMAND: {
      std::string line = "command " + std::to_string(LOWORD(wParam));
      // The high word holds a control's notification code. A plain command 5 is logged as "command
      // 5", a notification from control 10 as "command 10/" and the code.
      if (HIWORD(wParam)) line.append("/").append(std::to_string(HIWORD(wParam)));
      g_log.push_back(line);
    }
      return 0;
    case WM_USER + 1:
      // Here lParam is a pointer, so the text must still exist when the message is dispatched.
      g_log.push_back(std::string("text ") + reinterpret_cast<const char*>(lParam));
      return 0;
    case WM_TIMER:
      g_log.push_back("timer " + std::to_string(wParam));
      return 0;
    case WM_ENABLE:
      g_log.push_back(wParam ? "enabled" : "disabled");
      return 0;
    case WM_DESTROY:
      g_log.push_back("destroy");
      PostQuitMessage(7);
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Logs under a name of its own, so the order of parent and child destruction can be read from the
// log.
LRESULT CALLBACK ChildProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) g_log.push_back("child destroy");
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

class QueueTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    g_log.clear();
    // The same structure serves both registrations; just the procedure and the name change in
    // between.
    WNDCLASS wc{};
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = "QueueTestMain";
    ASSERT_NE(RegisterClass(&wc), 0);
    wc.lpfnWndProc = ChildProc;
    wc.lpszClassName = "QueueTestChild";
    ASSERT_NE(RegisterClass(&wc), 0);
  }
  HWND Main() {
    return CreateWindow("QueueTestMain", "Main", WS_OVERLAPPEDWINDOW, 0, 0, 400, 100, nullptr,
                        nullptr, nullptr, const_cast<char*>("param"));
  }
};

TEST_F(QueueTest, CreateSendsWmCreateWithTheParameterAndQuitEndsTheLoop) {
  Answers("");
  HWND main = Main();
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(g_log, std::vector<std::string>{"create param"});
  EXPECT_EQ(FindWindow("queuetestmain", nullptr), main);  // class names ignore case
  // A title, when given, must match as well; the null title above matches whatever the window is
  // called.
  EXPECT_EQ(FindWindow("QueueTestMain", "Other"), nullptr);

  // Commands 5 and 6 wait in the queue while 4 goes straight to the procedure, so the log has 4,
  // 5, 6.
  PostMessage(main, WM_COMMAND, 5, 0);
  PostMessage(main, WM_COMMAND, 6, 0);
  SendMessage(main, WM_COMMAND, 4, 0);  // synchronous: before the posted ones
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
  // The answers are used up: the main window is closed, which quits.
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  // The quit message carries the code that LoggingProc gave to PostQuitMessage.
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"create param", "command 4", "command 5", "command 6",
                                             "destroy"}));
  EXPECT_FALSE(IsWindow(main));
}

TEST_F(QueueTest, PeekMessageFiltersAndKeeps) {
  Answers("");
  HWND main = Main();
  PostMessage(main, WM_COMMAND, 1, 0);
  PostMessage(main, WM_USER + 5, 2, 0);
  MSG m;
  // The filter passes over the WM_COMMAND posted earlier. Looking without removing leaves the
  // message for the next call, which takes it; the third call finds nothing in the range although
  // the command is still queued.
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER, WM_USER + 10, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 5));
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
  // A range of 0 to 0 means no filter, so the command comes out now.
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_COMMAND));
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessage(reinterpret_cast<HWND>(0x999), WM_COMMAND, 1, 0));
}

// A handler that pumps the queue itself, as the utilities' progress dialogs
// do, dispatches the messages that arrive meanwhile re-entrantly.
LRESULT CALLBACK PumpingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND && LOWORD(wParam) == 1) {
    g_log.push_back("walk starts");
    // Posted, not sent: command 2 waits in the queue until the loop below takes it, while command
    // 1 is still being handled.
    PostMessage(hwnd, WM_COMMAND, 2, 0);
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    g_log.push_back("walk ends");
    return 0;
  }
  if (msg == WM_COMMAND) {
    g_log.push_back("command " + std::to_string(LOWORD(wParam)));
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST_F(QueueTest, ReentrantPumpingDispatchesInsideTheHandler) {
  Answers("");
  WNDCLASS wc{};
  wc.lpfnWndProc = PumpingProc;
  wc.lpszClassName = "Pumping";
  RegisterClass(&wc);
  HWND w =
      CreateWindow("Pumping", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  PostMessage(w, WM_COMMAND, 1, 0);
  MSG m;
  ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
  // This test dispatches a single message, so "command 2" can have been logged just by the loop
  // inside the handler.
  DispatchMessage(&m);
  EXPECT_EQ(g_log, (std::vector<std::string>{"walk starts", "command 2", "walk ends"}));
}

TEST_F(QueueTest, PostedTextStaysValidUntilDispatched) {
  Answers("");
  HWND main = Main();
  {
    std::string text = "lock event 1";
    ASSERT_TRUE(PostTextMessage(main, WM_USER + 1, 0, text.c_str()));
    // The new content has the same length, 12 characters, so a queue that kept the caller's
    // pointer would log a row of x instead.
    text.assign(text.size(), 'x');  // the caller's buffer changes; the copy does not
  }
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  DispatchMessage(&m);
  EXPECT_EQ(g_log.back(), "text lock event 1");
}

TEST_F(QueueTest, TimersFireOnTheVirtualClockWhileTheProgramWaits) {
  // The user "thinks" 1000 ms before each answer: a 300 ms timer fires three
  // times before the command step is taken.
  Answers("command 9\n");
  HWND main = Main();
  EXPECT_EQ(SetTimer(main, 3, 300, nullptr), 3u);
  DWORD start = GetTickCount();
  MSG m;
  // The timer is due at 300, 600 and 900 ms, the command at 1000 ms. Killing the timer there keeps
  // the tick due at 1200 ms out of the log.
  while (GetMessage(&m, nullptr, 0, 0)) {
    DispatchMessage(&m);
    if (m.message == WM_COMMAND) KillTimer(main, 3);
  }
  EXPECT_EQ(g_log, (std::vector<std::string>{"create param", "timer 3", "timer 3", "timer 3",
                                             "command 9", "destroy"}));
  EXPECT_GE(GetTickCount() - start, 900u);
  // The loop has already removed the timer, and killing it a second time reports failure.
  EXPECT_FALSE(KillTimer(main, 3));
}

TEST_F(QueueTest, DisablingSendsWmEnableAndDestroyReachesChildren) {
  Answers("");
  HWND main = Main();
  // For a child window the menu argument carries the control's id, here 5.
  HWND child = CreateWindow("QueueTestChild", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, main,
                            reinterpret_cast<HMENU>(5), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), main);
  EXPECT_EQ(GetDlgCtrlID(child), 5);
  EXPECT_FALSE(EnableWindow(main, FALSE));  // was enabled
  EXPECT_FALSE(IsWindowEnabled(main));
  EXPECT_TRUE(EnableWindow(main, TRUE));  // was disabled
  DestroyWindow(main);
  EXPECT_FALSE(IsWindow(child));
  // The parent hears of its destruction before its child does.
  EXPECT_EQ(g_log, (std::vector<std::string>{"create param", "disabled", "enabled", "destroy",
                                             "child destroy"}));
}

// Subclassing: the new procedure sees the messages first and hands the
// rest to the old one.
WNDPROC g_oldEdit;
int g_seenDown;

// Returning 0 without calling the old procedure swallows a message, so the edit control never sees
// letters or the Down key. Everything else must go on through CallWindowProc, or the control would
// lose its own behaviour.
LRESULT CALLBACK DigitsOnly(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CHAR && !(wParam >= '0' && wParam <= '9')) return 0;
  if (msg == WM_KEYDOWN && wParam == VK_DOWN) {
    ++g_seenDown;
    return 0;
  }
  return CallWindowProc(g_oldEdit, hwnd, msg, wParam, lParam);
}

TEST_F(QueueTest, SubclassedEditSeesTypedKeysFirst) {
  Answers("");
  HWND main = Main();
  HWND edit = CreateWindow("EDIT", "", WS_CHILD | WS_VISIBLE, 0, 0, 80, 12, main,
                           reinterpret_cast<HMENU>(10), nullptr, nullptr);
  // The call returns the procedure it replaces. It is stored before the queue is pumped, because
  // DigitsOnly passes messages on through g_oldEdit.
  g_oldEdit = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DigitsOnly)));
  EXPECT_EQ(GetWindowLongPtr(edit, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(DigitsOnly));
  g_seenDown = 0;
  // Of "a1b2" the characters 1 and 2 get through, which gives the text "12" and two change
  // notifications.
  for (char c : std::string("a1b2")) PostMessage(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
  PostMessage(edit, WM_KEYDOWN, VK_DOWN, 0);
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  char buf[16];
  GetWindowText(edit, buf, sizeof buf);
  EXPECT_STREQ(buf, "12");
  EXPECT_EQ(g_seenDown, 1);
  // A command posted from the control's parent's point of view: EN_CHANGE
  // went to the main window for each accepted character.
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "command 10/" + std::to_string(EN_CHANGE)), 2);
}

TEST_F(QueueTest, ProfileReadsWinIniOfTheDataDirectory) {
  SetPlatformOption("data", tmp_.path().c_str());
  EXPECT_EQ(GetProfileInt("Intl", "iCountry", 1), 1u);  // no file
  // Section and key match without regard to case, and blanks around key and value are dropped. The
  // key of the same name under [Other] must not count, so the result is 2, not 5.
  WriteFile(tmp_.File("win.ini"), "[Other]\niCountry=5\n[intl]\n ICOUNTRY = 2 \n");
  EXPECT_EQ(GetProfileInt("Intl", "iCountry", 1), 2u);
  EXPECT_EQ(GetProfileInt("Intl", "sLanguage", 9), 9u);
  WriteFile(tmp_.File("win.ini"), "[Intl]\niCountry=abc\n");
  // A value that is present but not a number gives 0; the default is for a missing file or key.
  EXPECT_EQ(GetProfileInt("Intl", "iCountry", 1), 0u);
  // The option outlives the fixture's directory unless it is reset here.
  SetPlatformOption("data", nullptr);
}

}  // namespace
