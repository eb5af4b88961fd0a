// The demo practice: a few hundred patients in families with addresses,
// providers and operatories, procedure codes, a ledger with procedures,
// payments, adjustments and balance forwards, aging, insurance plans,
// subscribers and claims, appointments and continuing care, with realistic
// faults planted for the maintenance utilities to find.
#pragma once

#include <cstdint>
#include <string>

struct DemoSummary {
  int patients = 0;
  int families = 0;
  int ledgerEntries = 0;
  int claims = 0;
  int orphanAging = 0;  // aging records whose guarantor was deleted
};

// Fills the open (empty) database of this process. `today` is the day
// number the demo's dates are built around. Returns false with a message in
// *error when a record cannot be added.
bool BuildDemoPractice(uint32_t seed, int32_t today, DemoSummary* summary, std::string* error);
