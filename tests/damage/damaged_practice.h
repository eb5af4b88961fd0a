// Small practices with the damage a maintenance tool meets in the field,
// written as JSON lines for `cspdb load`: ids given twice, records of id 0,
// links to records that are gone, records of a patient who is gone, a
// household on a missing address, two insurance plans with one id, and (for
// the address utilities) a practice past 30,000 addresses. The same seed
// always gives the same practice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace damage {

struct PracticeRecipe {
  uint32_t seed = 1;
  int families = 60;
  // Address records loaded ahead of the families' own, so that the
  // practice holds more than 30,000 addresses and every household lies
  // past the 30,000th.
  int extraAddresses = 0;
};

// The JSON lines of the practice, and in *planted one line per fault put in
// (for the failure messages).
std::string DamagedPractice(const PracticeRecipe& recipe, std::vector<std::string>* planted);

// Ids the generator uses for its faults: a patient and a guarantor that do
// not exist, and an address no record has.
constexpr int kMissingPatient = 99001;
constexpr int kMissingGuarantor = 99002;
constexpr int kMissingAddress = 88888;

}  // namespace damage
