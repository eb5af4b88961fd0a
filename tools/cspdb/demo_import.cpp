// The demo's side of Plandock: one insurance plan that the Trojan service
// delivered earlier (its plan code DEMO002), a usual-and-customary fee
// schedule "UCR" for percentage fees, and three sample exports beside the
// database, under the default drive root (drive_c/samples/), from which a
// new user can run each import (see the README).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "tools/cspdb/demo_data.h"

namespace {

// A fixed-width export as the service writes it: blank-filled, each field
// at its offset.
struct SampleExport {
  std::string bytes;
  explicit SampleExport(size_t size) : bytes(size, ' ') {}
  SampleExport& Put(size_t offset, std::string_view text) {
    bytes.replace(offset, text.size(), text);
    return *this;
  }
  SampleExport& Number(size_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[offset + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
    return *this;
  }
  SampleExport& Payment(int slot, std::string_view code, std::string_view amount) {
    size_t at = 4733 + 12 * static_cast<size_t>(slot);
    return Put(at, code).Put(at + 5, amount);
  }
  SampleExport& FeeLine(int line, std::string_view plan, std::string_view digits,
                        std::string_view fee, std::string_view copay = "", char mark = ' ') {
    size_t at = 6437 + 84 * static_cast<size_t>(line);
    Put(at, plan).Put(at + 7, digits).Put(at + 13, fee).Put(at + 20, copay);
    bytes[at + 26] = mark;
    return *this;
  }
};

SampleExport PlanSample(std::string_view code, std::string_view group, std::string_view carrier) {
  SampleExport e(7264);
  e.Put(0, code).Put(7, group).Put(37, "400 INDUSTRIAL PKWY").Put(97, "SPRINGFIELD");
  e.Put(112, "IL").Put(114, "62701").Put(119, "217").Put(122, "555-0140");
  e.Put(136, carrier).Put(166, "p.o. box 2210").Put(196, "CHICAGO").Put(211, "IL");
  e.Put(213, "60601").Put(218, "GRP-7781").Put(233, "K").Put(236, "E");
  e.Put(239, "Q").Put(241, "M").Put(243, "E").Put(246, "Q").Put(260, "E");
  e.Put(486, "1500.00,").Put(886, "50,150,").Put(1386, "100 ").Put(1586, "80  ");
  e.Put(1786, "50  ").Put(3486, "50  ").Put(4586, "DX100").Put(4711, "312").Put(4714, "555-0100");
  e.Put(4726, "Y");
  e.Payment(0, "0120", "0004400").Payment(1, "0150", "0007100").Payment(2, "1110", "0007600");
  e.Payment(3, "2150", "0011200").Payment(4, "9972", "0002000");  // 9972: not in the practice
  return e;
}

SampleExport ManagedCareSample() {
  SampleExport e(40038);
  e.Number(2, 1).Number(6, 1).Number(10, 1).Number(432, 1);
  e.Put(14, "DEMOMC1").Put(21, "SMILECARE HMO GOLD").Put(51, "MC-2201").Put(83, "800-555-0175");
  e.Put(6072, "Provider svc").Put(6277, "SMILECARE NETWORK").Put(6312, "p.o. box 900");
  e.Put(6342, "attn provider relations")
      .Put(6372, "SPRINGFIELD")
      .Put(6394, "IL")
      .Put(6396, "62702");
  e.FeeLine(0, "DEMOMC1", "0120", "25.00");
  e.FeeLine(1, "DEMOMC1", "0150", "80%UC");
  e.FeeLine(2, "DEMOMC1", "1110", "29%LF");
  e.FeeLine(3, "DEMOMC1", "2150", "60.00", "15.00", 'P');
  e.FeeLine(4, "DEMOMC1", "2750", "55%UC");
  e.FeeLine(5, "DEMOMC1", "9972", "10.00");  // not in the practice
  return e;
}

bool WriteSample(const std::filesystem::path& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// The practice's usual fees by the four digits of the code.
const std::map<std::string, int32_t>& UsualFees() {
  static const std::map<std::string, int32_t> fees = {{"0120", 5500},  {"0150", 8900},
                                                      {"1110", 9500},  {"2150", 14000},
                                                      {"2750", 98000}, {"4341", 21000}};
  return fees;
}

bool PlantImport(DemoPlantContext& context, std::string* error) {
  const CDB_SESSION s = context.session;
  // The first plan was delivered by the service earlier, with the group's
  // employer record that the import keeps (employer kind 0).
  CDB_HANDLE employers = CDB_OpenFile(s, employer::kTable);
  uint8_t group[employer::kSize] = {};
  rec::SetText(group, sizeof group, employer::Name, employer::NameWidth, "Fairview Schools");
  rec::SetText(group, sizeof group, employer::City, employer::CityWidth, "Fairview");
  rec::SetText(group, sizeof group, employer::State, employer::StateWidth, "IL");
  bool added = employers != 0 && CDB_AddRec(employers, group) != 0;
  if (employers != 0) CDB_CloseFile(employers);
  if (!added) {
    *error = "the demo's group employer cannot be added";
    return false;
  }
  CDB_HANDLE plans = CDB_OpenFile(s, insplan::kTable);
  uint8_t plan[insplan::kSize];
  if (plans == 0 || CDB_FirstRec(plans, 0, plan) == 0) {
    *error = "the demo's first insurance plan cannot be read";
    if (plans != 0) CDB_CloseFile(plans);
    return false;
  }
  rec::SetText(plan, sizeof plan, insplan::ServicePlanCode, insplan::ServicePlanCodeWidth,
               "DEMO002");
  rec::SetI32(plan, sizeof plan, insplan::EmployerId,
              rec::GetI32(group, sizeof group, employer::EmployerId));
  rec::SetI32(plan, sizeof plan, insplan::OwnPlanId,
              rec::GetI32(plan, sizeof plan, insplan::InsPlanId));
  bool ok = CDB_WriteRec(plans, plan) != 0;
  CDB_CloseFile(plans);
  if (!ok) {
    *error = "the demo's first insurance plan cannot be written";
    return false;
  }

  // Fee schedule 1, "UCR": the practice's usual fees, the base of
  // percentage fees in the managed-care sample; kept as it is when another
  // part of the demo has already given schedule 1 a name.
  CDB_HANDLE codes = CDB_OpenFile(s, proccode::kTable);
  CDB_HANDLE fees = CDB_OpenFile(s, feesched::kTable);
  ok = codes != 0 && fees != 0;
  uint8_t nameKey[64] = {};
  rec::SetU16(nameKey, sizeof nameKey, 4, 1);
  uint8_t existing[feesched::kSize];
  if (ok && CDB_FindRec(fees, FN_FEESCHED_IDX1, nameKey, existing) == 0) {
    uint8_t name[feesched::kSize] = {};
    rec::SetU16(name, sizeof name, feesched::FeeScheduleNo, 1);
    rec::SetText(name, sizeof name, feesched::ScheduleName, feesched::ScheduleNameWidth, "UCR");
    ok = CDB_AddRec(fees, name) != 0;
    uint8_t code[proccode::kSize];
    for (int r = CDB_FirstRec(codes, FN_PROCCODE_IDX3, code); ok && r != 0;
         r = CDB_NextRec(codes, FN_PROCCODE_IDX3, code)) {
      // By the digits, so that a practice still on "0" codes gets them too.
      std::string text =
          rec::GetText(code, sizeof code, proccode::ProcCode, proccode::ProcCodeWidth);
      auto fee = UsualFees().find(text.empty() ? text : text.substr(1));
      if (fee == UsualFees().end()) continue;
      uint8_t record[feesched::kSize] = {};
      rec::SetI32(record, sizeof record, feesched::ProcCodeId,
                  rec::GetI32(code, sizeof code, proccode::ProcCodeId));
      rec::SetU16(record, sizeof record, feesched::FeeScheduleNo, 1);
      rec::SetI32(record, sizeof record, feesched::Fee, fee->second);
      ok = CDB_AddRec(fees, record) != 0;
    }
  }
  if (codes != 0) CDB_CloseFile(codes);
  if (fees != 0) CDB_CloseFile(fees);
  if (!ok) {
    *error = "the demo's fee schedule UCR cannot be written";
    return false;
  }

  // The samples, under the default drive root beside the data directory.
  const char* dataFile = CDB_GetDataFileName(insplan::kTable);
  if (dataFile == nullptr) {
    *error = "the demo's data directory is not known";
    return false;
  }
  namespace fs = std::filesystem;
  // The demo is built in a folder of its own inside the data directory and
  // moved into place when complete: the samples go beside the final one.
  fs::path dataDir = fs::path(dataFile).parent_path().lexically_normal();
  if (dataDir.filename().string().rfind(".cspdb-build-", 0) == 0) dataDir = dataDir.parent_path();
  const fs::path samples = dataDir.parent_path() / "drive_c" / "samples";
  std::error_code ec;
  fs::create_directories(samples, ec);
  fs::permissions(samples.parent_path(), fs::perms::owner_all, ec);
  fs::permissions(samples, fs::perms::owner_all, ec);
  if (!WriteSample(samples / "new_plan.csp",
                   PlanSample("DEMO001", "RIVERTON MACHINE WORKS", "GREAT LAKES DENTAL").bytes) ||
      !WriteSample(
          samples / "existing_plan.csp",
          PlanSample("DEMO002", "FAIRVIEW SCHOOL DISTRICT", "MIDWEST MUTUAL DENTAL").bytes) ||
      !WriteSample(samples / "managed_care.csp", ManagedCareSample().bytes)) {
    *error = "the sample exports cannot be written to " + samples.string();
    return false;
  }
  context.summary->faults.push_back(
      "1 insurance plan delivered earlier by the Trojan service, and sample exports in " +
      samples.string() + " (Plandock Ins, Plandock MC)");
  return true;
}

}  // namespace

CSPDB_DEMO_PLANTER("import", PlantImport);
