// Helpers of the engine's tests: a temporary practice database per test.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/schema.h"
#include "platform/engine/include/engine_admin.h"

namespace enginetest {

// A fresh database in a temporary directory, opened in this process; closed
// and removed at the end.
class TempDb {
 public:
  TempDb();
  ~TempDb();
  const std::string& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string root_;
  std::string dir_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  CDB_HANDLE Open(int table, CDB_SESSION s = 0);
  std::vector<uint8_t> Record(int table) const;

  std::unique_ptr<TempDb> db_;
  CDB_SESSION session_ = 0;
};

inline void Put32(std::vector<uint8_t>& r, size_t off, uint32_t v) { std::memcpy(&r[off], &v, 4); }
inline uint32_t Get32(const std::vector<uint8_t>& r, size_t off) {
  uint32_t v;
  std::memcpy(&v, &r[off], 4);
  return v;
}
inline void PutText(std::vector<uint8_t>& r, size_t off, const char* s) {
  std::memcpy(&r[off], s, std::strlen(s));
}
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace enginetest

namespace enginetest {

// A child process running `body` with a two-way step channel to the parent.
// The child's result is its exit status; it never returns into the test.
class Peer {
 public:
  explicit Peer(const std::function<int(Peer&)>& body);
  ~Peer();
  void Signal(int step);
  // The next step number from the other side; -1 when it went away.
  int Wait();
  // Waits for the child to end; its exit status, or 128 + signal.
  int Join();
  pid_t pid() const { return pid_; }

 private:
  int in_ = -1, out_ = -1;
  pid_t pid_ = -1;
  bool joined_ = false;
};

// In a child: ends it with `code` unless `ok`.
#define CHILD_REQUIRE(ok, code) \
  do {                          \
    if (!(ok)) _exit(code);     \
  } while (0)

}  // namespace enginetest
