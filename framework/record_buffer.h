// Record buffers sized from the table catalogue, with room to spare, so a
// record read through the ISAM layer never runs past its buffer whatever the
// table's length.
#pragma once

#include <cstddef>
#include <vector>

#include "db/schema.h"

using RecordBuffer = std::vector<unsigned char>;

inline RecordBuffer NewRecordBuffer(int table) {
  const schema::TableDef* def = schema::FindTable(table);
  size_t length = def != nullptr ? def->recordLength : 0;
  return RecordBuffer(length + 64, 0);
}
