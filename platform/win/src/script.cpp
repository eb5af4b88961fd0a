// Parser of answer files.
#include "platform/win/src/script.h"

#include <windows.h>

#include <sstream>

#include "platform/win/src/desk.h"
#include "platform/win/src/text.h"

namespace cspwin {

namespace {

// Turns an answer text into a list of steps, line by line, and turns steps and actions back into
// short text for messages. ParseScript splits a line into tokens; an unindented line starts a
// step, and an indented one adds an action to the dialog step before it. The first bad line ends
// the parse, with its source and line number in the error. DescribeStep and DescribeAction rebuild
// the wording from the parsed fields, so no copy of the line is kept.
struct KeyName {
  const char* name;
  int vk;
};

// Names are matched without regard to case, and the spelling here is what a parsed action keeps
// for its description. No code in the table is 0, so ParseScript can take a vk of 0 as the sign of
// an unknown name.
const KeyName kKeys[] = {{"Enter", VK_RETURN},   {"Escape", VK_ESCAPE}, {"Tab", VK_TAB},
                         {"Up", VK_UP},          {"Down", VK_DOWN},     {"PageUp", VK_PRIOR},
                         {"PageDown", VK_NEXT},  {"Home", VK_HOME},     {"End", VK_END},
                         {"Left", VK_LEFT},      {"Right", VK_RIGHT},   {"Space", VK_SPACE},
                         {"Backspace", VK_BACK}, {"Delete", VK_DELETE}};

// Accepts an unquoted number from -1 to 0xFFFF and leaves id untouched on failure. -1 passes
// because a control template has that id by default.
bool Id(const Token& t, int& id) {
  long v;
  if (t.quoted || !ParseInt(t.text, v) || v < -1 || v > 0xFFFF) return false;
  id = static_cast<int>(v);
  return true;
}

}  // namespace

bool ParseScript(const std::string& text, const std::string& source, Script& out,
                 std::string& error) {
  out.source = source;
  // After an error, out holds the steps read before the bad line, so a caller has to go by the
  // return value.
  out.steps.clear();
  // Editors on Windows may start the file with a byte-order mark.
  std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
  std::string line;
  int lineNo = 0;
  // Sets error and returns false, so a bad line can be left with a single return. lineNo is
  // captured by reference and counts blank lines too, so it agrees with the line an editor shows.
  auto fail = [&](const std::string& what) {
    error = source + ":" + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    std::vector<Token> t;
    std::string err;
    if (!TokenizeLine(line, true, t, err)) return fail(err);
    if (t.empty()) continue;
    // A line that gave a token can't be empty, so line[0] exists.
    bool indented = line[0] == ' ' || line[0] == '\t';
    const std::string& w = t[0].text;
    if (t[0].quoted) return fail("a line must start with a keyword");
    if (indented) {
      if (out.steps.empty() || out.steps.back().kind != ScriptStep::Dialog)
        return fail("an indented action must follow a dialog step");
      ScriptAction a;
      a.line = lineNo;
      // The id is checked before the action word, so an unknown word without an id is reported as
      // lacking the id.
      if (t.size() < 2 || !Id(t[1], a.id)) return fail("\"" + w + "\" needs a control id");
      if (w == "set" || w == "type") {
        if (t.size() != 3 || !t[2].quoted) return fail(w + " needs: " + w + " ID \"text\"");
        a.kind = w == "set" ? ScriptAction::Set : ScriptAction::Type;
        a.text = t[2].text;
      } else if (w == "check" || w == "uncheck" || w == "press") {
        if (t.size() != 2) return fail(w + " needs: " + w + " ID");
        a.kind = w == "check"     ? ScriptAction::Check
                 : w == "uncheck" ? ScriptAction::Uncheck
                                  : ScriptAction::Press;
      } else if (w == "select") {
        long v;
        if (t.size() != 3 || t[2].quoted || !ParseInt(t[2].text, v) || v < 0 || v > 1000000)
          return fail("select needs: select ID INDEX (0 or more)");
        a.kind = ScriptAction::Select;
        a.index = static_cast<int>(v);
      } else if (w == "key") {
        if (t.size() != 3 || t[2].quoted) return fail("key needs: key ID NAME");
        a.kind = ScriptAction::Key;
        for (const KeyName& k : kKeys)
          if (CompareNoCase(k.name, t[2].text) == 0) {
            a.vk = k.vk;
            a.keyName = k.name;
          }
        if (!a.vk) return fail("unknown key \"" + t[2].text + "\"");
      } else {
        return fail("unknown dialog action \"" + w + "\"");
      }
      out.steps.back().actions.push_back(a);
      continue;
    }
    ScriptStep s;
    s.line = lineNo;
    if (w == "each") {
      if (t.size() < 2 || t[1].quoted || t[1].text != "message")
        return fail("each needs a message step: each message ANSWER \"TEXT\"");
      s.each = true;
      // Drops the leading word, so the message code finds the same token positions with and
      // without it: each message OK "Saved" has four tokens and goes on with three. The erase
      // invalidates w, so the next test reads t[0] itself; as that word is known to be message
      // here, no later branch reads w.
      t.erase(t.begin());
    }
    if (t[0].text == "message") {
      s.kind = ScriptStep::Message;
      if (t.size() != 3)
        return fail("message needs: message ANSWER \"TEXT\" (or ~\"TEXT\" or #NUMBER)");
      const std::string& a = t[1].text;
      if (a == "OK")
        s.answer = IDOK;
      else if (a == "Cancel")
        s.answer = IDCANCEL;
      else if (a == "Yes")
        s.answer = IDYES;
      else if (a == "No")
        s.answer = IDNO;
      else
        return fail("the answer must be OK, Cancel, Yes or No, not \"" + a + "\"");
      if (t[1].quoted) return fail("the answer is a word, not a quoted text");
      if (t[2].quoted) {
        s.text = t[2].text;
        s.substring = t[2].tilde;
        // A tilde just inside the quotes means the same as one before them: "~disk" becomes a
        // search for disk.
        if (!s.substring && !s.text.empty() && s.text[0] == '~') {
          s.substring = true;
          s.text = s.text.substr(1);
        }
      } else if (t[2].text.size() > 1 && t[2].text[0] == '#') {
        long v;
        // #12 gives number 12. It must be above 0 because number > 0 is the test for a step that
        // goes by number.
        if (!ParseInt(t[2].text.substr(1), v) || v <= 0)
          return fail("bad message number " + t[2].text);
        s.number = static_cast<int>(v);
      } else {
        return fail("the message text must be quoted");
      }
    } else if (w == "dialog") {
      s.kind = ScriptStep::Dialog;
      if (t.size() != 2 || !t[1].quoted) return fail("dialog needs: dialog \"TITLE\"");
      s.title = t[1].text;
      s.substring = t[1].tilde;
    } else if (w == "abort") {
      s.kind = ScriptStep::Abort;
      // The size test comes first, since the rest of the condition reads t[1] to t[3]. N may be 0.
      if (t.size() != 4 || !t[1].quoted || t[2].text != "after" || t[3].quoted ||
          !ParseInt(t[3].text, s.after) || s.after < 0)
        return fail("abort needs: abort \"TITLE\" after N");
      s.title = t[1].text;
      s.substring = t[1].tilde;
    } else if (w == "command") {
      s.kind = ScriptStep::Command;
      long v;
      // The upper limit is what the low word of WM_COMMAND's wParam can carry.
      if (t.size() != 2 || t[1].quoted || !ParseInt(t[1].text, v) || v < 0 || v > 0xFFFF)
        return fail("command needs: command N (0 to 65535)");
      s.command = static_cast<int>(v);
    } else {
      return fail("unknown step \"" + w + "\"");
    }
    out.steps.push_back(std::move(s));
  }
  return true;
}

// Shows just the fields that the kind uses. A key appears in the table's spelling, so key 5 enter
// reads key 5 Enter.
std::string DescribeAction(const ScriptAction& a) {
  std::string id = std::to_string(a.id);
  switch (a.kind) {
    case ScriptAction::Set:
      return "set " + id + " " + Quote(a.text);
    case ScriptAction::Type:
      return "type " + id + " " + Quote(a.text);
    case ScriptAction::Check:
      return "check " + id;
    case ScriptAction::Uncheck:
      return "uncheck " + id;
    case ScriptAction::Select:
      return "select " + id + " " + std::to_string(a.index);
    case ScriptAction::Key:
      return "key " + id + " " + a.keyName;
    case ScriptAction::Press:
      return "press " + id;
  }
  return "";
}

// For a message step a number takes the place of the text, the same precedence that matching uses.
std::string DescribeStep(const ScriptStep& s) {
  switch (s.kind) {
    case ScriptStep::Message:
      if (s.number > 0) return "message #" + std::to_string(s.number);
      return std::string("message ") + (s.substring ? "~" : "") + Quote(s.text);
    case ScriptStep::Dialog:
      return std::string("dialog ") + (s.substring ? "~" : "") + Quote(s.title);
    case ScriptStep::Abort:
      return "abort " + Quote(s.title) + " after " + std::to_string(s.after);
    case ScriptStep::Command:
      return "command " + std::to_string(s.command);
  }
  return "";
}

}  // namespace cspwin
