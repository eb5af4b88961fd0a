// The records added, deleted and changed between two practice databases,
// usually a database and one of its snapshots.
//
// Each table is walked in the order of its id (the single 32-bit key of its
// first index) where it has one, else in stored order matched by record
// position. The engine opens one database per process, so the first side
// is walked into a private temporary file, its database closed, and the
// second side walked against that file: memory stays small whatever the
// size of the practice. Whatever database this process has open is closed
// first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace snap {

struct DiffOptions {
  std::vector<int> tables;  // engine table numbers; empty: every table with a layout
  bool json = false;        // JSON Lines instead of readable text
};

struct DiffCounts {
  long added = 0;
  long deleted = 0;
  long changed = 0;
};

// Writes the differences from database `a` to database `b` to `out`.
// False with a reason when either side cannot be opened or read (another
// program holding it exclusively, no database there).
bool DiffDatabases(const std::string& a, const std::string& b, const DiffOptions& options,
                   FILE* out, DiffCounts* counts, std::string* error);

}  // namespace snap
