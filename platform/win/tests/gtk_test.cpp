// The GTK front end on a private X server (Xvfb, started by the test):
// dialog controls where their template puts them, a window that is really
// drawn, clicks and keys from xdotool reaching the window procedures, and a
// command from cspsend reaching a program's window.
//
// GTK and the libraries under it keep allocations until the process ends,
// so these tests run with LeakSanitizer off (ASAN_OPTIONS=detect_leaks=0,
// set for this test program in CMake and for the programs it starts);
// leak checking stays on for every other test program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/win/src/gtk.h"
#include "platform/win/src/resource.h"
#include "platform/win/tests/test_util.h"
#include "tests/support/x_server.h"

namespace {

using xtest::Have;
using xtest::Spawn;

// One X server for the whole test program.
class XServer : public ::testing::Environment {
 public:
  static std::string& Display() {
    static std::string d;
    return d;
  }
  static std::string& Why() {
    static std::string w;
    return w;
  }
  void SetUp() override { Display() = server_.Start(&Why()); }
  void TearDown() override { server_.Stop(); }

 private:
  xtest::XServer server_;
};

::testing::Environment* const g_x = ::testing::AddGlobalTestEnvironment(new XServer);

class GtkTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (XServer::Display().empty()) GTEST_SKIP() << "no X server: " << XServer::Why();
    if (!Have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    setenv("DISPLAY", XServer::Display().c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    DesktopTest::TearDown();
  }
  RunResult X(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "xdotool"});
    return RunProgram(args, {"DISPLAY=" + XServer::Display()});
  }
  // Lets the desktop handle what is pending: the GTK events and the
  // messages they posted.
  static void Pump(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
      MSG m;
      while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsDialogMessage(GetActiveWindow(), &m)) {
          TranslateMessage(&m);
          DispatchMessage(&m);
        }
      }
      usleep(10000);
    }
  }
  // Screen rectangle of a dialog's control.
  static RECT At(HWND dlg, int id) {
    RECT r{};
    EXPECT_TRUE(cspwin::GtkControlGeometry(GetDlgItem(dlg, id), &r)) << "control " << id;
    return r;
  }
  int WaitDemo(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -2;
  }
  // Waits for a top-level window with this title; its X id or "".
  std::string WaitWindow(const std::string& title) {
    for (int i = 0; i < 500; ++i) {
      RunResult r = X({"search", "--onlyvisible", "--name", "^" + title + "$"});
      if (r.exitCode == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
      usleep(20000);
    }
    return "";
  }
  pid_t pid_ = 0;
};

INT_PTR CALLBACK FormProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST_F(GtkTest, DialogControlsKeepTheirTemplatePlacesAndTakeClicks) {
  ASSERT_TRUE(cspwin::StartGtk());
  HWND dlg = CreateDialogParam(TestModule(), "DLG_FORM", nullptr, FormProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  Pump();

  // Template places in dialog units: name edit 40,4 80x12; check boxes at
  // x 4 and 70, y 36; list 4,64 120x32; OK 130,100; Cancel 164,100.
  RECT edit = At(dlg, 100), remember = At(dlg, 102), manual = At(dlg, 103), list = At(dlg, 107),
       ok = At(dlg, 1), cancel = At(dlg, 2);
  struct Gap {
    const char* what;
    double shown, templ;
  };
  const double unitX = (manual.left - remember.left) / 66.0;
  const double unitY = (ok.top - edit.top) / 96.0;
  ASSERT_GT(unitX, 0.5);
  ASSERT_GT(unitY, 0.5);
  const Gap gaps[] = {
      {"check box to edit, across", double(edit.left - remember.left), 36},
      {"OK to Cancel, across", double(cancel.left - ok.left), 34},
      {"list to OK, across", double(ok.left - list.left), 126},
      {"list width", double(list.right - list.left), 120},
      {"edit width", double(edit.right - edit.left), 80},
  };
  for (const Gap& g : gaps) EXPECT_NEAR(g.shown / unitX, g.templ, 3.0) << g.what;
  const Gap down[] = {
      {"edit to check boxes, down", double(remember.top - edit.top), 32},
      {"edit to list, down", double(list.top - edit.top), 60},
      {"list height", double(list.bottom - list.top), 32},
  };
  for (const Gap& g : down) EXPECT_NEAR(g.shown / unitY, g.templ, 3.0) << g.what;
  EXPECT_EQ(ok.top, cancel.top);
  EXPECT_EQ(remember.top, manual.top);

  // The window is really drawn: its pixels are not all one colour.
  int w = 0, h = 0, colours = 0;
  ASSERT_TRUE(cspwin::GtkWindowShot(dlg, &w, &h, &colours));
  EXPECT_GE(w, static_cast<int>(200 * unitX) - 2);
  EXPECT_GE(h, static_cast<int>(120 * unitY) - 2);
  EXPECT_GE(colours, 3);

  // A click on the automatic check box checks it; the disabled Apply button
  // is greyed and ignores a click.
  EXPECT_EQ(IsDlgButtonChecked(dlg, 102), BST_UNCHECKED);
  auto click = [&](const RECT& r) {
    X({"mousemove", "--sync", std::to_string((r.left + r.right) / 2),
       std::to_string((r.top + r.bottom) / 2), "click", "1"});
    Pump();
  };
  click(remember);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 102), BST_CHECKED);
  click(remember);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 102), BST_UNCHECKED);

  // Typing goes into the edit with the focus.
  std::string form = WaitWindow("Form");
  ASSERT_FALSE(form.empty());
  X({"windowfocus", "--sync", form});
  click(edit);
  X({"type", "--delay", "20", "abc"});
  Pump();
  char text[32] = {};
  GetDlgItemText(dlg, 100, text, sizeof text);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 100));
  DestroyWindow(dlg);
  Pump(2);
}

// Every dialog of maint and Plandock in a real window: each control's
// widget fits the place its template gives it (a widget larger than its
// place shows a cut text or runs over its neighbours), and the dialog is as
// large as its template, not as wide as its longest text.
TEST_F(GtkTest, ProgramDialogsKeepTheirTemplateRectangles) {
  ASSERT_TRUE(cspwin::StartGtk());
  std::string report;
  int dialogs = 0;
  for (const char* file :
       {"maint/address.rc", "maint/cdt2005.rc", "maint/cleanup.rc", "maint/dates.rc",
        "maint/guarantor.rc", "maint/ids.rc", "maint/insurance.rc", "maint/maint.rc",
        "maint/viewer.rc", "import/plandock.rc"}) {
    std::string text = ReadFile(std::string(CUSPORA_SOURCE_DIR) + "/resources/" + file);
    cspwin::ResourceSet set;
    std::string error;
    ASSERT_TRUE(cspwin::ParseResources(text, file, set, error)) << error;
    HINSTANCE module = RegisterResourceModule(file, text.c_str());
    ASSERT_NE(module, nullptr) << file;
    for (const cspwin::DialogTemplate& d : set.dialogs) {
      std::string name = d.number >= 0 ? "#" + std::to_string(d.number) : d.name;
      HWND dlg = CreateDialogParam(module, name.c_str(), nullptr, FormProc, 0);
      ASSERT_NE(dlg, nullptr) << name;
      ++dialogs;
      ShowWindow(dlg, SW_SHOW);
      Pump(3);
      for (HWND c : cspwin::W(dlg)->children) {
        const cspwin::Wnd* w = cspwin::W(c);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        RECT shown{}, place{};
        ASSERT_TRUE(cspwin::GtkControlGeometry(c, &shown)) << name;
        ASSERT_TRUE(cspwin::GtkControlPlace(c, &place)) << name;
        if (shown.right > place.right + 1 || shown.bottom > place.bottom + 1)
          report += name + ": " + w->className + " " + std::to_string(w->id) + " \"" + w->text +
                    "\" needs " + std::to_string(shown.right - shown.left) + "x" +
                    std::to_string(shown.bottom - shown.top) + ", its template gives " +
                    std::to_string(place.right - place.left) + "x" +
                    std::to_string(place.bottom - place.top) + "\n";
      }
      // Not wider than its template and a title bar's caption (a long
      // wrapped text once made a dialog 1190 pixels wide).
      int width = 0, height = 0;
      ASSERT_TRUE(cspwin::GtkWindowShot(dlg, &width, &height, nullptr));
      const cspwin::Wnd* first = cspwin::W(cspwin::W(dlg)->children.front());
      RECT place{};
      ASSERT_TRUE(cspwin::GtkControlPlace(first->handle, &place));
      double pxPerModelPx =
          double(place.right - place.left) / (first->rect.right - first->rect.left);
      if (width > d.w * cspwin::kPxPerDuX * pxPerModelPx + 400)
        report += name + ": the window is " + std::to_string(width) + " pixels wide\n";
      DestroyWindow(dlg);
      Pump(1);
    }
  }
  EXPECT_GT(dialogs, 20);
  EXPECT_EQ(report, "");
}

INT_PTR CALLBACK ListsProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  for (int id : {101, 903, 909})
    for (const char* s :
         {"Appointment Database", "Ledger Database", "Patient Database", "Recall Database",
          "Provider Database", "Employer Database", "Insurance Database", "Referral Database"})
      SendDlgItemMessage(dlg, id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  return TRUE;
}

// A list box shows as many whole rows as its template's height holds (8
// dialog units each), and its widget shows the model's selection: none
// until the user picks one, even when the list has the focus (Clear Zero
// IDs once showed its first item highlighted while nothing was selected).
// A radio group shows what the model has checked, also none: GTK would keep
// its first radio on.
TEST_F(GtkTest, RadioButtonsShowCheckedOnlyWhenTheyAre) {
  ASSERT_TRUE(cspwin::StartGtk());
  HWND dlg = CreateDialogParam(TestModule(), "DLG_FORM", nullptr, FormProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  Pump();
  auto shown = [&](int id) {
    bool checked = false;
    EXPECT_TRUE(cspwin::GtkButtonShownChecked(GetDlgItem(dlg, id), &checked)) << id;
    return checked;
  };
  struct Step {
    const char* what;
    int check;  // the radio checked, 0 for none
  } steps[] = {{"as created", 0},
               {"the second checked", 105},
               {"none again", 0},
               {"the first checked", 104}};
  for (const Step& step : steps) {
    if (step.check != 0) {
      CheckRadioButton(dlg, 104, 106, step.check);
    } else {
      for (int id = 104; id <= 106; ++id) CheckDlgButton(dlg, id, BST_UNCHECKED);
    }
    Pump(3);
    for (int id = 104; id <= 106; ++id)
      EXPECT_EQ(shown(id), id == step.check) << step.what << " " << id;
  }
  DestroyWindow(dlg);
  Pump(2);
}

TEST_F(GtkTest, ListsShowTheirRowsAndTheModelsSelection) {
  ASSERT_TRUE(cspwin::StartGtk());
  struct Case {
    const char* file;
    const char* dialog;
    int list;
    int rows;
  } cases[] = {
      {"maint/cleanup.rc", "CLEAR_ZERO_IDS", 101, 7},  // 62 units
      {"maint/viewer.rc", "LB_DLG_PATFIND", 903, 7},   // 58 units
      {"maint/viewer.rc", "LB_DLG_MOREINFO", 903, 4},  // 39 units
      {"maint/viewer.rc", "LB_DLG_MOREINFO", 909, 8},  // 68 units
  };
  for (const Case& c : cases) {
    std::string text = ReadFile(std::string(CUSPORA_SOURCE_DIR) + "/resources/" + c.file);
    HINSTANCE module = RegisterResourceModule(c.file, text.c_str());
    ASSERT_NE(module, nullptr);
    HWND dlg = CreateDialogParam(module, c.dialog, nullptr, ListsProc, 0);
    ASSERT_NE(dlg, nullptr) << c.dialog;
    ShowWindow(dlg, SW_SHOW);
    HWND list = GetDlgItem(dlg, c.list);
    SetFocus(list);
    Pump();
    int selected = 0, rows = 0;
    ASSERT_TRUE(cspwin::GtkListShown(list, &selected, &rows)) << c.dialog;
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR) << c.dialog;
    EXPECT_EQ(selected, -1) << c.dialog << " " << c.list;
    EXPECT_GE(rows, c.rows) << c.dialog << " " << c.list;
    // The program's selection is the one shown.
    SendMessage(list, LB_SETCURSEL, 2, 0);
    Pump(3);
    ASSERT_TRUE(cspwin::GtkListShown(list, &selected, &rows));
    EXPECT_EQ(selected, 2) << c.dialog;
    DestroyWindow(dlg);
    Pump(2);
  }
}

// The demonstration program in its own process, as a user starts it: its
// window opens on the display, the menu opens from the keyboard, a dialog
// takes typing and Enter, a command from cspsend arrives and a message box
// answered with Enter ends the program cleanly.
TEST_F(GtkTest, ProgramRunsInWindowsAndTakesCommands) {
  std::string err = tmp_.File("demo.err");
  pid_ = Spawn({CSPWIN_DEMO, "--front-end", "gtk", "--transcript", tmp_.File("demo.t"), "--export",
                tmp_.path()},
               {"DISPLAY=" + XServer::Display(), "XDG_RUNTIME_DIR=" + tmp_.path(),
                "ASAN_OPTIONS=detect_leaks=0"},
               err);
  ASSERT_GT(pid_, 0);
  std::string main = WaitWindow("Desktop Layer Demo");
  ASSERT_FALSE(main.empty()) << ReadFile(err);

  // Alt+F opens the File menu, G its Greet item.
  X({"windowfocus", "--sync", main});
  X({"key", "--delay", "100", "alt+f", "g"});
  std::string greet = WaitWindow("Greeting");
  ASSERT_FALSE(greet.empty()) << ReadFile(err);
  X({"windowfocus", "--sync", greet});
  X({"type", "--delay", "30", "ann"});
  X({"key", "Return"});
  // The OK/Cancel message box: Enter takes its default button, OK.
  std::string box;
  for (int i = 0; i < 500 && box.empty(); ++i) {
    RunResult r = X({"search", "--onlyvisible", "--name", "^Greeting$"});
    for (size_t at = 0; at < r.out.size() && box.empty();) {
      size_t nl = r.out.find('\n', at);
      if (nl == std::string::npos) nl = r.out.size();
      std::string id = r.out.substr(at, nl - at);
      if (!id.empty() && id != greet) box = id;
      at = nl + 1;
    }
    if (box.empty()) usleep(20000);
  }
  ASSERT_FALSE(box.empty()) << ReadFile(tmp_.File("demo.t"));
  X({"windowfocus", "--sync", box});
  X({"key", "Return"});

  // A command from another program reaches the window.
  std::string sock = tmp_.File("cuspora/CspDemo.sock");
  RunResult sent{};
  for (int i = 0; i < 100; ++i) {
    sent = RunProgram({CSPSEND, "CspDemo", "14"}, {"XDG_RUNTIME_DIR=" + tmp_.path()});
    if (sent.exitCode == 0) break;
    usleep(50000);
  }
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  std::string remote = WaitWindow("Remote");
  ASSERT_FALSE(remote.empty()) << ReadFile(tmp_.File("demo.t"));
  X({"windowfocus", "--sync", remote});
  X({"key", "Return"});  // Yes: the program closes its window and ends
  EXPECT_EQ(WaitDemo(30), 0) << ReadFile(err);
  std::string t = ReadFile(tmp_.File("demo.t"));
  EXPECT_NE(t.find("Hello, ANN!"), std::string::npos) << t;
  EXPECT_NE(t.find("received command 14"), std::string::npos) << t;
  EXPECT_NE(t.find("\"Remote\""), std::string::npos) << t;
  EXPECT_NE(t.find("exit 0"), std::string::npos) << t;
}

// Windows asked for, no display to open and no terminal to fall back on: an
// unattended run would wait for answers nobody can give, so the program
// ends at once and says why.
TEST_F(GtkTest, UnopenableDisplayWithoutATerminalFails) {
  RunResult r = RunProgram(
      {CSPWIN_DEMO, "--front-end", "gtk", "--export", tmp_.path()},
      {"DISPLAY=:9999", "XDG_RUNTIME_DIR=" + tmp_.path(), "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot open the display, and there is no terminal"), std::string::npos)
      << r.err;

  RunResult bad = RunProgram({CSPWIN_DEMO, "--front-end", "qt"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("--front-end is gtk or terminal"), std::string::npos) << bad.err;
  RunResult help = RunProgram({CSPWIN_DEMO, "--help"});
  EXPECT_NE(help.out.find("--front-end gtk|terminal"), std::string::npos);
}

}  // namespace
