// The catalogue of the practice database: every engine table with its data
// file name, record length, fixed or variable length, header size and index
// files with their keys. The engine creates and opens tables from it; the
// tools and the programs read record lengths and keys from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace schema {

enum SegmentFlags : uint8_t {
  kSegBinary = 0,  // compared byte by byte (unsigned)
  kSegNoCase = 1,  // text compared without regard to letter case
  kSegInt32 = 2,   // little-endian 32-bit integer, compared as signed
  kSegUInt16 = 4,  // little-endian 16-bit integer, compared as unsigned
};

struct KeySegment {
  uint16_t offset;  // byte offset in the record
  uint16_t length;  // bytes
  uint8_t flags;    // SegmentFlags
};

constexpr int kMaxSegments = 6;
constexpr int kMaxIndexes = 10;

struct IndexDef {
  uint16_t fileNumber;  // table number + n for index n
  uint8_t segmentCount;
  KeySegment segments[kMaxSegments];
  bool unique;  // false: equal keys allowed, walked in a stable order
};

struct TableDef {
  uint16_t table;        // engine table number = file number of the data file
  const char* fileName;  // data file "<fileName>.dat", index file "<fileName>.idx"
  const char* description;
  uint32_t recordLength;  // fixed tables: the record; variable tables: the fixed part
  bool variable;          // variable-length records (tables 44 and 262)
  uint32_t headerSize;    // bytes before the first record slot of the data file
  uint8_t indexCount;
  IndexDef indexes[kMaxIndexes];
  int16_t serialIdOffset;  // offset of the 32-bit id the engine gives on add, -1 none
};

// Every table of the catalogue, in table-number order.
const TableDef* AllTables(size_t* count);
// The table a file number belongs to (data file or one of its indexes); nullptr when none.
const TableDef* FindTable(int fileNumber);
// The index definition of an index file number; nullptr for a data file or an unknown number.
const IndexDef* FindIndex(int fileNumber);
// Key length in bytes of an index.
uint32_t KeyLength(const IndexDef& index);

}  // namespace schema
