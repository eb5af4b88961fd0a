// Change All Dates: moves every stored date of sixteen practice tables by
// the same number of days, weeks, months or years, forwards or backwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "utilities/dates/date_shift.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kCaption = "Change All Cuspora Dates";
// The limit applies to the size of the number in either direction, with both ends included.
constexpr int kMaxCount = 255;

// The four units: radio button, label, number field.
struct UnitControls {
  int radio, label, field;
};
// A row's index is also its DateShiftUnit value, because SelectedUnit returns the index as the
// unit: row 1, with controls 104 to 106, means weeks. Reordering the rows alone would make the
// dialog shift by the wrong unit.
constexpr UnitControls kUnits[4] = {
    {101, 102, 103}, {104, 105, 106}, {107, 108, 109}, {110, 111, 112}};

struct DateTable {
  const char* name;
  TableDesc* desc;
  int recordSize;
  // Byte offsets of the four-byte dates within a record. An offset listed twice would shift its
  // date twice, and a date field that is not listed keeps its old value.
  std::vector<int> dateOffsets;
};

// The tables in the order they are changed. The notes table is left alone.
const std::vector<DateTable>& DateTables() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<DateTable> tables = {
      {"Claim Information",
       &TD_CLAIMINFO,
       claiminfo::kSize,
       {6, 10, 14, 142, 146, 150, 154, 318, 162, 166}},
      {"Patient Information", &TD_PAT, pat::kSize, {164, 176, 180, 204, 208, 256}},
      {"Insurance Information", &TD_INSPLAN, insplan::kSize, {229}},
      {"Referral Information", &TD_REFERRAL, referral::kSize, {134}},
      {"Appointment Information", &TD_APPT, appt::kSize, {6, 64, 262}},
      {"Resource Use Information", &TD_APPTSETUP, apptsetup::kSize, {2}},
      {"Procedure Log Information", &TD_PROC_LOG, proclog::kSize, {16, 56, 106}},
      {"Comm Information", &TD_COMM, comm::kSize, {2}},
      {"Guesstimate Information", &TD_INSPAY, inspay::kSize, {22}},
      {"Aging Information", &TD_AGING, aging::kSize, {26, 30, 38, 46}},
      {"Report Information",
       &TD_LETTER,
       letter::kSize,
       {10, 174, 310, 314, 586, 592, 596, 600, 604, 608, 612, 616, 620, 624, 628, 648, 652, 1016,
        1020}},
      {"Claim", &TD_CLAIM, claim::kSize, {34, 38, 42, 46, 50, 54}},
      {"Payment Plan Information", &TD_PAYPLAN, payplan::kSize, {14, 26, 34}},
      {"Perio Information", &TD_PERIO, perio::kSize, {6}},
      {"Pending Recall Information", &TD_RECALL, recall::kSize, {18, 22, 28}},
      {"Image Information", &TD_IMAGE, image::kSize, {8}},
  };
  return tables;
}

// The sign of the typed number is held in direction, so count runs from 0 to 255. The unit also
// serves as an index into kUnits.
struct ShiftRequest {
  int unit;
  int direction;
  int count;
};

void Message(HWND owner, const char* text, UINT icon) {
  MessageBox(owner, text, kCaption, MB_OK | icon);
}

}  // namespace

// Walks one table in data-file order and rewrites every record with its
// dates shifted. The number of records rewritten, or -1 after an abort.
// *rewritten holds the records rewritten also after an abort.
long ChangeTableDates(HWND owner, const DateTable& table, const ShiftRequest& request,
                      unsigned char* buffer, size_t size, long* rewritten) {
  *rewritten = 0;
  // A table that does not open counts as zero records and not as an abort, so RunChange goes on
  // with the next table.
  if (!OpenTable(table.desc)) {
    char text[160];
    snprintf(text, sizeof text, "Unable to Open [%s] Database [%i].", table.name, isamError);
    Message(owner, text, MB_ICONSTOP);
    return 0;
  }
  char line[96];
  snprintf(line, sizeof line, "%s Database", table.name);
  SetAbortLine(owner, line, 0);
  long count = 0;
  const int dataFile = table.desc->table;
  int status = FRSREC(dataFile, buffer);
  // The walk follows the data file and not an index, so a changed date cannot move a record ahead
  // of the walk and have it shifted a second time.
  while (status == 0) {
    // The dates are all shifted in the buffer first, so a record is written once however many
    // dates it has.
    for (int offset : table.dateOffsets) {
      int32_t date = rec::GetI32(buffer, size, offset);
      rec::SetI32(buffer, size, offset,
                  ShiftDate(date, request.direction, request.count, request.unit));
    }
    WriteRecord(owner, table.desc, dataFile, buffer);
    *rewritten = ++count;
    // Asked after the write and the count, so an abort falls between two records: no record is
    // left with only some of its dates moved, and the last one written is included in *rewritten.
    if (CheckAbort()) {
      CloseTable(table.desc);
      return -1;
    }
    snprintf(line, sizeof line, "# of recs changed - %li", count);
    SetAbortLine(owner, line, 1);
    status = NXTREC(dataFile, buffer);
  }
  CloseTable(table.desc);
  return count;
}

namespace {

HINSTANCE g_instance = nullptr;

void RunChange(HWND dialog, const ShiftRequest& request) {
  if (!OpenAbortDialogWide(dialog, g_instance, kCaption, 1)) return;
  unsigned long total = 0;
  for (const DateTable& table : DateTables()) {
    size_t size = static_cast<size_t>(table.recordSize) + 64;
    // The nothrow form gives null on failure, which the test below depends on, and the empty
    // parentheses fill the buffer with zeros.
    unsigned char* buffer = new (std::nothrow) unsigned char[size]();
    if (buffer == nullptr) {
      Message(dialog, "Unable to Allocate Memory. - Exiting.", MB_ICONSTOP);
      break;
    }
    long rewritten = 0;
    long result = ChangeTableDates(dialog, table, request, buffer, size, &rewritten);
    delete[] buffer;
    // After an abort the total still counts the records already rewritten.
    total += static_cast<unsigned long>(rewritten);
    // An abort also skips the remaining tables. Nothing is rolled back: records already rewritten
    // keep their new dates, and running the change again would move them a second time.
    if (result < 0) break;
  }
  CloseAbortDialog(dialog);
  char text[64];
  snprintf(text, sizeof text, "[%lu] Total Records Changed", total);
  Message(dialog, text, MB_ICONEXCLAMATION);
}

// Text typed into a field stays there when the field is disabled, but it has no effect, because
// only the selected unit's field is read on OK.
void SelectUnit(HWND dialog, int selected) {
  for (int i = 0; i < 4; ++i) {
    CheckDlgButton(dialog, kUnits[i].radio, i == selected ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(dialog, kUnits[i].label), i == selected);
    EnableWindow(GetDlgItem(dialog, kUnits[i].field), i == selected);
  }
}

int SelectedUnit(HWND dialog) {
  for (int i = 0; i < 4; ++i)
    if (IsDlgButtonChecked(dialog, kUnits[i].radio) == BST_CHECKED) return i;
  // With no button checked the unit falls back to days, the same choice the dialog starts with.
  return kShiftDays;
}

// The typed number as a signed whole number; text that is no number reads
// as 0.
long ReadCount(HWND dialog, int field) {
  char text[32] = "";
  GetDlgItemText(dialog, field, text, sizeof text);
  char* end = nullptr;
  // strtol skips leading blanks and stops at the first character that is no digit, so "12abc"
  // reads as 12. A number too large for a long comes back as the largest or smallest long, which
  // the range check on OK then refuses.
  long value = strtol(text, &end, 10);
  return end == text ? 0 : value;
}

INT_PTR CALLBACK ChangeDatesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SelectUnit(dialog, kShiftDays);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      for (int i = 0; i < 4; ++i) {
        if (id == kUnits[i].radio && HIWORD(wParam) == BN_CLICKED) {
          SelectUnit(dialog, i);
          return TRUE;
        }
      }
      if (id == IDOK) {
        ShiftRequest request = {};
        request.unit = SelectedUnit(dialog);
        long number = ReadCount(dialog, kUnits[request.unit].field);
        // 255 and -255 pass, 256 does not. A refused number leaves the dialog open with the focus
        // back in its field.
        if (number < -kMaxCount || number > kMaxCount) {
          Message(dialog, "The number must be between 0 and 255 (or -255 to subtract).",
                  MB_ICONEXCLAMATION);
          SetFocus(GetDlgItem(dialog, kUnits[request.unit].field));
          return TRUE;
        }
        // -30 becomes subtract with a count of 30. The range check has to come first, so that
        // neither the negation nor the cast to int can overflow. A typed 0 becomes add 0: the
        // dates stay the same, but the records are still rewritten.
        request.direction = number < 0 ? kShiftSubtract : kShiftAdd;
        request.count = static_cast<int>(number < 0 ? -number : number);
        RunChange(dialog, request);
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int ChangeAllDates(HWND owner, HINSTANCE instance) {
  // Must be set before the dialog starts, because the dialog is modal and RunChange reads it while
  // DialogBoxParam is still running.
  g_instance = instance;
  return static_cast<int>(
      DialogBoxParam(instance, "CHANGE_DATES", owner, ChangeDatesDialogProc, 0));
}
