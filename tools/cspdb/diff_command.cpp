// cspdb diff: the records added, deleted and changed between two databases.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/snapshot/include/record_diff.h"
#include "platform/snapshot/include/snapshot.h"
#include "tools/cspdb/commands.h"
#include "catalogue/record_json.h"

namespace cspdb {
namespace {

const char kDiffHelp[] =
    "Usage: cspdb diff DIR SNAPSHOT [TABLE]... [--json]\n"
    "       cspdb diff A B [TABLE]... [--json]\n"
    "With a snapshot of DIR (its name from 'cspdb snapshots DIR' or its path),\n"
    "shows what changed in DIR since the snapshot was taken: the records added,\n"
    "deleted and changed from the snapshot to the database as it is now. With\n"
    "two database folders, shows what changed from A to B. Changed records\n"
    "name the fields that differ, with their old and new values. TABLE (a\n"
    "table number or data file name) limits the comparison; by default every\n"
    "table is compared. Records are matched by the table's id where it has one\n"
    "and by their position in the data file otherwise. A snapshot is read\n"
    "through a private copy and never changed.\n"
    "  --json   one JSON object per difference (JSON Lines)\n"
    "Exits with 0 when the comparison ran (differences or none), 1 when a side\n"
    "cannot be read.\n";

// The exit code is 2 for a bad command line, 1 when a side cannot be read and 0 once the
// comparison has run. The options and table names are checked before either database is looked at,
// so a mistyped table costs no reading.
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
      // A lone "-" also lands here, because the option test asks for more than one character.
      pos.push_back(a);
    }
  }
  if (pos.size() < 2) {
    std::fputs(kDiffHelp, stderr);
    return 2;
  }
  // The first two positions are the sides and the rest are tables. "A B 12" leaves one entry in
  // options.tables; "A B" leaves the list empty, which stands for no limit.
  for (size_t i = 2; i < pos.size(); ++i) {
    const rec::Layout* layout = LayoutByName(pos[i]);
    if (layout == nullptr) {
      std::fprintf(stderr, "cspdb diff: unknown table \"%s\"\n", pos[i].c_str());
      return 2;
    }
    options.tables.push_back(layout->table);
  }
  // DIR and one of its snapshots: what changed since the snapshot, so the
  // snapshot is the older side whichever way round the two were given.
  std::string from = pos[0], to = pos[1];
  snap::SnapshotInfo snapshot;
  std::string error;
  bool sinceSnapshot = false;
  // With an error code, is_directory reports an unreadable path as false instead of throwing.
  std::error_code ec;
  // The snapshot lookup comes before the folder test, since a snapshot given by its path may be a
  // folder too and would then be compared in the order typed, from DIR to the snapshot, showing
  // additions as deletions.
  if (snap::FindSnapshot(pos[0], pos[1], &snapshot, &error)) {
    from = snapshot.path;
    to = pos[0];
    sinceSnapshot = true;
  } else if (!std::filesystem::is_directory(pos[1], ec)) {
    std::fprintf(stderr, "cspdb diff: \"%s\" is neither a folder nor a snapshot of %s\n",
                 pos[1].c_str(), pos[0].c_str());
    return 1;
  }
  // With --json the heading is left out, so that standard output holds nothing but JSON lines for
  // the program reading it.
  if (sinceSnapshot && !options.json) {
    std::printf("Changes in %s since snapshot %s (taken %s for %s):\n\n", pos[0].c_str(),
                snapshot.name.c_str(), snapshot.time.c_str(), snapshot.command.c_str());
  }
  snap::DiffCounts counts;
  if (!snap::DiffDatabases(from, to, options, stdout, &counts, &error)) {
    std::fprintf(stderr, "cspdb diff: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

CSPDB_COMMAND("diff", "the records added, deleted and changed between two databases", RunDiff);

}  // namespace cspdb
