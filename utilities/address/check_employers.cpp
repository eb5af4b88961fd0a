// Check Employers: marks every employer a patient or an insurance plan
// names, then offers each employer nobody names for deletion, one by one.
// A deleted employer also loses its document records. Every answer goes to
// the log "chkemp.log" in the export directory.
//
// An employer is only ever offered when the marking walks read both tables
// to their end: an employer that was not marked because a walk stopped
// early may well be in use.
#include <array>
#include <cstdio>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "framework/abort.h"
#include "framework/record_buffer.h"
#include "framework/report.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kCaption = "Employers";
constexpr int kSlots = 5000;
constexpr int kDocumentEmployer = 3;  // the document library's entity kind

HINSTANCE g_instance = nullptr;
CDB_SESSION g_session = 0;
ReportFile g_log = {"  Employer Purge Log - ", kTitleNone, "chkemp.log"};
std::array<unsigned char, kSlots> g_used = {};

// Ids 0 to 9999 have a slot (ids from 5000 share the slot 5000 lower);
// others have none.
int SlotOf(int32_t employerId) {
  if (employerId < 0 || employerId >= 2 * kSlots) return -1;
  return employerId < kSlots ? employerId : employerId - kSlots;
}

// An employer without a slot cannot be told unused, so it counts as used.
bool IsUsed(int32_t employerId) {
  int slot = SlotOf(employerId);
  return slot < 0 || g_used[static_cast<size_t>(slot)] != 0;
}

int StartEmployerLog() {
  char path[kReportPathMax];
  if (!BuildReportPath(g_log.name, path, sizeof path)) {
    MessageBox(nullptr, "Path too long", "ERROR", MB_OK);
    return 0;
  }
  if (!StartReport(&g_log)) {
    char text[kReportPathMax + 64];
    snprintf(text, sizeof text, "The log %s could not be created.", path);
    MessageBox(nullptr, text, "ERROR", MB_OK);
    return 0;
  }
  return 1;
}

int AppendEmployerLog(const char* a, const char* b, const char* c) {
  return AppendReportTexts(&g_log, a, b, c);
}

void ShowAborted(HWND owner) {
  MessageBox(owner, "Cleanup NOT Complete. Cleanup Aborted", "ABORT", MB_OK | MB_ICONSTOP);
}

int StartWalkDialog(HWND owner, const char* title) {
  if (OpenAbortDialog(owner, g_instance, title, 1)) return 1;
  MessageBox(owner, "AbortStart error?", kCaption, MB_OK | MB_ICONINFORMATION);
  CloseAbortDialog(owner);
  EnableWindow(owner, TRUE);
  return 0;
}

enum WalkResult { kWalkEnded, kWalkAborted, kWalkFailed };

// Marks the employer of every record of one table, in stored order.
WalkResult MarkFrom(HWND owner, int table, int employerOffset, long* read) {
  CDB_HANDLE handle = CDB_OpenFile(g_session, table);
  if (handle == 0) return kWalkFailed;
  Record record = RecordBuffer(table);
  WalkResult result = kWalkEnded;
  char line[32];
  for (int more = CDB_FirstRec(handle, 0, record.data()); more != 0;
       more = CDB_NextRec(handle, 0, record.data())) {
    int slot = SlotOf(rec::GetI32(record.data(), record.size(), employerOffset));
    if (slot >= 0) g_used[static_cast<size_t>(slot)] = 1;
    ++*read;
    if (CheckAbort()) {
      ShowAborted(owner);
      result = kWalkAborted;
      break;
    }
    snprintf(line, sizeof line, "%ld", *read);
    SetAbortLine(owner, line, 1);
  }
  if (result == kWalkEnded && CDB_GetLastErrorNum(g_session) != CDB_ERR_NOT_FOUND)
    result = kWalkFailed;
  CDB_CloseFile(handle);
  return result;
}

// 1 when both tables were read to their end.
int MarkUsedEmployers(HWND owner) {
  g_used.fill(0);
  if (!StartWalkDialog(owner, "Loading Employers")) return 0;
  SetAbortLine(owner, "Records", 0);
  long read = 0;
  WalkResult result = MarkFrom(owner, pat::kTable, pat::EmployerId, &read);
  if (result == kWalkEnded) result = MarkFrom(owner, insplan::kTable, insplan::EmployerId, &read);
  CloseAbortDialog(owner);
  return result == kWalkEnded ? 1 : 0;
}

int PurgeUnusedEmployers(HWND owner) {
  CDB_HANDLE handle = CDB_OpenFile(g_session, employer::kTable);
  if (handle == 0) return 1;
  if (!StartWalkDialog(owner, "Checking Employers")) {
    CDB_CloseFile(handle);
    return 1;
  }
  SetAbortLine(owner, "Records", 0);
  Record record = RecordBuffer(employer::kTable);
  long read = 0;
  char line[32];
  for (int more = CDB_FirstRec(handle, 0, record.data()); more != 0;
       more = CDB_NextRec(handle, 0, record.data())) {
    ++read;
    int32_t employerId = rec::GetI32(record.data(), record.size(), employer::EmployerId);
    if (!IsUsed(employerId)) {
      std::string name =
          rec::GetText(record.data(), record.size(), employer::Name, employer::NameWidth);
      char text[96];
      snprintf(text, sizeof text, "Employer Name: %s", name.c_str());
      char nameLine[96];
      snprintf(nameLine, sizeof nameLine, "Name: %s\r\n", name.c_str());
      if (MessageBox(owner, text, "Employer Not Used - Delete it?", MB_YESNO | MB_ICONSTOP) ==
              IDYES &&
          CDB_DeleteCurRec(handle) != 0) {
        if (!AppendEmployerLog("     **Employer Purged\r\n", "", nameLine)) {
          // The log cannot say the employer was purged: it is put back, its
          // documents are kept, and nothing more is deleted.
          CDB_AddRecKeepId(handle, record.data(), 0);
          break;
        }
        CSP_DeleteDocumentRecords(kDocumentEmployer, employerId, g_session);
      } else if (!AppendEmployerLog("     **Employer Not Purged\r\n", "", nameLine)) {
        break;
      }
    }
    if (CheckAbort()) {
      ShowAborted(owner);
      break;
    }
    snprintf(line, sizeof line, "%ld", read);
    SetAbortLine(owner, line, 1);
  }
  CDB_CloseFile(handle);
  CloseAbortDialog(owner);
  return 1;
}

}  // namespace

int CheckEmployers(HWND owner, HINSTANCE instance) {
  if (MessageBox(owner, "Purge Employers?", kCaption, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
    return 0;
  g_session = CURISAM();
  g_instance = instance;
  if (!StartEmployerLog()) return 0;
  if (!MarkUsedEmployers(owner)) {
    CloseReport(&g_log);
    EnableWindow(owner, TRUE);
    MessageBox(owner, "The employers in use could not all be found. No employer was purged.",
               kCaption, MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  PurgeUnusedEmployers(owner);
  CloseAbortDialog(owner);
  EnableWindow(owner, TRUE);
  if (ReportFailed(&g_log)) {
    ShowReportFailure(owner, &g_log, kCaption);
    CloseReport(&g_log);
    return 0;
  }
  CloseReport(&g_log);
  MessageBox(owner, "Purging Complete!", kCaption, MB_OK | MB_ICONINFORMATION);
  return 1;
}
