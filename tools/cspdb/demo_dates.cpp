// Date faults of the demo practice: aging records aged against another
// date than the last month-end, with initial balances entered on that same
// date, for Change Aging Date / Initial Balance Date to move; and ledger
// entries of a provider the procedure log export does not know.
#include <algorithm>
#include <string>
#include <vector>

#include "db/cspdb32.h"
#include "db/records.h"
#include "tools/cspdb/demo_data.h"

namespace {

using Record = std::vector<unsigned char>;

bool PlantDateFaults(DemoPlantContext& context, std::string* error) {
  // The wrong aging date: three days after the demo's own.
  const int32_t wrongDate = context.today + 3;
  const int kRecords = 5;
  CDB_HANDLE agingTable = CDB_OpenFile(context.session, aging::kTable);
  CDB_HANDLE ledger = CDB_OpenFile(context.session, proclog::kTable);
  bool ok = agingTable != 0 && ledger != 0;
  std::vector<int32_t> guarantors;
  Record a(aging::kSize + 64, 0);
  // Every seventh aging record, up to five.
  int n = 0;
  for (int more = ok ? CDB_FirstRec(agingTable, aging::kTable, a.data()) : 0;
       more != 0 && static_cast<int>(guarantors.size()) < kRecords;
       more = CDB_NextRec(agingTable, aging::kTable, a.data())) {
    if (n++ % 7 != 3) continue;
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
    rec::SetI32(entry.data(), entry.size(), proclog::Amount, 1500 + 250 * static_cast<int>(i));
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
  if (agingTable != 0) CDB_CloseFile(agingTable);
  if (ledger != 0) CDB_CloseFile(ledger);
  if (!ok) return false;
  context.summary->faults.push_back(std::to_string(guarantors.size()) +
                                    " aging records and initial balances dated three days after "
                                    "the other aging records (Change Aging "
                                    "Date / Initial Balance Date, command 90)");
  context.summary->faults.push_back(
      std::to_string(foreign) +
      " ledger entries of a provider outside the fixed list (procedure log diagnostic export, "
      "command 92)");
  return true;
}

CSPDB_DEMO_PLANTER("dates", PlantDateFaults);

}  // namespace
