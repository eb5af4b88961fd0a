// The links between practice records that the utilities keep (a note to its
// ledger entry or claim, claim information to its claim, a ledger entry to
// its patient), checked by `cspdb check`.
#pragma once

#include <string>

namespace cspdb {

// Reads the linked tables of the database in `dir` from their files (nothing
// is opened for writing) and prints one line per record whose link points at
// no record. Tables whose data files cannot be read whole are left out (the
// file check names them). Returns the number of such records.
int CheckPracticeLinks(const std::string& dir);

}  // namespace cspdb
