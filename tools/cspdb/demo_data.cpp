#include "tools/cspdb/demo_data.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/cspdb32.h"
#include "db/records.h"
#include "platform/engine/include/engine_admin.h"

namespace {

using Record = std::vector<uint8_t>;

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
    handles[table] = h;
    return h;
  }

  // Adds a record with the ids it carries.
  void Add(int table, Record& r) {
    CDB_HANDLE h = Handle(table);
    if (!ok) return;
    const rec::Layout* layout = rec::FindLayout(table);
    bool variable = layout != nullptr && layout->variable;
    if (!CdbAddRecordKeepId(h, r.data(), variable ? static_cast<int>(r.size()) : 0)) Fail(table);
  }

  // Adds a record whose id the engine gives (written back into r).
  void AddSerial(int table, Record& r) {
    CDB_HANDLE h = Handle(table);
    if (!ok) return;
    if (!CDB_AddRec(h, r.data())) Fail(table);
  }

  void Fail(int table) {
    if (!ok) return;
    ok = false;
    *error = "cannot add a record to table " + std::to_string(table) + " (error " +
             std::to_string(CDB_GetLastErrorNum(session)) + ")";
  }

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
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

std::map<std::string, DemoPlanter>& DemoPlanters() {
  static std::map<std::string, DemoPlanter> planters;
  return planters;
}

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

struct ProcCode {
  const char* code;
  const char* abbrev;
  const char* description;
  uint8_t treatArea;
  int32_t fee;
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

}  // namespace

int DemoPlantContext::Scaled(int count) const {
  if (families <= kDemoFamilies) return count;
  return static_cast<int>(static_cast<int64_t>(count) * families / kDemoFamilies);
}

bool BuildDemoPractice(uint32_t seed, int32_t today, const DemoSize& size, DemoSummary* summary,
                       std::string* error) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto chance = [&](int percent) { return pick(100) < percent; };

  Writer w;
  w.error = error;
  w.session = CDB_StartSession(1);
  if (w.session == 0) {
    *error = "cannot start a database session";
    return false;
  }

  // Providers and operatories
  const char* const providers[] = {"DDS1", "DDS2", "HYG1"};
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
    U8(address, address::PtrCount, static_cast<uint8_t>(orphan ? members - 1 : members));
    Text(address, address::State, address::StateWidth, state);
    Text(address, address::Zip, address::ZipWidth, std::to_string(60000 + pick(9999)));
    Text(address, address::Phone, address::PhoneWidth,
         "555" + std::to_string(1000000 + pick(8999999)));
    w.AddSerial(address::kTable, address);
    int32_t addressId = rec::GetI32(address.data(), address.size(), address::AddressId);

    int32_t head = nextPatient;
    bool insured = chance(60);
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
    // procedures, insurance claims, payments and adjustments.
    int32_t buckets[4] = {0, 0, 0, 0};
    int32_t lastPayDate = 0, lastPayAmount = 0;
    auto age = [&](int32_t date, int32_t amount) {
      int32_t days = today - date;
      int bucket = amount < 0 ? 0 : (days <= 30 ? 0 : days <= 60 ? 1 : days <= 90 ? 2 : 3);
      buckets[bucket] += amount;
    };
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
      return e;
    };

    if (chance(30) || orphan) {
      int32_t date = today - 200 - pick(200);
      Record e = entry(head, 'Z', date, 4000 + pick(30000));
      U8(e, proclog::TransKind, 0);
      U8(e, proclog::TransSubType,
         static_cast<uint8_t>(orphan && f % kDemoFamilies == orphanFamilies[0] ? 1 : 0));
      U8(e, proclog::PostedFlag, 1);
      I32(e, proclog::BFAgingOver90, rec::GetI32(e.data(), e.size(), proclog::Amount));
      age(date, rec::GetI32(e.data(), e.size(), proclog::Amount));
      w.Add(proclog::kTable, e);
      summary->ledgerEntries++;
    }

    const bool noVisits = orphan && f % kDemoFamilies == orphanFamilies[2];
    int visits = noVisits ? 0 : 1 + pick(4);
    // Older years of history: one to three visits a year, all before the
    // last fourteen months.
    int recentVisits = visits;
    for (int y = 1; y < size.historyYears && !noVisits; ++y) visits += 1 + pick(3);
    for (int v = 0; v < visits && w.ok; ++v) {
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
      if (date < today - 60) U8(e, proclog::PostedFlag, 1);
      if (planned) {
        U8(e, proclog::PrimaryInsState, static_cast<uint8_t>(insured ? 2 + pick(3) : 0));
        U8(e, proclog::PlusMarkFlag, static_cast<uint8_t>(chance(30)));
      } else {
        age(date, code.fee);
      }
      // Older visits were billed on paper more often than not.
      if (!planned && insured && chance(v < recentVisits ? 70 : 30)) {
        int32_t claimId = nextClaim++;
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
        I32(c, claim::BenefitAmount1, code.fee * 6 / 10);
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
          age(date + 20, paid);
          w.Add(proclog::kTable, ip);
          summary->ledgerEntries++;
        }
      }
      int32_t entryId = rec::GetI32(e.data(), e.size(), proclog::EntryId);
      w.Add(proclog::kTable, e);
      summary->ledgerEntries++;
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
        int32_t paid = -(code.fee / (1 + pick(3)));
        Record p = entry(head, 'Z', date + pick(10), paid);
        U8(p, proclog::TransKind, 1);
        U8(p, proclog::TransSubType, static_cast<uint8_t>(1 + pick(3)));
        Text(p, proclog::ReferenceText, proclog::ReferenceTextWidth,
             std::string("#").append(std::to_string(1000 + pick(9000))));
        age(date, paid);
        lastPayDate = std::max(lastPayDate, date);
        lastPayAmount = -paid;
        w.Add(proclog::kTable, p);
        summary->ledgerEntries++;
      }
      if (chance(10)) {
        int32_t adjust = -(500 + pick(2000));
        Record a = entry(head, 'Z', date, adjust);
        U8(a, proclog::TransKind, static_cast<uint8_t>(chance(50) ? 2 : 7));
        U8(a, proclog::TransSubType, static_cast<uint8_t>(1 + pick(3)));
        age(date, adjust);
        w.Add(proclog::kTable, a);
        summary->ledgerEntries++;
      }
    }

    // Aging of the family's guarantor
    Record ag = New(aging::kSize);
    I32(ag, aging::GuarantorId, head);
    I32(ag, aging::Aging0To30, buckets[0]);
    I32(ag, aging::Aging31To60, buckets[1]);
    I32(ag, aging::Aging61To90, buckets[2]);
    I32(ag, aging::AgingOver90, buckets[3]);
    I32(ag, aging::AgingDate, today);
    I32(ag, aging::LastPaymentDate, lastPayDate);
    I32(ag, aging::LastPaymentAmount, lastPayAmount);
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
      I32(a, appt::ApptDate, chance(10) ? 0 : today - 90 + pick(180));
      Chars(a, appt::OperatoryId, chance(50) ? "OP1" : "OP2");
      Chars(a, appt::ProviderId, providers[pick(3)]);
      I32(a, appt::PatientId, familyPatients[m]);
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

  w.CloseAll();
  if (w.ok) {
    for (const auto& [name, planter] : DemoPlanters()) {
      DemoPlantContext context;
      context.session = w.session;
      context.seed = seed ^ NameHash(name);
      context.today = today;
      context.summary = summary;
      context.families = size.families;
      if (!planter(context, error)) {
        w.ok = false;
        break;
      }
    }
  }
  CDB_EndSession(w.session);
  return w.ok;
}

bool RegisterDemoPlanter(const char* name, DemoPlanter planter) {
  DemoPlanters()[name] = planter;
  return true;
}
