// The procedure code references of the CDT-2005 update outside the
// procedure code table: the tables that store codes, the perio note case
// codes and the chart icon buttons. Each conversion gives a stored code that
// begins with "0" a "D" in its place and changes nothing else, so it may run
// again without harm. A reference to a code that keeps its "0" form in the
// procedure code table (the office codes of category 999) stays as it is:
// its "D" form would name another code or none.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cdt2005/cdt2005.h"
#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"

namespace {

// Record buffers sized from the catalogue.
std::vector<unsigned char> RecordBuffer(int table) {
  const schema::TableDef* def = schema::FindTable(table);
  return std::vector<unsigned char>(def != nullptr ? def->recordLength : 0, 0);
}

constexpr int kCodeWidth = 10;  // a stored code: at most 9 characters and a zero byte

// The codes of the procedure code table that keep their "0" form: those of
// category 999, which the table's own conversion leaves alone. A reference
// to one of them is a reference to that record. Empty when the table cannot
// be read.
std::set<std::string> CodesKeptInOldForm() {
  std::set<std::string> kept;
  CDB_SESSION session = CURISAM();
  if (session == 0) return kept;
  CDB_HANDLE table = CDB_OpenFile(session, FN_PROCCODE_DATA);
  if (table == 0) return kept;
  std::vector<unsigned char> record(proccode::kSize, 0);
  for (int found = CDB_FirstRec(table, FN_PROCCODE_DATA, record.data()); found != 0;
       found = CDB_NextRec(table, FN_PROCCODE_DATA, record.data())) {
    std::string code =
        rec::GetText(record.data(), record.size(), proccode::ProcCode, proccode::ProcCodeWidth);
    if (!code.empty() && code[0] == '0' &&
        rec::GetU16(record.data(), record.size(), proccode::CategoryNo) == 999)
      kept.insert(code);
  }
  CDB_CloseFile(table);
  return kept;
}

// A stored code that is to get its "D": it begins with "0" and is not a
// code the procedure code table keeps in that form.
bool TakesDPrefix(const std::string& code, const std::set<std::string>* kept) {
  return !code.empty() && code[0] == '0' && (kept == nullptr || kept->count(code) == 0);
}

// Gives one code field its "D" when it takes one. True when changed.
bool GiveDPrefix(std::vector<unsigned char>& record, int offset,
                 const std::set<std::string>* kept) {
  if (static_cast<size_t>(offset) >= record.size()) return false;
  if (!TakesDPrefix(rec::GetText(record.data(), record.size(), offset, kCodeWidth), kept))
    return false;
  record[offset] = 'D';
  return true;
}

struct ReferenceTable {
  int table;
  std::vector<int> codeFields;
  // Only records of this 32-bit kind at kindOffset are considered (-1: all).
  int kindOffset = -1;
  int32_t kind = 0;
  // The fields name one code each (not the ends of a range of codes): a
  // code kept in its "0" form is left as it is.
  bool namesOneCode = true;
};

// The step's table: no session or a table that cannot be opened give 0 and
// no failure (a practice without the table stores no codes there); a refused
// rewrite stops the step with its error.
class StepTable {
 public:
  explicit StepTable(int table) {
    cdtStepError = 0;
    CDB_SESSION session = CURISAM();
    session_ = session;
    if (session != 0) handle_ = CDB_OpenFile(session, table);
  }
  ~StepTable() {
    if (handle_ != 0) CDB_CloseFile(handle_);
  }
  StepTable(const StepTable&) = delete;
  StepTable& operator=(const StepTable&) = delete;

  CDB_HANDLE handle() const { return handle_; }
  int count() const { return count_; }
  bool Rewrite(const std::vector<unsigned char>& record) {
    if (CDB_WriteRec(handle_, record.data()) == 0) {
      cdtStepError = CDB_GetLastErrorNum(session_);
      if (cdtStepError == 0) cdtStepError = CDB_ERR_IO;
      return false;
    }
    ++count_;
    return true;
  }
  // After a walk: an error other than the end of the table stops the step.
  void EndOfWalk() {
    int16_t error = CDB_GetLastErrorNum(session_);
    if (error != 0 && error != CDB_ERR_NOT_FOUND && cdtStepError == 0) cdtStepError = error;
  }

 private:
  CDB_SESSION session_ = 0;
  CDB_HANDLE handle_ = 0;
  int count_ = 0;
};

int ConvertTable(const ReferenceTable& what) {
  StepTable table(what.table);
  if (table.handle() == 0) return 0;
  const std::set<std::string> kept = CodesKeptInOldForm();
  const std::set<std::string>* keep = what.namesOneCode ? &kept : nullptr;
  std::vector<unsigned char> record = RecordBuffer(what.table);
  int found = CDB_FirstRec(table.handle(), what.table, record.data());
  while (found != 0) {
    bool considered = what.kindOffset < 0 ||
                      rec::GetI32(record.data(), record.size(), what.kindOffset) == what.kind;
    if (considered) {
      bool changed = false;
      for (int field : what.codeFields) changed = GiveDPrefix(record, field, keep) || changed;
      if (changed && !table.Rewrite(record)) return table.count();
    }
    found = CDB_NextRec(table.handle(), what.table, record.data());
  }
  table.EndOfWalk();
  return table.count();
}

constexpr uint8_t kProcCodeDefinition = 8;

// Splits at commas; runs of commas count as one separator.
std::vector<std::string> SplitFields(const std::string& value) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : value) {
    if (c == ',') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string value;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) value += ',';
    value += fields[i];
  }
  return value;
}

// Values are read into a buffer larger than the longest value the suite's
// readers take, so that a longer value is noticed and left alone instead of
// being written back cut.
constexpr int kReadSize = 4096;
constexpr size_t kCaseCodeReader = 210;
constexpr size_t kIconButtonReader = 255;
constexpr int kIconButtonFields = 8;

const char* const kIconButtonDefaults[24] = {
    "1,D2140,25,D2140,<PCDesc>,Arial,6,100", "1,D7140,47,D7140,<PCDesc>,Arial,6,100",
    "1,D2750,32,D2750,<PCDesc>,Arial,6,100", "1,D3310,36,D3310,<PCDesc>,Arial,6,100",
    "1,D1351,15,D1351,<PCDesc>,Arial,6,100", "1,D1110,13,D1110,<PCDesc>,Arial,6,100",
    "1,15110,61,15110,<PCDesc>,Arial,6,100", "1,15009,56,15009,<PCDesc>,Arial,6,100",
    "1,xx3sA,20,xx3sA,<PCDesc>,Arial,6,100", "1,D0120,5,D0120,<PCDesc>,Arial,6,100",
    "1,D0150,7,D0150,<PCDesc>,Arial,6,100",  "1,D0210,9,D0210,<PCDesc>,Arial,6,100",
    "1,D0274,12,D0274,<PCDesc>,Arial,6,100", "1,D1201,14,D1201,<PCDesc>,Arial,6,100",
    "1,D5110,39,D5110,<PCDesc>,Arial,6,100", "1,D6240,43,D6240,<PCDesc>,Arial,6,100",
    "1,D2330,30,D2330,<PCDesc>,Arial,6,100", "1,D0140,6,D0140,<PCDesc>,Arial,6,100",
    "1,D0160,8,D0160,<PCDesc>,Arial,6,100",  "1,D0220,10,D0220,<PCDesc>,Arial,6,100",
    "1,D0272,11,D0272,<PCDesc>,Arial,6,400", "1,D9110,48,D9110,<PCDesc>,Arial,6,100",
    "1,D5120,40,D5120,<PCDesc>,Arial,6,100", "1,D6750,45,D6750,<PCDesc>,Arial,6,100",
};

}  // namespace

int ConvertInsPayCodes() { return ConvertTable({FN_INSPAY_DATA, {inspay::ProcCode}}); }

// The ends of a coverage range bound the codes it covers, whatever codes
// the table holds: both take the "D" form.
int ConvertCoverageCodes() {
  return ConvertTable(
      {FN_COVERAGE_DATA, {coverage::RangeFromCode, coverage::RangeToCode}, -1, 0, false});
}

int ConvertPayPlanCodes() { return ConvertTable({FN_PAYPLAN_DATA, {payplan::ProcCode}}); }

int ConvertMedXCodes() {
  return ConvertTable({FN_MEDXCODE_DATA, {medxcode::ProcCode}, medxcode::CodeKind, 1});
}

int ConvertDiagXCodes() { return ConvertTable({FN_DIAGXCODE_DATA, {diagxcode::ProcCode}}); }

// The two codes of a report or letter bound the codes it selects, as the
// ends of a coverage range do.
int ConvertLetterCodes() {
  return ConvertTable({FN_LETTER_DATA, {letter::ProcCode558, letter::ProcCode568}, -1, 0, false});
}

// Definitions of type 8 hold a procedure code as their text; they are
// walked as the set of that type on the index by type.
int ConvertDefinitionCodes() {
  StepTable table(FN_DEF_DATA);
  if (table.handle() == 0) return 0;
  const std::set<std::string> kept = CodesKeptInOldForm();
  std::vector<unsigned char> record = RecordBuffer(FN_DEF_DATA);
  const unsigned char key[1] = {kProcCodeDefinition};
  CDB_SET set = CDB_StartSet(table.handle(), FN_DEF_IDX1, 0, key, record.data(), 1);
  if (set == 0) {
    table.EndOfWalk();
    return 0;
  }
  int found = 1;
  while (found != 0) {
    if (GiveDPrefix(record, def::DefText, &kept) && !table.Rewrite(record)) break;
    found = CDB_NextRecInSet(set, record.data());
  }
  if (cdtStepError == 0) table.EndOfWalk();
  CDB_EndSet(set);
  return table.count();
}

int ConvertPerioCaseCodes() {
  char value[kReadSize] = "";
  int length = CSP_ReadSettingStr("PERIONOTE", "CaseCode", ".", value, sizeof value);
  if (length < 0 || static_cast<size_t>(length) >= kCaseCodeReader) return 1;
  const std::set<std::string> kept = CodesKeptInOldForm();
  std::vector<std::string> fields = SplitFields(value);
  for (std::string& field : fields)
    if (field.size() > 1 && TakesDPrefix(field, &kept)) field[0] = 'D';
  CSP_WriteSettingStr("PERIONOTE", "CaseCode", JoinFields(fields).c_str());
  return 1;
}

int ConvertChartIconButtons() {
  const std::set<std::string> kept = CodesKeptInOldForm();
  for (int button = 1; button <= 24; ++button) {
    char key[32];
    snprintf(key, sizeof key, "IconButton%d", button);
    char value[kReadSize] = "";
    int length = CSP_ReadAppSettingStr("CHART", key, kIconButtonDefaults[button - 1], value,
                                       sizeof value, "CUSPORA");
    if (length < 0 || static_cast<size_t>(length) >= kIconButtonReader) continue;
    // A line is converted only when it is the chart's eight fields; anything
    // else is left as it is rather than rewritten into another shape.
    std::vector<std::string> fields = SplitFields(value);
    if (fields.size() != kIconButtonFields) continue;
    for (size_t code : {1u, 3u})
      if (TakesDPrefix(fields[code], &kept)) fields[code][0] = 'D';
    CSP_WriteAppSettingStr("CHART", key, JoinFields(fields).c_str(), "CUSPORA");
  }
  return 1;
}
