// Record and key buffers sized from the table catalogue, so that a read
// never writes past its buffer and a key search always passes the index's
// whole key (the lead fields given, the rest zero).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/records.h"
#include "catalogue/schema.h"

using Record = std::vector<unsigned char>;

// A zero-filled buffer for one record of the table of `fileNumber` (any file
// of the table), with room to spare.
inline Record RecordBuffer(int fileNumber) {
  const schema::TableDef* def = schema::FindTable(fileNumber);
  size_t length = def != nullptr ? def->recordLength : 0;
  return Record(length + 64, 0);
}

inline void ClearRecord(Record& record) { std::fill(record.begin(), record.end(), 0); }

// A zero-filled key of index `fileNumber` beginning with `lead`.
inline std::vector<unsigned char> KeyBuffer(int fileNumber, const void* lead, size_t leadLength) {
  size_t size = leadLength;
  if (const schema::IndexDef* index = schema::FindIndex(fileNumber))
    size = std::max<size_t>(size, schema::KeyLength(*index));
  std::vector<unsigned char> key(size + 8, 0);
  if (leadLength > 0) std::memcpy(key.data(), lead, leadLength);
  return key;
}

inline int32_t I32(const Record& r, int offset) { return rec::GetI32(r.data(), r.size(), offset); }
inline uint8_t U8(const Record& r, int offset) { return rec::GetU8(r.data(), r.size(), offset); }
inline void SetI32(Record& r, int offset, int32_t value) {
  rec::SetI32(r.data(), r.size(), offset, value);
}
inline void SetU8(Record& r, int offset, uint8_t value) {
  rec::SetU8(r.data(), r.size(), offset, value);
}
inline std::string Text(const Record& r, int offset, int width) {
  return rec::GetText(r.data(), r.size(), offset, width);
}

// The whole key of index `fileNumber` as the index builds it from a record
// image: the bytes of its segments, in order. Lets a search name fields
// rather than a key layout.
inline std::vector<unsigned char> KeyFromRecord(int fileNumber, const Record& record) {
  std::vector<unsigned char> key;
  if (const schema::IndexDef* index = schema::FindIndex(fileNumber)) {
    for (int i = 0; i < index->segmentCount; ++i) {
      const schema::KeySegment& segment = index->segments[i];
      for (int b = 0; b < segment.length; ++b) {
        size_t at = static_cast<size_t>(segment.offset) + static_cast<size_t>(b);
        key.push_back(at < record.size() ? record[at] : 0);
      }
    }
  }
  key.resize(key.size() + 8, 0);
  return key;
}
