// The resource format, resource modules, menus and the build-time compiler.
#include <string>

#include "platform/win/src/resource.h"
#include "platform/win/tests/test_util.h"

namespace {

using cspwin::ParseResources;
using cspwin::ResourceSet;

// Tests the resource text format at three levels: the structures the parser builds, the modules
// and menus made from them at run time, and the compiler program used at build time. This sample
// feeds all three, so a change to its menu or dialog must be followed in the ids, counts and
// positions the tests expect. Malformed texts stand in a table of their own, each with the exact
// error the parser must give. The parser returns false on failure and puts file, line and reason
// into its error string.
const char kGood[] = R"(# maint's main menu, shortened
menu MaintM
  popup "&Run"
    item 40 "Check/Fi&x Guarantor"
    separator
    item 108 "U&pdate ADA Codes" grayed
  end
  item 102 "&View Patients ..."
end

dialog 101 10 20 150 60
  caption "Cuspora Trojan Viewer"
  style popup caption sysmenu modalframe
  font "MS Shell Dlg" 8
  ltext -1 "Select the version:" 4 4 140 8
  autoradiobutton 1000 "CDT-2" 8 16 60 10 group tabstop
  autoradiobutton 1001 "CDT-3, CDT-4 or later" 8 28 100 10
  edit 5 "" 8 40 40 12 uppercase readonly
  control "MyClass" 6 "custom" 60 40 20 12 0x4
  defpushbutton 1 "OK" 96 44 50 14
end
)";

TEST(Resources, ParsesMenusAndDialogs) {
  ResourceSet set;
  std::string error;
  ASSERT_TRUE(ParseResources(kGood, "good.rc", set, error)) << error;
  ASSERT_EQ(set.menus.size(), 1u);
  const auto& m = set.menus[0];
  EXPECT_EQ(m.name, "MaintM");
  ASSERT_EQ(m.items.size(), 2u);
  EXPECT_TRUE(m.items[0].popup);
  // A separator takes a place in the list like any item, so the grayed command is at index 2.
  ASSERT_EQ(m.items[0].items.size(), 3u);
  EXPECT_TRUE(m.items[0].items[1].separator);
  EXPECT_EQ(m.items[0].items[2].id, 108);
  EXPECT_EQ(m.items[0].items[2].flags, static_cast<UINT>(MF_GRAYED));
  EXPECT_EQ(m.items[1].id, 102);
  EXPECT_FALSE(m.items[1].popup);

  ASSERT_EQ(set.dialogs.size(), 1u);
  const auto& d = set.dialogs[0];
  EXPECT_EQ(d.number, 101);
  EXPECT_EQ(d.caption, "Cuspora Trojan Viewer");
  EXPECT_EQ(d.font, "MS Shell Dlg");
  EXPECT_EQ(d.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
  ASSERT_EQ(d.controls.size(), 6u);
  EXPECT_EQ(d.controls[0].className, "STATIC");
  EXPECT_EQ(d.controls[0].id, -1);
  // The mask 0x0F cuts out the button type, so the comparison leaves aside style bits the parser
  // may add by itself.
  EXPECT_EQ(d.controls[1].style & (WS_GROUP | WS_TABSTOP | 0x0F),
            static_cast<DWORD>(WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON));
  // A radio button gets no tab stop unless the text asks for one; the edit field below has one
  // although its line does not name it.
  EXPECT_EQ(d.controls[2].style & WS_TABSTOP, 0u);
  EXPECT_EQ(d.controls[3].style & (ES_UPPERCASE | ES_READONLY | WS_TABSTOP),
            static_cast<DWORD>(ES_UPPERCASE | ES_READONLY | WS_TABSTOP));
  // Class names are stored in upper case, whatever the spelling in the text.
  EXPECT_EQ(d.controls[4].className, "MYCLASS");
  EXPECT_EQ(d.controls[4].style & 0x4, 0x4u);
  // From "96 44 50 14" the first and last numbers are checked, which shows that position and size
  // are read in order.
  EXPECT_EQ(d.controls[5].x, 96);
  EXPECT_EQ(d.controls[5].h, 14);
}

struct BadCase {
  const char* text;
  const char* error;
};

// GoogleTest finds this function by the type of its argument and names a case by its error text.
// It has to stay in the namespace of BadCase to be found.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.error; }

class BadResource : public ::testing::TestWithParam<BadCase> {};

// The whole message is compared, so a change of wording or of the line number fails as well.
TEST_P(BadResource, FailsLoudlyNamingTheLine) {
  ResourceSet set;
  std::string error;
  EXPECT_FALSE(ParseResources(GetParam().text, "bad.rc", set, error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadResource,
    ::testing::Values(
        BadCase{"menu M\n  item 1 \"a\"\n", "bad.rc:2: menu without end"},
        BadCase{"menu M\n  popup \"a\"\n  end\n", "bad.rc:3: menu without end"},
        BadCase{"menu M\n  item x \"a\"\nend\n", "bad.rc:2: item needs: item ID \"TEXT\""},
        BadCase{"menu M\n  item 1 \"a\" bold\nend\n", "bad.rc:2: unknown menu word \"bold\""},
        BadCase{"dialog D 0 0 10\nend\n", "bad.rc:1: dialog needs: dialog NAME X Y WIDTH HEIGHT"},
        BadCase{"dialog D 0 0 10 10\n  edit 1 \"\" 0 0 10\nend\n",
                "bad.rc:2: edit needs: ID \"TEXT\" X Y WIDTH HEIGHT [STYLE...]"},
        BadCase{"dialog D 0 0 10 10\n  edit 1 \"\" 0 0 10 10 shiny\nend\n",
                "bad.rc:2: unknown style word \"shiny\""},
        BadCase{"dialog D 0 0 10 10\n  edit 1 \"\" 0 0 10 10\n  edit 1 \"\" 0 0 10 10\nend\n",
                "bad.rc:3: control id 1 used twice"},
        BadCase{"dialog D 0 0 10 10\n  slider 1 \"\" 0 0 1 1\nend\n",
                "bad.rc:2: unknown dialog statement \"slider\""},
        BadCase{"dialog D 0 0 10 10\n", "bad.rc:1: dialog without end"},
        BadCase{"dialog D 0 0 10 10\nend\ndialog d 0 0 1 1\nend\n",
                "bad.rc:4: dialog defined twice"},
        BadCase{"window W\n", "bad.rc:1: expected \"menu\" or \"dialog\", found \"window\""},
        BadCase{"dialog D 0 0 10 10\n  caption \"x\n", "bad.rc:2: quoted text is not closed"}));

TEST_F(DesktopTest, ModulesKeepTheirOwnTemplates) {
  HINSTANCE a = RegisterResourceModule("modA", "dialog SIGNIN 0 0 10 10\n  caption \"A\"\nend\n");
  HINSTANCE b = RegisterResourceModule("modB", "dialog SIGNIN 0 0 10 10\n  caption \"B\"\nend\n");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a, ProgramInstance());
  // The lookup goes by module and name together, so two modules can each have a SIGNIN; the name's
  // case does not matter.
  EXPECT_EQ(cspwin::FindDialogTemplate(a, "SignIn")->caption, "A");
  EXPECT_EQ(cspwin::FindDialogTemplate(b, "SIGNIN")->caption, "B");
  // Registering the same text again is harmless; a clash is refused.
  EXPECT_EQ(RegisterResourceModule("modA", "dialog SIGNIN 0 0 10 10\n  caption \"A\"\nend\n"), a);
  // Under a known module name a different text gives null instead of replacing the first one.
  EXPECT_EQ(RegisterResourceModule("modA", "dialog SIGNIN 0 0 10 10\nend\n"), nullptr);
  // Text that does not parse gives null too: this dialog lacks its width and height.
  EXPECT_EQ(RegisterResourceModule("modC", "dialog X 0 0\n"), nullptr);
}

TEST_F(DesktopTest, MenusFromResourcesPruneAndEnableByCommand) {
  HINSTANCE mod = RegisterResourceModule("menus", kGood);
  ASSERT_NE(mod, nullptr);
  HMENU menu = LoadMenu(mod, "maintm");
  ASSERT_NE(menu, nullptr);
  HMENU run = GetSubMenu(menu, 0);
  ASSERT_NE(run, nullptr);
  // The count includes the separator, hence 3 here and 2 after the removal below.
  EXPECT_EQ(GetMenuItemCount(run), 3);
  EXPECT_EQ(GetMenuItemID(run, 0), 40u);
  EXPECT_EQ(GetMenuItemID(menu, 1), 102u);
  EXPECT_EQ(GetMenuState(run, 108, MF_BYCOMMAND), static_cast<UINT>(MF_GRAYED));
  // By command searches the popups, as the main window's pruning expects.
  EXPECT_EQ(EnableMenuItem(menu, 108, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
  // A state of 0 means enabled; the call above returned the state before the change.
  EXPECT_EQ(GetMenuState(run, 108, MF_BYCOMMAND), 0u);
  // Removal by command also starts at the menu bar and reaches into the popup, so run loses the
  // item.
  EXPECT_TRUE(RemoveMenu(menu, 108, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(run), 2);
  EXPECT_FALSE(RemoveMenu(menu, 108, MF_BYCOMMAND));
  // An id that is not in the menu gives -1, which keeps it apart from the earlier states, where 0
  // means enabled.
  EXPECT_EQ(EnableMenuItem(run, 94, MF_BYCOMMAND | MF_ENABLED), -1);
  char text[32];
  // The length counts the ampersand but not the closing zero: 6 for "Check/", 4 for "Fi&x", 1 for
  // the blank and 9 for "Guarantor" make 20.
  EXPECT_EQ(GetMenuString(run, 40, text, sizeof text, MF_BYCOMMAND), 20);
  EXPECT_STREQ(text, "Check/Fi&x Guarantor");
  EXPECT_EQ(LoadMenu(mod, "NoMenu"), nullptr);
}

TEST(ResourceCompiler, RefusesABadFileAndEmbedsAGoodOne) {
  TempDir dir;
  WriteFile(dir.File("bad.rc"), "menu M\n  item 1 \"a\"\n");
  RunResult bad = RunProgram({CSPWIN_RC, dir.File("bad.rc"), dir.File("bad.cpp")});
  EXPECT_EQ(bad.exitCode, 1);
  // Searched for as a part of the output, since other text such as the directory may come before
  // the file name.
  EXPECT_NE(bad.err.find("bad.rc:2: menu without end"), std::string::npos) << bad.err;
  WriteFile(dir.File("good.rc"), kGood);
  RunResult good = RunProgram({CSPWIN_RC, dir.File("good.rc"), dir.File("good.cpp")});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  std::string out = ReadFile(dir.File("good.cpp"));
  // The quote directly before good.rc shows that the generated code names the file without its
  // directory.
  EXPECT_NE(out.find("AddProgramResources(\"good.rc\", kText)"), std::string::npos);
}

}  // namespace
