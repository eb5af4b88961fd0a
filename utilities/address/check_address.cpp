// Check Address: checks the links between patients, referrals and the
// address table. A street address is stored once and shared by a family (and
// kept apart for each referral); the check finds ids that occur twice,
// records shared by two families or by a referral and a family, records
// nothing uses, patients on ids that name no record and pointer counts that
// are wrong, reports them and, on request, splits shared records, deletes
// unused ones, creates missing ones and rewrites the counts. Its dialog also
// starts the two family-level address repairs.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/record_buffer.h"
#include "framework/report.h"
#include "framework/table_walk.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kDefaultReport = "Address.err";
constexpr const char* kDefaultLinksFile = "FamAddr.err";
constexpr const char* kCaption = "Address Check";
constexpr int kLinksNameField = 49;
constexpr int kReportNameField = 50;
constexpr int kFixBox = 61;
constexpr int kDeleteUnusedBox = 62;
constexpr int kResetBox = 63;
constexpr int kCountReportBox = 64;
constexpr int kAttachBox = 65;
constexpr int kFamilyLinksBox = 66;
// Room the working tables are given at the start; they grow past it.
constexpr size_t kStartEntries = 30000;

HINSTANCE g_instance = nullptr;
ReportFile g_report = {"   Address Check - ", kTitleClock, "Address.err"};
char g_linksFile[kReportNameMax + 1] = "FamAddr.err";

// Options, set from the dialog's boxes at OK.
int g_fixDuplicates = 0;
int g_deleteUnused = 0;
int g_resetCounts = 0;
int g_countReport = 0;

// Working tables, parallel: the id of each address record met, the family
// first met on it, the referral (kind 1 or 2) first met on it, whether a
// referral of any kind points to it, and the record's place in the address
// data file (where its count is rewritten and where it is deleted). n
// entries are filled; the tables grow with the practice.
std::vector<int32_t> g_ids;
std::vector<int32_t> g_familyOwner;
std::vector<int32_t> g_referralOwner;
std::vector<unsigned char> g_referralUse;
std::vector<int32_t> g_positions;
size_t g_n = 0;

// Set when a report line could not be written: the run stops before its
// next change, so nothing is changed that the report cannot show. The
// message comes at the end of the run.
bool g_reportFailed = false;

// The error file the attach to the guarantor's address wrote its lines to
// while the dialog is open ("" none): the check goes on in that file rather
// than starting it again, so the lines of the patients moved stay.
char g_attachReport[kReportNameMax + 1] = "";

// Where each id was first filled in, so that a lookup does not read the
// table from its start (a practice has tens of thousands of addresses).
std::unordered_map<int32_t, long> g_firstPosition;

// Adds entry n for an address record at `position` of the data file; the
// caller fills in its owners.
size_t AddEntry(int32_t id, int32_t position) {
  g_ids.push_back(id);
  g_familyOwner.push_back(0);
  g_referralOwner.push_back(0);
  g_referralUse.push_back(0);
  g_positions.push_back(position);
  g_firstPosition.emplace(id, static_cast<long>(g_n));
  return g_n++;
}

// Position of an id among the n entries filled so far (its first); -1 when
// not there.
long FindId(int32_t id) {
  auto found = g_firstPosition.find(id);
  return found != g_firstPosition.end() ? found->second : -1;
}

// Reads the address record of entry i from its place in the data file and
// makes it current; false when it is no longer there with that id.
bool ReadEntry(size_t i, Record& record) {
  std::fill(record.begin(), record.end(), 0);
  return g_positions[i] != 0 && REDREC(FN_ADDRESS_DATA, g_positions[i], record.data()) == 0 &&
         I32(record, address::AddressId) == g_ids[i];
}

bool IsUsed(size_t i) {
  return g_familyOwner[i] != 0 || g_referralOwner[i] != 0 || g_referralUse[i] != 0;
}

bool Stopped() { return AbortFlag != 0 || g_reportFailed; }

// False when the line could not be written.
bool AppendAddressLine(const char* a, const char* b, const char* c) {
  std::string line = std::string(a) + b + c;
  if (AppendReportRaw(&g_report, line.c_str())) return true;
  g_reportFailed = true;
  return false;
}

void BottomLine(HWND owner, const char* format, long a, long b) {
  char text[48];
  snprintf(text, sizeof text, format, a, b);
  SetAbortLine(owner, text, 1);
}

std::string ReferralName(const Record& referral) {
  std::string name;
  for (auto [offset, width] : {std::pair{referral::Title, referral::TitleWidth},
                               std::pair{referral::FirstName, referral::FirstNameWidth},
                               std::pair{referral::MiddleName, referral::MiddleNameWidth}}) {
    std::string part = Text(referral, offset, width);
    if (!part.empty()) name += part + " ";
  }
  return name + Text(referral, referral::LastName, referral::LastNameWidth);
}

std::string PatientName(const Record& patient) {
  return Text(patient, pat::LastName, pat::LastNameWidth) + "," +
         Text(patient, pat::FirstName, pat::FirstNameWidth);
}

// Makes the walked patient current again by its place in the data file, so
// that the next NXTREC goes on after it even when another patient has the
// same id.
void RestorePatientWalk(int32_t position, const Record& walked) {
  SETCURI(FN_PAT_DATA, position, walked.data(), pat::kSize);
}

// ---------------------------------------------------------------------------
// Shared records
// ---------------------------------------------------------------------------
int ReportSharedAddress(HWND, const Record& patient, int32_t ownerFamily) {
  const int32_t position = GETFPOS(FN_PAT_DATA);
  const std::string first = "Same address record " + PatientName(patient) + " - ";
  const int32_t addressId = I32(patient, pat::AddressId);
  Record member = RecordBuffer(pat::kTable);
  if (FRSSET(FN_PAT_IDX3, &ownerFamily, member.data(), 4) != 0) {
    ShowMessage("WriteErr-FRSSET read error %d", isamError);
  } else {
    for (;;) {
      if (I32(member, pat::AddressId) == addressId) {
        AppendAddressLine(first.c_str(), PatientName(member).c_str(), "\r\n");
        break;
      }
      if (NXTSET(FN_PAT_IDX3, member.data()) != 0) {
        if (isamError == CDB_ERR_NOT_FOUND)
          AppendAddressLine(first.c_str(), "Not Found", "\r\n");
        else
          ShowMessage("DupAddress-NXTSET read error %d", isamError);
        break;
      }
    }
  }
  RestorePatientWalk(position, patient);
  return 1;
}

// Gives the patient's family its own copy of a record another family owns.
// The copy's pointer count is the number of members moved onto it.
int DupAddress(HWND owner, const Record& patient) {
  const int32_t position = GETFPOS(FN_PAT_DATA);
  int32_t oldId = I32(patient, pat::AddressId);
  int32_t family = I32(patient, pat::FamilyId);
  if (LKISAM(0) != 0) ShowMessage("LKISAM(FREE) ERROR %d", isamError);
  Record copy = RecordBuffer(address::kTable);
  if (FindRecord(owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &oldId, 4, copy.data()) != 0) {
    ShowMessage("DupAddress-address could not be read %d", isamError);
    RestorePatientWalk(position, patient);
    return 0;
  }
  SetI32(copy, address::AddressId, 0);
  if (LKISAM(2) != 0) ShowMessage("LKISAM(ENABLE) ERROR %d", isamError);
  if (AddRecord(owner, &TD_ADDRESS, FN_ADDRESS_DATA, copy.data()) != 0) {
    ShowMessage("DupAddress-address could not be added %d", isamError);
    LKISAM(0);
    RestorePatientWalk(position, patient);
    return 0;
  }
  LKISAM(0);
  int32_t newId = I32(copy, address::AddressId);
  // The copy joins the table as this family's, so the counts and the
  // pointer count report know it.
  const size_t entry = AddEntry(newId, GETFPOS(FN_ADDRESS_DATA));
  g_familyOwner[entry] = family;

  // Move the family's members; members are written one by one, each from a
  // fresh read of the set.
  Record member = RecordBuffer(pat::kTable);
  int moved = 0;
  if (FRSSET(FN_PAT_IDX3, &family, member.data(), 4) != 0) {
    ShowMessage("DupAddress-FRSSET read error %d", isamError);
  } else {
    for (;;) {
      if (I32(member, pat::AddressId) == oldId) {
        Record changed = member;
        SetI32(changed, pat::AddressId, newId);
        LKISAM(2);
        if (WriteRecord(owner, &TD_PAT, FN_PAT_DATA, changed.data()) != 0)
          ShowMessage("DupAddress-Could not write Patrec %d", isamError);
        else
          ++moved;
        LKISAM(0);
      }
      if (NXTSET(FN_PAT_IDX3, member.data()) != 0) {
        if (isamError != CDB_ERR_NOT_FOUND)
          ShowMessage("DupAddress-NXTSET read error %d", isamError);
        break;
      }
    }
  }
  // The copy counts the members now on it.
  if (ReadEntry(entry, copy)) {
    copy[address::PtrCount] = static_cast<unsigned char>(moved & 0xFF);
    WriteRecord(owner, &TD_ADDRESS, FN_ADDRESS_DATA, copy.data());
  }
  RestorePatientWalk(position, patient);
  return 1;
}

// Deletes the record of entry i at its place in the data file.
int DelAddress(HWND owner, size_t i) {
  Record record = RecordBuffer(address::kTable);
  if (!ReadEntry(i, record)) {
    ShowMessage("DelAddress-address could not be read %d", isamError);
    return 0;
  }
  if (LKISAM(2) != 0) ShowMessage("LKISAM(ENABLE) ERROR %d", isamError);
  if (DeleteRecord(owner, &TD_ADDRESS, FN_ADDRESS_DATA) != 0) {
    ShowMessage("DelAddress-delete failes %d", isamError);
    LKISAM(0);
    return 0;
  }
  LKISAM(0);
  return 1;
}

// ---------------------------------------------------------------------------
// Pointer counts
// ---------------------------------------------------------------------------
int ResetPointerCounts(HWND owner) {
  SetAbortLine(owner, "Reset Pointer Count", 0);
  std::vector<int32_t> counts(g_n, 0);
  long created = 0;
  Record patient = RecordBuffer(pat::kTable);
  Record record = RecordBuffer(address::kTable);
  if (FRSREC(FN_PAT_IDX1, patient.data()) != 0) {
    ShowMessage("\nerror FRSREC, %d", isamError);
    return 1;
  }
  int failedReads = 0;
  for (;;) {
    if (CheckAbort() || g_reportFailed) return 1;
    int32_t id = I32(patient, pat::AddressId);
    long i = id != 0 ? FindId(id) : -1;
    if (i >= 0) {
      ++counts[static_cast<size_t>(i)];
    } else if (id != 0 &&
               FindRecord(owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &id, 4, record.data()) != 0) {
      // The patient's id names no record: give the patient a blank one.
      std::string last = Text(patient, pat::LastName, pat::LastNameWidth);
      std::string first = Text(patient, pat::FirstName, pat::FirstNameWidth);
      int32_t patientId = I32(patient, pat::PatientId);
      ++created;
      std::fill(record.begin(), record.end(), 0);
      if (AddRecord(owner, &TD_ADDRESS, FN_ADDRESS_DATA, record.data()) != 0) {
        ShowMessage("Unable to Add Address Record for [%ld] %s, %s", static_cast<long>(patientId),
                    last.c_str(), first.c_str());
      } else {
        int32_t newId = I32(record, address::AddressId);
        const size_t entry = AddEntry(newId, GETFPOS(FN_ADDRESS_DATA));
        counts.push_back(1);
        Record changed = patient;
        SetI32(changed, pat::AddressId, newId);
        if (WriteRecord(owner, &TD_PAT, FN_PAT_DATA, changed.data()) != 0) {
          ShowMessage("Unable to Update Patient Record [%ld] %s, %s", static_cast<long>(patientId),
                      last.c_str(), first.c_str());
        } else {
          char text[128];
          snprintf(text, sizeof text, "Invalid Address ID - New Address Record Created - %s, %s",
                   last.c_str(), first.c_str());
          if (!AppendAddressLine(text, "", "\r\n")) {
            // The report cannot list the new record: the patient goes back
            // to its old id and the record is taken out again.
            WriteRecord(owner, &TD_PAT, FN_PAT_DATA, patient.data());
            if (ReadEntry(entry, record)) DeleteRecord(owner, &TD_ADDRESS, FN_ADDRESS_DATA);
            return 1;
          }
        }
      }
    }
    BottomLine(owner, "%ld - %ld", static_cast<long>(id), created);
    WalkStep step = NextInWalk(FN_PAT_IDX1, patient.data(), &failedReads);
    if (step == kWalkBroken) return 1;  // counts from a part of the patients are no counts
    if (step == kWalkEnd) break;
  }
  for (size_t i = 0; i < g_n && !g_reportFailed; ++i) {
    int32_t id = g_ids[i];
    if (ReadEntry(i, record) &&
        record[address::PtrCount] != static_cast<unsigned char>(counts[i] & 0xFF)) {
      const unsigned char oldCount = record[address::PtrCount];
      record[address::PtrCount] = static_cast<unsigned char>(counts[i] & 0xFF);
      if (WriteRecord(owner, &TD_ADDRESS, FN_ADDRESS_DATA, record.data()) != 0) {
        ShowMessage("Could not write Address Record %d", isamError);
      } else {
        char text[64];
        snprintf(text, sizeof text, "Address Record PtrCount Changed - %ld", static_cast<long>(id));
        if (!AppendAddressLine(text, "", "\r\n")) {
          // The report cannot list the change: the old count goes back.
          record[address::PtrCount] = oldCount;
          WriteRecord(owner, &TD_ADDRESS, FN_ADDRESS_DATA, record.data());
          return 1;
        }
      }
    }
    BottomLine(owner, "%ld - %ld", static_cast<long>(id), static_cast<long>(i));
  }
  return 1;
}

int PointerCountReport(HWND owner) {
  SetAbortLine(owner, "Pointer Count Rpt", 0);
  long listed = 0;
  Record patient = RecordBuffer(pat::kTable);
  Record member = RecordBuffer(pat::kTable);
  Record record = RecordBuffer(address::kTable);
  if (FRSREC(FN_PAT_IDX1, patient.data()) != 0) {
    ShowMessage("\nerror FRSREC, %d", isamError);
    return 1;
  }
  int failedReads = 0;
  for (;;) {
    if (Stopped() || CheckAbort()) return 1;
    int32_t id = I32(patient, pat::AddressId);
    if (id != 0 && FindId(id) < 0) {
      ShowMessage("Invalid Address ID [%ld]", static_cast<long>(id));
      char text[128];
      snprintf(text, sizeof text, "Invalid Address ID - %s, %s %s",
               Text(patient, pat::LastName, pat::LastNameWidth).c_str(),
               Text(patient, pat::FirstName, pat::FirstNameWidth).c_str(),
               Text(patient, pat::MiddleInitial, pat::MiddleInitialWidth).c_str());
      AppendAddressLine(text, "", "\r\n");
    } else if (id != 0) {
      ++listed;
      const int32_t position = GETFPOS(FN_PAT_DATA);
      std::fill(record.begin(), record.end(), 0);
      FindRecord(owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &id, 4, record.data());
      char count[16];
      snprintf(count, sizeof count, " %d ", record[address::PtrCount]);
      std::string street = Text(record, address::Street, address::StreetWidth) + "\r\n";
      AppendAddressLine("address - ", count, street.c_str());
      int32_t family = I32(patient, pat::FamilyId);
      if (FRSSET(FN_PAT_IDX3, &family, member.data(), 4) != 0) {
        ShowMessage("FRSSET read error %d", isamError);
        return 1;
      }
      for (;;) {
        if (I32(member, pat::AddressId) == id)
          AppendAddressLine("    - ", PatientName(member).c_str(), "\r\n");
        if (NXTSET(FN_PAT_IDX3, member.data()) != 0) break;
      }
      if (isamError != CDB_ERR_NOT_FOUND) {
        ShowMessage("DupAddress-NXTSET read error %d", isamError);
        return 1;
      }
      BottomLine(owner, "%ld", listed, 0);
      RestorePatientWalk(position, patient);
    }
    if (NextInWalk(FN_PAT_IDX1, patient.data(), &failedReads) != kWalkNext) break;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The passes
// ---------------------------------------------------------------------------
enum PassResult { kPassDone, kPassStop };

PassResult AddressPass(HWND owner) {
  SetAbortLine(owner, "Address Count", 0);
  long distinct = 0, twice = 0;
  Record record = RecordBuffer(address::kTable);
  if (FRSREC(FN_ADDRESS_IDX1, record.data()) != 0) {
    ShowMessage("\nerror FRSREC, %d", isamError);
    return kPassStop;
  }
  int failedReads = 0;
  for (;;) {
    if (CheckAbort()) return kPassStop;
    int32_t id = I32(record, address::AddressId);
    if (FindId(id) >= 0) {
      ++twice;
      ShowMessage("Two address with same ID %ld", static_cast<long>(id));
    } else {
      AddEntry(id, GETFPOS(FN_ADDRESS_DATA));
      ++distinct;
    }
    BottomLine(owner, "%ld - %ld", distinct, twice);
    WalkStep step = NextInWalk(FN_ADDRESS_IDX1, record.data(), &failedReads);
    if (step == kWalkBroken) return kPassStop;
    if (step == kWalkEnd) return kPassDone;
  }
}

PassResult PatientPass(HWND owner) {
  SetAbortLine(owner, "Patient Count", 0);
  long read = 0, shared = 0;
  Record patient = RecordBuffer(pat::kTable);
  if (FRSREC(FN_PAT_IDX1, patient.data()) != 0) {
    ShowMessage("\nerror FRSREC, %d", isamError);
    return kPassStop;
  }
  int failedReads = 0;
  for (;;) {
    if (Stopped() || CheckAbort()) return kPassStop;
    ++read;
    int32_t id = I32(patient, pat::AddressId);
    int32_t family = I32(patient, pat::FamilyId);
    long i = id != 0 ? FindId(id) : -1;
    if (i >= 0) {
      int32_t& ownerFamily = g_familyOwner[static_cast<size_t>(i)];
      if (ownerFamily == 0) {
        ownerFamily = family;
      } else if (ownerFamily != family) {
        ++shared;
        ReportSharedAddress(owner, patient, ownerFamily);
        if (g_fixDuplicates && !g_reportFailed) DupAddress(owner, patient);
      }
    }
    BottomLine(owner, "%ld - %ld", read, shared);
    WalkStep step = NextInWalk(FN_PAT_IDX1, patient.data(), &failedReads);
    if (step == kWalkBroken) return kPassStop;
    if (step == kWalkEnd) return kPassDone;
  }
}

// A referral of kind 1 or 2 on a family's record gets its own copy. 1 when
// the copy was added and the referral rewritten to it.
bool SplitReferralAddress(HWND owner, const Record& referral) {
  // The referral is rewritten where the walk read it: another referral may
  // carry the same id.
  const int32_t referralPosition = GETFPOS(FN_REFERRAL_DATA);
  int32_t oldId = I32(referral, referral::AddressId);
  int32_t referralId = I32(referral, referral::ReferralId);
  const std::string name = ReferralName(referral) + "\r\n";
  char number[24];
  snprintf(number, sizeof number, " %ld", static_cast<long>(oldId));
  AppendAddressLine("Ref/Pat address Cross-Link ", number, name.c_str());
  if (g_reportFailed) return false;

  Record copy = RecordBuffer(address::kTable);
  if (FindRecord(owner, &TD_ADDRESS, FN_ADDRESS_IDX1, &oldId, 4, copy.data()) != 0) return false;
  SetI32(copy, address::AddressId, 0);
  copy[address::PtrCount] = 0;  // no patient uses the referral's copy
  if (AddRecord(owner, &TD_ADDRESS, FN_ADDRESS_DATA, copy.data()) != 0) return false;
  int32_t newId = I32(copy, address::AddressId);
  const int32_t copyPosition = GETFPOS(FN_ADDRESS_DATA);
  auto takeCopyBack = [&] {
    if (REDREC(FN_ADDRESS_DATA, copyPosition, copy.data()) == 0 &&
        I32(copy, address::AddressId) == newId)
      DeleteRecord(owner, &TD_ADDRESS, FN_ADDRESS_DATA);
  };

  Record changed = RecordBuffer(referral::kTable);
  bool rewritten = referralPosition != 0 &&
                   REDREC(FN_REFERRAL_DATA, referralPosition, changed.data()) == 0 &&
                   I32(changed, referral::ReferralId) == referralId;
  if (rewritten) {
    SetI32(changed, referral::AddressId, newId);
    rewritten = WriteRecord(owner, &TD_REFERRAL, FN_REFERRAL_DATA, changed.data()) == 0;
  }
  if (!rewritten) {
    // Nothing points to the copy: take it back.
    takeCopyBack();
    return false;
  }
  snprintf(number, sizeof number, " %ld", static_cast<long>(newId));
  if (!AppendAddressLine("Fixed - New Address ID for Dr: ", number, name.c_str())) {
    // The report cannot list the fix: the referral goes back to the shared
    // record and the copy is taken out again.
    if (REDREC(FN_REFERRAL_DATA, referralPosition, changed.data()) == 0) {
      SetI32(changed, referral::AddressId, oldId);
      WriteRecord(owner, &TD_REFERRAL, FN_REFERRAL_DATA, changed.data());
    }
    takeCopyBack();
    return false;
  }
  const size_t entry = AddEntry(newId, copyPosition);
  g_referralOwner[entry] = referralId;
  g_referralUse[entry] = 1;
  return true;
}

PassResult ReferralPass(HWND owner) {
  SetAbortLine(owner, "Check Ref Address", 0);
  long read = 0, found = 0;
  if (!OpenTable(&TD_REFERRAL)) {
    ShowMessage("\nerror Ref File - no ref check, %d", isamError);
    return kPassStop;
  }
  Record referral = RecordBuffer(referral::kTable);
  if (FRSREC(FN_REFERRAL_IDX1, referral.data()) != 0) {
    PassResult result = kPassDone;  // no referrals: nothing to check
    if (isamError != CDB_ERR_NOT_FOUND) {
      ShowMessage("\nerror FRSREC, %d", isamError);
      result = kPassStop;
    }
    CloseTable(&TD_REFERRAL);
    return result;
  }
  int failedReads = 0;
  PassResult result = kPassDone;
  for (;;) {
    if (Stopped() || CheckAbort()) {
      result = kPassStop;
      break;
    }
    ++read;
    bool restart = false;
    uint8_t kind = referral[referral::ReferralKind];
    int32_t id = I32(referral, referral::AddressId);
    int32_t referralId = I32(referral, referral::ReferralId);
    long i = id != 0 ? FindId(id) : -1;
    if (i >= 0) {
      size_t at = static_cast<size_t>(i);
      g_referralUse[at] = 1;
      if (kind == 1 || kind == 2) {
        if (g_referralOwner[at] == 0) {
          g_referralOwner[at] = referralId;
          if (g_familyOwner[at] != 0) {
            ++found;
            if (SplitReferralAddress(owner, referral)) {
              // The record is the family's alone again; a further referral
              // on it is a cross-link of its own.
              g_referralOwner[at] = 0;
              restart = true;
            }
          }
        } else if (g_referralOwner[at] != referralId) {
          ++found;
          char number[24];
          snprintf(number, sizeof number, " %ld", static_cast<long>(id));
          AppendAddressLine("Ref same address ", number, (ReferralName(referral) + "\r\n").c_str());
        }
      }
    }
    BottomLine(owner, "%ld - %ld", read, found);
    if (restart) {
      read = 0;
      if (FRSREC(FN_REFERRAL_IDX1, referral.data()) != 0) {
        ShowMessage("\nerror FRSREC, %d", isamError);
        result = kPassStop;
        break;
      }
      failedReads = 0;
      continue;
    }
    WalkStep step = NextInWalk(FN_REFERRAL_IDX1, referral.data(), &failedReads);
    if (step == kWalkBroken) result = kPassStop;
    if (step != kWalkNext) break;
  }
  CloseTable(&TD_REFERRAL);
  return result;
}

PassResult UnusedPass(HWND owner) {
  SetAbortLine(owner, "Check Count", 0);
  long checked = 0, unused = 0;
  for (size_t i = 0; i < g_n; ++i) {
    ++checked;
    if (IsUsed(i)) continue;
    if (Stopped() || CheckAbort()) return kPassStop;
    ++unused;
    char text[48];
    snprintf(text, sizeof text, "address not used %ld", static_cast<long>(g_ids[i]));
    if (!AppendAddressLine(text, " ", " \r\n")) return kPassStop;
    if (g_deleteUnused) DelAddress(owner, i);
    BottomLine(owner, "%ld - %ld", checked, unused);
  }
  return kPassDone;
}

int RunAddressCheck(HWND owner) {
  // Every run may change records (a referral on a family's record is
  // always given its own copy), so none runs without its report.
  g_reportFailed = false;
  // After an attach to the guarantor's address the check goes on in the
  // file that lists the patients moved.
  const bool goOn = strcmp(g_attachReport, g_report.name) == 0;
  if (goOn ? !AppendReportRaw(&g_report, "") : !StartReport(&g_report)) {
    ShowReportFailure(owner, &g_report, kCaption);
    CloseReport(&g_report);
    return 0;
  }
  g_ids.clear();
  g_familyOwner.clear();
  g_referralOwner.clear();
  g_referralUse.clear();
  g_positions.clear();
  g_firstPosition.clear();
  g_n = 0;
  if (!OpenTable(&TD_ADDRESS)) {
    CloseReport(&g_report);
    return 0;
  }
  if (!OpenTable(&TD_PAT)) {
    CloseTable(&TD_ADDRESS);
    CloseReport(&g_report);
    return 0;
  }
  if (!OpenAbortDialog(owner, g_instance, "Abort Address Check", 1)) {
    CloseTable(&TD_PAT);
    CloseTable(&TD_ADDRESS);
    CloseReport(&g_report);
    return 0;
  }
  // Each pass needs the one before it to have run to its end: a record is
  // only called unused when every patient and referral was looked at.
  if (AddressPass(owner) == kPassDone && PatientPass(owner) == kPassDone &&
      ReferralPass(owner) == kPassDone)
    UnusedPass(owner);
  if (g_resetCounts && !g_reportFailed) ResetPointerCounts(owner);
  if (g_countReport && !g_reportFailed) PointerCountReport(owner);
  CloseAbortDialog(owner);
  CloseTable(&TD_PAT);
  CloseTable(&TD_ADDRESS);
  // A run stopped by its report keeps the dialog open and goes no further
  // (the family links are not repaired either).
  if (g_reportFailed || ReportFailed(&g_report)) {
    ShowReportFailure(owner, &g_report, kCaption);
    CloseReport(&g_report);
    return 0;
  }
  return CloseReport(&g_report) ? 1 : 0;
}

// Reads a file name field; empty gives the default. 0 when a typed name is
// refused (the reason is shown).
int ReadNameField(HWND dialog, int field, const char* defaultName, char* out) {
  char name[kReportNameMax + 1] = "";
  GetDlgItemText(dialog, field, name, sizeof name);
  if (name[0] != '\0' && !CheckReportName(dialog, name)) {
    SetFocus(GetDlgItem(dialog, field));
    return 0;
  }
  snprintf(out, kReportNameMax + 1, "%s", name[0] != '\0' ? name : defaultName);
  return 1;
}

bool Checked(HWND dialog, int box) { return IsDlgButtonChecked(dialog, box) == BST_CHECKED; }

// The attach to the guarantor's address moves patients to another record,
// so it writes a line for each into the error file, which it starts (or,
// when an attach of this dialog already wrote there, goes on in). False when
// the file could not be started or written: the dialog stays open.
bool RunAttach(HWND dialog) {
  const bool goOn = strcmp(g_attachReport, g_report.name) == 0;
  if (goOn ? !AppendReportRaw(&g_report, "") : !StartReport(&g_report)) {
    ShowReportFailure(dialog, &g_report, kCaption);
    CloseReport(&g_report);
    return false;
  }
  snprintf(g_attachReport, sizeof g_attachReport, "%s", g_report.name);
  AttachToGuarantorAddress(dialog, g_instance, &g_report);
  if (ReportFailed(&g_report)) {
    ShowReportFailure(dialog, &g_report, kCaption);
    CloseReport(&g_report);
    return false;
  }
  return true;
}

void OnOk(HWND dialog) {
  char reportName[kReportNameMax + 1];
  if (!ReadNameField(dialog, kReportNameField, kDefaultReport, reportName)) return;
  if (!ReadNameField(dialog, kLinksNameField, kDefaultLinksFile, g_linksFile)) return;
  SetReportName(&g_report, reportName, kDefaultReport);
  if (Checked(dialog, kAttachBox) && !RunAttach(dialog)) return;
  g_fixDuplicates = Checked(dialog, kFixBox) ? 1 : 0;
  g_deleteUnused = Checked(dialog, kDeleteUnusedBox) ? 1 : 0;
  // Moving members between records changes what the counts should be.
  g_resetCounts =
      (Checked(dialog, kFixBox) || Checked(dialog, kResetBox) || Checked(dialog, kAttachBox)) ? 1
                                                                                              : 0;
  g_countReport = Checked(dialog, kCountReportBox) ? 1 : 0;
  if (MessageBox(dialog, "Run Address Check?", kCaption, MB_OKCANCEL | MB_ICONSTOP) != IDOK) {
    CloseReport(&g_report);  // the attach's lines, when it ran
    return;
  }
  if (!RunAddressCheck(dialog)) return;
  if (Checked(dialog, kFamilyLinksBox) && !FixFamilyAddressLinks(dialog, g_instance, g_linksFile))
    return;
  EndDialog(dialog, 1);
}

INT_PTR CALLBACK CheckAddressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SendDlgItemMessage(dialog, kLinksNameField, EM_LIMITTEXT, kReportNameMax, 0);
      SendDlgItemMessage(dialog, kReportNameField, EM_LIMITTEXT, kReportNameMax, 0);
      SetDlgItemText(dialog, kLinksNameField, kDefaultLinksFile);
      SetDlgItemText(dialog, kReportNameField, kDefaultReport);
      SetFocus(GetDlgItem(dialog, kReportNameField));
      g_fixDuplicates = g_deleteUnused = g_resetCounts = g_countReport = 0;
      g_attachReport[0] = '\0';
      return FALSE;  // the focus stays on the report name
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          OnOk(dialog);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// Readies one working table; shows which one failed.
bool Allocate(std::vector<int32_t>* table, int number) {
  try {
    table->clear();
    table->reserve(kStartEntries);
    return true;
  } catch (const std::bad_alloc&) {
    char text[32];
    snprintf(text, sizeof text, "GlobalAlloc Error %d", number);
    MessageBox(nullptr, text, "", MB_OK);
    return false;
  }
}

void Release() {
  std::vector<int32_t>().swap(g_ids);
  std::vector<int32_t>().swap(g_familyOwner);
  std::vector<int32_t>().swap(g_referralOwner);
  std::vector<unsigned char>().swap(g_referralUse);
  std::vector<int32_t>().swap(g_positions);
  std::unordered_map<int32_t, long>().swap(g_firstPosition);
  g_n = 0;
}

}  // namespace

int CheckAddress(HWND owner, HINSTANCE instance) {
  int result = 0;
  if (Allocate(&g_familyOwner, 1) && Allocate(&g_referralOwner, 3) && Allocate(&g_ids, 2)) {
    g_referralUse.clear();
    g_positions.clear();
    g_instance = instance;
    result =
        static_cast<int>(DialogBoxParam(instance, "DLG_CHKADD", owner, CheckAddressDialogProc, 0));
  }
  Release();
  return result;
}
