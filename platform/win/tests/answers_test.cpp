// The answer-file parser: what it accepts and how it names bad lines.
#include <string>
#include <vector>

#include "platform/win/src/script.h"
#include "platform/win/tests/test_util.h"

namespace {

using cspwin::ParseScript;
using cspwin::Script;
using cspwin::ScriptAction;
using cspwin::ScriptStep;

// One script covers the step kinds and the dialog actions together. The indented lines belong to
// the dialog above them, so 13 step and action lines give six steps, one of them with seven
// actions.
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
  // An assertion, not an expectation, because the lines below index into the vector.
  ASSERT_EQ(s.steps.size(), 6u);
  // The script is a raw string, so the parser itself must decode the escapes. The comment after
  // the closing quote must not end up in the text.
  EXPECT_EQ(s.steps[0].text, "Run \"Address\" Check?\n\tnow\\");
  EXPECT_EQ(s.steps[0].answer, IDOK);
  EXPECT_FALSE(s.steps[0].substring);
  // The tilde asks for a match on part of the text; the plain quoted form above leaves substring
  // off.
  EXPECT_TRUE(s.steps[1].substring);
  EXPECT_EQ(s.steps[1].answer, IDCANCEL);
  // Here # introduces a message number, although elsewhere on a line it starts a comment.
  EXPECT_EQ(s.steps[2].number, 3001);
  EXPECT_EQ(s.steps[2].answer, IDNO);
  const ScriptStep& d = s.steps[3];
  EXPECT_EQ(d.kind, ScriptStep::Dialog);
  EXPECT_EQ(d.line, 6);
  ASSERT_EQ(d.actions.size(), 7u);
  EXPECT_EQ(d.actions[1].kind, ScriptAction::Type);
  EXPECT_EQ(d.actions[1].text, "jo");
  EXPECT_EQ(d.actions[4].index, 3);
  // VK_NEXT is the Windows name for the Page Down key.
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

// GoogleTest finds this overload by argument type and prints the expected error for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.error; }

class BadAnswerFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadAnswerFile, IsRefusedNamingTheLine) {
  Script s;
  std::string error;
  EXPECT_FALSE(ParseScript(GetParam().text, "bad.ans", s, error));
  // The whole message is compared, including file name and line number, so any change of wording
  // in the parser must be repeated in the table.
  EXPECT_EQ(error, GetParam().error);
}

// Each text holds one mistake. Where a valid or empty line precedes it, the expected number is 2,
// which shows that such lines are counted. The command case uses 70000 to go past the upper limit
// of 65535.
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
        BadCase{"# ok\nwait 5\n", "bad.ans:2: unknown step \"wait\""},
        BadCase{"each command 5\n",
                "bad.ans:1: each needs a message step: each message ANSWER \"TEXT\""},
        BadCase{"each\n", "bad.ans:1: each needs a message step: each message ANSWER \"TEXT\""}));

// The mark must not become part of the first word, nor a carriage return part of the last one. A
// hex escape takes in all hex digits that follow, so "\xBF" ends properly before the m of
// "message"; a first word starting with a to f would need a split literal.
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

// Checks that a parse error reaches the caller through the error buffer. The first command is
// valid, yet the script as a whole is refused.
TEST_F(DesktopTest, MalformedAnswersAreRefusedBeforeTheProgramStarts) {
  char error[128];
  EXPECT_FALSE(StartScriptedFrontEnd("command 1\ncommand x\n", "run.ans", error, sizeof error));
  EXPECT_STREQ(error, "run.ans:2: command needs: command N (0 to 65535)");
  // A short error buffer is not overrun.
  char tiny[8];
  EXPECT_FALSE(StartScriptedFrontEnd("nonsense\n", "run.ans", tiny, sizeof tiny));
  // Eight bytes hold seven characters and the terminator, and "run.ans" is exactly seven, so the
  // message is cut just before its colon.
  EXPECT_STREQ(tiny, "run.ans");
}

// "each" steps answer any number of boxes that fit them, in any order among
// themselves, then give way to the steps after them.
struct Box {
  const char* text;
  UINT type;
  int answer;  // what the program is given
};
// One run: the script, the boxes the program shows in order, and the expected outcome. Box order
// matters, because the boxes are shown one after another against the same script.
struct EachCase {
  const char* name;
  const char* answers;
  std::vector<Box> boxes;
  int exitCode;
  const char* problem;  // in the transcript, or "" for none
};
void PrintTo(const EachCase& c, std::ostream* os) { *os << c.name; }

// DesktopTest already brings the test base class, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second one.
class EachStep : public DesktopTest, public ::testing::WithParamInterface<EachCase> {};

TEST_P(EachStep, AnswersEveryFittingBox) {
  const EachCase& c = GetParam();
  Answers(c.answers);
  for (const Box& b : c.boxes)
    EXPECT_EQ(MessageBox(nullptr, b.text, "Check", b.type), b.answer) << b.text;
  // Starts at a value no case expects, so a code that is not filled in shows up as a failure.
  int code = -1;
  const std::string t = Finish(0, &code);
  EXPECT_EQ(code, c.exitCode) << t;
  // A run without a problem must have none of the three complaint words in its transcript;
  // otherwise the one given text must appear in it.
  if (*c.problem == '\0') {
    EXPECT_EQ(t.find("mismatch"), std::string::npos) << t;
    EXPECT_EQ(t.find("unused"), std::string::npos) << t;
    EXPECT_EQ(t.find("unexpected"), std::string::npos) << t;
  } else {
    EXPECT_NE(t.find(c.problem), std::string::npos) << t;
  }
}

const char kEachAnswers[] = R"(each message Yes ~"Clear"
each message OK ~"re-established"
message OK "Done"
)";

// The mixed case returns to "Clear" after "re-established", so an "each" step must stay open while
// another one answers. Both cases with a problem expect exit code 3.
INSTANTIATE_TEST_SUITE_P(
    Runs, EachStep,
    ::testing::Values(EachCase{"mixed",
                               kEachAnswers,
                               {{"Clear this?", MB_YESNO, IDYES},
                                {"Link re-established.", MB_OK, IDOK},
                                {"Clear that?", MB_YESNO, IDYES},
                                {"Clear more?", MB_YESNO, IDYES},
                                {"Done", MB_OK, IDOK}},
                               0,
                               ""},
                      EachCase{"none", kEachAnswers, {{"Done", MB_OK, IDOK}}, 0, ""},
                      // Nothing left to answer the end: only the box after them is
                      // unexpected, the "each" steps are not unused.
                      EachCase{"the end unanswered",
                               "each message No ~\"Clear\"\n",
                               {{"Clear this?", MB_YESNO, IDNO}, {"Done", MB_OKCANCEL, IDCANCEL}},
                               3,
                               "unexpected: message \"Check\" \"Done\" OK/Cancel -> Cancel"},
                      // A step after them that does not fit is a mismatch as usual.
                      EachCase{
                          "a box after them that fits nothing",
                          kEachAnswers,
                          {{"Clear this?", MB_YESNO, IDYES}, {"Other", MB_OK, IDOK}},
                          3,
                          "mismatch: line 3: expected message \"Done\", came message \"Other\""},
                      // An "each" step whose answer the box lacks does not take it.
                      EachCase{"the answer is not offered",
                               "each message Yes ~\"Clear\"\nmessage OK \"Clear all\"\n",
                               {{"Clear all", MB_OK, IDOK}},
                               0,
                               ""}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "the end unanswered"
      // becomes "the_end_unanswered". Other punctuation in a new case name would have to be added
      // to the test below, and names must stay unique after the replacement.
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ' || ch == '-' || ch == '"') ch = '_';
      return name;
    });

}  // namespace
