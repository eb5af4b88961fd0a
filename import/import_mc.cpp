// The managed-care fee schedule import: one managed-care plan of the
// Trojan service's export c:\mcintf.csp is added or brought up to date and
// gets a fee schedule of its own among the practice's 999, filled with the
// plan's fee for each procedure code.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "import/plandock.h"

namespace {

// The fee lines fill the tail of the export: 6437 + 400 * 84 = 40037, one byte inside the 40038.
// ImportFees forms its line pointers from these numbers without a bounds check, so they must
// change together.
constexpr size_t kExportSize = 40038;
constexpr int kSchedules = 999;
constexpr int kProbedCodes = 40;
constexpr int kCategoryLeftAlone = 999;
constexpr int kFeeLines = 400;
constexpr size_t kFeeLineStart = 6437;
constexpr size_t kFeeLineSize = 84;
// Seven characters and a closing zero, the same seven that a plan code can have. Shorter names
// would make the comparison of a schedule's name with a plan code fail.
constexpr int kNameSize = 8;

// A view of the export that does not own its bytes: the buffer belongs to ImportManagedCare, must
// hold kExportSize bytes and must outlive the view.
struct McExport {
  const uint8_t* data;
  std::string Field(size_t offset, size_t width) const {
    return ExportField(data, kExportSize, offset, width);
  }
  int32_t Number(size_t offset) const {
    return offset + 4 <= kExportSize ? rec::GetI32(data, kExportSize, static_cast<int>(offset)) : 0;
  }
  char Byte(size_t offset) const {
    return offset < kExportSize ? static_cast<char>(data[offset]) : 0;
  }
  // Offset 14 is also what ImportManagedCare passes to ReadExport for its blank-code check; the
  // two must stay the same. Trailing blanks go, because the code is compared with schedule names
  // and used as a key.
  std::string PlanCode() const { return TrimTrailing(Field(14, 7)); }
};

// The names of schedules 1 to 999, read afresh for each import so that a
// waiting Plandock sees schedules that other modules named meanwhile.
char g_names[kSchedules + 1][kNameSize];

// Fills g_names through a database session of its own. Clearing the array first drops names
// deleted since the last import and leaves a zero behind each name copied in.
void LoadScheduleNames() {
  memset(g_names, 0, sizeof g_names);
  CDB_SESSION session = CDB_StartSession(1);
  if (session == 0) return;
  CDB_SetAccessMode(session, 1);
  CDB_HANDLE handle = CDB_OpenFile(session, feesched::kTable);
  if (handle != 0) {
    uint8_t key[64] = {};
    uint8_t record[feesched::kSize];
    // The zero key, matched over its first 4 bytes, selects the records with procedure code id 0.
    // Those hold the schedule names; records with any other id hold fees.
    CDB_SET set = CDB_StartSet(handle, FN_FEESCHED_IDX1, 0, key, record, 4);
    if (set != 0) {
      // The comma expression steps first and then fetches the result of that step, so the record
      // is used only after a successful read. The end of the set and an error both end the loop.
      for (int r = CDB_GetLastResultNum(session); r == 0;
           r = (CDB_NextRecInSet(set, record), CDB_GetLastResultNum(session))) {
        int number = rec::GetI16(record, sizeof record, feesched::FeeScheduleNo);
        // The number comes from the database and becomes an array index, so anything outside 1 to
        // 999 is passed over.
        if (number >= 1 && number <= kSchedules) {
          std::string name =
              rec::GetText(record, feesched::ScheduleName, feesched::ScheduleNameWidth);
          strncpy(g_names[number], name.c_str(), kNameSize - 1);
        }
      }
      CDB_EndSet(set);
    }
    CDB_CloseFile(handle);
  }
  CDB_EndSession(session);
}

std::string FeeScheduleName(int number) {
  if (number < 1 || number > kSchedules) return {};
  return std::string(g_names[number], strnlen(g_names[number], kNameSize));
}

struct FeeKey {
  uint8_t bytes[64] = {};
};

// Builds the 6-byte key of the fee schedule index: the procedure code id in bytes 0 to 3, the
// schedule number in bytes 4 and 5. Id 0 addresses the schedule's name record. The finds pass 6 as
// the key length, which must follow any change here.
FeeKey MakeFeeKey(int32_t procCodeId, int schedule) {
  FeeKey key;
  rec::SetI32(key.bytes, sizeof key.bytes, 0, procCodeId);
  rec::SetU16(key.bytes, sizeof key.bytes, 4, static_cast<uint16_t>(schedule));
  return key;
}

// Needs the fee schedule table open.
int SetFeeScheduleName(HWND owner, int number, const std::string& name) {
  // The name lives in the record with procedure code id 0. An empty name deletes that record; when
  // there is none to delete, outcome stays -1 and the function returns 0.
  FeeKey key = MakeFeeKey(0, number);
  uint8_t record[feesched::kSize] = {};
  int found = FindRecord(owner, &TD_FEESCHED, FN_FEESCHED_IDX1, key.bytes, 6, record);
  int outcome = -1;
  if (found == 0) {
    if (!name.empty()) {
      rec::SetText(record, feesched::ScheduleName, feesched::ScheduleNameWidth, name);
      outcome = WriteRecord(owner, &TD_FEESCHED, FN_FEESCHED_DATA, record);
    } else {
      outcome = DeleteRecord(owner, &TD_FEESCHED, FN_FEESCHED_DATA);
    }
  } else if (found == CDB_ERR_NOT_FOUND && !name.empty()) {
    // The find was given this buffer, so it is zeroed again before the new record is built;
    // otherwise leftovers could be stored in fields not set here.
    memset(record, 0, sizeof record);
    rec::SetI32(record, feesched::ProcCodeId, 0);
    rec::SetU16(record, feesched::FeeScheduleNo, static_cast<uint16_t>(number));
    rec::SetText(record, feesched::ScheduleName, feesched::ScheduleNameWidth, name);
    outcome = AddRecord(owner, &TD_FEESCHED, FN_FEESCHED_DATA, record);
  }
  // The array changes only after the database did, so later searches by name in this import agree
  // with what is stored.
  if (outcome != 0) return 0;
  memset(g_names[number], 0, kNameSize);
  strncpy(g_names[number], name.c_str(), kNameSize - 1);
  return 1;
}

// Needs the fee schedule table open.
int32_t FeeLookup(HWND owner, int32_t procCodeId, int schedule) {
  FeeKey key = MakeFeeKey(procCodeId, schedule);
  uint8_t record[feesched::kSize];
  // A failed find counts as a fee of 0 just like a missing record; callers cannot tell the two
  // apart.
  if (FindRecord(owner, &TD_FEESCHED, FN_FEESCHED_IDX1, key.bytes, 6, record) != 0) return 0;
  return rec::GetI32(record, feesched::Fee);
}

// Needs the fee schedule table open.
void SetFee(HWND owner, int32_t procCodeId, int schedule, int32_t fee) {
  // The find and the write that follows it run under the same lock mode, and the caller's mode is
  // put back at the end.
  int mode = EnsureLocks();
  FeeKey key = MakeFeeKey(procCodeId, schedule);
  uint8_t record[feesched::kSize] = {};
  int found = FindRecord(owner, &TD_FEESCHED, FN_FEESCHED_IDX1, key.bytes, 6, record);
  if (found == 0) {
    // A fee of 0 is kept as no record at all: an existing record is deleted and a missing one is
    // not added. FeeLookup then reports 0 for it.
    if (fee > 0) {
      rec::SetI32(record, feesched::Fee, fee);
      WriteRecord(owner, &TD_FEESCHED, FN_FEESCHED_DATA, record);
    } else {
      DeleteRecord(owner, &TD_FEESCHED, FN_FEESCHED_DATA);
    }
  } else if (found == CDB_ERR_NOT_FOUND && fee > 0) {
    memset(record, 0, sizeof record);
    rec::SetI32(record, feesched::ProcCodeId, procCodeId);
    rec::SetU16(record, feesched::FeeScheduleNo, static_cast<uint16_t>(schedule));
    rec::SetI32(record, feesched::Fee, fee);
    AddRecord(owner, &TD_FEESCHED, FN_FEESCHED_DATA, record);
  }
  RestoreLocks(mode);
}

// Finds the schedule an earlier import named after this plan, so that a repeated import refills it
// instead of taking another. If two carry the name, the lowest number wins.
int FindFeeScheduleByName(const McExport& e) {
  const std::string code = e.PlanCode();
  for (int i = 1; i <= kSchedules; ++i) {
    if (FeeScheduleName(i) == code) return i;
  }
  return 0;
}

// Picks the lowest schedule that has neither a name nor a fee for a probed code. Nothing is
// reserved here: the schedule is taken only when AssignFeeSchedule writes the name. With all 999
// unnamed and in use this makes up to 999 * 40 = 39960 lookups.
int FindFreeFeeSchedule(HWND owner) {
  bool feesOpen = OpenTable(&TD_FEESCHED) != 0;
  bool codesOpen = OpenTable(&TD_PROCCODE) != 0;
  int found = 0;
  if (feesOpen && codesOpen) {
    // The first 40 codes in code order, leaving out those the practice
    // keeps apart (category 999): a schedule with a fee for one of them is
    // in use even without a name.
    std::vector<int32_t> probe;
    uint8_t code[proccode::kSize];
    for (int r = FRSREC(FN_PROCCODE_IDX3, code); r == 0 && probe.size() < kProbedCodes;
         r = NXTREC(FN_PROCCODE_IDX3, code)) {
      if (rec::GetI16(code, sizeof code, proccode::CategoryNo) != kCategoryLeftAlone)
        probe.push_back(rec::GetI32(code, proccode::ProcCodeId));
    }
    for (int i = 1; i <= kSchedules && found == 0; ++i) {
      if (!FeeScheduleName(i).empty()) continue;
      bool inUse = false;
      for (int32_t id : probe) {
        if (FeeLookup(owner, id, i) > 0) {
          inUse = true;
          break;
        }
      }
      if (!inUse) found = i;
    }
  }
  if (codesOpen) CloseTable(&TD_PROCCODE);
  if (feesOpen) CloseTable(&TD_FEESCHED);
  // A table that did not open also gives 0, but without the message, which is meant for the case
  // where the search ran and found nothing.
  if (!feesOpen || !codesOpen) return 0;
  if (found == 0)
    MessageBox(owner,
               "All available FeeSchedule have been used.\nThis Manged Care plan cannot be added.",
               "PLANDOCK.EXE", MB_OK);
  return found;
}

int GetFeeSchedule(HWND owner, const McExport& e) {
  int n = FindFeeScheduleByName(e);
  return n != 0 ? n : FindFreeFeeSchedule(owner);
}

// 1 when schedule n carries the plan's name (already or now).
int AssignFeeSchedule(HWND owner, int n, const McExport& e) {
  // Names a free schedule after the plan. A schedule with a different name is refused, so the fees
  // of another plan are not overwritten; one that already has this name needs no write.
  const std::string code = e.PlanCode();
  const std::string name = FeeScheduleName(n);
  if (name == code) return 1;
  if (!name.empty()) return 0;
  if (OpenTable(&TD_FEESCHED) == 0) return 0;
  int mode = EnsureLocks();
  int written = SetFeeScheduleName(owner, n, code);
  RestoreLocks(mode);
  CloseTable(&TD_FEESCHED);
  return written;
}

// A percentage of a base schedule's fee, in exact decimal arithmetic and
// truncated to whole cents. False when the text is not a number, the base
// schedule is not one of 1 to 999 or the fee would not fit in 32 bits.
bool PercentOfBase(HWND owner, const std::string& number, int32_t procCodeId, int32_t base,
                   int32_t* fee) {
  if (base < 1 || base > kSchedules) return false;
  // The percentage as an integer count of hundredths of a cent per cent:
  // ParseMoney keeps two decimals, so the text is first scaled by 100.
  int32_t hundredths = 0;
  // Worked example: "85" parses to 8500, and with a base fee of 4999 cents the product is 4999 *
  // 8500 / 10000 = 4249.15, cut to 4249 cents.
  if (!ParseMoney(number, &hundredths)) return false;
  int32_t baseFee = FeeLookup(owner, procCodeId, base);
  // A base schedule without a fee for the code is a valid answer, not a malformed line: the caller
  // goes on with 0 and SetFee removes any older fee.
  if (baseFee <= 0) {
    *fee = baseFee;
    return true;
  }
  // fee = baseFee * (hundredths / 100) / 100
  int64_t product = static_cast<int64_t>(baseFee) * hundredths / 10000;
  // The product is formed in 64 bits so that it can be checked before it is narrowed; a result out
  // of range makes the caller leave the stored fee alone.
  if (product > INT32_MAX || product < INT32_MIN) return false;
  *fee = static_cast<int32_t>(product);
  return true;
}

// The fee of one line for its code; false when the line is malformed and
// must change nothing.
bool ComputeFee(HWND owner, const uint8_t* line, int32_t procCodeId, int n, const McExport& e) {
  auto field = [&](size_t offset, size_t width) {
    return ExportField(line, kFeeLineSize, offset, width);
  };
  // The fee text has three forms: a percentage before "%UC", based on the schedule numbered at
  // export offset 2; a percentage before "%LF", based on the one at offset 432; or a plain amount,
  // where "45.00" gives 4500. Blank text has no digit, so it is refused and the stored fee stays.
  std::string text = Trim(field(13, 7));
  int32_t fee = 0;
  size_t uc = text.find("%UC");
  size_t lf = text.find("%LF");
  if (uc != std::string::npos) {
    if (!PercentOfBase(owner, text.substr(0, uc), procCodeId, e.Number(2), &fee)) return false;
  } else if (lf != std::string::npos) {
    if (!PercentOfBase(owner, text.substr(0, lf), procCodeId, e.Number(432), &fee)) return false;
  } else if (!ParseMoney(text, &fee)) {
    return false;
  }
  // Both the export's number at offset 6 and the line's own 'P' must ask for the copay to be
  // added: 4500 plus "10.00" gives 5500. A copay that cannot be parsed is left out and the fee
  // stands without it.
  if (e.Number(6) == 1 && line[26] == 'P') {
    int32_t copay = 0;
    if (ParseMoney(Trim(field(20, 6)), &copay)) {
      int64_t sum = static_cast<int64_t>(fee) + copay;
      if (sum > INT32_MAX || sum < INT32_MIN) return false;
      fee = static_cast<int32_t>(sum);
    }
  }
  // A negative fee is treated as none, which makes SetFee delete the record.
  if (fee < 0) fee = 0;
  SetFee(owner, procCodeId, n, fee);
  return true;
}

// The procedure code id of a code text; 0 when the practice has none.
int32_t CodeId(HWND owner, const std::string& code) {
  uint8_t key[64] = {};
  // Copies at most 9 characters into a zeroed block, so a shorter code is followed by zeros within
  // the 10 bytes used as the key.
  memcpy(key, code.data(), code.size() < 9 ? code.size() : 9);
  uint8_t record[proccode::kSize];
  if (ReadRecordOnce(owner, 0, &TD_PROCCODE, FN_PROCCODE_IDX3, key, 10, record, nullptr) != 0)
    return 0;
  return rec::GetI32(record, proccode::ProcCodeId);
}

void ImportFees(HWND owner, int n, const McExport& e) {
  RejectedCodes(1, nullptr, 0);
  if (OpenTable(&TD_FEESCHED) == 0) return;
  const std::string plan = e.PlanCode();
  for (int i = 0; i < kFeeLines; ++i) {
    const uint8_t* line = e.data + kFeeLineStart + kFeeLineSize * static_cast<size_t>(i);
    auto field = [&](size_t offset, size_t width) {
      return ExportField(line, kFeeLineSize, offset, width);
    };
    // Lines of other plans are skipped rather than ending the loop, so this plan's lines may stand
    // anywhere among the 400.
    if (TrimTrailing(field(0, 7)) != plan) continue;
    std::string digits = TrimTrailing(field(7, 4));
    if (digits.empty()) continue;
    // Digits "1110" with the suffix "A " become "01110.A " and, once trimmed, "01110.A". If the
    // practice has no such code, the leading "0" is replaced and "D1110.A" is tried. Only when
    // both fail is the code reported, without its first character.
    std::string code = "0" + digits;
    std::string suffix = field(11, 2);
    if (!suffix.empty() && suffix != "  ") code += "." + suffix;
    code = TrimTrailing(code);
    int32_t id = CodeId(owner, code);
    if (id == 0) {
      code[0] = 'D';
      id = CodeId(owner, code);
    }
    if (id == 0) {
      RejectedCodes(2, code.data() + 1, 0);
      continue;
    }
    ComputeFee(owner, line, id, n, e);
  }
  CloseTable(&TD_FEESCHED);
}

// Sets only the fields the export supplies. For an existing plan the buffer must already hold the
// stored record, so that its other fields survive the rewrite; for a new one it must be zeroed.
void FillPlan(const McExport& e, uint8_t* plan, bool isNew) {
  constexpr size_t s = insplan::kSize;
  rec::SetText(plan, s, insplan::CarrierName, insplan::CarrierNameWidth,
               ProperCase(e.Field(6277, 31)));
  rec::SetText(plan, s, insplan::GroupPlanName, insplan::GroupPlanNameWidth,
               ProperCase(e.Field(21, 30)));
  // ProperCase turns "P.O. BOX 12" into "P.o. Box 12", and RaisePostOffice then restores the
  // capital O, so the order of the two calls matters.
  rec::SetText(plan, s, insplan::Street, insplan::StreetWidth,
               RaisePostOffice(ProperCase(e.Field(6312, 30))));
  rec::SetText(plan, s, insplan::Street2, insplan::Street2Width, ProperCase(e.Field(6342, 30)));
  rec::SetText(plan, s, insplan::City, insplan::CityWidth, ProperCase(e.Field(6372, 22)));
  rec::SetText(plan, s, insplan::State, insplan::StateWidth, TrimTrailing(e.Field(6394, 2)));
  rec::SetText(plan, s, insplan::Zip, insplan::ZipWidth, TrimTrailing(e.Field(6396, 10)));
  rec::SetText(plan, s, insplan::Phone, insplan::PhoneWidth, PhoneDigits("", e.Field(83, 13)));
  rec::SetText(plan, s, insplan::GroupNumber, insplan::GroupNumberWidth,
               TrimTrailing(e.Field(51, 10)));
  rec::SetText(plan, s, insplan::ContactText, insplan::ContactTextWidth,
               TrimTrailing(e.Field(6072, 13)));
  rec::SetText(plan, s, insplan::ServicePlanCode, insplan::ServicePlanCodeWidth, e.PlanCode());
  if (isNew) rec::SetU8(plan, s, insplan::AddedByImport, 1);
  rec::SetI32(plan, s, insplan::ImportDate, CSP_SysDate());
  if (rec::GetU8(plan, s, insplan::BenefitRenewalMonth) > 12)
    rec::SetU8(plan, s, insplan::BenefitRenewalMonth, 1);
}

// Stores the plan first, then names its schedule and fills in the fees, and only then links the
// two in a second write of the plan. Leaving early therefore cannot make a plan point to a
// schedule that lacks its name.
int RunManagedCareImport(HWND owner, const McExport& e) {
  bool planOpen = OpenTable(&TD_INSPLAN) != 0;
  bool coverageOpen = OpenTable(&TD_COVERAGE) != 0;
  // Every way out gives back the record locks and closes the tables.
  auto leave = [&](int result) {
    LKISAM(0);
    if (coverageOpen) CloseTable(&TD_COVERAGE);
    if (planOpen) CloseTable(&TD_INSPLAN);
    return result;
  };
  if (!planOpen || !coverageOpen) return leave(kResultFailedNew);

  LoadScheduleNames();
  const std::string code = e.PlanCode();
  uint8_t key[64] = {};
  memcpy(key, code.data(), code.size() < 7 ? code.size() : 7);
  uint8_t plan[insplan::kSize] = {};
  LKISAM(2);
  int lookup = EQLREC(FN_INSPLAN_IDX7, key, plan) == 0 ? 0 : isamError;
  // A locked record is one that exists, so the failure is reported as that of an existing plan.
  if (lookup == CDB_ERR_LOCKED) return leave(kResultFailedExisting);
  if (lookup != 0 && lookup != CDB_ERR_NOT_FOUND) {
    CSP_DBError(GetActiveWindow(), insplan::kTable, lookup, isamFileNum);
    return leave(kResultFailedNew);
  }
  const bool isNew = lookup == CDB_ERR_NOT_FOUND;
  const int failed = isNew ? kResultFailedNew : kResultFailedExisting;
  // In waiting mode a new plan is answered as added although nothing has been written.
  if (isNew && WaitingMode) return leave(kResultAdded);

  // The schedule is chosen before any write, so running out of schedules leaves the plan record as
  // it was.
  int n = GetFeeSchedule(owner, e);
  if (n == 0) return leave(failed);

  if (isNew) memset(plan, 0, sizeof plan);
  FillPlan(e, plan, isNew);
  int written =
      isNew ? AddRecord(owner, &TD_INSPLAN, FN_INSPLAN_DATA, plan) : RewritePlan(owner, plan);
  // The plan is released before the long fee import, so other modules are not kept waiting for it.
  LKISAM(0);
  if (written != 0) return leave(failed);
  const int32_t planId = rec::GetI32(plan, insplan::InsPlanId);

  // A new plan starts with a single coverage record of 0 percent; an existing plan keeps the
  // coverage it has.
  if (isNew) {
    uint8_t record[coverage::kSize] = {};
    rec::SetI32(record, coverage::InsPlanId, planId);
    rec::SetText(record, coverage::RangeFromCode, coverage::RangeFromCodeWidth,
                 CodeGeneration == 1 ? "D00000" : "000000");
    rec::SetText(record, coverage::RangeToCode, coverage::RangeToCodeWidth, "999999");
    rec::SetText(record, coverage::CategoryName, coverage::CategoryNameWidth, "All Codes");
    rec::SetU8(record, coverage::CoveragePercent, 0);
    rec::SetU8(record, coverage::CoverageFlag, 255);
    AddRecord(owner, &TD_COVERAGE, FN_COVERAGE_DATA, record);
  }

  const int assigned = AssignFeeSchedule(owner, n, e);
  if (assigned == 1) ImportFees(owner, n, e);

  uint8_t idKey[64] = {};
  rec::SetI32(idKey, sizeof idKey, 0, planId);
  LKISAM(2);
  // The plan is read again under lock because it was released during the fee import and may have
  // changed since. An existing plan keeps its schedule number unless the export's number at offset
  // 10 is 1.
  if (EQLREC(FN_INSPLAN_IDX1, idKey, plan) == 0) {
    rec::SetI32(plan, insplan::OwnPlanId, planId);
    // The plan takes the schedule only when the schedule carries its name.
    if (assigned == 1 && (isNew || e.Number(10) == 1))
      rec::SetU16(plan, insplan::FeeScheduleNo, static_cast<uint16_t>(n));
    RewritePlan(owner, plan);
  }
  return leave(isNew ? kResultAdded : kResultUpdated);
}

}  // namespace

int ImportManagedCare(HWND owner) {
  HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  std::vector<uint8_t> buffer(kExportSize, 0);
  // Stands when ReadExport refuses the file, which has then already shown its own message.
  int result = kResultFailedNew;
  if (ReadExport(owner, kManagedCareExchangePath, buffer.data(), buffer.size(), 14)) {
    McExport e{buffer.data()};
    result = RunManagedCareImport(owner, e);
  }
  SetCursor(previous);
  return result;
}
