// Record-level differences between two databases, walked side by side in
// id order.
#include "platform/snapshot/include/record_diff.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "platform/engine/include/engine_admin.h"
#include "platform/snapshot/include/snapshot.h"
#include "catalogue/record_json.h"

namespace snap {
namespace {

using json = nlohmann::ordered_json;

// Closes the stream on each return path of DiffDatabases; for an unlinked temporary file that also
// gives its disk space back.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using TempFile = std::unique_ptr<FILE, FileCloser>;

// How a table's records are matched: the id at `idOffset` walked by the
// index `idIndex`, or (idOffset < 0) the record position in stored order.
struct TableOrder {
  const rec::Layout* layout;
  int walkKey;
  int idOffset;
  const char* idName;
};

// Starts with stored order and switches to id order only when the table's first index has a single
// 4-byte int32 segment. A table without a definition, without indexes or with another kind of
// first index keeps idOffset -1 and is matched by position.
TableOrder OrderOf(const rec::Layout& layout) {
  TableOrder order{&layout, layout.table, -1, nullptr};
  const schema::TableDef* def = schema::FindTable(layout.table);
  if (def == nullptr || def->indexCount == 0) return order;
  const schema::IndexDef& first = def->indexes[0];
  // The merge in DiffDatabases compares keys as signed numbers, so the index has to sort them the
  // same way. Another segment type could deliver ids in an order the merge does not expect.
  if (first.segmentCount != 1 || first.segments[0].length != 4 ||
      first.segments[0].flags != schema::kSegInt32) {
    return order;
  }
  order.walkKey = first.fileNumber;
  order.idOffset = first.segments[0].offset;
  order.idName = "id";
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const rec::FieldDef& f = layout.fields[i];
    // Takes the name of the layout's field at the id's offset for the output; "id" stays when no
    // single 4-byte field starts there.
    if (f.offset == order.idOffset && f.width == 4 && f.count == 1) {
      order.idName = f.name;
      break;
    }
  }
  return order;
}

// One open side: the process's database in shared use.
class Side {
 public:
  ~Side() { Close(); }
  bool Open(const std::string& dir, std::string* error) {
    // The engine holds one database per process, so whatever is open has to be closed before the
    // next one is initialised.
    CdbCloseDatabase();
    std::string opened = dir;
    if (IsSnapshotFolder(dir)) {
      // Opening writes the engine's lock file and may rebuild an index: a
      // snapshot is read through a private copy and stays as it was taken.
      if (!OpenReadingCopy(dir, &copy_, error)) return false;
      opened = copy_;
    }
    const int init = CDB_InitDataBase(opened.c_str());
    if (init == 2) {
      *error = "there is no practice database in \"" + dir + "\"";
      return false;
    }
    if (init != 1) {
      *error = "cannot open the database in \"" + dir + "\"";
      return false;
    }
    // Set before the session is started, so that Close, run by the destructor, also closes the
    // database when the session or the access mode fails.
    opened_ = true;
    session_ = CDB_StartSession(1);
    if (session_ == 0 || CDB_SetAccessMode(session_, 1) == 0) {
      *error = "another program holds the database in \"" + dir + "\" exclusively";
      return false;
    }
    return true;
  }
  // The order matters: the session ends first, then the database closes, and only then is the
  // private copy deleted from under it. Each member is reset, so a second call does nothing.
  void Close() {
    if (session_ != 0) CDB_EndSession(session_);
    session_ = 0;
    if (opened_) CdbCloseDatabase();
    opened_ = false;
    if (!copy_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(copy_, ec);
      copy_.clear();
    }
  }
  CDB_SESSION session() const { return session_; }

 private:
  bool opened_ = false;
  CDB_SESSION session_ = 0;
  std::string copy_;  // the private copy of a snapshot side
};

struct Entry {
  int64_t key = 0;
  std::vector<uint8_t> bytes;
};

// Walks one table in its matching order, calling `visit` for each record;
// false with a reason on a read failure.
template <typename Visit>
bool WalkTable(CDB_SESSION session, const TableOrder& order, Visit visit, std::string* error) {
  const rec::Layout& layout = *order.layout;
  CDB_HANDLE h = CDB_OpenFile(session, layout.table);
  if (h == 0) {
    *error = "cannot open table " + std::to_string(layout.table) + " (error " +
             std::to_string(CDB_GetLastErrorNum(session)) + ")";
    return false;
  }
  std::vector<uint8_t> buffer(layout.size);
  // One entry is reused for all records, so a visitor has to copy or write out what it wants to
  // keep.
  Entry entry;
  int ok = CDB_FirstRec(h, order.walkKey, buffer.data());
  while (ok != 0) {
    size_t length = buffer.size();
    entry.bytes.assign(buffer.begin(), buffer.end());
    if (layout.variable) {
      // A record longer than the layout is read again in full, and a shorter one is cut to its
      // real length. Otherwise changes in a long tail would be missed, and bytes past the end of a
      // short record would be compared.
      const int total = CDB_GetVarRecLength(h);
      if (total > static_cast<int>(layout.size)) {
        entry.bytes.assign(static_cast<size_t>(total), 0);
        if (CDB_ReadEntireVarRec(h, entry.bytes.data()) == 0) break;
      } else if (total >= 0) {
        length = static_cast<size_t>(total);
        entry.bytes.resize(length);
      }
    }
    // The key is widened to 64 bits, which leaves kEndKey outside the range of any 32-bit id.
    entry.key = order.idOffset >= 0
                    ? rec::GetI32(entry.bytes.data(), entry.bytes.size(), order.idOffset)
                    : CDB_GetFilePos(h);
    if (!visit(entry)) {
      CDB_CloseFile(h);
      *error = "cannot write the temporary file";
      return false;
    }
    ok = CDB_NextRec(h, order.walkKey, buffer.data());
  }
  // The loop ends alike at the last record and on an error, so the engine's error number decides.
  // It is fetched before the close, which could change it; "not found" is the normal end of a
  // walk.
  const int code = CDB_GetLastErrorNum(session);
  CDB_CloseFile(h);
  if (code != 0 && code != CDB_ERR_NOT_FOUND) {
    *error = "reading table " + std::to_string(layout.table) + " failed (error " +
             std::to_string(code) + ")";
    return false;
  }
  return true;
}

// The format is key, length, then bytes, in the machine's own byte order, which is enough because
// the same process reads it back.
bool WriteEntry(FILE* f, const Entry& e) {
  const uint32_t length = static_cast<uint32_t>(e.bytes.size());
  return fwrite(&e.key, sizeof e.key, 1, f) == 1 && fwrite(&length, sizeof length, 1, f) == 1 &&
         (length == 0 || fwrite(e.bytes.data(), 1, length, f) == length);
}

// Entries of one table are ended by a key of this value and length 0.
constexpr int64_t kEndKey = INT64_MIN;

// False means a failed or short read. The normal end of a table is no failure: it arrives as an
// entry whose key is kEndKey.
bool ReadEntry(FILE* f, Entry* e) {
  uint32_t length = 0;
  if (fread(&e->key, sizeof e->key, 1, f) != 1 || fread(&length, sizeof length, 1, f) != 1) {
    return false;
  }
  e->bytes.resize(length);
  return length == 0 || fread(e->bytes.data(), 1, length, f) == length;
}

// Table and position are dropped because Emit writes them itself; left in, they would appear among
// the record's fields.
json Fields(const rec::Layout& layout, const Entry& e) {
  json object = cspdb::RecordToJson(layout, e.bytes.data(), e.bytes.size(), 0);
  object.erase("table");
  object.erase("position");
  return object;
}

// The value a field has when the JSON form leaves it out (zero, empty).
json ZeroLike(const json& v) {
  if (v.is_string()) return "";
  if (v.is_array()) {
    json zeros = json::array();
    for (const json& element : v) zeros.push_back(ZeroLike(element));
    return zeros;
  }
  if (v.is_object()) return json::object();
  return 0;
}

class Writer {
 public:
  Writer(FILE* out, bool asJson, DiffCounts* counts) : out_(out), json_(asJson), counts_(counts) {}

  void Added(const TableOrder& order, int64_t key, int nth, const json& record) {
    ++counts_->added;
    Emit(order, key, nth, "added", record, json());
  }
  void Deleted(const TableOrder& order, int64_t key, int nth, const json& record) {
    ++counts_->deleted;
    Emit(order, key, nth, "deleted", record, json());
  }
  void Changed(const TableOrder& order, int64_t key, int nth, const json& before,
               const json& after) {
    // The JSON form leaves out zero and empty fields, so a name can be missing on one side. A
    // balance going from 5 to 0 has no entry in `after` and is listed as 5 -> 0 through ZeroLike.
    json fields = json::object();
    for (const auto& [name, value] : before.items()) {
      const json other = after.contains(name) ? after[name] : ZeroLike(value);
      if (other != value) fields[name] = json::array({value, other});
    }
    // The second pass takes only names absent from `before`; shared names were already compared
    // above.
    for (const auto& [name, value] : after.items()) {
      if (!before.contains(name)) fields[name] = json::array({ZeroLike(value), value});
    }
    ++counts_->changed;
    Emit(order, key, nth, "changed", json(), fields);
  }

 private:
  // Exactly one of `record` and `fields` is set, the other being a null JSON value. An empty
  // `fields` object is not null: a record whose bytes differ without any listed field differing is
  // still reported, with no fields under it.
  void Emit(const TableOrder& order, int64_t key, int nth, const char* change, const json& record,
            const json& fields) {
    const rec::Layout& layout = *order.layout;
    const schema::TableDef* def = schema::FindTable(layout.table);
    const char* file = def != nullptr ? def->fileName : "?";
    if (json_) {
      json line;
      line["table"] = layout.table;
      line["file"] = file;
      line["change"] = change;
      if (order.idOffset >= 0) {
        line[order.idName] = key;
        // The occurrence is written from the second record of an id onwards, so a unique id gives
        // a line without it.
        if (nth > 1) line["occurrence"] = nth;
      } else {
        line["position"] = key;
      }
      if (!record.is_null()) line["record"] = record;
      if (!fields.is_null()) {
        json named = json::object();
        for (const auto& [name, pair] : fields.items()) {
          named[name] = json{{"old", pair[0]}, {"new", pair[1]}};
        }
        line["fields"] = named;
      }
      fprintf(out_, "%s\n", line.dump().c_str());
      return;
    }
    std::string where = order.idOffset >= 0 ? std::string(order.idName) + " " + std::to_string(key)
                                            : "position " + std::to_string(key);
    if (nth > 1) where += " (record " + std::to_string(nth) + " of that id)";
    std::string text = std::string(file) + " (table " + std::to_string(layout.table) + ") " +
                       where + ": " + change;
    if (!record.is_null()) {
      text += "\n   ";
      for (const auto& [name, value] : record.items()) text += " " + name + "=" + value.dump();
    } else {
      for (const auto& [name, pair] : fields.items()) {
        text += "\n    " + name + ": " + pair[0].dump() + " -> " + pair[1].dump();
      }
    }
    fprintf(out_, "%s\n", text.c_str());
  }

  FILE* out_;
  bool json_;
  DiffCounts* counts_;
};

}  // namespace

bool DiffDatabases(const std::string& a, const std::string& b, const DiffOptions& options,
                   FILE* out, DiffCounts* counts, std::string* error) {
  *counts = DiffCounts{};
  // A partial snapshot holds some tables only: the others are not compared
  // (they are not in it), and asking for one of them is a mistake.
  std::vector<int> tables = options.tables;
  // Side a is handled first and may fill `tables`, and side b is then checked against that list.
  // With a holding 18 and 38 and b only 18, table 38 is refused; the other way round, only 18 is
  // compared.
  for (const std::string& side : {a, b}) {
    if (!IsSnapshotFolder(side)) continue;
    const SnapshotScope scope = ScopeOf(side);
    if (scope.Whole()) continue;
    if (tables.empty()) {
      for (int table : scope.tables) {
        if (rec::FindLayout(table) != nullptr) tables.push_back(table);
      }
      // The 0 keeps the list from being empty, which further down would mean every table with a
      // layout. It is skipped when the orders are built.
      if (tables.empty()) tables.push_back(0);  // nothing to compare
      continue;
    }
    for (int table : tables) {
      if (table != 0 &&
          std::find(scope.tables.begin(), scope.tables.end(), table) == scope.tables.end()) {
        *error = "the snapshot " + side + " holds only " + DescribeScope(scope) + ", not table " +
                 std::to_string(table);
        return false;
      }
    }
  }
  std::vector<TableOrder> orders;
  if (tables.empty()) {
    for (const rec::Layout& layout : rec::AllLayouts()) orders.push_back(OrderOf(layout));
  } else {
    for (int table : tables) {
      if (table == 0) continue;
      const rec::Layout* layout = rec::FindLayout(table);
      if (layout == nullptr) {
        *error = "table " + std::to_string(table) + " has no record layout";
        return false;
      }
      orders.push_back(OrderOf(*layout));
    }
  }

  // tmpfile: created 0600 and already unlinked, so the copy of the records
  // never outlives the run nor shows to other users.
  TempFile before(tmpfile());
  if (!before) {
    *error = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
  }
  {
    // The inner scope ends side a before side b opens. A Side still alive would close the
    // process's database, by then b's, in its destructor.
    Side side;
    if (!side.Open(a, error)) return false;
    for (const TableOrder& order : orders) {
      auto store = [&](const Entry& e) { return WriteEntry(before.get(), e); };
      if (!WalkTable(side.session(), order, store, error)) return false;
      // The marker is written for empty tables too, so the file holds one run per order and the
      // second pass stays in step with it.
      if (!WriteEntry(before.get(), Entry{kEndKey, {}})) {
        *error = "cannot write the temporary file";
        return false;
      }
    }
  }
  // The flush brings out write errors still held in the buffer, and the seek is required between
  // writing and reading the same stream.
  if (fflush(before.get()) != 0 || fseek(before.get(), 0, SEEK_SET) != 0) {
    *error = "cannot read back the temporary file";
    return false;
  }

  Writer writer(out, options.json, counts);
  Side side;
  if (!side.Open(b, error)) return false;
  for (const TableOrder& order : orders) {
    const rec::Layout& layout = *order.layout;
    Entry old;
    bool readFailed = false;
    // A failed read is turned into an end marker, so that the loops below stop; readFailed then
    // tells it from a real end after the walk.
    auto next = [&]() {
      if (!ReadEntry(before.get(), &old)) {
        readFailed = true;
        old.key = kEndKey;
      }
    };
    next();
    // Records with the same id are matched in the order they stand.
    int64_t lastKey = kEndKey;
    // Both ranks restart together when the key changes. With two old records of id 5 and one new,
    // the first pair takes rank 1 on both sides and the surplus old one is deleted as record 2.
    int oldNth = 0, newNth = 0;
    auto nthOld = [&](int64_t key) {
      if (key != lastKey) oldNth = newNth = 0, lastKey = key;
      return ++oldNth;
    };
    auto nthNew = [&](int64_t key) {
      if (key != lastKey) oldNth = newNth = 0, lastKey = key;
      return ++newNth;
    };
    auto visit = [&](const Entry& e) {
      // Old ids below the current one have no partner left, because both sides ascend. With old 1,
      // 2, 4 and new 1, 3, 4, the visit of 3 deletes 2 and then adds 3. The marker is tested
      // first, since as the smallest value it would always count as below.
      while (old.key != kEndKey && old.key < e.key) {
        writer.Deleted(order, old.key, nthOld(old.key), Fields(layout, old));
        next();
      }
      // Within an id, a record is matched with the old record of the same
      // rank; surplus ones on either side are added or deleted.
      if (old.key != kEndKey && old.key == e.key) {
        const int nth = nthNew(e.key);
        // The old rank advances as well, though its value is not used here, so that a later
        // surplus old record of this id gets the right number.
        nthOld(e.key);
        if (old.bytes != e.bytes)
          writer.Changed(order, e.key, nth, Fields(layout, old), Fields(layout, e));
        next();
      } else {
        writer.Added(order, e.key, nthNew(e.key), Fields(layout, e));
      }
      return true;
    };
    if (!WalkTable(side.session(), order, visit, error)) return false;
    // Whatever the first side still holds lies beyond the last record of the second. The loop
    // stops on the marker without reading past it, which leaves the file at the next table's first
    // entry.
    while (old.key != kEndKey) {
      writer.Deleted(order, old.key, nthOld(old.key), Fields(layout, old));
      next();
    }
    if (readFailed) {
      *error = "cannot read back the temporary file";
      return false;
    }
  }
  if (!options.json) {
    fprintf(out, "%ld record%s added, %ld deleted, %ld changed.\n", counts->added,
            counts->added == 1 ? "" : "s", counts->deleted, counts->changed);
  }
  if (fflush(out) != 0) {
    *error = "cannot write the differences";
    return false;
  }
  return true;
}

}  // namespace snap
