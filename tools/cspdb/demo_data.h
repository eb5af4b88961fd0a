// The demo practice: a few hundred patients in families with addresses,
// providers and operatories, procedure codes, a ledger with procedures,
// payments, adjustments and balance forwards, aging, insurance plans,
// subscribers and claims, appointments and continuing care, with realistic
// faults planted for the maintenance utilities to find.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"

struct DemoSummary {
  int patients = 0;
  int families = 0;
  int ledgerEntries = 0;
  int claims = 0;
  int orphanAging = 0;  // aging records whose guarantor was deleted
  // One line per kind of planted fault, naming the command that finds it,
  // e.g. "12 families whose ledger names another guarantor (Run > Check/Fix
  // Guarantor)". Printed by `cspdb demo` after the counts.
  std::vector<std::string> faults;
};

// A guarantor whose aging or open balance forward is left disagreeing with
// the ledger, for Check Ledger to find: the amounts added after the aging
// records and balance forwards were made to agree with the ledger.
struct DemoLedgerFault {
  int32_t forwardExtra = 0;  // added to the open balance forward's 0-30 bucket
  int32_t agingExtra = 0;    // added to the aging record's 31-60 bucket
};

// The demo's last month-end close: ledger entries dated on or before it are
// posted (carried into the guarantor's open balance forward, which is dated
// on it), later ones are open.
constexpr int32_t kDemoCloseDays = 45;

// A group of utilities plants the faults its utilities find after the base
// practice is built. Planters run in the order of their names, each on the
// open session of the demo with a generator seeded from the demo's seed and
// the planter's name, so one seed always gives the same practice.
struct DemoPlantContext {
  CDB_SESSION session = 0;
  uint32_t seed = 0;
  int32_t today = 0;
  DemoSummary* summary = nullptr;
  int families = 0;  // the size of the practice built
  // Planted ledger faults by guarantor id. Once every planter has run, the
  // aging records and open balance forwards are computed from the ledger as
  // it then stands (as Check Ledger computes them), and these faults are
  // applied on top.
  std::map<int32_t, DemoLedgerFault>* ledgerFaults = nullptr;

  // How many of a fault the demo's usual practice has `count` of: in
  // proportion to the families, never fewer than `count` copies at the
  // usual size.
  int Scaled(int count) const;
};
using DemoPlanter = bool (*)(DemoPlantContext& context, std::string* error);
bool RegisterDemoPlanter(const char* name, DemoPlanter planter);

#define CSPDB_DEMO_PLANTER(name, function) \
  static const bool kDemoPlanter_##function = RegisterDemoPlanter(name, function)

// The number of families of the usual demo practice.
constexpr int kDemoFamilies = 110;

struct DemoSize {
  int families = kDemoFamilies;
  // Years of ledger history: the usual demo has about fourteen months.
  int historyYears = 1;
};

// Fills the open (empty) database of this process. `today` is the day
// number the demo's dates are built around. Returns false with a message in
// *error when a record cannot be added.
bool BuildDemoPractice(uint32_t seed, int32_t today, const DemoSize& size, DemoSummary* summary,
                       std::string* error);
