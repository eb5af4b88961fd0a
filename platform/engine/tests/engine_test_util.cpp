/*
 * Gives each engine test a throwaway database on disk, and child processes for tests that need a
 * second program at work. The fixture opens a session on its own TempDb, and dropping that TempDb
 * closes the database and deletes its directory. A Peer forks and joins both sides by two pipes,
 * so Signal on one side feeds Wait on the other.
 */
#include "platform/engine/tests/engine_test_util.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace enginetest {

TempDb::TempDb() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cdbtest-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  root_ = buf.data();
  dir_ = root_ + "/data";
  if (CdbCreateDatabase(dir_.c_str()) != 1) ADD_FAILURE() << CdbLastAdminError();
}

TempDb::~TempDb() {
  CdbCloseDatabase();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void EngineTest::SetUp() {
  db_ = std::make_unique<TempDb>();
  ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
  session_ = CDB_StartSession(1);
  ASSERT_NE(session_, 0);
}

void EngineTest::TearDown() { db_.reset(); }

CDB_HANDLE EngineTest::Open(int table, CDB_SESSION s) {
  CDB_HANDLE h = CDB_OpenFile(s ? s : session_, table);
  EXPECT_NE(h, 0) << "open " << table << " error " << CDB_GetLastErrorNum(s ? s : session_);
  return h;
}

std::vector<uint8_t> EngineTest::Record(int table) const {
  const schema::TableDef* def = schema::FindTable(table);
  return std::vector<uint8_t>(def ? def->recordLength : 0, 0);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace enginetest

#include <sys/wait.h>

namespace enginetest {

Peer::Peer(const std::function<int(Peer&)>& body) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    in_ = down[0];
    out_ = up[1];
    int code = body(*this);
    // _exit skips the exit handlers and static destructors the child inherited from the test
    // program.
    _exit(code);
  }
  ::close(down[0]);
  ::close(up[1]);
  // With the unused ends closed on both sides, a read meets end of file once the other process is
  // gone, instead of blocking.
  in_ = up[0];
  out_ = down[1];
}

Peer::~Peer() {
  if (!joined_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Join();
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

void Peer::Signal(int step) {
  if (write(out_, &step, sizeof step) != ssize_t(sizeof step)) {
    // The other side went away; its Wait sees the end.
  }
}

int Peer::Wait() {
  int step = -1;
  if (read(in_, &step, sizeof step) != ssize_t(sizeof step)) return -1;
  return step;
}

int Peer::Join() {
  int status = 0;
  // Set before the wait, so the destructor never signals a pid already reaped, which the system
  // may have given to another process.
  joined_ = true;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace enginetest
