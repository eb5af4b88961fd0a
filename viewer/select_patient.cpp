// View Patients: the Select Patient dialog. The user types the start of a
// name, chart number or social security number and sees a window of seven
// patients around that point of the chosen index, scrolls it, opens More
// Information, deletes a patient when the hidden-features switch is on, or
// chooses a patient, which records the choice among the user's recent
// patients and makes it the start of the next search.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "viewer/viewer.h"

namespace viewer {
namespace {

// Controls of LB_DLG_PATFIND
enum : int {
  kDeleteButton = 102,
  kFirstDigit = 138,  // "0" .. "9" are 138 .. 147
  kNameRadio = 148,
  kChartRadio = 152,
  kSocialRadio = 153,
  kByGroup = 154,
  kModeLabel = 157,
  kClearButton = 902,
  kPatientList = 903,
  kSearchEdit = 904,
  kMoreInfoButton = 924,
  kCommaButton = 925,
  kScrollBar = 926,
  kRecentList = 909,
  kFirstLetter = 950,  // "A" .. "Z" are 950 .. 975
  kStatusHeader = 3010,
};

// FindPatients stops filling at this many lines, and ScrollPatients drops a line before adding one
// once the list has reached it.
constexpr int kWindowLines = 7;  // lines 0 .. 6 of the patient list
constexpr int kLastLine = kWindowLines - 1;
// The scroll bar does not show a true position in the index. It rests in the middle while there
// may be more both ways and goes to an end when a scroll runs out of records.
constexpr int kScrollTop = 0, kScrollInside = 3, kScrollBottom = 6;
constexpr int kSearchTextMax = 30;
constexpr int kRecentCount = 3;
// Counted from 0 in the layout of FormatPatientLine: marker 1, name 26, tab, birthday 10, tab,
// provider 4, tab, fourth column 11, together 55. The blanks before the id start here, so a change
// to a column width must change this number.
constexpr int kIdColumn = 55;  // where a line's patient id is read from
constexpr const char* kCaption = "View Patients";

// The text of the next search: empty at program start, the chosen patient's
// name after a choice.
std::string g_initialText;

// State of one run of the dialog. ViewPatients sets it back to these defaults before each run,
// while g_initialText stands outside it so that it lasts from one run to the next.
struct SelectState {
  HINSTANCE instance = nullptr;
  int32_t chosenId = 0;
  // What ViewPatients returns: 1 after a choice, else 0.
  int result = 0;
  int selectedIndex = -1;  // of the patient list, restored when the edit gets the focus
  // The procedures the two controls had before InitDialog replaced them; the replacements pass on
  // what they do not handle.
  WNDPROC listProc = nullptr;
  WNDPROC editProc = nullptr;
  SearchMode mode = SearchMode::Name;
  bool idColumns = false;  // EditFamilyID or SelectByID: ids as the fourth column
};
SelectState g_state;

using Record = std::vector<unsigned char>;

Record PatientBuffer() { return Record(pat::kSize + 64, 0); }

// Searching and scrolling both take their index from here, so the window moves in the same order
// in which it was filled.
int IndexFileOf(SearchMode mode) {
  switch (mode) {
    case SearchMode::Chart:
      return FN_PAT_IDX5;
    case SearchMode::SocialSecurity:
      return FN_PAT_IDX6;
    case SearchMode::PatientId:
      return FN_PAT_IDX1;
    case SearchMode::Name:
      break;
  }
  return FN_PAT_IDX2;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// LB_GETTEXT also writes a terminating zero, hence the extra byte that the resize takes off again.
// An invalid index gives an empty string.
std::string ItemText(HWND list, int index) {
  LRESULT length = SendMessage(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return "";
  std::string text(static_cast<size_t>(length) + 1, '\0');
  SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

void SetScrollPosition(HWND dialog, int position) {
  SetScrollPos(GetDlgItem(dialog, kScrollBar), SB_CTL, position, TRUE);
}

void ShowSearchError(HWND dialog, UINT style) {
  CSP_MessageNum(dialog, 6, 3020, isamError, isamFileNum, style);
}

// ---------------------------------------------------------------------------
// Search keys
// ---------------------------------------------------------------------------

// The key of the current mode built from the typed text, zero-padded past
// the index's whole key. Name: last name in 21 bytes, first name in 16, then
// the middle initial. Chart # and SS #: the text without blanks (and dashes),
// as a prefix. Patient id: the text as a decimal number.
std::vector<unsigned char> SearchKey(const std::string& text, SearchMode mode) {
  std::vector<unsigned char> key(64, 0);
  switch (mode) {
    case SearchMode::Name: {
      // The key has fixed places: last name from byte 0, first name from 21, middle initial at 37.
      // "Smith,J" puts "Smith" at 0 and "J" at 21 and leaves the rest zero, which in a byte
      // comparison sorts before any longer name starting the same way.
      char last[21] = "", first[16] = "", middle[2] = "";
      CSP_UnpackName(text.c_str(), last, sizeof last, first, sizeof first, middle, sizeof middle);
      // Copied without the terminating zero, as the key is already filled with zeros.
      std::memcpy(key.data(), last, std::strlen(last));
      std::memcpy(key.data() + 21, first, std::strlen(first));
      key[37] = static_cast<unsigned char>(middle[0]);
      break;
    }
    case SearchMode::Chart:
    case SearchMode::SocialSecurity: {
      const size_t width =
          mode == SearchMode::Chart ? pat::ChartNumberWidth : pat::SocialSecurityNoWidth;
      std::string cleaned;
      // Dashes are dropped for social security numbers but kept for chart numbers, where they
      // count as part of the number: "123-45" searches for "12345" in the one and "123-45" in the
      // other.
      for (char c : text)
        if (c != ' ' && !(mode == SearchMode::SocialSecurity && c == '-')) cleaned += c;
      // Text longer than the field is cut, so that it does not run past the field's part of the
      // key.
      std::memcpy(key.data(), cleaned.data(), std::min(cleaned.size(), width));
      break;
    }
    case SearchMode::PatientId: {
      // Text that does not start with a number gives id 0.
      int32_t id = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
      rec::SetI32(key.data(), key.size(), 0, id);
      break;
    }
  }
  return key;
}

// ---------------------------------------------------------------------------
// Filling and scrolling the patient list
// ---------------------------------------------------------------------------

// Adds or inserts a patient's line with its record position; false (after
// the message) when the list takes no more.
bool PutPatientLine(HWND dialog, HWND list, const Record& patient, int at) {
  std::string line =
      FormatPatientLine(patient.data(), patient.size(), g_state.mode, g_state.idColumns);
  // A negative `at` adds the line with LB_ADDSTRING, which appends in an unsorted list; otherwise
  // it is inserted at that line.
  LRESULT index = at < 0
                      ? SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()))
                      : SendMessage(list, LB_INSERTSTRING, static_cast<WPARAM>(at),
                                    reinterpret_cast<LPARAM>(line.c_str()));
  if (index < 0) {
    CSP_MessageNum(dialog, 6, index == LB_ERRSPACE ? 3040 : 3178, 0, 0, 4096);
    return false;
  }
  // The item data is the file position of the current data record, from which ScrollPatients later
  // resumes. The call must therefore follow the read of this patient before another record becomes
  // current.
  SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(index), GETFPOS(FN_PAT_DATA));
  return true;
}

// Lists up to seven patients around the text in the current mode. Returns
// the number of lines, -1 when the search failed.
int FindPatients(HWND dialog, const std::string& text) {
  // A new search cancels an earlier choice.
  g_state.chosenId = 0;
  g_state.result = 0;
  HWND list = GetDlgItem(dialog, kPatientList);
  if (!OpenTable(&TD_PAT)) {
    // Nothing is listed for this text (the open has shown its message).
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    g_state.selectedIndex = -1;
    return -1;
  }
  // Redrawing stays off while the list is filled. From here on the function leaves its loops by
  // break, not return, so that the table is closed and redrawing and the cursor are restored at
  // the end.
  SendMessage(list, WM_SETREDRAW, FALSE, 0);
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  HCURSOR cursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));

  const int file = IndexFileOf(g_state.mode);
  std::vector<unsigned char> key = SearchKey(text, g_state.mode);
  Record patient = PatientBuffer();
  int lines = 0;
  bool recordBeforeKey = false;
  int outcome = 0;
  bool positioning = true;
  // One pass finds the starting record and fills the list from it. The pass is repeated when
  // another change to the index interrupts it.
  while (positioning) {
    positioning = false;
    lines = 0;
    recordBeforeKey = false;
    bool empty = false;
    // The window starts one record before the match, so the user also sees what precedes it. With
    // Adams, Baker and Clark in the index, a key that hits Baker lists all three with Baker as the
    // second line.
    if (EQLREC(file, key.data(), patient.data()) == 0) {
      // Kept because the step back may overwrite the buffer even when it finds nothing.
      Record match = patient;
      if (PRVREC(file, patient.data()) == 0 && isamError == 0) {
        recordBeforeKey = true;
      } else if (isamError == CDB_ERR_NOT_FOUND) {
        patient = match;  // the match is the first patient of the index
        // The fill loop runs while isamError is 0, so the expected "not found" has to be cleared
        // first.
        isamError = 0;
      } else if (isamError == CDB_ERR_INDEX_CHANGED) {
        positioning = true;
        continue;
      } else {
        ShowSearchError(dialog, 4096);
        outcome = -1;
        break;
      }
    } else if (isamError == CDB_ERR_NOT_FOUND) {
      // Without an exact match the start is the nearest record below the key: "Bak" starts at
      // Adams and marks Baker. If nothing lies below, GTEREC takes the first record above, and if
      // that fails too the index has no records.
      if (LTEREC(file, key.data(), patient.data()) == 0) {
        recordBeforeKey = true;
      } else if (isamError == CDB_ERR_NOT_FOUND) {
        if (GTEREC(file, key.data(), patient.data()) != 0) {
          if (isamError == CDB_ERR_NOT_FOUND) {
            empty = true;
          } else {
            ShowSearchError(dialog, 0);
            outcome = -1;
            break;
          }
        }
      } else {
        ShowSearchError(dialog, 0);
        outcome = -1;
        break;
      }
    } else {
      ShowSearchError(dialog, 4096);
      outcome = -1;
      break;
    }
    if (empty) break;

    // Fill from the record found, seven lines at most.
    while (isamError == 0) {
      // A list that refuses a line ends the fill without making the search fail; the lines already
      // added stay.
      if (!PutPatientLine(dialog, list, patient, -1)) break;
      ++lines;
      if (lines == kWindowLines) {
        // A full window can scroll, so the thumb goes to the middle. A shorter list leaves it
        // where it was.
        SetScrollPosition(dialog, kScrollInside);
        break;
      }
      NXTREC(file, patient.data());
      if (isamError == CDB_ERR_NOT_FOUND) break;
      if (isamError == CDB_ERR_INDEX_CHANGED) {
        // The index changed under the walk: start again from the key on an
        // empty list, so no patient is listed twice.
        SendMessage(list, LB_RESETCONTENT, 0, 0);
        positioning = true;
        break;
      }
      if (isamError != 0) {
        ShowSearchError(dialog, 0);
        outcome = -1;
        break;
      }
    }
  }

  CloseTable(&TD_PAT);
  SendMessage(list, WM_SETREDRAW, TRUE, 0);
  SetCursor(cursor);
  int count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
  if (count > 0) {
    // The line of the key: after the record before it, when that is listed
    // with at least one more line.
    int select = recordBeforeKey && count >= 2 ? 1 : 0;
    SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(select), 0);
    g_state.selectedIndex = select;
    if (count == 1) g_state.chosenId = PatientIdOfLine(ItemText(list, 0));
  } else {
    g_state.selectedIndex = -1;
  }
  // 0 is a valid result for an index without records and differs from the -1 of a failed search.
  return outcome < 0 ? -1 : count;
}

enum class Direction { Up, Down };

// Moves the window of patients `count` records up or down the index,
// anchored at its first or last line.
void ScrollPatients(HWND dialog, Direction direction, int count) {
  // Does nothing on an empty list, which has no line to start from. The selection is put back by
  // line number, so the highlight stays in its row while the patients move under it.
  HWND list = GetDlgItem(dialog, kPatientList);
  int lines = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
  if (lines <= 0) return;
  int selected = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
  bool down = direction == Direction::Down;
  int anchorLine = down ? std::min(lines, kWindowLines) - 1 : 0;
  int32_t position =
      static_cast<int32_t>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(anchorLine), 0));
  if (!OpenTable(&TD_PAT)) return;
  const int file = IndexFileOf(g_state.mode);
  Record patient = PatientBuffer();
  // The line's stored position leads back to its data record, and SETCURI makes it the current
  // record. NXTREC and PRVREC can then step from it along the index of the present mode.
  if (REDREC(FN_PAT_DATA, position, patient.data()) != 0 ||
      SETCURI(FN_PAT_DATA, position, nullptr, 0) != 0) {
    ShowSearchError(dialog, 0);
    CloseTable(&TD_PAT);
    return;
  }
  int moved = 0;
  while (moved < count) {
    if (down)
      NXTREC(file, patient.data());
    else
      PRVREC(file, patient.data());
    if (isamError == CDB_ERR_INDEX_CHANGED) continue;  // the next step goes on from here
    if (isamError == CDB_ERR_NOT_FOUND) {
      // At the end of the index the steps already made stay and the thumb goes to that end.
      SetScrollPosition(dialog, down ? kScrollBottom : kScrollTop);
      break;
    }
    if (isamError != 0) {
      ShowSearchError(dialog, 0);
      break;
    }
    // A full window gives up the line at the far end; a shorter one grows.
    lines = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
    // Removes the top line when going down and the bottom line when going up, before the new one
    // is added at the other end. This keeps a full window at seven lines.
    if (lines >= kWindowLines)
      SendMessage(list, LB_DELETESTRING, down ? 0 : static_cast<WPARAM>(lines - 1), 0);
    if (!PutPatientLine(dialog, list, patient, down ? -1 : 0)) break;
    ++moved;
  }
  // After a cut-off scroll the thumb keeps the end position set above.
  if (moved == count) SetScrollPosition(dialog, kScrollInside);
  CloseTable(&TD_PAT);
  if (selected >= 0) SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// ---------------------------------------------------------------------------
// Recent patients
// ---------------------------------------------------------------------------

struct RecentEntry {
  // 0 marks an empty place, which is neither checked nor listed.
  int32_t id = 0;
  // Its last character is the kind letter that FormatPatientLine appends: 'N', 'C' or 'S'.
  std::string line;
};

// Rebuilds the lines of name-mode entries from their patients and drops the
// entries whose patient no longer exists, from the last one backwards so a
// drop never moves an entry still to be checked.
void RefreshRecentPatients(HWND dialog, RecentEntry (&entries)[kRecentCount]) {
  for (int n = kRecentCount - 1; n >= 0; --n) {
    RecentEntry& entry = entries[n];
    if (entry.id == 0) continue;
    Record patient = PatientBuffer();
    int16_t fileNumber = 0;
    int outcome =
        ReadRecordOnce(dialog, 0, &TD_PAT, FN_PAT_IDX1, &entry.id, 4, patient.data(), &fileNumber);
    if (outcome == 0) {
      // Lines ending in 'C' or 'S' keep their stored text, because their fourth column is a chart
      // or social security number that a name-mode line would replace.
      if (!entry.line.empty() && entry.line.back() == 'N')
        entry.line =
            FormatPatientLine(patient.data(), patient.size(), SearchMode::Name, g_state.idColumns);
    } else if (outcome == CDB_ERR_NOT_FOUND) {
      CSP_DropRecentPatient(n);
      entry.line.clear();
      entry.id = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Dialog actions
// ---------------------------------------------------------------------------

void SetModeTexts(HWND dialog) {
  // Stays null for patient ids, in which case the column header keeps its present text.
  const char* header = nullptr;
  std::string label;
  switch (g_state.mode) {
    case SearchMode::Name:
      label = "&Enter Name (Last, First MI):";
      header = "Status";
      break;
    case SearchMode::Chart:
      label = "&Enter Chart #:";
      header = "Chart #";
      break;
    case SearchMode::SocialSecurity:
      label = std::string("&Enter ") + CSP_GetString(0) + ":";
      header = CSP_GetString(0);
      break;
    case SearchMode::PatientId:
      label = "&Enter Patient ID:";
      break;
  }
  SetDlgItemText(dialog, kModeLabel, label.c_str());
  if (header != nullptr) SetDlgItemText(dialog, kStatusHeader, header);
}

// Works on the selected part of the text if there is one, otherwise on all of it. If text remains,
// the list is not emptied here.
void ClearSearch(HWND dialog) {
  HWND edit = GetDlgItem(dialog, kSearchEdit);
  DWORD start = 0, end = 0;
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  if (start == end) SendMessage(edit, EM_SETSEL, 0, -1);
  // Replacing the text raises EN_CHANGE, so SearchTextChanged has already run for what is left
  // when the next line executes.
  SendMessage(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
  if (GetWindowTextLength(edit) == 0) {
    SendDlgItemMessage(dialog, kPatientList, LB_RESETCONTENT, 0, 0);
    SetScrollPosition(dialog, kScrollTop);
  }
  SetFocus(edit);
}

// Called for each change of the edit, whether typed, put in by a dialog button or set from code.
void SearchTextChanged(HWND dialog) {
  char buffer[kSearchTextMax + 1] = "";
  GetDlgItemText(dialog, kSearchEdit, buffer, sizeof buffer);
  // A trailing blank does not alter the search: "Smith " finds the same as "Smith".
  std::string text = TrimRight(buffer);
  HWND scroll = GetDlgItem(dialog, kScrollBar);
  if (!text.empty()) {
    FindPatients(dialog, text);
    EnableScrollBar(scroll, SB_CTL, ESB_ENABLE_BOTH);
    g_state.selectedIndex =
        static_cast<int>(SendDlgItemMessage(dialog, kPatientList, LB_GETCURSEL, 0, 0));
  } else {
    // An empty text lists nothing, so there is nothing to scroll.
    EnableScrollBar(scroll, SB_CTL, ESB_DISABLE_BOTH);
    SendDlgItemMessage(dialog, kPatientList, LB_RESETCONTENT, 0, 0);
  }
}

// The selected line of the patient list, else of the recent list; empty
// when neither has one.
std::string SelectedLine(HWND dialog) {
  // The patient list comes first. The two lists clear each other's selection when clicked, so
  // normally one of them at most has a selected line.
  for (int id : {kPatientList, kRecentList}) {
    HWND list = GetDlgItem(dialog, id);
    int index = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
    if (index >= 0) return ItemText(list, index);
  }
  return "";
}

void ChoosePatient(HWND dialog) {
  std::string line = SelectedLine(dialog);
  // Without a selected line, OK and a double-click close the dialog just as Cancel does.
  if (line.empty()) {
    g_state.chosenId = 0;
    g_state.result = 0;
    EndDialog(dialog, 0);
    return;
  }
  int32_t id = PatientIdOfLine(line);
  // Puts the patient among the recent ones and stores the name that the next run of the dialog
  // starts with.
  RememberChosenPatient(line, id);
  g_state.chosenId = id;
  g_state.result = 1;
  EndDialog(dialog, 1);
}

// Passes the selected patient to the family dialog. If the user selects a member there, this
// dialog ends too, with that member as its choice; otherwise the search goes on.
void OpenMoreInformation(HWND dialog) {
  std::string line = SelectedLine(dialog);
  HWND edit = GetDlgItem(dialog, kSearchEdit);
  if (line.empty()) {
    CSP_MessageNum(dialog, 6, 9002, 0, 0, 4096);
    SetFocus(edit);
    return;
  }
  int32_t id = PatientIdOfLine(line);
  int32_t chosen = 0;
  int shown = ShowMoreInformation(dialog, g_state.instance, id, &chosen);
  if (shown == -1) {
    CSP_MessageNum(dialog, 6, 3040, 0, 0, 4096);
  } else if (shown == 1) {
    Record patient = PatientBuffer();
    int16_t fileNumber = 0;
    // The member selected may be another one than the line shows, so the record is read to build
    // the line to remember. If the read fails, this dialog stays open with no choice made.
    if (ReadRecordOnce(dialog, 0, &TD_PAT, FN_PAT_IDX1, &chosen, 4, patient.data(), &fileNumber) ==
        0) {
      std::string chosenLine =
          FormatPatientLine(patient.data(), patient.size(), g_state.mode, g_state.idColumns);
      RememberChosenPatient(chosenLine, chosen);
      g_state.chosenId = chosen;
      g_state.result = 1;
      EndDialog(dialog, 1);
      return;
    }
    SetFocus(edit);
  } else {
    SetFocus(edit);
  }
}

// Deletes the selected patient's record after a Yes. Only the patient
// record goes; what other tables hold of the patient stays for the guarantor
// and cleanup utilities.
void DeletePatient(HWND dialog) {
  std::string line = SelectedLine(dialog);
  if (line.empty()) {
    g_state.chosenId = 0;
    g_state.result = 0;
    ClearSearch(dialog);
    return;
  }
  int32_t id = PatientIdOfLine(line);
  std::string question = "Are you sure you want to delete:\n[" + line + "]";
  if (MessageBox(dialog, question.c_str(), kCaption, MB_YESNO) == IDYES) {
    // The session that ViewPatients made current for this dialog.
    CDB_SESSION session = CURISAM();
    CDB_HANDLE handle = CDB_OpenFile(session, FN_PAT_IDX1);
    if (handle == 0) {
      MessageBox(dialog, "Unable to Open Pat File!", kCaption, MB_OK);
      return;
    }
    Record patient = PatientBuffer();
    int error = 0;
    // These calls return 0 on failure, unlike the ISAM calls elsewhere, where 0 means success. The
    // || skips the delete when the patient was not found.
    if (CDB_FindRec(handle, FN_PAT_IDX1, &id, patient.data()) == 0 || CDB_DeleteCurRec(handle) == 0)
      error = CDB_GetLastErrorNum(session);
    // Error and file number are taken before the file is closed, since the close could replace
    // them.
    int16_t fileNumber = CDB_GetLastFileNum(session);
    CDB_CloseFile(handle);
    if (error != 0) {
      // The list stays as it was, so the user sees the patient is still there.
      CSP_DBError(dialog, TD_PAT.table, error, fileNumber);
      return;
    }
  }
  // Reached after a No as well as after a delete. Once the text is empty the list is emptied too,
  // so a deleted patient does not stay listed.
  ClearSearch(dialog);
}

// ---------------------------------------------------------------------------
// Subclassed controls: the edit passes the scrolling keys to the list; the
// list scrolls the window at its edges and by pages.
// ---------------------------------------------------------------------------

LRESULT CALLBACK SearchEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The focus stays in the edit, so the user can go on typing after moving through the list. The
  // keys go to the list's own procedure, PatientListProc, which does the scrolling.
  if (msg == WM_KEYDOWN &&
      (wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_UP || wParam == VK_DOWN)) {
    HWND list = GetDlgItem(GetParent(edit), kPatientList);
    return SendMessage(list, WM_KEYDOWN, wParam, lParam);
  }
  return CallWindowProc(g_state.editProc, edit, msg, wParam, lParam);
}

LRESULT CALLBACK PatientListProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_KEYDOWN) {
    HWND dialog = GetParent(list);
    int selected = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
    int count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
    // Gives -1 for an empty list; the count tests below keep that from matching "nothing
    // selected".
    int lastLine = std::min(count, kWindowLines) - 1;
    switch (wParam) {
      case VK_PRIOR:
        // A page is six records, so one patient of the old window stays in view: after a full page
        // down the former bottom line is the top line.
        ScrollPatients(dialog, Direction::Up, kLastLine);
        return 0;
      case VK_NEXT:
        ScrollPatients(dialog, Direction::Down, kLastLine);
        return 0;
      case VK_UP:
        // Scrolls when the highlight is already on the first line. On other lines the list box
        // moves the highlight itself.
        if (count > 0 && selected == 0) {
          ScrollPatients(dialog, Direction::Up, 1);
          SendMessage(list, LB_SETCURSEL, 0, 0);
          return 0;
        }
        break;
      case VK_DOWN:
        if (count > 0 && selected == lastLine) {
          ScrollPatients(dialog, Direction::Down, 1);
          int now = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
          SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(std::min(now, kWindowLines) - 1), 0);
          return 0;
        }
        break;
    }
  }
  return CallWindowProc(g_state.listProc, list, msg, wParam, lParam);
}

void OnScroll(HWND dialog, int code, int position) {
  switch (code) {
    case SB_LINEUP:
      ScrollPatients(dialog, Direction::Up, 1);
      break;
    case SB_LINEDOWN:
      ScrollPatients(dialog, Direction::Down, 1);
      break;
    case SB_PAGEUP:
    case SB_TOP:
      // A page up, not a jump to the start of the index, since the window moves by whole records
      // from its first line. SB_BOTTOM is handled alike.
      ScrollPatients(dialog, Direction::Up, kLastLine);
      break;
    case SB_PAGEDOWN:
    case SB_BOTTOM:
      ScrollPatients(dialog, Direction::Down, kLastLine);
      break;
    case SB_THUMBPOSITION:
      // The side of the middle decides the direction, not the distance: 0, 1 and 2 page up, 4, 5
      // and 6 page down, and 3 does nothing.
      if (position < kScrollInside) ScrollPatients(dialog, Direction::Up, kLastLine);
      if (position > kScrollInside) ScrollPatients(dialog, Direction::Down, kLastLine);
      break;
  }
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

void InitDialog(HWND dialog) {
  if (CSP_ReadAppSettingInt("MAINT", "KWRTLU482957", 0, "CUSPORA") == 0)
    ShowWindow(GetDlgItem(dialog, kDeleteButton), SW_HIDE);

  HWND scroll = GetDlgItem(dialog, kScrollBar);
  SetScrollRange(scroll, SB_CTL, kScrollTop, kScrollBottom, FALSE);
  // Checks the one button and clears the others whose ids lie between the two limits.
  CheckRadioButton(dialog, kNameRadio, kSocialRadio, kNameRadio);
  g_state.mode = SearchMode::Name;
  SetModeTexts(dialog);
  // In dialog units, shared by both lists so their columns line up. The lines hold four tabs; the
  // fourth stop moves the patient id far to the right of the other columns.
  static const int kTabStops[] = {120, 168, 196, 596, 796};
  for (int id : {kPatientList, kRecentList})
    SendDlgItemMessage(dialog, id, LB_SETTABSTOPS, 5, reinterpret_cast<LPARAM>(kTabStops));

  RecentEntry recent[kRecentCount];
  for (int n = 0; n < kRecentCount; ++n) {
    char line[256] = "";
    recent[n].id = CSP_GetRecentPatient(n + 1, line, sizeof line);
    recent[n].line = line;
  }
  // Done before the entries are listed, so deleted patients do not appear and name lines show
  // present data.
  RefreshRecentPatients(dialog, recent);
  for (const RecentEntry& entry : recent)
    if (entry.id != 0)
      SendDlgItemMessage(dialog, kRecentList, LB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(entry.line.c_str()));

  SetDlgItemText(dialog, kSocialRadio, CSP_GetString(10));

  HWND edit = GetDlgItem(dialog, kSearchEdit);
  // The same limit sizes the buffer in SearchTextChanged, which adds one byte for the terminating
  // zero.
  SendMessage(edit, EM_LIMITTEXT, kSearchTextMax, 0);
  // Without a remembered name the search starts from the first recent patient, and with no recent
  // patient either it waits for typing.
  if (g_initialText.empty()) {
    HWND recentList = GetDlgItem(dialog, kRecentList);
    if (SendMessage(recentList, LB_GETCOUNT, 0, 0) <= 0) {
      EnableScrollBar(scroll, SB_CTL, ESB_DISABLE_BOTH);
    } else {
      // "*Last, First M\t..." becomes "Last,First M".
      std::string name = ItemText(recentList, 0);
      name = TrimRight(name.substr(0, name.find('\t')));
      if (!name.empty()) name.erase(0, 1);  // the head-of-household marker
      size_t comma = name.find(',');
      std::string text = name;
      // Only one blank after the comma is taken out; a name without a comma is used as it is.
      if (comma != std::string::npos) {
        std::string rest = name.substr(comma + 1);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        text = name.substr(0, comma) + "," + rest;
      }
      SetWindowText(edit, text.c_str());  // searches through the edit's change
      g_state.selectedIndex =
          static_cast<int>(SendDlgItemMessage(dialog, kPatientList, LB_GETCURSEL, 0, 0));
      SetScrollPosition(dialog, kScrollInside);
    }
  } else {
    FindPatients(dialog, g_initialText);
    g_state.selectedIndex =
        static_cast<int>(SendDlgItemMessage(dialog, kPatientList, LB_GETCURSEL, 0, 0));
    SetFocus(GetDlgItem(dialog, kPatientList));
    SetWindowText(edit, g_initialText.c_str());
  }
  SetFocus(edit);
  // With all the text selected, the first character typed replaces it.
  SendMessage(edit, EM_SETSEL, 0, -1);

  int editFamilyId = CSP_ReadAppSettingInt("FAMILY", "EditFamilyID", 0, "CUSPORA");
  int selectById = CSP_ReadAppSettingInt("SELPAT", "SelectByID", 0, "CUSPORA");
  g_state.idColumns = editFamilyId == 1 || selectById == 1;
  // Searching by id is fixed for the whole run: the radio buttons are disabled, so the user cannot
  // change to another mode.
  if (selectById == 1) {
    g_state.mode = SearchMode::PatientId;
    SetModeTexts(dialog);
    for (int id : {kByGroup, kNameRadio, kChartRadio, kSocialRadio})
      EnableWindow(GetDlgItem(dialog, id), FALSE);
  }

  // SetWindowLongPtr returns the previous procedure. It has to be kept, as the new procedure hands
  // the remaining messages to it.
  g_state.listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
      GetDlgItem(dialog, kPatientList), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PatientListProc)));
  g_state.editProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SearchEditProc)));
}

// The mode is set before the text is cleared, because clearing raises a change of the edit. If
// only a selected part is removed, the remaining text is searched in the new mode.
void SetMode(HWND dialog, int radio, SearchMode mode) {
  CheckRadioButton(dialog, kNameRadio, kSocialRadio, radio);
  g_state.mode = mode;
  ClearSearch(dialog);
  SetModeTexts(dialog);
  SetFocus(GetDlgItem(dialog, kSearchEdit));
}

void TypeCharacter(HWND dialog, char c) {
  HWND edit = GetDlgItem(dialog, kSearchEdit);
  SetFocus(edit);
  // Handled by the edit as a typed character: it replaces the selection, respects the length limit
  // and starts a search through EN_CHANGE. The focus is set first, so typing can continue from
  // there.
  SendMessage(edit, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 0);
}

INT_PTR CALLBACK SelectPatientProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      InitDialog(dialog);
      return FALSE;  // the focus is set
    case WM_VSCROLL:
      // lParam holds the scroll bar control; scrolling that comes from elsewhere is ignored.
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, kScrollBar))
        OnScroll(dialog, LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      int code = HIWORD(wParam);
      // The letter and digit buttons are found by range: id 952 is 'A' + 2, so 'C', and 141 is '0'
      // + 3, so '3'.
      if (id >= kFirstLetter && id < kFirstLetter + 26) {
        TypeCharacter(dialog, static_cast<char>('A' + (id - kFirstLetter)));
        return TRUE;
      }
      if (id >= kFirstDigit && id < kFirstDigit + 10) {
        TypeCharacter(dialog, static_cast<char>('0' + (id - kFirstDigit)));
        return TRUE;
      }
      switch (id) {
        case kCommaButton:
          TypeCharacter(dialog, ',');
          return TRUE;
        case kClearButton:
          ClearSearch(dialog);
          return TRUE;
        case kNameRadio:
          SetMode(dialog, kNameRadio, SearchMode::Name);
          return TRUE;
        case kChartRadio:
          SetMode(dialog, kChartRadio, SearchMode::Chart);
          return TRUE;
        case kSocialRadio:
          SetMode(dialog, kSocialRadio, SearchMode::SocialSecurity);
          return TRUE;
        case kSearchEdit:
          if (code == EN_CHANGE) {
            SearchTextChanged(dialog);
          } else if (code == EN_SETFOCUS) {
            // Back in the edit, the selection in the recent list is cleared and that of the
            // patient list restored, so OK applies to the search result again. An index of -1
            // clears the selection.
            SendDlgItemMessage(dialog, kRecentList, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
            SendDlgItemMessage(dialog, kPatientList, LB_SETCURSEL,
                               static_cast<WPARAM>(g_state.selectedIndex), 0);
          }
          return TRUE;
        case kPatientList:
        case kRecentList:
          if (code == LBN_SELCHANGE) {
            // Keeps the selection in one list at a time; SelectedLine would otherwise prefer the
            // patient list even after a click on a recent patient.
            int other = id == kPatientList ? kRecentList : kPatientList;
            SendDlgItemMessage(dialog, other, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
            if (id == kPatientList)
              g_state.selectedIndex =
                  static_cast<int>(SendDlgItemMessage(dialog, kPatientList, LB_GETCURSEL, 0, 0));
          } else if (code == LBN_DBLCLK) {
            ChoosePatient(dialog);
          }
          return TRUE;
        case kMoreInfoButton:
          OpenMoreInformation(dialog);
          return TRUE;
        case kDeleteButton:
          DeletePatient(dialog);
          return TRUE;
        case IDOK:
          ChoosePatient(dialog);
          return TRUE;
        case IDCANCEL:
          g_state.chosenId = 0;
          g_state.result = 0;
          EndDialog(dialog, 0);
          return TRUE;
      }
      break;
    }
  }
  return FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Patient lines
// ---------------------------------------------------------------------------

std::string FormatPatientLine(const uint8_t* record, size_t length, SearchMode mode,
                              bool idColumns) {
  std::string last = rec::GetText(record, length, pat::LastName, pat::LastNameWidth);
  std::string first = rec::GetText(record, length, pat::FirstName, pat::FirstNameWidth);
  std::string middle = rec::GetText(record, length, pat::MiddleInitial, pat::MiddleInitialWidth);
  char name[64] = "";
  CSP_PackName(name, last.c_str(), first.c_str(), middle.c_str(), 26);

  char birthday[16] = "";
  int32_t birthDate = rec::GetI32(record, length, pat::BirthDate);
  // An unset birth date leaves the column blank.
  if (birthDate > 0) CSP_FormatNDate2000(birthday, birthDate);

  std::string provider = rec::GetChars(record, length, pat::ProviderId, pat::ProviderIdWidth);
  int32_t patientId = rec::GetI32(record, length, pat::PatientId);

  char fourth[64] = "";
  // The id columns take the place of the fourth column in every mode, while the kind letter at the
  // end still follows the mode.
  if (idColumns) {
    snprintf(fourth, sizeof fourth, "%lu,%lu",
             static_cast<unsigned long>(static_cast<uint32_t>(patientId)),
             static_cast<unsigned long>(
                 static_cast<uint32_t>(rec::GetI32(record, length, pat::FamilyId))));
  } else if (mode == SearchMode::Chart) {
    snprintf(fourth, sizeof fourth, "%s",
             rec::GetText(record, length, pat::ChartNumber, pat::ChartNumberWidth).c_str());
  } else if (mode == SearchMode::SocialSecurity) {
    std::string number =
        rec::GetText(record, length, pat::SocialSecurityNo, pat::SocialSecurityNoWidth);
    char formatted[64] = "";
    CSP_FormatSS(formatted, number.c_str());
    snprintf(fourth, sizeof fourth, "%s", formatted);
  } else {
    // Only the exceptions are spelled out; other status values leave the column blank.
    uint8_t status = rec::GetU8(record, length, pat::PatientStatus);
    snprintf(fourth, sizeof fourth, "%s",
             status == 2   ? "(Non-Pat) "
             : status == 3 ? "(Inactive)"
                           : "");
  }
  // Stored with the line so that a recent entry still tells which kind of fourth column it has.
  // Searches by patient id count as 'N'.
  char kind = mode == SearchMode::Chart ? 'C' : mode == SearchMode::SocialSecurity ? 'S' : 'N';
  char marker = rec::GetU8(record, length, pat::HeadOfHouseholdFlag) != 0 ? '*' : ' ';

  char line[256];
  // PatientIdOfLine relies on these widths. Precision limits cut the name, provider and fourth
  // column, but the birthday is padded only and must fit in 10 characters. A long "id,family" text
  // is cut at 11 characters, which is harmless because the id is read from the last column.
  snprintf(line, sizeof line, "%c%-26.26s\t%-10s\t%-4.4s\t%-11.11s            \t%ld%c", marker,
           name, birthday, provider.c_str(), fourth, static_cast<long>(patientId), kind);
  return line;
}

// Reads the number behind the fixed columns: %ld skips the blanks and the tab and stops at the
// kind letter, so an ending of "1234N" gives 1234. A line that is too short or has no number there
// gives 0.
int32_t PatientIdOfLine(const std::string& line) {
  if (line.size() <= static_cast<size_t>(kIdColumn)) return 0;
  long id = 0;
  if (sscanf(line.c_str() + kIdColumn, "%ld", &id) != 1) return 0;
  return static_cast<int32_t>(id);
}

// Takes the text up to the first tab, without the padding: "*Smith, John" followed by blanks and a
// tab gives "Smith, John". A line without a tab is taken whole.
std::string NameOfLine(const std::string& line) {
  std::string name = TrimRight(line.substr(0, line.find('\t')));
  if (!name.empty()) name.erase(0, 1);  // the head-of-household marker
  return name;
}

void RememberChosenPatient(const std::string& line, int32_t patientId) {
  CSP_AddRecentPatient(line.c_str(), patientId);
  // InitDialog searches for this name the next time the dialog opens.
  g_initialText = NameOfLine(line);
}

}  // namespace viewer

// Runs the dialog in a database session of its own and returns 1 when a patient was chosen, else
// 0. The patient is not returned; the choice is found through the recent patients.
int ViewPatients(HWND owner, HINSTANCE instance) {
  using viewer::g_state;
  CDB_SESSION previous = CURISAM();
  CDB_SESSION session = CDB_StartSession(1);
  if (session == 0) return 0;
  USEISAM(session);
  // Clears what an earlier run left, such as the mode and the selected line. It has to come before
  // the instance is stored and the dialog created.
  g_state = viewer::SelectState{};
  g_state.instance = instance;
  INT_PTR shown = DialogBoxParam(instance, "LB_DLG_PATFIND", owner, viewer::SelectPatientProc, 0);
  // The caller's session is current again before this one is ended and before a message may be
  // shown.
  USEISAM(previous);
  CDB_EndSession(session);
  if (shown == -1) {
    CSP_MessageNum(owner, 6, 3040, 0, 0, 4096);
    return 0;
  }
  return g_state.result;
}
