// Family address links: the two family-level address repairs the Check
// Address dialog starts. Attach gives each family member whose address
// record is empty the head of household's record; Fix Family Address Links
// moves members with a blank or a duplicate record onto one shared record,
// keeps the pointer counts in step and deletes a record once nothing points
// to it any more, logging each move to the family links file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/record_buffer.h"
#include "framework/report.h"
#include "utilities/utilities.h"

namespace {

// Room the household table is given at the start; it grows past it.
constexpr size_t kHouseholdStart = 30000;
constexpr int kReadTries = 6;

void Say(HWND owner, const char* text) { MessageBox(owner, text, "", MB_OK); }

// ---------------------------------------------------------------------------
// Attach members with an empty record to the head of household's record
// ---------------------------------------------------------------------------
struct Household {
  int32_t family;
  int32_t patient;
  int32_t address;
  uint8_t head;
  std::string name;
  int32_t position;  // the patient's place in the data file
};

// The attach's report: the Check Address error file, already started.
const ReportFile* g_attachReport = nullptr;

bool IsAttachHead(const Record& p) {
  return p[pat::GuarantorFlag] == 1 && p[pat::HeadOfHouseholdFlag] == 1 &&
         I32(p, pat::GuarantorId) == I32(p, pat::FamilyId) &&
         I32(p, pat::FamilyId) == I32(p, pat::PatientId);
}

// A read of the family walk, read again while the index changed under it.
int ReadFamilyWalk(bool first, Record& patient) {
  int status = 0;
  for (int tries = 0; tries < kReadTries; ++tries) {
    status = first ? FRSREC(FN_PAT_IDX3, patient.data()) : NXTREC(FN_PAT_IDX3, patient.data());
    if (status == 0 || isamError != CDB_ERR_INDEX_CHANGED) break;
  }
  return status;
}

bool IsEmptyAddress(const Record& a) {
  return a[address::Street] == 0 && a[address::City] == 0 && a[address::State] == 0 &&
         a[address::Zip] == 0 && a[address::Phone] == 0;
}

// Reads the patient of a household entry from its place in the data file
// and makes it current; false when another record is there now.
bool ReadHouseholdPatient(const Household& entry, Record& patient) {
  return entry.position != 0 && REDREC(FN_PAT_DATA, entry.position, patient.data()) == 0 &&
         I32(patient, pat::PatientId) == entry.patient;
}

std::string AttachName(const Household& entry) {
  std::string name = entry.name;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Moves a member on an empty record to the head's record; false when the
// report line could not be written (the member is back on its record and
// the attach stops).
bool AttachMember(HWND owner, const Household& head, bool headRecordFound,
                  const Household& member) {
  Record record = RecordBuffer(address::kTable);
  Record patient = RecordBuffer(pat::kTable);
  int32_t addressId = member.address;
  char text[200];
  if (FindRecord(owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &addressId, 4, record.data()) == 0) {
    if (!IsEmptyAddress(record)) return true;
    if (!headRecordFound) {
      // A member is never linked to a record that is not there.
      snprintf(text, sizeof text,
               "Empty Address Record %ld - %s - Not Attached, Guar Address %ld Not Found\r\n",
               static_cast<long>(addressId), AttachName(member).c_str(),
               static_cast<long>(head.address));
      return AppendReportRaw(g_attachReport, text) != 0;
    }
    if (!ReadHouseholdPatient(member, patient)) {
      Say(owner, "Could not read lpTable[].PatId");
      return true;
    }
    Record changed = patient;
    SetI32(changed, pat::AddressId, head.address);
    if (WriteRecord(owner, &TD_PAT, FN_PAT_DATA, changed.data()) != 0) {
      Say(owner, "Could not write PatRec");
      return true;
    }
    snprintf(text, sizeof text, "Empty Address Record %ld - %s - Attached To Guar Address %ld\r\n",
             static_cast<long>(addressId), AttachName(member).c_str(),
             static_cast<long>(head.address));
    if (AppendReportRaw(g_attachReport, text)) return true;
    // The report cannot list the move: the member goes back to its record.
    if (ReadHouseholdPatient(member, patient) && I32(patient, pat::AddressId) == head.address) {
      SetI32(patient, pat::AddressId, addressId);
      WriteRecord(owner, &TD_PAT, FN_PAT_DATA, patient.data());
    }
    return false;
  }
  snprintf(text, sizeof text, "Could not read lpTable[].AddressID\n[%ld]%s",
           static_cast<long>(addressId), member.name.c_str());
  Say(owner, text);
  if (!ReadHouseholdPatient(member, patient)) {
    Say(owner, "Could not read PatId after Address error");
    return true;
  }
  int32_t current = I32(patient, pat::AddressId);
  Say(owner, FindRecord(owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &current, 4, record.data()) == 0
                 ? "Address read succeeded!"
                 : "Address still failed!");
  return true;
}

// Collects the patients in family order; false when the attach must not run.
bool CollectHouseholds(HWND owner, std::vector<Household>* table) {
  Record patient = RecordBuffer(pat::kTable);
  char text[128];
  int status = ReadFamilyWalk(true, patient);
  while (status == 0) {
    Household entry;
    entry.family = I32(patient, pat::FamilyId);
    entry.patient = I32(patient, pat::PatientId);
    entry.address = I32(patient, pat::AddressId);
    entry.head = IsAttachHead(patient) ? 1 : 0;
    entry.position = GETFPOS(FN_PAT_DATA);
    snprintf(text, sizeof text, "%s, %s %s",
             Text(patient, pat::LastName, pat::LastNameWidth).c_str(),
             Text(patient, pat::FirstName, pat::FirstNameWidth).c_str(),
             Text(patient, pat::MiddleInitial, pat::MiddleInitialWidth).c_str());
    entry.name = text;
    table->push_back(entry);
    if (CheckAbort()) return false;
    snprintf(text, sizeof text, "%ld", static_cast<long>(table->size() - 1));
    SetAbortLine(owner, text, 1);
    if (patient[pat::GuarantorFlag] == 1 && patient[pat::HeadOfHouseholdFlag] == 1 && !entry.head) {
      snprintf(text, sizeof text, "---HofH---\nP,F,G=[%ld,%ld,%ld]",
               static_cast<long>(entry.patient), static_cast<long>(entry.family),
               static_cast<long>(I32(patient, pat::GuarantorId)));
      if (MessageBox(owner, text, "", MB_OKCANCEL) != IDOK) return false;
    }
    status = ReadFamilyWalk(false, patient);
    if (status != 0 && isamError != CDB_ERR_NOT_FOUND) {
      snprintf(text, sizeof text, "NXTREC(FN_PAT_IDX3,&PatRec): %d %d", isamError, isamFileNum);
      Say(owner, text);
      return false;
    }
  }
  if (table->empty() && isamError != CDB_ERR_NOT_FOUND) {
    snprintf(text, sizeof text, "FRSREC(FN_PAT_IDX3,&PatRec): %d %d", isamError, isamFileNum);
    Say(owner, text);
    return false;
  }
  return !table->empty();
}

// ---------------------------------------------------------------------------
// Fix Family Address Links
// ---------------------------------------------------------------------------
constexpr const char* kLinksCaption = "Family Address Links";
HWND g_owner = nullptr;
ReportFile g_links = {"FAMILY ADDRESS RECORD LINKS", kTitleNone, "FamAddr.err"};
bool g_referralsOpen = false;
bool g_logFailed = false;

bool IsFixHead(const Record& p) {
  return p[pat::GuarantorFlag] == 1 && p[pat::HeadOfHouseholdFlag] == 1 &&
         I32(p, pat::PatientId) == I32(p, pat::GuarantorId);
}

struct AddressFields {
  std::string street, city, state, zip, phone;
};

// The five fields of a record; all empty when it cannot be read.
bool ReadAddress(int32_t id, AddressFields* fields) {
  Record record = RecordBuffer(address::kTable);
  *fields = {};
  if (FindRecord(g_owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &id, 4, record.data()) != 0) return false;
  fields->street = Text(record, address::Street, address::StreetWidth);
  fields->city = Text(record, address::City, address::CityWidth);
  fields->state = Text(record, address::State, address::StateWidth);
  fields->zip = Text(record, address::Zip, address::ZipWidth);
  fields->phone = Text(record, address::Phone, address::PhoneWidth);
  return true;
}

std::string Trimmed(const std::string& text, bool leading) {
  size_t end = text.find_last_not_of(' ');
  if (end == std::string::npos) return "";
  size_t begin = leading ? text.find_first_not_of(' ') : 0;
  return text.substr(begin, end + 1 - begin);
}

int IsBlankAddress(int32_t id) {
  if (id == 0) return 0;
  AddressFields f;
  if (!ReadAddress(id, &f)) return 1;
  for (const std::string* field : {&f.street, &f.city, &f.state, &f.zip, &f.phone})
    if (!Trimmed(*field, false).empty()) return 0;
  return 1;
}

bool SameText(const std::string& a, const std::string& b) {
  std::string x = Trimmed(a, true), y = Trimmed(b, true);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(x[i])) !=
        std::tolower(static_cast<unsigned char>(y[i])))
      return false;
  return true;
}

int IsDuplicateAddress(int32_t a, int32_t b) {
  if (a == 0 || b == 0) return 0;
  AddressFields x, y;
  ReadAddress(a, &x);
  ReadAddress(b, &y);
  return SameText(x.street, y.street) && SameText(x.city, y.city) && SameText(x.state, y.state) &&
                 SameText(x.zip, y.zip) && SameText(x.phone, y.phone)
             ? 1
             : 0;
}

// Whether any patient or referral still points to the record. Without the
// referral table nobody can tell, so the record counts as used.
bool StillPointedTo(int32_t id) {
  Record patient = RecordBuffer(pat::kTable);
  if (EQLREC(FN_PAT_IDX7, &id, patient.data()) == 0) return true;
  if (isamError != CDB_ERR_NOT_FOUND || !g_referralsOpen) return true;
  Record referral = RecordBuffer(referral::kTable);
  int status = FRSREC(FN_REFERRAL_IDX1, referral.data());
  while (status == 0) {
    if (I32(referral, referral::AddressId) == id) return true;
    status = NXTREC(FN_REFERRAL_IDX1, referral.data());
  }
  return isamError != CDB_ERR_NOT_FOUND;
}

int LogAddressChange(const Record& target, const Record& changed, int kind) {
  char text[256];
  snprintf(text, sizeof text,
           kind == 0
               ? ">>DUPLICATE Address Record<<\r\n  %s %s changed to %s %s's address record.\r\n"
               : ">>BLANK Address Record<<\r\n  %s %s changed to %s %s's address record.\r\n",
           Text(changed, pat::FirstName, pat::FirstNameWidth).c_str(),
           Text(changed, pat::LastName, pat::LastNameWidth).c_str(),
           Text(target, pat::FirstName, pat::FirstNameWidth).c_str(),
           Text(target, pat::LastName, pat::LastNameWidth).c_str());
  if (AppendReportRaw(&g_links, text)) return 1;
  g_logFailed = true;
  return 0;
}

// Reads a family member from its place in the data file and makes it
// current; false when another patient is there now.
bool ReadMember(int32_t position, int32_t patientId, Record& patient) {
  std::fill(patient.begin(), patient.end(), 0);
  return position != 0 && REDREC(FN_PAT_DATA, position, patient.data()) == 0 &&
         I32(patient, pat::PatientId) == patientId;
}

// Moves the patient read at `position` to the record `newId`.
int RelinkAddress(int32_t newId, const Record& patient, int32_t position) {
  int32_t oldId = I32(patient, pat::AddressId);
  int32_t patientId = I32(patient, pat::PatientId);
  Record record = RecordBuffer(address::kTable);
  if (FindRecord(g_owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &newId, 4, record.data()) != 0) return 0;
  record[address::PtrCount] = static_cast<unsigned char>(record[address::PtrCount] + 1);
  if (WriteRecord(g_owner, &TD_ADDRESS, FN_ADDRESS_DATA, record.data()) != 0) return 0;

  Record changed = RecordBuffer(pat::kTable);
  bool written = ReadMember(position, patientId, changed);
  if (written) {
    SetI32(changed, pat::AddressId, newId);
    written = WriteRecord(g_owner, &TD_PAT, FN_PAT_DATA, changed.data()) == 0;
  }
  if (!written) {
    if (FindRecord(g_owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &newId, 4, record.data()) == 0) {
      record[address::PtrCount] = static_cast<unsigned char>(record[address::PtrCount] - 1);
      WriteRecord(g_owner, &TD_ADDRESS, FN_ADDRESS_DATA, record.data());
    }
    char text[160];
    snprintf(text, sizeof text, "Could not fix the address record links for %s, %s (patient #%ld)",
             Text(patient, pat::LastName, pat::LastNameWidth).c_str(),
             Text(patient, pat::FirstName, pat::FirstNameWidth).c_str(),
             static_cast<long>(patientId));
    MessageBox(g_owner, text, "Writing Error", MB_OK);
    return 0;
  }
  // The old record goes only when nothing points to it any more, whatever
  // its count said; otherwise it keeps its lowered count.
  if (oldId != 0 &&
      FindRecord(g_owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &oldId, 4, record.data()) == 0) {
    uint8_t count = record[address::PtrCount];
    if (count > 0) --count;
    bool used = StillPointedTo(oldId);
    if (FindRecord(g_owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &oldId, 4, record.data()) == 0) {
      if (used) {
        record[address::PtrCount] = count;
        WriteRecord(g_owner, &TD_ADDRESS, FN_ADDRESS_DATA, record.data());
      } else {
        DeleteRecord(g_owner, &TD_ADDRESS, FN_ADDRESS_DATA);
      }
    }
  }
  return 1;
}

int FixOneFamily(int32_t family) {
  struct Pair {
    int32_t patient;
    int32_t address;
    int32_t position;  // the member's place in the data file
  };
  std::vector<Pair> pairs;
  Record head = RecordBuffer(pat::kTable);
  Record p = RecordBuffer(pat::kTable);
  Record q = RecordBuffer(pat::kTable);
  size_t headPlace = 0;
  int status = FRSSET(FN_PAT_IDX3, &family, p.data(), 4);
  while (status == 0) {
    if (IsFixHead(p)) {
      head = p;
      headPlace = pairs.size();
    }
    pairs.push_back({I32(p, pat::PatientId), I32(p, pat::AddressId), GETFPOS(FN_PAT_DATA)});
    status = NXTSET(FN_PAT_IDX3, p.data());
  }
  if (isamError != CDB_ERR_NOT_FOUND) return 0;
  if (pairs.size() < 2) return 1;
  if (headPlace != 0)
    std::rotate(pairs.begin(), pairs.begin() + headPlace, pairs.begin() + headPlace + 1);
  const int32_t headAddress = pairs[0].address;

  for (size_t i = 0; i + 1 < pairs.size(); ++i) {
    for (size_t j = i + 1; j < pairs.size(); ++j) {
      if (g_logFailed) return 1;
      // Fresh reads from each member's place, so that earlier changes are
      // seen and a patient sharing a member's id is never taken for it.
      if (!ReadMember(pairs[i].position, pairs[i].patient, p) ||
          !ReadMember(pairs[j].position, pairs[j].patient, q))
        continue;
      int32_t pAddress = I32(p, pat::AddressId);
      int32_t qAddress = I32(q, pat::AddressId);
      if (pAddress == qAddress) continue;
      if (IsBlankAddress(pAddress) && i != 0) {
        if (pAddress != headAddress && LogAddressChange(head, p, 1))
          RelinkAddress(headAddress, p, pairs[i].position);
        continue;
      }
      if (IsBlankAddress(qAddress)) {
        if (qAddress != headAddress && LogAddressChange(head, q, 1))
          RelinkAddress(headAddress, q, pairs[j].position);
        continue;
      }
      if (IsDuplicateAddress(pAddress, qAddress) && LogAddressChange(p, q, 0))
        RelinkAddress(pAddress, q, pairs[j].position);
    }
  }
  return 1;
}

}  // namespace

int AttachToGuarantorAddress(HWND owner, HINSTANCE instance, const ReportFile* report) {
  g_attachReport = report;
  if (!OpenTable(&TD_ADDRESS)) {
    Say(owner, "Cannot open Address_dat");
    return 0;
  }
  if (!OpenTable(&TD_PAT)) {
    Say(owner, "Cannot open Pat_dat");
    CloseTable(&TD_ADDRESS);
    return 0;
  }
  if (!OpenAbortDialog(owner, instance, "Abort Guar/Pat Addr Fix", 1)) {
    CloseTable(&TD_PAT);
    CloseTable(&TD_ADDRESS);
    return 0;
  }
  std::vector<Household> table;
  bool collected = false;
  try {
    table.reserve(kHouseholdStart);
    collected = CollectHouseholds(owner, &table);
  } catch (const std::bad_alloc&) {
    Say(owner, "GlobalAlloc Error 1");
  }
  char text[32];
  bool written = true;
  Record headRecord = RecordBuffer(address::kTable);
  for (size_t i = 0; collected && written && i < table.size(); ++i) {
    if (CheckAbort()) break;
    snprintf(text, sizeof text, "%ld", static_cast<long>(i));
    SetAbortLine(owner, text, 1);
    const Household& head = table[i];
    if (!head.head || head.address == 0) continue;
    int32_t headAddress = head.address;
    const bool headRecordFound =
        FindRecord(owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &headAddress, 4, headRecord.data()) == 0;
    // The table is in family order: the family's members lie around the head.
    size_t first = i;
    while (first > 0 && table[first - 1].family == head.family) --first;
    for (size_t j = first; written && j < table.size() && table[j].family == head.family; ++j)
      if (j != i) written = AttachMember(owner, head, headRecordFound, table[j]);
  }
  CloseAbortDialog(owner);
  CloseTable(&TD_ADDRESS);
  CloseTable(&TD_PAT);
  return 1;
}

int FixFamilyAddressLinks(HWND owner, HINSTANCE instance, const char* fileName) {
  g_owner = owner;
  g_logFailed = false;
  if (!OpenTable(&TD_PAT)) return 0;
  if (!OpenTable(&TD_ADDRESS)) {
    CloseTable(&TD_PAT);
    return 0;
  }
  SetReportName(&g_links, fileName, "FamAddr.err");
  if (!StartReport(&g_links)) {
    ShowReportFailure(owner, &g_links, kLinksCaption);
    CloseReport(&g_links);
    CloseTable(&TD_ADDRESS);
    CloseTable(&TD_PAT);
    return 0;
  }
  if (!OpenAbortDialog(owner, instance, "Family Address Links", 1)) {
    CloseReport(&g_links);
    CloseTable(&TD_ADDRESS);
    CloseTable(&TD_PAT);
    return 0;
  }
  g_referralsOpen = OpenTable(&TD_REFERRAL) != 0;
  SetAbortLine(owner, "Family Count", 0);
  int result = 0;
  long count = 0;
  char text[32];
  Record patient = RecordBuffer(pat::kTable);
  if (FRSREC(FN_PAT_IDX3, patient.data()) != 0) {
    result = isamError == CDB_ERR_NOT_FOUND ? 1 : 0;
  } else {
    for (;;) {
      if (CheckAbort()) break;
      ++count;
      if (IsFixHead(patient) && I32(patient, pat::AddressId) != 0) {
        int32_t position = GETFPOS(FN_PAT_DATA);
        FixOneFamily(I32(patient, pat::FamilyId));
        SETCURI(FN_PAT_DATA, position, patient.data(), pat::kSize);
      }
      if (g_logFailed) break;
      snprintf(text, sizeof text, "%ld", count);
      SetAbortLine(owner, text, 1);
      if (NXTREC(FN_PAT_IDX3, patient.data()) != 0) {
        result = isamError == CDB_ERR_NOT_FOUND ? 1 : 0;
        break;
      }
    }
  }
  CloseAbortDialog(owner);
  if (g_referralsOpen) CloseTable(&TD_REFERRAL);
  CloseTable(&TD_ADDRESS);
  CloseTable(&TD_PAT);
  if (g_logFailed || ReportFailed(&g_links)) {
    // The families after the failed line keep their records.
    ShowReportFailure(owner, &g_links, kLinksCaption);
    result = 0;
  }
  if (!CloseReport(&g_links)) result = 0;
  return result;
}
