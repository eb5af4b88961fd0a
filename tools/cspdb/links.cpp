#include "tools/cspdb/links.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "platform/engine/include/engine_admin.h"

namespace cspdb {
namespace {

// One link: the records of `table` (those whose byte at `typeOffset` is
// `typeValue`, when typeOffset >= 0) carry at `linkOffset` the id that some
// record of `targetTable` holds at `targetOffset`.
struct Link {
  int table;
  const char* what;  // a record of `table`, followed by its id
  int typeOffset;
  int typeValue;
  int idOffset;  // the record's own id, shown in the line
  int linkOffset;
  int targetTable;
  int targetOffset;
  const char* target;  // the missing target, followed by the id
};

// The links that deleting utilities keep: a ledger entry or claim goes with
// its notes, a claim with its claim information, and ledger entries belong
// to a patient. A run stopped between the deletions leaves the rest behind.
const Link kLinks[] = {
    {notes::kTable, "ledger entry note", notes::NoteType, 1, notes::NoteId, notes::NoteId,
     proclog::kTable, proclog::EntryId, "ledger entry"},
    {notes::kTable, "claim note", notes::NoteType, 11, notes::NoteId, notes::NoteId, claim::kTable,
     claim::ClaimKeyId, "claim"},
    {claiminfo::kTable, "claim information", -1, 0, claiminfo::ClaimInfoId, claiminfo::ClaimInfoId,
     claim::kTable, claim::ClaimInfoId, "claim with ClaimInfoId"},
    {proclog::kTable, "ledger entry", -1, 0, proclog::EntryId, proclog::PatientId, pat::kTable,
     pat::PatientId, "patient"},
};

std::string TableName(int table) {
  const schema::TableDef* def = schema::FindTable(table);
  return "table " + std::to_string(table) + " (" + (def != nullptr ? def->fileName : "?") + ")";
}

// Whether the whole data file of `table` could be read.
bool ReadWhole(const std::string& dir, int table, const CdbRecordVisitor& visit) {
  CdbTableFileRead read;
  return CdbReadTableFile(dir.c_str(), table, visit, &read) == 1 && read.damaged == 0;
}

}  // namespace

int CheckPracticeLinks(const std::string& dir) {
  // The ids each link looks for, gathered in one read of each target table.
  std::map<int, std::map<int, std::unordered_set<int32_t>>> ids;  // table, offset
  for (const Link& link : kLinks) ids[link.targetTable][link.targetOffset];
  std::set<int> unread;
  for (auto& [table, byOffset] : ids) {
    const bool whole = ReadWhole(dir, table, [&](uint32_t, const uint8_t* record, size_t length) {
      for (auto& [offset, set] : byOffset) set.insert(rec::GetI32(record, length, offset));
    });
    if (!whole) unread.insert(table);
  }

  int dangling = 0;
  std::map<int, std::vector<const Link*>> bySource;
  for (const Link& link : kLinks) bySource[link.table].push_back(&link);
  for (const auto& [table, links] : bySource) {
    std::vector<std::string> lines;
    const bool whole =
        ReadWhole(dir, table, [&](uint32_t position, const uint8_t* record, size_t length) {
          for (const Link* link : links) {
            if (unread.count(link->targetTable) != 0) continue;
            if (link->typeOffset >= 0 &&
                rec::GetU8(record, length, link->typeOffset) != link->typeValue)
              continue;
            const int32_t id = rec::GetI32(record, length, link->linkOffset);
            if (ids[link->targetTable][link->targetOffset].count(id) != 0) continue;
            lines.push_back(TableName(table) + ": " + link->what + " " +
                            std::to_string(rec::GetI32(record, length, link->idOffset)) +
                            " at byte " + std::to_string(position) + " links to nothing: no " +
                            link->target + " " + std::to_string(id) + " in " +
                            TableName(link->targetTable));
          }
        });
    if (!whole) continue;  // the file check names the damage
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    dangling += static_cast<int>(lines.size());
  }
  return dangling;
}

}  // namespace cspdb
