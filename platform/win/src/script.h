// The answer-file language of the scripted front end (docs/scripting.md).
#pragma once

#include <string>
#include <vector>

namespace cspwin {

struct ScriptAction {
  enum Kind { Set, Type, Check, Uncheck, Select, Key, Press } kind = Set;
  int line = 0;
  int id = 0;
  std::string text;
  int index = 0;  // select
  int vk = 0;     // key
  std::string keyName;
};

struct ScriptStep {
  enum Kind { Message, Dialog, Abort, Command } kind = Message;
  int line = 0;
  // message
  int answer = 0;  // IDOK, IDCANCEL, IDYES, IDNO
  std::string text;
  bool substring = false;
  int number = -1;
  // "each message ...": answers every box that fits it for as long as such
  // boxes come (with the "each" steps next to it), then is passed over.
  bool each = false;
  // dialog and abort
  std::string title;
  std::vector<ScriptAction> actions;
  long after = 0;
  // command
  int command = 0;
};

struct Script {
  std::string source;
  std::vector<ScriptStep> steps;
};

// Parses an answer text; false with "SOURCE:LINE: message" on error.
bool ParseScript(const std::string& text, const std::string& source, Script& out,
                 std::string& error);
std::string DescribeStep(const ScriptStep& s);
std::string DescribeAction(const ScriptAction& a);

}  // namespace cspwin
