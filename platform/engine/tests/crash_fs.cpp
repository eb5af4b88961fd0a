/*
 * Simulates power cuts by tracking, next to the real directory, which contents and names have
 * reached the disk. Contents are keyed by inode in durable_, names are held in durableNames_, and
 * name changes not yet synced queue in pending_ in call order. The overridden calls forward to
 * FileSystem and update these records after success; those that change or sync watched files may
 * first trigger capture(), which mixes the records with the live directory into a new state
 * directory. Baseline() has to run before work on existing files, or captures treat them as never
 * synced.
 */
#include "platform/engine/tests/crash_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace enginetest {

namespace {
constexpr size_t kPage = 4096;

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  // Cut to the bytes really read, in case the file shrank after its size was taken.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}
}  // namespace

CrashFs::CrashFs(std::string dir, std::vector<std::string> prefixes, std::string out, uint32_t seed)
    : dir_(std::move(dir)), out_(std::move(out)), prefixes_(std::move(prefixes)), rng_(seed) {
  std::filesystem::create_directories(out_);
}

bool CrashFs::watchedName(const std::string& name) const {
  // Searching backwards from position 0 can match only at the start of the name, so this is a
  // prefix test.
  for (const std::string& p : prefixes_)
    if (name.rfind(p, 0) == 0) return true;
  return false;
}

std::string CrashFs::nameOf(const std::string& path) const {
  // The length test comes first so that the index of the slash is in range. With dir_ "/d" and
  // prefix "log", "/d/log1" gives "log1", while "/d/sub/log1" and "/dx/log1" give "".
  if (path.size() <= dir_.size() + 1 || path.compare(0, dir_.size(), dir_) != 0 ||
      path[dir_.size()] != '/')
    return "";
  std::string name = path.substr(dir_.size() + 1);
  if (name.find('/') != std::string::npos || !watchedName(name)) return "";
  return name;
}

std::map<std::string, ino_t> CrashFs::names() const {
  std::map<std::string, ino_t> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::string name = entry.path().filename().string();
    struct stat st {};
    if (watchedName(name) && ::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      found[name] = st.st_ino;
  }
  return found;
}

std::vector<uint8_t> CrashFs::current(ino_t ino) const { return current(ino, names()); }

std::vector<uint8_t> CrashFs::current(ino_t ino, const std::map<std::string, ino_t>& now) const {
  // Looked up by inode, so a file is still found after a rename.
  for (const auto& [name, i] : now)
    if (i == ino) return ReadWhole(dir_ + "/" + name);
  // No longer in the directory: only what reached the disk is left of it.
  auto it = durable_.find(ino);
  return it != durable_.end() ? it->second : std::vector<uint8_t>();
}

void CrashFs::Baseline() {
  durable_.clear();
  durableNames_ = names();
  for (const auto& [name, ino] : durableNames_) durable_[ino] = ReadWhole(dir_ + "/" + name);
  pending_.clear();
}

void CrashFs::maybeCapture() {
  // The flag stays set while onCapture runs, so file calls made from the callback cannot start a
  // nested capture.
  if (capturing_) return;
  if (std::uniform_real_distribution<double>(0, 1)(rng_) < captureChance) capture();
}

void CrashFs::capture() {
  capturing_ = true;
  // The directory: what was synced, then each later change kept or not.
  std::map<std::string, ino_t> entries = durableNames_;
  for (const NameOp& op : pending_) {
    // Each change is dropped or kept on its own, but the kept ones are replayed in their original
    // order.
    if (rng_() % 2 == 0) continue;
    if (op.kind == NameOp::kCreate) {
      entries[op.to] = op.ino;
    } else if (op.kind == NameOp::kUnlink) {
      entries.erase(op.to);
    } else {
      auto it = entries.find(op.from);
      // A kept rename may depend on a dropped create. If creating a was dropped, renaming a to b
      // finds no entry and is skipped, so neither name appears.
      if (it == entries.end() || it->second != op.ino) continue;
      entries.erase(it);
      entries[op.to] = op.ino;
    }
  }
  const std::string state = out_ + "/state-" + std::to_string(states_++);
  std::filesystem::create_directories(state);
  const std::map<std::string, ino_t> present = names();
  for (const auto& [name, ino] : entries) {
    std::vector<uint8_t> now = current(ino, present);
    static const std::vector<uint8_t> kNone;
    auto d = durable_.find(ino);
    const std::vector<uint8_t>& old = d != durable_.end() ? d->second : kNone;
    // The size as synced or as it is; each page old or new.
    size_t size = rng_() % 2 ? now.size() : old.size();
    std::vector<uint8_t> bytes(size, 0);
    // With 5000 old bytes, 10000 current ones and the current size drawn, the pages start at 0,
    // 4096 and 8192. If the second comes from the old content, 904 bytes are copied and the rest
    // stays zero; an old third page is all zero.
    for (size_t at = 0; at < size; at += kPage) {
      size_t n = std::min(kPage, size - at);
      const std::vector<uint8_t>& from = rng_() % 2 ? now : old;
      if (at < from.size())
        std::copy_n(from.begin() + at, std::min(n, from.size() - at), bytes.begin() + at);
    }
    // Written sparse: the zero pages past the records of a grown file take
    // no room, so that hundreds of states fit.
    const int fd = ::open((state + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (size_t at = 0; fd >= 0 && at < size; at += kPage) {
      const size_t n = std::min(kPage, size - at);
      static const uint8_t kZeros[kPage] = {};
      if (std::memcmp(bytes.data() + at, kZeros, n) == 0) continue;
      if (::pwrite(fd, bytes.data() + at, n, off_t(at)) != ssize_t(n)) break;
    }
    if (fd >= 0) {
      // Sets the full length, which the skipped zero pages at the end would otherwise leave short.
      if (::ftruncate(fd, off_t(size)) != 0) std::perror("crash state");
      ::close(fd);
    }
  }
  // The rest of the database as it is (never changed by the test's work).
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::string name = entry.path().filename().string();
    if (watchedName(name) || name == "cdb.lock" || !entry.is_regular_file()) continue;
    std::filesystem::copy_file(entry.path(), state + "/" + name);
  }
  std::filesystem::permissions(state, std::filesystem::perms::owner_all);
  if (onCapture) onCapture(state);
  capturing_ = false;
}

int CrashFs::open(const std::string& path, int flags, mode_t mode) {
  const std::string name = nameOf(path);
  struct stat before {};
  // Checked before the call, because afterwards a file just created looks the same as an old one.
  const bool existed = ::stat(path.c_str(), &before) == 0;
  if (!name.empty()) maybeCapture();
  int fd = FileSystem::open(path, flags, mode);
  if (fd >= 0 && !name.empty()) {
    struct stat st {};
    ::fstat(fd, &st);
    fds_[fd] = st.st_ino;
    if (!existed) pending_.push_back(NameOp{NameOp::kCreate, "", name, st.st_ino});
  }
  return fd;
}

int CrashFs::close(int fd) {
  // Forgotten before closing, since the system may give the same number to an unwatched file next.
  fds_.erase(fd);
  return FileSystem::close(fd);
}

ssize_t CrashFs::pwrite(int fd, const void* p, size_t n, off_t at) {
  // Captured before the write, so this write can only show up in later states.
  if (fds_.count(fd)) maybeCapture();
  return FileSystem::pwrite(fd, p, n, at);
}

int CrashFs::sync(int fd) {
  auto it = fds_.find(fd);
  if (it != fds_.end()) maybeCapture();
  int rc = FileSystem::sync(fd);
  // The whole file is read back as the new synced content. If its name is already gone, current()
  // returns the earlier synced bytes and nothing changes.
  if (rc == 0 && it != fds_.end()) durable_[it->second] = current(it->second);
  return rc;
}

int CrashFs::syncDirectory(const std::string& dir) {
  // Compared as text, so another spelling of the same directory does not count.
  const bool ours = dir == dir_;
  if (ours) maybeCapture();
  int rc = FileSystem::syncDirectory(dir);
  if (rc == 0 && ours) {
    // Only names become durable here; a new file that was never synced itself still has empty old
    // content.
    durableNames_ = names();
    pending_.clear();
  }
  return rc;
}

int CrashFs::truncate(int fd, off_t length) {
  if (fds_.count(fd)) maybeCapture();
  return FileSystem::truncate(fd, length);
}

int CrashFs::rename(const std::string& from, const std::string& to) {
  const std::string a = nameOf(from), b = nameOf(to);
  struct stat st {};
  // The inode has to be read now, as the old name is gone after the rename.
  const bool known = ::stat(from.c_str(), &st) == 0;
  if (!a.empty() || !b.empty()) maybeCapture();
  int rc = FileSystem::rename(from, to);
  // A file moved in from an unwatched name has no earlier entry to replace, so it is recorded as a
  // creation.
  if (rc == 0 && known && !b.empty())
    pending_.push_back(NameOp{a.empty() ? NameOp::kCreate : NameOp::kRename, a, b, st.st_ino});
  return rc;
}

int CrashFs::unlink(const std::string& path) {
  const std::string name = nameOf(path);
  if (!name.empty()) maybeCapture();
  int rc = FileSystem::unlink(path);
  // The inode can be 0 because capture() removes by name alone.
  if (rc == 0 && !name.empty()) pending_.push_back(NameOp{NameOp::kUnlink, "", name, 0});
  return rc;
}

int CrashFs::reserve(int fd, off_t at, off_t len) {
  if (fds_.count(fd)) maybeCapture();
  return FileSystem::reserve(fd, at, len);
}

}  // namespace enginetest
