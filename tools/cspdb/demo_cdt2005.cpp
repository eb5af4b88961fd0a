// `cspdb demo DIR --old-codes`: the demo practice as a practice that never
// had the CDT-2005 procedure code update. Its procedure codes still have the
// old "0" form, and the codes are stored where the update has to follow
// them: insurance payment estimates and coverage ranges of every plan,
// procedure code definitions, a payment plan, medical and diagnostic cross
// codes, a letter, the perio note case codes and the chart icon buttons.
// The ledger, the fee schedule and the rest refer to the codes by id.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "platform/csp/include/csp_internal.h"
#include "tools/cspdb/commands.h"
#include "tools/cspdb/demo_data.h"

namespace {

bool g_oldCodes = false;
std::string g_dataDir;

// Takes --old-codes off the arguments of `cspdb demo` (which passes them on
// to init); the demo's planter below acts on it.
int TakeOldCodesOption(const std::string& dir, std::vector<std::string>& args) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == "--old-codes") {
      args.erase(it);
      g_oldCodes = true;
      g_dataDir = dir;
      break;
    }
  }
  return 0;
}
CSPDB_INIT_HOOK(TakeOldCodesOption);
CSPDB_INIT_HELP(
    "  --old-codes   (cspdb demo) procedure codes in the old \"0\" form, for the\n"
    "                CDT-2005 procedure code update (maint command 108)");

using Record = std::vector<unsigned char>;

struct Tables {
  CDB_SESSION session = 0;
  std::string* error = nullptr;
  std::vector<CDB_HANDLE> open;

  CDB_HANDLE Open(int table) {
    CDB_HANDLE h = CDB_OpenFile(session, table);
    if (h == 0)
      *error = "cannot open table " + std::to_string(table) + " (error " +
               std::to_string(CDB_GetLastErrorNum(session)) + ")";
    else
      open.push_back(h);
    return h;
  }
  bool Add(int table, Record& r) {
    CDB_HANDLE h = Open(table);
    if (h == 0) return false;
    if (CDB_AddRec(h, r.data()) == 0) {
      *error = "cannot add a record to table " + std::to_string(table) + " (error " +
               std::to_string(CDB_GetLastErrorNum(session)) + ")";
      return false;
    }
    return true;
  }
  ~Tables() {
    for (CDB_HANDLE h : open) CDB_CloseFile(h);
  }
};

void Text(Record& r, int offset, int width, const std::string& text) {
  rec::SetText(r.data(), r.size(), offset, width, text);
}

// "D2140" -> "02140"
std::string OldForm(const std::string& code) {
  if (code.empty() || code[0] != 'D') return code;
  std::string old = code;
  old[0] = '0';
  return old;
}

struct OldCode {
  std::string code;
  int32_t id;
};

// Gives every procedure code (with its surface and position codes) the old
// "0" form; returns the codes with their ids.
bool MakeCodesOld(Tables& tables, std::vector<OldCode>* codes) {
  CDB_HANDLE h = tables.Open(FN_PROCCODE_DATA);
  if (h == 0) return false;
  Record r(proccode::kSize, 0);
  for (int found = CDB_FirstRec(h, FN_PROCCODE_DATA, r.data()); found != 0;
       found = CDB_NextRec(h, FN_PROCCODE_DATA, r.data())) {
    auto old = [&](int offset, int width) {
      Text(r, offset, width, OldForm(rec::GetText(r.data(), r.size(), offset, width)));
    };
    old(proccode::ProcCode, proccode::ProcCodeWidth);
    for (int i = 0; i < proccode::SurfaceCodesCount; ++i)
      old(proccode::SurfaceCodes + i * proccode::SurfaceCodesWidth, proccode::SurfaceCodesWidth);
    for (int i = 0; i < proccode::PositionCodesCount; ++i)
      old(proccode::PositionCodes + i * proccode::PositionCodesWidth, proccode::PositionCodesWidth);
    if (CDB_WriteRec(h, r.data()) == 0) {
      *tables.error = "cannot rewrite a procedure code";
      return false;
    }
    codes->push_back({rec::GetText(r.data(), r.size(), proccode::ProcCode, proccode::ProcCodeWidth),
                      rec::GetI32(r.data(), r.size(), proccode::ProcCodeId)});
  }
  return true;
}

std::vector<int32_t> PlanIds(Tables& tables) {
  std::vector<int32_t> ids;
  CDB_HANDLE h = tables.Open(FN_INSPLAN_DATA);
  if (h == 0) return ids;
  Record r(insplan::kSize, 0);
  for (int found = CDB_FirstRec(h, FN_INSPLAN_DATA, r.data()); found != 0;
       found = CDB_NextRec(h, FN_INSPLAN_DATA, r.data()))
    ids.push_back(rec::GetI32(r.data(), r.size(), insplan::InsPlanId));
  return ids;
}

int32_t FirstPatient(Tables& tables) {
  CDB_HANDLE h = tables.Open(FN_PAT_DATA);
  Record r(pat::kSize, 0);
  if (h == 0 || CDB_FirstRec(h, FN_PAT_DATA, r.data()) == 0) return 0;
  return rec::GetI32(r.data(), r.size(), pat::PatientId);
}

bool PlantOldCodes(DemoPlantContext& context, std::string* error) {
  if (!g_oldCodes) return true;
  Tables tables;
  tables.session = context.session;
  tables.error = error;

  std::vector<OldCode> codes;
  if (!MakeCodesOld(tables, &codes)) return false;

  // Payment estimates and coverage ranges of every plan.
  const std::vector<int32_t> plans = PlanIds(tables);
  const char* const estimated[] = {"00120", "01110", "02140", "02750", "07140"};
  const char* const ranges[][3] = {{"00100", "01999", "Diagnostic/Preventive"},
                                   {"02000", "02999", "Restorative"},
                                   {"07000", "07999", "Oral Surgery"}};
  for (int32_t plan : plans) {
    int32_t fee = 5000;
    for (const char* code : estimated) {
      Record r(inspay::kSize, 0);
      rec::SetI32(r.data(), r.size(), inspay::InsPlanId, plan);
      Text(r, inspay::ProcCode, inspay::ProcCodeWidth, code);
      rec::SetI32(r.data(), r.size(), inspay::FeeAmount, fee);
      fee += 2500;
      if (!tables.Add(FN_INSPAY_DATA, r)) return false;
    }
    uint8_t percent = 100;
    for (const auto& range : ranges) {
      Record r(coverage::kSize, 0);
      rec::SetI32(r.data(), r.size(), coverage::InsPlanId, plan);
      Text(r, coverage::RangeFromCode, coverage::RangeFromCodeWidth, range[0]);
      Text(r, coverage::RangeToCode, coverage::RangeToCodeWidth, range[1]);
      Text(r, coverage::CategoryName, coverage::CategoryNameWidth, range[2]);
      rec::SetU8(r.data(), r.size(), coverage::CoveragePercent, percent);
      percent = static_cast<uint8_t>(percent - 30);
      if (!tables.Add(FN_COVERAGE_DATA, r)) return false;
    }
  }

  // A fee schedule by code id, with its name record.
  {
    Record name(feesched::kSize, 0);
    rec::SetU16(name.data(), name.size(), feesched::FeeScheduleNo, 1);
    Text(name, feesched::ScheduleName, feesched::ScheduleNameWidth, "UCR2004");
    if (!tables.Add(FN_FEESCHED_DATA, name)) return false;
    int32_t fee = 4500;
    for (const OldCode& code : codes) {
      Record r(feesched::kSize, 0);
      rec::SetI32(r.data(), r.size(), feesched::ProcCodeId, code.id);
      rec::SetU16(r.data(), r.size(), feesched::FeeScheduleNo, 1);
      rec::SetI32(r.data(), r.size(), feesched::Fee, fee);
      fee += 1500;
      if (!tables.Add(FN_FEESCHED_DATA, r)) return false;
    }
  }

  // Procedure code definitions (type 8).
  const char* const defined[] = {"00150", "01110"};
  for (int i = 0; i < 2; ++i) {
    Record r(def::kSize, 0);
    rec::SetU8(r.data(), r.size(), def::DefType, 8);
    rec::SetU8(r.data(), r.size(), def::DefId, static_cast<uint8_t>(i + 1));
    Text(r, def::DefText, def::DefTextWidth, defined[i]);
    if (!tables.Add(FN_DEF_DATA, r)) return false;
  }

  // A payment plan for a crown.
  {
    Record r(payplan::kSize, 0);
    rec::SetI32(r.data(), r.size(), payplan::PatientId, FirstPatient(tables));
    rec::SetChars(r.data(), r.size(), payplan::ProviderId, 4, "DDS1");
    rec::SetI32(r.data(), r.size(), payplan::Date14, context.today);
    Text(r, payplan::ProcCode, payplan::ProcCodeWidth, "02750");
    if (!tables.Add(FN_PAYPLAN_DATA, r)) return false;
  }

  // Cross codes: a medical one of each kind (only kind 1 holds a dental
  // code) and a diagnostic one.
  for (int32_t kind : {1, 2}) {
    Record r(medxcode::kSize, 0);
    rec::SetI32(r.data(), r.size(), medxcode::CodeKind, kind);
    Text(r, medxcode::ProcCode, medxcode::ProcCodeWidth, kind == 1 ? "07140" : "99213");
    if (!tables.Add(FN_MEDXCODE_DATA, r)) return false;
  }
  {
    Record r(diagxcode::kSize, 0);
    Text(r, diagxcode::ProcCode, diagxcode::ProcCodeWidth, "04341");
    if (!tables.Add(FN_DIAGXCODE_DATA, r)) return false;
  }
  {
    Record r(letter::kSize, 0);
    Text(r, 0, 10, "RECALL");
    Text(r, letter::ProcCode558, letter::ProcCode558Width, "00120");
    Text(r, letter::ProcCode568, letter::ProcCode568Width, "01110");
    if (!tables.Add(FN_LETTER_DATA, r)) return false;
  }

  // The perio note case codes and the chart icon buttons.
  const std::string dir =
      g_dataDir.empty() || g_dataDir.back() == '/' ? g_dataDir : g_dataDir + "/";
  bool settingsOk = csp::IniWrite(dir + "settings.ini", "PERIONOTE", "CaseCode", "04341,04910") &&
                    csp::IniWrite(dir + "cuspora.ini", "CHART", "IconButton1",
                                  "1,02140,25,02140,<PCDesc>,Arial,6,100") &&
                    csp::IniWrite(dir + "cuspora.ini", "CHART", "IconButton2",
                                  "1,07140,47,07140,<PCDesc>,Arial,6,100") &&
                    csp::IniWrite(dir + "cuspora.ini", "CHART", "IconButton3",
                                  "1,02750,32,02750,<PCDesc>,Arial,6,100") &&
                    csp::IniWrite(dir + "cuspora.ini", "CHART", "IconButton6",
                                  "1,01110,13,01110,<PCDesc>,Arial,6,100");
  // Practice settings are private to the practice's account.
  chmod((dir + "settings.ini").c_str(), 0600);
  chmod((dir + "cuspora.ini").c_str(), 0600);
  if (!settingsOk) {
    *error = "cannot write the perio case codes and chart icon buttons to " + dir;
    return false;
  }

  char line[200];
  snprintf(line, sizeof line,
           "%zu procedure codes in the old \"0\" form, stored in estimates, coverage, "
           "definitions, a payment plan, cross codes, a letter and settings "
           "(command 108: Update ADA Codes)",
           codes.size());
  context.summary->faults.push_back(line);
  return true;
}

}  // namespace

CSPDB_DEMO_PLANTER("cdt2005", PlantOldCodes);
