// Modal and modeless dialogs, the dialog manager's keys and message boxes,
// driven through the scripted front end.
#include <string>
#include <vector>

#include "platform/win/tests/test_util.h"

namespace {

// What FormProc saw, kept for the test to check after the dialog has gone: button clicks, list
// selections and the destruction, in order of arrival. Edit changes are only counted, so typing
// does not crowd the event list.
struct FormState {
  std::vector<std::string> events;
  LPARAM initParam = 0;
  // When not 0, FormProc ends the dialog with this value while it is still being initialised.
  int endInInit = 0;
  int changes = 0;
};
// Links the plain callback FormProc to the running fixture. DialogTest::SetUp points it at form_,
// so a window using FormProc must be destroyed before the fixture is.
FormState* g_form;

INT_PTR CALLBACK FormProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      g_form->initParam = lParam;
      // EndDialog only marks the dialog as ended, so the rest of the initialisation still runs.
      if (g_form->endInInit) EndDialog(dlg, g_form->endInInit);
      SendDlgItemMessage(dlg, 100, EM_LIMITTEXT, 5, 0);
      // Added out of order on purpose: the transcript test expects the list to show them sorted.
      for (const char* s : {"delta", "Alpha", "charlie", "bravo"})
        SendDlgItemMessage(dlg, 107, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == 100 && code == EN_CHANGE) {
        ++g_form->changes;
        return TRUE;
      }
      // LBN_SELCHANGE is not BN_CLICKED, so the next line returns after this event is recorded.
      if (id == 107 && code == LBN_SELCHANGE) g_form->events.push_back("select 107");
      // BN_CLICKED is 0, which is also the code when Enter or Escape sends a command, so those
      // pass this test as well.
      if (code != BN_CLICKED) return TRUE;
      g_form->events.push_back("command " + std::to_string(id));
      // 77 differs from IDOK, so a result of 77 proves that the value came through EndDialog.
      if (id == IDOK || id == IDCANCEL) EndDialog(dlg, id == IDOK ? 77 : IDCANCEL);
      // 103 does not toggle itself, so the dialog does it here.
      if (id == 103) CheckDlgButton(dlg, 103, !IsDlgButtonChecked(dlg, 103));
      return TRUE;
    }
    case WM_DESTROY:
      g_form->events.push_back("destroy");
      return TRUE;
  }
  return FALSE;
}

class DialogTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // Must be set before a dialog is created, because FormProc uses it from WM_INITDIALOG on.
    g_form = &form_;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without the
    // module holding the templates.
    ASSERT_NE(TestModule(), nullptr);
  }
  INT_PTR RunForm(HWND owner = nullptr) {
    // The name is in lower case here and in capitals in other tests, and both find the template.
    // 1234 arrives as the lParam of WM_INITDIALOG.
    return DialogBoxParam(TestModule(), "dlg_form", owner, FormProc, 1234);
  }
  FormState form_;
};

TEST_F(DialogTest, ModalDialogGetsItsParameterAndReturnsEndDialogsValue) {
  Answers(R"(dialog "Form"
  type 100 "abcdefgh"
  set 101 "secret"
  check 102
  check 105
  select 107 2
  press 1
)");
  HWND seen = nullptr;
  EXPECT_EQ(RunForm(), 77);
  EXPECT_EQ(form_.initParam, 1234);
  // Eight letters are typed, but only the first five change the text.
  EXPECT_EQ(form_.changes, 5);  // the limit of 5 stopped the rest
  EXPECT_EQ(form_.events, (std::vector<std::string>{"command 102", "command 105", "select 107",
                                                    "command 1", "destroy"}));
  (void)seen;
  std::string t = Finish(0);
  // The controls are listed as they stood when the dialog first waited, before an action ran. That
  // is why the edits are empty, the boxes unchecked and the selection -1.
  EXPECT_EQ(t,
            "dialog \"Form\" waits\n"
            "  edit 100 \"\"\n"
            "  edit 101 \"\"\n"
            "  check 102 \"&Remember\" unchecked\n"
            "  check 103 \"&Manual\" unchecked\n"
            "  radio 104 \"&One\" unchecked\n"
            "  radio 105 \"&Two\" unchecked\n"
            "  radio 106 \"T&hree\" unchecked\n"
            "  list 107 4 items, selected -1\n"
            "    0 \"Alpha\"\n"
            "    1 \"bravo\"\n"
            "    2 \"charlie\"\n"
            "    3 \"delta\"\n"
            "  button 1 \"OK\"\n"
            "  button 2 \"Cancel\"\n"
            "  button 108 \"&Apply\" (disabled)\n"
            "  scroll 109 0 in 0..100\n"
            "dialog \"Form\" ended 77\n"
            "exit 0\n");
}

TEST_F(DialogTest, EndDialogInsideInitDialogNeverWaits) {
  form_.endInInit = 5;
  Answers("");
  EXPECT_EQ(RunForm(), 5);
  // There is no "waits" line and no list of controls, and the empty script does not count as a
  // failure, because no input was ever asked for.
  EXPECT_EQ(Finish(0), "dialog \"Form\" ended 5\nexit 0\n");
}

TEST_F(DialogTest, NumberedTemplateAndMissingTemplate) {
  Answers("dialog \"Numbered\"\n  press 1\n");
  EXPECT_EQ(DialogBoxParam(TestModule(), MAKEINTRESOURCE(300), nullptr, FormProc, 0), 77);
  // A missing template gives -1, which is none of the values FormProc ends with.
  EXPECT_EQ(DialogBoxParam(TestModule(), "NO_SUCH", nullptr, FormProc, 0), -1);
  // The template belongs to the test module, so the same name is not found in the program's own
  // instance.
  EXPECT_EQ(DialogBoxParam(ProgramInstance(), "DLG_FORM", nullptr, FormProc, 0), -1);
}

TEST_F(DialogTest, PasswordFieldsShowAsStars) {
  // The script has two steps for one dialog. The first fills the field, the dialog then waits
  // again and is recorded with the new text, and the second step cancels it.
  Answers("dialog \"Form\"\n  set 101 \"hunter2\"\ndialog \"Form\"\n  press 2\n");
  EXPECT_EQ(RunForm(), IDCANCEL);
  std::string t = Finish(0);
  EXPECT_EQ(t.find("hunter2"), std::string::npos);
  // Seven characters show as three stars, so the transcript gives away neither the text nor its
  // length.
  EXPECT_NE(t.find("  edit 101 \"***\"\n"), std::string::npos);
}

struct KeyCase {
  const char* name;
  // Script lines placed under the dialog step, each indented and ended by a newline.
  const char* actions;
  INT_PTR result;
  std::vector<std::string> events;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class DialogKeys : public DialogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeys, DialogManagerHandlesKeys) {
  const KeyCase& c = GetParam();
  Answers(std::string("dialog \"Form\"\n") + c.actions);
  EXPECT_EQ(RunForm(), c.result);
  EXPECT_EQ(form_.events, c.events);
  int code = 0;
  Finish(0, &code);
  // Also requires that each action was accepted; a failure prints the transcript.
  EXPECT_EQ(code, 0) << ReadFile(tmp_.File("transcript"));
}

// The arrow case checks 104, then Down moves to 105 and to 106, and each move is recorded as a
// click. In the mnemonic case "r" is typed at button 2 and matches "&Remember", so box 102 is
// clicked. The names become part of the test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeys,
    ::testing::Values(
        // Enter in an edit presses the default button.
        KeyCase{"EnterIsDefault", "  key 100 Enter\n", 77, {"command 1", "destroy"}},
        // Escape sends IDCANCEL.
        KeyCase{"Escape", "  key 100 Escape\n", IDCANCEL, {"command 2", "destroy"}},
        // Enter on a focused push button presses that button.
        KeyCase{"EnterOnButton", "  key 2 Enter\n", IDCANCEL, {"command 2", "destroy"}},
        // Down in a radio group moves to and checks the next radio button.
        KeyCase{"ArrowsInRadioGroup",
                "  check 104\n  key 104 Down\n  key 105 Down\n  press 1\n",
                77,
                {"command 104", "command 105", "command 106", "command 1", "destroy"}},
        // Space clicks a check box; a plain check box leaves it to the dialog.
        KeyCase{"SpaceOnCheckBox",
                "  key 102 Space\n  key 103 Space\n  press 1\n",
                77,
                {"command 102", "command 103", "command 1", "destroy"}},
        // A mnemonic typed where no control wants characters clicks its button.
        KeyCase{"Mnemonic",
                "  key 1 Tab\n  type 2 \"r\"\n  key 1 Enter\n",
                77,
                {"command 102", "command 1", "destroy"}}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// Tab and Shift+Tab follow the tab stops; disabled controls are skipped.
TEST_F(DialogTest, TabOrderSkipsDisabledAndEntersRadioGroupAtItsCheckedButton) {
  Answers("");
  HWND dlg = CreateDialogParam(TestModule(), "DLG_FORM", nullptr, FormProc, 0);
  ASSERT_NE(dlg, nullptr);
  // Checks the middle button, so that entering the group at 105 cannot be mistaken for entering at
  // its first button.
  CheckRadioButton(dlg, 104, 106, 105);
  std::vector<int> order;
  HWND at = GetDlgItem(dlg, 100);
  // There are eight stops, so the ninth step shows the walk going round to 101 again.
  for (int i = 0; i < 9; ++i) {
    at = GetNextDlgTabItem(dlg, at, FALSE);
    order.push_back(GetDlgCtrlID(at));
  }
  // 105 stands for the whole radio group. Button 108 is disabled and skipped, and scroll bar 109
  // is not a stop.
  EXPECT_EQ(order, (std::vector<int>{101, 102, 103, 105, 107, 1, 2, 100, 101}));
  EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(dlg, GetDlgItem(dlg, 100), TRUE)), 2);
  // Looking up the next stop changes neither the checks nor the focus.
  EXPECT_EQ(IsDlgButtonChecked(dlg, 105), 1u);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 104), 0u);
  DestroyWindow(dlg);
}

TEST_F(DialogTest, DefaultButtonMovesWithDmSetDefId) {
  Answers("");
  HWND dlg = CreateDialogParam(TestModule(), "DLG_FORM", nullptr, FormProc, 0);
  ASSERT_NE(dlg, nullptr);
  // The reply holds the id in the low word and DC_HASDEFID in the high word.
  EXPECT_EQ(SendMessage(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
  SendMessage(dlg, DM_SETDEFID, IDCANCEL, 0);
  EXPECT_EQ(SendMessage(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDCANCEL, DC_HASDEFID));
  // The low four bits of the style hold the button type. Both buttons are checked, because moving
  // the default must take it from OK as well as give it to Cancel.
  EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, IDOK), GWL_STYLE) & 0x0F, BS_PUSHBUTTON);
  EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, IDCANCEL), GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
  // Enter in the edit now presses Cancel.
  ShowWindow(dlg, SW_SHOW);
  // Enter presses the default button only when the focus is not on a push button, so the focus is
  // put in the edit.
  SetFocus(GetDlgItem(dlg, 100));
  MSG m{GetDlgItem(dlg, 100), WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  // IsDialogMessage handles the key itself, and a caller must not dispatch it again.
  EXPECT_TRUE(IsDialogMessage(dlg, &m));
  // There is no "destroy" here: EndDialog does not destroy this modeless dialog at once, and the
  // test goes on using it.
  EXPECT_EQ(form_.events, std::vector<std::string>{"command 2"});
  // A message for another window is not the dialog's.
  MSG other{nullptr, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessage(dlg, &other));
  SetWindowLongPtr(dlg, DWLP_USER, 99);
  EXPECT_EQ(GetWindowLongPtr(dlg, DWLP_USER), 99);
  DestroyWindow(dlg);
}

TEST_F(DialogTest, ActionsLeftWhenTheDialogClosesAreReported) {
  Answers("dialog \"Form\"\n  press 1\n  set 100 \"late\"\n");
  EXPECT_EQ(RunForm(), 77);
  int code = 0;
  std::string t = Finish(0, &code);
  EXPECT_EQ(code, 3);
  EXPECT_NE(t.find("unused: line 3: set 100 \"late\"\n"), std::string::npos) << t;
}

TEST_F(DialogTest, ABoxWhileActionsAreLeftIsAMismatch) {
  Answers(R"(dialog "Form"
  press 103
  press 1
message OK "inside"
)");
  // A local class can supply a static member function as the callback, which keeps the procedure
  // beside its test. It takes command 103 for itself and hands the rest to FormProc.
  struct Local {
    static INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
      if (msg == WM_COMMAND && LOWORD(wParam) == 103) {
        MessageBox(dlg, "inside", "Form", MB_OK);
        return TRUE;
      }
      return FormProc(dlg, msg, wParam, lParam);
    }
  };
  EXPECT_EQ(DialogBoxParam(TestModule(), "DLG_FORM", nullptr, Local::Proc, 0), IDCANCEL);
  int code = 0;
  std::string t = Finish(0, &code);
  EXPECT_EQ(code, 3);
  EXPECT_NE(
      t.find("mismatch: line 3: expected press 1 in dialog \"Form\", came message \"inside\"\n"),
      std::string::npos)
      << t;
}

TEST_F(DialogTest, UnansweredDialogIsCancelledAndFailsTheRun) {
  Answers("");
  // With no step to answer it, the dialog is cancelled so that the test cannot hang.
  EXPECT_EQ(RunForm(), IDCANCEL);
  int code = 0;
  std::string t = Finish(0, &code);
  // The program's own code was 0; the scripted failure turns it into 3.
  EXPECT_EQ(code, 3);
  EXPECT_NE(t.find("unexpected: dialog \"Form\" -> Cancel\n"), std::string::npos);
  EXPECT_EQ(ScriptedFailureCount(), 1);
}

TEST_F(DialogTest, ActionOnDisabledOrMissingControlIsAMismatch) {
  Answers("dialog \"Form\"\n  press 108\n  set 999 \"x\"\n  press 1\n");
  // The two bad actions are reported and passed over, so "press 1" still closes the dialog.
  EXPECT_EQ(RunForm(), 77);
  int code = 0;
  std::string t = Finish(0, &code);
  EXPECT_EQ(code, 3);
  EXPECT_NE(t.find("mismatch: line 2: expected control 108 to take input, came it is disabled"),
            std::string::npos)
      << t;
  EXPECT_NE(
      t.find("mismatch: line 3: expected control 999, came dialog \"Form\" has no such control"),
      std::string::npos)
      << t;
}

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------
struct BoxCase {
  const char* name;
  // The whole answer script; empty when the box is meant to come unannounced.
  const char* answers;
  UINT type;
  int number;
  // The button the call returns, which is the fallback one when the script does not fit.
  int expected;
  // 0 when the script fitted exactly, 3 when a step was wrong, absent or left over.
  int exitCode;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class MessageBoxAnswers : public DesktopTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxAnswers, AnswerAndExitCode) {
  const BoxCase& c = GetParam();
  Answers(c.answers);
  // Text, title and wording stay the same in all cases; only the script, the buttons and the
  // number vary.
  EXPECT_EQ(MessageBoxNum(nullptr, "Run Address Check?\nIt may take long.", "Address Check", c.type,
                          c.number),
            c.expected);
  int code = 0;
  std::string t = Finish(0, &code);
  EXPECT_EQ(code, c.exitCode) << t;
}

// Quoted text must match in full, "~" accepts a part of it and "#" compares the number. An answer
// that does not fit falls back to Cancel for OK/Cancel, No for Yes/No, and OK where it is the only
// button. In the last case the box is answered properly and the code is 3 only because a second
// step is left over.
INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxAnswers,
    ::testing::Values(
        BoxCase{"ExactOk", "message OK \"Run Address Check?\\nIt may take long.\"\n", MB_OKCANCEL,
                0, IDOK, 0},
        BoxCase{"ExactCancel", "message Cancel \"Run Address Check?\\nIt may take long.\"\n",
                MB_OKCANCEL, 0, IDCANCEL, 0},
        BoxCase{"Substring", "message Yes ~\"Address Check\"\n", MB_YESNO, 0, IDYES, 0},
        BoxCase{"Number", "message No #3001\n", MB_YESNO, 3001, IDNO, 0},
        BoxCase{"WrongNumber", "message OK #3002\n", MB_OKCANCEL, 3001, IDCANCEL, 3},
        BoxCase{"TextMismatch", "message OK \"Run Address Check?\"\n", MB_OKCANCEL, 0, IDCANCEL, 3},
        BoxCase{"AnswerNotOffered", "message Yes ~\"Check\"\n", MB_OKCANCEL, 0, IDCANCEL, 3},
        BoxCase{"UnexpectedYesNoIsNo", "", MB_YESNO, 0, IDNO, 3},
        BoxCase{"UnexpectedOkIsOk", "", MB_OK, 0, IDOK, 3},
        BoxCase{"UnusedStep", "message OK ~\"Check\"\nmessage OK \"more\"\n", MB_OK, 0, IDOK, 3}),
    [](const ::testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

TEST_F(DesktopTest, MessageBoxTranscriptLine) {
  Answers("message OK #3001\n");
  MessageBoxNum(nullptr, "No rights.", "Maint", MB_OK | MB_ICONHAND | MB_SYSTEMMODAL, 3001);
  // The icon, the modality and the number are each written out on the line.
  EXPECT_EQ(Finish(0),
            "message \"Maint\" \"No rights.\" OK stop system-modal #3001 -> OK\nexit 0\n");
}

// A message box asked from a dialog is answered in order, and the dialog's
// next step continues it.
TEST_F(DialogTest, MessageBoxInsideADialog) {
  // The dialog step ends before the message and a new one follows it. With "press 1" left in the
  // first step, the box would be a mismatch.
  Answers(R"(dialog "Form"
  press 103
message OK "inside"
dialog "Form"
  press 1
)");
  struct Local {
    static INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
      if (msg == WM_COMMAND && LOWORD(wParam) == 103) {
        // Records the answer in place of "command 103", which FormProc never sees in this test.
        g_form->events.push_back(MessageBox(dlg, "inside", "Form", MB_OKCANCEL) == IDOK ? "ok"
                                                                                        : "cancel");
        return TRUE;
      }
      return FormProc(dlg, msg, wParam, lParam);
    }
  };
  EXPECT_EQ(DialogBoxParam(TestModule(), "DLG_FORM", nullptr, Local::Proc, 0), 77);
  EXPECT_EQ(form_.events, (std::vector<std::string>{"ok", "command 1", "destroy"}));
  int code = 0;
  Finish(0, &code);
  EXPECT_EQ(code, 0);
}

// What a dialog shows when a message box opens over it is in the transcript:
// the controls changed since the dialog was last recorded, nothing else. A
// CR in a text is written as \r, and answers know \r too, so a message with
// "\r\n" line ends matches exactly and stays on one transcript line.
TEST_F(DialogTest, AMessageBoxFirstRecordsWhatChangedInTheDialogBehindIt) {
  // In this raw string \r and \n are a backslash and a letter, which the script reader turns into
  // the real characters.
  Answers(R"(dialog "Form"
  set 100 "ab"
  press 103
message OK "Found:\r\nab"
dialog "Form"
  press 103
message OK "Found:\r\nab"
dialog "Form"
  press 1
)");
  struct Local {
    static INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
      if (msg == WM_COMMAND && LOWORD(wParam) == 103) {
        char text[16] = {};
        GetDlgItemText(dlg, 100, text, sizeof text);
        MessageBox(dlg, (std::string("Found:\r\n") + text).c_str(), "Form", MB_OK);
        return TRUE;
      }
      return FormProc(dlg, msg, wParam, lParam);
    }
  };
  EXPECT_EQ(DialogBoxParam(TestModule(), "DLG_FORM", nullptr, Local::Proc, 0), 77);
  int code = 0;
  std::string t = Finish(0, &code);
  EXPECT_EQ(code, 0);
  // The transcript writes the line end as visible escapes, hence the doubled backslashes.
  const std::string box = "message \"Form\" \"Found:\\r\\nab\" OK -> OK\n";
  // First box: the typed text is shown; the second box follows a dialog
  // that changed nothing since, so nothing more is recorded.
  EXPECT_NE(t.find("dialog \"Form\" shows\n  edit 100 \"ab\"\n" + box + "dialog \"Form\" waits\n"),
            std::string::npos)
      << t;
  // Starts one character past the first box, or the same one would be found again.
  size_t second = t.find(box, t.find(box) + 1);
  ASSERT_NE(second, std::string::npos) << t;
  // The last "shows" before the second box is also the first in the transcript, so nothing was
  // recorded between the boxes.
  EXPECT_EQ(t.rfind("shows", second), t.find("shows")) << t;
}

// ---------------------------------------------------------------------------
// Modeless dialogs and the abort step
// ---------------------------------------------------------------------------
bool g_aborted;

// Procedure for the modeless dialog. Button 101 asks for confirmation, and only OK sets g_aborted
// and destroys the window; Cancel lets Walk go on.
INT_PTR CALLBACK AbortProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && LOWORD(wParam) == 101) {
    if (MessageBox(dlg, "Abort Procedure?", "ABORT", MB_OKCANCEL | MB_ICONINFORMATION) == IDOK) {
      g_aborted = true;
      DestroyWindow(dlg);
    }
    return TRUE;
  }
  return FALSE;
}

// Stands for a long job: shows each item's number, then handles waiting messages until the queue
// is empty or the job is aborted. The increment runs once more after an abort, so the item on show
// is counted in the result.
int Walk(HWND dlg, int items) {
  int done = 0;
  for (; done < items && !g_aborted; ++done) {
    SetDlgItemInt(dlg, 102, static_cast<UINT>(done + 1), FALSE);
    MSG m;
    // The flag is tested first, so no further message is fetched once the dialog has been
    // destroyed.
    while (!g_aborted && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
      if (!IsWindow(dlg) || !IsDialogMessage(dlg, &m)) {
        // IsDialogMessage has already dealt with the messages it accepts; the others are
        // dispatched here.
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
  }
  return done;
}

TEST_F(DesktopTest, AbortStepPressesAbortAfterNPumps) {
  ASSERT_NE(TestModule(), nullptr);
  Answers(R"(abort "Working" after 5
message Cancel "Abort Procedure?"
abort "Working" after 8
message OK "Abort Procedure?"
)");
  // Left set by an earlier test, the flag would end Walk before its first item.
  g_aborted = false;
  HWND dlg = CreateDialogParam(TestModule(), "DLG_MODELESS", nullptr, AbortProc, 0);
  ASSERT_TRUE(IsWindowVisible(dlg));
  SetDlgItemText(dlg, 103, "Item Count");
  // Both steps count pumps from the start: the second press comes at 8 in all, not 8 after the
  // first. Five finished items put "6" on show at the first press, and eight put "9" there at the
  // second.
  int done = Walk(dlg, 100);
  EXPECT_TRUE(g_aborted);
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_EQ(done, 9);  // pressed after the 5th pump, refused; again after the 8th
  // The label 103 appears only under the first "shows", because it has not changed by the second.
  // The final entry lists all the controls again.
  EXPECT_EQ(Finish(0),
            "modeless \"Working\" opened\n"
            "abort \"Working\" after 5\n"
            // What the progress dialog showed when Abort was pressed.
            "dialog \"Working\" shows\n"
            "  text 103 \"Item Count\"\n"
            "  text 102 \"6\"\n"
            "message \"ABORT\" \"Abort Procedure?\" OK/Cancel information -> Cancel\n"
            "abort \"Working\" after 8\n"
            "dialog \"Working\" shows\n"
            "  text 102 \"9\"\n"
            "message \"ABORT\" \"Abort Procedure?\" OK/Cancel information -> OK\n"
            "modeless \"Working\" destroyed\n"
            "  text 103 \"Item Count\"\n"
            "  text 102 \"9\"\n"
            "  button 101 \"Abort\"\n"
            "exit 0\n");
}

TEST_F(DesktopTest, ModelessDialogWithoutAbortStepRunsToTheEnd) {
  ASSERT_NE(TestModule(), nullptr);
  Answers("");
  g_aborted = false;
  HWND dlg = CreateDialogParam(TestModule(), "DLG_MODELESS", nullptr, AbortProc, 0);
  // All 50 items run, since no step presses Abort. A modeless dialog that the script does not
  // mention is no failure either.
  EXPECT_EQ(Walk(dlg, 50), 50);
  DestroyWindow(dlg);
  int code = 0;
  Finish(0, &code);
  EXPECT_EQ(code, 0);
}

// A modal dialog disables its owner while it runs; a disabled dialog takes
// no input, so the answer file cannot press its buttons.
INT_PTR CALLBACK OwnerStateProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
    // For a dialog with an owner, GetParent returns that owner.
    g_form->events.push_back(IsWindowEnabled(GetParent(dlg)) ? "owner enabled" : "owner disabled");
    EndDialog(dlg, IDOK);
    return TRUE;
  }
  return msg == WM_INITDIALOG;
}

TEST_F(DialogTest, DisabledOwnerTakesNoInput) {
  Answers("dialog \"Numbered\"\n  press 1\ndialog \"Form\"\n  press 1\n");
  HWND form = CreateDialogParam(TestModule(), "DLG_FORM", nullptr, FormProc, 0);
  ShowWindow(form, SW_SHOW);
  // The form is passed as owner, which is what makes the modal dialog disable it and enable it
  // again afterwards.
  EXPECT_EQ(DialogBoxParam(TestModule(), MAKEINTRESOURCE(300), form, OwnerStateProc, 0), IDOK);
  EXPECT_TRUE(IsWindowEnabled(form));
  EnableWindow(form, FALSE);
  MSG m;
  // Nothing in this test posts a quit message, so the loop relies on the scripted front end making
  // GetMessage return 0.
  while (GetMessage(&m, nullptr, 0, 0))
    if (!IsDialogMessage(form, &m)) DispatchMessage(&m);
  // There is no "command 1", so the press never reached FormProc.
  EXPECT_EQ(form_.events, std::vector<std::string>{"owner disabled"});
  int code = 0;
  std::string t = Finish(0, &code);
  EXPECT_EQ(code, 3);
  EXPECT_NE(t.find("mismatch: line 4: expected control 1 to take input, came it is disabled"),
            std::string::npos)
      << t;
  // Done after the events are compared, since destroying the form adds a "destroy" to them.
  DestroyWindow(form);
}

}  // namespace
