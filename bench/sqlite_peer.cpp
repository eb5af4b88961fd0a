// SQLite as a peer of maint's utilities (see sqlite_peer.h).
//
// Each record layout becomes a table "t<number>" with a column per field
// element (a field of several elements gives "<name>_<i>") and a column
// "rest" holding the bytes no field names (and a variable record's text),
// so the SQLite rows carry the same data as the records. Each index of the
// catalogue becomes an SQLite index on the columns its key segments cover,
// created after the load. The indexes are not unique in SQLite: a key
// segment may cover part of a field (a name's first letters), so SQLite
// could not hold the engine's notion of a duplicate.
#include "bench/sqlite_peer.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <set>

#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "platform/engine/include/engine_admin.h"

namespace fs = std::filesystem;

namespace peer {
namespace {

// Copies the record tables into an SQLite database and times SQL statements that do the work of
// the maintenance utilities. Load builds the file: a table per layout, then the rows, then the
// indexes. AllWork writes the statements as text, and Run executes one Work in a transaction of
// its own on a file Load has made. Columns decides the column names for creating, filling,
// indexing and updating, so these parts agree with each other. Run commits its changes, so a later
// Work on the same file sees what earlier ones did.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The field pointer refers to the layout's own field array and is not owned, so a Column must not
// outlive it.
struct Column {
  std::string name;
  const rec::FieldDef* field;
  int element;
  int offset;  // of this element
};

std::string TableName(int table) { return "t" + std::to_string(table); }

// The columns of a layout, in field order, with unique names.
std::vector<Column> Columns(const rec::Layout& layout) {
  std::vector<Column> columns;
  // "rest" is reserved for the extra column. A name that is already taken gets underscores until
  // it is free, so a second "Note" becomes "Note_".
  std::set<std::string> taken = {"rest"};
  for (size_t f = 0; f < layout.fieldCount; ++f) {
    const rec::FieldDef& field = layout.fields[f];
    for (int e = 0; e < field.count; ++e) {
      std::string name = field.name;
      if (field.count > 1) {
        name += '_';
        name += std::to_string(e);
      }
      while (!taken.insert(name).second) name += "_";
      // Elements lie one after another: with a field at offset 10 and a width of 4, element 2
      // starts at 18.
      columns.push_back({name, &field, e, field.offset + e * field.width});
    }
  }
  return columns;
}

// The column holding the element that starts at `offset`; "" when none.
std::string ColumnAt(int table, int offset) {
  // An offset has to match the start of an element exactly; one that falls inside a field finds
  // nothing. The caller must check for the empty name before using it in SQL.
  const rec::Layout* layout = rec::FindLayout(table);
  if (layout == nullptr) return "";
  for (const Column& c : Columns(*layout))
    if (c.offset == offset) return c.name;
  return "";
}

// On failure *error gets the first 120 characters of the statement and SQLite's message, and on
// success it is left alone. SQLite allocates the message, so it is freed with sqlite3_free, which
// accepts null.
bool Exec(sqlite3* db, const std::string& sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = sql.substr(0, 120) + ": " + (message != nullptr ? message : "?");
  sqlite3_free(message);
  return false;
}

// Must run before BEGIN, because SQLite does not switch to WAL inside a transaction. Load and Run
// both call it, as most of these settings last no longer than the connection.
bool Configure(sqlite3* db, std::string* error) {
  // As engine_bench runs SQLite: WAL, synchronous=NORMAL, memory-mapped
  // reads and a 256 MB page cache.
  return Exec(db, "PRAGMA journal_mode=WAL", error) &&
         Exec(db, "PRAGMA synchronous=NORMAL", error) &&
         Exec(db, "PRAGMA mmap_size=2147483648", error) &&
         Exec(db, "PRAGMA cache_size=-262144", error);
}

void BindField(sqlite3_stmt* insert, int slot, const Column& c, const uint8_t* record,
               size_t length) {
  const int width = c.field->width;
  // A record can be shorter than its layout. An element that does not fit completely becomes NULL
  // instead of being read past the end: offset 20 and width 4 need 24 bytes, so a record of 22
  // gives NULL.
  if (static_cast<size_t>(c.offset) + static_cast<size_t>(width) > length) {
    sqlite3_bind_null(insert, slot);
    return;
  }
  const uint8_t* p = record + c.offset;
  switch (c.field->type) {
    case rec::FieldType::Int8:
      sqlite3_bind_int(insert, slot, p[0]);
      break;
    case rec::FieldType::Int16:
      sqlite3_bind_int(insert, slot, rec::GetI16(record, length, c.offset));
      break;
    case rec::FieldType::Int32:
    case rec::FieldType::Amount:
    case rec::FieldType::Day:
      sqlite3_bind_int(insert, slot, rec::GetI32(record, length, c.offset));
      break;
    case rec::FieldType::Text: {
      // Text ends at its first zero byte. The search stops at the field's width, so a field filled
      // to the end without a zero is taken whole.
      const void* end = std::memchr(p, 0, static_cast<size_t>(width));
      const int n = end != nullptr ? static_cast<int>(static_cast<const uint8_t*>(end) - p) : width;
      sqlite3_bind_text(insert, slot, reinterpret_cast<const char*>(p), n, SQLITE_STATIC);
      break;
    }
    case rec::FieldType::Chars: {
      // Only zeros at the end are dropped here: 'A' followed by three zeros gives "A". Without
      // this a short id would not compare equal to its SQL literal. The text and blob bindings
      // point into the record itself, so it must stay in place until the insert has been stepped.
      int n = width;
      while (n > 0 && p[n - 1] == 0) --n;
      sqlite3_bind_text(insert, slot, reinterpret_cast<const char*>(p), n, SQLITE_STATIC);
      break;
    }
    case rec::FieldType::Bytes:
      sqlite3_bind_blob(insert, slot, p, width, SQLITE_STATIC);
      break;
  }
}

bool LoadTable(sqlite3* db, const fs::path& data, const rec::Layout& layout, LoadResult* result,
               std::string* error) {
  const std::vector<Column> columns = Columns(layout);
  // Both statements grow in the same loop, so there is one placeholder per column in the same
  // order, with "rest" last. Quoting the names allows those that are also SQL keywords.
  std::string create = "CREATE TABLE " + TableName(layout.table) + " (";
  std::string insertSql = "INSERT INTO " + TableName(layout.table) + " VALUES (";
  for (const Column& c : columns) {
    const char* type = "INTEGER";
    if (c.field->type == rec::FieldType::Text || c.field->type == rec::FieldType::Chars)
      type = "TEXT";
    else if (c.field->type == rec::FieldType::Bytes)
      type = "BLOB";
    create += "\"" + c.name + "\" " + type + ", ";
    insertSql += "?, ";
  }
  create += "rest BLOB)";
  insertSql += "?)";
  if (!Exec(db, create, error)) return false;
  // The bytes no field names.
  std::vector<bool> named(layout.size, false);
  // Marks each byte that some column covers, stopping at the layout's size. The bytes left
  // unmarked go into "rest".
  for (const Column& c : columns)
    for (int i = 0; i < c.field->width && c.offset + i < static_cast<int>(layout.size); ++i)
      named[static_cast<size_t>(c.offset + i)] = true;
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, insertSql.c_str(), -1, &insert, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  std::string rest;
  // The callback returns nothing and so cannot stop the reading. After a failure this flag makes
  // it pass over the remaining records, which also preserves the first error message.
  bool ok = true;
  CdbTableFileRead read;
  const int found = CdbReadTableFile(
      data.c_str(), layout.table,
      [&](uint32_t, const uint8_t* record, size_t length) {
        if (!ok) return;
        int slot = 1;
        for (const Column& c : columns) BindField(insert, slot++, c, record, length);
        rest.clear();
        // Bytes beyond the fixed layout count as unnamed. With a layout of 100 bytes, a record of
        // 130 adds bytes 100 to 129 after any gaps.
        for (size_t i = 0; i < length; ++i)
          if (i >= named.size() || !named[i]) rest.push_back(static_cast<char>(record[i]));
        // After the loop slot is one past the last column, which is the place of "rest". The
        // string is not touched again until the row has been stepped and reset, so it need not be
        // copied.
        sqlite3_bind_blob(insert, slot, rest.data(), static_cast<int>(rest.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) {
          *error = TableName(layout.table) + ": " + sqlite3_errmsg(db);
          ok = false;
        }
        sqlite3_reset(insert);
        ++result->records;
      },
      &read);
  sqlite3_finalize(insert);
  // A table the practice does not have stays empty.
  (void)found;
  ++result->tables;
  return ok;
}

bool CreateIndexes(sqlite3* db, const rec::Layout& layout, LoadResult* result, std::string* error) {
  const schema::TableDef* def = schema::FindTable(layout.table);
  // A layout without an entry in the catalogue simply has no indexes, which is not a failure.
  if (def == nullptr) return true;
  const std::vector<Column> columns = Columns(layout);
  for (int i = 0; i < def->indexCount; ++i) {
    const schema::IndexDef& index = def->indexes[i];
    std::vector<std::string> parts;
    for (int s = 0; s < index.segmentCount; ++s) {
      const schema::KeySegment& seg = index.segments[s];
      // Segments are byte ranges and need not match fields. A segment at 10 of length 6 takes a
      // column at 10 of width 4 and one at 14 of width 20, but not one at 6 of width 4, which ends
      // where the segment begins.
      for (const Column& c : columns) {
        // Each element the segment overlaps, once.
        if (c.offset + c.field->width <= seg.offset || c.offset >= seg.offset + seg.length)
          continue;
        std::string part = "\"" + c.name + "\"";
        if (seg.flags == schema::kSegNoCase && c.field->type == rec::FieldType::Text)
          part += " COLLATE NOCASE";
        bool seen = false;
        // Two segments can cover parts of the same field, and the column should be listed once.
        // Including the closing quote in the comparison keeps "Name" from matching "Name_1", while
        // a part with COLLATE added still matches.
        for (const std::string& p : parts) seen = seen || p.rfind("\"" + c.name + "\"", 0) == 0;
        if (!seen) parts.push_back(part);
      }
    }
    // An index without columns would be a syntax error in SQLite.
    if (parts.empty()) continue;
    // SQLite's index names share one space across the whole database, so the name is built from
    // the file number and not from the index's position in its table.
    std::string sql = "CREATE INDEX i" + std::to_string(index.fileNumber) + " ON " +
                      TableName(layout.table) + " (";
    for (size_t p = 0; p < parts.size(); ++p) {
      if (p > 0) sql += ", ";
      sql += parts[p];
    }
    sql += ")";
    if (!Exec(db, sql, error)) return false;
    ++result->indexes;
  }
  return true;
}

// A quote inside the name is not doubled, so this is meant for the catalogue's field names and not
// for arbitrary text.
std::string Quote(const std::string& name) { return "\"" + name + "\""; }

// Change All Dates one day on: the same tables and date fields as the
// utility (a day number of 0, no date, stays 0).
void AddDates(std::vector<std::string>* out, std::string* missing) {
  struct Dates {
    int table;
    std::vector<int> offsets;
  };
  // The numbers are byte offsets of date fields within the record, which ColumnAt turns into
  // column names.
  const Dates tables[] = {
      {claiminfo::kTable, {6, 10, 14, 142, 146, 150, 154, 318, 162, 166}},
      {pat::kTable, {164, 176, 180, 204, 208, 256}},
      {insplan::kTable, {229}},
      {referral::kTable, {134}},
      {appt::kTable, {6, 64, 262}},
      {apptsetup::kTable, {2}},
      {proclog::kTable, {16, 56, 106}},
      {comm::kTable, {2}},
      {inspay::kTable, {22}},
      {aging::kTable, {26, 30, 38, 46}},
      {letter::kTable,
       {10, 174, 310, 314, 586, 592, 596, 600, 604, 608, 612, 616, 620, 624, 628, 648, 652, 1016,
        1020}},
      {claim::kTable, {34, 38, 42, 46, 50, 54}},
      {payplan::kTable, {14, 26, 34}},
      {perio::kTable, {6}},
      {recall::kTable, {18, 22, 28}},
      {image::kTable, {8}},
  };
  for (const Dates& t : tables) {
    std::string sql = "UPDATE " + TableName(t.table) + " SET ";
    bool first = true;
    for (int offset : t.offsets) {
      const std::string c = ColumnAt(t.table, offset);
      // An offset without a column is noted as " table:offset" and left out, and the table's other
      // dates are still changed. AllWork shows the list in the title.
      if (c.empty()) {
        *missing += ' ';
        *missing += std::to_string(t.table);
        *missing += ':';
        *missing += std::to_string(offset);
        continue;
      }
      if (!first) sql += ", ";
      sql += Quote(c);
      // A day of 109514 becomes 109515 and 0 stays 0. A NULL from a short record stays NULL,
      // because NULL + 1 is NULL.
      sql += " = CASE WHEN " + Quote(c) + " = 0 THEN 0 ELSE " + Quote(c) + " + 1 END";
      first = false;
    }
    // If none of the offsets had a column, the text ends after SET and is not a valid statement,
    // so it is dropped.
    if (!first) out->push_back(sql);
  }
}

// Change Provider ID, DDS1 to DDX1: every provider field (and the resource
// ids that name providers) of the tables the utility changes.
void AddProviders(std::vector<std::string>* out) {
  const int tables[] = {
      res::kTable,     pat::kTable,       appt::kTable,      apptsetup::kTable, proclog::kTable,
      aging::kTable,   claim::kTable,     totals::kTable,    payplan::kTable,   perio::kTable,
      exam::kTable,    wellness::kTable,  ccsetup::kTable,   recall::kTable,    ccview::kTable,
      journal::kTable, rx::kTable,        gratuity::kTable,  labcase::kTable,   labtrack::kTable,
      labmgr::kTable,  provinsid::kTable, timeclock::kTable, punch::kTable,     audit::kTable};
  for (int table : tables) {
    const rec::Layout* layout = rec::FindLayout(table);
    if (layout == nullptr) continue;
    std::vector<std::string> ids;
    for (const Column& c : Columns(*layout)) {
      // Tests the field's name and not the column's, so all elements of a repeated field are found
      // although their columns carry a number.
      const std::string name = c.field->name;
      if (c.field->type == rec::FieldType::Chars && (name.find("ProviderId") != std::string::npos ||
                                                     name == "ResourceId" || name == "EmployeeId"))
        ids.push_back(Quote(c.name));
    }
    if (ids.empty()) continue;
    // One UPDATE covers all id columns of a table. CASE leaves other providers alone, so a row
    // with DDS1 and DDS2 becomes DDX1 and DDS2. WHERE limits the update to rows with at least one
    // match, which keeps the count of changed rows meaningful.
    std::string set, where;
    for (const std::string& c : ids) {
      if (!set.empty()) set += ", ";
      set += c;
      set += " = CASE WHEN " + c + " = 'DDS1' THEN 'DDX1' ELSE " + c + " END";
      if (!where.empty()) where += " OR ";
      where += c;
      where += " = 'DDS1'";
    }
    out->push_back("UPDATE " + TableName(table) + " SET " + set + " WHERE " + where);
  }
}

// One coverage's search of Check Insurance Links: a subscriber record or
// holder that is missing, a holder in another family, or a "Self" coverage
// held by someone else.
std::string LinkSearch(const char* insId, const char* relation) {
  // insId and relation are column names and go straight into the SQL text. The left joins keep
  // patients whose subscriber or holder is missing, with NULL on the joined side for the IS NULL
  // tests to find. A patient whose insurance id is 12 is therefore listed when no subscriber 12
  // exists. An id of 0 means no coverage and is skipped.
  const std::string p = TableName(pat::kTable), s = TableName(insured::kTable);
  return std::string("SELECT p.PatientId FROM ") + p + " p LEFT JOIN " + s +
         " s ON s.SubscriberId = p." + insId + " LEFT JOIN " + p +
         " h ON h.PatientId = s.InsuredPatientId WHERE p." + insId +
         " <> 0 AND (s.SubscriberId IS NULL OR h.PatientId IS NULL OR h.FamilyId <> p.FamilyId "
         "OR (p." +
         relation + " = 1 AND s.InsuredPatientId <> p.PatientId))";
}

}  // namespace

// The counts in *result are added to and not reset, so the caller passes one that starts at zero.
bool Load(const fs::path& data, const fs::path& file, LoadResult* result, std::string* error) {
  const double start = Now();
  std::error_code ec;
  fs::remove(file, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    *error = "cannot create " + file.string();
    // SQLite can return a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    return false;
  }
  // The whole load is one transaction. After a failure ok skips everything that follows, and
  // closing the connection rolls the open transaction back.
  bool ok = Configure(db, error) && Exec(db, "BEGIN", error);
  for (const rec::Layout& layout : rec::AllLayouts())
    if (ok) ok = LoadTable(db, data, layout, result, error);
  for (const rec::Layout& layout : rec::AllLayouts())
    if (ok) ok = CreateIndexes(db, layout, result, error);
  // ANALYZE comes after the indexes exist, so the planner has figures for them. The checkpoint
  // needs the transaction to be finished, and leaves the log empty for the first Run.
  ok = ok && Exec(db, "COMMIT", error) && Exec(db, "ANALYZE", error) &&
       Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", error);
  sqlite3_close(db);
  result->seconds = Now() - start;
  return ok;
}

std::vector<Work> AllWork() {
  std::vector<Work> all;
  const std::string patients = TableName(pat::kTable);
  {
    Work w{"change_all_dates", "Change All Dates", {}};
    std::string missing;
    AddDates(&w.statements, &missing);
    if (!missing.empty()) w.title += " (no column at" + missing + ")";
    all.push_back(w);
  }
  {
    Work w{"change_provider_id", "Change Provider ID", {}};
    AddProviders(&w.statements);
    all.push_back(w);
  }
  // maint rewrites every patient with the links cleared.
  all.push_back({"clear_referrals",
                 "Clear Referrals",
                 {"UPDATE " + patients + " SET ReferralLinks = zeroblob(16), Date204 = 0"}});
  // The report lists the family heads it changes, then their flags are set.
  const std::string heads =
      " WHERE PatientId = FamilyId AND (GuarantorFlag = 0 OR HeadOfHouseholdFlag = 0)";
  // The SELECT has to come first: once the flags are set, no row meets the shared condition any
  // more.
  all.push_back(
      {"check_guarantor_flags",
       "Check Guarantor Flags",
       {"SELECT LastName, FirstName, MiddleInitial FROM " + patients + heads,
        "UPDATE " + patients + " SET GuarantorFlag = 1, HeadOfHouseholdFlag = 1" + heads}});
  // UNION ALL does not remove duplicates, so a patient with both coverages wrong is listed twice.
  all.push_back({"check_insurance_links",
                 "Check Insurance Links (search)",
                 {LinkSearch("PrInsID", "PrimaryRelation") + " UNION ALL " +
                  LinkSearch("ScInsID", "SecondaryRelation")}});
  {
    // The tables Database Cleanup walks, with their patient id; the
    // appointments and contacts without a patient are not examined.
    struct Step {
      int table, offset;
      bool skipZero;
    };
    const Step steps[] = {
        {appt::kTable, appt::PatientId, true},
        {proclog::kTable, proclog::PatientId, false},
        {claim::kTable, claim::PatientId, false},
        {payplan::kTable, payplan::PatientId, false},
        {perio::kTable, perio::PatientId, false},
        {rx::kTable, rx::PatientId, false},
        {recall::kTable, recall::PatientId, false},
        {image::kTable, image::PatientId, false},
        {wellness::kTable, wellness::PatientId, false},
        {exam::kTable, exam::PatientId, false},
        {question::kTable, question::PatientId, false},
        {journal::kTable, journal::PatientId, true},
    };
    Work w{"database_cleanup", "Database Cleanup (search and deletion)", {}};
    for (const Step& s : steps) {
      const std::string c = Quote(ColumnAt(s.table, s.offset));
      // Deletes the rows whose patient id is not in the patient table. Where skipZero is set, a
      // row with id 0 is kept, although no patient matching it would otherwise condemn it. A NULL
      // among the patient ids would make NOT IN true for no row.
      w.statements.push_back("DELETE FROM " + TableName(s.table) + " WHERE " + c +
                             " NOT IN (SELECT PatientId FROM " + patients + ")" +
                             (s.skipZero ? " AND " + c + " <> 0" : ""));
    }
    all.push_back(w);
  }
  return all;
}

bool Run(const fs::path& file, const Work& work, double* seconds, long* rows, std::string* error) {
  const double start = Now();
  *rows = 0;
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK && Configure(db, error) &&
            Exec(db, "BEGIN", error);
  for (const std::string& sql : work.statements) {
    if (!ok) break;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      *error = sql.substr(0, 120) + ": " + sqlite3_errmsg(db);
      ok = false;
      break;
    }
    // Rows read and rows changed go into the same total: 12 family heads listed and then updated
    // make 24. Read-only statements are kept out of the second part, because sqlite3_changes still
    // reports the last change when a SELECT has run.
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) ++*rows;
    if (step != SQLITE_DONE) {
      *error = sql.substr(0, 120) + ": " + sqlite3_errmsg(db);
      ok = false;
    } else if (sqlite3_stmt_readonly(statement) == 0) {
      *rows += sqlite3_changes(db);
    }
    // Finalized after success and failure alike, since an open statement would keep sqlite3_close
    // from closing the connection.
    sqlite3_finalize(statement);
  }
  // Without the commit, closing rolls back, so a Work that fails midway leaves the file as it was.
  // The measured time includes opening, committing and closing.
  ok = ok && Exec(db, "COMMIT", error);
  sqlite3_close(db);
  *seconds = Now() - start;
  return ok;
}

}  // namespace peer
