// Internal pieces of the utility library shared by its source files and its
// tests: the settings files, path resolution, the table names of the error
// reports and the numbered message texts. The programs use platform/csp/include/csp32.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace csp {

// ---------------------------------------------------------------------------
// Files rewritten whole
// ---------------------------------------------------------------------------

// An exclusive lock on the lock file `path` (created with `mode` when
// missing), held until the guard goes; held() is false when it could not be
// taken.
class FileLock {
 public:
  FileLock(const std::string& path, mode_t mode);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Replaces the file with text through a temporary file beside it and a
// rename. A new file gets `mode`; with keepMode an existing file keeps its
// own permissions, without it the file always gets `mode`. False with errno
// set when it cannot be written.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode, bool keepMode);

// ---------------------------------------------------------------------------
// Settings files (INI form: "[Section]" lines, "key=value" lines; section and
// key names compare without regard to letter case).
// ---------------------------------------------------------------------------

// The value of section/key in the file, or nothing when the file, the section
// or the key is missing.
std::optional<std::string> IniRead(const std::string& file, const std::string& section,
                                   const std::string& key);
// Sets section/key to value in the file, or removes the key when value is
// null. The file is rewritten whole through a temporary file and a rename,
// under an exclusive lock on "<file>.lock", so that several processes may
// write at once without losing each other's changes. False when the names or
// the value cannot be stored (line breaks, "=" in a key, "]" in a section) or
// the file cannot be written.
bool IniWrite(const std::string& file, const std::string& section, const std::string& key,
              const char* value);
// Changes section/key under the lock: change receives the old value (nothing
// when the key is missing) and returns the new one (nothing removes the key).
bool IniModify(
    const std::string& file, const std::string& section, const std::string& key,
    const std::function<std::optional<std::string>(const std::optional<std::string>& old)>& change);
// Replaces the value with update(old value, "" when missing) under the lock.
bool IniUpdate(const std::string& file, const std::string& section, const std::string& key,
               const std::function<std::string(const std::string& old)>& update);
// Whether a text can be stored as a section name, a key or a value.
bool IniNameOk(const std::string& name, bool isSection);
bool IniValueOk(const std::string& value);

// Reads an integer the way a settings file holds it: optional blanks, an
// optional sign, decimal digits. Nothing for anything else or an overflow.
std::optional<int> ParseSettingInt(const std::string& text);

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

// The directory with a "/" at its end ("" stays "").
std::string WithSeparator(std::string dir);
// The export directory's default: "export/" beside the data directory.
std::string DefaultExportDir(const std::string& dataDir);
// The drive root's default: "drive_c/" beside the data directory.
std::string DefaultDriveDir(const std::string& dataDir);
// Maps a fixed path of the suite ("c:\\insintf.csp") under root: the drive
// letter is dropped, backslashes become slashes. Nothing for another drive,
// a relative path, ".." components or an empty file name.
std::optional<std::string> MapDrivePath(const std::string& root, const std::string& suitePath);
// Copies text into a caller's buffer; false (and an empty buffer when size
// allows) when it does not fit.
bool CopyOut(const std::string& text, char* buffer, int size);

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

// The plain name of an engine table ("patient", "insurance plan" ...),
// "table N" for a table without one.
std::string TableName(int table);
// The engine error in plain words ("the record is locked by another user").
std::string EngineErrorText(int error);
// The text of a numbered message with its two values filled in; nothing for
// a number the library does not hold.
std::optional<std::string> NumberedMessageText(int number, long value1, long value2);
// Whether the library holds a text for the number.
bool HasNumberedMessage(int number);

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------

// Today as year, month, day: CUSPORA_TODAY (YYYY-MM-DD) when set and valid,
// else the local date.
void Today(int* year, int* month, int* day);

}  // namespace csp
