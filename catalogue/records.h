// Record layouts of the practice tables.
//
// Every layout is written once, as a list of fields (name, offset, element
// width, element count, type). From that one list come
//   - the constants the programs use in code: `pat::PatientId` is the
//     offset of the patient id, `pat::LastNameWidth` the width of the last
//     name, `pat::kSize` the record length, `pat::kTable` the table number;
//   - the field table per table (`rec::FindLayout`) that `cspdb load/dump`
//     use to turn records into JSON and back.
// Bytes no field names are carried unchanged by every program.
//
// A field named by its kind and its byte offset (`Date142`: the day number at
// byte 142 of a claim information record; `ProviderId196`) is one the
// programs only handle by its kind, never by what it records: the date
// change shifts every day number of a record, the provider id change
// replaces every provider id. The names are those of the fields in `cspdb
// dump` output and in the fixtures, so they stay as they are.
//
// Conventions of the stored data: integers are little-endian; texts are
// terminated by a zero byte inside their width; "chars" fields (provider,
// operatory, resource and employee ids) are not terminated and are padded
// with zero bytes; day numbers and amounts are signed 32-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace rec {

enum class FieldType : uint8_t {
  Int8,    // unsigned byte, also flags and kinds
  Int16,   // 16-bit little-endian
  Int32,   // 32-bit little-endian, ids
  Amount,  // 32-bit signed cents
  Day,     // 32-bit day number, 0 none
  Text,    // zero-terminated text inside its width
  Chars,   // fixed characters, zero padded, not terminated
  Bytes,   // opaque bytes
};

struct FieldDef {
  const char* name;
  uint16_t offset;  // of the first element
  uint16_t width;   // of one element in bytes
  uint8_t count;    // elements back to back (3 amounts, 5 texts ...)
  FieldType type;
};

struct Layout {
  uint16_t table;      // engine table number
  const char* prefix;  // the namespace of its constants ("pat")
  uint32_t size;       // record length (the fixed part of a variable record)
  bool variable;       // variable length: the text follows the fixed part
  const FieldDef* fields;
  size_t fieldCount;
};

// The layout of an engine table; nullptr when the table has none.
const Layout* FindLayout(int table);
// Every layout, in table-number order.
std::span<const Layout> AllLayouts();
// A field of a layout by its name (exact, case-sensitive); nullptr when none.
const FieldDef* FindField(const Layout& layout, std::string_view name);

// Some offsets carry two meanings, told apart by other fields of the same
// record (the ledger's 64: a balance forward's 61-90 bucket or a payment's
// reference text; the fee schedule's 8: a fee or a schedule name). True when
// `field` is the meaning that applies to this record.
bool FieldApplies(const Layout& layout, const FieldDef& field, const uint8_t* record,
                  size_t length);

// ---------------------------------------------------------------------------
// Accessors. Each takes the buffer with its length and never reads or writes
// past it: a field that does not fit reads as 0 or empty and is not written.

inline bool FieldFits(size_t length, int offset, int width) {
  return offset >= 0 && width >= 0 &&
         static_cast<size_t>(offset) + static_cast<size_t>(width) <= length;
}

inline uint8_t GetU8(const void* record, size_t length, int offset) {
  if (!FieldFits(length, offset, 1)) return 0;
  return static_cast<const uint8_t*>(record)[offset];
}
inline void SetU8(void* record, size_t length, int offset, uint8_t value) {
  if (FieldFits(length, offset, 1)) static_cast<uint8_t*>(record)[offset] = value;
}
inline uint16_t GetU16(const void* record, size_t length, int offset) {
  if (!FieldFits(length, offset, 2)) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(record) + offset;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t GetI16(const void* record, size_t length, int offset) {
  return static_cast<int16_t>(GetU16(record, length, offset));
}
inline void SetU16(void* record, size_t length, int offset, uint16_t value) {
  if (!FieldFits(length, offset, 2)) return;
  uint8_t* p = static_cast<uint8_t*>(record) + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline uint32_t GetU32(const void* record, size_t length, int offset) {
  if (!FieldFits(length, offset, 4)) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(record) + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t GetI32(const void* record, size_t length, int offset) {
  return static_cast<int32_t>(GetU32(record, length, offset));
}
inline void SetU32(void* record, size_t length, int offset, uint32_t value) {
  if (!FieldFits(length, offset, 4)) return;
  uint8_t* p = static_cast<uint8_t*>(record) + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}
inline void SetI32(void* record, size_t length, int offset, int32_t value) {
  SetU32(record, length, offset, static_cast<uint32_t>(value));
}

// A zero-terminated text of `width` bytes; stops at the first zero byte or
// at the end of the width, whichever comes first.
inline std::string GetText(const void* record, size_t length, int offset, int width) {
  if (!FieldFits(length, offset, width)) return {};
  const char* p = static_cast<const char*>(record) + offset;
  size_t n = 0;
  while (n < static_cast<size_t>(width) && p[n] != '\0') ++n;
  return std::string(p, n);
}
// Writes at most width - 1 characters, a zero byte and zero fill. Returns
// false (and writes the cut text) when the text did not fit.
inline bool SetText(void* record, size_t length, int offset, int width, std::string_view text) {
  if (width <= 0 || !FieldFits(length, offset, width)) return false;
  char* p = static_cast<char*>(record) + offset;
  size_t n =
      text.size() < static_cast<size_t>(width) ? text.size() : static_cast<size_t>(width) - 1;
  std::memset(p, 0, static_cast<size_t>(width));
  std::memcpy(p, text.data(), n);
  return n == text.size();
}
// Fixed characters (provider ids): the 4 bytes as stored, trailing zero
// bytes dropped.
inline std::string GetChars(const void* record, size_t length, int offset, int width) {
  if (!FieldFits(length, offset, width)) return {};
  const char* p = static_cast<const char*>(record) + offset;
  size_t n = static_cast<size_t>(width);
  while (n > 0 && p[n - 1] == '\0') --n;
  return std::string(p, n);
}
// Writes up to `width` characters padded with zero bytes; false when cut.
inline bool SetChars(void* record, size_t length, int offset, int width, std::string_view text) {
  if (width <= 0 || !FieldFits(length, offset, width)) return false;
  char* p = static_cast<char*>(record) + offset;
  size_t n = text.size() < static_cast<size_t>(width) ? text.size() : static_cast<size_t>(width);
  std::memset(p, 0, static_cast<size_t>(width));
  std::memcpy(p, text.data(), n);
  return n == text.size();
}

// Array forms: the length comes from the array.
template <size_t N>
uint8_t GetU8(const uint8_t (&r)[N], int offset) {
  return GetU8(r, N, offset);
}
template <size_t N>
void SetU8(uint8_t (&r)[N], int offset, uint8_t v) {
  SetU8(r, N, offset, v);
}
template <size_t N>
uint16_t GetU16(const uint8_t (&r)[N], int offset) {
  return GetU16(r, N, offset);
}
template <size_t N>
void SetU16(uint8_t (&r)[N], int offset, uint16_t v) {
  SetU16(r, N, offset, v);
}
template <size_t N>
int32_t GetI32(const uint8_t (&r)[N], int offset) {
  return GetI32(r, N, offset);
}
template <size_t N>
void SetI32(uint8_t (&r)[N], int offset, int32_t v) {
  SetI32(r, N, offset, v);
}
template <size_t N>
std::string GetText(const uint8_t (&r)[N], int offset, int width) {
  return GetText(r, N, offset, width);
}
template <size_t N>
bool SetText(uint8_t (&r)[N], int offset, int width, std::string_view t) {
  return SetText(r, N, offset, width, t);
}
template <size_t N>
std::string GetChars(const uint8_t (&r)[N], int offset, int width) {
  return GetChars(r, N, offset, width);
}
template <size_t N>
bool SetChars(uint8_t (&r)[N], int offset, int width, std::string_view t) {
  return SetChars(r, N, offset, width, t);
}

// Day numbers: 2000-01-01 is 109514 and consecutive calendar days are one
// apart (proleptic Gregorian), the same numbering the utility library uses.
// 0 for an impossible date.
int32_t DayNumber(int year, int month, int day);
// The calendar date of a day number; false for a day number before year 1
// or after year 9999.
bool CalendarDate(int32_t dayNumber, int* year, int* month, int* day);

}  // namespace rec

// ---------------------------------------------------------------------------
// The layouts. F(name, offset, element width, element count, type)

// Procedure codes (table 1)
#define CUSPORA_FIELDS_PROCCODE(F)  \
  F(ProcCode, 0, 10, 1, Text)       \
  F(Abbrev, 10, 10, 1, Text)        \
  F(ProcCodeId, 50, 4, 1, Int32)    \
  F(CategoryNo, 54, 2, 1, Int16)    \
  F(SymbolType, 88, 2, 1, Int16)    \
  F(Description, 90, 32, 1, Text)   \
  F(TreatArea, 192, 1, 1, Int8)     \
  F(OptionA, 193, 1, 1, Int8)       \
  F(OptionB, 197, 1, 1, Int8)       \
  F(AutoCodeType, 198, 1, 1, Int8)  \
  F(SurfaceCodes, 199, 10, 5, Text) \
  F(OptionC, 250, 2, 1, Int16)      \
  F(OptionD, 258, 1, 1, Int8)       \
  F(PositionFlag, 276, 1, 1, Int8)  \
  F(PositionCodes, 278, 10, 4, Text)

// Resources: providers, staff, operatories (table 6)
#define CUSPORA_FIELDS_RES(F)        \
  F(ResKind, 0, 1, 1, Int8)          \
  F(ResourceId, 1, 4, 1, Chars)      \
  F(ProviderId196, 196, 4, 1, Chars) \
  F(ProviderId212, 212, 4, 1, Chars) \
  F(InactiveFlag, 419, 1, 1, Int8)

// Appointments (table 9)
#define CUSPORA_FIELDS_APPT(F)    \
  F(ApptId, 2, 4, 1, Int32)       \
  F(ApptDate, 6, 4, 1, Day)       \
  F(OperatoryId, 11, 4, 1, Chars) \
  F(ProviderId, 16, 4, 1, Chars)  \
  F(PatientId, 54, 4, 1, Int32)   \
  F(Date64, 64, 4, 1, Day)        \
  F(ApptTime, 153, 2, 1, Int16)   \
  F(Date262, 262, 4, 1, Day)

// Claim information (table 16)
#define CUSPORA_FIELDS_CLAIMINFO(F) \
  F(ClaimInfoId, 2, 4, 1, Int32)    \
  F(Date6, 6, 4, 1, Day)            \
  F(Date10, 10, 4, 1, Day)          \
  F(Date14, 14, 4, 1, Day)          \
  F(Date142, 142, 4, 1, Day)        \
  F(Date146, 146, 4, 1, Day)        \
  F(Date150, 150, 4, 1, Day)        \
  F(Date154, 154, 4, 1, Day)        \
  F(Date162, 162, 4, 1, Day)        \
  F(Date166, 166, 4, 1, Day)        \
  F(Date318, 318, 4, 1, Day)

// Patients (table 18). Date204 is the last four bytes of ReferralLinks.
#define CUSPORA_FIELDS_PAT(F)                \
  F(PatientId, 2, 4, 1, Int32)               \
  F(FamilyId, 6, 4, 1, Int32)                \
  F(LastName, 10, 21, 1, Text)               \
  F(FirstName, 31, 16, 1, Text)              \
  F(MiddleInitial, 47, 2, 1, Text)           \
  F(ChartNumber, 113, 7, 1, Text)            \
  F(SocialSecurityNo, 133, 10, 1, Text)      \
  F(ProviderId, 143, 4, 1, Chars)            \
  F(SecondProviderId, 147, 4, 1, Chars)      \
  F(GuarantorFlag, 151, 1, 1, Int8)          \
  F(InsPFlg, 152, 1, 1, Int8)                \
  F(HeadOfHouseholdFlag, 153, 1, 1, Int8)    \
  F(PatientStatus, 155, 1, 1, Int8)          \
  F(FamilyPosition, 156, 1, 1, Int8)         \
  F(AddressId, 160, 4, 1, Int32)             \
  F(BirthDate, 164, 4, 1, Day)               \
  F(EmployerId, 168, 4, 1, Int32)            \
  F(GuarantorId, 172, 4, 1, Int32)           \
  F(Date176, 176, 4, 1, Day)                 \
  F(Date180, 180, 4, 1, Day)                 \
  F(ReferralLinks, 192, 16, 1, Bytes)        \
  F(Date204, 204, 4, 1, Day)                 \
  F(Date208, 208, 4, 1, Day)                 \
  F(PrimaryRelation, 212, 1, 1, Int8)        \
  F(SecondaryRelation, 213, 1, 1, Int8)      \
  F(PrInsID, 214, 4, 1, Int32)               \
  F(PrimaryDedUsed, 218, 4, 1, Amount)       \
  F(ScInsID, 222, 4, 1, Int32)               \
  F(SecondaryDedUsed, 226, 4, 1, Amount)     \
  F(WorkPhone, 234, 22, 1, Text)             \
  F(Date256, 256, 4, 1, Day)                 \
  F(ThirdInsId, 293, 4, 1, Int32)            \
  F(FourthInsId, 297, 4, 1, Int32)           \
  F(PrimaryBenUsed, 438, 4, 3, Amount)       \
  F(SecondaryBenUsed, 450, 4, 3, Amount)     \
  F(PrimaryPrevBenUsed, 486, 4, 3, Amount)   \
  F(SecondaryPrevBenUsed, 498, 4, 3, Amount) \
  F(PrimaryPrevDedUsed, 510, 4, 1, Amount)   \
  F(SecondaryPrevDedUsed, 514, 4, 1, Amount)

// Insurance coverage (table 36)
#define CUSPORA_FIELDS_COVERAGE(F)   \
  F(InsPlanId, 2, 4, 1, Int32)       \
  F(RangeFromCode, 6, 10, 1, Text)   \
  F(RangeToCode, 16, 10, 1, Text)    \
  F(CoveragePercent, 30, 1, 1, Int8) \
  F(CategoryName, 32, 17, 1, Text)   \
  F(CoverageFlag, 49, 1, 1, Int8)

// Employers (table 38)
#define CUSPORA_FIELDS_EMPLOYER(F) \
  F(EmployerKind, 0, 1, 1, Int8)   \
  F(EmployerId, 2, 4, 1, Int32)    \
  F(Name, 6, 32, 1, Text)          \
  F(Street, 38, 31, 1, Text)       \
  F(City, 69, 57, 1, Text)         \
  F(State, 126, 3, 1, Text)        \
  F(Zip, 147, 15, 1, Text)         \
  F(Phone, 162, 17, 1, Text)       \
  F(Street2, 179, 31, 1, Text)

// Notes (table 44, variable length; the note text follows the 36-byte
// fixed part). Time-clock notes hold a 4-character employee id where the
// others hold NoteId.
#define CUSPORA_FIELDS_NOTES(F) \
  F(NoteType, 0, 1, 1, Int8)    \
  F(NoteId, 2, 4, 1, Int32)     \
  F(EmployeeId, 2, 4, 1, Chars) \
  F(NoteDate, 6, 4, 1, Day)     \
  F(SecondId, 10, 4, 1, Int32)

// Definitions (table 47)
#define CUSPORA_FIELDS_DEF(F) \
  F(DefType, 0, 1, 1, Int8)   \
  F(DefId, 1, 1, 1, Int8)     \
  F(DefText, 2, 62, 1, Text)

// Addresses (table 49)
#define CUSPORA_FIELDS_ADDRESS(F) \
  F(AddressId, 2, 4, 1, Int32)    \
  F(Street, 6, 31, 1, Text)       \
  F(City, 37, 55, 1, Text)        \
  F(PtrCount, 92, 1, 1, Int8)     \
  F(State, 94, 3, 1, Text)        \
  F(Zip, 115, 15, 1, Text)        \
  F(Phone, 130, 17, 1, Text)

// Subscribers (table 52)
#define CUSPORA_FIELDS_INSURED(F)      \
  F(SubscriberId, 2, 4, 1, Int32)      \
  F(InsPlanId, 6, 4, 1, Int32)         \
  F(InsuredPatientId, 10, 4, 1, Int32) \
  F(DedUsed, 14, 4, 1, Amount)         \
  F(NoRecalcFlag, 47, 1, 1, Int8)      \
  F(BenUsed, 61, 4, 3, Amount)         \
  F(PrevDedUsed, 73, 4, 1, Amount)     \
  F(PrevBenUsed, 77, 4, 3, Amount)

// Procedure log, the ledger (table 55). Offset 64 is BFAging61To90 in a
// balance forward and ReferenceText in a payment (kinds 1 and 3).
#define CUSPORA_FIELDS_PROC_LOG(F)     \
  F(PatientId, 2, 4, 1, Int32)         \
  F(EntryId, 6, 4, 1, Int32)           \
  F(GuarantorId, 10, 4, 1, Int32)      \
  F(Status, 14, 1, 1, Chars)           \
  F(PrimaryInsState, 15, 1, 1, Int8)   \
  F(Date, 16, 4, 1, Day)               \
  F(ProcCodeId, 20, 4, 1, Int32)       \
  F(PlanClaimId, 24, 4, 1, Int32)      \
  F(ClaimId, 28, 4, 1, Int32)          \
  F(TransKind, 32, 1, 1, Int8)         \
  F(TransSubType, 33, 1, 1, Int8)      \
  F(ProviderId, 34, 4, 1, Chars)       \
  F(PostedFlag, 38, 1, 1, Int8)        \
  F(SecondaryInsState, 39, 1, 1, Int8) \
  F(Amount, 40, 4, 1, Amount)          \
  F(BFAging0To30, 44, 4, 1, Amount)    \
  F(BFAging31To60, 48, 4, 1, Amount)   \
  F(PostingDate, 56, 4, 1, Day)        \
  F(PlusMarkFlag, 62, 1, 1, Int8)      \
  F(BFAging61To90, 64, 4, 1, Amount)   \
  F(ReferenceText, 64, 10, 1, Text)    \
  F(BFAgingOver90, 68, 4, 1, Amount)   \
  F(ToothFrom, 74, 1, 1, Int8)         \
  F(ToothTo, 75, 1, 1, Int8)           \
  F(AreaText, 76, 2, 1, Chars)         \
  F(Quadrant, 96, 1, 1, Int8)          \
  F(Date106, 106, 4, 1, Day)

// Communication records (table 66)
#define CUSPORA_FIELDS_COMM(F) F(Date2, 2, 4, 1, Day)

// Insurance payment estimates (table 69). RecordWord is 0 in records the
// programs write; FF00 (hex) or more marks a slot that is not in use.
#define CUSPORA_FIELDS_INSPAY(F) \
  F(RecordWord, 0, 2, 1, Int16)  \
  F(InsPlanId, 2, 4, 1, Int32)   \
  F(ProcCode, 6, 10, 1, Text)    \
  F(FeeAmount, 16, 4, 1, Amount) \
  F(PayFlag, 20, 1, 1, Int8)     \
  F(PayDate, 22, 4, 1, Day)

// Payment plans (table 71)
#define CUSPORA_FIELDS_PAYPLAN(F) \
  F(PatientId, 2, 4, 1, Int32)    \
  F(ProviderId, 10, 4, 1, Chars)  \
  F(Date14, 14, 4, 1, Day)        \
  F(Date26, 26, 4, 1, Day)        \
  F(Date34, 34, 4, 1, Day)        \
  F(ProcCode, 46, 10, 1, Text)

// Guarantor aging (table 75)
#define CUSPORA_FIELDS_AGING(F)             \
  F(GuarantorId, 2, 4, 1, Int32)            \
  F(Aging0To30, 6, 4, 1, Amount)            \
  F(Aging31To60, 10, 4, 1, Amount)          \
  F(Aging61To90, 14, 4, 1, Amount)          \
  F(AgingOver90, 18, 4, 1, Amount)          \
  F(AgingDate, 26, 4, 1, Day)               \
  F(LastPaymentDate, 30, 4, 1, Day)         \
  F(LastPaymentAmount, 34, 4, 1, Amount)    \
  F(LastInsPaymentDate, 38, 4, 1, Day)      \
  F(LastInsPaymentAmount, 42, 4, 1, Amount) \
  F(Date46, 46, 4, 1, Day)                  \
  F(ProviderId, 138, 4, 1, Chars)           \
  F(BillingType, 142, 1, 1, Int8)

// Reports and letters (table 77)
#define CUSPORA_FIELDS_LETTER(F)   \
  F(Date10, 10, 4, 1, Day)         \
  F(Date174, 174, 4, 1, Day)       \
  F(Date310, 310, 4, 1, Day)       \
  F(Date314, 314, 4, 1, Day)       \
  F(ProcCode558, 558, 10, 1, Text) \
  F(ProcCode568, 568, 10, 1, Text) \
  F(Date586, 586, 4, 1, Day)       \
  F(Date592, 592, 4, 1, Day)       \
  F(Dates596, 596, 4, 9, Day)      \
  F(Date648, 648, 4, 1, Day)       \
  F(Date652, 652, 4, 1, Day)       \
  F(Date1016, 1016, 4, 1, Day)     \
  F(Date1020, 1020, 4, 1, Day)

// Practice totals (table 87)
#define CUSPORA_FIELDS_TOTALS(F)        \
  F(Kind, 2, 2, 1, Int16)               \
  F(Month, 4, 2, 1, Int16)              \
  F(Year, 6, 2, 1, Int16)               \
  F(ProviderId, 8, 4, 1, Chars)         \
  F(Aging0To30Total, 68, 4, 1, Amount)  \
  F(Aging31To60Total, 72, 4, 1, Amount) \
  F(Aging61To90Total, 76, 4, 1, Amount) \
  F(AgingOver90Total, 80, 4, 1, Amount) \
  F(CreditTotal, 92, 4, 1, Amount)

// Perio charts (table 90)
#define CUSPORA_FIELDS_PERIO(F) \
  F(PatientId, 2, 4, 1, Int32)  \
  F(Date6, 6, 4, 1, Day)        \
  F(ProviderId, 10, 4, 1, Chars)

// Appointment setup and resource use (table 94)
#define CUSPORA_FIELDS_APPTSETUP(F) \
  F(Date2, 2, 4, 1, Day)            \
  F(ResourceId, 7, 4, 1, Chars)     \
  F(OperatoryIds, 441, 4, 6, Chars)

// Continuing-care setup defaults (table 97)
#define CUSPORA_FIELDS_CCSETUP(F) F(ProviderId, 61, 4, 1, Chars)

// Pending continuing care (table 100)
#define CUSPORA_FIELDS_RECALL(F) \
  F(RecordNo, 2, 2, 1, Int16)    \
  F(PatientId, 4, 4, 1, Int32)   \
  F(ApptId, 12, 4, 1, Int32)     \
  F(Date18, 18, 4, 1, Day)       \
  F(DueDate, 22, 4, 1, Day)      \
  F(Date28, 28, 4, 1, Day)       \
  F(ProviderId, 33, 4, 1, Chars)

// Managed-care fee schedules (table 106). Offset 8 holds the fee in a fee
// record and the schedule's name in a name record (ProcCodeId 0).
#define CUSPORA_FIELDS_FEESCHED(F) \
  F(ProcCodeId, 2, 4, 1, Int32)    \
  F(FeeScheduleNo, 6, 2, 1, Int16) \
  F(Fee, 8, 4, 1, Amount)          \
  F(ScheduleName, 8, 8, 1, Text)

// Continuing-care views (table 108)
#define CUSPORA_FIELDS_CCVIEW(F)   \
  F(ViewKind, 2, 2, 1, Int16)      \
  F(ProviderId24, 24, 4, 1, Chars) \
  F(ProviderId28, 28, 4, 1, Chars)

// Clinical exams (table 113); a zero byte follows the provider.
#define CUSPORA_FIELDS_EXAM(F) \
  F(PatientId, 2, 4, 1, Int32) \
  F(ProviderId, 14, 4, 1, Chars)

// Images (table 116)
#define CUSPORA_FIELDS_IMAGE(F) \
  F(Date8, 8, 4, 1, Day)        \
  F(PatientId, 40, 4, 1, Int32)

// Wellness scores (table 120); a zero byte follows the provider.
#define CUSPORA_FIELDS_WELLNESS(F) \
  F(PatientId, 2, 4, 1, Int32)     \
  F(ProviderId, 10, 4, 1, Chars)

// Patient questionnaire responses (table 127)
#define CUSPORA_FIELDS_QUESTION(F) F(PatientId, 2, 4, 1, Int32)

// Prescriptions (table 133)
#define CUSPORA_FIELDS_RX(F)    \
  F(RxId, 2, 4, 1, Int32)       \
  F(PatientId, 10, 4, 1, Int32) \
  F(ProviderId, 18, 4, 1, Chars)

// Time clock (table 143) and its punches (table 145)
#define CUSPORA_FIELDS_TIMECLOCK(F) F(EmployeeId, 2, 4, 1, Chars)
#define CUSPORA_FIELDS_PUNCH(F) F(EmployeeId, 2, 4, 1, Chars)

// Office journal, contacts (table 149)
#define CUSPORA_FIELDS_JOURNAL(F) \
  F(JournalId, 2, 4, 1, Int32)    \
  F(PatientId, 18, 4, 1, Int32)   \
  F(ProviderId, 22, 4, 1, Chars)

// Lab case manager (table 154)
#define CUSPORA_FIELDS_LABMGR(F) F(ProviderId, 6, 4, 1, Chars)

// Medical cross codes (table 165)
#define CUSPORA_FIELDS_MEDXCODE(F) \
  F(CodeKind, 10, 4, 1, Int32)     \
  F(ProcCode, 14, 10, 1, Text)

// Diagnostic cross codes (table 182)
#define CUSPORA_FIELDS_DIAGXCODE(F) F(ProcCode, 6, 10, 1, Text)

// Network identification (table 192)
#define CUSPORA_FIELDS_NETID(F) F(StationId, 3, 2, 1, Int16)

// Referrals (table 207)
#define CUSPORA_FIELDS_REFERRAL(F) \
  F(ReferralKind, 0, 1, 1, Int8)   \
  F(ReferralId, 2, 4, 1, Int32)    \
  F(LastName, 6, 32, 1, Text)      \
  F(FirstName, 38, 16, 1, Text)    \
  F(MiddleName, 54, 23, 1, Text)   \
  F(Title, 77, 53, 1, Text)        \
  F(AddressId, 130, 4, 1, Int32)   \
  F(Date134, 134, 4, 1, Day)

// Gratuity acts (218), lab cases (241), lab case tracking (248),
// post-dated cheques (258), provider insurance identifiers (265)
#define CUSPORA_FIELDS_GRATUITY(F) F(ProviderId, 22, 4, 1, Chars)
#define CUSPORA_FIELDS_LABCASE(F) F(ProviderId, 30, 4, 1, Chars)
#define CUSPORA_FIELDS_LABTRACK(F) F(ProviderId, 80, 4, 1, Chars)
#define CUSPORA_FIELDS_PDCHEQUE(F) F(ProviderId, 52, 4, 1, Chars)
#define CUSPORA_FIELDS_PROVINSID(F) F(ProviderId, 3, 4, 1, Chars)

// Audit trail (table 262, variable length; text follows the 215-byte fixed
// part). ProviderId is stored scrambled.
#define CUSPORA_FIELDS_AUDIT(F) \
  F(AuditKey, 2, 4, 1, Int32)   \
  F(AuditDate, 6, 4, 1, Day)    \
  F(AuditType, 14, 4, 1, Int32) \
  F(ProviderId, 18, 4, 1, Chars)

// Insurance plans (table 268)
#define CUSPORA_FIELDS_INSPLAN(F)         \
  F(InsPlanId, 2, 4, 1, Int32)            \
  F(EmployerId, 6, 4, 1, Int32)           \
  F(CarrierName, 10, 32, 1, Text)         \
  F(GroupPlanName, 42, 32, 1, Text)       \
  F(Street, 74, 31, 1, Text)              \
  F(City, 105, 55, 1, Text)               \
  F(ContactText, 160, 32, 1, Text)        \
  F(GroupNumber, 192, 32, 1, Text)        \
  F(BenefitRenewalMonth, 224, 1, 1, Int8) \
  F(AddedByImport, 225, 1, 1, Int8)       \
  F(ImportDate, 229, 4, 1, Day)           \
  F(PlanAmount, 233, 4, 1, Amount)        \
  F(OwnPlanId, 241, 4, 1, Int32)          \
  F(Byte249, 249, 1, 1, Int8)             \
  F(State, 253, 3, 1, Text)               \
  F(Zip, 274, 15, 1, Text)                \
  F(Phone, 289, 17, 1, Text)              \
  F(Street2, 306, 31, 1, Text)            \
  F(FeeScheduleNo, 337, 2, 1, Int16)      \
  F(ServicePlanCode, 363, 8, 1, Text)     \
  F(ServiceCode2, 372, 6, 1, Text)        \
  F(AmountSet1, 379, 4, 3, Amount)        \
  F(AmountSet2, 391, 4, 3, Amount)        \
  F(AmountSet3, 403, 4, 3, Amount)

// Claims (table 282). GuarantorId leads the key of index 285; ClaimKind
// (2 in every claim the suite writes), InsPlanId and PlanKeyTail form the
// key of index 287.
#define CUSPORA_FIELDS_CLAIM(F)         \
  F(ClaimStatus, 1, 1, 1, Int8)         \
  F(ClaimKeyId, 2, 4, 1, Int32)         \
  F(PatientId, 6, 4, 1, Int32)          \
  F(GuarantorId, 10, 4, 1, Int32)       \
  F(ClaimKind, 17, 1, 1, Int8)          \
  F(InsPlanId, 18, 4, 1, Int32)         \
  F(PlanKeyTail, 22, 4, 1, Int32)       \
  F(ClaimInfoId, 26, 4, 1, Int32)       \
  F(ProviderId, 30, 4, 1, Chars)        \
  F(ClaimDateA, 34, 4, 1, Day)          \
  F(Date38, 38, 4, 1, Day)              \
  F(Date42, 42, 4, 1, Day)              \
  F(Date46, 46, 4, 1, Day)              \
  F(ClaimDateB, 50, 4, 1, Day)          \
  F(Date54, 54, 4, 1, Day)              \
  F(DeductibleAmount, 70, 4, 1, Amount) \
  F(SubscriberId, 74, 4, 1, Int32)      \
  F(CoverageKind, 123, 1, 1, Int8)      \
  F(ClaimFlags, 124, 1, 1, Int8)        \
  F(BenefitAmount1, 225, 4, 1, Amount)  \
  F(BenefitAmount2, 229, 4, 1, Amount)  \
  F(BenefitAmount3, 233, 4, 1, Amount)  \
  F(ProviderId408, 408, 4, 1, Chars)    \
  F(ProviderId412, 412, 4, 1, Chars)

// Tables without named fields: 92 and 110 (no program reads them).
#define CUSPORA_FIELDS_NONE(F)

// Every layout: L(namespace, table, record length, variable, field list)
#define CUSPORA_LAYOUTS(L)                               \
  L(proccode, 1, 318, false, CUSPORA_FIELDS_PROCCODE)    \
  L(res, 6, 667, false, CUSPORA_FIELDS_RES)              \
  L(appt, 9, 286, false, CUSPORA_FIELDS_APPT)            \
  L(claiminfo, 16, 486, false, CUSPORA_FIELDS_CLAIMINFO) \
  L(pat, 18, 558, false, CUSPORA_FIELDS_PAT)             \
  L(coverage, 36, 50, false, CUSPORA_FIELDS_COVERAGE)    \
  L(employer, 38, 210, false, CUSPORA_FIELDS_EMPLOYER)   \
  L(notes, 44, 36, true, CUSPORA_FIELDS_NOTES)           \
  L(def, 47, 64, false, CUSPORA_FIELDS_DEF)              \
  L(address, 49, 178, false, CUSPORA_FIELDS_ADDRESS)     \
  L(insured, 52, 89, false, CUSPORA_FIELDS_INSURED)      \
  L(proclog, 55, 154, false, CUSPORA_FIELDS_PROC_LOG)    \
  L(comm, 66, 108, false, CUSPORA_FIELDS_COMM)           \
  L(inspay, 69, 26, false, CUSPORA_FIELDS_INSPAY)        \
  L(payplan, 71, 62, false, CUSPORA_FIELDS_PAYPLAN)      \
  L(aging, 75, 144, false, CUSPORA_FIELDS_AGING)         \
  L(letter, 77, 1330, false, CUSPORA_FIELDS_LETTER)      \
  L(totals, 87, 272, false, CUSPORA_FIELDS_TOTALS)       \
  L(perio, 90, 1760, false, CUSPORA_FIELDS_PERIO)        \
  L(table92, 92, 64, false, CUSPORA_FIELDS_NONE)         \
  L(apptsetup, 94, 662, false, CUSPORA_FIELDS_APPTSETUP) \
  L(ccsetup, 97, 92, false, CUSPORA_FIELDS_CCSETUP)      \
  L(recall, 100, 60, false, CUSPORA_FIELDS_RECALL)       \
  L(feesched, 106, 16, false, CUSPORA_FIELDS_FEESCHED)   \
  L(ccview, 108, 106, false, CUSPORA_FIELDS_CCVIEW)      \
  L(table110, 110, 64, false, CUSPORA_FIELDS_NONE)       \
  L(exam, 113, 730, false, CUSPORA_FIELDS_EXAM)          \
  L(image, 116, 80, false, CUSPORA_FIELDS_IMAGE)         \
  L(wellness, 120, 568, false, CUSPORA_FIELDS_WELLNESS)  \
  L(question, 127, 128, false, CUSPORA_FIELDS_QUESTION)  \
  L(rx, 133, 23, false, CUSPORA_FIELDS_RX)               \
  L(timeclock, 143, 19, false, CUSPORA_FIELDS_TIMECLOCK) \
  L(punch, 145, 90, false, CUSPORA_FIELDS_PUNCH)         \
  L(journal, 149, 163, false, CUSPORA_FIELDS_JOURNAL)    \
  L(labmgr, 154, 28, false, CUSPORA_FIELDS_LABMGR)       \
  L(medxcode, 165, 34, false, CUSPORA_FIELDS_MEDXCODE)   \
  L(diagxcode, 182, 37, false, CUSPORA_FIELDS_DIAGXCODE) \
  L(netid, 192, 32, false, CUSPORA_FIELDS_NETID)         \
  L(referral, 207, 373, false, CUSPORA_FIELDS_REFERRAL)  \
  L(gratuity, 218, 52, false, CUSPORA_FIELDS_GRATUITY)   \
  L(labcase, 241, 80, false, CUSPORA_FIELDS_LABCASE)     \
  L(labtrack, 248, 106, false, CUSPORA_FIELDS_LABTRACK)  \
  L(pdcheque, 258, 64, false, CUSPORA_FIELDS_PDCHEQUE)   \
  L(audit, 262, 215, true, CUSPORA_FIELDS_AUDIT)         \
  L(provinsid, 265, 42, false, CUSPORA_FIELDS_PROVINSID) \
  L(insplan, 268, 468, false, CUSPORA_FIELDS_INSPLAN)    \
  L(claim, 282, 457, false, CUSPORA_FIELDS_CLAIM)

// The constants: pat::PatientId (offset), pat::PatientIdWidth (element
// width), pat::PatientIdCount (elements), pat::kTable, pat::kSize.
#define CUSPORA_FIELD_CONSTANTS(name, offset, width, count, type) \
  constexpr int name = offset;                                    \
  constexpr int name##Width = width;                              \
  constexpr int name##Count = count;
#define CUSPORA_LAYOUT_CONSTANTS(ns, table, size, variable, fields) \
  namespace ns {                                                    \
  constexpr int kTable = table;                                     \
  constexpr int kSize = size;                                       \
  constexpr bool kVariable = variable;                              \
  fields(CUSPORA_FIELD_CONSTANTS)                                   \
  }
CUSPORA_LAYOUTS(CUSPORA_LAYOUT_CONSTANTS)
#undef CUSPORA_LAYOUT_CONSTANTS
#undef CUSPORA_FIELD_CONSTANTS
