// The catalogue of the practice database. Offsets come from the record
// layouts (catalogue/records.h); docs/tables.md lists every table and key and says
// which keys are the suite's and which are this catalogue's own choice.
#include "catalogue/schema.h"

#include <initializer_list>
#include <vector>

#include "catalogue/records.h"
#include "catalogue/tables.h"

namespace schema {
namespace {

// Header of a data file for tables whose header size nothing outside the
// engine reads. The serial number sits at byte 20 of every header.
constexpr uint32_t kDefaultHeader = 128;

// Offsets are narrowed to 16 bits here and in the helpers below, so a key field must begin below
// byte 65536 of its record. The segment kind has to fit the field: compared as plain little-endian
// bytes, the number 256 (00 01 00 00) would sort before 1 (01 00 00 00).
KeySegment Int(int offset) { return {static_cast<uint16_t>(offset), 4, kSegInt32}; }
KeySegment U16(int offset) { return {static_cast<uint16_t>(offset), 2, kSegUInt16}; }
// The caller gives the length because this kind serves one-byte flags, 4-byte ids and 10-byte
// codes alike. It has to match the width of the field, since a longer length would draw the bytes
// of the next field into the key.
KeySegment Bin(int offset, int length) {
  return {static_cast<uint16_t>(offset), static_cast<uint16_t>(length), kSegBinary};
}
// Used for names and other text looked up without regard to case, so that "ABEL" finds a record
// stored as "Abel".
KeySegment NoCase(int offset, int length) {
  return {static_cast<uint16_t>(offset), static_cast<uint16_t>(length), kSegNoCase};
}

// The order of the segments is the order of comparison: records are sorted by the first segment,
// and a later one decides only among equal earlier ones. Swapping two segments therefore gives a
// different index, even though the key length stays the same.
IndexDef Index(int fileNumber, std::initializer_list<KeySegment> segments) {
  // The empty braces start segmentCount at zero, which the append in the loop relies on.
  IndexDef index{};
  index.fileNumber = static_cast<uint16_t>(fileNumber);
  index.unique = false;  // every index admits equal keys (records with id 0 exist)
  for (const KeySegment& s : segments) {
    // Segments beyond kMaxSegments are dropped without any report, which would leave a shorter key
    // than the one written in the catalogue. Check the limit before giving an index another
    // segment.
    if (index.segmentCount < kMaxSegments) index.segments[index.segmentCount++] = s;
  }
  return index;
}

// The last three parameters are positional, so a table that needs only a later one must spell out
// those before it. That is why entries with a serial id pass kDefaultHeader and false first.
TableDef Table(int table, const char* fileName, const char* description, uint32_t length,
               std::initializer_list<IndexDef> indexes, uint32_t header = kDefaultHeader,
               bool variable = false, int serialIdOffset = -1) {
  TableDef def{};
  def.table = static_cast<uint16_t>(table);
  def.fileName = fileName;
  def.description = description;
  // For a variable-length table this is the length of the fixed part only. A note, for example, is
  // notes::kSize bytes followed by its text.
  def.recordLength = length;
  def.variable = variable;
  def.headerSize = header;
  // The value is kept signed so that -1, meaning that the entry names no serial id field, survives
  // the cast. Real offsets can go up to 32767.
  def.serialIdOffset = static_cast<int16_t>(serialIdOffset);
  for (const IndexDef& i : indexes) {
    // An index beyond kMaxIndexes is dropped silently as well, and FindTable and FindIndex would
    // then return null for its file number.
    if (def.indexCount < kMaxIndexes) def.indexes[def.indexCount++] = i;
  }
  return def;
}

// The order of the entries is the order AllTables hands out and FindTable searches. A new table
// needs file numbers that no other table or index uses, because the search stops at the first
// match.
std::vector<TableDef> BuildCatalogue() {
  std::vector<TableDef> t;
  // The last argument names ProcCodeId as the serial id field, the same field that index 1 is
  // keyed by. Index 2 is 2 + 10 = 12 bytes long and keeps the codes of one category together;
  // index 3 has the code alone, for a lookup without the category.
  t.push_back(
      Table(FN_PROCCODE_DATA, "proccode", "procedure codes", proccode::kSize,
            {Index(FN_PROCCODE_IDX1, {Int(proccode::ProcCodeId)}),
             Index(FN_PROCCODE_IDX2, {U16(proccode::CategoryNo), Bin(proccode::ProcCode, 10)}),
             Index(FN_PROCCODE_IDX3, {Bin(proccode::ProcCode, 10)}),
             Index(FN_PROCCODE_IDX4, {Bin(proccode::Abbrev, 10)})},
            kDefaultHeader, false, proccode::ProcCodeId));
  // The two indexes hold the same 5 bytes in opposite order. The first groups the resources by
  // kind, the second finds an id whatever its kind.
  t.push_back(Table(FN_RES_DATA, "resource", "resources: providers, staff, operatories", res::kSize,
                    {Index(FN_RES_IDX1, {Bin(res::ResKind, 1), Bin(res::ResourceId, 4)}),
                     Index(FN_RES_IDX2, {Bin(res::ResourceId, 4), Bin(res::ResKind, 1)})}));
  // Indexes 4 and 6 pair the same fields the other way round: index 4 walks one provider's
  // appointments through the dates, index 6 walks one date through the providers.
  t.push_back(Table(FN_APPT_DATA, "appt", "appointments", appt::kSize,
                    {Index(FN_APPT_IDX1, {Int(appt::ApptId)}),
                     Index(FN_APPT_IDX2, {Int(appt::ApptDate), U16(appt::ApptTime)}),
                     Index(FN_APPT_IDX3, {Bin(appt::OperatoryId, 4), Int(appt::ApptDate)}),
                     Index(FN_APPT_IDX4, {Bin(appt::ProviderId, 4), Int(appt::ApptDate)}),
                     Index(FN_APPT_IDX5, {Int(appt::PatientId), Int(appt::ApptDate)}),
                     Index(FN_APPT_IDX6, {Int(appt::ApptDate), Bin(appt::ProviderId, 4)})}));
  t.push_back(Table(FN_CLAIMINFO_DATA, "claiminfo", "claim information", claiminfo::kSize,
                    {Index(FN_CLAIMINFO_IDX1, {Int(claiminfo::ClaimInfoId)})}));
  // The name key of index 2 is 21 + 16 + 1 = 38 bytes. Last name comes first, so patients with the
  // same last name are ordered by first name and then by initial.
  t.push_back(
      Table(FN_PAT_DATA, "patient", "patients", pat::kSize,
            {Index(FN_PAT_IDX1, {Int(pat::PatientId)}),
             Index(FN_PAT_IDX2, {NoCase(pat::LastName, 21), NoCase(pat::FirstName, 16),
                                 NoCase(pat::MiddleInitial, 1)}),
             Index(FN_PAT_IDX3, {Int(pat::FamilyId)}), Index(FN_PAT_IDX4, {Int(pat::GuarantorId)}),
             Index(FN_PAT_IDX5, {Bin(pat::ChartNumber, 7)}),
             Index(FN_PAT_IDX6, {Bin(pat::SocialSecurityNo, 10)}),
             Index(FN_PAT_IDX7, {Int(pat::AddressId)}), Index(FN_PAT_IDX8, {Int(pat::EmployerId)}),
             Index(FN_PAT_IDX9, {Int(pat::BirthDate)})}));
  // The plan id leads, so the ranges of one plan lie side by side in the order of their first
  // code, in a key of 4 + 10 = 14 bytes.
  t.push_back(Table(
      FN_COVERAGE_DATA, "coverage", "insurance coverage", coverage::kSize,
      {Index(FN_COVERAGE_IDX1, {Int(coverage::InsPlanId), Bin(coverage::RangeFromCode, 10)})}));
  t.push_back(
      Table(FN_EMPLOYER_DATA, "employer", "employers", employer::kSize,
            {Index(FN_EMPLOYER_IDX1, {Bin(employer::EmployerKind, 1), Int(employer::EmployerId)}),
             Index(FN_EMPLOYER_IDX2, {NoCase(employer::Name, 32)})},
            kDefaultHeader, false, employer::EmployerId));
  // The key is 1 + 4 + 4 = 9 bytes: type, id and second id. A caller has to supply all three parts
  // for an exact match, with zero for a second id that was left at zero.
  t.push_back(Table(
      FN_NOTES_DATA, "notes", "notes (variable length)", notes::kSize,
      {Index(FN_NOTES_IDX1, {Bin(notes::NoteType, 1), Int(notes::NoteId), Int(notes::SecondId)})},
      kDefaultHeader, true));
  t.push_back(Table(FN_DEF_DATA, "definition", "definitions", def::kSize,
                    {Index(FN_DEF_IDX1, {Bin(def::DefType, 1), Bin(def::DefId, 1)})}));
  // This table has a header of 178 bytes in place of the default. The street index starts with the
  // zip, so addresses are grouped by zip and ordered by street within it, in a key of 15 + 31 = 46
  // bytes.
  t.push_back(
      Table(FN_ADDRESS_DATA, "address", "addresses", address::kSize,
            {Index(FN_ADDRESS_IDX1, {Int(address::AddressId)}),
             Index(FN_ADDRESS_IDX2, {NoCase(address::Zip, 15), NoCase(address::Street, 31)})},
            178, false, address::AddressId));
  t.push_back(
      Table(FN_INSURED_DATA, "insured", "subscribers", insured::kSize,
            {Index(FN_INSURED_IDX1, {Int(insured::SubscriberId)}),
             Index(FN_INSURED_IDX2, {Int(insured::InsPlanId), Int(insured::InsuredPatientId)})}));
  // The header is 220 bytes here, given as the last argument after the index list. Index 3 has a
  // key of 4 + 1 + 1 = 6 bytes, and a caller that gives only the first 4 gets the entries of one
  // guarantor, whatever their status and posted flag.
  t.push_back(Table(FN_PROC_LOG_DATA, "proc_log", "procedure log, the ledger", proclog::kSize,
                    {// The walk of all entries is keyed by the entry id: utilities rewrite
                     // the guarantor and the date of entries while they walk it.
                     Index(FN_PROC_LOG_IDX1, {Int(proclog::EntryId)}),
                     Index(FN_PROC_LOG_IDX2, {Int(proclog::EntryId)}),
                     Index(FN_PROC_LOG_IDX3, {Int(proclog::GuarantorId), Bin(proclog::Status, 1),
                                              Bin(proclog::PostedFlag, 1)}),
                     Index(FN_PROC_LOG_IDX4, {Int(proclog::PatientId), Int(proclog::Date)}),
                     Index(FN_PROC_LOG_IDX5, {Int(proclog::GuarantorId), Int(proclog::Date)}),
                     Index(FN_PROC_LOG_IDX6, {Int(proclog::ClaimId), Int(proclog::EntryId)}),
                     Index(FN_PROC_LOG_IDX7, {Int(proclog::PlanClaimId), Int(proclog::EntryId)}),
                     Index(FN_PROC_LOG_IDX8, {Int(proclog::ProcCodeId), Int(proclog::Date)}),
                     Index(FN_PROC_LOG_IDX9, {Int(proclog::Date), Int(proclog::EntryId)})},
                    220));
  // Index 2 covers bytes 6 to 13 of the record. Its offset is a plain number and not a field
  // constant, so a change to the layout in records.h doesn't carry over to it.
  t.push_back(Table(FN_COMM_DATA, "comm", "communication records", comm::kSize,
                    {Index(FN_COMM_IDX1, {Int(comm::Date2)}), Index(FN_COMM_IDX2, {Bin(6, 8)})}));
  t.push_back(Table(FN_INSPAY_DATA, "inspay", "insurance payment estimates", inspay::kSize,
                    {Index(FN_INSPAY_IDX1, {Int(inspay::InsPlanId), Bin(inspay::ProcCode, 10)})}));
  t.push_back(Table(FN_PAYPLAN_DATA, "payplan", "payment plans", payplan::kSize,
                    {Index(FN_PAYPLAN_IDX1, {Int(payplan::PatientId)}),
                     Index(FN_PAYPLAN_IDX2, {Bin(payplan::ProviderId, 4), Int(payplan::PatientId)}),
                     Index(FN_PAYPLAN_IDX3, {Int(payplan::Date14)})}));
  t.push_back(Table(FN_AGING_DATA, "aging", "guarantor aging", aging::kSize,
                    {Index(FN_AGING_IDX1, {Int(aging::GuarantorId)})}));
  // The key of index 1 is the first 10 bytes of the record, again given by number.
  t.push_back(
      Table(FN_LETTER_DATA, "letter", "reports and letters", letter::kSize,
            {Index(FN_LETTER_IDX1, {Bin(0, 10)}), Index(FN_LETTER_IDX2, {Int(letter::Date10)}),
             Index(FN_LETTER_IDX3, {Bin(letter::ProcCode558, 10)})}));
  // Index 1 runs through the months of a year in order (kind, year, month). Index 2 puts the month
  // before the year, so for one provider and kind the same month of successive years stands
  // together.
  t.push_back(
      Table(FN_TOTALS_DATA, "totals", "practice totals", totals::kSize,
            {Index(FN_TOTALS_IDX1, {U16(totals::Kind), U16(totals::Year), U16(totals::Month)}),
             Index(FN_TOTALS_IDX2, {Bin(totals::ProviderId, 4), U16(totals::Kind),
                                    U16(totals::Month), U16(totals::Year)})}));
  t.push_back(Table(FN_PERIO_DATA, "perio", "perio charts", perio::kSize,
                    {Index(FN_PERIO_IDX1, {Int(perio::PatientId), Int(perio::Date6)})}));
  // The record length is a literal because this table takes no layout from records.h; the key lies
  // within those 64 bytes.
  t.push_back(Table(FN_TABLE92_DATA, "table92", "table 92 (not used by the programs)", 64,
                    {Index(FN_TABLE92_IDX1, {Bin(0, 8)})}));
  t.push_back(
      Table(FN_APPTSETUP_DATA, "apptsetup", "appointment setup and resource use", apptsetup::kSize,
            {Index(FN_APPTSETUP_IDX1, {Int(apptsetup::Date2), Bin(apptsetup::ResourceId, 4)}),
             Index(FN_APPTSETUP_IDX2, {Bin(apptsetup::ResourceId, 4), Int(apptsetup::Date2)})}));
  t.push_back(Table(FN_CCSETUP_DATA, "ccsetup", "continuing-care setup defaults", ccsetup::kSize,
                    {Index(FN_CCSETUP_IDX1, {Bin(0, 8)}),
                     Index(FN_CCSETUP_IDX2, {Bin(ccsetup::ProviderId, 4)})}));
  // Index 3 starts with the due date, which suits a walk over a span of dates for all patients;
  // the patient id only orders those due on the same day. Index 4 does the same within one
  // provider.
  t.push_back(Table(FN_RECALL_DATA, "recall", "pending continuing care", recall::kSize,
                    {Index(FN_RECALL_IDX1, {Int(recall::PatientId)}),
                     Index(FN_RECALL_IDX2, {Int(recall::ApptId)}),
                     Index(FN_RECALL_IDX3, {Int(recall::DueDate), Int(recall::PatientId)}),
                     Index(FN_RECALL_IDX4, {Bin(recall::ProviderId, 4), Int(recall::DueDate)}),
                     Index(FN_RECALL_IDX5, {U16(recall::RecordNo)})}));
  t.push_back(
      Table(FN_FEESCHED_DATA, "feesched", "managed-care fee schedules", feesched::kSize,
            {Index(FN_FEESCHED_IDX1, {Int(feesched::ProcCodeId), U16(feesched::FeeScheduleNo)})}));
  t.push_back(Table(FN_CCVIEW_DATA, "ccview", "continuing-care views", ccview::kSize,
                    {Index(FN_CCVIEW_IDX1, {U16(ccview::ViewKind)})}));
  t.push_back(Table(FN_TABLE110_DATA, "table110", "table 110 (not used by the programs)", 64,
                    {Index(FN_TABLE110_IDX1, {Bin(0, 8)}), Index(FN_TABLE110_IDX2, {Bin(8, 8)})}));
  t.push_back(Table(FN_EXAM_DATA, "exam", "clinical exams", exam::kSize,
                    {Index(FN_EXAM_IDX1, {Int(exam::PatientId)}),
                     Index(FN_EXAM_IDX2, {Bin(exam::ProviderId, 4)})}));
  t.push_back(Table(FN_IMAGE_DATA, "image", "images", image::kSize,
                    {Index(FN_IMAGE_IDX1, {Int(image::PatientId), Int(image::Date8)}),
                     Index(FN_IMAGE_IDX2, {Int(image::Date8)})}));
  t.push_back(Table(FN_WELLNESS_DATA, "wellness", "wellness scores", wellness::kSize,
                    {Index(FN_WELLNESS_IDX1, {Int(wellness::PatientId)})}));
  t.push_back(Table(FN_QUESTION_DATA, "question", "patient questionnaire responses",
                    question::kSize, {Index(FN_QUESTION_IDX1, {Int(question::PatientId)})}));
  t.push_back(
      Table(FN_RX_DATA, "rx", "prescriptions", rx::kSize, {Index(FN_RX_IDX1, {Int(rx::RxId)})}));
  t.push_back(Table(FN_TIMECLOCK_DATA, "timeclock", "time clock", timeclock::kSize,
                    {Index(FN_TIMECLOCK_IDX1, {Bin(timeclock::EmployeeId, 4)})}));
  t.push_back(Table(FN_PUNCH_DATA, "punch", "time clock punches", punch::kSize,
                    {Index(FN_PUNCH_IDX1, {Bin(punch::EmployeeId, 4)})}));
  t.push_back(Table(FN_JOURNAL_DATA, "journal", "office journal, contacts", journal::kSize,
                    {Index(FN_JOURNAL_IDX1, {Int(journal::JournalId)})}));
  // An empty index list leaves indexCount at zero, so this table is found by its data file number
  // alone and offers no key to walk or search by. The other entries with empty braces work the
  // same way.
  t.push_back(Table(FN_LABMGR_DATA, "labmgr", "lab case manager", labmgr::kSize, {}));
  t.push_back(Table(FN_MEDXCODE_DATA, "medxcode", "medical cross codes", medxcode::kSize, {}));
  t.push_back(
      Table(FN_DIAGXCODE_DATA, "diagxcode", "diagnostic cross codes", diagxcode::kSize, {}));
  t.push_back(Table(FN_NETID_DATA, "netid", "network identification", netid::kSize, {}));
  t.push_back(Table(FN_REFERRAL_DATA, "referral", "referrals", referral::kSize,
                    {Index(FN_REFERRAL_IDX1, {Int(referral::ReferralId)}),
                     Index(FN_REFERRAL_IDX2,
                           {NoCase(referral::LastName, 32), NoCase(referral::FirstName, 16)})}));
  t.push_back(Table(FN_GRATUITY_DATA, "gratuity", "gratuity acts", gratuity::kSize, {}));
  t.push_back(Table(FN_LABCASE_DATA, "labcase", "lab cases", labcase::kSize, {}));
  t.push_back(Table(FN_LABTRACK_DATA, "labtrack", "lab case tracking", labtrack::kSize, {}));
  t.push_back(Table(FN_PDCHEQUE_DATA, "pdcheque", "post-dated cheques", pdcheque::kSize, {}));
  // The file name differs in style from the others and must stay as it is, because the name given
  // here is the one used on disk, as "patient" leads to patient.idx.
  t.push_back(Table(FN_AUDIT_DATA, "Proclog3", "audit trail (variable length)", audit::kSize,
                    {Index(FN_AUDIT_IDX1, {Int(audit::AuditDate), Int(audit::AuditKey)})},
                    kDefaultHeader, true));
  t.push_back(Table(FN_PROVINSID_DATA, "provinsid", "provider insurance identifiers",
                    provinsid::kSize, {}));
  // The plan's own id is both index 1 and the serial id field. Index 2 orders by carrier and then
  // by group plan name, 32 + 32 = 64 bytes without regard to case.
  t.push_back(Table(FN_INSPLAN_DATA, "insplan", "insurance plans", insplan::kSize,
                    {Index(FN_INSPLAN_IDX1, {Int(insplan::InsPlanId)}),
                     Index(FN_INSPLAN_IDX2,
                           {NoCase(insplan::CarrierName, 32), NoCase(insplan::GroupPlanName, 32)}),
                     Index(FN_INSPLAN_IDX3, {Int(insplan::EmployerId)}),
                     Index(FN_INSPLAN_IDX4, {NoCase(insplan::GroupNumber, 32)}),
                     Index(FN_INSPLAN_IDX5, {U16(insplan::FeeScheduleNo)}),
                     Index(FN_INSPLAN_IDX6, {Int(insplan::OwnPlanId)}),
                     Index(FN_INSPLAN_IDX7, {Bin(insplan::ServicePlanCode, 8)})},
                    kDefaultHeader, false, insplan::InsPlanId));
  // Indexes 2 to 4 end in the claim id, so the claims of one patient, guarantor or subscriber come
  // in the order of their ids. Index 5 is 1 + 4 + 4 = 9 bytes and needs the kind first, so a plan
  // can't be searched for without it.
  t.push_back(Table(FN_CLAIM_DATA, "claim", "claims", claim::kSize,
                    {Index(FN_CLAIM_IDX1, {Int(claim::ClaimKeyId)}),
                     Index(FN_CLAIM_IDX2, {Int(claim::PatientId), Int(claim::ClaimKeyId)}),
                     Index(FN_CLAIM_IDX3, {Int(claim::GuarantorId), Int(claim::ClaimKeyId)}),
                     Index(FN_CLAIM_IDX4, {Int(claim::SubscriberId), Int(claim::ClaimKeyId)}),
                     Index(FN_CLAIM_IDX5, {Bin(claim::ClaimKind, 1), Int(claim::InsPlanId),
                                           Bin(claim::PlanKeyTail, 4)})}));
  return t;
}

// The list is built on the first call and never changed afterwards. The pointers that AllTables,
// FindTable and FindIndex return point into it, so they stay valid for the run of the program and
// the caller must not free them. Adding tables later could move the elements and leave those
// pointers dangling.
const std::vector<TableDef>& Catalogue() {
  static const std::vector<TableDef> catalogue = BuildCatalogue();
  return catalogue;
}

}  // namespace

// Returns the first element of a contiguous array, so a caller needs the count to know where to
// stop. A null count is accepted and skipped.
const TableDef* AllTables(size_t* count) {
  const std::vector<TableDef>& c = Catalogue();
  if (count != nullptr) *count = c.size();
  return c.data();
}

// Accepts the number of a data file or of any of its indexes and gives the owning table, so a
// caller holding an index number needn't know which table it belongs to. Each call is a linear
// search, and an unknown number gives null.
const TableDef* FindTable(int fileNumber) {
  for (const TableDef& table : Catalogue()) {
    if (table.table == fileNumber) return &table;
    for (int i = 0; i < table.indexCount; ++i) {
      if (table.indexes[i].fileNumber == fileNumber) return &table;
    }
  }
  return nullptr;
}

// Finds the table first and then the index within it. The number of a data file therefore finds
// its table but matches no index, and gives null just as an unknown number does.
const IndexDef* FindIndex(int fileNumber) {
  const TableDef* table = FindTable(fileNumber);
  if (table == nullptr) return nullptr;
  for (int i = 0; i < table->indexCount; ++i) {
    if (table->indexes[i].fileNumber == fileNumber) return &table->indexes[i];
  }
  return nullptr;
}

// Adds up the segment lengths without any padding, so the patient name index gives 21 + 16 + 1 =
// 38. An index without segments gives 0.
uint32_t KeyLength(const IndexDef& index) {
  uint32_t length = 0;
  for (int i = 0; i < index.segmentCount; ++i) length += index.segments[i].length;
  return length;
}

}  // namespace schema
