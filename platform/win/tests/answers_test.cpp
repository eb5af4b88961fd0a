// The answer-file parser: what it accepts and how it names bad lines.
#include <string>

#include "platform/win/src/script.h"
#include "platform/win/tests/test_util.h"

namespace {

using cspwin::ParseScript;
using cspwin::Script;
using cspwin::ScriptAction;
using cspwin::ScriptStep;

TEST(AnswerFile, ParsesEveryStepAndAction) {
  Script s;
  std::string error;
  ASSERT_TRUE(ParseScript(R"(# a full run
message OK "Run \"Address\" Check?\n\tnow\\"   # trailing comment
message Cancel ~"Check"
message No #3001

dialog "Select Patient"
  set 904 "smith"
  type 904 "jo"
  check 148
  uncheck 101
  select 903 3
  key 904 pagedown
  press 1
abort "Abort Address Check" after 25
command 108
)",
                          "run.ans", s, error))
      << error;
  ASSERT_EQ(s.steps.size(), 6u);
  EXPECT_EQ(s.steps[0].text, "Run \"Address\" Check?\n\tnow\\");
  EXPECT_EQ(s.steps[0].answer, IDOK);
  EXPECT_FALSE(s.steps[0].substring);
  EXPECT_TRUE(s.steps[1].substring);
  EXPECT_EQ(s.steps[1].answer, IDCANCEL);
  EXPECT_EQ(s.steps[2].number, 3001);
  EXPECT_EQ(s.steps[2].answer, IDNO);
  const ScriptStep& d = s.steps[3];
  EXPECT_EQ(d.kind, ScriptStep::Dialog);
  EXPECT_EQ(d.line, 6);
  ASSERT_EQ(d.actions.size(), 7u);
  EXPECT_EQ(d.actions[1].kind, ScriptAction::Type);
  EXPECT_EQ(d.actions[1].text, "jo");
  EXPECT_EQ(d.actions[4].index, 3);
  EXPECT_EQ(d.actions[5].vk, VK_NEXT);
  EXPECT_EQ(d.actions[6].kind, ScriptAction::Press);
  EXPECT_EQ(d.actions[6].id, 1);
  EXPECT_EQ(s.steps[4].after, 25);
  EXPECT_EQ(s.steps[5].command, 108);
}

struct BadCase {
  const char* text;
  const char* error;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.error; }

class BadAnswerFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadAnswerFile, IsRefusedNamingTheLine) {
  Script s;
  std::string error;
  EXPECT_FALSE(ParseScript(GetParam().text, "bad.ans", s, error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadAnswerFile,
    ::testing::Values(
        BadCase{"message Maybe \"x\"\n",
                "bad.ans:1: the answer must be OK, Cancel, Yes or No, not \"Maybe\""},
        BadCase{"\nmessage OK x\n", "bad.ans:2: the message text must be quoted"},
        BadCase{"message OK \"open\n", "bad.ans:1: quoted text is not closed"},
        BadCase{"message OK \"a\\qb\"\n", "bad.ans:1: unknown escape \\q in a quoted text"},
        BadCase{"message OK\n",
                "bad.ans:1: message needs: message ANSWER \"TEXT\" (or ~\"TEXT\" or #NUMBER)"},
        BadCase{"  press 1\n", "bad.ans:1: an indented action must follow a dialog step"},
        BadCase{"dialog \"A\"\n  push 1\n", "bad.ans:2: unknown dialog action \"push\""},
        BadCase{"dialog \"A\"\n  key 1 F5\n", "bad.ans:2: unknown key \"F5\""},
        BadCase{"dialog \"A\"\n  press x\n", "bad.ans:2: \"press\" needs a control id"},
        BadCase{"dialog \"A\"\n  select 5 -1\n",
                "bad.ans:2: select needs: select ID INDEX (0 or more)"},
        BadCase{"dialog A\n", "bad.ans:1: dialog needs: dialog \"TITLE\""},
        BadCase{"abort \"T\" after\n", "bad.ans:1: abort needs: abort \"TITLE\" after N"},
        BadCase{"command 70000\n", "bad.ans:1: command needs: command N (0 to 65535)"},
        BadCase{"# ok\nwait 5\n", "bad.ans:2: unknown step \"wait\""}));

TEST(AnswerFile, AcceptsWindowsLineEndsAndAByteOrderMark) {
  Script s;
  std::string error;
  ASSERT_TRUE(ParseScript("\xEF\xBB\xBFmessage OK \"Done\"\r\ndialog \"A\"\r\n  press 1\r\n",
                          "crlf.ans", s, error))
      << error;
  ASSERT_EQ(s.steps.size(), 2u);
  EXPECT_EQ(s.steps[0].text, "Done");
  ASSERT_EQ(s.steps[1].actions.size(), 1u);
}

TEST_F(DesktopTest, MalformedAnswersAreRefusedBeforeTheProgramStarts) {
  char error[128];
  EXPECT_FALSE(StartScriptedFrontEnd("command 1\ncommand x\n", "run.ans", error, sizeof error));
  EXPECT_STREQ(error, "run.ans:2: command needs: command N (0 to 65535)");
  // A short error buffer is not overrun.
  char tiny[8];
  EXPECT_FALSE(StartScriptedFrontEnd("nonsense\n", "run.ans", tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "run.ans");
}

}  // namespace
