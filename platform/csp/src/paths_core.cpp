// Path helpers: directories with their separator, defaults beside the data
// directory, and the suite's fixed drive paths mapped under a drive root.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/csp/include/csp_internal.h"

namespace csp {

std::string WithSeparator(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

namespace {

// The directory that holds dir ("a/b/" gives "a/"; "b" gives "./").
std::string ParentOf(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  size_t slash = d.find_last_of('/');
  if (slash == std::string::npos) return "./";
  if (slash == 0) return "/";
  return d.substr(0, slash + 1);
}

}  // namespace

std::string DefaultExportDir(const std::string& dataDir) {
  if (dataDir.empty()) return "";
  return ParentOf(dataDir) + "export/";
}

std::string DefaultDriveDir(const std::string& dataDir) {
  if (dataDir.empty()) return "";
  return ParentOf(dataDir) + "drive_c/";
}

std::optional<std::string> MapDrivePath(const std::string& root, const std::string& suitePath) {
  if (root.empty()) return std::nullopt;
  std::string p = suitePath;
  // Only drive C: exists here; the path must be absolute on it.
  if (p.size() < 3 || (p[0] != 'c' && p[0] != 'C') || p[1] != ':' || (p[2] != '\\' && p[2] != '/'))
    return std::nullopt;
  p = p.substr(3);
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&]() -> bool {
    if (part.empty() || part == ".") {
      part.clear();
      return true;
    }
    if (part == "..") return false;
    parts.push_back(part);
    part.clear();
    return true;
  };
  for (char c : p) {
    if (c == '\0') return std::nullopt;
    if (c == '\\' || c == '/') {
      if (!flush()) return std::nullopt;
    } else {
      part += c;
    }
  }
  bool endsWithSeparator = part.empty();
  if (!flush()) return std::nullopt;
  if (parts.empty() || endsWithSeparator) return std::nullopt;  // a file is named, not a folder
  std::string out = WithSeparator(root);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

bool CopyOut(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0) return false;
  if (text.size() + 1 > static_cast<size_t>(size)) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace csp
