// Faults of the address, employer and state records for the demo practice:
// families split over several address records, shared records with wrong
// pointer counts, a patient on a deleted address id, a referral on a
// family's record, unused addresses, unused employers, an employer only an
// insurance plan names, mistyped and lower-case states and a household whose
// members point at an empty record.
#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "platform/engine/include/engine_admin.h"
#include "tools/cspdb/demo_data.h"

namespace {

using Record = std::vector<uint8_t>;

struct Tables {
  CDB_SESSION session;
  std::map<int, CDB_HANDLE> handles;
  std::string* error;
  bool ok = true;

  CDB_HANDLE Handle(int table) {
    auto it = handles.find(table);
    if (it != handles.end()) return it->second;
    CDB_HANDLE h = CDB_OpenFile(session, table);
    if (h == 0) Fail("open", table);
    handles[table] = h;
    return h;
  }
  void Fail(const char* what, int table) {
    if (!ok) return;
    ok = false;
    *error = std::string("demo addresses: cannot ") + what + " table " + std::to_string(table) +
             " (error " + std::to_string(CDB_GetLastErrorNum(session)) + ")";
  }
  // Adds a record whose id the engine gives; returns that id.
  int32_t AddSerial(int table, Record& r, int idOffset) {
    CDB_HANDLE h = Handle(table);
    if (!ok) return 0;
    if (!CDB_AddRec(h, r.data())) Fail("add to", table);
    return rec::GetI32(r.data(), r.size(), idOffset);
  }
  void Add(int table, Record& r) {
    CDB_HANDLE h = Handle(table);
    if (!ok) return;
    if (!CdbAddRecordKeepId(h, r.data(), 0)) Fail("add to", table);
  }
  // Rewrites the record found by its 32-bit key on index `key`.
  void Rewrite(int table, int key, int32_t id, const Record& r) {
    CDB_HANDLE h = Handle(table);
    if (!ok) return;
    Record current(r.size(), 0);
    if (!CDB_FindRec(h, key, &id, current.data()) || !CDB_WriteRec(h, r.data()))
      Fail("rewrite in", table);
  }
  void CloseAll() {
    for (auto& [table, h] : handles)
      if (h != 0) CDB_CloseFile(h);
  }
};

int32_t Get(const Record& r, int offset) { return rec::GetI32(r.data(), r.size(), offset); }
void Set(Record& r, int offset, int32_t v) { rec::SetI32(r.data(), r.size(), offset, v); }
void SetText(Record& r, int offset, int width, const std::string& t) {
  rec::SetText(r.data(), r.size(), offset, width, t);
}

std::vector<Record> ReadAll(Tables& t, int table, int size) {
  std::vector<Record> all;
  CDB_HANDLE h = t.Handle(table);
  if (!t.ok) return all;
  Record r(static_cast<size_t>(size), 0);
  for (int more = CDB_FirstRec(h, 0, r.data()); more != 0; more = CDB_NextRec(h, 0, r.data()))
    all.push_back(r);
  return all;
}

bool PlantAddressFaults(DemoPlantContext& context, std::string* error) {
  Tables t{context.session, {}, error};
  std::mt19937 random(context.seed);
  std::vector<std::string>& faults = context.summary->faults;

  // Families of at least two members, in family order, with their members.
  std::map<int32_t, std::vector<Record>> families;
  for (Record& p : ReadAll(t, pat::kTable, pat::kSize))
    families[Get(p, pat::FamilyId)].push_back(p);
  std::vector<int32_t> larger;
  for (auto& [family, members] : families)
    if (members.size() >= 2 && Get(members[0], pat::PatientId) == family) larger.push_back(family);
  std::shuffle(larger.begin(), larger.end(), random);
  if (larger.size() < 10) {
    *error = "demo addresses: too few families to plant the address faults";
    return false;
  }
  std::map<int32_t, Record> addresses;
  for (Record& a : ReadAll(t, address::kTable, address::kSize))
    addresses[Get(a, address::AddressId)] = a;
  size_t next = 0;
  auto addressOf = [&](int32_t family) -> Record& {
    return addresses[Get(families[family][0], pat::AddressId)];
  };

  // Three families whose second member has a copy of the family's address,
  // typed in capitals.
  for (int i = 0; i < 3 && t.ok; ++i) {
    int32_t family = larger[next++];
    Record copy = addressOf(family);
    std::string street =
        rec::GetText(copy.data(), copy.size(), address::Street, address::StreetWidth);
    for (char& c : street) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SetText(copy, address::Street, address::StreetWidth, street);
    copy[address::PtrCount] = 1;
    Set(copy, address::AddressId, 0);
    int32_t id = t.AddSerial(address::kTable, copy, address::AddressId);
    Record member = families[family][1];
    Set(member, pat::AddressId, id);
    t.Rewrite(pat::kTable, pat::kTable + 1, Get(member, pat::PatientId), member);
  }
  faults.push_back(
      "3 families with a member on a duplicate of the family's address record (Run > Check "
      "Address, Fix Family Address Links)");

  // A household whose other members point at an empty record.
  {
    int32_t family = larger[next++];
    Record empty(address::kSize, 0);
    empty[address::PtrCount] = static_cast<uint8_t>(families[family].size() - 1);
    int32_t id = t.AddSerial(address::kTable, empty, address::AddressId);
    for (size_t m = 1; m < families[family].size() && t.ok; ++m) {
      Record member = families[family][m];
      Set(member, pat::AddressId, id);
      t.Rewrite(pat::kTable, pat::kTable + 1, Get(member, pat::PatientId), member);
    }
  }
  faults.push_back(
      "1 household whose members point at an empty address record (Run > Check Address, Attach "
      "Pat To Guar Addr)");

  // Two families on one record: the second family moves onto the first's.
  for (int i = 0; i < 2 && t.ok; ++i) {
    int32_t first = larger[next++];
    int32_t second = larger[next++];
    int32_t id = Get(families[first][0], pat::AddressId);
    for (Record member : families[second]) {
      Set(member, pat::AddressId, id);
      t.Rewrite(pat::kTable, pat::kTable + 1, Get(member, pat::PatientId), member);
    }
  }
  faults.push_back("2 address records shared by two families (Run > Check Address, Fix Addresses)");

  // Wrong pointer counts on four records.
  int wrong = 0;
  for (auto& [id, record] : addresses) {
    if (wrong == 4 || !t.ok) break;
    if (random() % 8 != 0) continue;
    record[address::PtrCount] = static_cast<uint8_t>(record[address::PtrCount] + 3);
    t.Rewrite(address::kTable, address::kTable + 1, id, record);
    ++wrong;
  }
  faults.push_back(std::to_string(wrong) +
                   " address records with a wrong pointer count (Run > Check Address, Reset "
                   "PtrCount)");

  // A patient whose address record was deleted: the id names nothing.
  {
    Record member = families[larger[next++]][1];
    Set(member, pat::AddressId, 900000);
    t.Rewrite(pat::kTable, pat::kTable + 1, Get(member, pat::PatientId), member);
  }
  faults.push_back(
      "1 patient on a deleted address id (Run > Check Address, Reset PtrCount creates a blank "
      "record)");

  // Referrals: one doctor on a family's record, one with a record of its
  // own, and one of kind 3 whose record only the referral uses.
  {
    Record own(address::kSize, 0);
    SetText(own, address::Street, address::StreetWidth, "2200 Medical Center Dr");
    SetText(own, address::City, 26, "Springfield");
    SetText(own, address::State, address::StateWidth, "IL");
    int32_t ownId = t.AddSerial(address::kTable, own, address::AddressId);
    Record office(address::kSize, 0);
    SetText(office, address::Street, address::StreetWidth, "18 Courthouse Sq");
    SetText(office, address::City, 26, "Riverton");
    SetText(office, address::State, address::StateWidth, "WI");
    int32_t officeId = t.AddSerial(address::kTable, office, address::AddressId);
    struct Referral {
      uint8_t kind;
      int32_t id;
      const char* title;
      const char* first;
      const char* last;
      int32_t address;
    } referrals[] = {
        {1, 9001, "Dr.", "Helen", "Marsh", Get(families[larger[next++]][0], pat::AddressId)},
        {2, 9002, "Dr.", "Victor", "Osei", ownId},
        {3, 9003, "", "Carla", "Reyes", officeId},
    };
    for (const Referral& r : referrals) {
      Record record(referral::kSize, 0);
      record[referral::ReferralKind] = r.kind;
      Set(record, referral::ReferralId, r.id);
      SetText(record, referral::Title, referral::TitleWidth, r.title);
      SetText(record, referral::FirstName, referral::FirstNameWidth, r.first);
      SetText(record, referral::LastName, referral::LastNameWidth, r.last);
      Set(record, referral::AddressId, r.address);
      t.Add(referral::kTable, record);
    }
  }
  faults.push_back(
      "1 referring doctor on a family's address record (Run > Check Address repairs it on every "
      "run)");

  // Address records nobody uses.
  const char* const unused[] = {"41 Old Mill Rd", "7 Quarry Ln", ""};
  for (const char* street : unused) {
    Record r(address::kSize, 0);
    SetText(r, address::Street, address::StreetWidth, street);
    r[address::PtrCount] = 1;
    t.AddSerial(address::kTable, r, address::AddressId);
  }
  faults.push_back(
      "3 address records nobody uses (Run > Check Address, Delete unused add.; the record only a "
      "referral uses stays)");

  // Employers: two nobody names, one only an insurance plan names.
  for (const char* name : {"Bright Smiles Staffing", "Northside Bakery"}) {
    Record r(employer::kSize, 0);
    r[employer::EmployerKind] = 1;
    SetText(r, employer::Name, employer::NameWidth, name);
    t.AddSerial(employer::kTable, r, employer::EmployerId);
  }
  {
    Record r(employer::kSize, 0);
    r[employer::EmployerKind] = 1;
    SetText(r, employer::Name, employer::NameWidth, "Harbor Freight Lines");
    int32_t id = t.AddSerial(employer::kTable, r, employer::EmployerId);
    Record plan(insplan::kSize, 0);
    Set(plan, insplan::EmployerId, id);
    SetText(plan, insplan::CarrierName, insplan::CarrierNameWidth, "United Concordia");
    SetText(plan, insplan::GroupPlanName, insplan::GroupPlanNameWidth, "Harbor Freight Plan");
    SetText(plan, insplan::State, insplan::StateWidth, "LI");
    t.AddSerial(insplan::kTable, plan, insplan::InsPlanId);
  }
  faults.push_back(
      "2 employers no patient or plan names (Run > Check Employers; the employer only an "
      "insurance plan names stays)");

  // States: "IL" mistyped as "LI" on two addresses and the new plan, and
  // two addresses with a lower-case state.
  int mistyped = 0, lower = 0;
  for (auto& [id, record] : addresses) {
    if (!t.ok || (mistyped == 2 && lower == 2)) break;
    std::string state =
        rec::GetText(record.data(), record.size(), address::State, address::StateWidth);
    Record current(address::kSize, 0);
    CDB_HANDLE h = t.Handle(address::kTable);
    int32_t key = id;
    if (!t.ok || !CDB_FindRec(h, address::kTable + 1, &key, current.data())) continue;
    if (state == "IL" && mistyped < 2) {
      SetText(current, address::State, address::StateWidth, "LI");
      ++mistyped;
    } else if (state == "WI" && lower < 2) {
      SetText(current, address::State, address::StateWidth, "wi");
      ++lower;
    } else {
      continue;
    }
    if (!CDB_WriteRec(h, current.data())) t.Fail("rewrite in", address::kTable);
  }
  faults.push_back(std::to_string(mistyped) +
                   " addresses and 1 insurance plan with the state \"IL\" mistyped as \"LI\" "
                   "(command 60, Change Data Base (State), LI to IL)");
  faults.push_back(std::to_string(lower) +
                   " addresses with the lower-case state \"wi\", which command 60 leaves as they "
                   "are: it matches only \"WI\"");

  t.CloseAll();
  return t.ok;
}

}  // namespace

CSPDB_DEMO_PLANTER("address", PlantAddressFaults);
