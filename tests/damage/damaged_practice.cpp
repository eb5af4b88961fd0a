/*
 * Builds a synthetic dental practice as text, one JSON record per line, and then adds records that
 * contradict it. DamagedPractice first writes a largely consistent base of codes, plans,
 * households, ledger and appointments, and the second half reuses its ids and draws its victims
 * from it. Builder holds the growing text and the counters that number entries and name people,
 * while Random supplies the draws. A record becomes text the moment it is added, so it must be
 * complete by then. Counters and draws run on through both halves, so a step inserted early shifts
 * whatever is drawn or numbered after it.
 */
#include "tests/damage/damaged_practice.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace damage {
namespace {

using Json = nlohmann::ordered_json;

// A small generator of our own, so that a seed gives the same practice
// with every standard library.
class Random {
 public:
  // Seeds differ only in the low 32 bits of the state. The mixing in Next spreads that difference
  // over the whole word, so neighbouring seeds such as 1 and 2 still give unrelated draws.
  explicit Random(uint32_t seed) : state_(0x9E3779B97F4A7C15ull ^ seed) {}
  uint32_t Next() {
    // This is the SplitMix64 step: the state only ever advances by an odd constant, so it passes
    // through all 2^64 values before repeating. The mixing works on the copy z and is never fed
    // back. The result keeps bits 16 to 47 of it.
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
  }
  // n must be above 0, because the remainder divides by it. The draw is taken as unsigned, so the
  // result lies in 0 to n - 1.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint64_t state_;
};

// Names built from syllables: every patient's "Last, First" differs from
// every other's, and contains no digit, so a report line names one patient.
const char* const kSyllables[] = {"ba", "ko", "ri", "mu", "te", "na", "lo", "vi", "su", "de",
                                  "ga", "po", "zi", "he", "fu", "ja", "ne", "xo", "wy", "qe"};

// Writes n in base 20, lowest digit first, one syllable per digit. Each syllable has two letters,
// so different numbers give different words under the same tail. For example 23 is 3 + 1 * 20,
// which gives "mu", "ko" and, with the tail "ski", "Mukoski". n must not be negative, since it
// indexes the table.
std::string Word(int n, const char* tail) {
  std::string w;
  // The body runs before the test so that 0 still yields one syllable, "ba"; the capital below
  // needs a first letter.
  do {
    w += kSyllables[n % 20];
    n /= 20;
  } while (n > 0);
  w += tail;
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// Nothing checks the parts, so callers keep them in range; they take days from 1 to 28, which
// exist in every month. A date such as 2026-11-02 needs 10 characters and the terminator.
std::string Date(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// Collects the output and numbers what goes into it. The counters advance when a record is made,
// not when it is added, so a caller that overwrites an id afterwards leaves a gap in the
// numbering.
struct Builder {
  std::string lines;
  int nextEntry = 50001;
  int nextPerson = 0;  // names
  long nextSsn = 0;

  // Serializes at once, so changing the record after this call has no effect on the output. The
  // ordered JSON type keeps fields in the order they were assigned.
  void Add(const Json& record) {
    lines += record.dump();
    lines += '\n';
  }

  // The id comes from the caller and may repeat, but name, chart number and social security number
  // come from counters. Two patients sharing an id can therefore still be told apart. Person n = 5
  // is born on 1955-06-06, with chart number 100005.
  Json Patient(int id, int family, int guarantor, int address) {
    const int n = nextPerson++;
    Json p;
    p["table"] = 18;
    p["PatientId"] = id;
    p["FamilyId"] = family;
    p["LastName"] = Word(n, "ski");
    p["FirstName"] = Word(n * 7 + 3, "a");
    p["ChartNumber"] = std::to_string(100000 + n);
    p["SocialSecurityNo"] = std::to_string(nextSsn++);
    p["ProviderId"] = "DDS1";
    p["PatientStatus"] = 1;
    p["AddressId"] = address;
    p["BirthDate"] = Date(1950 + n % 60, 1 + n % 12, 1 + n % 28);
    p["GuarantorId"] = guarantor;
    return p;
  }

  // Makes a procedure entry, the common case. Callers that need a balance or a payment overwrite
  // the status and kind fields and erase ProcCodeId before adding it.
  Json Entry(int patient, int guarantor, int procCode, int amount, const std::string& date) {
    Json e;
    e["table"] = 55;
    e["PatientId"] = patient;
    e["EntryId"] = nextEntry++;
    e["GuarantorId"] = guarantor;
    e["Status"] = "f";
    e["Date"] = date;
    e["ProcCodeId"] = procCode;
    e["TransKind"] = 9;
    e["ProviderId"] = "DDS1";
    e["Amount"] = amount;
    return e;
  }
};

const int kCodeIds[] = {11, 12, 13, 14, 15, 16, 17};

}  // namespace

// families must be at least 1, since picking a victim divides by the number of heads. The ids of
// the base must also stay clear of those reserved for faults: record numbers f + 1 reach 900
// beyond 899 families, and subscribers 3000 + f reach 3993 beyond 993. The default of 60 families
// is far below both.
std::string DamagedPractice(const PracticeRecipe& recipe, std::vector<std::string>* planted) {
  Random random(recipe.seed);
  Builder b;
  // Gives each seed modulo 1000 its own block of 100,000 numbers, all nine digits long: seed 1
  // starts at 100100000 and seed 999 at 199900000.
  b.nextSsn = 100000000L + static_cast<long>(recipe.seed % 1000) * 100000L;
  // A null planted is allowed; the faults are then still written, just not described.
  auto plant = [&](const std::string& what) {
    if (planted != nullptr) planted->push_back(what);
  };

  // Procedure codes: the current ones, one still in the old form and one
  // of category 999 in the old form (the code update leaves that one as it
  // is).
  b.Add({{"table", 1},
         {"ProcCodeId", 11},
         {"ProcCode", "D0120"},
         {"Abbrev", "PEREX"},
         {"Description", "Periodic oral evaluation"}});
  b.Add({{"table", 1},
         {"ProcCodeId", 12},
         {"ProcCode", "D1110"},
         {"Abbrev", "PROPHY"},
         {"Description", "Prophylaxis - adult"}});
  b.Add({{"table", 1},
         {"ProcCodeId", 13},
         {"ProcCode", "D2150"},
         {"Abbrev", "AMAL2"},
         {"Description", "Amalgam - two surfaces"}});
  b.Add({{"table", 1},
         {"ProcCodeId", 14},
         {"ProcCode", "D2750"},
         {"Abbrev", "CROWN"},
         {"Description", "Crown - porcelain fused"},
         {"TreatArea", 1}});
  b.Add({{"table", 1},
         {"ProcCodeId", 15},
         {"ProcCode", "D7140"},
         {"Abbrev", "EXT"},
         {"Description", "Extraction"},
         {"TreatArea", 2}});
  b.Add({{"table", 1},
         {"ProcCodeId", 16},
         {"ProcCode", "02330"},
         {"Abbrev", "RESIN"},
         {"Description", "Resin - one surface"}});
  b.Add({{"table", 1},
         {"ProcCodeId", 17},
         {"ProcCode", "04910"},
         {"Abbrev", "PERMNT"},
         {"Description", "Periodontal maintenance"},
         {"CategoryNo", 999}});
  b.Add({{"table", 47}, {"DefType", 6}, {"DefId", 2}, {"DefText", " Check"}});
  b.Add({{"table", 47}, {"DefType", 9}, {"DefId", 1}, {"DefText", " Write-off"}});
  b.Add({{"table", 47}, {"DefType", 2}, {"DefId", 1}, {"DefText", " Standard billing"}});

  // Providers, operatories, the month-end totals, the audit trail and the
  // network stations.
  b.Add({{"table", 6}, {"ResKind", 1}, {"ResourceId", "DDS1"}});
  b.Add({{"table", 6}, {"ResKind", 2}, {"ResourceId", "HYG1"}});
  b.Add({{"table", 6}, {"ResKind", 3}, {"ResourceId", "OP1"}});
  b.Add({{"table", 6}, {"ResKind", 3}, {"ResourceId", "OP2"}});
  b.Add({{"table", 94}, {"Date2", "2027-01-04"}, {"ResourceId", "OP1"}});
  b.Add({{"table", 87},
         {"Kind", 0},
         {"Month", 11},
         {"Year", 2026},
         {"ProviderId", "DDS1"},
         {"Aging0To30Total", 50000}});
  // November is closed (Month End Update), as is last December.
  b.Add({{"table", 87}, {"Kind", 1}, {"Month", 11}, {"Year", 2026}});
  b.Add({{"table", 87}, {"Kind", 1}, {"Month", 12}, {"Year", 2025}});
  // The dates step by two months, from 2025-01-10 for i = 0 to 2025-11-10 for i = 5.
  for (int i = 0; i < 6; ++i) {
    b.Add({{"table", 262},
           {"AuditKey", i + 1},
           {"AuditDate", Date(2025, 1 + 2 * i, 10)},
           {"AuditType", 3},
           {"ProviderId", "DDS1"},
           {"raw", {{"0", "01"}}},
           {"text", "Posted entry " + Word(i, "")}});
  }
  b.Add({{"table", 192}, {"StationId", 3}, {"raw", {{"5", "46524f4e54"}}}});
  b.Add({{"table", 192}, {"StationId", 7}, {"raw", {{"5", "4f5031"}}}});

  // Employers and insurance plans, each plan with its coverage and payment
  // estimates (one estimate for each old-form code).
  const char* const kCarriers[] = {"Aetna", "Cigna", "MetLife", "Guardian", "Humana", "Delta"};
  // Employers 401 to 406 and plans 701 to 706 are made in pairs, but only the first four plans
  // name their employer. The last two carry 0, which means no employer.
  for (int i = 0; i < 6; ++i) {
    b.Add({{"table", 38},
           {"EmployerKind", 1},
           {"EmployerId", 401 + i},
           {"Name", Word(i + 40, " Works")}});
    b.Add({{"table", 268},
           {"InsPlanId", 701 + i},
           {"EmployerId", i < 4 ? 401 + i : 0},
           {"CarrierName", kCarriers[i]},
           {"GroupPlanName", Word(i + 60, " Group")},
           {"BenefitRenewalMonth", 1},
           {"State", i % 2 == 0 ? "IL" : "WI"}});
    b.Add({{"table", 36},
           {"InsPlanId", 701 + i},
           {"RangeFromCode", "D0100"},
           {"RangeToCode", "D0999"},
           {"CoveragePercent", 100}});
    b.Add({{"table", 36},
           {"InsPlanId", 701 + i},
           {"RangeFromCode", "D2000"},
           {"RangeToCode", "D2999"},
           {"CoveragePercent", 80}});
    b.Add({{"table", 69}, {"InsPlanId", 701 + i}, {"ProcCode", "D1110"}, {"FeeAmount", 8000}});
    // Even i prices 02330 and odd i prices 04910, so each of the two codes is priced by three
    // plans.
    b.Add({{"table", 69},
           {"InsPlanId", 701 + i},
           {"ProcCode", i % 2 == 0 ? "02330" : "04910"},
           {"FeeAmount", 9000}});
  }

  // Addresses past the 30,000th come first when asked for, so that every
  // household lies beyond them.
  for (int i = 0; i < recipe.extraAddresses; ++i) {
    // These ids start at 100001, above the household addresses, which start at 1, and above
    // kMissingAddress, so filler never supplies the address that has to stay missing.
    b.Add({{"table", 49},
           {"AddressId", 100001 + i},
           {"Street", std::to_string(1 + i % 900) + " Filler Rd"},
           {"City", "Peoria"},
           {"State", "IL"},
           {"Zip", std::to_string(61600 + i % 50)}});
  }
  if (recipe.extraAddresses > 0) plant(std::to_string(recipe.extraAddresses) + " addresses first");

  // The families. Family f's head is patient 1000 + 10 f, its members
  // follow; the household's address is f + 1, its subscriber 3000 + f.
  int nextClaim = 8001, nextInfo = 9001, nextAppt = 20001, nextRx = 1, nextJournal = 1;
  // Kept apart so that the damage below can choose a head or an ordinary member. members stays
  // empty when every family happens to have size 1.
  std::vector<int> heads, members;
  for (int f = 0; f < recipe.families; ++f) {
    const int head = 1000 + 10 * f;
    // A family has one to four people, so its ids use offsets 0 to 3 of its block of ten. Family
    // 4, for example, has head 1040, address 5, plan 705 and subscriber 3004, and is insured
    // because 4 % 3 is 1; families 2, 5, 8 and so on are not.
    const int size = 1 + random.Below(4);
    const int address = f + 1;
    const bool insured = f % 3 != 2;
    const int plan = 701 + f % 6;
    const int subscriber = 3000 + f;
    b.Add({{"table", 49},
           {"AddressId", address},
           {"Street", std::to_string(10 + f) + " " + Word(f, " St")},
           {"City", f % 2 == 0 ? "Springfield" : "Decatur"},
           {"State", f % 4 == 0 ? "IN" : "IL"},
           {"Zip", std::to_string(62700 + f % 90)},
           {"PtrCount", size}});
    // One subscriber record serves the whole household: it names the head as the insured, and each
    // member's PrInsID points back to it.
    if (insured) {
      b.Add({{"table", 52},
             {"SubscriberId", subscriber},
             {"InsPlanId", plan},
             {"InsuredPatientId", head},
             {"DedUsed", 2500}});
    }
    for (int m = 0; m < size; ++m) {
      const int id = head + m;
      Json p = b.Patient(id, head, head, address);
      if (m == 0) {
        p["GuarantorFlag"] = 1;
        p["HeadOfHouseholdFlag"] = 1;
      }
      // Families 3, 10, 17 and so on lose only this flag; the head keeps GuarantorFlag 1, so the
      // two disagree.
      if (f % 7 == 3 && m == 0) p["HeadOfHouseholdFlag"] = 0;  // for the flag check
      // Every fifth family, starting with family 4, has no employer. The others use 401 to 404,
      // all created above.
      p["EmployerId"] = f % 5 == 4 ? 0 : 401 + f % 4;
      if (insured) {
        p["PrInsID"] = subscriber;
        p["PrimaryRelation"] = m == 0 ? 1 : 2;
        p["InsPFlg"] = 1;
      }
      if (f % 6 == 1) p["ReferralLinks"] = "59020000000000000000000000000000";
      b.Add(p);
      (m == 0 ? heads : members).push_back(id);

      // Ledger: a procedure (sometimes on a claim) and a note on it.
      Json entry = b.Entry(id, head, kCodeIds[random.Below(5)], 5000 + 500 * random.Below(20),
                           Date(2026, 10 + random.Below(2), 1 + random.Below(28)));
      // Only the head of an insured family gets a claim, so there is at most one per family.
      // Entry, claim and claim information are tied together by ids, and the entry gets its
      // ClaimId here because it is not written until the end of the loop body.
      if (insured && m == 0) {
        const int claim = nextClaim++;
        const int info = nextInfo++;
        entry["ClaimId"] = claim;
        b.Add({{"table", 16}, {"ClaimInfoId", info}, {"Date6", "2026-11-02"}});
        b.Add({{"table", 282},
               {"ClaimKeyId", claim},
               {"PatientId", id},
               {"GuarantorId", head},
               {"ClaimKind", 2},
               {"ClaimStatus", 1},
               {"InsPlanId", plan},
               {"SubscriberId", subscriber},
               {"ClaimInfoId", info}});
        if (f % 4 == 0) {
          b.Add({{"table", 44}, {"NoteType", 11}, {"NoteId", claim}, {"text", "Sent by mail"}});
        }
      }
      // About one person in three gets a note. The draw is made for everyone, insured or not, and
      // the note takes the id that Entry assigned.
      if (random.Below(3) == 0) {
        b.Add({{"table", 44},
               {"NoteType", 1},
               {"NoteId", entry["EntryId"]},
               {"text", "Patient asked for a copy"}});
      }
      b.Add(entry);
    }
    // The guarantor's initial balance on the aging date, a payment and the
    // aging record.
    Json balance = b.Entry(head, head, 0, 1000 + 100 * f, "2026-12-16");
    balance["Status"] = "Z";
    balance["TransKind"] = 0;
    balance["TransSubType"] = 1;
    balance.erase("ProcCodeId");
    b.Add(balance);
    // The amount is negative because a payment lowers what is owed. Its date and size reappear in
    // the aging record below as LastPaymentDate and the positive LastPaymentAmount 2500, so change
    // them together.
    Json payment = b.Entry(head, head, 0, -2500, "2026-11-15");
    payment["Status"] = "Z";
    payment["TransKind"] = 1;
    payment["TransSubType"] = 2;
    payment.erase("ProcCodeId");
    payment["ReferenceText"] = "CHK " + std::to_string(100 + f);
    b.Add(payment);
    b.Add({{"table", 75},
           {"GuarantorId", head},
           {"Aging0To30", 5000},
           {"AgingDate", "2026-12-16"},
           {"LastPaymentDate", "2026-11-15"},
           {"LastPaymentAmount", 2500},
           {"BillingType", f % 5 == 2 ? 0 : 1},
           {"ProviderId", "DDS1"}});

    // Appointment, continuing care and a record of each clinical table.
    const int appt = nextAppt++;
    b.Add({{"table", 9},
           {"ApptId", appt},
           {"ApptDate", Date(2027, 1, 1 + f % 28)},
           {"OperatoryId", f % 2 == 0 ? "OP1" : "OP2"},
           {"ProviderId", "DDS1"},
           {"PatientId", head},
           {"ApptTime", 480 + 30 * (f % 16)}});
    // Points at the appointment just made through appt, so the link holds. RecordNo is f + 1,
    // while the planted records use 900 and up.
    b.Add({{"table", 100},
           {"RecordNo", f + 1},
           {"PatientId", head},
           {"ApptId", appt},
           {"DueDate", Date(2027, 3, 1 + f % 28)},
           {"ProviderId", "DDS1"}});
    // Families 0, 5, 10 and so on also get records in the less common tables, so that cleanup has
    // valid ones to keep beside the orphans planted later.
    if (f % 5 == 0) {
      b.Add({{"table", 71},
             {"PatientId", head},
             {"ProviderId", "DDS1"},
             {"Date14", "2026-09-01"},
             {"ProcCode", "D2750"}});
      b.Add({{"table", 90}, {"PatientId", head}, {"Date6", "2026-08-01"}, {"ProviderId", "HYG1"}});
      b.Add({{"table", 116}, {"Date8", "2026-08-01"}, {"PatientId", head}});
      b.Add({{"table", 120}, {"PatientId", head}, {"ProviderId", "DDS1"}});
      b.Add({{"table", 113}, {"PatientId", head}, {"ProviderId", "DDS1"}});
      b.Add({{"table", 127}, {"PatientId", head}});
      b.Add({{"table", 133}, {"RxId", nextRx++}, {"PatientId", head}, {"ProviderId", "DDS1"}});
      b.Add({{"table", 149},
             {"JournalId", nextJournal++},
             {"PatientId", head},
             {"ProviderId", "DDS1"}});
    }
  }
  // Referring doctors: one on its own address, one on a family's.
  b.Add({{"table", 49},
         {"AddressId", recipe.families + 1},
         {"Street", "1 Clinic Way"},
         {"City", "Springfield"},
         {"State", "IL"},
         {"Zip", "62701"},
         {"PtrCount", 1}});
  b.Add({{"table", 207},
         {"ReferralKind", 1},
         {"ReferralId", 601},
         {"LastName", "Grantwell"},
         {"FirstName", "Paula"},
         {"Title", "Dr."},
         {"AddressId", recipe.families + 1}});
  b.Add({{"table", 207},
         {"ReferralKind", 2},
         {"ReferralId", 602},
         {"LastName", "Jonesby"},
         {"FirstName", "Sue"},
         {"Title", "Dr."},
         {"AddressId", 1}});

  // ---- The damage. Victims are picked by the seed.
  auto pick = [&](const std::vector<int>& from) { return from[random.Below(from.size())]; };
  const int someHead = pick(heads);
  const int otherHead = pick(heads);
  // Falls back to a head when no family has a second person, which keeps pick away from an empty
  // vector.
  const int someMember = members.empty() ? someHead : pick(members);

  // Ids given twice: a patient of another family, a ledger entry, a claim,
  // a subscriber, an address and an appointment.
  {
    // The address argument reverses the family numbering: head 1120 gives (1120 - 1000) / 10 + 1 =
    // 13, the address of family 12.
    Json twin = b.Patient(someMember, otherHead, otherHead, (otherHead - 1000) / 10 + 1);
    // Its primary subscriber is gone, so the insurance checks repair it.
    twin["PrInsID"] = 3995;
    twin["InsPFlg"] = 1;
    b.Add(twin);
    // Integer division drops the member's offset to recover the head: 1123 gives 12, and from that
    // 1120.
    plant("patient " + std::to_string(someMember) + " given twice (in families " +
          std::to_string(((someMember - 1000) / 10) * 10 + 1000) + " and " +
          std::to_string(otherHead) + "), the second on missing subscriber 3995");
    // Gives the second patient a ledger entry of its own, so a repair has to decide which of the
    // two records owns it.
    b.Add(b.Entry(someMember, otherHead, 12, 7000, "2026-11-20"));
    Json entry = b.Entry(someHead, someHead, 13, 6100, "2026-11-21");
    // 50001 is the first number the counter hands out, so it belongs to the head of family 0. The
    // number drawn for this entry is dropped.
    entry["EntryId"] = 50001;
    b.Add(entry);
    plant("ledger entry 50001 given twice");
    // Family 0 is insured, so its head holds the first claim, 8001. This second one names plan 702
    // and subscriber 3001, the pair that belongs to family 1, and a ClaimInfoId of 0, which means
    // none.
    b.Add({{"table", 282},
           {"ClaimKeyId", 8001},
           {"PatientId", otherHead},
           {"GuarantorId", otherHead},
           {"ClaimKind", 2},
           {"ClaimStatus", 1},
           {"InsPlanId", 702},
           {"SubscriberId", 3001},
           {"ClaimInfoId", 0}});
    plant("claim 8001 given twice");
    // The original 3000 belongs to family 0 on plan 701. This one names plan 703, so the two
    // differ in plan.
    b.Add({{"table", 52},
           {"SubscriberId", 3000},
           {"InsPlanId", 703},
           {"InsuredPatientId", otherHead}});
    plant("subscriber 3000 given twice");
    b.Add({{"table", 49},
           {"AddressId", 2},
           {"Street", "2 Twin Ln"},
           {"City", "Decatur"},
           {"State", "IL"},
           {"Zip", "62521"},
           {"PtrCount", 0}});
    plant("address 2 given twice");
    b.Add({{"table", 9},
           {"ApptId", 20001},
           {"ApptDate", "2027-02-02"},
           {"OperatoryId", "OP2"},
           {"ProviderId", "DDS1"},
           {"PatientId", otherHead},
           {"ApptTime", 600}});
    plant("appointment 20001 given twice");
  }

  // Records of id 0.
  {
    // Family and guarantor are 0 too, so this patient heads itself, and the address is that of a
    // real household. The id is the only thing wrong with it.
    Json zero = b.Patient(0, 0, 0, (someHead - 1000) / 10 + 1);
    b.Add(zero);
    plant("patient 0");
    Json entry = b.Entry(someHead, someHead, 11, 4000, "2026-11-22");
    entry["EntryId"] = 0;
    b.Add(entry);
    plant("ledger entry 0");
    b.Add({{"table", 282},
           {"ClaimKeyId", 0},
           {"PatientId", someHead},
           {"GuarantorId", someHead},
           {"ClaimKind", 2},
           {"ClaimStatus", 1},
           {"InsPlanId", 701},
           {"SubscriberId", 0}});
    b.Add({{"table", 44}, {"NoteType", 11}, {"NoteId", 0}, {"text", "Note on claim 0"}});
    plant("claim 0 with a note");
    b.Add({{"table", 9},
           {"ApptId", 0},
           {"ApptDate", "2027-02-03"},
           {"OperatoryId", "OP1"},
           {"ProviderId", "DDS1"},
           {"PatientId", someHead},
           {"ApptTime", 660}});
    plant("appointment 0");
    b.Add({{"table", 52}, {"SubscriberId", 0}, {"InsPlanId", 704}, {"InsuredPatientId", someHead}});
    plant("subscriber 0");
    b.Add({{"table", 133}, {"RxId", 0}, {"PatientId", someHead}, {"ProviderId", "DDS1"}});
    b.Add({{"table", 149}, {"JournalId", 0}, {"PatientId", someHead}, {"ProviderId", "DDS1"}});
    plant("prescription 0, journal entry 0");
  }

  // Links to records that are not there.
  {
    // The codes above end at 17, so 9999 has no record, while the patient and the guarantor on
    // this entry exist.
    b.Add(b.Entry(someMember, someHead, 9999, 3000, "2026-11-23"));
    plant("ledger entry of patient " + std::to_string(someMember) + " with procedure code 9999");
    Json onMissingClaim = b.Entry(otherHead, otherHead, 14, 90000, "2026-11-24");
    onMissingClaim["ClaimId"] = 8999;
    b.Add(onMissingClaim);
    plant("ledger entry on missing claim 8999");
    Json entry = b.Entry(someHead, otherHead, 12, 7500, "2026-11-25");
    b.Add(entry);
    plant("ledger entry of patient " + std::to_string(someHead) + " under guarantor " +
          std::to_string(otherHead));
    // A family whose member names a missing subscriber, a missing employer
    // and a guarantor that is gone.
    const int f = recipe.families;
    const int head = 1000 + 10 * f;
    // Missing patients are named 1994, 1998 and 1999. Families use offsets 0 to 3 of a block of
    // ten and the extra patient below uses 5, so offsets 4, 8 and 9 stay free however many
    // families there are. The address f + 2 is real and is added next.
    Json p = b.Patient(head, head, 1999, f + 2);
    p["HeadOfHouseholdFlag"] = 1;
    p["PrInsID"] = 3999;
    p["InsPFlg"] = 1;
    p["EmployerId"] = 499;
    b.Add({{"table", 49},
           {"AddressId", f + 2},
           {"Street", "5 Lost Ave"},
           {"City", "Decatur"},
           {"State", "IL"},
           {"Zip", "62522"},
           {"PtrCount", 1}});
    b.Add(p);
    b.Add(b.Entry(head, 1999, 11, 4500, "2026-11-26"));
    // Same patient as the entry above, but under a guarantor who exists, so the ledger offers one
    // lead to a guarantor for this family.
    b.Add(b.Entry(head, someHead, 12, 4600, "2026-11-26"));
    plant("patient " + std::to_string(head) +
          " with guarantor 1999, subscriber 3999 and employer 499 (all missing); one of its "
          "ledger entries under guarantor " +
          std::to_string(someHead));
    b.Add({{"table", 52}, {"SubscriberId", 3998}, {"InsPlanId", 799}, {"InsuredPatientId", head}});
    plant("subscriber 3998 of missing plan 799");
    b.Add({{"table", 52}, {"SubscriberId", 3997}, {"InsPlanId", 705}, {"InsuredPatientId", 1998}});
    plant("subscriber 3997 of missing patient 1998");
    // A second patient with a member's id, in another family, insured
    // through a subscriber record whose holder is gone: Check Insurance
    // Links asks about it once and clears that patient, not the member.
    {
      // Draws anew, independently of someMember.
      const int shared = pick(members.empty() ? heads : members);
      Json twin = b.Patient(shared, otherHead, otherHead, (otherHead - 1000) / 10 + 1);
      twin["PrInsID"] = 3994;
      twin["InsPFlg"] = 1;
      twin["PrimaryRelation"] = 2;
      b.Add(twin);
      b.Add(
          {{"table", 52}, {"SubscriberId", 3994}, {"InsPlanId", 702}, {"InsuredPatientId", 1994}});
      plant("patient " + std::to_string(shared) +
            " given twice, the second on subscriber 3994 of "
            "missing holder 1994");
    }
    // A subscriber record its holder's family does not name, but a patient
    // of another family does (as secondary): Delete Unlinked Subscriber
    // Record must not leave that patient naming a deleted record.
    {
      // The first head is patient 1000, whose household is insured through 3000, so nobody there
      // names 3993.
      const int holder = heads.front();
      b.Add({{"table", 52},
             {"SubscriberId", 3993},
             {"InsPlanId", 704},
             {"InsuredPatientId", holder}});
      // With 60 families this is patient 1605 in the family of 1600. Its secondary link is the
      // only use of 3993.
      Json p = b.Patient(head + 5, head, 1999, f + 2);
      p["ScInsID"] = 3993;
      b.Add(p);
      plant("subscriber 3993 of patient " + std::to_string(holder) + " named only by patient " +
            std::to_string(head + 5) + " of another family");
    }
    // The patient and plan 701 are real, so the claim itself is sound apart from its two missing
    // links.
    b.Add({{"table", 282},
           {"ClaimKeyId", 8998},
           {"PatientId", someHead},
           {"GuarantorId", someHead},
           {"ClaimKind", 2},
           {"ClaimStatus", 1},
           {"InsPlanId", 701},
           {"SubscriberId", 3996},
           {"ClaimInfoId", 9999}});
    plant("claim 8998 of missing subscriber 3996 and claim information 9999");
    b.Add({{"table", 44}, {"NoteType", 1}, {"NoteId", 59999}, {"text", "Note of nothing"}});
    plant("note of missing ledger entry 59999");
    b.Add({{"table", 100},
           {"RecordNo", 900},
           {"PatientId", otherHead},
           {"ApptId", 29999},
           {"DueDate", "2027-04-01"},
           {"ProviderId", "DDS1"}});
    plant("continuing care on missing appointment 29999");
  }

  // Records of a patient who is gone, and the aging of a guarantor who is
  // gone with the initial balance on the aging date.
  {
    const int gone = kMissingPatient;
    b.Add({{"table", 9},
           {"ApptId", 29001},
           {"ApptDate", "2027-02-04"},
           {"OperatoryId", "OP1"},
           {"ProviderId", "DDS1"},
           {"PatientId", gone},
           {"ApptTime", 720}});
    // The number comes from the counter, and the note below copies it from the record. ClaimId has
    // to be set before the entry is added, since adding writes it out.
    Json entry = b.Entry(gone, gone, 12, 8000, "2026-11-27");
    b.Add({{"table", 44}, {"NoteType", 1}, {"NoteId", entry["EntryId"]}, {"text", "Gone"}});
    entry["ClaimId"] = 8997;
    b.Add(entry);
    b.Add({{"table", 16}, {"ClaimInfoId", 9997}, {"Date6", "2026-11-27"}});
    // Subscriber 3001 and plan 702 come from family 1 and the claim information is added just
    // above, so what this claim lacks is its patient.
    b.Add({{"table", 282},
           {"ClaimKeyId", 8997},
           {"PatientId", gone},
           {"GuarantorId", gone},
           {"ClaimKind", 2},
           {"ClaimStatus", 1},
           {"InsPlanId", 702},
           {"SubscriberId", 3001},
           {"ClaimInfoId", 9997}});
    b.Add({{"table", 44}, {"NoteType", 11}, {"NoteId", 8997}, {"text", "Claim of nobody"}});
    b.Add({{"table", 71},
           {"PatientId", gone},
           {"ProviderId", "DDS1"},
           {"Date14", "2026-09-02"},
           {"ProcCode", "D1110"}});
    b.Add({{"table", 90}, {"PatientId", gone}, {"Date6", "2026-08-02"}, {"ProviderId", "HYG1"}});
    b.Add({{"table", 100},
           {"RecordNo", 901},
           {"PatientId", gone},
           {"ApptId", 29001},
           {"DueDate", "2027-04-02"},
           {"ProviderId", "DDS1"}});
    b.Add({{"table", 116}, {"Date8", "2026-08-02"}, {"PatientId", gone}});
    b.Add({{"table", 120}, {"PatientId", gone}, {"ProviderId", "DDS1"}});
    b.Add({{"table", 113}, {"PatientId", gone}, {"ProviderId", "DDS1"}});
    b.Add({{"table", 127}, {"PatientId", gone}});
    // Prescription and journal numbers count up from 1, one for every fifth family, so 990 stays
    // clear of them.
    b.Add({{"table", 133}, {"RxId", 990}, {"PatientId", gone}, {"ProviderId", "DDS1"}});
    b.Add({{"table", 149}, {"JournalId", 990}, {"PatientId", gone}, {"ProviderId", "DDS1"}});
    plant("records of missing patient " + std::to_string(gone) + " in every patient table");
    // Records of existing patients that lean on the missing patient's
    // claim and appointment: Database Cleanup deletes those, and must not
    // leave the links behind.
    Json onGoneClaim = b.Entry(someHead, someHead, 13, 5200, "2026-11-28");
    onGoneClaim["ClaimId"] = 8997;
    b.Add(onGoneClaim);
    b.Add({{"table", 100},
           {"RecordNo", 902},
           {"PatientId", otherHead},
           {"ApptId", 29001},
           {"DueDate", "2027-04-03"},
           {"ProviderId", "DDS1"}});
    plant("ledger entry of patient " + std::to_string(someHead) +
          " on claim 8997 of the missing patient; continuing care of patient " +
          std::to_string(otherHead) + " on appointment 29001 of the missing patient");
    const int guarantor = kMissingGuarantor;
    // The aging amount, 1200, and its date match the balance entry below. The two records agree
    // with each other and lack only the guarantor.
    b.Add({{"table", 75},
           {"GuarantorId", guarantor},
           {"Aging0To30", 1200},
           {"AgingDate", "2026-12-16"},
           {"BillingType", 1}});
    Json balance = b.Entry(guarantor, guarantor, 0, 1200, "2026-12-16");
    balance["Status"] = "Z";
    balance["TransKind"] = 0;
    balance["TransSubType"] = 1;
    balance.erase("ProcCodeId");
    b.Add(balance);
    plant("aging and initial balance of missing guarantor " + std::to_string(guarantor));
  }

  // A household on an address that does not exist.
  {
    // Skips the block taken by the planted family above: with 60 families that one is 1600 and
    // this one 1610, with 1611 as its second member.
    const int head = 1000 + 10 * (recipe.families + 1);
    for (int m = 0; m < 2; ++m) {
      Json p = b.Patient(head + m, head, head, kMissingAddress);
      if (m == 0) {
        p["GuarantorFlag"] = 1;
        p["HeadOfHouseholdFlag"] = 1;
      }
      b.Add(p);
    }
    b.Add({{"table", 75}, {"GuarantorId", head}, {"AgingDate", "2026-12-16"}, {"BillingType", 1}});
    plant("household " + std::to_string(head) + " on missing address " +
          std::to_string(kMissingAddress));
  }

  // Two insurance plans with one id, each with a subscriber and coverage.
  {
    // Draws one of 701 to 706, all of which exist, so the id is certain to be a duplicate. The
    // carrier name, found on no other plan, tells the second record from the first.
    const int plan = 701 + random.Below(6);
    b.Add({{"table", 268},
           {"InsPlanId", plan},
           {"CarrierName", "Twinmutual"},
           {"GroupPlanName", "Twin Group"},
           {"BenefitRenewalMonth", 1},
           {"State", "IL"}});
    b.Add({{"table", 36},
           {"InsPlanId", plan},
           {"RangeFromCode", "D7000"},
           {"RangeToCode", "D7999"},
           {"CoveragePercent", 50}});
    plant("insurance plan " + std::to_string(plan) + " given twice");
  }
  return b.lines;
}

}  // namespace damage
