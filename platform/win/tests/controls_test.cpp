// List boxes, edits, buttons and scroll bars: their messages and
// notifications.
#include <string>
#include <vector>

#include "platform/win/src/desk.h"
#include "platform/win/tests/test_util.h"

namespace {

// Record of the notifications the parent window receives. ParentProc appends to it, SetUp empties
// it before each test, and the tests compare its contents with literal strings. It lives at
// namespace scope because a window procedure is a plain callback with no pointer to the fixture.
std::vector<std::string> g_notes;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The low word of wParam is the control's id and the high word its notification code, so a
  // selection change in list 51 is noted as "51:1".
  if (msg == WM_COMMAND)
    g_notes.push_back(std::to_string(LOWORD(wParam)) + ":" + std::to_string(HIWORD(wParam)));
  // A scroll note holds only the request code and not which bar sent it, so a test with two bars
  // could not tell them apart.
  if (msg == WM_VSCROLL) g_notes.push_back("vscroll " + std::to_string(LOWORD(wParam)));
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

class ControlTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    Answers("");
    g_notes.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "ControlParent";
    RegisterClass(&wc);
    parent_ = CreateWindow("ControlParent", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 400, nullptr,
                           nullptr, nullptr, nullptr);
  }
  // For a child window the menu argument of CreateWindow carries the control id, which comes back
  // in WM_COMMAND and is what GetDlgItemInt and IsDlgButtonChecked look up. The int is widened to
  // pointer size before the cast. The default height suits tests that do not count visible rows.
  HWND Child(const char* cls, DWORD style, int id, int height = 64) {
    return CreateWindow(cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 160, height, parent_,
                        reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  // LB_GETTEXT is given no buffer size, so test items must stay under 128 characters with their
  // terminator. A bad index gives "<err>", which can be compared like any other item.
  std::string Text(HWND list, int i) {
    char buf[128];
    if (SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf)) ==
        LB_ERR)
      return "<err>";
    return buf;
  }
  HWND parent_ = nullptr;
};

// Passes a string through a message's LPARAM. Only the pointer travels, so the string must live
// until SendMessage returns; a temporary in the same expression does.
LPARAM S(const char* s) { return reinterpret_cast<LPARAM>(s); }

TEST_F(ControlTest, SortedListInsertsCaseInsensitivelyAndKeepsItemData) {
  HWND list = Child("LISTBOX", LBS_SORT | LBS_NOTIFY, 50);
  for (const char* s : {"smith", "Adams", "jones", "SMITH", "adams"}) {
    LRESULT i = SendMessage(list, LB_ADDSTRING, 0, S(s));
    // Tags each item with its own first letter, so that strings equal but for case can still be
    // told apart. The index returned is the sorted position and holds only until the next
    // insertion, so the data is set at once.
    SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(s[0]) * 1000);
  }
  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) order.push_back(Text(list, i));
  // Equal keys keep their arrival order.
  EXPECT_EQ(order, (std::vector<std::string>{"Adams", "adams", "jones", "smith", "SMITH"}));
  // Item 1 is "adams", tagged 97 * 1000, and not "Adams", tagged 65 * 1000. This shows that the
  // data followed its string through the later insertions.
  EXPECT_EQ(SendMessage(list, LB_GETITEMDATA, 1, 0), 'a' * 1000);
  EXPECT_EQ(SendMessage(list, LB_GETITEMDATA, 4, 0), 'S' * 1000);
  // Inserting by index ignores the sort; -1 appends.
  EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, 0, S("zed")), 0);
  // "zed" made six items, so the appended one gets index 6.
  EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, static_cast<WPARAM>(-1), S("aaa")), 6);
  // With seven items an index of 9 lies past the end and is refused.
  EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, 9, S("x")), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_GETITEMDATA, 1, 0), 'A' * 1000);  // data moved with its item
  // A start of -1 searches from the top. The list is now zed, Adams, adams, jones, smith, SMITH,
  // aaa, so the prefix "JON" finds index 3 whatever its case.
  EXPECT_EQ(SendMessage(list, LB_FINDSTRING, static_cast<WPARAM>(-1), S("JON")), 3);
  EXPECT_EQ(SendMessage(list, LB_FINDSTRING, static_cast<WPARAM>(-1), S("q")), LB_ERR);
}

TEST_F(ControlTest, ListSelectionDeletionAndCounts) {
  HWND list = Child("LISTBOX", LBS_NOTIFY, 51);
  for (const char* s : {"a", "b", "c", "d"}) SendMessage(list, LB_ADDSTRING, 0, S(s));
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(SendMessage(list, LB_GETSEL, 2, 0), 1);
  // Deleting before the selection moves it; deleting it clears it.
  EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 0, 0), 3);
  // The selection stays on "c", whose index drops from 2 to 1.
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Text(list, 1), "c");
  SendMessage(list, LB_DELETESTRING, 1, 0);
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 7, 0), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_GETTEXTLEN, 1, 0), 1);
  EXPECT_EQ(Text(list, 5), "<err>");
  EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 9, 0), LB_ERR);
  // Programs' own changes do not notify; keys do.
  EXPECT_TRUE(g_notes.empty());
  SetFocus(list);
  // Clears whatever taking the focus may have reported, so that only the two keys are counted.
  g_notes.clear();
  SendMessage(list, WM_KEYDOWN, VK_DOWN, 0);
  SendMessage(list, WM_KEYDOWN, VK_END, 0);
  // "b" and "d" remain, so End lands on index 1. Both keys changed the selection, hence two notes.
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(g_notes, (std::vector<std::string>{"51:" + std::to_string(LBN_SELCHANGE),
                                               "51:" + std::to_string(LBN_SELCHANGE)}));
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(ControlTest, ListScrollsToKeepTheSelectionVisible) {
  HWND list = Child("LISTBOX", 0, 52, 7 * cspwin::kCellH);  // seven rows
  for (int i = 0; i < 20; ++i) SendMessage(list, LB_ADDSTRING, 0, S(std::to_string(i).c_str()));
  SendMessage(list, LB_SETCURSEL, 10, 0);
  // The list scrolls just far enough: with seven rows, item 10 sits on the bottom row when 10 - 7
  // + 1 = 4 is on top.
  EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 4);
  SendMessage(list, LB_SETCURSEL, 0, 0);
  EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 0);
  EXPECT_EQ(SendMessage(list, LB_SETTOPINDEX, 13, 0), 0);
  EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 13);
  // The last item asked for the top shows the last full page (a log that
  // scrolls to its end), not that item alone.
  EXPECT_EQ(SendMessage(list, LB_SETTOPINDEX, 19, 0), 0);
  // 20 items less 7 rows makes 13 the highest top index. Item 19 is accepted but held at 13, while
  // 20 names no item and is an error.
  EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 13);
  EXPECT_EQ(SendMessage(list, LB_SETTOPINDEX, 20, 0), LB_ERR);
}

TEST_F(ControlTest, TabStopsAreInDialogUnits) {
  HWND list = Child("LISTBOX", LBS_USETABSTOPS, 53);
  // Four dialog units make one character.
  const int stops[] = {40, 60};  // 10 and 15 characters
  EXPECT_TRUE(SendMessage(list, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops)));
  const cspwin::Wnd* w = cspwin::W(list);
  // "*Smith" is padded to column 10. "01/02" then ends exactly on column 15, so that stop is
  // already used up and the tab becomes one space, as it does after the last stop.
  EXPECT_EQ(cspwin::ListItemText(w, "*Smith\t01/02\tDR1\tx"), "*Smith    01/02 DR1 x");
  const int between[] = {30, 117};  // 7.5 and 29.25 characters: 8 and 29
  SendMessage(list, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(between));
  // " Spouse" is 7 wide and gets one space to reach column 8. "Baker" ends at 13, and 16 spaces
  // lead to column 29.
  EXPECT_EQ(cspwin::ListItemText(w, " Spouse\tBaker\tx"),
            " Spouse Baker" + std::string(16, ' ') + "x");
  const int every[] = {16};  // a single value: every 4 characters
  SendMessage(list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(every));
  // "ab" is padded to column 4, and "c", ending at 5, to column 8.
  EXPECT_EQ(cspwin::ListItemText(w, "ab\tc\td"), "ab  c   d");
  SendMessage(list, LB_SETTABSTOPS, 0, 0);  // default: every 32 units
  EXPECT_EQ(cspwin::ListItemText(w, "ab\tc"), "ab      c");
  HWND plain = Child("LISTBOX", 0, 54);
  // Without LBS_USETABSTOPS a tab shows as a single space.
  EXPECT_EQ(cspwin::ListItemText(cspwin::W(plain), "ab\tc"), "ab c");
}

TEST_F(ControlTest, EditTypingHonoursStylesLimitAndSelection) {
  HWND edit = Child("EDIT", ES_UPPERCASE, 60);
  SendMessage(edit, EM_LIMITTEXT, 4, 0);
  for (char c : std::string("ab1de")) SendMessage(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
  char buf[16];
  GetWindowText(edit, buf, sizeof buf);
  EXPECT_STREQ(buf, "AB1D");
  // The fifth key, "e", is over the limit and sends no EN_CHANGE.
  EXPECT_EQ(std::count(g_notes.begin(), g_notes.end(), "60:" + std::to_string(EN_CHANGE)), 4);
  // Select "B1" and replace it.
  SendMessage(edit, EM_SETSEL, 1, 3);
  DWORD a = 0, b = 0;
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 3u);
  SendMessage(edit, EM_REPLACESEL, 0, S("x"));
  GetWindowText(edit, buf, sizeof buf);
  EXPECT_STREQ(buf, "AxD");  // replacing keeps the text as given
  // The caret stands after the inserted "x", so Backspace removes that character.
  SendMessage(edit, WM_CHAR, '\b', 0);
  GetWindowText(edit, buf, sizeof buf);
  EXPECT_STREQ(buf, "AD");
  SendMessage(edit, EM_SETREADONLY, TRUE, 0);
  // Two characters are below the limit of 4, so only the read-only state can be what stops this
  // key.
  SendMessage(edit, WM_CHAR, 'q', 0);
  GetWindowText(edit, buf, sizeof buf);
  EXPECT_STREQ(buf, "AD");
  // A small buffer gets a terminated prefix.
  char two[3];
  EXPECT_EQ(GetWindowText(edit, two, sizeof two), 2);
  EXPECT_STREQ(two, "AD");
  g_notes.clear();
  // The edit is still read-only, which holds off typing but not a text set by the program.
  SetWindowText(edit, "new");
  EXPECT_EQ(std::count(g_notes.begin(), g_notes.end(), "60:" + std::to_string(EN_CHANGE)), 1);
}

struct IntCase {
  const char* text;
  BOOL isSigned;
  // The result as unsigned bits, so a signed -5 is expected as 4294967291. It is 0 when ok is
  // FALSE.
  UINT value;
  BOOL ok;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of IntCase.
void PrintTo(const IntCase& c, std::ostream* os) {
  *os << '"' << c.text << '"' << (c.isSigned ? " signed" : "");
}

class DlgItemInt : public ControlTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(DlgItemInt, Translates) {
  HWND edit = Child("EDIT", 0, 70);
  SetWindowText(edit, GetParam().text);
  // Neither TRUE nor FALSE, so a call that left the flag unwritten would fail the check below.
  BOOL ok = -1;
  EXPECT_EQ(GetDlgItemInt(parent_, 70, &ok, GetParam().isSigned), GetParam().value);
  EXPECT_EQ(ok, GetParam().ok);
}

// The large values sit on the limits: 4294967295 is the highest UINT and one more fails, while
// 2147483648 is one above the highest signed int. Outer blanks are accepted, but a trailing letter
// fails the whole text.
INSTANTIATE_TEST_SUITE_P(Texts, DlgItemInt,
                         ::testing::Values(IntCase{"42", FALSE, 42, TRUE},
                                           IntCase{"  7 ", FALSE, 7, TRUE},
                                           IntCase{"-5", TRUE, static_cast<UINT>(-5), TRUE},
                                           IntCase{"-5", FALSE, 0, FALSE},
                                           IntCase{"", FALSE, 0, FALSE},
                                           IntCase{"12a", FALSE, 0, FALSE},
                                           IntCase{"4294967295", FALSE, 4294967295u, TRUE},
                                           IntCase{"4294967296", FALSE, 0, FALSE},
                                           IntCase{"2147483648", TRUE, 0, FALSE}));

TEST_F(ControlTest, ButtonsCheckAndRadioGroupsStayExclusive) {
  HWND box = Child("BUTTON", BS_AUTOCHECKBOX, 80);
  // WS_GROUP starts a group that runs up to the next control with that style, so 81 to 83 exclude
  // one another and 84 stands apart.
  HWND r1 = Child("BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, 81);
  HWND r2 = Child("BUTTON", BS_AUTORADIOBUTTON, 82);
  HWND r3 = Child("BUTTON", BS_AUTORADIOBUTTON, 83);
  HWND other = Child("BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, 84);
  SendMessage(other, BM_SETCHECK, BST_CHECKED, 0);
  SendMessage(box, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 80), 1u);
  SendMessage(r1, BM_CLICK, 0, 0);
  SendMessage(r3, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 81), 0u);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 83), 1u);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 84), 1u);  // another group
  CheckRadioButton(parent_, 81, 83, 82);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 82), 1u);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 83), 0u);
  EnableWindow(box, FALSE);
  SendMessage(box, BM_CLICK, 0, 0);  // a disabled button ignores clicks
  EXPECT_EQ(IsDlgButtonChecked(parent_, 80), 1u);
  // Three clicks are noted, with BN_CLICKED as 0. BM_SETCHECK, CheckRadioButton and the click on
  // the disabled box add nothing.
  EXPECT_EQ(g_notes, (std::vector<std::string>{"80:0", "81:0", "83:0"}));
  (void)r2;
}

TEST_F(ControlTest, ScrollBarClampsAndReportsKeysToItsParent) {
  HWND bar = Child("SCROLLBAR", SBS_VERT, 90);
  EXPECT_TRUE(SetScrollRange(bar, SB_CTL, 0, 6, TRUE));
  // SetScrollPos returns the previous position, so the clamping of 9 to 6 shows only in
  // GetScrollPos.
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 3, TRUE), 0);
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 9, TRUE), 3);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 6);
  int lo = -1, hi = -1;
  GetScrollRange(bar, SB_CTL, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 6);
  SendMessage(bar, WM_KEYDOWN, VK_NEXT, 0);
  EnableScrollBar(bar, SB_CTL, ESB_DISABLE_BOTH);
  SendMessage(bar, WM_KEYDOWN, VK_UP, 0);  // disabled: nothing
  // One Page Down gives two notes, the movement and then the end of scrolling.
  EXPECT_EQ(g_notes, (std::vector<std::string>{"vscroll " + std::to_string(SB_PAGEDOWN),
                                               "vscroll " + std::to_string(SB_ENDSCROLL)}));
}

}  // namespace
