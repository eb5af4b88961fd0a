// The command table's snapshot declarations: every command that can change
// the database names the tables it can change, and only tables of the
// catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "catalogue/schema.h"
#include "shell/maint.h"
#include "shell/safety.h"

// What winmain.cpp defines for the commands; not used by the table itself.
HINSTANCE hInst = nullptr;
int32_t DeleteGuarFlag = 0;

namespace {

TEST(CommandTable, EveryChangingCommandDeclaresTheTablesItCanChange) {
  const std::vector<CommandSnapshotDecl> table = CommandSnapshotTable();
  ASSERT_FALSE(table.empty());
  int changing = 0;
  for (const CommandSnapshotDecl& row : table) {
    SCOPED_TRACE(std::to_string(row.id) + " " + row.name);
    if (row.point == kNever) {
      // A command that never changes the database has nothing to declare.
      EXPECT_TRUE(row.scope.tables.empty());
      EXPECT_FALSE(row.scope.settings);
      continue;
    }
    ++changing;
    // An empty list would be a snapshot of the whole database, and one that
    // says nothing of what the command changes.
    EXPECT_FALSE(row.scope.tables.empty());
    std::set<int> seen;
    for (int number : row.scope.tables) {
      const schema::TableDef* def = schema::FindTable(number);
      ASSERT_NE(def, nullptr) << number;
      EXPECT_EQ(def->table, number) << number << " is an index file, not a table";
      EXPECT_TRUE(seen.insert(number).second) << number << " named twice";
    }
  }
  EXPECT_GT(changing, 20);
}

// The case the snapshots were made smaller for: Clear Referrals rewrites
// patient records and nothing else.
TEST(CommandTable, ClearReferralsSnapshotsThePatientTableAlone) {
  for (const CommandSnapshotDecl& row : CommandSnapshotTable()) {
    if (row.id != 91) continue;
    EXPECT_EQ(row.scope.tables, std::vector<int>{18});
    EXPECT_FALSE(row.scope.settings);
    return;
  }
  ADD_FAILURE() << "no command 91";
}

}  // namespace
