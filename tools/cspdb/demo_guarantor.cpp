// Faults of the guarantor, aging and ledger utilities in the demo practice:
// ledger entries billed to another family's guarantor, guarantors without
// an aging record, family heads missing a flag, aging records and balance
// forwards that disagree with the ledger, and the running and month-end
// totals the aging computation keeps up to date.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "tools/cspdb/demo_data.h"

namespace {

using Record = std::vector<unsigned char>;

int32_t Get(const Record& r, int offset) { return rec::GetI32(r.data(), r.size(), offset); }
void Set(Record& r, int offset, int32_t v) { rec::SetI32(r.data(), r.size(), offset, v); }

// One table of the demo's session, walked in stored order.
class Table {
 public:
  Table(CDB_SESSION session, int table, size_t size, std::string* error)
      : session_(session),
        table_(table),
        handle_(CDB_OpenFile(session, table)),
        record_(size + 64),
        error_(error) {
    if (handle_ == 0) Fail("open");
  }
  ~Table() {
    if (handle_ != 0) CDB_CloseFile(handle_);
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  bool ok() const { return ok_; }
  Record& record() { return record_; }
  bool First() { return handle_ != 0 && CDB_FirstRec(handle_, table_, record_.data()) != 0; }
  bool Next() { return CDB_NextRec(handle_, table_, record_.data()) != 0; }
  void Rewrite() {
    if (CDB_WriteRec(handle_, record_.data()) == 0) Fail("rewrite");
  }
  void Delete() {
    if (CDB_DeleteCurRec(handle_) == 0) Fail("delete");
  }
  void Add(Record r) {
    if (CDB_AddRec(handle_, r.data()) == 0) Fail("add");
  }

 private:
  void Fail(const char* what) {
    if (!ok_) return;
    ok_ = false;
    *error_ = std::string("guarantor faults: cannot ") + what + " in table " +
              std::to_string(table_) + " (error " + std::to_string(CDB_GetLastErrorNum(session_)) +
              ")";
  }

  CDB_SESSION session_;
  int table_;
  CDB_HANDLE handle_;
  Record record_;
  std::string* error_;
  bool ok_ = true;
};

bool PlantGuarantorFaults(DemoPlantContext& context, std::string* error) {
  std::mt19937 rng(context.seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };

  // Guarantors whose aging record another fault has already changed (the
  // date faults age some against another date): the faults here are planted
  // on other families, so that each utility finds each fault whole.
  std::vector<int32_t> otherFaults;
  {
    Table agingTable(context.session, aging::kTable, aging::kSize, error);
    if (!agingTable.ok()) return false;
    for (bool more = agingTable.First(); more; more = agingTable.Next()) {
      const Record& a = agingTable.record();
      if (Get(a, aging::AgingDate) != context.today)
        otherFaults.push_back(Get(a, aging::GuarantorId));
    }
  }
  // The family heads on file, in stored order, and those free for the
  // faults planted here.
  std::vector<int32_t> all;
  std::vector<int32_t> heads;
  {
    Table patients(context.session, pat::kTable, pat::kSize, error);
    if (!patients.ok()) return false;
    for (bool more = patients.First(); more; more = patients.Next()) {
      const Record& p = patients.record();
      int32_t id = Get(p, pat::PatientId);
      if (id != Get(p, pat::FamilyId)) continue;
      all.push_back(id);
      if (std::find(otherFaults.begin(), otherFaults.end(), id) == otherFaults.end())
        heads.push_back(id);
    }
  }
  if (heads.size() < 40) {
    *error = "guarantor faults: the practice has too few families";
    return false;
  }

  // Family heads that lose one of their two flags (and so stop counting as
  // guarantors until Check Guarantor Flags sets them again).
  const size_t flagStart = 30;
  const int kFlagHeads = 4;
  // Guarantors whose aging record is removed.
  const size_t noAgingStart = 10;
  const int kNoAging = 4;
  // Guarantors whose aging buckets disagree with their ledger, and whose
  // open balance forward is more than their posted entries add up to.
  const size_t agingStart = 20;
  const int kBadAging = 3;
  const size_t forwardStart = 24;
  const int kBadForward = 3;

  {
    Table patients(context.session, pat::kTable, pat::kSize, error);
    int changed = 0;
    for (bool more = patients.First(); more && patients.ok(); more = patients.Next()) {
      Record& p = patients.record();
      int32_t id = Get(p, pat::PatientId);
      for (int i = 0; i < kFlagHeads; ++i) {
        if (id != heads[flagStart + static_cast<size_t>(i)]) continue;
        rec::SetU8(p.data(), p.size(), i % 2 == 0 ? pat::HeadOfHouseholdFlag : pat::GuarantorFlag,
                   0);
        patients.Rewrite();
        ++changed;
      }
    }
    if (!patients.ok()) return false;
    context.summary->faults.push_back(std::to_string(changed) +
                                      " family heads missing the guarantor or head-of-household "
                                      "flag (Run > Check Guarantor Flags)");
  }

  {
    Table agingTable(context.session, aging::kTable, aging::kSize, error);
    int removed = 0;
    for (bool more = agingTable.First(); more && agingTable.ok(); more = agingTable.Next()) {
      Record& a = agingTable.record();
      int32_t guarantor = Get(a, aging::GuarantorId);
      for (int i = 0; i < kNoAging; ++i) {
        if (guarantor == heads[noAgingStart + static_cast<size_t>(i)]) {
          agingTable.Delete();
          ++removed;
        }
      }
    }
    if (!agingTable.ok()) return false;
    context.summary->faults.push_back(std::to_string(removed) +
                                      " guarantors without an aging record (Run > Check/Fix "
                                      "Guarantor)");
  }
  for (int i = 0; i < kBadAging; ++i)
    (*context.ledgerFaults)[heads[agingStart + static_cast<size_t>(i)]].agingExtra =
        1000 + 500 * pick(10);
  for (int i = 0; i < kBadForward; ++i)
    (*context.ledgerFaults)[heads[forwardStart + static_cast<size_t>(i)]].forwardExtra =
        2500 + 500 * pick(20);
  context.summary->faults.push_back(
      std::to_string(kBadAging) +
      " guarantors whose aging buckets disagree with their ledger (Run > Check Ledger)");
  context.summary->faults.push_back(
      std::to_string(kBadForward) +
      " open balance forwards that the guarantor's posted entries do not add up to (Run > Check "
      "Ledger)");

  {
    Table ledger(context.session, proclog::kTable, proclog::kSize, error);
    // Entries of other family members billed to another family's guarantor.
    int moved = 0;
    for (bool more = ledger.First(); more && ledger.ok(); more = ledger.Next()) {
      Record& e = ledger.record();
      bool special = e[proclog::Status] == 'Z' && e[proclog::TransKind] == 7;
      if (special || Get(e, proclog::PatientId) == Get(e, proclog::GuarantorId)) continue;
      if (pick(100) >= 4) continue;
      int32_t other = all[static_cast<size_t>(pick(static_cast<int>(all.size())))];
      if (other == Get(e, proclog::GuarantorId)) continue;
      Set(e, proclog::GuarantorId, other);
      ledger.Rewrite();
      ++moved;
    }
    if (!ledger.ok()) return false;
    context.summary->faults.push_back(std::to_string(moved) +
                                      " ledger entries billed to another family's guarantor "
                                      "(Run > Check/Fix Guarantor)");
  }

  // Running totals for the providers and the last month-end totals, which
  // give new aging records their aging date.
  {
    Table totals(context.session, totals::kTable, totals::kSize, error);
    for (const char* provider : {"DDS1", "DDS2", "HYG1"}) {
      Record t(totals::kSize, 0);
      rec::SetChars(t.data(), t.size(), totals::ProviderId, 4, provider);
      Set(t, totals::Aging0To30Total, 100000 + 1000 * pick(100));
      Set(t, totals::Aging31To60Total, 20000 + 1000 * pick(20));
      totals.Add(t);
    }
    // The month before today's, as the last month-end close left it.
    int16_t year = 0, month = 0, day = 0;
    CSP_DateOut(context.today, &year, &month, &day);
    month = static_cast<int16_t>(month == 1 ? 12 : month - 1);
    if (month == 12) --year;
    Record monthEnd(totals::kSize, 0);
    rec::SetU16(monthEnd.data(), monthEnd.size(), totals::Kind, 1);
    rec::SetU16(monthEnd.data(), monthEnd.size(), totals::Month, static_cast<uint16_t>(month));
    rec::SetU16(monthEnd.data(), monthEnd.size(), totals::Year, static_cast<uint16_t>(year));
    totals.Add(monthEnd);
    if (!totals.ok()) return false;
  }
  return true;
}

CSPDB_DEMO_PLANTER("guarantor", PlantGuarantorFaults);

}  // namespace
