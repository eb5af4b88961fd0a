// CRC32C (Castagnoli polynomial), as iSCSI and ext4 use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cdb {

// The CRC32C of n bytes, continuing from `crc` (0 to start): with the
// processor's instruction when it has one.
uint32_t Crc32c(const uint8_t* p, size_t n, uint32_t crc = 0);
// The same computed by table only (for the tests to compare with).
uint32_t Crc32cBySoftware(const uint8_t* p, size_t n, uint32_t crc = 0);

}  // namespace cdb
