// Date faults of the demo practice: aging records aged against another
// date than the last month-end, with initial balances entered on that same
// date, for Change Aging Date / Initial Balance Date to move; and ledger
// entries of a provider the procedure log export does not know; payment
// estimates of removed plans and codes and deleted estimates.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "tools/cspdb/demo_data.h"

namespace {

using Record = std::vector<unsigned char>;

bool PlantDateFaults(DemoPlantContext& context, std::string* error) {
  // The wrong aging date: three days after the demo's own.
  const int32_t wrongDate = context.today + 3;
  const int kRecords = 5;
  CDB_HANDLE agingTable = CDB_OpenFile(context.session, aging::kTable);
  CDB_HANDLE ledger = CDB_OpenFile(context.session, proclog::kTable);
  CDB_HANDLE patients = CDB_OpenFile(context.session, pat::kTable);
  bool ok = agingTable != 0 && ledger != 0 && patients != 0;
  // Only guarantors on file: the aging records of deleted guarantors are
  // Verify Guarantor/Aging's to find.
  auto onFile = [&](int32_t guarantor) {
    Record p(pat::kSize + 64, 0);
    uint8_t key[16] = {};
    rec::SetI32(key, sizeof key, 0, guarantor);
    return CDB_FindRec(patients, pat::kTable + 1, key, p.data()) != 0;
  };
  std::vector<int32_t> guarantors;
  Record a(aging::kSize + 64, 0);
  // Every seventh aging record of a guarantor on file, up to five.
  int n = 0;
  for (int more = ok ? CDB_FirstRec(agingTable, aging::kTable, a.data()) : 0;
       more != 0 && static_cast<int>(guarantors.size()) < kRecords;
       more = CDB_NextRec(agingTable, aging::kTable, a.data())) {
    if (!onFile(rec::GetI32(a.data(), a.size(), aging::GuarantorId)) || n++ % 7 != 3) continue;
    rec::SetI32(a.data(), a.size(), aging::AgingDate, wrongDate);
    if (CDB_WriteRec(agingTable, a.data()) == 0) {
      ok = false;
      break;
    }
    guarantors.push_back(rec::GetI32(a.data(), a.size(), aging::GuarantorId));
  }
  // Initial balances on the wrong date for the same guarantors; entry ids
  // continue after the demo's own.
  int32_t entryId = 0;
  Record e(proclog::kSize + 64, 0);
  for (int more = ok ? CDB_FirstRec(ledger, proclog::kTable, e.data()) : 0; more != 0;
       more = CDB_NextRec(ledger, proclog::kTable, e.data()))
    entryId = std::max(entryId, rec::GetI32(e.data(), e.size(), proclog::EntryId));
  for (size_t i = 0; ok && i < guarantors.size(); ++i) {
    Record entry(proclog::kSize, 0);
    rec::SetI32(entry.data(), entry.size(), proclog::PatientId, guarantors[i]);
    rec::SetI32(entry.data(), entry.size(), proclog::EntryId, ++entryId);
    rec::SetI32(entry.data(), entry.size(), proclog::GuarantorId, guarantors[i]);
    rec::SetU8(entry.data(), entry.size(), proclog::Status, 'Z');
    rec::SetU8(entry.data(), entry.size(), proclog::TransSubType, 1);
    rec::SetI32(entry.data(), entry.size(), proclog::Date, wrongDate);
    // The amount entered is all current, as of its own date.
    const int32_t amount = 1500 + 250 * static_cast<int>(i);
    rec::SetI32(entry.data(), entry.size(), proclog::Amount, amount);
    rec::SetI32(entry.data(), entry.size(), proclog::BFAging0To30, amount);
    ok = CDB_AddRec(ledger, entry.data()) != 0;
  }
  // Entries of an associate whose provider id is outside the fixed list of
  // the procedure log export: every fortieth entry that is not a balance
  // forward.
  int foreign = 0;
  int seen = 0;
  for (int more = ok ? CDB_FirstRec(ledger, proclog::kTable, e.data()) : 0; ok && more != 0;
       more = CDB_NextRec(ledger, proclog::kTable, e.data())) {
    if (rec::GetU8(e.data(), e.size(), proclog::Status) == 'Z' &&
        rec::GetU8(e.data(), e.size(), proclog::TransKind) == 0)
      continue;
    if (seen++ % 40 != 7) continue;
    rec::SetChars(e.data(), e.size(), proclog::ProviderId, 4, "ASC1");
    ok = CDB_WriteRec(ledger, e.data()) != 0;
    ++foreign;
  }
  if (!ok)
    *error = "date faults: cannot change the aging table or the ledger (error " +
             std::to_string(CDB_GetLastErrorNum(context.session)) + ")";
  if (patients != 0) CDB_CloseFile(patients);
  if (agingTable != 0) CDB_CloseFile(agingTable);
  if (ledger != 0) CDB_CloseFile(ledger);
  if (!ok) return false;
  context.summary->faults.push_back(std::to_string(guarantors.size()) +
                                    " aging records and initial balances dated three days after "
                                    "the other aging records (Change Aging "
                                    "Date / Initial Balance Date, command 90)");
  // Payment estimates: one per plan on file for two codes, estimates of a
  // removed plan and of a removed code, and estimates deleted since.
  int removedEstimates = 0;
  int deletedEstimates = 0;
  if (ok) {
    std::vector<int32_t> plans;
    CDB_HANDLE planTable = CDB_OpenFile(context.session, insplan::kTable);
    CDB_HANDLE estimates = CDB_OpenFile(context.session, inspay::kTable);
    Record plan(insplan::kSize + 64, 0);
    for (int more = planTable != 0 ? CDB_FirstRec(planTable, insplan::kTable, plan.data()) : 0;
         more != 0; more = CDB_NextRec(planTable, insplan::kTable, plan.data()))
      plans.push_back(rec::GetI32(plan.data(), plan.size(), insplan::InsPlanId));
    ok = planTable != 0 && estimates != 0 && !plans.empty();
    auto add = [&](int32_t planId, const char* code, int32_t fee) {
      Record r(inspay::kSize, 0);
      rec::SetI32(r.data(), r.size(), inspay::InsPlanId, planId);
      rec::SetText(r.data(), r.size(), inspay::ProcCode, inspay::ProcCodeWidth, code);
      rec::SetI32(r.data(), r.size(), inspay::FeeAmount, fee);
      rec::SetU8(r.data(), r.size(), inspay::PayFlag, 1);
      ok = ok && CDB_AddRec(estimates, r.data()) != 0;
    };
    for (size_t i = 0; ok && i < plans.size(); ++i) {
      add(plans[i], "D1110", 7000 + 100 * static_cast<int32_t>(i));
      add(plans[i], "D2150", 9000 + 100 * static_cast<int32_t>(i));
      if (i % 3 == 0) {
        // An estimate deleted again leaves a deleted slot in the data file.
        add(plans[i], "D0120", 4000);
        ok = ok && CDB_DeleteCurRec(estimates) != 0;
        ++deletedEstimates;
      }
    }
    int32_t removedPlan = 900000;
    add(removedPlan, "D1110", 6500);
    add(removedPlan, "D2150", 8500);
    add(plans[0], "D9998", 1200);
    removedEstimates = 3;
    if (planTable != 0) CDB_CloseFile(planTable);
    if (estimates != 0) CDB_CloseFile(estimates);
    if (!ok) *error = "date faults: cannot add the payment estimates";
  }
  if (!ok) return false;
  context.summary->faults.push_back(
      std::to_string(removedEstimates) + " payment estimates of removed plans or codes and " +
      std::to_string(deletedEstimates) +
      " deleted estimates in the payment table (payment table rebuild, command 100)");
  context.summary->faults.push_back(
      std::to_string(foreign) +
      " ledger entries of a provider outside the fixed list (procedure log diagnostic export, "
      "command 92)");
  return true;
}

CSPDB_DEMO_PLANTER("dates", PlantDateFaults);

}  // namespace
