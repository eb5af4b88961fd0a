// Restoring a table's files from copies, for a table held exclusively.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/include/engine_admin.h"
#include "platform/engine/src/engine_internal.h"

namespace cdb {

std::recursive_mutex& Mutex();
void SetAdminError(const std::string& text);

namespace {

// Copies `from` to a new file beside `to` and renames it over `to`.
bool ReplaceWithCopy(const std::string& from, const std::string& to, std::string* why) {
  // The temporary name sits in the same directory as `to`, because rename can replace a file in
  // one step only within one file system.
  std::string tmp = to + ".restore" + std::to_string(getpid());
  int in = Files().open(from, O_RDONLY, 0);
  if (in < 0) {
    *why = SysError(from);
    return false;
  }
  int out = Files().open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) {
    *why = SysError(tmp);
    Files().close(in);
    return false;
  }
  std::vector<char> block(1 << 16);
  bool ok = true;
  // `at` moves on only after a block is written, so an interrupted read is retried at the same
  // offset. With full reads, a 150000-byte source takes blocks of 65536, 65536 and 18928 bytes,
  // then a read of 0 ends the loop.
  for (off_t at = 0;;) {
    ssize_t n = Files().pread(in, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      *why = SysError(from);
      break;
    }
    if (!WriteAll(out, block.data(), size_t(n), at)) {
      ok = false;
      *why = SysError(tmp);
      break;
    }
    at += n;
  }
  Files().close(in);
  // Flushed before the rename, so that the live name is not given to contents that may not have
  // reached the disk.
  if (ok && Files().sync(out) != 0) {
    ok = false;
    *why = SysError(tmp);
  }
  Files().close(out);
  if (ok && Files().rename(tmp, to) != 0) {
    ok = false;
    *why = SysError(to);
  }
  if (!ok) Files().unlink(tmp);
  return ok;
}

}  // namespace
}  // namespace cdb

// Checks its arguments and locks before it touches a file, then replaces data, index and journal
// in that order. Only `journalCopy` may be null. A failure returns an error code and leaves its
// reason in the admin error text.
int CdbRestoreTableFiles(int table, const char* dataCopy, const char* indexCopy,
                         const char* journalCopy) {
  using namespace cdb;
  std::lock_guard<std::recursive_mutex> engineLock(Mutex());
  Db& db = TheDb();
  std::string why;
  auto fail = [&](int code) {
    SetAdminError(why);
    return code;
  };
  const schema::TableDef* def = schema::FindTable(table);
  if (!db.initialised) {
    why = "no database is open";
    return fail(CDB_ERR_NO_DATABASE);
  }
  if (def == nullptr || dataCopy == nullptr || indexCopy == nullptr) {
    why = "no such table or no copy to restore from";
    return fail(CDB_ERR_BAD_ARGUMENT);
  }
  if (db.presence == 0) {
    why = "this process has the database not open";
    return fail(CDB_ERR_ACCESS_DENIED);
  }
  int64_t base = TableLockBase(def->table);
  auto own = db.tables.find(def->table);
  bool ownExclusive = own != db.tables.end() && own->second->exclusiveOpen;
  // A read-lock probe conflicts with a write lock but not with other read locks.
  if (!ownExclusive && OthersLock(db.lockFd, base + 1, F_RDLCK)) {
    why = "another process holds the table exclusively";
    return fail(CDB_ERR_EXCLUSIVE);
  }
  // Held until the sequence number has changed. From here on failures go through `ok` instead of
  // returning early, so that the unlock is reached.
  if (!LockRange(db.lockFd, base, F_WRLCK, true)) {
    why = SysError("locking table");
    return fail(CDB_ERR_IO);
  }
  const std::string live = db.dir + "/" + def->fileName;
  bool ok = ReplaceWithCopy(dataCopy, live + ".dat", &why) &&
            ReplaceWithCopy(indexCopy, live + ".idx", &why);
  if (ok) {
    if (journalCopy != nullptr) {
      ok = ReplaceWithCopy(journalCopy, live + ".jnl", &why);
    } else {
      // A fresh, empty journal: nothing of the replaced files is pending.
      int fd = Files().open(live + ".jnl.new", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ok = fd >= 0 && Files().close(fd) == 0 &&
           Files().rename(live + ".jnl.new", live + ".jnl") == 0;
      if (!ok) why = SysError(live + ".jnl");
    }
  }
  // The files changed under every handle of the table: they reload them.
  SharedTable* sh = db.sharedFor(def->table);
  // Runs even after a failed copy, since an earlier file may already be replaced. The new value is
  // the next even number above `s`: both 6 and 7 give 8.
  uint64_t s = sh->seq.load(std::memory_order_acquire);
  sh->seq.store((s | 1) + 1, std::memory_order_release);
  LockRange(db.lockFd, base, F_UNLCK, false);
  return ok ? 0 : fail(CDB_ERR_IO);
}
