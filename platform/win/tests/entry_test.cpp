// The program entry and a whole scripted run of the demonstration program,
// compared with its transcript byte for byte.
#include <string>

#include "platform/win/tests/test_util.h"

namespace {

// The stray word before --help must not get in its way: the program still prints its help and ends
// with 0.
TEST(Entry, HelpListsTheProgramAndThePlatformOptions) {
  RunResult r = RunProgram({CSPWIN_DEMO, "some", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("The desktop layer's demonstration program."), std::string::npos);
  // Each entry is looked up as a plain substring, so the layout of the help may change while the
  // option names and their value words may not.
  for (const char* o : {"--script FILE", "--transcript FILE", "--data DIR", "--export DIR",
                        "--drive-c DIR", "--user NAME", "--password-file FILE"})
    EXPECT_NE(r.out.find(o), std::string::npos) << o;
}

// One command line that must be refused. An argument may hold the placeholder DIR, which the test
// swaps for its temporary directory, and message is a piece of the expected error output, not the
// whole of it.
struct BadCase {
  std::vector<std::string> args;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadCase.
// With it a failing case is named by its message instead of a dump of the struct's bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.message; }

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, ExitNonZeroWithAClearMessage) {
  TempDir dir;
  // The second line is wrong because "two" is not a number, which is why the expected error names
  // bad.ans:2. The same file also serves as an --export target that exists but is no directory.
  WriteFile(dir.File("bad.ans"), "command 1\ncommand two\n");
  std::vector<std::string> argv{CSPWIN_DEMO};
  for (auto a : GetParam().args) {
    // The parameter values are built before the test has a directory, so the path is filled in
    // here. Only the first DIR of an argument is replaced: "DIR/t" becomes the path followed by
    // "/t", and a second DIR would stay as it is.
    if (a.find("DIR") != std::string::npos) a.replace(a.find("DIR"), 3, dir.path());
    argv.push_back(a);
  }
  RunResult r = RunProgram(argv);
  // Refused options end with 2, while a run that strays from its answer file ends with 3.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // Nothing ran: no transcript was started.
  EXPECT_EQ(ReadFile(dir.File("t")), "");
}

// Each case names the transcript DIR/t before its mistake, since the test's last check, that this
// file is empty, would otherwise prove nothing.
INSTANTIATE_TEST_SUITE_P(
    Options, BadOptions,
    ::testing::Values(
        BadCase{{"--transcript", "DIR/t", "--data"}, "option --data needs a value"},
        BadCase{{"--transcript", "DIR/t", "--data="}, "option --data needs a value"},
        BadCase{{"--transcript", "DIR/t", "--colour", "red"}, "unknown option --colour"},
        // maint's --help-commands belongs to maint, not to every program.
        BadCase{{"--transcript", "DIR/t", "--help-commands"}, "unknown option --help-commands"},
        BadCase{{"--transcript", "DIR/t", "--script", "DIR/none.ans"},
                "cannot read the answer file"},
        BadCase{{"--transcript", "DIR/t", "--script", "DIR/bad.ans"},
                "bad.ans:2: command needs: command N (0 to 65535)"},
        BadCase{{"--transcript", "DIR/t", "--script", "DIR"}, "is not a regular file"},
        BadCase{{"--transcript", "DIR/t", "--script", "/dev/null"}, "is not a regular file"},
        BadCase{{"--transcript", "DIR/t", "--export", "DIR/bad.ans"}, "is not a directory"}));

// The directory belongs to the fixture, not to RunDemo, so the transcript and the exported report
// are still there to read once the program has ended.
class DemoRun : public ::testing::Test {
 protected:
  RunResult RunDemo(const std::string& answers, std::vector<std::string> args) {
    WriteFile(dir_.File("run.ans"), answers);
    std::vector<std::string> argv{CSPWIN_DEMO};
    for (auto& a : args) argv.push_back(a);
    // The test's own arguments come first and these follow. The transcript is given as
    // --transcript=FILE and the others as two arguments, so both spellings are exercised.
    argv.insert(argv.end(), {"--script", dir_.File("run.ans"), "--transcript=" + dir_.File("t"),
                             "--export", dir_.path()});
    return RunProgram(argv, {"XDG_RUNTIME_DIR=" + dir_.path()});
  }
  TempDir dir_;
};

TEST_F(DemoRun, WholeRunMatchesItsTranscript) {
  // In a raw string \n and \t reach the answer file as a backslash and a letter, and the program
  // decodes them. The text must not contain a closing parenthesis directly followed by a double
  // quote, which would end the literal. The step with ~ gives only part of the text: "Aborted
  // after" accepts "Aborted after 51 items."
  std::string answers = R"(# options anywhere: the rest is the command line
message OK "Command line: DELETE GUAR\nData: /srv/practice"
command 10
dialog "Greeting"
  type 100 "bob"
  check 101
  select 104 0
  press 1
message OK "Hello, BOB!!! (warm)\nFruit: Apple\tred [A]"
command 11
abort "Counting" after 50
message OK "Abort Procedure?"
message OK ~"Aborted after"
command 13
message OK #42
command 16
message OK "The hidden command ran."
command 15
)";
  // The option and its value sit between two plain words. Both are taken out and the rest is
  // joined, giving "DELETE GUAR" in the first message box.
  RunResult r = RunDemo(answers, {"DELETE", "--data", "/srv/practice", "GUAR"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string report = dir_.File("demo-report.txt");
  // The comparison is exact, so a change in wording, order or spacing of the transcript must be
  // made here too. Greeting is listed in full when it waits, but when it shows again only the
  // edit, check box and list that the answers changed appear. The report's path differs from run
  // to run, so it is joined in.
  EXPECT_EQ(ReadFile(dir_.File("t")),
            "message \"Demo\" \"Command line: DELETE GUAR\\nData: /srv/practice\" OK -> OK\n"
            "command 10\n"
            "dialog \"Greeting\" waits\n"
            "  edit 100 \"world\"\n"
            "  check 101 \"&Loud\" unchecked\n"
            "  radio 102 \"&Warm\" checked\n"
            "  radio 103 \"&Cool\" unchecked\n"
            "  list 104 3 items, selected -1\n"
            "    0 \"Apple\\tred\"\n"
            "    1 \"banana\\tyellow\"\n"
            "    2 \"pear\\tgreen\"\n"
            "  button 1 \"OK\"\n"
            "  button 2 \"Cancel\"\n"
            "dialog \"Greeting\" shows\n"
            "  edit 100 \"BOB\"\n"
            "  check 101 \"&Loud\" checked\n"
            "  list 104 3 items, selected 0\n"
            "    0 \"Apple\\tred\"\n"
            "    1 \"banana\\tyellow\"\n"
            "    2 \"pear\\tgreen\"\n"
            "message \"Greeting\" \"Hello, BOB!!! (warm)\\nFruit: Apple\\tred [A]\" OK/Cancel "
            "information -> OK\n"
            "dialog \"Greeting\" ended 1\n"
            "command 11\n"
            "modeless \"Counting\" opened\n"
            "abort \"Counting\" after 50\n"
            "dialog \"Counting\" shows\n"
            "  text 103 \"Item Count\"\n"
            "  text 102 \"51\"\n"
            "message \"ABORT\" \"Abort Procedure?\" OK/Cancel information -> OK\n"
            "modeless \"Counting\" destroyed\n"
            "  text 103 \"Item Count\"\n"
            "  text 102 \"51\"\n"
            "  button 101 \"Abort\"\n"
            "message \"Progress\" \"Aborted after 51 items.\" OK information -> OK\n"
            "command 13\n"
            "message \"About\" \"Demo of the desktop layer.\" OK information #42 -> OK\n"
            "command 16\n"
            "message \"Hidden\" \"The hidden command ran.\" OK -> OK\n"
            "command 15\n"
            "program started: notepad.exe " +
                report +
                "\n"
                "exit 0\n");
  EXPECT_NE(ReadFile(report).find("Report line 60"), std::string::npos);
}

TEST_F(DemoRun, UnansweredBoxAndUnusedStepMakeTheExitCodeNonZero) {
  RunResult r = RunDemo(
      "command 13\ncommand 10\ndialog \"Greeting\"\n  press 2\ncommand 12\nmessage OK \"never "
      "asked\"\n",
      {});
  EXPECT_EQ(r.exitCode, 3);
  std::string t = ReadFile(dir_.File("t"));
  EXPECT_NE(t.find("mismatch: line 2: expected command 10, came message \"Demo of the desktop "
                   "layer.\" #42\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("unexpected: message \"About\" \"Demo of the desktop layer.\" OK information "
                   "#42 -> OK\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("unused: line 6: message \"never asked\"\n"), std::string::npos) << t;
  EXPECT_NE(t.find("exit 3\n"), std::string::npos);
  // The mismatch also goes to the error output with the answer file's name, so it can be seen
  // without opening the transcript.
  EXPECT_NE(r.err.find("run.ans: mismatch: line 2"), std::string::npos) << r.err;
}

}  // namespace
