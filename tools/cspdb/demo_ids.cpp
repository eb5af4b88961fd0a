// The demo practice's work for the id changes: a provider who retires and
// whose id fills many tables, an operatory that shares its id with a
// provider, and ledger entries whose procedure code was deleted.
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

// Adds records to any table by number and remembers the first failure. Once ok is false, each
// later Add returns at once, so a caller can write a run of adds without checks and test ok once
// at the end, and error still tells of the first add that failed.
struct Tables {
  CDB_SESSION session;
  std::string* error;
  bool ok = true;

  bool Add(int table, Record& r) {
    if (!ok) return false;
    CDB_HANDLE h = CDB_OpenFile(session, table);
    // Only tables with a variable layout pass the record's real length, and the others pass 0. A
    // note or audit entry with text appended needs this, as its size goes beyond kSize.
    bool variable = rec::FindLayout(table) != nullptr && rec::FindLayout(table)->variable;
    if (h == 0 || !CdbAddRecordKeepId(h, r.data(), variable ? static_cast<int>(r.size()) : 0)) {
      // The session's error number goes into the message before the file is closed, so the close
      // cannot change what is reported.
      ok = false;
      *error = "cannot add a record to table " + std::to_string(table) + " (error " +
               std::to_string(CDB_GetLastErrorNum(session)) + ")";
    }
    if (h != 0) CDB_CloseFile(h);
    return ok;
  }
};

Record New(int size) { return Record(static_cast<size_t>(size), 0); }
// Copies at most four bytes and no terminator. A shorter id leaves the rest of the field alone:
// "OP2" fills three bytes, and the fourth stays 0 from New. The offset is not checked against the
// record's size.
void Chars(Record& r, int offset, const char* id) {
  std::memcpy(r.data() + offset, id, std::strlen(id) < 4 ? std::strlen(id) : 4);
}
void I32(Record& r, int offset, int32_t v) { rec::SetI32(r.data(), r.size(), offset, v); }

struct Patient {
  int32_t id;
  int32_t guarantor;
};

// The patients of the practice, in stored order.
std::vector<Patient> Patients(CDB_SESSION session) {
  std::vector<Patient> ids;
  CDB_HANDLE h = CDB_OpenFile(session, pat::kTable);
  if (h == 0) return ids;
  Record r = New(pat::kSize + 64);
  CDB_FirstRec(h, pat::kTable, r.data());
  // The loop ends on the session's last result, not on a return value, so no other engine call on
  // this session may come between a read and this test.
  while (CDB_GetLastResultNum(session) == 0) {
    ids.push_back({rec::GetI32(r.data(), r.size(), pat::PatientId),
                   rec::GetI32(r.data(), r.size(), pat::GuarantorId)});
    CDB_NextRec(h, pat::kTable, r.data());
  }
  CDB_CloseFile(h);
  return ids;
}

// Reads the whole table and compares each id, so the result does not depend on the stored order.
// Without entries it returns 0, and the first planted entry then gets id 1.
int32_t LargestEntryId(CDB_SESSION session) {
  int32_t largest = 0;
  CDB_HANDLE h = CDB_OpenFile(session, proclog::kTable);
  if (h == 0) return 0;
  Record r = New(proclog::kSize + 64);
  CDB_FirstRec(h, proclog::kTable, r.data());
  while (CDB_GetLastResultNum(session) == 0) {
    int32_t id = rec::GetI32(r.data(), r.size(), proclog::EntryId);
    if (id > largest) largest = id;
    CDB_NextRec(h, proclog::kTable, r.data());
  }
  CDB_CloseFile(h);
  return largest;
}

// Plants three faults one after the other. Each block tests t.ok before it adds its summary line,
// so the summary names a fault only when all its records were added.
bool PlantIds(DemoPlantContext& context, std::string* error) {
  Tables t{context.session, error};
  // The order of the draws decides which patients are used. A new call to pick or patient in the
  // middle changes the patients of the records planted after it.
  std::mt19937 random(context.seed);
  std::vector<Patient> patients = Patients(context.session);
  // pick takes a remainder by the number of patients, so an empty list must not get past this
  // point.
  if (patients.empty()) return true;
  auto pick = [&]() { return patients[random() % patients.size()]; };
  auto patient = [&]() { return pick().id; };

  // Dr. Rhee (DR07) retires; the practice renames her id to her successor's.
  Record provider = New(res::kSize);
  provider[res::ResKind] = 1;
  Chars(provider, res::ResourceId, "DR07");
  t.Add(res::kTable, provider);
  int planted = 0;
  for (int i = 0; i < 6; ++i) {
    Record a = New(appt::kSize);
    // The ids run from 900001 to 900006 and the dates from 3 to 8 days after today.
    I32(a, appt::ApptId, 900001 + i);
    I32(a, appt::ApptDate, context.today + 3 + i);
    Chars(a, appt::OperatoryId, "OP2");
    Chars(a, appt::ProviderId, "DR07");
    I32(a, appt::PatientId, patient());
    t.Add(appt::kTable, a);
    ++planted;
  }
  for (int i = 0; i < 3; ++i) {
    Record j = New(journal::kSize);
    I32(j, journal::JournalId, 900001 + i);
    I32(j, journal::PatientId, patient());
    Chars(j, journal::ProviderId, "DR07");
    t.Add(journal::kTable, j);
    // The variable has the name of its namespace. Before :: the compiler looks only for namespaces
    // and types, so rx::kSize still means the layout; the same holds for punch below.
    Record rx = New(rx::kSize);
    I32(rx, rx::RxId, 900001 + i);
    I32(rx, rx::PatientId, patient());
    Chars(rx, rx::ProviderId, "DR07");
    t.Add(rx::kTable, rx);
    planted += 2;
  }
  Record clock = New(timeclock::kSize);
  Chars(clock, timeclock::EmployeeId, "DR07");
  t.Add(timeclock::kTable, clock);
  for (int i = 0; i < 4; ++i) {
    Record punch = New(punch::kSize);
    Chars(punch, punch::EmployeeId, "DR07");
    t.Add(punch::kTable, punch);
  }
  const std::string noteText = "Out for the afternoon: continuing education.";
  Record note = New(notes::kSize);
  // The type is stored as the character '3', not as the number 3.
  note[notes::NoteType] = '3';
  Chars(note, notes::EmployeeId, "DR07");
  I32(note, notes::NoteDate, context.today - 20);
  // The text follows the fixed part and ends with a zero byte. It has to be appended after the
  // fixed fields have their full size, as their offsets count from the start.
  note.insert(note.end(), noteText.begin(), noteText.end());
  note.push_back(0);
  t.Add(notes::kTable, note);
  for (int i = 0; i < 3; ++i) {
    const std::string text = "Appointment moved by Dr. Rhee";
    Record entry = New(audit::kSize);
    entry[0] = 1;
    I32(entry, audit::AuditKey, 900001 + i);
    I32(entry, audit::AuditDate, context.today - 40 + i);
    I32(entry, audit::AuditType, 5);
    // Exactly four characters without a terminator. The scrambled bytes are copied with memcpy
    // because Chars stops at a zero byte, which a scrambled id might contain.
    unsigned char id[4] = {'D', 'R', '0', '7'};
    csp::ScrambleAuditProviderId(id);
    std::memcpy(entry.data() + audit::ProviderId, id, 4);
    entry.insert(entry.end(), text.begin(), text.end());
    entry.push_back(0);
    t.Add(audit::kTable, entry);
  }
  if (!t.ok) return false;
  // planted is 12 here: 6 appointments and 3 times a journal entry with a prescription. The 9
  // added are 1 clock record, 4 punches, 1 note and 3 audit entries, which makes 21. Change it
  // along with those loops.
  context.summary->faults.push_back(
      "1 retiring provider, DR07, whose id fills " + std::to_string(planted + 9) +
      " records of appointments, journal, prescriptions, time clock and audit trail "
      "(Run > Change Prov ID)");

  // The new treatment room got the id of the hygienist, HYG1.
  Record room = New(res::kSize);
  room[res::ResKind] = 3;
  Chars(room, res::ResourceId, "HYG1");
  t.Add(res::kTable, room);
  Record setup = New(apptsetup::kSize);
  I32(setup, apptsetup::Date2, context.today);
  Chars(setup, apptsetup::ResourceId, "HYG1");
  Chars(setup, apptsetup::OperatoryIds, "HYG1");
  t.Add(apptsetup::kTable, setup);
  for (int i = 0; i < 4; ++i) {
    Record a = New(appt::kSize);
    // Starts at 900101, clear of the ids 900001 to 900006 used for the appointments above.
    I32(a, appt::ApptId, 900101 + i);
    I32(a, appt::ApptDate, context.today + 1 + i);
    // Operatory and provider hold the same four characters, so only the field tells which of the
    // two is meant.
    Chars(a, appt::OperatoryId, "HYG1");
    Chars(a, appt::ProviderId, "HYG1");
    I32(a, appt::PatientId, patient());
    t.Add(appt::kTable, a);
  }
  if (!t.ok) return false;
  context.summary->faults.push_back(
      "1 operatory whose id HYG1 is also a provider's, with 4 appointments "
      "(Run > Change Operatory ID)");

  // Procedures whose code was deleted from the procedure code table.
  int32_t entryId = LargestEntryId(context.session);
  const int32_t deletedCodes[] = {880001, 880002};
  int invalid = 0;
  for (int i = 0; i < 5; ++i) {
    Record e = New(proclog::kSize);
    // One pick supplies both patient and guarantor. Two separate picks could join a patient to
    // another patient's guarantor.
    Patient who = pick();
    I32(e, proclog::PatientId, who.id);
    I32(e, proclog::EntryId, ++entryId);
    I32(e, proclog::GuarantorId, who.guarantor);
    e[proclog::Status] = 'f';
    I32(e, proclog::Date, context.today - 30 - 7 * i);
    // The two codes alternate: 880001 gets three of the five entries and 880002 gets two.
    I32(e, proclog::ProcCodeId, deletedCodes[i % 2]);
    e[proclog::TransKind] = 9;
    Chars(e, proclog::ProviderId, "DDS1");
    I32(e, proclog::Amount, 4500 + 1000 * i);
    e[proclog::ToothFrom] = static_cast<uint8_t>(3 + i);
    e[proclog::ToothTo] = static_cast<uint8_t>(3 + i);
    t.Add(proclog::kTable, e);
    ++invalid;
  }
  if (!t.ok) return false;
  context.summary->faults.push_back(
      std::to_string(invalid) +
      " procedures whose procedure code was deleted (command 80, Change Invalid Procedure "
      "Codes)");
  return true;
}

}  // namespace

CSPDB_DEMO_PLANTER("ids", PlantIds);
