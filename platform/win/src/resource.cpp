// The resource format: menus and dialog templates as text, registered per
// module (the program's own, or a library's through RegisterResourceModule).
#include "platform/win/src/resource.h"

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "platform/win/include/winext.h"
#include "platform/win/src/desk.h"
#include "platform/win/src/text.h"

namespace cspwin {
namespace {

// Turns resource text into menu and dialog templates and keeps them per module, to be found by
// instance handle and name or number. Parser reads the text into a ResourceSet, and AddTo merges
// that set into a Module only if the whole text parsed and nothing clashes. The shared state is
// the Registry behind Reg(): program texts wait in pending until LoadProgramResources parses them
// into module 0, while RegisterResourceModule parses at once. Handles are computed from a module's
// index, so modules must keep their places in the vector.
struct Flag {
  const char* name;
  DWORD set;
  DWORD clear;
};

// Style words of controls and dialogs.
const Flag kFlags[] = {
    {"visible", WS_VISIBLE, 0},
    {"hidden", 0, WS_VISIBLE},
    {"disabled", WS_DISABLED, 0},
    {"tabstop", WS_TABSTOP, 0},
    {"notabstop", 0, WS_TABSTOP},
    {"group", WS_GROUP, 0},
    {"border", WS_BORDER, 0},
    {"noborder", 0, WS_BORDER},
    {"vscroll", WS_VSCROLL, 0},
    {"hscroll", WS_HSCROLL, 0},
    {"popup", WS_POPUP, 0},
    {"child", WS_CHILD, 0},
    {"caption", WS_CAPTION, 0},
    {"sysmenu", WS_SYSMENU, 0},
    {"modalframe", DS_MODALFRAME, 0},
    {"setfont", DS_SETFONT, 0},
    {"password", ES_PASSWORD, 0},
    {"uppercase", ES_UPPERCASE, 0},
    {"lowercase", ES_LOWERCASE, 0},
    {"readonly", ES_READONLY, 0},
    {"multiline", ES_MULTILINE, 0},
    {"number", ES_NUMBER, 0},
    {"autohscroll", ES_AUTOHSCROLL, 0},
    {"autovscroll", ES_AUTOVSCROLL, 0},
    {"sort", LBS_SORT, 0},
    {"notify", LBS_NOTIFY, 0},
    {"nonotify", 0, LBS_NOTIFY},
    {"usetabstops", LBS_USETABSTOPS, 0},
    {"noredraw", LBS_NOREDRAW, 0},
    {"wantkeyboardinput", LBS_WANTKEYBOARDINPUT, 0},
};

// style is only the starting point: the words at the end of a control's line are applied on top,
// so an edit with "noborder" loses its default WS_BORDER.
struct KindInfo {
  const char* word;
  const char* cls;
  DWORD style;
};

// Control statements and their classes and default styles.
const KindInfo kKinds[] = {
    {"ltext", "STATIC", SS_LEFT | WS_GROUP},
    {"ctext", "STATIC", SS_CENTER | WS_GROUP},
    {"rtext", "STATIC", SS_RIGHT | WS_GROUP},
    {"edit", "EDIT", ES_LEFT | WS_BORDER | WS_TABSTOP},
    {"pushbutton", "BUTTON", BS_PUSHBUTTON | WS_TABSTOP},
    {"defpushbutton", "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP},
    {"checkbox", "BUTTON", BS_CHECKBOX | WS_TABSTOP},
    {"autocheckbox", "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP},
    {"radiobutton", "BUTTON", BS_RADIOBUTTON},
    {"autoradiobutton", "BUTTON", BS_AUTORADIOBUTTON},
    {"groupbox", "BUTTON", BS_GROUPBOX},
    {"listbox", "LISTBOX", LBS_NOTIFY | WS_BORDER | WS_TABSTOP},
    {"vscrollbar", "SCROLLBAR", SBS_VERT},
    {"hscrollbar", "SCROLLBAR", SBS_HORZ},
};

// A recursive descent parser. All levels share index_, so a nested body takes up reading where its
// caller stopped and consumes the lines up to its own "end". One Parser serves one text, as the
// position is not reset.
class Parser {
 public:
  Parser(const std::string& text, const std::string& source) : source_(source) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines_.push_back(line);
  }

  // On failure out may already hold the templates that came before the bad line, so a caller that
  // needs all or nothing must pass a scratch set, as AddTo does.
  bool Run(ResourceSet& out, std::string& error) {
    if (Body(out)) return true;
    error = error_;
    return false;
  }

 private:
  bool Body(ResourceSet& out) {
    std::vector<Token> t;
    while (Next(t)) {
      const std::string& w = t[0].text;
      if (w == "menu" && !t[0].quoted) {
        MenuTemplate m;
        if (t.size() != 2 || !Name(t[1], m.name, m.number))
          return Fail("menu needs a name or number");
        if (!MenuBody(m.items, false)) return false;
        // Checked after the body has been read, so the error names the line of the closing "end".
        for (auto& old : out.menus)
          if (SameName(old.name, old.number, m.name, m.number)) return Fail("menu defined twice");
        out.menus.push_back(std::move(m));
      } else if (w == "dialog" && !t[0].quoted) {
        DialogTemplate d;
        if (t.size() != 6 || !Name(t[1], d.name, d.number) || !Rect(t, 2, d.x, d.y, d.w, d.h))
          return Fail("dialog needs: dialog NAME X Y WIDTH HEIGHT");
        // The default for a dialog without a style statement.
        d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        if (!DialogBody(d)) return false;
        for (auto& old : out.dialogs)
          if (SameName(old.name, old.number, d.name, d.number)) return Fail("dialog defined twice");
        out.dialogs.push_back(std::move(d));
      } else {
        return Fail("expected \"menu\" or \"dialog\", found \"" + w + "\"");
      }
    }
    // Next returns false both at the end of the text and on a bad line; only error_ tells the two
    // apart.
    if (!error_.empty()) return false;
    return true;
  }

  // Returns false so that callers can record the error and leave in one statement. A second call
  // would replace the first message, which is why some callers test error_ first.
  bool Fail(const std::string& what) {
    error_ = source_ + ":" + std::to_string(lineNo_) + ": " + what;
    return false;
  }
  // A number of 0 or more is the identity, and the names are then ignored. A numbered template
  // therefore never equals a named one, whose number is negative; two named ones compare without
  // regard to case.
  static bool SameName(const std::string& a, int an, const std::string& b, int bn) {
    if (an >= 0 || bn >= 0) return an == bn;
    return Upper(a) == Upper(b);
  }

  // Reads the next non-empty line's tokens; false at the end or on error.
  bool Next(std::vector<Token>& t) {
    while (index_ < lines_.size()) {
      // index_ moves to the next line while lineNo_ takes the same value as a count from 1, so the
      // line just read is lines_[index_ - 1]. At the end of the text lineNo_ stays on the last
      // line, where a missing "end" is reported.
      lineNo_ = static_cast<int>(++index_);
      std::string err;
      if (!TokenizeLine(lines_[index_ - 1], false, t, err)) {
        Fail(err);
        return false;
      }
      if (!t.empty()) return true;
    }
    return false;
  }

  // An unquoted number from 0 to 65535 identifies the template by number. Other text, including a
  // quoted "12", is a name and leaves number as it was; SameName and Matches take a negative
  // number to mean a named template.
  bool Name(const Token& t, std::string& name, int& number) {
    long v;
    if (!t.quoted && ParseInt(t.text, v)) {
      if (v < 0 || v > 0xFFFF) return false;
      number = static_cast<int>(v);
      return true;
    }
    if (t.text.empty()) return false;
    name = t.text;
    return true;
  }

  bool Int(const Token& t, int& out) {
    long v;
    // The range covers both signed and unsigned 16-bit notation, so -1 and 65535 are both accepted
    // and stay different values.
    if (t.quoted || !ParseInt(t.text, v) || v < -32768 || v > 0xFFFF) return false;
    out = static_cast<int>(v);
    return true;
  }

  // Positions may be negative, sizes may not. The four values start at token at.
  bool Rect(const std::vector<Token>& t, size_t at, int& x, int& y, int& w, int& h) {
    if (t.size() < at + 4) return false;
    return Int(t[at], x) && Int(t[at + 1], y) && Int(t[at + 2], w) && Int(t[at + 3], h) && w >= 0 &&
           h >= 0;
  }

  // Applies the words from left to right onto the style passed in, so a later word overrides an
  // earlier one: "border noborder" ends without a border.
  bool Flags(const std::vector<Token>& t, size_t from, DWORD& style) {
    for (size_t i = from; i < t.size(); ++i) {
      if (t[i].quoted) return Fail("a style word cannot be quoted");
      long v;
      // A number is combined as raw style bits; it can set bits but not clear them.
      if (ParseInt(t[i].text, v)) {
        style |= static_cast<DWORD>(v);
        continue;
      }
      bool found = false;
      for (const Flag& f : kFlags)
        if (t[i].text == f.name) {
          style = (style | f.set) & ~f.clear;
          found = true;
        }
      if (!found) return Fail("unknown style word \"" + t[i].text + "\"");
    }
    return true;
  }

  // Fills items until the matching "end". A popup recurses with its own list, so each popup needs
  // an "end" besides the menu's. inPopup only selects the wording of the error.
  bool MenuBody(std::vector<MenuItemTemplate>& items, bool inPopup) {
    std::vector<Token> t;
    while (Next(t)) {
      const std::string& w = t[0].text;
      if (w == "end" && t.size() == 1) return true;
      MenuItemTemplate item;
      if (w == "separator" && t.size() == 1) {
        item.separator = true;
      } else if (w == "popup") {
        if (t.size() < 2 || !t[1].quoted) return Fail("popup needs a quoted text");
        item.popup = true;
        item.text = t[1].text;
        for (size_t i = 2; i < t.size(); ++i) {
          if (t[i].text == "grayed")
            item.flags |= MF_GRAYED;
          else
            return Fail("unknown menu word \"" + t[i].text + "\"");
        }
        if (!MenuBody(item.items, true)) return false;
      } else if (w == "item") {
        if (t.size() < 3 || !Int(t[1], item.id) || !t[2].quoted)
          return Fail("item needs: item ID \"TEXT\"");
        item.text = t[2].text;
        for (size_t i = 3; i < t.size(); ++i) {
          if (t[i].text == "grayed")
            item.flags |= MF_GRAYED;
          else
            return Fail("unknown menu word \"" + t[i].text + "\"");
        }
      } else {
        return Fail("expected item, popup, separator or end in a menu, found \"" + w + "\"");
      }
      items.push_back(std::move(item));
    }
    // Lines ran out before "end". If Next stopped on a bad line instead, its message is kept.
    if (error_.empty()) Fail(inPopup ? "popup without end" : "menu without end");
    return false;
  }

  bool DialogBody(DialogTemplate& d) {
    std::vector<Token> t;
    while (Next(t)) {
      const std::string& w = t[0].text;
      if (w == "end" && t.size() == 1) return true;
      if (w == "caption") {
        if (t.size() != 2 || !t[1].quoted) return Fail("caption needs one quoted text");
        d.caption = t[1].text;
      } else if (w == "style") {
        // A style statement replaces the default style, and an earlier style statement, instead of
        // adding to it.
        d.style = 0;
        if (t.size() < 2 || !Flags(t, 1, d.style))
          return error_.empty() ? Fail("style needs words") : false;
      } else if (w == "font") {
        if (t.size() != 3 || !t[1].quoted || !Int(t[2], d.fontSize))
          return Fail("font needs: font \"FACE\" SIZE");
        d.font = t[1].text;
      } else {
        ControlTemplate c;
        size_t at = 1;
        if (w == "control") {
          if (t.size() < 2 || !t[1].quoted || t[1].text.empty())
            return Fail("control needs a quoted class name");
          // The class name is put in capitals, the form the names in kKinds have.
          c.className = Upper(t[1].text);
          c.style = WS_TABSTOP;
          // The quoted class takes one more token, so everything after it shifts by one.
          at = 2;
        } else {
          const KindInfo* k = nullptr;
          for (const KindInfo& ki : kKinds)
            if (w == ki.word) k = &ki;
          if (!k) return Fail("unknown dialog statement \"" + w + "\"");
          c.className = k->cls;
          c.style = k->style;
        }
        // With at = 1, as in: edit 101 "" 10 20 60 12 noborder, the id is token 1, the text token
        // 2, the rectangle tokens 3 to 6, and style words start at token 7, which is at + 6.
        if (t.size() < at + 6 || !Int(t[at], c.id) || !t[at + 1].quoted ||
            !Rect(t, at + 2, c.x, c.y, c.w, c.h))
          return Fail(w + " needs: ID \"TEXT\" X Y WIDTH HEIGHT [STYLE...]");
        c.text = t[at + 1].text;
        // Must come before Flags, so that "hidden" can still take WS_VISIBLE away.
        c.style |= WS_CHILD | WS_VISIBLE;
        if (!Flags(t, at + 6, c.style)) return false;
        // Ids must be unique within a dialog, except -1 and 65535, which may be shared by controls
        // nobody looks up by id.
        for (auto& old : d.controls)
          if (old.id == c.id && c.id != -1 && c.id != 0xFFFF)
            return Fail("control id " + std::to_string(c.id) + " used twice");
        d.controls.push_back(std::move(c));
      }
    }
    if (error_.empty()) Fail("dialog without end");
    return false;
  }

  std::string source_;
  std::vector<std::string> lines_;
  size_t index_ = 0;
  int lineNo_ = 0;
  std::string error_;
};

struct Module {
  std::string name;
  ResourceSet set;
  std::vector<std::string> texts;  // what was registered, so that a repeat is harmless
};

struct Registry {
  // Held by pointer, so a Module stays at its address when the vector grows.
  std::vector<std::unique_ptr<Module>> modules;  // index 0 is the program
  std::vector<std::pair<std::string, std::string>> pending;
  Registry() { modules.push_back(std::make_unique<Module>()); }
};

// Built on first use, so it is ready even for a call made during static initialisation.
Registry& Reg() {
  static Registry r;
  return r;
}

// Index 0 gives 0x400000 and index 2 gives 0x420000. ModuleOf reverses this, so both must use the
// same base and step.
HINSTANCE HandleOf(size_t index) {
  return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000 + index * 0x10000));
}

Module* ModuleOf(HINSTANCE h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  // Rejects values that HandleOf cannot produce, including a null handle: a null instance does not
  // mean the program.
  if (v < 0x400000 || (v - 0x400000) % 0x10000 != 0) return nullptr;
  size_t i = (v - 0x400000) / 0x10000;
  auto& r = Reg();
  return i < r.modules.size() ? r.modules[i].get() : nullptr;
}

bool Matches(const std::string& name, int number, LPCSTR wanted) {
  // The wanted name comes in three forms: a number packed in the pointer, a string such as "#12",
  // or a plain name. The packed form must be tested first, because such a pointer must not be read
  // as text.
  if (IS_INTRESOURCE(wanted))
    return number == static_cast<int>(reinterpret_cast<uintptr_t>(wanted));
  if (wanted[0] == '#') {
    long v;
    return ParseInt(wanted + 1, v) && v == number;
  }
  return number < 0 && Upper(name) == Upper(wanted);
}

bool AddTo(Module& m, const std::string& text, const std::string& source, std::string& error) {
  // The text is parsed into a separate set and each clash is looked for before anything moves, so
  // a failure leaves the module as it was.
  ResourceSet set;
  Parser p(text, source);
  if (!p.Run(set, error)) return false;
  for (auto& menu : set.menus) {
    for (auto& old : m.set.menus)
      if (Upper(old.name) == Upper(menu.name) && old.number == menu.number) {
        error = source + ": menu " +
                (menu.number >= 0 ? "#" + std::to_string(menu.number) : menu.name) +
                " is already registered";
        return false;
      }
  }
  for (auto& d : set.dialogs) {
    for (auto& old : m.set.dialogs)
      if (Upper(old.name) == Upper(d.name) && old.number == d.number) {
        error = source + ": dialog " + (d.number >= 0 ? "#" + std::to_string(d.number) : d.name) +
                " is already registered";
        return false;
      }
  }
  for (auto& menu : set.menus) m.set.menus.push_back(std::move(menu));
  for (auto& d : set.dialogs) m.set.dialogs.push_back(std::move(d));
  return true;
}

}  // namespace

// Parses without touching the registry.
bool ParseResources(const std::string& text, const std::string& source, ResourceSet& out,
                    std::string& error) {
  Parser p(text, source);
  return p.Run(out, error);
}

// The result points into the module's vector, so registering more resources for that module can
// invalidate it. The same holds for FindMenuTemplate.
const DialogTemplate* FindDialogTemplate(HINSTANCE instance, LPCSTR name) {
  Module* m = ModuleOf(instance);
  if (!m || !name) return nullptr;
  for (auto& d : m->set.dialogs)
    if (Matches(d.name, d.number, name)) return &d;
  return nullptr;
}

const MenuTemplate* FindMenuTemplate(HINSTANCE instance, LPCSTR name) {
  Module* m = ModuleOf(instance);
  if (!m || !name) return nullptr;
  for (auto& d : m->set.menus)
    if (Matches(d.name, d.number, name)) return &d;
  return nullptr;
}

std::string ResourceName(LPCSTR name) {
  // Null must be tested first, or it would be printed as number 0.
  if (!name) return "(none)";
  if (IS_INTRESOURCE(name))
    return std::string("#").append(std::to_string(reinterpret_cast<uintptr_t>(name)));
  return name;
}

// A text that fails is reported and left out as a whole, while the others still load.
bool LoadProgramResources() {
  auto& r = Reg();
  bool ok = true;
  for (auto& [file, text] : r.pending) {
    std::string error;
    if (!AddTo(*r.modules[0], text, file, error)) {
      fprintf(stderr, "resource error: %s\n", error.c_str());
      ok = false;
    }
  }
  // Failed texts are dropped too, so a second call does not try them again.
  r.pending.clear();
  return ok;
}

}  // namespace cspwin

using namespace cspwin;

HINSTANCE ProgramInstance() { return HandleOf(0); }

// Only queues copies of the text; syntax errors and clashes come to light in LoadProgramResources.
int AddProgramResources(const char* fileName, const char* resourceText) {
  Reg().pending.emplace_back(fileName ? fileName : "", resourceText ? resourceText : "");
  return 1;
}

HINSTANCE RegisterResourceModule(const char* moduleName, const char* resourceText) {
  if (!moduleName || !resourceText) return nullptr;
  auto& r = Reg();
  size_t index = 0;
  for (; index < r.modules.size(); ++index)
    if (index > 0 && r.modules[index]->name == moduleName) break;
  if (index == r.modules.size()) {
    auto m = std::make_unique<Module>();
    m->name = moduleName;
    // A trial parse before the module is added, so that bad text does not leave an empty module
    // behind under this name.
    ResourceSet check;
    std::string error;
    if (!ParseResources(resourceText, moduleName, check, error)) {
      fprintf(stderr, "resource error: %s\n", error.c_str());
      return nullptr;
    }
    r.modules.push_back(std::move(m));
  }
  // Registering identical text again returns the same handle; without this test AddTo would reject
  // it as already registered.
  for (auto& t : r.modules[index]->texts)
    if (t == resourceText) return HandleOf(index);
  std::string error;
  if (!AddTo(*r.modules[index], resourceText, moduleName, error)) {
    fprintf(stderr, "resource error: %s\n", error.c_str());
    return nullptr;
  }
  // Recorded only after success, so a text that failed is tried afresh next time.
  r.modules[index]->texts.push_back(resourceText);
  return HandleOf(index);
}
