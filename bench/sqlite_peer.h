// SQLite as a peer of maint's utilities: the practice loaded into an SQLite
// database with the same tables (one column per field of each record
// layout) and the same indexes, and the work of some utilities said in SQL.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace peer {

// What a load did.
struct LoadResult {
  double seconds = 0;
  long records = 0;
  int tables = 0;
  int indexes = 0;
};

// Loads every table of the practice in `data` (read straight from its data
// files) into a new SQLite database `file`. False with `error` set when a
// table could not be read or SQLite refused a statement.
bool Load(const std::filesystem::path& data, const std::filesystem::path& file, LoadResult* result,
          std::string* error);

// One utility's work in SQL.
struct Work {
  std::string row;    // the answer file (without ".answers") of the utility's row
  std::string title;  // shown in the table
  std::vector<std::string> statements;
};

// The peer rows: Change All Dates, Change Provider ID, Clear Referrals,
// Check Guarantor Flags, Check Insurance Links' search and Database
// Cleanup's search and deletion.
std::vector<Work> AllWork();

// Runs the statements in one transaction on the SQLite database `file`
// (WAL, synchronous=NORMAL) and commits; `rows` counts the rows the
// queries returned plus the rows the changes touched. False with `error`
// set when a statement failed.
bool Run(const std::filesystem::path& file, const Work& work, double* seconds, long* rows,
         std::string* error);

}  // namespace peer
