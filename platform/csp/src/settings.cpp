// The suite's settings and the settings of named applications, kept as INI
// files in the data directory: "settings.ini" for the suite and
// "<application>.ini" (lower case) for an application such as CUSPORA.
#include <cctype>
#include <cstring>
#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/csp/include/csp_internal.h"
#include "platform/csp/src/library.h"

namespace csp {

// DataDir() ends with a separator, so the file name can simply be appended. An empty result makes
// the reads below give their defaults and the writes return 0.
std::string SuiteSettingsFile() {
  std::string dir = DataDir();
  return dir.empty() ? "" : dir + "settings.ini";
}

// A null or empty name selects the default application; "Letters" gives "letters.ini". A name with
// any other character than letters, digits, "_" and "-" is refused, so it cannot lead out of the
// data directory.
std::string AppSettingsFile(const char* application) {
  std::string app = application && *application ? application : "CUSPORA";
  if (app.size() > 32) return "";
  std::string lower;
  for (char c : app) {
    // std::isalnum and std::tolower need a value in the range of unsigned char; a plain char may
    // be negative.
    unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_' && c != '-') return "";  // never a path
    lower += static_cast<char>(std::tolower(u));
  }
  std::string dir = DataDir();
  return dir.empty() ? "" : dir + lower + ".ini";
}

long NextSuiteCounter(const char* section, const char* key, long atLeast) {
  std::string file = SuiteSettingsFile();
  if (file.empty()) return 0;
  long value = 0;
  // The new value is worked out from the text that IniUpdate hands over, not from an earlier read,
  // since two programs reading first and writing later could take the same number. With atLeast
  // 10, a stored 7 gives 11 and a stored 12 gives 13; a missing or unreadable number counts as 0.
  auto update = [&](const std::string& old) -> std::string {
    long current = 0;
    if (auto v = ParseSettingInt(old)) current = *v;
    value = (current > atLeast ? current : atLeast) + 1;
    return std::to_string(value);
  };
  // IniUpdate runs before value is read, and a number that could not be stored is not given out.
  return IniUpdate(file, section, key, update) ? value : 0;
}

}  // namespace csp

namespace {

// The default covers every case without a usable number: no file, a null section or key, a missing
// key, or text that is not an integer.
int ReadInt(const std::string& file, const char* section, const char* key, int defaultValue) {
  if (file.empty() || !section || !key) return defaultValue;
  auto text = csp::IniRead(file, section, key);
  if (!text) return defaultValue;
  return csp::ParseSettingInt(*text).value_or(defaultValue);
}

// Starts from the default and replaces it when the key is found. Unlike the path functions it cuts
// a long value: "abcdef" with a size of 4 gives "abc" and returns 3. A result of size - 1 can
// therefore mean that the value was cut.
int ReadStr(const std::string& file, const char* section, const char* key, const char* defaultValue,
            char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::string value = defaultValue ? defaultValue : "";
  if (!file.empty() && section && key) {
    if (auto text = csp::IniRead(file, section, key)) value = *text;
  }
  size_t n = value.size() < static_cast<size_t>(size - 1) ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// An empty value is handed to IniWrite as null, so the callers cannot tell the two apart here.
// Returns 1 when written, otherwise 0.
int Write(const std::string& file, const char* section, const char* key, const char* value) {
  if (file.empty() || !section || !key) return 0;
  return csp::IniWrite(file, section, key, value && *value ? value : nullptr) ? 1 : 0;
}

}  // namespace

int CSP_ReadSettingInt(const char* section, const char* key, int defaultValue) {
  return ReadInt(csp::SuiteSettingsFile(), section, key, defaultValue);
}

// The temporary string lives until the call has ended, so the pointer to its text stays valid for
// Write.
int CSP_WriteSettingInt(const char* section, const char* key, int value) {
  return Write(csp::SuiteSettingsFile(), section, key, std::to_string(value).c_str());
}

int CSP_ReadSettingStr(const char* section, const char* key, const char* defaultValue, char* buffer,
                       int size) {
  return ReadStr(csp::SuiteSettingsFile(), section, key, defaultValue, buffer, size);
}

int CSP_WriteSettingStr(const char* section, const char* key, const char* value) {
  return Write(csp::SuiteSettingsFile(), section, key, value);
}

int CSP_ReadAppSettingInt(const char* section, const char* key, int defaultValue,
                          const char* application) {
  return ReadInt(csp::AppSettingsFile(application), section, key, defaultValue);
}

// A name that AppSettingsFile refuses gives an empty path, so nothing is written and the result is
// 0.
int CSP_WriteAppSettingInt(const char* section, const char* key, int value,
                           const char* application) {
  return Write(csp::AppSettingsFile(application), section, key, std::to_string(value).c_str());
}

// A refused application name is not reported: the buffer simply gets the default, as it does for a
// missing key.
int CSP_ReadAppSettingStr(const char* section, const char* key, const char* defaultValue,
                          char* buffer, int size, const char* application) {
  return ReadStr(csp::AppSettingsFile(application), section, key, defaultValue, buffer, size);
}

int CSP_WriteAppSettingStr(const char* section, const char* key, const char* value,
                           const char* application) {
  return Write(csp::AppSettingsFile(application), section, key, value);
}
