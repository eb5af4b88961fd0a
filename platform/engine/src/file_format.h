// The practice database's files as they lie on disk: every offset, mark and
// encoding of the engine's files is named here and nowhere else. The other
// units of the engine (and, through the engine's calls, the programs) use
// these names; nothing outside this header types an offset of a file.
//
// A database directory holds, per table, "<name>.dat" (data), "<name>.idx"
// (indexes), "<name>.jnl" (redo journal) and "<name>.sum" (slot checksums);
// and once "catalog.cdb", "cdb.lock" and "settings.cdb".
//
// Data file: header, then the records.
//
//   | Offset | Bytes | Field                                               |
//   |--------|-------|-----------------------------------------------------|
//   | 0      | 8     | "CSPDAT", 1A, 01                                    |
//   | 8      | 4     | header size (septets)                               |
//   | 12     | 4     | record length, fixed part when variable (septets)   |
//   | 16     | 2     | table number (septets)                              |
//   | 18     | 2     | flags, bit 0 variable-length (septets)              |
//   | 20     | 4     | serial number, plain 32-bit little-endian           |
//   | 24     | 8     | change counter (septets)                            |
//   | 32     | 8     | end of the records, a byte offset (septets)         |
//   | 40     | 8     | identity of this data file, random (septets)        |
//   | 48     |       | zeros up to the header size                         |
//
// Septets: a number stored seven bits per byte, least significant group
// first, every byte below 80 hex, so that no header byte looks like the
// start of a variable-length record.
//
// Fixed-length slots: recordLength bytes each, back to back after the
// header. A deleted slot starts with FF FF.
//
// Variable-length slots:
//
//   | Offset | Bytes | Field                                               |
//   |--------|-------|-----------------------------------------------------|
//   | 0      | 2     | FA FA live, 00 00 deleted                           |
//   | 2      | 4     | total length L, this header included                |
//   | 6      | 4     | checksum of the L - 10 record bytes (live only)     |
//   | 10     | L-10  | the record (zeros once deleted)                     |
//
// Slot checksum file "<name>.sum": a CRC32C of every slot, kept beside the
// data file so that the data file's layout stays as other programs read it.
// Fixed-length tables: one checksum per slot in stored order (of the whole
// slot, deleted ones too). Variable-length tables: one entry per record
// frame, live or deleted, in stored order: its position, then the checksum
// of the whole frame (marker, length, checksum, bytes).
//
//   | Offset | Bytes | Field                                               |
//   |--------|-------|-----------------------------------------------------|
//   | 0      | 8     | "CSPSUM", 1A, 01                                    |
//   | 8      | 8     | identity of the data file it was made for           |
//   | 16     | 8     | change counter of the data file it matches          |
//   | 24     | 8     | end of the records it covers                        |
//   | 32     | 8     | number of entries                                   |
//   | 40     | 4 n   | fixed-length: the checksum of each slot             |
//   | 40     | 8 n   | variable-length: position (4), checksum (4)         |
//
// All numbers little-endian.
// Index file "<name>.idx":
//
//   | Offset | Bytes | Field                                               |
//   |--------|-------|-----------------------------------------------------|
//   | 0      | 8     | "CSPIDX", 1A, 01                                    |
//   | 8      | 4     | version                                             |
//   | 12     | 4     | table number                                        |
//   | 16     | 8     | data file identity it was built from                |
//   | 24     | 8     | data file change counter it was built from          |
//   | 32     | 8     | data file end of records it was built from          |
//   | 40     | 4     | number of indexes                                   |
//   | 44     | 4     | record length                                       |
//   | 48     | 8     | checksum of header, descriptions and key catalogue  |
//   | 56     | 8     | total size of the file                              |
//   | 64     | 24 n  | per index: file number (4), entry size (4), entry   |
//   |        |       | count (8), checksum of block ends and sums (8)      |
//
// then per index its entries, the last entry of every block and an 8-byte
// checksum of every block.
//
// Journal "<name>.jnl": entries back to back; an entry is a 72-byte head
// (fields below) followed by the record image, padded to 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cdb {

// ---- data file -------------------------------------------------------------
constexpr uint8_t kDataMagic[8] = {'C', 'S', 'P', 'D', 'A', 'T', 0x1A, 0x01};
constexpr uint32_t kMinHeader = 48;
enum HeaderField : int {
  kHdrSize = 8,     // 4 septets
  kHdrRecLen = 12,  // 4 septets
  kHdrTable = 16,   // 2 septets
  kHdrFlags = 18,   // 2 septets, bit 0 variable
  kHdrSerial = 20,  // raw 32-bit little-endian serial number
  kHdrCommit = 24,  // 8 septets: change counter
  kHdrEnd = 32,     // 8 septets: end of the records
  kHdrFileId = 40,  // 8 septets: random identity of this data file
};
constexpr int kHdrSizeBytes = 4, kHdrRecLenBytes = 4, kHdrTableBytes = 2, kHdrFlagsBytes = 2,
              kHdrCommitBytes = 8, kHdrEndBytes = 8, kHdrFileIdBytes = 8;
constexpr uint64_t kHdrFlagVariable = 1;
constexpr uint64_t kMaxDataEnd = 0x7FFFFFFFu;  // positions are 31-bit

// Fixed-length slots: a deleted one starts with two of these.
constexpr uint8_t kDeletedMark = 0xFF;
// Variable-length slots.
constexpr uint8_t kVarLiveMark = 0xFA;
constexpr uint8_t kVarDeadMark = 0x00;
enum VarField : uint32_t {
  kVarMark = 0,    // two mark bytes
  kVarLength = 2,  // 32-bit total length
  kVarSum = 6,     // 32-bit checksum of the record bytes
  kVarHeader = 10,
};
constexpr uint32_t kMaxVarRecord = 16u << 20;

// ---- slot checksum file ----------------------------------------------------
constexpr uint8_t kSumMagic[8] = {'C', 'S', 'P', 'S', 'U', 'M', 0x1A, 0x01};
enum SumField : size_t {
  kSumFileId = 8,
  kSumCommit = 16,
  kSumEnd = 24,
  kSumCount = 32,
  kSumHead = 40,
};

// ---- index file ------------------------------------------------------------
constexpr uint8_t kIndexMagic[8] = {'C', 'S', 'P', 'I', 'D', 'X', 0x1A, 0x01};
constexpr uint32_t kIndexVersion = 3;
enum IndexHeaderField : size_t {
  kIxVersion = 8,
  kIxTable = 12,
  kIxFileId = 16,
  kIxCommit = 24,
  kIxEnd = 32,
  kIxCount = 40,
  kIxRecLen = 44,
  kIxSum = 48,
  kIxTotal = 56,
  kIxHead = 64,
};
// One description per index after the header.
enum IndexDescField : size_t {
  kIdFile = 0,
  kIdEntrySize = 4,
  kIdCount = 8,
  kIdSum = 16,
  kIndexDesc = 24,
};

// ---- journal ---------------------------------------------------------------
constexpr size_t kJnlHead = 72;
constexpr uint32_t kJournalMark = 0x314A4443;  // "CDJ1"
enum JournalField : size_t {
  kJState = 0,  // kJournalMark: a complete entry (0: none from here on)
  kJFileId = 8,
  kJPos = 16,
  kJKillPos = 24,
  kJImageLen = 32,
  kJKillLen = 36,
  kJNewEnd = 40,
  kJCommit = 48,
  kJSerial = 56,
  kJFlags = 60,
  kJSum = 64,  // over the head from byte 8 and the image
};
constexpr uint32_t kJFlagSerial = 1;  // the entry sets the serial number

// ---- recent changes ring, in the lock file "cdb.lock" ----------------------
enum ChangeSlotField : int {
  kCsNumber = 0,    // the rewrite's number; 0 while the slot is being written
  kCsFileId = 8,    // identity of the data file it changed
  kCsPos = 16,      // where the image went (0: no image)
  kCsKillPos = 24,  // the variable-length record deleted (0: none)
  kCsTable = 32,
  kCsFlags = 36,  // bit 0: a live record was at kCsPos; bit 1: at kCsKillPos
  kCsHead = 40,   // then the two fixed parts, recordLength bytes each
};

}  // namespace cdb
