/*
 * Fills a practice database with invented families and their insurance, ledger, claims, notes and
 * appointments, using values drawn from one seeded generator. BuildDemoPractice writes them
 * through a Writer that stops adding at the first error, then closes its tables and runs the
 * registered planters in name order on the same session. The planters share a map in which they
 * can ask for ledger faults by guarantor. SettleAging has to come last: it works out balance
 * forwards and aging from the ledger as the planters left it, then puts those faults on top.
 */
#include "tools/cspdb/demo_data.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "platform/engine/include/engine_admin.h"

namespace {

using Record = std::vector<uint8_t>;

// Keeps a handle open for each table it has used, because the build goes back to the same tables
// for every family. There is no destructor, so CloseAll has to be called on success and on failure
// alike. Once ok is false, adds do nothing and *error keeps the first message.
struct Writer {
  CDB_SESSION session = 0;
  std::map<int, CDB_HANDLE> handles;
  std::string* error = nullptr;
  bool ok = true;

  CDB_HANDLE Handle(int table) {
    auto it = handles.find(table);
    if (it != handles.end()) return it->second;
    CDB_HANDLE h = CDB_OpenFile(session, table);
    if (h == 0 && ok) {
      ok = false;
      *error = "cannot open table " + std::to_string(table) + " (error " +
               std::to_string(CDB_GetLastErrorNum(session)) + ")";
    }
    // A failed open is stored as 0 too, so the table is not tried again.
    handles[table] = h;
    return h;
  }

  // Adds a record with the ids it carries.
  void Add(int table, Record& r) {
    // The handle is fetched before ok is tested, since a failed open clears ok.
    CDB_HANDLE h = Handle(table);
    if (!ok) return;
    const rec::Layout* layout = rec::FindLayout(table);
    bool variable = layout != nullptr && layout->variable;
    if (!CdbAddRecordKeepId(h, r.data(), variable ? static_cast<int>(r.size()) : 0)) Fail(table);
  }

  // Adds a record whose id the engine gives (written back into r).
  void AddSerial(int table, Record& r) {
    CDB_HANDLE h = Handle(table);
    // After an earlier failure r is left as it was, so a caller that reads the id back gets the 0
    // from New. The build loops test ok or run out soon after, and nothing more is written.
    if (!ok) return;
    if (!CDB_AddRec(h, r.data())) Fail(table);
  }

  void Fail(int table) {
    if (!ok) return;
    ok = false;
    *error = "cannot add a record to table " + std::to_string(table) + " (error " +
             std::to_string(CDB_GetLastErrorNum(session)) + ")";
  }

  // Emptying the map matters as much as closing: a later Handle call would otherwise return a
  // closed handle.
  void CloseAll() {
    for (auto& [table, h] : handles)
      if (h != 0) CDB_CloseFile(h);
    handles.clear();
  }
};

// FNV-1a: a planter's generator depends on its name the same way on every
// machine.
uint32_t NameHash(const std::string& name) {
  uint32_t h = 2166136261u;
  // The unsigned char makes bytes above 127 hash alike whether plain char is signed or not. The
  // multiplication wraps at 32 bits, as the hash intends.
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

// The map is created on first use, so a planter can register during static initialization whatever
// the order of the source files. Being sorted by name, it also makes the planters run in the same
// order in each build.
std::map<std::string, DemoPlanter>& DemoPlanters() {
  static std::map<std::string, DemoPlanter> planters;
  return planters;
}

// Unset fields read as 0, which this code uses for "none", as with a claim that has no claim info
// record.
Record New(int size) { return Record(static_cast<size_t>(size), 0); }
void I32(Record& r, int offset, int32_t v) { rec::SetI32(r.data(), r.size(), offset, v); }
void U16(Record& r, int offset, uint16_t v) { rec::SetU16(r.data(), r.size(), offset, v); }
void U8(Record& r, int offset, uint8_t v) { rec::SetU8(r.data(), r.size(), offset, v); }
void Text(Record& r, int offset, int width, const std::string& t) {
  rec::SetText(r.data(), r.size(), offset, width, t);
}
void Chars(Record& r, int offset, const std::string& t) {
  rec::SetChars(r.data(), r.size(), offset, 4, t);
}

// BuildDemoPractice draws from these lists with their lengths written as numbers: pick(30) here,
// pick(27) for first names, pick(9) for streets and pick(5) for cities and states. A list that
// changes length needs its draws changed with it.
const char* const kLastNames[] = {
    "Anderson",  "Baker",      "Campbell", "Dawson",   "Ellis",      "Fischer", "Garcia", "Harper",
    "Ingram",    "Jensen",     "Keller",   "Lambert",  "Morrison",   "Nguyen",  "Olsen",  "Patel",
    "Quinn",     "Reyes",      "Sullivan", "Turner",   "Underwood",  "Vasquez", "Walker", "Young",
    "Zimmerman", "McAllister", "O'Brien",  "van Dyke", "de la Cruz", "Abbott"};
const char* const kFirstNames[] = {
    "James", "Mary",  "Robert", "Linda",  "Michael", "Susan",  "David", "Karen", "Daniel",
    "Nancy", "Paul",  "Laura",  "Mark",   "Emily",   "Steven", "Anna",  "Kevin", "Julia",
    "Brian", "Grace", "Thomas", "Olivia", "Ethan",   "Sophie", "Lucas", "Chloe", "Noah"};
const char* const kStreets[] = {"Maple Ave", "Oak St",      "Pine Rd",      "Cedar Ln", "Elm St",
                                "Birch Way", "Lakeview Dr", "Hillcrest Rd", "River Rd"};
const char* const kCities[] = {"Springfield", "Riverton", "Lakewood", "Fairview", "Greenville"};
const char* const kStates[] = {"IL", "WI", "MN", "IA", "MO"};

// treatArea decides what a ledger entry for the code carries: 0 and 1 get a tooth number, 4 gets a
// quadrant, 2 gets neither. The fee becomes the ledger amount as it stands.
struct ProcCode {
  const char* code;
  const char* abbrev;
  const char* description;
  uint8_t treatArea;
  int32_t fee;
  // Filled in once the engine has numbered the code; ledger entries refer to the code by this id.
  int32_t id = 0;
};

std::vector<ProcCode> ProcCodes() {
  return {
      {"D0120", "PEREX", "Periodic oral evaluation", 2, 5500},
      {"D0150", "COMPEX", "Comprehensive oral evaluation", 2, 8900},
      {"D0210", "FMX", "Intraoral complete series", 2, 12000},
      {"D0274", "4BW", "Bitewings - four films", 2, 6500},
      {"D1110", "PROPHY", "Prophylaxis - adult", 2, 9500},
      {"D1120", "CHPROPHY", "Prophylaxis - child", 2, 6500},
      {"D1208", "FLUOR", "Topical fluoride", 2, 3500},
      {"D2140", "AMAL1", "Amalgam - one surface", 0, 11000},
      {"D2150", "AMAL2", "Amalgam - two surfaces", 0, 14000},
      {"D2330", "RESIN1", "Resin - one surface, anterior", 0, 13500},
      {"D2750", "CROWN", "Crown - porcelain fused to metal", 1, 98000},
      {"D3310", "RCTANT", "Root canal - anterior", 1, 65000},
      {"D4341", "SRP", "Periodontal scaling and root planing", 4, 21000},
      {"D7140", "EXT", "Extraction, erupted tooth", 1, 15000},
      {"D9110", "PALL", "Palliative treatment of pain", 2, 7500},
  };
}

// One ledger entry as the aging computation sees it.
struct LedgerEntry {
  int32_t entryId = 0;
  int32_t guarantor = 0;
  char status = 0;
  // Posted entries and open ones are aged as two separate sets.
  bool posted = false;
  // For a 'Z' entry 0 is a balance forward, 1 a payment and 3 an insurance payment. Procedures
  // carry 9.
  uint8_t kind = 0;
  uint8_t subType = 0;
  int32_t date = 0;
  // Charges are positive; payments and adjustments are negative.
  int32_t amount = 0;
  // A balance forward's own buckets, youngest first: 0-30, 31-60, 61-90 and over 90 days.
  int32_t forward[4] = {0, 0, 0, 0};
};

// SettleAging reuses and rewrites an entry that passes this test. A posted balance forward is
// history and stays as it is, and one of subtype 1 is left alone as well.
bool IsOpenBalanceForward(const LedgerEntry& e) {
  return e.status == 'Z' && !e.posted && e.kind == 0 && e.subType != 1;
}

// The four buckets of one set (posted or open) of a guarantor's procedures
// and transactions aged against agingDate, as Check Ledger computes them:
// a charge by its date, a balance forward's own buckets moved on by whole
// 30-day periods, and the credits spent on the oldest buckets last.
void AgeSet(const std::vector<const LedgerEntry*>& entries, bool posted, int32_t agingDate,
            int32_t out[4]) {
  // Each limit day belongs to the older bucket. With agingDate 1000 the limits are 970, 940 and
  // 910: day 971 goes to bucket 0, day 970 to 1, day 940 to 2 and day 910 to 3. A date after
  // agingDate goes to bucket 0.
  const int32_t b30 = agingDate - 30, b60 = b30 - 30, b90 = b60 - 30;
  auto bucketOf = [&](int32_t date) {
    return date > b30 ? 0 : date > b60 ? 1 : date > b90 ? 2 : 3;
  };
  for (int i = 0; i < 4; ++i) out[i] = 0;
  int32_t credit = 0;
  for (const LedgerEntry* e : entries) {
    // Leaves out the other set and planned procedures, whose status is 'i'.
    if (e->posted != posted || (e->status != 'f' && e->status != 'Z')) continue;
    // A balance forward that is zero or negative does not come in here; it is taken as a credit
    // below.
    if (e->status == 'Z' && e->kind == 0 && e->amount >= 1) {
      int shift = bucketOf(e->date);
      if (shift == 3) {
        out[3] += e->amount;
      } else {
        // Buckets pushed past the end collect in the last one. A forward of {100, 50, 0, 20} dated
        // 40 days before agingDate has shift 1 and adds 0, 100, 50 and 20.
        for (int i = 0; i < 4; ++i) out[std::min(i + shift, 3)] += e->forward[i];
      }
    } else if (e->amount >= 1) {
      out[bucketOf(e->date)] += e->amount;
    } else {
      credit += e->amount;
    }
  }
  // Pays off the over-90 bucket first and works towards the youngest. With buckets {50, 0, 30,
  // 100} and a credit of -120, bucket 3 drops to 0 and leaves -20, bucket 2 drops to 10, and the
  // loop stops with {50, 0, 10, 0}.
  for (int i = 3; i >= 0 && credit != 0; --i) {
    if (out[i] == 0) continue;
    int32_t left = out[i] + credit;
    out[i] = left >= 0 ? left : 0;
    credit = left >= 0 ? 0 : left;
  }
  // Credit that no bucket could absorb shows as a negative youngest bucket, so the four buckets
  // still add up to the balance. A credit of -200 on the same buckets ends as {-20, 0, 0, 0}.
  out[0] += credit;
}

// The last payment and insurance payment of the open transactions, or of the
// posted ones when the open ones have no payment.
void LastPayments(const std::vector<const LedgerEntry*>& entries, int32_t fields[4]) {
  // fields holds two pairs of date and amount: 0 and 1 for payments, 2 and 3 for insurance
  // payments. slot is the start of the pair, and other kinds are skipped.
  auto take = [&](bool posted) {
    for (const LedgerEntry* e : entries) {
      if (e->status != 'Z' || e->posted != posted) continue;
      if (!posted && (e->amount > 0)) continue;
      int slot = e->kind == 1 ? 0 : e->kind == 3 ? 2 : -1;
      if (slot < 0) continue;
      // Payments of the same day are added together, and a later day replaces the pair. Amounts
      // change sign, so -3000 and -500 on one day give 3500.
      if (e->date == fields[slot]) {
        fields[slot + 1] -= e->amount;
      } else if (e->date > fields[slot]) {
        fields[slot] = e->date;
        fields[slot + 1] = -e->amount;
      }
    }
  };
  for (int i = 0; i < 4; ++i) fields[i] = 0;
  take(false);
  // The test looks at the payment pair alone. An open insurance payment does not prevent the
  // posted pass, which then also compares posted insurance payments with the pair already found.
  if (fields[0] == 0 && fields[1] == 0) take(true);
}

// Makes every aging record and open balance forward agree with the ledger as
// it stands once all the faults are planted: the balance forward carries the
// aged total of the guarantor's posted entries (one is added, dated at the
// close, where the posted entries leave a balance and there is none), and
// the aging record the aged total of the open ones, each aged against the
// aging record's own date. The planted ledger faults are then added on top.
bool SettleAging(CDB_SESSION session, int32_t closeDate,
                 const std::map<int32_t, DemoLedgerFault>& faults, DemoSummary* summary,
                 std::string* error) {
  // Returns false so that a caller can report and leave in one statement. The message is built
  // before the tables are closed on the way out.
  auto fail = [&](const char* what) {
    *error = std::string("cannot ") + what + " (error " +
             std::to_string(CDB_GetLastErrorNum(session)) + ")";
    return false;
  };
  CDB_HANDLE ledger = CDB_OpenFile(session, proclog::kTable);
  CDB_HANDLE agingTable = CDB_OpenFile(session, aging::kTable);
  // Closes both tables on each way out of the function, including the early failures.
  struct Closer {
    CDB_HANDLE a, b;
    ~Closer() {
      if (a != 0) CDB_CloseFile(a);
      if (b != 0) CDB_CloseFile(b);
    }
  } closer{ledger, agingTable};
  if (ledger == 0 || agingTable == 0) return fail("open the ledger and the aging table");

  Record a(aging::kSize + 64, 0);
  // Decides which guarantors take part: ledger entries of a guarantor without an aging record are
  // passed over below.
  std::map<int32_t, int32_t> agingDates;  // guarantor -> aging date
  for (int more = CDB_FirstRec(agingTable, aging::kTable, a.data()); more != 0;
       more = CDB_NextRec(agingTable, aging::kTable, a.data()))
    agingDates[rec::GetI32(a.data(), a.size(), aging::GuarantorId)] =
        rec::GetI32(a.data(), a.size(), aging::AgingDate);

  std::vector<LedgerEntry> entries;
  Record e(proclog::kSize + 64, 0);
  int32_t lastEntryId = 0;
  for (int more = CDB_FirstRec(ledger, proclog::kTable, e.data()); more != 0;
       more = CDB_NextRec(ledger, proclog::kTable, e.data())) {
    LedgerEntry x;
    x.entryId = rec::GetI32(e.data(), e.size(), proclog::EntryId);
    // Taken before the filter that follows, so new balance forwards get ids above those of all
    // ledger entries, including the ones passed over.
    lastEntryId = std::max(lastEntryId, x.entryId);
    x.guarantor = rec::GetI32(e.data(), e.size(), proclog::GuarantorId);
    if (agingDates.count(x.guarantor) == 0) continue;
    x.status = static_cast<char>(rec::GetU8(e.data(), e.size(), proclog::Status));
    x.posted = rec::GetU8(e.data(), e.size(), proclog::PostedFlag) != 0;
    x.kind = rec::GetU8(e.data(), e.size(), proclog::TransKind);
    x.subType = rec::GetU8(e.data(), e.size(), proclog::TransSubType);
    x.date = rec::GetI32(e.data(), e.size(), proclog::Date);
    x.amount = rec::GetI32(e.data(), e.size(), proclog::Amount);
    const int offsets[4] = {proclog::BFAging0To30, proclog::BFAging31To60, proclog::BFAging61To90,
                            proclog::BFAgingOver90};
    for (int i = 0; i < 4; ++i) x.forward[i] = rec::GetI32(e.data(), e.size(), offsets[i]);
    entries.push_back(x);
  }
  // Balance forwards added where the posted entries leave a balance.
  std::map<int32_t, std::vector<const LedgerEntry*>> byGuarantor;
  // These pointers refer into entries, so entries must not grow from here on. Changing its
  // elements in place is fine and is relied on below.
  for (const LedgerEntry& x : entries) byGuarantor[x.guarantor].push_back(&x);
  std::map<int32_t, LedgerEntry> forwards;  // guarantor -> its open balance forward
  // If a guarantor has more than one open balance forward, the first in ledger order is the one
  // brought up to date.
  for (const LedgerEntry& x : entries)
    if (IsOpenBalanceForward(x) && forwards.count(x.guarantor) == 0) forwards[x.guarantor] = x;
  std::vector<int32_t> added;
  for (const auto& [guarantor, date] : agingDates) {
    int32_t history[4];
    // The posted entries are aged against the date in the guarantor's own aging record, so the new
    // balance forward's buckets are those of that date.
    AgeSet(byGuarantor[guarantor], true, date, history);
    auto fault = faults.find(guarantor);
    // The extra goes into the youngest bucket of the balance forward, which then disagrees with
    // the posted entries. The aging below is computed from the written forward, so it takes the
    // extra as well.
    if (fault != faults.end()) history[0] += fault->second.forwardExtra;
    // Looks at the buckets one by one, not at their sum: {-50, 0, 0, 50} adds up to 0 but still
    // needs a balance forward to hold it.
    bool owes = history[0] != 0 || history[1] != 0 || history[2] != 0 || history[3] != 0;
    if (forwards.count(guarantor) == 0) {
      if (!owes) continue;
      // Kind, subtype and posted flag keep their zero defaults, which makes this an open balance
      // forward by the test above.
      LedgerEntry x;
      x.entryId = ++lastEntryId;
      x.guarantor = guarantor;
      x.status = 'Z';
      x.date = closeDate;
      forwards[guarantor] = x;
      added.push_back(guarantor);
    }
    // One already on file is overwritten too, even with zeros. Its amount is made the sum of the
    // buckets, because AgeSet uses the amount when a forward is over 90 days old and the buckets
    // otherwise.
    LedgerEntry& forward = forwards[guarantor];
    forward.amount = 0;
    for (int i = 0; i < 4; ++i) {
      forward.forward[i] = history[i];
      forward.amount += history[i];
    }
  }
  // The balance forwards written: those on file where they are, the new ones
  // added.
  auto fill = [&](Record& r, const LedgerEntry& x) {
    rec::SetI32(r.data(), r.size(), proclog::Amount, x.amount);
    const int offsets[4] = {proclog::BFAging0To30, proclog::BFAging31To60, proclog::BFAging61To90,
                            proclog::BFAgingOver90};
    for (int i = 0; i < 4; ++i) rec::SetI32(r.data(), r.size(), offsets[i], x.forward[i]);
  };
  // A second pass over the ledger rewrites the matching records in place. The forwards still to be
  // added match nothing here, since their ids are above those on file.
  for (int more = CDB_FirstRec(ledger, proclog::kTable, e.data()); more != 0;
       more = CDB_NextRec(ledger, proclog::kTable, e.data())) {
    int32_t guarantor = rec::GetI32(e.data(), e.size(), proclog::GuarantorId);
    auto it = forwards.find(guarantor);
    if (it == forwards.end() ||
        it->second.entryId != rec::GetI32(e.data(), e.size(), proclog::EntryId) ||
        rec::GetU8(e.data(), e.size(), proclog::Status) != 'Z')
      continue;
    fill(e, it->second);
    if (CDB_WriteRec(ledger, e.data()) == 0) return fail("rewrite a balance forward");
  }
  for (int32_t guarantor : added) {
    const LedgerEntry& x = forwards[guarantor];
    Record r(proclog::kSize, 0);
    // Booked on the guarantor as patient, because the balance belongs to the family. The posted
    // flag stays 0, so the entry counts as open.
    rec::SetI32(r.data(), r.size(), proclog::PatientId, guarantor);
    rec::SetI32(r.data(), r.size(), proclog::EntryId, x.entryId);
    rec::SetI32(r.data(), r.size(), proclog::GuarantorId, guarantor);
    rec::SetU8(r.data(), r.size(), proclog::Status, 'Z');
    rec::SetI32(r.data(), r.size(), proclog::Date, x.date);
    rec::SetI32(r.data(), r.size(), proclog::PostingDate, x.date);
    rec::SetChars(r.data(), r.size(), proclog::ProviderId, 4, "DDS1");
    fill(r, x);
    if (CdbAddRecordKeepId(ledger, r.data(), 0) == 0) return fail("add a balance forward");
    summary->ledgerEntries++;
  }
  // The open entries with their balance forwards as now written.
  for (LedgerEntry& x : entries)
    if (IsOpenBalanceForward(x) && forwards[x.guarantor].entryId == x.entryId)
      x = forwards[x.guarantor];
  // The entries updated just above are seen through the pointers already in byGuarantor. The added
  // ones are not in entries, so their pointers go into forwards, whose elements a std::map keeps
  // in place.
  for (int32_t guarantor : added) byGuarantor[guarantor].push_back(&forwards[guarantor]);

  for (int more = CDB_FirstRec(agingTable, aging::kTable, a.data()); more != 0;
       more = CDB_NextRec(agingTable, aging::kTable, a.data())) {
    int32_t guarantor = rec::GetI32(a.data(), a.size(), aging::GuarantorId);
    int32_t buckets[4];
    AgeSet(byGuarantor[guarantor], false, rec::GetI32(a.data(), a.size(), aging::AgingDate),
           buckets);
    auto fault = faults.find(guarantor);
    // Put in after the computation, so the 31-60 bucket of the aging record differs from the
    // ledger by this amount. Open buckets of {100, 0, 0, 0} with an extra of 25 are written as
    // {100, 25, 0, 0}.
    if (fault != faults.end()) buckets[1] += fault->second.agingExtra;
    const int offsets[4] = {aging::Aging0To30, aging::Aging31To60, aging::Aging61To90,
                            aging::AgingOver90};
    for (int i = 0; i < 4; ++i) rec::SetI32(a.data(), a.size(), offsets[i], buckets[i]);
    // A guarantor without payments gets zeros in all four fields, replacing what was there.
    int32_t payments[4];
    LastPayments(byGuarantor[guarantor], payments);
    const int paymentOffsets[4] = {aging::LastPaymentDate, aging::LastPaymentAmount,
                                   aging::LastInsPaymentDate, aging::LastInsPaymentAmount};
    for (int i = 0; i < 4; ++i) rec::SetI32(a.data(), a.size(), paymentOffsets[i], payments[i]);
    if (CDB_WriteRec(agingTable, a.data()) == 0) return fail("rewrite an aging record");
  }
  return true;
}

}  // namespace

// Lets a planter keep its share of a larger practice. A practice up to the standard size gets the
// count unchanged; with twice kDemoFamilies a count of 5 becomes 10. The product is formed in 64
// bits and the fraction dropped.
int DemoPlantContext::Scaled(int count) const {
  if (families <= kDemoFamilies) return count;
  return static_cast<int>(static_cast<int64_t>(count) * families / kDemoFamilies);
}

bool BuildDemoPractice(uint32_t seed, int32_t today, const DemoSize& size, DemoSummary* summary,
                       std::string* error) {
  // All draws of the build come from this one sequence, so adding, removing or moving a draw
  // changes the data that follows it.
  std::mt19937 rng(seed);
  // Gives 0 to n - 1; n must be above 0. The plain remainder is used because the results of the
  // standard distributions differ between libraries.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto chance = [&](int percent) { return pick(100) < percent; };

  Writer w;
  w.error = error;
  w.session = CDB_StartSession(1);
  // Nothing is open yet, so this is the one failure that returns without closing tables or ending
  // the session.
  if (w.session == 0) {
    *error = "cannot start a database session";
    return false;
  }

  // Providers and operatories
  const char* const providers[] = {"DDS1", "DDS2", "HYG1"};
  // The dentists get kind 1, the hygienist kind 2, and the operatories in the next loop kind 3.
  for (int i = 0; i < 3; ++i) {
    Record r = New(res::kSize);
    U8(r, res::ResKind, i < 2 ? 1 : 2);
    Chars(r, res::ResourceId, providers[i]);
    w.Add(res::kTable, r);
  }
  for (const char* op : {"OP1", "OP2", "OP3"}) {
    Record r = New(res::kSize);
    U8(r, res::ResKind, 3);
    Chars(r, res::ResourceId, op);
    w.Add(res::kTable, r);
  }

  // Procedure codes (ids given by the engine)
  std::vector<ProcCode> codes = ProcCodes();
  // Taken by reference, so the id read back after the add stays in codes for the ledger entries.
  for (ProcCode& c : codes) {
    Record r = New(proccode::kSize);
    Text(r, proccode::ProcCode, proccode::ProcCodeWidth, c.code);
    Text(r, proccode::Abbrev, proccode::AbbrevWidth, c.abbrev);
    Text(r, proccode::Description, proccode::DescriptionWidth, c.description);
    U8(r, proccode::TreatArea, c.treatArea);
    w.AddSerial(proccode::kTable, r);
    c.id = rec::GetI32(r.data(), r.size(), proccode::ProcCodeId);
  }

  // Payment and adjustment types; the first character of a definition's
  // text is its sort mark.
  const std::pair<int, const char*> definitions[] = {
      {6 * 256 + 1, " Cash"},        {6 * 256 + 2, " Check"},
      {6 * 256 + 3, " Credit Card"}, {9 * 256 + 1, " Professional Courtesy"},
      {9 * 256 + 2, " Write-off"},   {9 * 256 + 3, " Senior Discount"}};
  // The key packs type and id into one number: 6 * 256 + 2 splits into type 6 and id 2. Each type
  // has ids 1 to 3, the same range from which the ledger draws the subtypes of payments and
  // adjustments.
  for (const auto& [key, text] : definitions) {
    Record r = New(def::kSize);
    U8(r, def::DefType, static_cast<uint8_t>(key / 256));
    U8(r, def::DefId, static_cast<uint8_t>(key % 256));
    Text(r, def::DefText, def::DefTextWidth, text);
    w.Add(def::kTable, r);
  }

  // Employers and insurance plans (ids given by the engine)
  const char* const employers[] = {"Riverton School District", "Lakewood Hospital",
                                   "Acme Manufacturing", "County of Fairview"};
  // A larger practice has more employers and plans in proportion.
  const int employerCount =
      std::max(4, static_cast<int>(int64_t{4} * size.families / kDemoFamilies));
  const int planCount = std::max(5, static_cast<int>(int64_t{5} * size.families / kDemoFamilies));
  std::vector<int32_t> employerIds;
  for (int e = 0; e < employerCount; ++e) {
    // Past the fourth employer the names repeat with a number: employer 4 is "Riverton School
    // District 2" and employer 9 is "Lakewood Hospital 3".
    std::string name = employers[e % 4];
    if (e >= 4) name.append(" ").append(std::to_string(e / 4 + 1));
    Record r = New(employer::kSize);
    U8(r, employer::EmployerKind, 1);
    Text(r, employer::Name, employer::NameWidth, name);
    Text(r, employer::City, 26, kCities[pick(5)]);
    Text(r, employer::State, employer::StateWidth, "IL");
    w.AddSerial(employer::kTable, r);
    employerIds.push_back(rec::GetI32(r.data(), r.size(), employer::EmployerId));
  }
  const char* const carriers[] = {"Delta Dental", "MetLife Dental", "Guardian", "Cigna Dental",
                                  "Aetna Dental"};
  std::vector<int32_t> planIds;
  for (int i = 0; i < planCount; ++i) {
    Record r = New(insplan::kSize);
    // Plans are dealt out to the employers in turn, so with four employers the fifth plan goes
    // back to the first.
    I32(r, insplan::EmployerId, employerIds[static_cast<size_t>(i) % employerIds.size()]);
    Text(r, insplan::CarrierName, insplan::CarrierNameWidth, carriers[i % 5]);
    Text(r, insplan::GroupPlanName, insplan::GroupPlanNameWidth,
         std::string(employers[i % 4]).substr(0, 20) + " Plan");
    Text(r, insplan::Street, insplan::StreetWidth, "PO Box " + std::to_string(1000 + 37 * i));
    Text(r, insplan::City, 26, kCities[i % 5]);
    Text(r, insplan::State, insplan::StateWidth, kStates[i % 5]);
    Text(r, insplan::GroupNumber, 25, "GRP" + std::to_string(40100 + i));
    U8(r, insplan::BenefitRenewalMonth, static_cast<uint8_t>(i == 2 ? 7 : 1));
    w.AddSerial(insplan::kTable, r);
    planIds.push_back(rec::GetI32(r.data(), r.size(), insplan::InsPlanId));
  }

  // These tables get their ids from the counters here and not from the engine. They start above 0
  // because 0 in a reference means there is none.
  int32_t nextPatient = 1001;
  int32_t nextEntry = 1;
  int32_t nextClaim = 1;
  int32_t nextClaimInfo = 1;
  int32_t nextSubscriber = 1;
  int32_t nextAppt = 1;
  int16_t nextRecall = 1;
  const int families = size.families;
  // Families whose guarantor's patient record was deleted, leaving the aging
  // record, the ledger, notes and claims behind: three in every hundred and
  // ten.
  const int orphanFamilies[] = {17, 58, 93};

  // An orphan family is built like the others but without the patient record of its first member.
  // Its position modulo kDemoFamilies marks it, so a larger practice gets more of them.
  for (int f = 0; f < families && w.ok; ++f) {
    bool orphan = false;
    for (int o : orphanFamilies) orphan = orphan || o == f % kDemoFamilies;
    int members = 1 + pick(4);
    std::string last = kLastNames[pick(30)];
    const char* state = kStates[pick(5)];

    Record address = New(address::kSize);
    Text(address, address::Street, address::StreetWidth,
         std::to_string(100 + pick(9800)) + " " + kStreets[pick(9)]);
    Text(address, address::City, 26, kCities[pick(5)]);
    // Counts the patient records that will point to this address, so the deleted guarantor is left
    // out.
    U8(address, address::PtrCount, static_cast<uint8_t>(orphan ? members - 1 : members));
    Text(address, address::State, address::StateWidth, state);
    Text(address, address::Zip, address::ZipWidth, std::to_string(60000 + pick(9999)));
    Text(address, address::Phone, address::PhoneWidth,
         "555" + std::to_string(1000000 + pick(8999999)));
    w.AddSerial(address::kTable, address);
    int32_t addressId = rec::GetI32(address.data(), address.size(), address::AddressId);

    // The first member's id serves as family id, guarantor and insured person. It is taken before
    // the member loop moves the counter on.
    int32_t head = nextPatient;
    bool insured = chance(60);
    // Drawn for uninsured families as well, which keeps the number of draws the same for both.
    int32_t plan = planIds[static_cast<size_t>(pick(static_cast<int>(planIds.size())))];
    int32_t subscriber = 0;
    if (insured) {
      subscriber = nextSubscriber++;
      Record s = New(insured::kSize);
      I32(s, insured::SubscriberId, subscriber);
      I32(s, insured::InsPlanId, plan);
      I32(s, insured::InsuredPatientId, head);
      w.Add(insured::kTable, s);
    }

    std::vector<int32_t> familyPatients;
    for (int m = 0; m < members; ++m) {
      int32_t id = nextPatient++;
      familyPatients.push_back(id);
      ++summary->patients;
      // The deleted guarantor has already used up an id and a place in familyPatients, so ledger
      // entries and claims can still name him.
      if (orphan && m == 0) continue;  // the deleted guarantor
      Record p = New(pat::kSize);
      I32(p, pat::PatientId, id);
      I32(p, pat::FamilyId, head);
      Text(p, pat::LastName, pat::LastNameWidth, last);
      Text(p, pat::FirstName, pat::FirstNameWidth, kFirstNames[pick(27)]);
      Text(p, pat::MiddleInitial, pat::MiddleInitialWidth, std::string(1, char('A' + pick(26))));
      Text(p, pat::ChartNumber, pat::ChartNumberWidth, std::to_string(id));
      Text(p, pat::SocialSecurityNo, pat::SocialSecurityNoWidth,
           std::to_string(100000000 + pick(899999999)));
      Chars(p, pat::ProviderId, providers[pick(2)]);
      U8(p, pat::GuarantorFlag, m == 0);
      U8(p, pat::HeadOfHouseholdFlag, m == 0);
      U8(p, pat::InsPFlg, insured);
      U8(p, pat::PatientStatus, 1);
      U8(p, pat::FamilyPosition, static_cast<uint8_t>(m == 0 ? 1 : (m == 1 ? 2 : 3)));
      I32(p, pat::AddressId, addressId);
      // The first two members are 9000 to 23999 days old, about 24 to 65 years. The others are
      // 1500 to 6499 days old, about 4 to 17 years.
      I32(p, pat::BirthDate, today - (m < 2 ? 9000 + pick(15000) : 1500 + pick(5000)));
      I32(p, pat::EmployerId,
          m == 0 ? employerIds[static_cast<size_t>(pick(static_cast<int>(employerIds.size())))]
                 : 0);
      I32(p, pat::GuarantorId, head);
      if (insured) {
        U8(p, pat::PrimaryRelation, static_cast<uint8_t>(m == 0 ? 1 : (m == 1 ? 2 : 3)));
        I32(p, pat::PrInsID, subscriber);
      }
      w.Add(pat::kTable, p);
    }
    summary->families++;

    // Ledger: an opening balance forward for some families, then
    // procedures, insurance claims, payments and adjustments. Entries up to
    // the last month-end close are posted; the family's open balance
    // forward and aging are computed once the whole practice is built.
    const int32_t closeDate = today - kDemoCloseDays;
    // Builds an entry with the next id and a drawn provider but does not write it. The caller sets
    // the kind and other fields first, then adds it.
    auto entry = [&](int32_t patient, char status, int32_t date, int32_t amount) {
      Record e = New(proclog::kSize);
      I32(e, proclog::PatientId, patient);
      I32(e, proclog::EntryId, nextEntry++);
      I32(e, proclog::GuarantorId, head);
      U8(e, proclog::Status, static_cast<uint8_t>(status));
      I32(e, proclog::Date, date);
      I32(e, proclog::Amount, amount);
      Chars(e, proclog::ProviderId, providers[pick(3)]);
      I32(e, proclog::PostingDate, date);
      // Planned procedures stay open whatever their date; other entries dated on or before the
      // close are posted.
      if (status != 'i' && date <= closeDate) U8(e, proclog::PostedFlag, 1);
      return e;
    };

    // chance comes first, so its draw is made for orphan families too. They all get an opening
    // balance, which leaves a ledger entry behind even where there are no visits.
    if (chance(30) || orphan) {
      int32_t date = today - 200 - pick(200);
      Record e = entry(head, 'Z', date, 4000 + pick(30000));
      U8(e, proclog::TransKind, 0);
      U8(e, proclog::TransSubType,
         static_cast<uint8_t>(orphan && f % kDemoFamilies == orphanFamilies[0] ? 1 : 0));
      U8(e, proclog::PostedFlag, 1);
      // The entry is at least 200 days old, so its whole amount belongs in the over-90 bucket.
      I32(e, proclog::BFAgingOver90, rec::GetI32(e.data(), e.size(), proclog::Amount));
      w.Add(proclog::kTable, e);
      summary->ledgerEntries++;
    }

    const bool noVisits = orphan && f % kDemoFamilies == orphanFamilies[2];
    int visits = noVisits ? 0 : 1 + pick(4);
    // Older years of history: one to three visits a year, all before the
    // last fourteen months.
    int recentVisits = visits;
    // With historyYears 3 and two recent visits this adds 1 to 3 visits twice, making 4 to 8 in
    // all. The first recentVisits of them fall within the last 420 days. With historyYears 1
    // nothing is added, so the date draw for older visits, whose range would then be 0, is not
    // reached.
    for (int y = 1; y < size.historyYears && !noVisits; ++y) visits += 1 + pick(3);
    for (int v = 0; v < visits && w.ok; ++v) {
      // May choose the deleted guarantor of an orphan family, which leaves entries and claims for
      // a patient who has no record.
      int32_t patient = familyPatients[static_cast<size_t>(pick(members))];
      int32_t date =
          v < recentVisits ? today - pick(420) : today - 420 - pick(365 * (size.historyYears - 1));
      const ProcCode& code = codes[static_cast<size_t>(pick(static_cast<int>(codes.size())))];
      bool planned = chance(15);
      Record e = entry(patient, planned ? 'i' : 'f', date, code.fee);
      I32(e, proclog::ProcCodeId, code.id);
      U8(e, proclog::TransKind, 9);
      if (code.treatArea == 1 || code.treatArea == 0) {
        uint8_t tooth = static_cast<uint8_t>(1 + pick(32));
        U8(e, proclog::ToothFrom, tooth);
        U8(e, proclog::ToothTo, tooth);
      }
      if (code.treatArea == 4) U8(e, proclog::Quadrant, static_cast<uint8_t>(1 + pick(4)));
      if (planned) {
        U8(e, proclog::PrimaryInsState, static_cast<uint8_t>(insured ? 2 + pick(3) : 0));
        U8(e, proclog::PlusMarkFlag, static_cast<uint8_t>(chance(30)));
      }
      // Older visits were billed on paper more often than not.
      if (!planned && insured && chance(v < recentVisits ? 70 : 30)) {
        int32_t claimId = nextClaim++;
        // The claim id has to go into the procedure entry before that entry is written, so e is
        // added after the claim and its insurance payment.
        I32(e, proclog::ClaimId, claimId);
        Record c = New(claim::kSize);
        U8(c, claim::ClaimStatus, static_cast<uint8_t>(1 + pick(2)));
        U8(c, claim::ClaimKind, 2);
        I32(c, claim::ClaimKeyId, claimId);
        I32(c, claim::PatientId, patient);
        I32(c, claim::GuarantorId, head);
        I32(c, claim::InsPlanId, plan);
        Chars(c, claim::ProviderId, providers[0]);
        I32(c, claim::ClaimDateA, date);
        I32(c, claim::ClaimDateB, date + 3);
        I32(c, claim::SubscriberId, subscriber);
        // Sixty percent of the fee, so 5500 gives 3300. The insurance payment below uses the same
        // formula and pays exactly this estimate.
        I32(c, claim::BenefitAmount1, code.fee * 6 / 10);
        // Half of the claims get a claim info record; on the others ClaimInfoId stays 0.
        if (chance(50)) {
          int32_t infoId = nextClaimInfo++;
          I32(c, claim::ClaimInfoId, infoId);
          Record ci = New(claiminfo::kSize);
          I32(ci, claiminfo::ClaimInfoId, infoId);
          I32(ci, claiminfo::Date6, date);
          w.Add(claiminfo::kTable, ci);
        }
        w.Add(claim::kTable, c);
        summary->claims++;
        if (chance(40) || orphan) {
          std::string text = "Claim sent electronically.";
          Record n = New(notes::kSize);
          // The note type tells what the note id refers to: with type 11 it is a claim id, with
          // type 1 further down a ledger entry id. The text follows the fixed part and ends in a
          // zero byte, so the record's length varies.
          U8(n, notes::NoteType, 11);
          I32(n, notes::NoteId, claimId);
          I32(n, notes::NoteDate, date);
          n.insert(n.end(), text.begin(), text.end());
          n.push_back(0);
          w.Add(notes::kTable, n);
        }
        // The insurance payment on the claim
        if (chance(60)) {
          int32_t paid = -(code.fee * 6 / 10);
          Record ip = entry(patient, 'Z', date + 20, paid);
          U8(ip, proclog::TransKind, 3);
          Text(ip, proclog::ReferenceText, proclog::ReferenceTextWidth, "EOB");
          w.Add(proclog::kTable, ip);
          summary->ledgerEntries++;
        }
      }
      int32_t entryId = rec::GetI32(e.data(), e.size(), proclog::EntryId);
      w.Add(proclog::kTable, e);
      summary->ledgerEntries++;
      // The first visit of an orphan family gets a note in any case, so that there are notes to
      // find for the deleted guarantor's family.
      if (chance(20) || (orphan && v == 0)) {
        std::string text = "Patient tolerated procedure well.";
        Record n = New(notes::kSize);
        U8(n, notes::NoteType, 1);
        I32(n, notes::NoteId, entryId);
        I32(n, notes::NoteDate, date);
        n.insert(n.end(), text.begin(), text.end());
        n.push_back(0);
        w.Add(notes::kTable, n);
      }
      if (chance(50)) {
        // Pays all, half or a third of the fee, rounded down: a third of 5500 is 1833. The payment
        // is booked on the guarantor even when another member had the treatment.
        int32_t paid = -(code.fee / (1 + pick(3)));
        Record p = entry(head, 'Z', date + pick(10), paid);
        U8(p, proclog::TransKind, 1);
        U8(p, proclog::TransSubType, static_cast<uint8_t>(1 + pick(3)));
        Text(p, proclog::ReferenceText, proclog::ReferenceTextWidth,
             std::string("#").append(std::to_string(1000 + pick(9000))));
        w.Add(proclog::kTable, p);
        summary->ledgerEntries++;
      }
      if (chance(10)) {
        int32_t adjust = -(500 + pick(2000));
        Record a = entry(head, 'Z', date, adjust);
        U8(a, proclog::TransKind, static_cast<uint8_t>(chance(50) ? 2 : 7));
        U8(a, proclog::TransSubType, static_cast<uint8_t>(1 + pick(3)));
        w.Add(proclog::kTable, a);
        summary->ledgerEntries++;
      }
    }

    // Aging of the family's guarantor (its buckets and last payments are
    // computed at the end)
    Record ag = New(aging::kSize);
    // Written for orphan families too. SettleAging passes over guarantors without this record, and
    // ages the ledger against the date set here.
    I32(ag, aging::GuarantorId, head);
    I32(ag, aging::AgingDate, today);
    Chars(ag, aging::ProviderId, providers[0]);
    U8(ag, aging::BillingType, static_cast<uint8_t>(1 + pick(3)));
    w.Add(aging::kTable, ag);
    if (orphan) summary->orphanAging++;

    // Appointments and continuing care for the members still on file
    for (size_t m = orphan ? 1 : 0; m < familyPatients.size() && w.ok; ++m) {
      if (!chance(60)) continue;
      int32_t apptId = nextAppt++;
      Record a = New(appt::kSize);
      I32(a, appt::ApptId, apptId);
      // One appointment in ten has date 0. The others fall from 90 days before today to 89 days
      // after it.
      I32(a, appt::ApptDate, chance(10) ? 0 : today - 90 + pick(180));
      Chars(a, appt::OperatoryId, chance(50) ? "OP1" : "OP2");
      Chars(a, appt::ProviderId, providers[pick(3)]);
      I32(a, appt::PatientId, familyPatients[m]);
      // Hours and minutes as one number in quarter-hour steps, from 800 to 1645.
      U16(a, appt::ApptTime, static_cast<uint16_t>((8 + pick(9)) * 100 + 15 * pick(4)));
      w.Add(appt::kTable, a);
      Record r = New(recall::kSize);
      U16(r, recall::RecordNo, static_cast<uint16_t>(nextRecall++));
      I32(r, recall::PatientId, familyPatients[m]);
      I32(r, recall::DueDate, today + 30 + pick(150));
      I32(r, recall::ApptId, chance(50) ? apptId : 0);
      Chars(r, recall::ProviderId, providers[2]);
      w.Add(recall::kTable, r);
    }
  }

  // Done even after a failure, and before the planters open tables of their own on the same
  // session.
  w.CloseAll();
  std::map<int32_t, DemoLedgerFault> ledgerFaults;
  if (w.ok) {
    for (const auto& [name, planter] : DemoPlanters()) {
      DemoPlantContext context;
      context.session = w.session;
      // Mixing in the name gives each planter its own sequence, so adding or removing one does not
      // change the draws of the others.
      context.seed = seed ^ NameHash(name);
      context.today = today;
      context.summary = summary;
      context.families = size.families;
      context.ledgerFaults = &ledgerFaults;
      if (!planter(context, error)) {
        w.ok = false;
        break;
      }
    }
  }
  // Uses the same close date that decided which entries were posted. After a failed planter it is
  // skipped, and that planter's error message stands.
  if (w.ok) w.ok = SettleAging(w.session, today - kDemoCloseDays, ledgerFaults, summary, error);
  CDB_EndSession(w.session);
  return w.ok;
}

// The name decides both the planter's place in the run order and its seed, so renaming one changes
// its data. Registering a name again replaces the earlier planter.
bool RegisterDemoPlanter(const char* name, DemoPlanter planter) {
  DemoPlanters()[name] = planter;
  return true;
}
