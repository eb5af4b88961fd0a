// The scrambling of the provider id kept in audit trail records. Every
// program and tool that reads or writes audit records uses this one routine
// and this one seed: byte k of the 4-byte id is combined by exclusive-or
// with the low byte of the k-th of four successive results of the runtime's
// classic linear congruential generator (state = state * 214013 + 2531011,
// result = bits 16 to 30 of the state), restarted from the seed each time.
// Scrambling twice gives the id back.
#pragma once

#include <cstdint>

namespace csp {

constexpr uint32_t kAuditScrambleSeed = 0x43535033u;  // fixed for every audit trail

inline void ScrambleAuditProviderId(unsigned char id[4]) {
  uint32_t state = kAuditScrambleSeed;
  for (int k = 0; k < 4; ++k) {
    state = state * 214013u + 2531011u;
    id[k] ^= static_cast<unsigned char>((state >> 16) & 0x7fffu);
  }
}

}  // namespace csp
