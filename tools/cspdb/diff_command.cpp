// cspdb diff: the records added, deleted and changed between two databases.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/snapshot/include/record_diff.h"
#include "platform/snapshot/include/snapshot.h"
#include "tools/cspdb/commands.h"
#include "tools/cspdb/record_json.h"

namespace cspdb {
namespace {

const char kDiffHelp[] =
    "Usage: cspdb diff A B [TABLE]... [--json]\n"
    "Shows the records added, deleted and changed from the practice database A\n"
    "to B, with the fields that changed and their old and new values. B may be\n"
    "a database folder or the name of one of A's snapshots. TABLE (a table\n"
    "number or data file name) limits the comparison; by default every table\n"
    "is compared. Records are matched by the table's id where it has one and\n"
    "by their position in the data file otherwise.\n"
    "  --json   one JSON object per difference (JSON Lines)\n"
    "Exits with 0 when the comparison ran (differences or none), 1 when a side\n"
    "cannot be read.\n";

int RunDiff(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kDiffHelp, stdout);
    return 0;
  }
  snap::DiffOptions options;
  std::vector<std::string> pos;
  for (const std::string& a : args) {
    if (a == "--json") {
      options.json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "cspdb diff: unknown option \"%s\"\n", a.c_str());
      return 2;
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() < 2) {
    std::fputs(kDiffHelp, stderr);
    return 2;
  }
  for (size_t i = 2; i < pos.size(); ++i) {
    const rec::Layout* layout = LayoutByName(pos[i]);
    if (layout == nullptr) {
      std::fprintf(stderr, "cspdb diff: unknown table \"%s\"\n", pos[i].c_str());
      return 2;
    }
    options.tables.push_back(layout->table);
  }
  std::string b = pos[1];
  std::error_code ec;
  if (!std::filesystem::is_directory(b, ec)) {
    snap::SnapshotInfo snapshot;
    std::string error;
    if (!snap::FindSnapshot(pos[0], b, &snapshot, &error)) {
      std::fprintf(stderr, "cspdb diff: \"%s\" is neither a folder nor a snapshot of %s\n",
                   b.c_str(), pos[0].c_str());
      return 1;
    }
    b = snapshot.path;
  }
  snap::DiffCounts counts;
  std::string error;
  if (!snap::DiffDatabases(pos[0], b, options, stdout, &counts, &error)) {
    std::fprintf(stderr, "cspdb diff: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

CSPDB_COMMAND("diff", "the records added, deleted and changed between two databases", RunDiff);

}  // namespace cspdb
