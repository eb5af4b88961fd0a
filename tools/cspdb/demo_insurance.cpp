// Demo faults for the insurance utilities: insurance ids that name missing
// subscriber records, subscriber records of a deleted plan, plans nobody
// uses (with documents), a holder in another family, a Self coverage held
// by someone else, subscriber records nobody names, stale deductible and
// benefit totals, and referral links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "platform/engine/include/engine_admin.h"
#include "tools/cspdb/demo_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t Get(const Bytes& r, int offset) { return rec::GetI32(r.data(), r.size(), offset); }
void Set(Bytes& r, int offset, int32_t v) { rec::SetI32(r.data(), r.size(), offset, v); }

// A copy of the fields as they were before planting. Later updates change only the stored record,
// so these values go stale for a patient who has been given a fault.
struct Patient {
  int32_t id, family, prInsId, scInsId;
  uint8_t relation;
};

// Holds the four table handles, the random generator and the first failure for one run. Open must
// come before the methods that read or write records, and Close after the last of them. The
// planting loops stop as soon as ok is false.
struct Planter {
  DemoPlantContext& context;
  std::string* error;
  std::mt19937 random;
  bool ok = true;
  CDB_HANDLE patients = 0, subscribers = 0, plans = 0, totals = 0;

  // Returns false in each case, so that a step can be written as "done || Fail(...)". Only the
  // first failure sets the message; later ones that follow from it do not replace it.
  bool Fail(const std::string& what) {
    if (ok)
      *error = "insurance faults: " + what + " (error " +
               std::to_string(CDB_GetLastErrorNum(context.session)) + ")";
    ok = false;
    return false;
  }

  bool Open() {
    patients = CDB_OpenFile(context.session, pat::kTable);
    subscribers = CDB_OpenFile(context.session, insured::kTable);
    plans = CDB_OpenFile(context.session, insplan::kTable);
    totals = CDB_OpenFile(context.session, totals::kTable);
    return (patients != 0 && subscribers != 0 && plans != 0 && totals != 0) ||
           Fail("cannot open the tables");
  }

  void Close() {
    for (CDB_HANDLE h : {patients, subscribers, plans, totals})
      if (h != 0) CDB_CloseFile(h);
  }

  // Reads a record by its 4-byte id on the first index, changes and
  // rewrites it.
  bool Update(CDB_HANDLE handle, int index, int size, int32_t id,
              const std::function<void(Bytes&)>& change) {
    // The find gets a zeroed 16-byte key with the id in its first four bytes, and the record a
    // zeroed buffer 64 bytes larger than its size.
    Bytes r(static_cast<size_t>(size) + 64, 0);
    uint8_t key[16] = {};
    rec::SetI32(key, sizeof key, 0, id);
    if (!CDB_FindRec(handle, index, key, r.data()))
      return Fail("cannot read " + std::to_string(id));
    // The write below passes no key and relies on the record just found. The change function
    // should therefore edit only the bytes and not move this handle to another record.
    change(r);
    return CDB_WriteRec(handle, r.data()) != 0 || Fail("cannot rewrite " + std::to_string(id));
  }

  bool UpdatePatient(int32_t id, const std::function<void(Bytes&)>& change) {
    return Update(patients, pat::kTable + 1, pat::kSize, id, change);
  }

  // The caller chooses the id, and the plan is not looked up. This lets a fault name a plan that
  // does not exist, or give a record an id that patients can be pointed to.
  bool AddSubscriber(int32_t id, int32_t plan, int32_t holder) {
    Bytes s(insured::kSize, 0);
    Set(s, insured::SubscriberId, id);
    Set(s, insured::InsPlanId, plan);
    Set(s, insured::InsuredPatientId, holder);
    return CdbAddRecordKeepId(subscribers, s.data(), 0) != 0 || Fail("cannot add a subscriber");
  }

  // Reads all patients into memory before any fault is planted, so no update happens in the middle
  // of a walk through the index.
  std::vector<Patient> ReadPatients() {
    std::vector<Patient> all;
    Bytes r(pat::kSize + 64, 0);
    for (bool more = CDB_FirstRec(patients, pat::kTable + 1, r.data()) != 0; more;
         more = CDB_NextRec(patients, pat::kTable + 1, r.data()) != 0)
      all.push_back({Get(r, pat::PatientId), Get(r, pat::FamilyId), Get(r, pat::PrInsID),
                     Get(r, pat::ScInsID), rec::GetU8(r.data(), r.size(), pat::PrimaryRelation)});
    return all;
  }

  int32_t HolderOf(int32_t subscriberId) {
    Bytes s(insured::kSize + 64, 0);
    uint8_t key[16] = {};
    rec::SetI32(key, sizeof key, 0, subscriberId);
    // A missing subscriber gives 0 and is not a failure, so a search that calls this just moves on
    // to another patient.
    if (!CDB_FindRec(subscribers, insured::kTable + 1, key, s.data())) return 0;
    return Get(s, insured::InsuredPatientId);
  }

  // A plan nobody uses, with a document the document utilities keep for it.
  bool AddUnusedPlan(const std::string& carrier, const std::string& documents) {
    Bytes p(insplan::kSize, 0);
    rec::SetText(p.data(), p.size(), insplan::CarrierName, insplan::CarrierNameWidth, carrier);
    rec::SetText(p.data(), p.size(), insplan::GroupPlanName, insplan::GroupPlanNameWidth,
                 "Closed group");
    rec::SetU8(p.data(), p.size(), insplan::BenefitRenewalMonth, 1);
    if (!CDB_AddRec(plans, p.data())) return Fail("cannot add a plan");
    // Here the engine assigns the id, unlike for subscribers, and it is read back from the buffer
    // after the add. The file name and the index line both depend on it.
    const std::string id = std::to_string(Get(p, insplan::InsPlanId));
    const std::string file = "plan" + id + ".txt";
    // Four fields separated by tabs. For plan 57 of Harbor Mutual the line holds 4, 57, plan57.txt
    // and "Harbor Mutual fee contract".
    const std::string line = "4\t" + id + "\t" + file + "\t" + carrier + " fee contract\n";
    // Opened for appending, so that the lines of plans added before stay in the index. The
    // document itself is truncated instead, as it belongs to one plan.
    int fd = open((documents + "/index.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return Fail("cannot write the document index");
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    fd = open((documents + "/" + file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      const std::string text = carrier + " fee contract\n";
      // The write comes before "&& written", so the document is written even when the index line
      // failed, and that earlier failure still counts.
      written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && written;
      close(fd);
    }
    return (fd >= 0 && written) || Fail("cannot write a document");
  }

  // The month-end totals of last month, so that the recalculation may run.
  bool CloseLastMonth() {
    int y = 0, m = 0, d = 0;
    if (!rec::CalendarDate(context.today, &y, &m, &d)) return Fail("no date for today");
    // In January the month drops to 0 and becomes December of the year before.
    if (--m == 0) {
      m = 12;
      --y;
    }
    Bytes t(totals::kSize, 0);
    rec::SetU16(t.data(), t.size(), totals::Kind, 1);
    rec::SetU16(t.data(), t.size(), totals::Month, static_cast<uint16_t>(m));
    rec::SetU16(t.data(), t.size(), totals::Year, static_cast<uint16_t>(y));
    return CdbAddRecordKeepId(totals, t.data(), 0) != 0 || Fail("cannot add month-end totals");
  }

  // Plants the faults in a fixed order from one list of patients. Each fault chooses patients that
  // no earlier one has taken, so faults do not overlap on a patient, and the order of the random
  // draws is part of the result for a seed.
  bool Plant() {
    if (!Open()) return false;
    std::vector<Patient> all = ReadPatients();
    if (all.size() < 20) return Fail("too few patients");
    // Gives 0 to n - 1, and n must be above 0.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    // The marks are never cleared during a run. A further fault placed here uses up patients that
    // the later ones would otherwise find.
    std::vector<bool> used(all.size(), false);
    // A patient not used by another fault yet, matching `wanted`.
    auto choose = [&](const std::function<bool(const Patient&)>& wanted) -> int {
      // Tries patients at random and does not scan the list. A condition that very few patients
      // meet can therefore fail after 4000 tries although one exists.
      for (int tries = 0; tries < 4000; ++tries) {
        int i = pick(static_cast<int>(all.size()));
        if (!used[static_cast<size_t>(i)] && wanted(all[static_cast<size_t>(i)])) {
          used[static_cast<size_t>(i)] = true;
          return i;
        }
      }
      Fail("no patient fits");
      // Index 0 keeps the caller's subscript in range, as the list is not empty. The failure
      // itself is carried by ok, which ends the loop.
      return 0;
    };
    // The lambda shares its name with the namespace of the subscriber layout. insured::kTable
    // still finds the namespace, because a name before :: is not looked up among variables.
    auto insured = [](const Patient& p) { return p.prInsId != 0; };
    auto uninsured = [](const Patient& p) { return p.prInsId == 0 && p.scInsId == 0; };
    DemoSummary& summary = *context.summary;
    // A larger practice has each fault as often again for every further
    // demo-sized share of families; copy c of an id beyond the first gets
    // another million.
    auto copies = [&](int count) { return context.Scaled(count); };
    // With base 960001 and count 3, i = 0 to 2 give 960001 to 960003, and i = 4 gives 960002 +
    // 1000000 = 1960002. The count must be the unscaled one, or the copies would not start again
    // at the base.
    auto id = [](int32_t base, int i, int count) {
      return base + i % count + 1000000 * (i / count);
    };
    auto line = [](int count, const char* text) { return std::to_string(count) + text; };
    // Members of each family, so a family's size is not looked up by a walk.
    std::map<int32_t, std::vector<int32_t>> members;
    for (const Patient& m : all) members[m.family].push_back(m.id);

    // Insurance ids naming subscriber records that do not exist.
    for (int i = 0; i < copies(3) && ok; ++i) {
      // The patient has no primary or secondary insurance, so the missing third id is the only one
      // of the three that is set.
      const Patient& p = all[static_cast<size_t>(choose(uninsured))];
      UpdatePatient(p.id, [&](Bytes& r) { Set(r, pat::ThirdInsId, id(960001, i, 3)); });
    }
    for (int i = 0; i < copies(1) && ok; ++i) {
      const Patient& p = all[static_cast<size_t>(choose(insured))];
      UpdatePatient(p.id, [&](Bytes& r) {
        // Replaces whatever secondary id the patient had. The deductible set with it leaves an
        // amount that hangs on the missing record.
        Set(r, pat::ScInsID, id(960010, i, 1));
        Set(r, pat::SecondaryDedUsed, 2500);
      });
    }
    summary.faults.push_back(line(copies(3) + copies(1),
                                  " patients whose insurance ids name missing subscriber records "
                                  "(Run > Check Insurance Plans)"));

    // Secondary coverage through a plan that was deleted.
    for (int i = 0; i < copies(2) && ok; ++i) {
      const Patient& p = all[static_cast<size_t>(choose(insured))];
      // The subscriber is added first and the patient linked only if that worked. Both use the
      // same id, so the link leads to a real record, and only its plan 999901 is missing.
      if (AddSubscriber(id(961001, i, 2), 999901, p.id))
        UpdatePatient(p.id, [&](Bytes& r) {
          Set(r, pat::ScInsID, id(961001, i, 2));
          rec::SetU8(r.data(), r.size(), pat::SecondaryRelation, 1);
        });
    }
    summary.faults.push_back(
        line(copies(2),
             " subscriber records whose insurance plan was deleted (Run > Check Insurance "
             "Plans)"));

    // Plans nobody uses, each with a document.
    const char* base = CDB_GetDataFileName(insplan::kTable);
    std::string documents = base != nullptr ? std::string(base) : std::string();
    // The folder lies beside the plan table's data file: everything from the last slash on is cut
    // off and "/documents" is put in its place.
    documents = documents.substr(0, documents.find_last_of('/')) + "/documents";
    // The result is not tested because the folder may already exist. If it could not be made,
    // opening the index in AddUnusedPlan fails and reports it.
    mkdir(documents.c_str(), 0700);
    for (int c = 0; c < copies(1) && ok; ++c) {
      std::string copy;
      // The first pair of plans keeps the plain names, and the next gets " 2", as in "Harbor
      // Mutual 2".
      if (c > 0) copy.append(" ").append(std::to_string(c + 1));
      if (ok) AddUnusedPlan("Sunrise Dental Trust" + copy, documents);
      if (ok) AddUnusedPlan("Harbor Mutual" + copy, documents);
    }
    summary.faults.push_back(line(2 * copies(1),
                                  " insurance plans no subscriber or claim uses, with their "
                                  "documents (Run > Check Insurance Plans)"));

    // A spouse insured through the head of another family.
    for (int c = 0; c < copies(1) && ok; ++c) {
      const Patient& p = all[static_cast<size_t>(
          choose([](const Patient& q) { return q.prInsId != 0 && q.relation == 3; }))];
      // The other holder is marked as used too, so the Self fault below cannot choose the same
      // patient and change who holds this coverage.
      const Patient& other = all[static_cast<size_t>(
          choose([&](const Patient& q) { return q.relation == 1 && q.family != p.family; }))];
      UpdatePatient(p.id, [&](Bytes& r) {
        Set(r, pat::PrInsID, other.prInsId);
        rec::SetU8(r.data(), r.size(), pat::PrimaryRelation, 2);
      });
    }
    summary.faults.push_back(line(copies(1),
                                  " patient whose insurance holder belongs to another family (Run "
                                  "> Check Insurance Links)"));

    // A Self coverage whose subscriber record names another family member.
    for (int c = 0; c < copies(1) && ok; ++c) {
      // The head must be the holder on record now, or the change would not create the mismatch,
      // and the family needs a second member to name instead. The lookup in the database comes
      // last in its condition, after the cheap tests.
      const Patient& head = all[static_cast<size_t>(choose([&](const Patient& q) {
        if (q.relation != 1 || q.id != q.family || HolderOf(q.prInsId) != q.id) return false;
        return members[q.family].size() > 1;
      }))];
      int32_t member = 0;
      // The last member other than the head wins. The family has more than one, so member does not
      // stay 0.
      for (int32_t m : members[head.family])
        if (m != head.id) member = m;
      // Only the subscriber record changes. The patient's own record still says Self and still
      // names this subscriber.
      Update(subscribers, insured::kTable + 1, insured::kSize, head.prInsId,
             [&](Bytes& r) { Set(r, insured::InsuredPatientId, member); });
    }
    summary.faults.push_back(line(copies(1),
                                  " patient insured as Self whose subscriber record names another "
                                  "holder (Run > Check Insurance Links)"));

    // Subscriber records no member of the holder's family names.
    for (int i = 0; i < copies(3) && ok; ++i) {
      const Patient& p = all[static_cast<size_t>(choose(insured))];
      Bytes s(insured::kSize + 64, 0);
      uint8_t key[16] = {};
      rec::SetI32(key, sizeof key, 0, p.prInsId);
      // The new record takes the plan of the patient's real coverage, so that its plan is not a
      // second fault. If that coverage cannot be read, the plan is 0.
      int32_t plan = CDB_FindRec(subscribers, insured::kTable + 1, key, s.data())
                         ? Get(s, insured::InsPlanId)
                         : 0;
      // No patient is updated afterwards, and that is the fault: the holder exists, but nobody's
      // insurance id names the new record.
      AddSubscriber(id(962001, i, 3), plan, p.id);
    }
    summary.faults.push_back(line(copies(3),
                                  " subscriber records no family member names (Run > Delete "
                                  "Unlinked Subscriber Record)"));

    // Deductible and benefit totals that no claim backs.
    for (int i = 0; i < copies(5) && ok; ++i) {
      const Patient& p = all[static_cast<size_t>(choose(insured))];
      UpdatePatient(p.id, [&](Bytes& r) {
        // The deductible falls between 5000 and 9900 and the benefit between 12000 and 21900, both
        // in steps of 100. Each has its own statement, which fixes the order of the two draws.
        Set(r, pat::PrimaryDedUsed, 5000 + 100 * pick(50));
        Set(r, pat::PrimaryBenUsed, 12000 + 100 * pick(100));
        Set(r, pat::PrimaryPrevDedUsed, 2500);
      });
      if (ok)
        Update(subscribers, insured::kTable + 1, insured::kSize, p.prInsId,
               [&](Bytes& r) { Set(r, insured::DedUsed, 7500); });
    }
    // Done once after the loop, not per patient, as one record closes the month for the whole
    // practice.
    if (ok) CloseLastMonth();
    summary.faults.push_back(line(copies(5),
                                  " patients and their subscriber records with stale deductible "
                                  "and benefit totals, last month closed (Run > Recalculate Ins "
                                  "Deductibles/Benefits)"));

    // Referral links.
    for (int i = 0; i < copies(6) && ok; ++i) {
      const Patient& p = all[static_cast<size_t>(choose([](const Patient&) { return true; }))];
      UpdatePatient(p.id, [&](Bytes& r) {
        // Fills every byte of the field with a value from 1 to 200. Adding 1 keeps out zero, so no
        // byte looks empty, and the largest value still fits in a byte.
        for (int b = 0; b < pat::ReferralLinksWidth; ++b)
          rec::SetU8(r.data(), r.size(), pat::ReferralLinks + b,
                     static_cast<uint8_t>(1 + pick(200)));
      });
    }
    summary.faults.push_back(
        line(copies(6), " patients with referral links (hidden command 91, Clear Referrals)"));

    // Also reached when a fault failed, because the loops above end on ok and do not return.
    Close();
    return ok;
  }
};

bool PlantInsuranceFaults(DemoPlantContext& context, std::string* error) {
  // Only the first three members are given, in the order they are declared. ok and the handles
  // take their defaults, so a new member placed before random would shift these values.
  Planter planter{context, error, std::mt19937(context.seed)};
  return planter.Plant();
}

}  // namespace

CSPDB_DEMO_PLANTER("insurance", PlantInsuranceFaults);
