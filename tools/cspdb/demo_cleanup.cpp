// The demo practice's work for the cleanup utilities: records with id 0,
// records of patients who were deleted, an audit trail of two years and the
// network station records of the practice's workstations.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "catalogue/audit_scramble.h"
#include "platform/engine/include/engine_admin.h"
#include "tools/cspdb/demo_data.h"

namespace {

using Record = std::vector<uint8_t>;

// Adds records for the planters below, opening and closing the table around each add. The first
// failure clears ok and fills *error; later calls then return at once, so the message stays that
// of the first failure and callers can make a run of adds and test ok once at the end.
struct Adder {
  CDB_SESSION session;
  std::string* error;
  bool ok = true;

  bool Add(int table, Record& r) {
    if (!ok) return false;
    // CdbAddRecordKeepId takes the record's length for a table whose layout is variable, and 0 for
    // the others. A failed open skips the add but ends in the same error branch.
    CDB_HANDLE h = CDB_OpenFile(session, table);
    const rec::Layout* layout = rec::FindLayout(table);
    bool variable = layout != nullptr && layout->variable;
    if (h == 0 || !CdbAddRecordKeepId(h, r.data(), variable ? static_cast<int>(r.size()) : 0)) {
      ok = false;
      *error = "cannot add a record to table " + std::to_string(table) + " (error " +
               std::to_string(CDB_GetLastErrorNum(session)) + ")";
    }
    if (h != 0) CDB_CloseFile(h);
    return ok;
  }
};

// A field that is not set afterwards stays 0. PlantZeroIds depends on this for its missing ids.
Record New(int size) { return Record(static_cast<size_t>(size), 0); }
void I32(Record& r, int offset, int32_t v) { rec::SetI32(r.data(), r.size(), offset, v); }
// Copies at most four bytes and no terminating zero. "OP1" fills three bytes and leaves the fourth
// as New made it.
void Chars(Record& r, int offset, const char* id) {
  std::memcpy(r.data() + offset, id, std::strlen(id) < 4 ? std::strlen(id) : 4);
}

// A patient id above every id of the demo practice: nobody has it.
int32_t Missing(int n) { return 700000 + n; }

// Takes the guarantor of the first patient record read. Returns 0 when the table cannot be opened
// or no record is read.
int32_t AnyGuarantor(CDB_SESSION session) {
  CDB_HANDLE h = CDB_OpenFile(session, pat::kTable);
  if (h == 0) return 0;
  Record r = New(pat::kSize + 64);
  int32_t guarantor = 0;
  CDB_FirstRec(h, pat::kTable, r.data());
  if (CDB_GetLastResultNum(session) == 0)
    guarantor = rec::GetI32(r.data(), r.size(), pat::GuarantorId);
  CDB_CloseFile(h);
  return guarantor;
}

// The id fields of these records are left unset, which is what makes them zero-id records. The
// results of the single adds are ignored because the Adder remembers a failure.
bool PlantZeroIds(Adder& a, DemoPlantContext& context) {
  Record code = New(proccode::kSize);
  std::memcpy(code.data() + proccode::ProcCode, "D9991", 5);
  std::memcpy(code.data() + proccode::Abbrev, "IMPERR", 6);
  std::memcpy(code.data() + proccode::Description, "Left by an interrupted import", 29);
  a.Add(proccode::kTable, code);
  for (int i = 0; i < 2; ++i) {
    Record c = New(claim::kSize);
    // Gives the two claims patients 700090 and 700091, well apart from the numbers PlantOrphans
    // counts up from 700001.
    I32(c, claim::PatientId, Missing(90 + i));
    c[claim::ClaimKind] = 2;
    a.Add(claim::kTable, c);
    Record rx = New(rx::kSize);
    Chars(rx, rx::ProviderId, "DDS1");
    a.Add(rx::kTable, rx);
    Record ap = New(appt::kSize);
    I32(ap, appt::ApptDate, context.today + 10 + i);
    Chars(ap, appt::OperatoryId, "OP1");
    a.Add(appt::kTable, ap);
    Record j = New(journal::kSize);
    Chars(j, journal::ProviderId, "DDS2");
    a.Add(journal::kTable, j);
  }
  if (!a.ok) return false;
  context.summary->faults.push_back(
      "Records with id 0: 1 procedure code, 2 claims, 2 prescriptions, 2 appointments, 2 journal "
      "entries (Run > Clear Zero IDs)");
  return true;
}

// Gives each orphan its own missing patient through n, except the claim, which has no patient id.
// The counter runs from 1 to 12, so the patients are 700001 to 700012; 700050 stands for the
// guarantor of the family that is gone.
bool PlantOrphans(Adder& a, DemoPlantContext& context) {
  int32_t guarantor = AnyGuarantor(context.session);
  int n = 0;
  Record ap = New(appt::kSize);
  I32(ap, appt::ApptId, 910001);
  I32(ap, appt::ApptDate, context.today + 5);
  Chars(ap, appt::OperatoryId, "OP2");
  I32(ap, appt::PatientId, Missing(++n));
  a.Add(appt::kTable, ap);
  // A ledger entry of a deleted family member whose guarantor remains, and
  // one whose whole family is gone.
  for (int i = 0; i < 2; ++i) {
    // PostedFlag stays 0, so both entries are open charges. SettleAging runs after the planters
    // and counts the first one in the aging of its guarantor if that guarantor has an aging
    // record. It also numbers new balance forwards above the highest entry id, so 910002 here
    // pushes those to 910003 or higher.
    Record e = New(proclog::kSize);
    I32(e, proclog::PatientId, Missing(++n));
    I32(e, proclog::EntryId, 910001 + i);
    I32(e, proclog::GuarantorId, i == 0 ? guarantor : Missing(50));
    e[proclog::Status] = 'f';
    I32(e, proclog::Date, context.today - 200 + 30 * i);
    I32(e, proclog::PostingDate, context.today - 190 + 30 * i);
    e[proclog::TransKind] = 9;
    Chars(e, proclog::ProviderId, "DDS1");
    I32(e, proclog::Amount, 12000);
    a.Add(proclog::kTable, e);
  }
  Record c = New(claim::kSize);
  I32(c, claim::ClaimKeyId, 910001);
  I32(c, claim::GuarantorId, Missing(50));
  c[claim::ClaimKind] = 2;
  a.Add(claim::kTable, c);
  // The tables in this list need little more than a patient id, so a record size and the offset of
  // that id are enough to build each record.
  struct Orphan {
    int table;
    int size;
    int patientOffset;
  };
  const Orphan others[] = {
      {payplan::kTable, payplan::kSize, payplan::PatientId},
      {perio::kTable, perio::kSize, perio::PatientId},
      {rx::kTable, rx::kSize, rx::PatientId},
      {recall::kTable, recall::kSize, recall::PatientId},
      {image::kTable, image::kSize, image::PatientId},
      {wellness::kTable, wellness::kSize, wellness::PatientId},
      {exam::kTable, exam::kSize, exam::PatientId},
      {question::kTable, question::kSize, question::PatientId},
      {journal::kTable, journal::kSize, journal::PatientId},
  };
  for (const Orphan& o : others) {
    Record r = New(o.size);
    I32(r, o.patientOffset, Missing(++n));
    // Prescriptions and journal entries get a real id here. With id 0 they would add to the
    // zero-id records whose number PlantZeroIds reports.
    if (o.table == rx::kTable) I32(r, rx::RxId, 910001);
    if (o.table == journal::kTable) I32(r, journal::JournalId, 910001);
    a.Add(o.table, r);
  }
  if (!a.ok) return false;
  context.summary->faults.push_back(
      "Records of deleted patients in the appointments, ledger (one entry whose guarantor "
      "remains), claims (one without a patient), payment plans, perio charts, prescriptions, "
      "continuing care, images, wellness scores, exams, questionnaires and journal (Run > "
      "Database Cleanup)");
  return true;
}

// The generator is seeded from the context, so the same seed draws the same texts, types and
// providers. Changing the order of the draws inside the loop changes the whole trail.
bool PlantAuditTrail(Adder& a, DemoPlantContext& context) {
  std::mt19937 random(context.seed);
  const char* const providers[] = {"DDS1", "DDS2", "HYG1", ""};
  const char* const texts[] = {"Posted a payment", "Changed an appointment",
                               "Edited the patient's address", "Printed a claim",
                               "Deleted a treatment plan entry"};
  const int count = 3000;
  // The integer division spreads the dates evenly: entry 0 falls 730 days before today, entry 1500
  // falls 365 days before, and entry 2999 one day before. That is about four entries a day.
  for (int i = 0; i < count; ++i) {
    std::string text = texts[random() % 5];
    Record entry = New(audit::kSize);
    entry[0] = 1;
    I32(entry, audit::AuditKey, 1 + i);
    // Spread over the two years before today, oldest first.
    I32(entry, audit::AuditDate, context.today - 730 + (730 * i) / count);
    I32(entry, audit::AuditType, static_cast<int32_t>(random() % 40));
    // The array starts as zeros, so the empty provider still gives four defined bytes. The id is
    // scrambled here, before the copy, and the record holds the scrambled form.
    unsigned char id[4] = {};
    const char* who = providers[random() % 4];
    std::memcpy(id, who, std::strlen(who));
    csp::ScrambleAuditProviderId(id);
    std::memcpy(entry.data() + audit::ProviderId, id, 4);
    // The text and its terminating zero after the fixed part.
    const size_t fixedPart = entry.size();
    // Growing the record can move its bytes, so the text is copied through a fresh data() pointer.
    // The extra byte stays 0 and ends the text.
    entry.resize(fixedPart + text.size() + 1, 0);
    std::memcpy(entry.data() + fixedPart, text.data(), text.size());
    // Tested inside the loop, so a failure ends the run instead of building the remaining entries
    // for nothing.
    if (!a.Add(audit::kTable, entry)) return false;
  }
  context.summary->faults.push_back(std::to_string(count) +
                                    " audit trail entries over the last two years (Run > "
                                    "Clear Audit)");
  return true;
}

bool PlantStations(Adder& a, DemoPlantContext& context) {
  const char* const stations[] = {"FRONTDESK", "OP1", "OP2", "OFFICE", "LAB"};
  int station = 1;
  for (const char* name : stations) {
    Record r = New(netid::kSize);
    rec::SetU16(r.data(), r.size(), netid::StationId, static_cast<uint16_t>(station++));
    // Station ids run from 1 to 5 in the order of the list. The name starts at byte 5 and is
    // copied without a terminating zero; the longest one takes nine bytes.
    std::memcpy(r.data() + 5, name, std::strlen(name));
    a.Add(netid::kTable, r);
  }
  if (!a.ok) return false;
  context.summary->faults.push_back(
      "5 network station records with their station ids (Run > Reset Network Station IDs)");
  return true;
}

// One Adder serves all four steps, and the first step that fails stops the rest. The summary then
// lists just the steps that were completed.
bool PlantCleanup(DemoPlantContext& context, std::string* error) {
  Adder a{context.session, error};
  return PlantZeroIds(a, context) && PlantOrphans(a, context) && PlantAuditTrail(a, context) &&
         PlantStations(a, context);
}

}  // namespace

CSPDB_DEMO_PLANTER("cleanup", PlantCleanup);
