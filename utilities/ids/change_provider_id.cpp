// Change Provider ID: renames provider ids throughout the practice database.
// The user enters up to five pairs of old and new ids; every provider field
// of 27 tables that holds an old id gets the paired new id, and a summary
// lists per table the records read and the records changed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/id_pairs.h"
#include "framework/table_walk.h"
#include "catalogue/audit_scramble.h"
#include "utilities/utilities.h"

namespace {

// Takes id pairs from a dialog, checks them against the provider resources and rewrites the
// matching fields in two stages. RunChange first opens the tables it needs, then walks the ISAM
// rows, which can be aborted, and after them the engine rows, which cannot. Plain engine rows
// share one walk, while the time clock and audit rows have their own because their records are
// found or stored differently. All walks read g_pairs and leave their result in g_summary, which
// is shown at the end even after an abort or a failed opening.
constexpr const char* kCaption = "Change Provider ID";
constexpr const char* kSummaryCaption = "Prov ID Change";
// Sizes kTitles, g_summary and EngineHandles::byRow, so it must equal the number of values in Row.
constexpr int kRowCount = 27;
constexpr int kCanada = 2;
// The cut also applies to the newline that ends a line, so titles must stay short enough to leave
// room for both counts.
constexpr size_t kSummaryLineMax = 79;

// Rows of the summary, in the order they are shown.
enum Row {
  // The values serve as indexes into kTitles, g_summary and byRow. They give the order of display,
  // not of the walk: the gratuity row, for instance, is walked before the time clock rows that
  // stand above it.
  kRowResources,
  kRowPatients,
  kRowAppointments,
  kRowApptSetup,
  kRowLedger,
  kRowAging,
  kRowClaims,
  kRowTotals,
  kRowPayPlans,
  kRowPerio,
  kRowExams,
  kRowWellness,
  kRowCcSetup,
  kRowCcPending,
  kRowCcViews,
  kRowJournal,
  kRowRx,
  kRowTimeClockNotes,
  kRowPunches,
  kRowTimeClock,
  kRowGratuity,
  kRowLabCases,
  kRowLabTracking,
  kRowLabManager,
  kRowProvInsIds,
  kRowCheques,
  kRowAudit,
};

// The position of a title must match its value in Row. The space at the end separates the title
// from the count that follows it.
const char* const kTitles[kRowCount] = {
    "Resources ",
    "Patients ",
    "Appointments ",
    "Appointment Setup ",
    "Procedure Log ",
    "Guarantor Aging ",
    "Claims ",
    "Prov Totals and Goals ",
    "Payment Plans ",
    "Perio Charts ",
    "Clinical Record Exams ",
    "CWI Scores ",
    "CC Setup Defaults ",
    "CC Pending ",
    "CC Views ",
    "JOURNAL ",
    "Rx ",
    "TimeClock Notes ",
    "TimeClock Punches ",
    "TimeClock ",
    "Gratuity Acts ",
    "Lab Cases ",
    "Lab Case Log/Tracking ",
    "Lab Case Manager ",
    "Prov Insurance IDs ",
    "Post-Dated Cheques ",
    "Audit Information ",
};

// Run state: the summary lines live as long as the program.
HINSTANCE g_instance = nullptr;
// Filled from the dialog on OK and left unchanged during the run. The old id of a used pair may be
// blank.
IdPairs g_pairs = {};
// RunChange clears the lines first, since they outlast a run. A row that was not reached stays
// empty and adds nothing to the message.
std::string g_summary[kRowCount];

std::vector<unsigned char> RecordBuffer(int table) {
  // An unknown table number gives a buffer of only the 64 spare bytes.
  const schema::TableDef* def = schema::FindTable(table);
  size_t length = def != nullptr ? def->recordLength : 0;
  return std::vector<unsigned char>(length + 64, 0);
}

// Renames every provider field of one record of an ISAM row; true when any
// field matched.
bool ApplyIsamRow(Row row, unsigned char* r) {
  auto one = [r](int offset) { return ReplaceId(g_pairs, r + offset); };
  // The exam and wellness tables keep a zero byte behind the id.
  auto terminated = [r](int offset) {
    // The zero is written only after a match, so other records stay byte for byte the same.
    if (!ReplaceId(g_pairs, r + offset)) return false;
    r[offset + kIdWidth] = 0;
    return true;
  };
  switch (row) {
    case kRowResources: {
      // The kind decides which fields hold provider ids. Kinds 1 and 2 are providers, so their own
      // id is renamed; kind 0 refers to providers in two other fields; the remaining kinds are
      // left alone, even if their id equals an old one.
      uint8_t kind = r[res::ResKind];
      if (kind == 1 || kind == 2) return one(res::ResourceId);
      if (kind == 0) {
        // Both calls are made before the results are joined. Writing them straight into the ||
        // would skip the second field whenever the first one matched.
        bool a = one(res::ProviderId196);
        bool b = one(res::ProviderId212);
        return a || b;
      }
      return false;
    }
    case kRowPatients: {
      bool a = one(pat::ProviderId);
      bool b = one(pat::SecondProviderId);
      return a || b;
    }
    case kRowAppointments:
      return one(appt::ProviderId);
    case kRowApptSetup:
      return one(apptsetup::ResourceId);
    case kRowLedger:
      return one(proclog::ProviderId);
    case kRowAging:
      return one(aging::ProviderId);
    case kRowClaims: {
      // The three fields are independent: each is compared with the pairs by itself, and one match
      // is enough to have the record rewritten.
      bool a = one(claim::ProviderId);
      bool b = one(claim::ProviderId408);
      bool c = one(claim::ProviderId412);
      return a || b || c;
    }
    case kRowTotals:
      return one(totals::ProviderId);
    case kRowPayPlans:
      return one(payplan::ProviderId);
    case kRowPerio:
      return one(perio::ProviderId);
    case kRowExams:
      return terminated(exam::ProviderId);
    case kRowWellness:
      return terminated(wellness::ProviderId);
    case kRowCcSetup:
      return one(ccsetup::ProviderId);
    case kRowCcPending:
      return one(recall::ProviderId);
    case kRowCcViews: {
      // Only views of kind 1 have their two fields treated as provider ids; other views are
      // skipped unchanged.
      if (rec::GetU16(r, ccview::kSize, ccview::ViewKind) != 1) return false;
      bool a = one(ccview::ProviderId24);
      bool b = one(ccview::ProviderId28);
      return a || b;
    }
    // The engine rows are not handled here, so a new ISAM row needs its own case or its records
    // are never changed.
    default:
      return false;
  }
}

// Ties a summary row to its table; the fields to rename are chosen by the row in ApplyIsamRow.
struct IsamRowDef {
  Row row;
  TableDesc* desc;
};

// RunChange goes through this list twice, first to open the tables and then to walk them in the
// same order.
const IsamRowDef kIsamRows[] = {
    {kRowResources, &TD_RES},       {kRowPatients, &TD_PAT},     {kRowAppointments, &TD_APPT},
    {kRowApptSetup, &TD_APPTSETUP}, {kRowLedger, &TD_PROC_LOG},  {kRowAging, &TD_AGING},
    {kRowClaims, &TD_CLAIM},        {kRowTotals, &TD_TOTALS},    {kRowPayPlans, &TD_PAYPLAN},
    {kRowPerio, &TD_PERIO},         {kRowExams, &TD_EXAM},       {kRowWellness, &TD_WELLNESS},
    {kRowCcSetup, &TD_CCSETUP},     {kRowCcPending, &TD_RECALL}, {kRowCcViews, &TD_CCVIEW},
};

// Engine rows with one provider field, walked in the order of `key`.
struct EngineRowDef {
  Row row;
  int openAs;  // table number or the index file the table is opened by
  int key;     // walk order
  int field;   // offset of the provider field
};

// The time clock and audit rows are absent because they have walks of their own. The cheque row
// must stay the eighth entry, since RunChange picks it as kPlainEngineRows[7].
const EngineRowDef kPlainEngineRows[] = {
    {kRowJournal, FN_JOURNAL_IDX1, FN_JOURNAL_IDX1, journal::ProviderId},
    {kRowRx, FN_RX_DATA, FN_RX_DATA, rx::ProviderId},
    {kRowGratuity, FN_GRATUITY_DATA, FN_GRATUITY_DATA, gratuity::ProviderId},
    {kRowLabCases, FN_LABCASE_DATA, FN_LABCASE_DATA, labcase::ProviderId},
    {kRowLabTracking, FN_LABTRACK_DATA, FN_LABTRACK_DATA, labtrack::ProviderId},
    {kRowLabManager, FN_LABMGR_DATA, FN_LABMGR_DATA, labmgr::ProviderId},
    {kRowProvInsIds, FN_PROVINSID_DATA, FN_PROVINSID_DATA, provinsid::ProviderId},
    {kRowCheques, FN_PDCHEQUE_DATA, FN_PDCHEQUE_DATA, pdcheque::ProviderId},
};

// The engine tables a run opens, by the row that walks them.
struct EngineHandles {
  // A handle of 0 means that the table is not open. That can be so during a run for the punches
  // and, outside Canada, for the cheques.
  CDB_HANDLE byRow[kRowCount] = {};
};

void SetSummary(Row row, const std::string& text) {
  g_summary[row] = text.substr(0, kSummaryLineMax);
}

void EndSummary(Row row, long read, long changed) {
  char text[96];
  // With 250 claims read and 4 changed the line is "Claims 250--4". It replaces the progress text
  // that the walk left in the row.
  snprintf(text, sizeof text, "%s%ld--%ld\n", kTitles[row], read, changed);
  SetSummary(row, text);
}

// ---------------------------------------------------------------------------
// Rows 1 to 15: ISAM tables, polled for an abort. Returns false on abort.
// ---------------------------------------------------------------------------
bool WalkIsamRow(HWND owner, const IsamRowDef& def) {
  const int fn = def.desc->table;
  std::vector<unsigned char> record = RecordBuffer(fn);
  std::vector<unsigned char> copy = RecordBuffer(fn);
  // The length of the record without the spare bytes, used for the copy made of each record.
  const size_t length = schema::FindTable(fn)->recordLength;
  long read = 0;
  long changed = 0;
  SetSummary(def.row, std::string(kTitles[def.row]) + "0");

  bool aborted = false;
  // Lets ShowWalkReadError tell a failure of the first read from one further on.
  bool first = true;
  int result = FirstRecordRetrying(fn, record.data());
  while (result == 0) {
    // Checked before the record is counted, so the record at which the user aborts is neither read
    // into the totals nor changed.
    if (CheckAbort()) {
      aborted = true;
      break;
    }
    ++read;
    char progress[64];
    snprintf(progress, sizeof progress, "%s%ld", kTitles[def.row], read);
    SetAbortLine(owner, progress, 1);
    SetSummary(def.row, progress);

    // The ids are replaced in the copy while record stays as read. The count goes up only if a
    // field matched and RewriteInWalk succeeded.
    std::memcpy(copy.data(), record.data(), length);
    if (ApplyIsamRow(def.row, copy.data()) && RewriteInWalk(owner, fn, copy.data())) ++changed;
    first = false;
    result = NextRecordRetrying(fn, record.data());
  }
  // Running out of records gives "not found" and needs no message. After an abort the last read
  // was good, so there is no error to show.
  if (!aborted && result != CDB_ERR_NOT_FOUND) ShowWalkReadError(owner, fn, first);
  // Reached after an abort or a read error too, so the row shows the counts up to that point.
  EndSummary(def.row, read, changed);
  return !aborted;
}

// ---------------------------------------------------------------------------
// Rows 16 to 27: engine tables, without progress or abort.
// ---------------------------------------------------------------------------
CDB_SESSION Session() { return CURISAM(); }

// Tells only how the latest engine call of the session went, so it must be asked before another
// call replaces the result.
bool EngineOk() { return CDB_GetLastResultNum(Session()) == 0; }

void WalkPlainEngineRow(CDB_HANDLE handle, const EngineRowDef& def) {
  std::vector<unsigned char> record = RecordBuffer(def.openAs);
  long read = 0;
  long changed = 0;
  // A failed first read, as in an empty table, skips the loop and gives a line with 0--0.
  CDB_FirstRec(handle, def.key, record.data());
  while (EngineOk()) {
    ++read;
    // The id is replaced directly in the buffer, and the record is written only when it matched. A
    // failed write is not counted, and the walk goes on with the next record.
    if (ReplaceId(g_pairs, record.data() + def.field)) {
      CDB_WriteRec(handle, record.data());
      if (EngineOk()) ++changed;
    }
    CDB_NextRec(handle, def.key, record.data());
  }
  EndSummary(def.row, read, changed);
}

bool BothIdsGiven(int pair) {
  // ValidatePairs accepts a pair with a blank old id. The time clock rows look records up by the
  // old id, so they use this test to pass over such a pair.
  return g_pairs.oldIds[pair][0] != '\0' && g_pairs.newIds[pair][0] != '\0';
}

bool HasTimeClockRecord(CDB_HANDLE timeClock, const char* id) {
  std::vector<unsigned char> record = RecordBuffer(FN_TIMECLOCK_DATA);
  CDB_FindRec(timeClock, FN_TIMECLOCK_IDX1, id, record.data());
  return EngineOk();
}

// Moves every record of a set keyed by the old id to the new id. Each
// rewrite takes the record out of the set, so the set is started again
// until it is empty.
void MoveSet(CDB_HANDLE handle, int index, const unsigned char* key, int keyLength, int idOffset,
             bool variable, const char* newId, long* read, long* changed) {
  std::vector<unsigned char> record = RecordBuffer(index);
  for (;;) {
    // The set is opened only to fetch its first record into the buffer and is ended at once. With
    // three records under the old id, three rounds each move one, and the fourth finds none and
    // returns.
    CDB_SET set = CDB_StartSet(handle, index, 0, key, record.data(), keyLength);
    // The result is taken before CDB_EndSet, an engine call of its own, can replace it.
    bool found = set != 0 && EngineOk();
    if (set != 0) CDB_EndSet(set);
    if (!found) return;
    ++*read;
    if (variable) {
      int length = CDB_GetVarRecLength(handle);
      // Takes the larger of the two sizes, so the buffer holds a long record as well as the whole
      // fixed buffer copied in the other branch.
      std::vector<unsigned char> whole(
          static_cast<size_t>(length > static_cast<int>(record.size()) ? length : record.size()),
          0);
      // A record longer than the fixed size must be fetched again in full, or its tail would be
      // lost in the rewrite. A shorter one is already complete in record. The size is that of the
      // notes, the one table passed as variable.
      if (length > notes::kSize) {
        CDB_ReadEntireVarRec(handle, whole.data());
        if (!EngineOk()) return;
      } else {
        std::memcpy(whole.data(), record.data(), record.size());
      }
      std::memcpy(whole.data() + idOffset, newId, kIdWidth);
      // The record is written with the length it had, since only the bytes of the id differ.
      CDB_WriteVRec(handle, whole.data(), length);
    } else {
      std::memcpy(record.data() + idOffset, newId, kIdWidth);
      CDB_WriteRec(handle, record.data());
    }
    if (!EngineOk()) return;  // the record stays in the set: stop here
    ++*changed;
  }
}

void WalkTimeClockRows(const EngineHandles& handles) {
  long notesRead = 0, notesChanged = 0;
  long punchRead = 0, punchChanged = 0;
  long clockRead = 0, clockChanged = 0;
  CDB_HANDLE notesTable = handles.byRow[kRowTimeClockNotes];
  CDB_HANDLE punchTable = handles.byRow[kRowPunches];
  CDB_HANDLE clockTable = handles.byRow[kRowTimeClock];

  // A pair whose new id already has its time clock record keeps the old
  // id's record, notes and punches together under the old id.
  bool keep[kIdPairCount] = {};
  // Decided for all pairs before anything is moved, so the three loops below agree on each pair
  // and do not mistake an id renamed by this run for one that was there before.
  for (int p = 0; p < kIdPairCount; ++p)
    keep[p] = BothIdsGiven(p) && HasTimeClockRecord(clockTable, g_pairs.newIds[p]);

  for (int p = 0; p < kIdPairCount; ++p) {
    if (!BothIdsGiven(p) || keep[p]) continue;
    // The notes are keyed by the character '3' followed by the id, so old id "AB12" is looked up
    // as "3AB12". Notes with another leading character are not touched.
    unsigned char key[1 + kIdWidth] = {'3'};
    std::memcpy(key + 1, g_pairs.oldIds[p], kIdWidth);
    MoveSet(notesTable, FN_NOTES_IDX1, key, sizeof key, notes::EmployeeId, true, g_pairs.newIds[p],
            &notesRead, &notesChanged);
  }
  EndSummary(kRowTimeClockNotes, notesRead, notesChanged);

  // The table may be missing, because RunChange carries on when it cannot be opened.
  if (punchTable != 0) {
    for (int p = 0; p < kIdPairCount; ++p) {
      if (!BothIdsGiven(p) || keep[p]) continue;
      // The punches are keyed by the id alone, and their records are of fixed length, so the flag
      // for variable records is false.
      MoveSet(punchTable, FN_PUNCH_IDX1, reinterpret_cast<const unsigned char*>(g_pairs.oldIds[p]),
              kIdWidth, punch::EmployeeId, false, g_pairs.newIds[p], &punchRead, &punchChanged);
    }
    EndSummary(kRowPunches, punchRead, punchChanged);
  } else {
    // A bare newline leaves a blank line in the summary in place of counts.
    g_summary[kRowPunches].assign(1, '\n');
  }

  for (int p = 0; p < kIdPairCount; ++p) {
    if (!BothIdsGiven(p) || keep[p]) continue;
    std::vector<unsigned char> record = RecordBuffer(FN_TIMECLOCK_DATA);
    // A single lookup for each pair is made here instead of a set: the one record found under the
    // old id is renamed.
    CDB_FindRec(clockTable, FN_TIMECLOCK_IDX1, g_pairs.oldIds[p], record.data());
    // An old id without a time clock record is normal and is not counted as read.
    if (!EngineOk()) continue;
    ++clockRead;
    std::memcpy(record.data() + timeclock::EmployeeId, g_pairs.newIds[p], kIdWidth);
    CDB_WriteRec(clockTable, record.data());
    if (EngineOk()) ++clockChanged;
  }
  EndSummary(kRowTimeClock, clockRead, clockChanged);
}

void WalkAuditRow(CDB_HANDLE handle) {
  std::vector<unsigned char> fixed = RecordBuffer(FN_AUDIT_DATA);
  long read = 0;
  long changed = 0;
  CDB_FirstRec(handle, FN_AUDIT_DATA, fixed.data());
  while (EngineOk()) {
    ++read;
    int length = CDB_GetVarRecLength(handle);
    // At least the fixed size, so a short record still has a buffer of full size.
    std::vector<unsigned char> whole(
        static_cast<size_t>(length > audit::kSize ? length : audit::kSize), 0);
    CDB_ReadEntireVarRec(handle, whole.data());
    // The id field must lie wholly within the record; a shorter record is passed over, as is one
    // that could not be read in full.
    if (EngineOk() && length >= audit::ProviderId + kIdWidth) {
      unsigned char id[kIdWidth];
      // The id is stored scrambled, so it is converted in a small copy before it is compared. A
      // record without a match is therefore left as it is and not written.
      std::memcpy(id, whole.data() + audit::ProviderId, kIdWidth);
      csp::ScrambleAuditProviderId(id);
      if (ReplaceId(g_pairs, id)) {
        // The same function is used in both directions, so the code relies on a second call
        // undoing the first. Without this call the new id would be stored in plain form.
        csp::ScrambleAuditProviderId(id);
        std::memcpy(whole.data() + audit::ProviderId, id, kIdWidth);
        CDB_WriteVRec(handle, whole.data(), length);
        if (EngineOk()) ++changed;
      }
    }
    // The walk uses the fixed buffer, which the change in whole does not affect.
    CDB_NextRec(handle, FN_AUDIT_DATA, fixed.data());
  }
  EndSummary(kRowAudit, read, changed);
}

// ---------------------------------------------------------------------------
// The change run
// ---------------------------------------------------------------------------
struct EngineOpen {
  // The list built from this type covers every engine row, including the time clock and audit rows
  // that kPlainEngineRows leaves out.
  Row row;
  int openAs;
};

void RunChange(HWND owner) {
  for (std::string& line : g_summary) line.clear();
  // Read from the [Intl] section of the Windows profile. If the entry is missing, the value is 1
  // and the cheque row is left out.
  const bool canada = GetProfileInt("Intl", "iCountry", 1) == kCanada;
  EngineHandles handles;
  std::vector<TableDesc*> isamOpened;
  // Stays true only while every required table opens. Once false, it skips the remaining openings
  // and the whole run, but the closing and the summary still take place.
  bool opened = Session() != 0;

  const EngineOpen engineTables[] = {
      {kRowJournal, FN_JOURNAL_IDX1},      {kRowRx, FN_RX_DATA},
      {kRowTimeClockNotes, FN_NOTES_DATA}, {kRowPunches, FN_PUNCH_DATA},
      {kRowTimeClock, FN_TIMECLOCK_DATA},  {kRowGratuity, FN_GRATUITY_DATA},
      {kRowLabCases, FN_LABCASE_DATA},     {kRowLabTracking, FN_LABTRACK_DATA},
      {kRowLabManager, FN_LABMGR_DATA},    {kRowProvInsIds, FN_PROVINSID_DATA},
      {kRowCheques, FN_PDCHEQUE_DATA},     {kRowAudit, FN_AUDIT_DATA},
  };
  for (const EngineOpen& table : engineTables) {
    if (!opened) break;
    // The handle stays 0, and the closing loop passes over it.
    if (table.row == kRowCheques && !canada) continue;
    handles.byRow[table.row] = CDB_OpenFile(Session(), table.openAs);
    // Without its punch table the run goes on and leaves the punches alone.
    if (handles.byRow[table.row] == 0 && table.row != kRowPunches) opened = false;
  }
  for (const IsamRowDef& def : kIsamRows) {
    if (!opened) break;
    if (OPNFIL(def.desc) != 0) {
      opened = false;
      break;
    }
    // Recorded only after a successful open, so that exactly these tables are closed at the end.
    isamOpened.push_back(def.desc);
  }

  if (opened && OpenAbortDialogWide(owner, g_instance, "Changing Provider IDs", 1)) {
    bool aborted = false;
    for (const IsamRowDef& def : kIsamRows) {
      // An abort skips the remaining ISAM rows and all engine rows. Records already rewritten keep
      // their new ids, and the rows not reached stay out of the summary.
      if (!WalkIsamRow(owner, def)) {
        aborted = true;
        break;
      }
    }
    if (!aborted) {
      for (const EngineRowDef& def : kPlainEngineRows) {
        if (def.row == kRowCheques) continue;  // last of all, below
        WalkPlainEngineRow(handles.byRow[def.row], def);
      }
      WalkTimeClockRows(handles);
      WalkAuditRow(handles.byRow[kRowAudit]);
      // Outside Canada the cheque table was not opened, so the row gets just a blank line.
      if (canada)
        WalkPlainEngineRow(handles.byRow[kRowCheques], kPlainEngineRows[7]);
      else
        g_summary[kRowCheques].assign(1, '\n');
    }
  }
  CloseAbortDialog(owner);

  // Closes in the reverse order of opening, whether the run finished, was aborted or never began.
  for (size_t i = isamOpened.size(); i > 0; --i) CLSFIL(isamOpened[i - 1]);
  for (CDB_HANDLE handle : handles.byRow)
    if (handle != 0) CDB_CloseFile(handle);

  std::string text;
  for (const std::string& line : g_summary) text += line;
  MessageBox(owner, text.c_str(), kSummaryCaption, MB_OK);
}

// ---------------------------------------------------------------------------
// The dialog
// ---------------------------------------------------------------------------

// 0 no such provider, 1 an active provider, 2 an inactive one. Providers are
// resources of kind 1 or 2.
int LookUpProvider(const char* id) {
  CDB_HANDLE handle = CDB_OpenFile(Session(), FN_RES_DATA);
  if (handle == 0) return 0;
  std::vector<unsigned char> record = RecordBuffer(FN_RES_DATA);
  int found = 0;
  // The index key starts with the kind, so an id needs one lookup for each provider kind. For
  // "AB12" the keys are the byte 1 and then the byte 2, each followed by the id; the first hit
  // ends the search.
  for (uint8_t kind : {uint8_t{1}, uint8_t{2}}) {
    unsigned char key[1 + kIdWidth] = {kind};
    std::memcpy(key + 1, id, kIdWidth);
    CDB_FindRec(handle, FN_RES_IDX1, key, record.data());
    if (EngineOk()) {
      found = record[res::InactiveFlag] != 0 ? 2 : 1;
      break;
    }
  }
  // Reached whether or not a provider was found, so the handle is closed on both paths.
  CDB_CloseFile(handle);
  return found;
}

bool AlphaNumeric4(const char* id) {
  // The exact length is tested first, so the loop below looks only at characters that belong to
  // the id.
  if (IdLength(id) != kIdWidth) return false;
  for (int k = 0; k < kIdWidth; ++k) {
    char c = id[k];
    // Only digits and capital letters pass; "ab12" is refused and not converted.
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

void Refuse(HWND dialog, const char* text, int box) {
  MessageBox(dialog, text, kCaption, MB_OK | MB_ICONEXCLAMATION);
  // Puts the user back into the box that has to be corrected.
  SetFocus(GetDlgItem(dialog, box));
}

// Checks the pairs in order; refuses the first bad one. True when all fit.
bool ValidatePairs(HWND dialog) {
  bool any = false;
  // At least one pair must be in use, or the run would have nothing to rename.
  for (int p = 0; p < kIdPairCount; ++p) any = any || IdPairUsed(g_pairs, p);
  if (!any) {
    Refuse(dialog, "An ID must be entered.", kOldIdBoxes[0]);
    return false;
  }
  for (int p = 0; p < kIdPairCount; ++p) {
    if (!IdPairUsed(g_pairs, p)) continue;
    if (!AlphaNumeric4(g_pairs.newIds[p])) {
      Refuse(dialog, "New Provider IDs must be 4 alpha/numeric characters.", kNewIdBoxes[p]);
      return false;
    }
    bool duplicate = false;
    // Only earlier pairs are compared, so the later of two equal new ids is the one refused.
    for (int q = 0; q < p; ++q)
      duplicate = duplicate || (IdPairUsed(g_pairs, q) &&
                                std::memcmp(g_pairs.newIds[q], g_pairs.newIds[p], kIdWidth) == 0);
    // With a blank old id, the new id must be a provider that already exists and is active.
    // LookUpProvider gives 2 for an inactive one, which is refused like an unknown id.
    if (g_pairs.oldIds[p][0] == '\0' && LookUpProvider(g_pairs.newIds[p]) != 1) {
      Refuse(dialog,
             "When an Old ID is left blank, the New ID must be an ID for an active\nprovider "
             "that is listed from Practice Resources in the Office Manager.",
             kNewIdBoxes[p]);
      return false;
    }
    // With an old id given, the rule is reversed: the new id must not belong to a provider, active
    // or not, because two providers would then share one id. A new id used twice in the dialog is
    // refused in either case.
    if (duplicate || (g_pairs.oldIds[p][0] != '\0' && LookUpProvider(g_pairs.newIds[p]) != 0)) {
      Refuse(dialog,
             "The new Provider ID is already being used for a provider.  New Provider IDs\n must "
             "be unique IDs that have not already been used in the provider setup.",
             kNewIdBoxes[p]);
      return false;
    }
  }
  return true;
}

INT_PTR CALLBACK ChangeProviderProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetFocus(GetDlgItem(dialog, kOldIdBoxes[0]));
      // FALSE keeps the focus set above; TRUE would let Windows choose the control.
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // The pairs are read anew on each OK, so a corrected entry is checked again from the
          // start.
          ReadIdPairs(dialog, &g_pairs);
          if (!ValidatePairs(dialog)) return TRUE;
          if (MessageBox(dialog, "Run Provider ID Change?", "Provider ID Change",
                         MB_OKCANCEL | MB_ICONSTOP) == IDOK)
            RunChange(dialog);
          // Closes the dialog after a run and also when the user cancels the question; only a
          // failed check leaves it open.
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

int ChangeProviderId(HWND owner, HINSTANCE instance) {
  // Stored because RunChange opens the abort dialog with it.
  g_instance = instance;
  return static_cast<int>(DialogBoxParam(instance, "DLG_CHGPROV", owner, ChangeProviderProc, 0));
}
