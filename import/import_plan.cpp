// The insurance plan import: one plan of the Trojan service's export
// c:\insintf.csp is added to the practice database or brought up to date,
// with its employer, its eleven coverage records and its expected payments
// per procedure code. Also the readers of export fields both imports use.
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "import/plandock.h"

// ---------------------------------------------------------------------------
// Export fields
// ---------------------------------------------------------------------------
std::string ExportField(const uint8_t* buffer, size_t size, size_t offset, size_t width) {
  if (buffer == nullptr || offset >= size) return {};
  size_t end = offset + width <= size ? offset + width : size;
  std::string text;
  for (size_t i = offset; i < end && buffer[i] != 0; ++i)
    text.push_back(static_cast<char>(buffer[i]));
  return text;
}

std::string TrimTrailing(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}

std::string Trim(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return TrimTrailing(text.substr(start));
}

std::string ProperCase(std::string_view text) {
  std::string out = TrimTrailing(text);
  bool wordStart = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == ' ') {
      wordStart = true;
      continue;
    }
    c = static_cast<char>(wordStart ? std::toupper(u) : std::tolower(u));
    wordStart = false;
  }
  return out;
}

std::string PhoneDigits(std::string_view areaCode, std::string_view number) {
  std::string digits;
  for (std::string_view part : {areaCode, number}) {
    for (char c : part) {
      if (c >= '0' && c <= '9' && digits.size() < 16) digits.push_back(c);
    }
  }
  return digits;
}

std::string RaisePostOffice(std::string street) {
  if (street.compare(0, 4, "P.o.") == 0) street[2] = 'O';
  return street;
}

bool ParseMoney(std::string_view text, int32_t* cents) {
  if (text.size() >= 20) return false;
  std::string rest;
  for (char c : text) {
    if (c != ',' && c != ' ' && c != '$') rest.push_back(c);
  }
  size_t at = 0;
  bool negative = false;
  if (at < rest.size() && rest[at] == '-') {
    negative = true;
    ++at;
  }
  std::string whole, fraction;
  bool point = false;
  for (; at < rest.size(); ++at) {
    char c = rest[at];
    if (c == '.') {
      if (point) return false;  // one "." at most
      point = true;
    } else if (c >= '0' && c <= '9') {
      (point ? fraction : whole).push_back(c);
    } else {
      return false;
    }
  }
  if (whole.empty() && fraction.empty()) return false;  // at least one digit
  fraction = fraction.substr(0, 2);
  while (fraction.size() < 2) fraction.push_back('0');
  // "-" and "." count: at most 11 characters, as the amount text is kept.
  if ((negative ? 1 : 0) + whole.size() + 1 + 2 > 11) return false;
  int64_t value = 0;
  for (char c : whole + fraction) value = value * 10 + (c - '0');
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *cents = static_cast<int32_t>(value);
  return true;
}

int32_t MoneyToCents(const char* text) {
  int32_t cents = 0;
  if (text == nullptr || !ParseMoney(text, &cents)) return -20000000;
  return cents;
}

namespace {

// ---------------------------------------------------------------------------
// The plan export
// ---------------------------------------------------------------------------
constexpr size_t kExportSize = 7264;

struct PlanExport {
  const uint8_t* data;
  std::string Field(size_t offset, size_t width) const {
    return ExportField(data, kExportSize, offset, width);
  }
  char Byte(size_t offset) const {
    return offset < kExportSize ? static_cast<char>(data[offset]) : 0;
  }
  // The text from `offset` up to the separator `count` (1 first, 2 second),
  // within the field that ends at `fieldEnd`; no separator: the field's end.
  std::string UpTo(size_t offset, size_t fieldEnd, int count) const {
    std::string text = Field(offset, fieldEnd - offset);
    size_t at = std::string::npos, from = 0;
    for (int i = 0; i < count; ++i) {
      at = text.find(',', from);
      if (at == std::string::npos) break;
      from = at + 1;
    }
    return at == std::string::npos ? text : text.substr(0, at);
  }
};

std::string PlanCode(const PlanExport& e) { return TrimTrailing(e.Field(0, 7)); }

// An amount is taken when its text (trailing blanks removed) begins with a
// digit and is an amount: true with *cents set, 0 included.
bool TakeLeadingDigitAmount(const std::string& field, int32_t* cents) {
  const std::string text = TrimTrailing(field);
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  return ParseMoney(text, cents);
}

// The same for an amount of the pair, where a text not taken counts as 0.
int32_t LeadingDigitAmount(const std::string& field) {
  int32_t cents = 0;
  return TakeLeadingDigitAmount(field, &cents) ? cents : 0;
}

int RenewalMonth(char letter) {
  static const char kLetters[] = "GHIJKLMNOPQRST";
  static const int kMonths[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 5, 5, 9};
  for (int i = 0; kLetters[i] != '\0'; ++i) {
    if (kLetters[i] == letter) return kMonths[i];
  }
  return 1;
}

bool IsNone(const std::string& text) {
  if (text.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != "NONE"[i]) return false;
  }
  return true;
}

enum Column { kDiagnostic, kBasic, kProsthodontic, kOrthodontic };

// The coverage percentage of a code in a column; `prosthodontic` is the
// computed prosthodontic percentage, which orthodontics takes for byte 4.
int Percentage(Column column, char code, int fallback, int prosthodontic) {
  if (code >= 'A' && code <= 'Q') return 20 + 5 * (code - 'A');
  if (code == 'R') return column == kOrthodontic ? 100 : 125;
  if (code >= 'S' && code <= 'W') return column == kOrthodontic ? fallback : 130 + 5 * (code - 'S');
  if (code == 'X' || code == 'Y')
    return column == kOrthodontic ? fallback : (code == 'X' ? 175 : 180);
  if (code == 'Z') return column == kOrthodontic ? 37 : 200;
  switch (code) {
    case 1:
      return column == kOrthodontic ? 80 : fallback;
    case 3:
      return column == kProsthodontic ? 131 : column == kOrthodontic ? fallback : 77;
    case 4:
      return column == kOrthodontic ? prosthodontic : column == kProsthodontic ? fallback : 131;
    case 5:
      return column == kBasic ? 67 : fallback;
    case 6:
      return column == kBasic ? 10 : fallback;
    default:
      return fallback;
  }
}

struct Percentages {
  int diagnostic, basic, prosthodontic, orthodontic, crowns;
};

Percentages ReadPercentages(const PlanExport& e) {
  Percentages p{};
  int dDefault = IsNone(e.Field(1386, 4)) ? 0 : 100;
  int bDefault = IsNone(e.Field(1586, 4)) ? 0 : 80;
  int pDefault = IsNone(e.Field(1786, 4)) ? 0 : 50;
  int oDefault = IsNone(e.Field(3486, 4)) ? 0 : 50;
  p.prosthodontic = Percentage(kProsthodontic, e.Byte(243), pDefault, 0);
  p.diagnostic = Percentage(kDiagnostic, e.Byte(239), dDefault, p.prosthodontic);
  p.basic = Percentage(kBasic, e.Byte(241), bDefault, p.prosthodontic);
  p.orthodontic = Percentage(kOrthodontic, e.Byte(260), oDefault, p.prosthodontic);
  char crownRule = e.Byte(246);
  p.crowns = crownRule >= 'Q' && crownRule <= 'T' ? p.basic : p.prosthodontic;
  return p;
}

struct Category {
  const char* name;
  const char* from;  // CDT-3 form; "0" replaces the "D" for CDT-2 codes
  const char* to;
  int Percentages::*percent;
  uint8_t flagWhenNew;
};

const Category kCategories[] = {
    {"Diag/Preventive", "D0100", "D1999", &Percentages::diagnostic, 1},
    {"Basic Restor", "D2000", "D2699", &Percentages::basic, 0},
    {"Crowns", "D2700", "D2899", &Percentages::crowns, 0},
    {"Restorative", "D2900", "D2999", &Percentages::basic, 0},
    {"Endodontics", "D3000", "D3999", &Percentages::basic, 0},
    {"Periodontics", "D4000", "D4999", &Percentages::basic, 0},
    {"Prostho, remov", "D5000", "D5999", &Percentages::prosthodontic, 0},
    {"Prostho, fixed", "D6000", "D6999", &Percentages::prosthodontic, 0},
    {"Oral Surgery", "D7000", "D7999", &Percentages::basic, 0},
    {"Orthodontics", "D8000", "D8999", &Percentages::orthodontic, 2},
    {"General Service", "D9000", "D9999", &Percentages::basic, 0},
};
constexpr int kCategoryCount = sizeof kCategories / sizeof kCategories[0];

std::string ForGeneration(const char* code) {
  std::string text = code;
  if (CodeGeneration == 0) text[0] = '0';
  return text;
}

// Amount assignment: each slot is empty (0), A (-1), B (-2) or a fixed amount.
constexpr int32_t kA = -1, kB = -2;
struct Assignment {
  const char* codes;
  int32_t set1[3], set2[3], set3[3];
};

const Assignment kAssignments[] = {
    {"0", {kA, 0, 2500}, {0, 0, 0}, {kB, 0, 0}},
    {"8B", {0, 0, kA}, {0, 0, 0}, {0, 0, kB}},
    {"C", {0, kA, 0}, {0, 0, 0}, {0, kB, 0}},
    {"D", {kA, kA, 0}, {0, 0, 0}, {kB, kB, 0}},
    {"E", {kA, kA, kA}, {0, 0, 0}, {kB, kB, kB}},
    {"F", {0, kA, kA}, {0, 0, 0}, {0, kB, kB}},
    {"G", {kA, 0, kA}, {0, 0, 0}, {kB, 0, kB}},
    {"HLM", {0, 0, 0}, {kA, 0, 0}, {kB, 0, 0}},
    {"O", {0, 0, 0}, {0, 0, kA}, {kB, 0, 0}},
    {"Pd", {0, 0, 0}, {kA, kA, 0}, {kB, 0, 0}},
    {"a", {0, 0, 5000}, {kA, 0, 0}, {kB, 0, 0}},
    {"b", {0, 0, 0}, {kA, 0, kA}, {kB, 0, 0}},
    {"c", {0, 0, kA}, {10000, 10000, 0}, {0, 0, kB}},
    {"f", {0, 0, 2500}, {kA, 0, 0}, {kB, 0, 0}},
    {"g", {0, 0, 10000}, {kA, 0, 0}, {kB, 0, 0}},
    {"h", {kA, 0, 5000}, {0, 0, 0}, {kB, 0, 0}},
    {"i", {kA, 0, kA}, {0, 2500, 0}, {kB, 0, kB}},
    {"j", {kA, 0, kA}, {0, 5000, 0}, {kB, 0, kB}},
    {"k", {0, 0, kA}, {5000, 5000, 0}, {0, 0, kB}},
    {"l", {0, 0, kA}, {2500, 2500, 0}, {0, 0, kB}},
};
const Assignment kOtherAssignment = {"", {kA, 0, 0}, {0, 0, 0}, {kB, 0, 0}};

const Assignment& AssignmentFor(char code) {
  if (code != '\0') {
    for (const Assignment& a : kAssignments) {
      if (strchr(a.codes, code) != nullptr) return a;
    }
  }
  return kOtherAssignment;
}

// Writes the slots of one amount set that come out above 0.
void SetAmountSlots(uint8_t* plan, int offset, const int32_t (&slots)[3], int32_t a, int32_t b) {
  for (int i = 0; i < 3; ++i) {
    int32_t value = slots[i] == kA ? a : slots[i] == kB ? b : slots[i];
    if (value > 0) rec::SetI32(plan, insplan::kSize, offset + 4 * i, value);
  }
}

// ---------------------------------------------------------------------------
// The import
// ---------------------------------------------------------------------------
struct OpenTables {
  bool employer = false, plan = false, coverage = false, payment = false, procCode = false;
  void CloseAll() {
    if (procCode) CloseTable(&TD_PROCCODE);
    if (payment) CloseTable(&TD_INSPAY);
    if (coverage) CloseTable(&TD_COVERAGE);
    if (plan) CloseTable(&TD_INSPLAN);
    if (employer) CloseTable(&TD_EMPLOYER);
    *this = OpenTables{};
  }
};

// A key block for a find: the key bytes, then zeros well past any key.
struct KeyBlock {
  uint8_t bytes[64] = {};
};

KeyBlock PlanCodeKey(const std::string& code) {
  KeyBlock key;
  memcpy(key.bytes, code.data(), code.size() < 7 ? code.size() : 7);
  return key;
}

KeyBlock EmployerKey(int32_t employerId) {
  KeyBlock key;
  key.bytes[0] = 0;
  rec::SetI32(key.bytes, sizeof key.bytes, 1, employerId);
  return key;
}

KeyBlock IdKey(int32_t id) {
  KeyBlock key;
  rec::SetI32(key.bytes, sizeof key.bytes, 0, id);
  return key;
}

enum class Probe { kClear, kPlanLocked, kCoverageLocked, kPaymentLocked };

// Reads the plan and everything the import will change with record locking
// enabled, so that a record another module holds stops the import before
// anything is written.
Probe LockProbe(const KeyBlock& codeKey) {
  uint8_t plan[insplan::kSize];
  LKISAM(2);
  int found = EQLREC(FN_INSPLAN_IDX7, codeKey.bytes, plan);
  int error = isamError;
  LKISAM(0);
  if (found != 0 && error == CDB_ERR_LOCKED) return Probe::kPlanLocked;
  if (found != 0) return Probe::kClear;

  int32_t employerId = rec::GetI32(plan, insplan::EmployerId);
  if (employerId != 0) {
    uint8_t employerRecord[employer::kSize];
    KeyBlock key = EmployerKey(employerId);
    LKISAM(2);
    EQLREC(FN_EMPLOYER_IDX1, key.bytes, employerRecord);
    error = isamError;
    LKISAM(0);
    if (error == CDB_ERR_LOCKED) return Probe::kPlanLocked;
  }
  int32_t planId = rec::GetI32(plan, insplan::InsPlanId);
  if (planId == 0) return Probe::kClear;
  KeyBlock key = IdKey(planId);
  uint8_t coverageRecord[coverage::kSize];
  LKISAM(2);
  for (int r = FRSSET(FN_COVERAGE_IDX1, key.bytes, coverageRecord, 4); r == 0;
       r = NXTSET(FN_COVERAGE_IDX1, coverageRecord)) {
  }
  error = isamError;
  LKISAM(0);
  if (error == CDB_ERR_LOCKED) return Probe::kCoverageLocked;
  uint8_t paymentRecord[inspay::kSize];
  LKISAM(2);
  for (int r = FRSSET(FN_INSPAY_IDX1, key.bytes, paymentRecord, 4); r == 0;
       r = NXTSET(FN_INSPAY_IDX1, paymentRecord)) {
  }
  error = isamError;
  LKISAM(0);
  if (error == CDB_ERR_LOCKED) return Probe::kPaymentLocked;
  return Probe::kClear;
}

void FillPlan(const PlanExport& e, uint8_t* plan, bool isNew) {
  constexpr size_t n = insplan::kSize;
  rec::SetText(plan, n, insplan::CarrierName, insplan::CarrierNameWidth,
               ProperCase(e.Field(136, 30)));
  rec::SetText(plan, n, insplan::GroupPlanName, insplan::GroupPlanNameWidth,
               ProperCase(e.Field(7, 30)));
  rec::SetText(plan, n, insplan::Street, insplan::StreetWidth,
               RaisePostOffice(ProperCase(e.Field(166, 30))));
  rec::SetText(plan, n, insplan::City, insplan::CityWidth, ProperCase(e.Field(196, 15)));
  rec::SetText(plan, n, insplan::GroupNumber, insplan::GroupNumberWidth,
               TrimTrailing(e.Field(218, 10)));
  rec::SetU8(plan, n, insplan::BenefitRenewalMonth,
             static_cast<uint8_t>(RenewalMonth(e.Byte(233))));
  if (isNew) rec::SetU8(plan, n, insplan::AddedByImport, 1);
  rec::SetI32(plan, n, insplan::ImportDate, CSP_SysDate());

  // The plan amount is written whenever the export gives one, 0 included;
  // only the slots of the amount sets keep their value for an amount of 0.
  int32_t planAmount = 0;
  if (TakeLeadingDigitAmount(e.UpTo(486, 886, 1), &planAmount))
    rec::SetI32(plan, n, insplan::PlanAmount, planAmount);
  std::string pair = e.UpTo(886, 1386, 2);
  size_t comma = pair.find(',');
  int32_t a = LeadingDigitAmount(pair.substr(0, comma));
  int32_t b = comma == std::string::npos ? 0 : LeadingDigitAmount(pair.substr(comma + 1));
  const Assignment& assignment = AssignmentFor(e.Byte(236));
  SetAmountSlots(plan, insplan::AmountSet1, assignment.set1, a, b);
  SetAmountSlots(plan, insplan::AmountSet2, assignment.set2, a, b);
  SetAmountSlots(plan, insplan::AmountSet3, assignment.set3, a, b);

  rec::SetU8(plan, n, insplan::Byte249, 0);
  rec::SetText(plan, n, insplan::State, insplan::StateWidth, TrimTrailing(e.Field(211, 2)));
  rec::SetText(plan, n, insplan::Zip, insplan::ZipWidth, TrimTrailing(e.Field(213, 5)));
  rec::SetText(plan, n, insplan::Phone, insplan::PhoneWidth,
               PhoneDigits(e.Field(4711, 3), e.Field(4714, 8)));
  rec::SetText(plan, n, insplan::ServicePlanCode, insplan::ServicePlanCodeWidth, PlanCode(e));
  rec::SetText(plan, n, insplan::ServiceCode2, insplan::ServiceCode2Width,
               Trim(e.Field(4586, 7)).substr(0, 5));
}

void FillEmployer(const PlanExport& e, uint8_t* record) {
  constexpr size_t n = employer::kSize;
  rec::SetU8(record, n, employer::EmployerKind, 0);
  rec::SetText(record, n, employer::Name, employer::NameWidth, ProperCase(e.Field(7, 30)));
  rec::SetText(record, n, employer::Street, employer::StreetWidth, ProperCase(e.Field(37, 30)));
  rec::SetText(record, n, employer::Street2, employer::Street2Width, TrimTrailing(e.Field(67, 30)));
  rec::SetText(record, n, employer::City, employer::CityWidth, ProperCase(e.Field(97, 15)));
  rec::SetText(record, n, employer::State, employer::StateWidth, TrimTrailing(e.Field(112, 2)));
  rec::SetText(record, n, employer::Zip, employer::ZipWidth, TrimTrailing(e.Field(114, 5)));
  rec::SetText(record, n, employer::Phone, employer::PhoneWidth,
               PhoneDigits(e.Field(119, 3), e.Field(122, 8)));
}

// Writes the employer of the group; the id written, or 0 when nothing was.
int32_t WriteEmployer(HWND owner, const PlanExport& e, bool isNew, int32_t storedEmployerId) {
  uint8_t record[employer::kSize] = {};
  int32_t written = 0;
  LKISAM(2);
  int found = CDB_ERR_NOT_FOUND;
  if (!isNew && storedEmployerId != 0) {
    KeyBlock key = EmployerKey(storedEmployerId);
    found = EQLREC(FN_EMPLOYER_IDX1, key.bytes, record) == 0 ? 0 : isamError;
  }
  if (found == 0) {
    // Rewritten from the stored record: bytes the export does not set stay.
    FillEmployer(e, record);
    if (WriteRecord(owner, &TD_EMPLOYER, FN_EMPLOYER_DATA, record) == 0) written = storedEmployerId;
  } else if (found == CDB_ERR_NOT_FOUND) {
    memset(record, 0, sizeof record);
    FillEmployer(e, record);
    if (AddRecord(owner, &TD_EMPLOYER, FN_EMPLOYER_DATA, record) == 0)
      written = rec::GetI32(record, employer::EmployerId);
  } else {
    CSP_DBError(GetActiveWindow(), employer::kTable, found, isamFileNum);
  }
  LKISAM(0);
  return written;
}

// Deletes the employer a new plan's import added when the plan itself could
// not be added.
void DeleteEmployer(HWND owner, int32_t employerId) {
  uint8_t record[employer::kSize];
  KeyBlock key = EmployerKey(employerId);
  LKISAM(2);
  if (EQLREC(FN_EMPLOYER_IDX1, key.bytes, record) == 0)
    DeleteRecord(owner, &TD_EMPLOYER, FN_EMPLOYER_DATA);
  LKISAM(0);
}

void WriteCoverage(HWND owner, const Percentages& percentages, bool isNew, int32_t planId) {
  int remembered[kCategoryCount];
  for (int i = 0; i < kCategoryCount; ++i) remembered[i] = -1;
  bool deleted = true;
  if (!isNew) {
    KeyBlock key = IdKey(planId);
    uint8_t record[coverage::kSize];
    LKISAM(2);
    for (int r = FRSSET(FN_COVERAGE_IDX1, key.bytes, record, 4); r == 0;
         r = NXTSET(FN_COVERAGE_IDX1, record)) {
      std::string from =
          rec::GetText(record, coverage::RangeFromCode, coverage::RangeFromCodeWidth);
      std::string to = rec::GetText(record, coverage::RangeToCode, coverage::RangeToCodeWidth);
      for (int i = 0; i < kCategoryCount; ++i) {
        if (from == ForGeneration(kCategories[i].from) && to == ForGeneration(kCategories[i].to))
          remembered[i] = rec::GetU8(record, coverage::CoverageFlag);
      }
      if (DeleteRecord(owner, &TD_COVERAGE, FN_COVERAGE_DATA) != 0) {
        deleted = false;
        break;
      }
    }
    // A walk that stopped short of the end of the set (a record held by
    // another module) left old records behind as well.
    if (deleted && isamError != CDB_ERR_NOT_FOUND) deleted = false;
    LKISAM(0);
  }
  // New records over old ones that could not all be deleted would give the
  // plan two records for a category.
  if (!deleted) return;
  for (int i = 0; i < kCategoryCount; ++i) {
    const Category& c = kCategories[i];
    uint8_t record[coverage::kSize] = {};
    rec::SetI32(record, coverage::InsPlanId, planId);
    rec::SetText(record, coverage::RangeFromCode, coverage::RangeFromCodeWidth,
                 ForGeneration(c.from));
    rec::SetText(record, coverage::RangeToCode, coverage::RangeToCodeWidth, ForGeneration(c.to));
    rec::SetU8(record, coverage::CoveragePercent, static_cast<uint8_t>(percentages.*(c.percent)));
    rec::SetText(record, coverage::CategoryName, coverage::CategoryNameWidth, c.name);
    rec::SetU8(record, coverage::CoverageFlag,
               static_cast<uint8_t>(remembered[i] >= 0 ? remembered[i] : c.flagWhenNew));
    AddRecord(owner, &TD_COVERAGE, FN_COVERAGE_DATA, record);
  }
}

// Payment lines in the order the service expects them to be applied.
std::vector<int> PaymentSlotOrder() {
  std::vector<int> order;
  for (int k = 47; k <= 72; ++k) order.push_back(k);
  for (int k = 17; k <= 46; ++k) order.push_back(k);
  for (int k = 0; k <= 16; ++k) order.push_back(k);
  return order;
}

void WritePayments(HWND owner, const PlanExport& e, bool isNew, int32_t planId, bool procCodeOpen) {
  RejectedCodes(1, nullptr, 0);
  const int32_t today = CSP_SysDate();
  for (int k : PaymentSlotOrder()) {
    size_t offset = 4733 + 12 * static_cast<size_t>(k);
    std::string amount = TrimTrailing(e.Field(offset + 5, 7));
    if (amount.empty() || amount[0] < '0' || amount[0] > '9') continue;
    // Two implied decimals; a one-character amount is read as cents.
    std::string withPoint = amount.size() >= 2 ? amount.substr(0, amount.size() - 2) + "." +
                                                     amount.substr(amount.size() - 2)
                                               : "0.0" + amount;
    int32_t fee = 0;
    if (!ParseMoney(withPoint, &fee)) continue;
    std::string code = TrimTrailing(e.Field(offset, 5));
    if (code.empty()) continue;
    std::string procCode = std::string(CodeGeneration == 1 ? "D" : "0") + code;

    uint8_t record[inspay::kSize] = {};
    rec::SetI32(record, inspay::InsPlanId, planId);
    rec::SetText(record, inspay::ProcCode, inspay::ProcCodeWidth, procCode);
    rec::SetI32(record, inspay::FeeAmount, fee);
    rec::SetI32(record, inspay::PayDate, today);

    LKISAM(2);
    bool lookUpCode = true;
    if (!isNew) {
      KeyBlock key;
      memcpy(key.bytes, record + inspay::InsPlanId, 4 + inspay::ProcCodeWidth);
      uint8_t stored[inspay::kSize];
      if (EQLREC(FN_INSPAY_IDX1, key.bytes, stored) == 0) {
        lookUpCode = false;
        if (rec::GetI32(stored, inspay::PayDate) < today - 90) {
          rec::SetU8(record, inspay::PayFlag, rec::GetU8(stored, inspay::PayFlag));
          WriteRecord(owner, &TD_INSPAY, FN_INSPAY_DATA, record);
        }
      } else if (isamError != CDB_ERR_NOT_FOUND) {
        lookUpCode = false;  // held by another module: left as it is
      }
    }
    if (lookUpCode) {
      KeyBlock key;
      memcpy(key.bytes, procCode.data(), procCode.size() < 9 ? procCode.size() : 9);
      uint8_t codeRecord[proccode::kSize];
      if (procCodeOpen && EQLREC(FN_PROCCODE_IDX3, key.bytes, codeRecord) == 0) {
        AddRecord(owner, &TD_INSPAY, FN_INSPAY_DATA, record);
      } else {
        RejectedCodes(2, procCode.data() + 1, 0);
      }
    }
    LKISAM(0);
  }
}

// The imported plan is linked to its employer and to itself (its own plan
// id), once both records exist.
void LinkPlan(HWND owner, int32_t planId, int32_t employerId) {
  uint8_t plan[insplan::kSize];
  KeyBlock key = IdKey(planId);
  if (EQLREC(FN_INSPLAN_IDX1, key.bytes, plan) != 0) return;
  if (employerId != 0) rec::SetI32(plan, insplan::EmployerId, employerId);
  rec::SetI32(plan, insplan::OwnPlanId, planId);
  WriteRecord(owner, &TD_INSPLAN, FN_INSPLAN_DATA, plan);
}

int RunPlanImport(HWND owner, const PlanExport& e) {
  OpenTables open;
  open.employer = OpenTable(&TD_EMPLOYER) != 0;
  open.plan = OpenTable(&TD_INSPLAN) != 0;
  open.coverage = OpenTable(&TD_COVERAGE) != 0;
  open.payment = OpenTable(&TD_INSPAY) != 0;
  open.procCode = OpenTable(&TD_PROCCODE) != 0;
  if (!open.employer || !open.plan || !open.coverage || !open.payment) {
    open.CloseAll();
    return kResultFailedNew;
  }

  const std::string code = PlanCode(e);
  const KeyBlock codeKey = PlanCodeKey(code);
  uint8_t plan[insplan::kSize] = {};
  int lookup = FindRecord(owner, &TD_INSPLAN, FN_INSPLAN_IDX7, codeKey.bytes, 8, plan);
  if (lookup != 0 && lookup != CDB_ERR_NOT_FOUND) {
    open.CloseAll();
    return kResultFailedNew;
  }
  bool isNew = lookup == CDB_ERR_NOT_FOUND;
  if (isNew && WaitingMode) {
    open.CloseAll();
    return kResultAdded;
  }

  switch (LockProbe(codeKey)) {
    case Probe::kPlanLocked:
      open.CloseAll();
      return isNew ? kResultFailedNew : kResultFailedExisting;
    case Probe::kCoverageLocked:
      open.CloseAll();
      return isNew ? kResultCoverageLockedNew : kResultCoverageLockedExisting;
    case Probe::kPaymentLocked:
      open.CloseAll();
      return isNew ? kResultPaymentLockedNew : kResultPaymentLockedExisting;
    case Probe::kClear:
      break;
  }

  // The plan record: the stored one, or a new one.
  LKISAM(2);
  int reread = EQLREC(FN_INSPLAN_IDX7, codeKey.bytes, plan);
  if (reread != 0 && isamError != CDB_ERR_NOT_FOUND) {
    LKISAM(0);
    open.CloseAll();
    return isNew ? kResultFailedNew : kResultFailedExisting;
  }
  isNew = reread != 0;
  if (isNew) memset(plan, 0, sizeof plan);
  const int32_t storedEmployerId = rec::GetI32(plan, insplan::EmployerId);
  FillPlan(e, plan, isNew);
  int written = 0;
  int32_t employerId = 0;
  if (isNew) {
    // A new plan is added whole, naming its employer and itself, so that a
    // power cut at any moment leaves either no plan or a complete one: the
    // employer goes first and is made durable, then the plan with the id its
    // add will take (the link below mends it should another program have
    // added a plan in between), made durable before any coverage or payment
    // line names it.
    LKISAM(0);
    employerId = WriteEmployer(owner, e, true, 0);
    // Nothing may name an employer that is not on disk yet.
    if (employerId != 0 && !CDB_MakeDurable()) {
      open.CloseAll();
      return kResultFailedNew;
    }
    LKISAM(2);
    if (employerId != 0) rec::SetI32(plan, insplan::EmployerId, employerId);
    rec::SetI32(plan, insplan::OwnPlanId, NXTSERIAL(FN_INSPLAN_DATA));
    written = AddRecord(owner, &TD_INSPLAN, FN_INSPLAN_DATA, plan);
    LKISAM(0);
    if (written != 0) {
      // A new plan that could not be added leaves no employer of its own.
      if (employerId != 0) DeleteEmployer(owner, employerId);
      open.CloseAll();
      return kResultFailedNew;
    }
    // Nor may a coverage or payment line name a plan not on disk yet.
    if (!CDB_MakeDurable()) {
      open.CloseAll();
      return kResultFailedNew;
    }
  } else {
    written = RewritePlan(owner, plan);
    LKISAM(0);
  }
  if (written != 0) {
    open.CloseAll();
    return kResultFailedExisting;
  }
  const int32_t planId = rec::GetI32(plan, insplan::InsPlanId);

  if (!isNew) employerId = WriteEmployer(owner, e, false, storedEmployerId);
  WriteCoverage(owner, ReadPercentages(e), isNew, planId);
  if (e.Byte(4726) != 0) WritePayments(owner, e, isNew, planId, open.procCode);
  LinkPlan(owner, planId, employerId);

  open.CloseAll();
  return isNew ? kResultAdded : kResultUpdated;
}

}  // namespace

int RewritePlan(HWND owner, const uint8_t* plan) {
  for (;;) {
    if (RWTREC(FN_INSPLAN_DATA, plan) == 0) return 0;
    if (isamError == CDB_ERR_LOCKED && CSP_LockedRetry(owner, insplan::kTable) == IDRETRY) continue;
    int error = isamError;
    ReportDbError(kReportWrite, insplan::kTable, error, isamFileNum);
    return error;
  }
}

// Reads the whole export into the buffer; shows the import's messages and
// returns false when the file cannot be opened or is shorter.
bool ReadExport(HWND owner, const char* suitePath, uint8_t* buffer, size_t size,
                size_t codeOffset) {
  char path[4096];
  HANDLE file = INVALID_HANDLE_VALUE;
  if (CSP_MapDrivePath(suitePath, path, sizeof path) != 0)
    file = CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    MessageBox(owner, "Temp file did not open!", "PLANDOCK.EXE", MB_ICONWARNING);
    return false;
  }
  DWORD got = 0;
  BOOL ok = ReadFile(file, buffer, static_cast<DWORD>(size), &got, nullptr);
  CloseHandle(file);
  // A blank plan code cannot name a plan: it would match plans that no
  // export delivered. Such an export is refused like an empty one.
  bool blankCode = true;
  for (size_t i = codeOffset; i < codeOffset + 7 && i < size; ++i) {
    if (buffer[i] != ' ' && buffer[i] != 0) blankCode = false;
  }
  if (!ok || got < size || blankCode) {
    MessageBox(owner, "File not written to Buffer!", "PLANDOCK.EXE", MB_ICONWARNING);
    return false;
  }
  return true;
}

int ImportPlan(HWND owner) {
  HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  std::vector<uint8_t> buffer(kExportSize, 0);
  int result = kResultFailedNew;
  // The plan import's messages about its file have no owner window.
  if (ReadExport(nullptr, kPlanExchangePath, buffer.data(), buffer.size(), 0)) {
    PlanExport e{buffer.data()};
    result = RunPlanImport(owner, e);
  }
  SetCursor(previous);
  return result;
}
