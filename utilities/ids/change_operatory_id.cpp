// Change Operatory ID: renames operatory ids in the resources table, the
// appointments and the appointment book set-up. The user enters up to five
// pairs of old and new ids; a summary gives per table the records read and
// the records changed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/id_pairs.h"
#include "framework/table_walk.h"
#include "utilities/utilities.h"

namespace {

// Reads the id pairs from a dialog, checks them against the resources table and then rewrites the
// matching fields table by table. On OK, ReadIdPairs fills g_pairs, ValidatePairs must accept it,
// and RunChange then opens the tables and calls WalkTable for each, with ApplyPairs deciding which
// fields of a record count. The pairs are shared through g_pairs, so they must not change while a
// run is under way. An abort ends the run between two records and keeps the changes already
// written.
constexpr const char* kCaption = "Operatory ID Change";
constexpr int kOperatoryKind = 3;
constexpr int kProviderKind = 1;

HINSTANCE g_instance = nullptr;
// Refilled from the dialog on each OK, then read by the checks and by ApplyPairs.
IdPairs g_pairs = {};

struct OperatoryTable {
  TableDesc* desc;
  // Starts both the progress line and the summary line of the table.
  const char* prefix;
};

// The order is that of opening, walking and the summary. A table added here also needs a case in
// ApplyPairs, or its records are read but never changed.
const OperatoryTable kTables[] = {
    {&TD_RES, "RSC "},
    {&TD_APPT, "APPT "},
    {&TD_APPTSETUP, "RSCUSE "},
};

std::vector<unsigned char> RecordBuffer(int table) {
  // The buffer has 64 spare bytes behind the record, and a table the schema does not know gets
  // just those 64.
  const schema::TableDef* def = schema::FindTable(table);
  size_t length = def != nullptr ? def->recordLength : 0;
  return std::vector<unsigned char>(length + 64, 0);
}

// Puts the new ids into the operatory fields of a record; true when any
// field matched.
bool ApplyPairs(int table, unsigned char* r) {
  switch (table) {
    case FN_RES_DATA:
      // Providers share this table, so the kind is tested first: a provider with the same id as an
      // old operatory id keeps its id.
      return r[res::ResKind] == kOperatoryKind && ReplaceId(g_pairs, r + res::ResourceId);
    case FN_APPT_DATA:
      return ReplaceId(g_pairs, r + appt::OperatoryId);
    case FN_APPTSETUP_DATA: {
      // No kind is tested here, so the set-up record of a provider with the same id is renamed
      // too. CheckPair warns the user about this case.
      bool any = ReplaceId(g_pairs, r + apptsetup::ResourceId);
      // ReplaceId stands to the left of the || so that it runs for every slot. The other way
      // round, the first match would end the replacing and leave later slots with their old ids.
      for (int i = 0; i < apptsetup::OperatoryIdsCount; ++i)
        any = ReplaceId(g_pairs, r + apptsetup::OperatoryIds + i * kIdWidth) || any;
      return any;
    }
    default:
      return false;
  }
}

// Walks one table; its summary line is the progress line of its last
// record followed by "--" and the number changed. False on abort.
bool WalkTable(HWND owner, const OperatoryTable& table, std::string* summary) {
  const int fn = table.desc->table;
  // Only the record itself is copied later on, without the spare bytes of the buffers.
  const size_t length = schema::FindTable(fn)->recordLength;
  std::vector<unsigned char> record = RecordBuffer(fn);
  std::vector<unsigned char> copy = RecordBuffer(fn);
  std::string line;
  long count = 0;
  long changed = 0;
  bool aborted = false;
  // Tells ShowWalkReadError whether the very first read failed or a later one.
  bool first = true;
  int result = FirstRecordRetrying(fn, record.data());
  while (result == 0) {
    // Polled before the record is counted or changed, so the counts cover only records that were
    // handled.
    if (CheckAbort()) {
      aborted = true;
      break;
    }
    ++count;
    char progress[32];
    snprintf(progress, sizeof progress, "%s%ld", table.prefix, count);
    SetAbortLine(owner, progress, 1);
    // Remembered for the summary. In an empty table it stays empty, and the summary shows only
    // "--0".
    line = progress;
    // The ids are replaced in a copy, so record stays as it was read. A record is counted as
    // changed only when a field matched and the rewrite succeeded.
    std::memcpy(copy.data(), record.data(), length);
    if (ApplyPairs(fn, copy.data()) && RewriteInWalk(owner, fn, copy.data())) ++changed;
    first = false;
    result = NextRecordRetrying(fn, record.data());
  }
  // "Not found" is the normal end of the walk; another result is a read error and is shown. After
  // an abort, result still belongs to the last good read, so it is not examined.
  if (!aborted && result != CDB_ERR_NOT_FOUND) ShowWalkReadError(owner, fn, first);
  char end[24];
  // After 120 appointments with 3 changed the summary line reads "APPT 120--3".
  snprintf(end, sizeof end, "--%ld\n", changed);
  *summary += line + end;
  return !aborted;
}

void RunChange(HWND owner) {
  std::string summary;
  size_t opened = 0;
  for (; opened < sizeof kTables / sizeof kTables[0]; ++opened)
    if (OPNFIL(kTables[opened].desc) != 0) break;
  // The run needs all of the tables, so that an id is not renamed in one and left in another that
  // did not open. The abort dialog is opened only after that test.
  if (opened == sizeof kTables / sizeof kTables[0] &&
      OpenAbortDialogWide(owner, g_instance, "Changing Operatory IDs", 1)) {
    // An aborted table still adds its line with the counts so far; the tables after it add none.
    for (const OperatoryTable& table : kTables)
      if (!WalkTable(owner, table, &summary)) break;
  }
  CloseAbortDialog(owner);
  while (opened > 0) CLSFIL(kTables[--opened].desc);
  // Shown however the run went. When a table or the abort dialog did not open, the text is empty.
  MessageBox(owner, summary.c_str(), kCaption, MB_OK);
}

// ---------------------------------------------------------------------------
// The dialog
// ---------------------------------------------------------------------------
bool SameId(const unsigned char* field, const char* id) {
  // Compares the fixed width as raw bytes, since the id fields in the records are not treated as
  // zero-terminated strings.
  return std::memcmp(field, id, kIdWidth) == 0;
}

// Checks one used pair against one resource record (nullptr: the table has
// no records, only the length is checked). False when the dialog stays.
bool CheckPair(HWND dialog, int p, const unsigned char* resource) {
  const char* oldId = g_pairs.oldIds[p];
  const char* newId = g_pairs.newIds[p];
  // A new id left empty is refused here as well, since its length is 0.
  if (IdLength(newId) < kIdWidth) {
    MessageBox(dialog, "Operatory IDs must be 4 characters", kCaption, MB_OK);
    return false;
  }
  if (resource == nullptr) return true;
  // The kind does not matter here: a new id is refused even if a resource other than an operatory
  // holds it.
  if (SameId(resource + res::ResourceId, newId)) {
    char text[96];
    snprintf(text, sizeof text, "Operatory ID %4.4s is already in use. Please use a different ID",
             reinterpret_cast<const char*>(resource + res::ResourceId));
    MessageBox(dialog, text, kCaption, MB_OK);
    return false;
  }
  // The old id may belong to a provider as well as to an operatory. That is allowed, but only if
  // the user agrees; Cancel counts as a failed check and keeps the dialog open.
  if (resource[res::ResKind] == kProviderKind && SameId(resource + res::ResourceId, oldId)) {
    if (MessageBox(dialog,
                   "There is a provider that has the same ID as an Operatory Old ID (an Operatory "
                   "ID that will be changed). If this provider has any time blocks setup in the "
                   "Appointment Book, the time block setup for the provider will be cleared (the "
                   "Provider ID will not be changed). Continue?",
                   kCaption, MB_OKCANCEL) != IDOK)
      return false;
  }
  return true;
}

bool ValidatePairs(HWND dialog) {
  // Two pairs giving one new id would merge two operatories.
  for (int p = 0; p < kIdPairCount; ++p) {
    // Pairs without a new id are passed over here and refused for their length by CheckPair.
    if (!IdPairUsed(g_pairs, p) || g_pairs.newIds[p][0] == '\0') continue;
    // Comparing with the earlier pairs only is enough to test each combination once: pair 2 is
    // compared with pairs 0 and 1.
    for (int q = 0; q < p; ++q) {
      if (IdPairUsed(g_pairs, q) &&
          std::memcmp(g_pairs.newIds[q], g_pairs.newIds[p], kIdWidth) == 0) {
        char text[96];
        snprintf(text, sizeof text,
                 "Operatory ID %4.4s is already in use. Please use a different ID",
                 g_pairs.newIds[p]);
        MessageBox(dialog, text, kCaption, MB_OK);
        return false;
      }
    }
  }

  // The check uses an engine handle of its own and closes it before RunChange opens the same
  // table.
  CDB_HANDLE handle = CDB_OpenFile(CURISAM(), FN_RES_DATA);
  std::vector<unsigned char> record = RecordBuffer(FN_RES_DATA);
  bool ok = true;
  bool any = false;
  if (handle != 0) {
    CDB_FirstRec(handle, FN_RES_DATA, record.data());
    // The result belongs to the latest read, so reading past the last record ends the loop. Once a
    // check has failed, no further record is read.
    while (ok && CDB_GetLastResultNum(CURISAM()) == 0) {
      any = true;
      for (int p = 0; ok && p < kIdPairCount; ++p)
        if (IdPairUsed(g_pairs, p)) ok = CheckPair(dialog, p, record.data());
      if (ok) CDB_NextRec(handle, FN_RES_DATA, record.data());
    }
    CDB_CloseFile(handle);
  }
  // If no record was read, the loop above checked nothing, so the length of the new ids is checked
  // here.
  for (int p = 0; ok && !any && p < kIdPairCount; ++p)
    if (IdPairUsed(g_pairs, p)) ok = CheckPair(dialog, p, nullptr);
  return ok;
}

INT_PTR CALLBACK ChangeOperatoryProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      for (int p = 0; p < kIdPairCount; ++p) {
        // Keeps typed ids within the width of the id fields; shorter ones are caught by CheckPair.
        SendDlgItemMessage(dialog, kOldIdBoxes[p], EM_LIMITTEXT, kIdWidth, 0);
        SendDlgItemMessage(dialog, kNewIdBoxes[p], EM_LIMITTEXT, kIdWidth, 0);
      }
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          ReadIdPairs(dialog, &g_pairs);
          // A refused pair leaves the dialog open with the entries in place.
          if (!ValidatePairs(dialog)) return TRUE;
          if (MessageBox(dialog,
                         "After running the Operatory ID utility, global lock errors\nmay occur in "
                         "the Appointment Book, until Appointment\nBook Views are re-assigned to "
                         "the new operatories at each workstation.\n\nRun Operatory ID Change?",
                         kCaption, MB_OKCANCEL | MB_ICONSTOP) == IDOK)
            RunChange(dialog);
          // The dialog ends even when the user cancels the question above; only a failed check
          // keeps it open.
          EndDialog(dialog, 1);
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

}  // namespace

int ChangeOperatoryId(HWND owner, HINSTANCE instance) {
  // RunChange needs the instance later to open the abort dialog.
  g_instance = instance;
  return static_cast<int>(DialogBoxParam(instance, "DLG_CHGOP", owner, ChangeOperatoryProc, 0));
}
