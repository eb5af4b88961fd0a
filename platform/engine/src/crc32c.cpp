// CRC32C (Castagnoli), the checksum of the record slots: with the
// processor's instruction where there is one (SSE 4.2), else by table.
#include "platform/engine/src/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace cdb {
namespace {

// Both routes work on an inverted register: the public functions invert the incoming crc, run one
// of the loops and invert the result, so a result can be passed back in as `crc` to go on with the
// next bytes. Crc32c chooses the loop at run time, while the other entry point goes straight to
// the table.
constexpr uint32_t kPoly = 0x82F63B78u;  // reflected Castagnoli polynomial

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t BySoftware(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t ByInstruction(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t c = crc;
  // Eight bytes per step, loaded with memcpy because p need not be aligned; the 0 to 7 bytes left
  // over go singly below.
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    c = _mm_crc32_u64(c, w);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = uint32_t(c);
  while (n > 0) {
    c32 = _mm_crc32_u8(c32, *p++);
    --n;
  }
  return c32;
}
bool HasInstruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

uint32_t Crc32c(const uint8_t* p, size_t n, uint32_t crc) {
  crc = ~crc;
#if defined(__x86_64__)
  if (HasInstruction()) return ~ByInstruction(crc, p, n);
#endif
  return ~BySoftware(crc, p, n);
}

uint32_t Crc32cBySoftware(const uint8_t* p, size_t n, uint32_t crc) {
  return ~BySoftware(~crc, p, n);
}

}  // namespace cdb
