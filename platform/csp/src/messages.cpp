// Numbered messages, the database error reports and the country-dependent
// labels.
#include <cstdio>
#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/csp/include/csp_internal.h"
#include "platform/csp/src/library.h"
#include "platform/win/include/winext.h"

namespace {

constexpr const char* kCaption = "Cuspora";

// The Windows country code of the workstation: 1 United States, 2 Canada.
int Country() { return static_cast<int>(GetProfileInt("Intl", "iCountry", 1)); }

}  // namespace

namespace csp {

// The line goes to stderr before the box opens, so it is already written while the box waits for
// an answer.
void ReportProblem(const std::string& text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text.c_str());
  MessageBox(nullptr, text.c_str(), caption, MB_OK | MB_ICONSTOP);
}

}  // namespace csp

// A number without a text is still shown, with its values, as in "Message 4000 (values 5, 7).", so
// that the call never fails silently. The result is the answer that MessageBoxNum returns for the
// buttons in style.
int CSP_MessageNum(HWND window, int group, int number, long value1, long value2, UINT style) {
  (void)group;  // one table serves every group
  std::string text;
  if (auto own = csp::NumberedMessageText(number, value1, value2))
    text = *own;
  else
    text = "Message " + std::to_string(number) + " (values " + std::to_string(value1) + ", " +
           std::to_string(value2) + ").";
  return MessageBoxNum(window, text.c_str(), kCaption, style, number);
}

// Turns the answer into the Retry/Cancel codes: Yes gives IDRETRY, and every other result, a box
// that could not be shown included, gives IDCANCEL. A caller that loops on IDRETRY therefore stops
// unless the user asks to go on.
int CSP_LockedRetry(HWND window, int table) {
  // Asked as Yes/No so that every front end and answer file can give it.
  std::string text = "A record of the " + csp::TableName(table) +
                     " table is in use by another user or workstation.\n"
                     "Try again?";
  int answer = MessageBox(window, text.c_str(), "Record In Use", MB_YESNO | MB_ICONEXCLAMATION);
  return answer == IDYES ? IDRETRY : IDCANCEL;
}

// Shows the error both in words and as a number, because EngineErrorText has one phrase for all
// the errors it does not list.
void CSP_DBError(HWND window, int table, int error, int fileNumber) {
  std::string text = "A database error occurred in the " + csp::TableName(table) +
                     " table: " + csp::EngineErrorText(error) + " (error " + std::to_string(error) +
                     ", file " + std::to_string(fileNumber) + ").";
  MessageBox(window, text.c_str(), "Database Error", MB_OK | MB_ICONSTOP);
}

// Does not look for the database itself; the caller has already failed to find it. The text
// depends only on whether a data directory is configured, as the user has to do something
// different in each case.
void CSP_DBFindErr(HWND window) {
  std::string dir = csp::DataDir();
  std::string text;
  if (dir.empty())
    text =
        "No practice database was named.\nStart the program with --data DIR or set "
        "CUSPORA_DATA to the database directory.";
  else
    text = "The practice database was not found in " + dir +
           ".\nCheck the --data option or CUSPORA_DATA, or create a database there with "
           "\"cspdb init\".";
  MessageBox(window, text.c_str(), "Database Not Found", MB_OK | MB_ICONSTOP);
}

int CSP_PostalFormat(int which) {
  (void)which;  // the programs ask only for the workstation's convention
  // Without a country setting Country() gives 1, so the ZIP code format applies.
  switch (Country()) {
    case 1:
      return 0;  // ZIP code: 5 digits, or 5-4
    case 2:
      return 1;  // postal code: 3-3
    default:
      return 2;  // shown as stored
  }
}

// The result points to a string literal: it stays valid, and the caller must neither change nor
// free it. An unknown number gives an empty string, not null.
const char* CSP_GetString(int number) {
  struct Labels {
    const char* idNumber;
    const char* region;
    const char* postal;
    const char* idRadio;
  };
  static const Labels kUnitedStates = {"SS #", "State", "Zip Code", "&SS #"};
  static const Labels kCanada = {"SIN", "Province", "Postal Code", "S&IN"};
  static const Labels kOther = {"ID #", "", "Postal Code", "&ID #"};
  int country = Country();
  const Labels& l = country == 1 ? kUnitedStates : country == 2 ? kCanada : kOther;
  switch (number) {
    case 0:
      return l.idNumber;
    case 1:
      return l.region;
    case 2:
      return l.postal;
    case 10:
      return l.idRadio;
    default:
      return "";
  }
}
