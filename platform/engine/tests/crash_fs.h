// A file system for the power-cut tests: it passes every call through and
// keeps what a disk would hold if the power were cut at that moment. A file's
// content is on disk once it was synced; a directory's entries once the
// directory was synced. At chosen calls it writes out a crash state: every
// synced byte as it was synced, every page written since either old or new
// (at random), the size old or new, and every creation, rename or removal
// since the last sync of the directory kept or not (at random).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/src/file_system.h"

namespace enginetest {

class CrashFs : public cdb::FileSystem {
 public:
  // Watches the files of directory `dir` whose names start with one of
  // `prefixes`; writes crash states to `out`/state-N.
  CrashFs(std::string dir, std::vector<std::string> prefixes, std::string out, uint32_t seed);
  // Takes the watched files as they are now as being on disk.
  void Baseline();
  // A crash state is written before a call with this probability.
  double captureChance = 0.1;
  // Called after each crash state is written, with its directory.
  std::function<void(const std::string& state)> onCapture;
  int states() const { return states_; }
  // Writes a crash state now, as if the power were cut at this moment.
  void CaptureNow() { capture(); }

  int open(const std::string& path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t pwrite(int fd, const void* p, size_t n, off_t at) override;
  int sync(int fd) override;
  int syncDirectory(const std::string& dir) override;
  int truncate(int fd, off_t length) override;
  int rename(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  int reserve(int fd, off_t at, off_t len) override;

 private:
  struct NameOp {
    enum Kind { kCreate, kRename, kUnlink } kind;
    std::string from, to;
    ino_t ino;
  };
  bool watchedName(const std::string& name) const;
  std::string nameOf(const std::string& path) const;  // "" when not watched
  std::vector<uint8_t> current(ino_t ino) const;
  // The same, with the directory as it is already listed.
  std::vector<uint8_t> current(ino_t ino, const std::map<std::string, ino_t>& now) const;
  std::map<std::string, ino_t> names() const;  // the directory as it is
  void maybeCapture();
  void capture();

  std::string dir_, out_;
  std::vector<std::string> prefixes_;
  std::mt19937 rng_;
  std::map<ino_t, std::vector<uint8_t>> durable_;
  std::map<std::string, ino_t> durableNames_;
  std::vector<NameOp> pending_;
  std::map<int, ino_t> fds_;
  int states_ = 0;
  bool capturing_ = false;
};

}  // namespace enginetest
