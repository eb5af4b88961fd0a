// Settings files: small INI files rewritten whole under a lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/csp/include/csp_internal.h"

namespace csp {
namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Splits a file into lines without their line ends ("\r\n" or "\n").
std::vector<std::string> ReadLines(const std::string& file, bool* ok) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  *ok = true;
  // A file that does not exist counts as an empty one, which lets IniModify create it. Any other
  // open error clears ok, and IniModify then stops before it writes.
  if (!in) {
    *ok = (errno == ENOENT);
    return lines;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (in.bad()) *ok = false;
  return lines;
}

// "[Name]" gives Name; anything else gives nothing.
std::optional<std::string> SectionOf(const std::string& line) {
  std::string t = Trim(line);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return Trim(t.substr(1, t.size() - 2));
  return std::nullopt;
}

bool IsComment(const std::string& line) {
  std::string t = Trim(line);
  return t.empty() || t[0] == ';' || t[0] == '#';
}

// The key of a "key=value" line, and where its value begins.
bool SplitEntry(const std::string& line, std::string* key, size_t* valueAt) {
  if (IsComment(line) || SectionOf(line)) return false;
  // Only the first '=' splits, and the value keeps its blanks: " name = x" gives the key "name"
  // and valueAt 7, so the value is " x".
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(line.substr(0, eq));
  *valueAt = eq + 1;
  return true;
}

}  // namespace

bool IniNameOk(const std::string& name, bool isSection) {
  std::string t = Trim(name);
  // Names are trimmed when a line is read back, so one with outer blanks would not match its own
  // entry and each write would add another.
  if (t.empty() || t != name) return false;
  for (char c : name) {
    if (c == '\n' || c == '\r' || c == '\0') return false;
    if (isSection ? (c == ']' || c == '[') : (c == '=')) return false;
  }
  // Such a first character would turn the entry into something else on reading: ";x=1" is a
  // comment, and the key "[x" with the value "y]" makes "[x=y]", a section header.
  if (!isSection && (name[0] == '[' || name[0] == ';' || name[0] == '#')) return false;
  return true;
}

// A line break would split the value over two lines, and the second could read as an entry or a
// section of its own.
bool IniValueOk(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos;
}

// Takes a whole decimal int with blanks around it: " 42 " gives 42, while "12abc", "" and
// "3000000000" give nothing. errno is cleared first because strtol sets it on overflow but does
// not reset it on success.
std::optional<int> ParseSettingInt(const std::string& text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(t.c_str(), &end, 10);
  if (end == t.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
    return std::nullopt;
  return static_cast<int>(v);
}

std::optional<std::string> IniRead(const std::string& file, const std::string& section,
                                   const std::string& key) {
  bool ok = false;
  std::vector<std::string> lines = ReadLines(file, &ok);
  bool inSection = false;
  for (const std::string& line : lines) {
    if (auto s = SectionOf(line)) {
      inSection = EqualNoCase(*s, section);
      continue;
    }
    std::string k;
    size_t at = 0;
    if (inSection && SplitEntry(line, &k, &at) && EqualNoCase(k, key)) return line.substr(at);
  }
  return std::nullopt;
}

// A null value removes the key, while "" keeps it with an empty value.
bool IniWrite(const std::string& file, const std::string& section, const std::string& key,
              const char* value) {
  if (value && !IniValueOk(value)) return false;
  std::optional<std::string> wanted;
  if (value) wanted = value;
  return IniModify(
      file, section, key,
      [&](const std::optional<std::string>&) -> std::optional<std::string> { return wanted; });
}

// The callback sees "" both for a missing key and for an empty value. It cannot remove the key,
// since whatever it returns is written.
bool IniUpdate(const std::string& file, const std::string& section, const std::string& key,
               const std::function<std::string(const std::string& old)>& update) {
  return IniModify(file, section, key,
                   [&](const std::optional<std::string>& old) -> std::optional<std::string> {
                     return update(old.value_or(""));
                   });
}

// Reads, changes and rewrites the file under one lock, so writers that take the same lock do not
// undo each other's changes. change gets nothing when the key is missing, returns nothing to
// remove it, and runs with the lock held. A refused name or value, a lock not gained or a failed
// read returns false with the file untouched.
bool IniModify(
    const std::string& file, const std::string& section, const std::string& key,
    const std::function<std::optional<std::string>(const std::optional<std::string>& old)>&
        change) {
  if (!IniNameOk(section, true) || !IniNameOk(key, false)) return false;

  // Settings name patients (recently viewed ones): a new settings file and
  // its lock file are owner-only; an existing file keeps its mode.
  FileLock lock(file + ".lock", 0600);
  if (!lock.held()) return false;

  bool ok = false;
  std::vector<std::string> lines = ReadLines(file, &ok);
  if (!ok) return false;  // never replace a file that could not be read whole

  // Find the section and the key.
  int sectionLine = -1, sectionEnd = static_cast<int>(lines.size()), keyLine = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (auto s = SectionOf(lines[i])) {
      // The next header, whatever its name, closes the section, so sectionEnd is the index just
      // after its last line. A section that runs to the end of the file keeps lines.size().
      if (sectionLine >= 0) {
        sectionEnd = i;
        break;
      }
      if (EqualNoCase(*s, section)) sectionLine = i;
      continue;
    }
    std::string k;
    size_t at = 0;
    if (sectionLine >= 0 && SplitEntry(lines[i], &k, &at) && EqualNoCase(k, key)) keyLine = i;
  }

  std::optional<std::string> oldValue;
  if (keyLine >= 0) {
    std::string k;
    size_t at = 0;
    SplitEntry(lines[keyLine], &k, &at);
    oldValue = lines[keyLine].substr(at);
  }
  std::optional<std::string> value = change(oldValue);
  if (value && !IniValueOk(*value)) return false;

  if (!value) {
    if (keyLine < 0) return true;  // nothing to remove
    lines.erase(lines.begin() + keyLine);
  } else {
    std::string entry = key + "=" + *value;
    if (keyLine >= 0) {
      lines[keyLine] = entry;
    } else if (sectionLine >= 0) {
      // After the section's last entry, before blank lines that separate it
      // from the next section.
      int at = sectionEnd;
      while (at - 1 > sectionLine && Trim(lines[at - 1]).empty()) --at;
      // With the header at index 0, entries at 1 and 2, a blank at 3 and the next header at 4, at
      // moves from 4 to 3 and the entry lands above the blank.
      lines.insert(lines.begin() + at, entry);
    } else {
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
      lines.push_back("[" + section + "]");
      lines.push_back(entry);
    }
  }

  std::string text;
  // Lines that came with "\n" alone are converted here on the first change, and the last line gets
  // a line end as well.
  for (const std::string& line : lines) text += line + "\r\n";

  return ReplaceFile(file, text, 0600, /*keepMode=*/true);
}

}  // namespace csp
