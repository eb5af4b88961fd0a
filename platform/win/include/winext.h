// Extensions of the desktop layer that Win32 does not have: the program
// entry's platform options, resource modules of libraries, numbered message
// boxes, text-carrying posted messages, the report viewer, and the hooks the
// tests and tools use to drive the scripted front end.
#pragma once

#include <windows.h>

// ---------------------------------------------------------------------------
// Platform options taken off the command line by the program entry
// ("data", "export", "drive-c", "user", "password-file", "script",
// "transcript"). nullptr when the option was not given.
// ---------------------------------------------------------------------------
const char* PlatformOption(const char* name);
void SetPlatformOption(const char* name, const char* value);  // value nullptr clears it

// A program may define this to describe its own command line; the entry's
// --help prints it above the platform options.
const char* ProgramHelp();
// A program may define this for options of its own that print a text and
// end, as --help does: the text for --NAME, or nullptr when the program has
// no such option. The entry prints the text and exits 0.
const char* ProgramTextOption(const char* name);
// A program may define this to leave options of the desktop layer that mean
// nothing to it (its name without "--") out of its --help.
bool ProgramTakesOption(const char* name);

// ---------------------------------------------------------------------------
// Resources
// ---------------------------------------------------------------------------
// The instance handle of the running program (the one WinMain receives);
// templates embedded with cspwin_add_resources() belong to it.
HINSTANCE ProgramInstance();

// Registers the menus and dialogs of resourceText (the layer's resource
// format, docs/resources.md) under moduleName and returns that module's
// instance handle. Registering the same name again adds to the module.
// A parse error is written to stderr and gives nullptr.
HINSTANCE RegisterResourceModule(const char* moduleName, const char* resourceText);

// Used by the code that cspwin_add_resources() generates: adds resource
// text to the program's own module when the program starts.
int AddProgramResources(const char* fileName, const char* resourceText);

// ---------------------------------------------------------------------------
// Message boxes, messages and other programs
// ---------------------------------------------------------------------------
// A message box carrying the utility library's message number, so that the
// answer file can match it ("#3001") and the transcript shows it.
// MessageBox() is number 0.
int MessageBoxNum(HWND owner, LPCSTR text, LPCSTR caption, UINT type, int number);

// Posts msg with lParam pointing to a copy of text; the copy stays valid
// until the message has been dispatched and is freed then.
BOOL PostTextMessage(HWND hwnd, UINT msg, WPARAM wParam, const char* text);

// What "notepad.exe PATH" does here: a read-only viewer of the file in the
// terminal front end; the scripted front end records it in the transcript.
BOOL OpenReportViewer(const char* path);

// Records that another program was started (shown in the transcript).
void RecordProgramStart(const char* commandLine);

// ---------------------------------------------------------------------------
// Front ends, for the program entry, the tests and the tools
// ---------------------------------------------------------------------------
// Selects the scripted front end with the answer text (the answer-file
// language of docs/scripting.md). sourceName names the text in error
// messages. On a malformed answer text returns FALSE and writes
// "NAME:LINE: what is wrong" into error.
BOOL StartScriptedFrontEnd(const char* answerText, const char* sourceName, char* error,
                           int errorSize);
// Selects the unattended front end without answers: message boxes and
// dialogs are closed as Cancel and counted as unexpected; the main loop
// waits for commands from other programs and for timers. Code that runs
// without choosing a front end (library tests) gets the scripted front end
// with no answers, which never blocks and listens to no other program.
void StartHeadlessFrontEnd();
// Selects the terminal front end (ncurses). FALSE when no terminal.
BOOL StartTerminalFrontEnd();
// Writes the transcript to path (any front end). FALSE when it cannot be
// created.
BOOL StartTranscript(const char* path);
// Ends the run: records the unused answer steps and the exit code in the
// transcript, closes the front end and returns the final exit code (the
// program's, or 3 when the answers did not fit the run and the program's
// code was 0).
int FinishFrontEnd(int programExitCode);
// Number of message boxes and dialogs the answer steps did not answer,
// mismatches and unused steps so far.
int ScriptedFailureCount();
// Destroys every window, timer, menu and class, empties the queue and
// forgets front end and transcript (tests).
void ResetDesktop();

// Ending the program on request. CatchEndSignals (called by the program
// entry) makes SIGTERM and SIGHUP post WM_CLOSE to the program's main
// windows at the next look at the queue. A main window that is busy (disabled
// under a dialog or a run) calls RequestProgramEnd instead of closing; from
// then on ProgramEndRequested is TRUE, progress pumps treat it as Abort and
// modal dialogs and message boxes are closed as their close box would, so the
// program ends once the record change under way is complete.
void CatchEndSignals();
void RequestProgramEnd();
BOOL ProgramEndRequested();
void ForgetProgramEndRequest();  // for tests
