// More Information: a patient's family with ages and continuing-care due
// dates, the selected member's address, phones, chart number, status and
// social security number, and that member's appointments and pending
// continuing care in date order. Select hands a member back to the Select
// Patient dialog; Dial hands the member's phones to the dialer.
#include <algorithm>
#include <cctype>
#include <cstdio>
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

// Controls of LB_DLG_MOREINFO
enum : int {
  kFamilyList = 903,
  kAppointmentList = 909,
  kSelectButton = 3000,
  kDialButton = 3001,
  kStreet = 3002,
  kCity = 3003,
  kState = 3004,
  kPostalCode = 3005,
  kWorkPhone = 3006,
  kHomePhone = 3007,
  kSocialSecurity = 3008,
  kChartNumber = 3009,
  kStatus = 3010,
  kStateLabel = 1201,
  kPostalLabel = 1202,
  kSocialLabel = 1203,
};

// The limit holds for order and the list box together, since InsertOrdered adds to both or to
// neither.
constexpr int kOrderMax = 49;  // appointment list lines the order table places
// Low enough to sort ahead of lines keyed by an ordinary day number, so unscheduled appointments
// come at the top.
constexpr int32_t kUnscheduledKey = 10;
// With today at 150000, an appointment at 150010 keeps the key 150010, one at 149990 gets 250010
// and one at 149900 gets 250100. Past ones so land below the coming ones, the latest of them
// first.
constexpr int32_t kPastBase = 400000;  // past appointments sort after the rest, newest first
// Added to today's day number to key the separator. With today at 150000 it gets 155000, below
// appointments of the next 5000 days and above the past ones, whose keys start near 250000.
constexpr int32_t kSeparatorOffset = 5000;
constexpr const char* kSeparator = "_______________________________";

// Lives on the stack of ShowMoreInformation for as long as the dialog runs; the dialog procedure
// and its helpers reach it through g_info.
struct MoreInfoState {
  int32_t patientId = 0;
  int32_t chosenId = 0;
  // Runs parallel to the list box: order[i] is the key of line i. Whatever empties or inserts into
  // one must do the same to the other, or later lines go to the wrong place.
  std::vector<int32_t> order;  // sort keys of the appointment list's lines
};
// Set before the dialog is created, because WM_INITDIALOG already uses it, and put back to its
// earlier value when the dialog ends.
MoreInfoState* g_info = nullptr;

using Record = std::vector<unsigned char>;

// The 64 zero bytes past the record size leave spare room behind the record.
Record Buffer(size_t size) { return Record(size + 64, 0); }

std::string Text(const Record& r, int offset, int width) {
  return rec::GetText(r.data(), r.size(), offset, width);
}

std::string DateText(int32_t day) {
  char buffer[32] = "";
  CSP_FormatNDate2000(buffer, day);
  return buffer;
}

// Pending continuing care of a patient (index 101) or of an appointment
// (index 102): the number of records, and the earliest due date's text
// "TYPE DUE" ("TYPE DUE +" when there are more), cut to `width`. The count
// is -1 when the table cannot be opened.
struct CareText {
  int count = 0;
  std::string text;
};

// Opens and closes the recall table itself and walks the set of records whose key starts with the
// 4 bytes of `id`. The walk uses whichever set is selected, so a caller in the middle of its own
// set must select another one first.
CareText ContinuingCareText(int fileNumber, int32_t id, size_t width) {
  CareText result;
  if (!OpenTable(&TD_RECALL)) {
    result.count = -1;
    return result;
  }
  unsigned char key[64] = {};
  rec::SetI32(key, sizeof key, 0, id);
  Record care = Buffer(recall::kSize);
  int32_t earliest = 0;
  FRSSET(fileNumber, key, care.data(), 4);
  // A changed index does not end the walk: that pass counts nothing and NXTSET goes on. Other
  // codes end it, the normal end of the set among them, and what was counted so far is returned.
  while (isamError == 0 || isamError == CDB_ERR_INDEX_CHANGED) {
    if (isamError == 0) {
      int32_t due = rec::GetI32(care.data(), care.size(), recall::DueDate);
      // The first record sets the date whatever it is, so the starting 0 is not taken for a due
      // date. Due days 520, 480 and 610 give 480 with a count of 3.
      if (result.count == 0 || due < earliest) earliest = due;
      ++result.count;
    }
    NXTSET(fileNumber, care.data());
  }
  CloseTable(&TD_RECALL);
  if (result.count > 0) {
    // The type's name comes from a record that is cleared and never read,
    // so it is always empty.
    char type[92] = "";
    char text[160];
    snprintf(text, sizeof text, result.count == 1 ? "%s %10s" : "%s %10s +", type,
             DateText(earliest).c_str());
    // With the empty type, a 10-character date and several records the text is one blank, the date
    // and " +", 13 characters, which fits the widths of 26 and 35 the callers pass.
    result.text = std::string(text).substr(0, width);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Family list
// ---------------------------------------------------------------------------

std::string Relation(const Record& member) {
  // The guarantor test comes before the family position, so a guarantor whose position is 1, 2 or
  // 3 is still shown as the guarantor. Positions outside 1 to 3 become "-Other".
  int32_t id = rec::GetI32(member.data(), member.size(), pat::PatientId);
  if (rec::GetI32(member.data(), member.size(), pat::GuarantorId) == id) return " Guar ";
  switch (rec::GetU8(member.data(), member.size(), pat::FamilyPosition)) {
    case 1:
      return "Single";
    case 2:
      return " Spouse";
    case 3:
      return "Child";
  }
  return "-Other";
}

// Finds the patient's family id, then walks the patient index by that id and adds one line per
// member, with the member's patient id as item data. SelectedMember later reads the id from there,
// not from the text.
void FillFamily(HWND dialog, int32_t patientId) {
  HWND list = GetDlgItem(dialog, kFamilyList);
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  if (!OpenTable(&TD_PAT)) return;
  Record member = Buffer(pat::kSize);
  if (FindRecord(dialog, &TD_PAT, FN_PAT_IDX1, &patientId, 4, member.data()) != 0) {
    CloseTable(&TD_PAT);
    return;
  }
  int32_t familyId = rec::GetI32(member.data(), member.size(), pat::FamilyId);
  bool appointmentsOpen = OpenTable(&TD_APPT) != 0;
  unsigned char key[64] = {};
  rec::SetI32(key, sizeof key, 0, familyId);
  const int32_t today = CSP_SysDate();
  int status;
  // Starts over when the index changed during the first read. Two sets are declared because two
  // walks are nested: set 0 holds the family, set 1 the continuing care of the member being
  // listed.
  do {
    DCLSETS(2);
    SELSET(0);
    status = FRSSET(FN_PAT_IDX3, key, member.data(), 4);
  } while (isamError == CDB_ERR_INDEX_CHANGED);
  while (status == 0 && isamError == 0) {
    int32_t id = rec::GetI32(member.data(), member.size(), pat::PatientId);
    char name[64] = "";
    CSP_PackName(name, Text(member, pat::LastName, pat::LastNameWidth).c_str(),
                 Text(member, pat::FirstName, pat::FirstNameWidth).c_str(),
                 Text(member, pat::MiddleInitial, pat::MiddleInitialWidth).c_str(), 25);
    // `today` is read once before the walk, so the ages in one list refer to the same day even if
    // midnight passes meanwhile.
    int age = AgeOn(today, rec::GetI32(member.data(), member.size(), pat::BirthDate));
    // ContinuingCareText starts a set of its own. Without the switch to set 1 it would replace the
    // family set, and the NXTSET below would no longer step through the family.
    SELSET(1);
    CareText care = ContinuingCareText(FN_RECALL_IDX1, id, 26);
    SELSET(0);
    char line[256];
    if (care.count > 0)
      snprintf(line, sizeof line, "%s\t%s\t%3d  CC:%s", Relation(member).c_str(), name, age,
               care.text.c_str());
    else
      snprintf(line, sizeof line, "%s\t%s\t%3d  CC:<none>", Relation(member).c_str(), name, age);
    LRESULT index = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    // The id goes to the index the list box returned, not to the last line, because a sorting list
    // box may place the new line anywhere.
    if (index >= 0) SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(index), id);
    // The care scan left its own end code in isamError. NXTSET overwrites it before the outer loop
    // tests it, so the step must stay between the two.
    do {
      SELSET(0);
      status = NXTSET(FN_PAT_IDX3, member.data());
    } while (isamError == CDB_ERR_INDEX_CHANGED);
  }
  // Running out of members is the normal end of the walk; other codes are reported, and the
  // members listed so far stay.
  if (isamError != 0 && isamError != CDB_ERR_NOT_FOUND)
    CSP_MessageNum(dialog, 6, 3020, isamError, isamFileNum, 0);
  RELSETS();
  if (appointmentsOpen) CloseTable(&TD_APPT);
  CloseTable(&TD_PAT);
  // Highlights the patient the list was filled for, found by item data because the line's place is
  // not known. LB_SETCURSEL sends no LBN_SELCHANGE, so this does not refill the other parts of the
  // dialog.
  int count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    if (static_cast<int32_t>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)) ==
        patientId)
      SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
}

// ---------------------------------------------------------------------------
// Details of the selected member
// ---------------------------------------------------------------------------

void FillDetails(HWND dialog, int32_t patientId) {
  // Every field starts empty, so a member without an address or a number
  // never shows another member's.
  for (int id : {kStreet, kCity, kState, kPostalCode, kWorkPhone, kHomePhone, kSocialSecurity,
                 kChartNumber, kStatus})
    SetDlgItemText(dialog, id, "");
  // Two reads in sequence: the patient, then the address the patient record points to. If the
  // second fails, the fields from the patient record stay and the address fields remain blank.
  Record patient = Buffer(pat::kSize);
  int16_t fileNumber = 0;
  if (ReadRecordOnce(dialog, 0, &TD_PAT, FN_PAT_IDX1, &patientId, 4, patient.data(), &fileNumber) !=
      0)
    return;
  char buffer[64] = "";
  CSP_FormatSS(buffer, Text(patient, pat::SocialSecurityNo, pat::SocialSecurityNoWidth).c_str());
  if (buffer[0] != '\0') SetDlgItemText(dialog, kSocialSecurity, buffer);
  SetDlgItemText(dialog, kChartNumber,
                 Text(patient, pat::ChartNumber, pat::ChartNumberWidth).c_str());
  // A status outside 1 to 3 leaves the field blank, as cleared above.
  switch (rec::GetU8(patient.data(), patient.size(), pat::PatientStatus)) {
    case 1:
      SetDlgItemText(dialog, kStatus, "Patient");
      break;
    case 2:
      SetDlgItemText(dialog, kStatus, "Non-Patient");
      break;
    case 3:
      SetDlgItemText(dialog, kStatus, "Inactive Patient");
      break;
  }
  std::string work = Text(patient, pat::WorkPhone, pat::WorkPhoneWidth);
  // The buffer is shared by the formatted numbers. It is shown when the formatter returns nonzero;
  // otherwise the field stays blank.
  if (CSP_FormatPhone(buffer, work.c_str()) != 0) SetDlgItemText(dialog, kWorkPhone, buffer);

  int32_t addressId = rec::GetI32(patient.data(), patient.size(), pat::AddressId);
  Record address = Buffer(address::kSize);
  if (ReadRecordOnce(dialog, 0, &TD_ADDRESS, FN_ADDRESS_IDX1, &addressId, 4, address.data(),
                     &fileNumber) != 0)
    return;
  SetDlgItemText(dialog, kStreet, Text(address, address::Street, address::StreetWidth).c_str());
  SetDlgItemText(dialog, kCity, Text(address, address::City, address::CityWidth).c_str());
  std::string state = Text(address, address::State, address::StateWidth);
  // Shown when it is exactly two letters, in capitals: "ca" becomes "CA", while "C1" or "Cal"
  // leaves the field blank. The casts to unsigned char are needed because isalpha and toupper are
  // undefined for negative char values.
  if (state.size() == 2 && std::isalpha(static_cast<unsigned char>(state[0])) &&
      std::isalpha(static_cast<unsigned char>(state[1]))) {
    for (char& c : state) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SetDlgItemText(dialog, kState, state.c_str());
  }
  SetDlgItemText(
      dialog, kPostalCode,
      PostalCodeDisplay(Text(address, address::Zip, address::ZipWidth), CSP_PostalFormat(0))
          .c_str());
  std::string home = Text(address, address::Phone, address::PhoneWidth);
  if (CSP_FormatPhone(buffer, home.c_str()) != 0) SetDlgItemText(dialog, kHomePhone, buffer);
}

// ---------------------------------------------------------------------------
// Appointment list
// ---------------------------------------------------------------------------

// Inserts a line after every line whose key is not greater than its own, so
// equal keys keep their order of arrival; a full order table drops it.
void InsertOrdered(HWND list, const std::string& line, int32_t sortKey, LPARAM data) {
  std::vector<int32_t>& order = g_info->order;
  if (static_cast<int>(order.size()) >= kOrderMax) return;
  // upper_bound gives the place after the last equal key: with keys 10, 500, 500, 900 a new 500
  // goes to index 3. LB_INSERTSTRING keeps that place even in a sorting list box, where
  // LB_ADDSTRING would not.
  size_t at =
      static_cast<size_t>(std::upper_bound(order.begin(), order.end(), sortKey) - order.begin());
  LRESULT index = SendMessage(list, LB_INSERTSTRING, static_cast<WPARAM>(at),
                              reinterpret_cast<LPARAM>(line.c_str()));
  // When the list box refuses the line, the key is not recorded either, which keeps the two in
  // step.
  if (index < 0) return;
  order.insert(order.begin() + static_cast<long>(at), sortKey);
  SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(index), data);
}

// Runs in two passes: the patient's appointments, walked from the last back to the first, then the
// continuing care that belongs to none of them. InsertOrdered merges both into one order by key,
// so the order of reading matters only between equal keys.
void FillAppointments(HWND dialog, int32_t patientId) {
  HWND list = GetDlgItem(dialog, kAppointmentList);
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  // Must go with the list reset; keys left from the previous member would misplace the new lines
  // and use up the 49 places.
  g_info->order.clear();
  const int32_t today = CSP_SysDate();
  if (!OpenTable(&TD_APPT)) return;
  unsigned char key[64] = {};
  rec::SetI32(key, sizeof key, 0, patientId);
  Record appointment = Buffer(appt::kSize);
  bool anyPast = false;
  DCLSETS(2);
  SELSET(0);
  LSTSET(FN_APPT_IDX5, key, appointment.data(), 4);
  while (isamError == 0) {
    int32_t apptId = rec::GetI32(appointment.data(), appointment.size(), appt::ApptId);
    int32_t date = rec::GetI32(appointment.data(), appointment.size(), appt::ApptDate);
    std::string provider =
        rec::GetChars(appointment.data(), appointment.size(), appt::ProviderId, 4);
    // The care lookup gets set 1, so that PRVSET below still finds the patient's appointments in
    // set 0.
    SELSET(1);
    CareText care = ContinuingCareText(FN_RECALL_IDX2, apptId, 35);
    SELSET(0);
    char line[256];
    int32_t sortKey;
    // A zero date marks an appointment without a date; its line has neither day nor time.
    if (date == 0) {
      if (care.count > 0)
        snprintf(line, sizeof line, "<Unscheduled Appt>\t%-4.4s\t%s", provider.c_str(),
                 care.text.c_str());
      else
        snprintf(line, sizeof line, "<Unscheduled Appt>\t%-4.4s", provider.c_str());
      sortKey = kUnscheduledKey;
    } else {
      std::string weekday = CSP_getday_name(CSP_week_day(date));
      char time[16] = "";
      int half = CSP_FormatPackTime(
          time, rec::GetI16(appointment.data(), appointment.size(), appt::ApptTime));
      // A return of 2 from the time formatter selects "pm"; other values give "am".
      char meridiem = half == 2 ? 'p' : 'a';
      bool past = date < today;
      if (past) anyPast = true;
      const char* marker = past ? "*" : "";
      if (care.count > 0)
        snprintf(line, sizeof line, "%s%10s  %-3.3s\t%5s%cm\t%-4.4s\tCC:%s", marker,
                 DateText(date).c_str(), weekday.c_str(), time, meridiem, provider.c_str(),
                 care.text.c_str());
      else
        snprintf(line, sizeof line, "%s%10s  %-3.3s\t%5s%cm\t%-4.4s", marker,
                 DateText(date).c_str(), weekday.c_str(), time, meridiem, provider.c_str());
      // An appointment of today counts as coming, since `past` needs a date below today.
      sortKey = past ? kPastBase - date : date;
    }
    InsertOrdered(list, line, sortKey, apptId);
    do {
      SELSET(0);
      PRVSET(FN_APPT_IDX5, appointment.data());
    } while (isamError == CDB_ERR_INDEX_CHANGED);
  }
  if (isamError != CDB_ERR_NOT_FOUND) CSP_MessageNum(dialog, 6, 3020, isamError, isamFileNum, 0);
  // Added after the walk, when it is known whether there are past appointments to set apart. Its
  // key, not the moment it is added, puts it between the two groups. The item data 1 is no
  // appointment id.
  if (anyPast) InsertOrdered(list, kSeparator, today + kSeparatorOffset, 1);
  SELSET(0);
  RELSETS();
  CloseTable(&TD_APPT);

  // Continuing care not tied to an appointment.
  if (!OpenTable(&TD_RECALL)) return;
  Record care = Buffer(recall::kSize);
  // `key` still holds the patient id set for the appointment walk.
  FRSSET(FN_RECALL_IDX1, key, care.data(), 4);
  while (isamError == 0 || isamError == CDB_ERR_INDEX_CHANGED) {
    // Records with an appointment id are left out here, because they are summed up on that
    // appointment's line.
    if (isamError == 0 && rec::GetI32(care.data(), care.size(), recall::ApptId) == 0) {
      int32_t due = rec::GetI32(care.data(), care.size(), recall::DueDate);
      char type[92] = "";
      char line[256];
      snprintf(line, sizeof line, "[No Appointment]\t\t\tCC:%s %10s", type, DateText(due).c_str());
      // The key is the due day itself, also when it has passed. Overdue care therefore stands
      // above today's appointments and not among the past ones under the separator.
      InsertOrdered(list, line, due, rec::GetU16(care.data(), care.size(), recall::RecordNo));
    }
    NXTSET(FN_RECALL_IDX1, care.data());
  }
  if (isamError != CDB_ERR_NOT_FOUND) CSP_MessageNum(dialog, 6, 3020, isamError, isamFileNum, 0);
  CloseTable(&TD_RECALL);
}

// ---------------------------------------------------------------------------
// Buttons
// ---------------------------------------------------------------------------

int32_t SelectedMember(HWND dialog) {
  HWND list = GetDlgItem(dialog, kFamilyList);
  int index = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
  // LB_GETCURSEL gives a negative value when nothing is selected. Callers take 0 as "no member".
  if (index < 0) return 0;
  return static_cast<int32_t>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

// Reads the member's records again and passes the phone numbers as stored, not as formatted in the
// dialog. It stops without dialing when no member is selected or one of the records cannot be
// read.
void Dial(HWND dialog) {
  int32_t id = SelectedMember(dialog);
  if (id <= 0) return;
  if (!OpenTable(&TD_PAT)) return;
  Record patient = Buffer(pat::kSize);
  int found = FindRecord(dialog, &TD_PAT, FN_PAT_IDX1, &id, 4, patient.data());
  // Closed before the result is tested, so a failed search does not leave the table open.
  CloseTable(&TD_PAT);
  if (found != 0) return;
  int32_t addressId = rec::GetI32(patient.data(), patient.size(), pat::AddressId);
  Record address = Buffer(address::kSize);
  int16_t fileNumber = 0;
  if (ReadRecordOnce(dialog, 0, &TD_ADDRESS, FN_ADDRESS_IDX1, &addressId, 4, address.data(),
                     &fileNumber) != 0)
    return;
  CSP_DialPhone(dialog, Text(address, address::Phone, address::PhoneWidth).c_str(),
                Text(patient, pat::WorkPhone, pat::WorkPhoneWidth).c_str());
}

void SelectMember(HWND dialog) {
  int32_t id = SelectedMember(dialog);
  // Without a selected line the dialog stays open.
  if (SendDlgItemMessage(dialog, kFamilyList, LB_GETCURSEL, 0, 0) < 0) return;
  // Stored before the dialog ends; ShowMoreInformation hands it to its caller when the dialog
  // result is 1.
  g_info->chosenId = id;
  EndDialog(dialog, 1);
}

INT_PTR CALLBACK MoreInformationProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      // Tab stops are in dialog units, measured from the left edge of the list. The lines built by
      // the fill functions use tabs as column breaks, so a change to their columns needs a change
      // here.
      static const int kFamilyStops[] = {30, 117, 137, 150};
      static const int kAppointmentStops[] = {65, 97, 118, 150};
      SendDlgItemMessage(dialog, kFamilyList, LB_SETTABSTOPS, 4,
                         reinterpret_cast<LPARAM>(kFamilyStops));
      SendDlgItemMessage(dialog, kAppointmentList, LB_SETTABSTOPS, 4,
                         reinterpret_cast<LPARAM>(kAppointmentStops));
      const char* stateLabel = CSP_GetString(1);
      SetDlgItemText(dialog, kStateLabel, stateLabel);
      if (stateLabel[0] == '\0') ShowWindow(GetDlgItem(dialog, kStateLabel), SW_HIDE);
      SetDlgItemText(dialog, kPostalLabel, CSP_GetString(2));
      SetDlgItemText(dialog, kSocialLabel, CSP_GetString(0));
      // The three fills are called directly, since selecting the line in FillFamily raises no
      // notification.
      FillFamily(dialog, g_info->patientId);
      FillAppointments(dialog, g_info->patientId);
      FillDetails(dialog, g_info->patientId);
      SetFocus(GetDlgItem(dialog, kFamilyList));
      // FALSE tells Windows to keep the focus set above; TRUE would move it to the default
      // control.
      return FALSE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      int code = HIWORD(wParam);
      switch (id) {
        case kFamilyList:
          if (code == LBN_SELCHANGE) {
            int32_t member = SelectedMember(dialog);
            if (member > 0) {
              FillAppointments(dialog, member);
              FillDetails(dialog, member);
            }
          } else if (code == LBN_DBLCLK) {
            SelectMember(dialog);
          }
          return TRUE;
        case kSelectButton:
        // Windows also sends IDOK for the Enter key when no other button is the default, so Enter
        // can select the member.
        case IDOK:
          SelectMember(dialog);
          return TRUE;
        case kDialButton:
          Dial(dialog);
          return TRUE;
        // Escape and the close box arrive as IDCANCEL too, and leave no chosen member.
        case IDCANCEL:
          g_info->chosenId = 0;
          EndDialog(dialog, 0);
          return TRUE;
      }
      break;
    }
  }
  return FALSE;
}

}  // namespace

// Convention 2 returns the text as stored. Convention 0 groups nine characters as 5-4, so
// "123456789" gives "12345-6789"; other conventions group six as 3-3, so "K1A 0B1" gives
// "K1A-0B1". Shorter codes come back without dashes and blanks, and codes that are too long give
// an empty string.
std::string PostalCodeDisplay(const std::string& stored, int convention) {
  if (convention == 2 || stored.empty()) return stored;
  size_t storedMax = convention == 0 ? 11 : 8;
  if (stored.size() > storedMax) return "";
  std::string code;
  for (char c : stored)
    if (c != '-' && c != ' ') code += c;
  if (convention == 0) {
    if (code.size() > 9) return "";
    if (code.size() == 9) return code.substr(0, 5) + "-" + code.substr(5);
    return code;
  }
  if (code.size() > 6) return "";
  if (code.size() == 6) return code.substr(0, 3) + "-" + code.substr(3);
  return code;
}

// Subtracts the years and takes one off when this year's birthday is still ahead: born 11 March
// 2000, the age on 10 March 2024 is 23 and a day later 24. An unset birth date gives 0, and so
// does one in the future.
int AgeOn(int32_t today, int32_t birthDate) {
  if (birthDate <= 0) return 0;
  int16_t ty = 0, tm = 0, td = 0, by = 0, bm = 0, bd = 0;
  CSP_DateOut(today, &ty, &tm, &td);
  CSP_DateOut(birthDate, &by, &bm, &bd);
  int age = ty - by;
  if (tm < bm || (tm == bm && td < bd)) --age;
  return age < 0 ? 0 : age;
}

// Returns 1 when a member was selected, 0 on cancel or when no session could be started, and -1
// when the dialog could not be created. `chosen` may be null; when no session starts it is not
// written.
int ShowMoreInformation(HWND owner, HINSTANCE instance, int32_t patientId, int32_t* chosen) {
  CDB_SESSION previous = CURISAM();
  CDB_SESSION session = CDB_StartSession(1);
  if (session == 0) return 0;
  // The dialog works in a database session of its own, so its open tables and record positions are
  // kept apart from the caller's.
  USEISAM(session);
  MoreInfoState state;
  state.patientId = patientId;
  MoreInfoState* outer = g_info;
  g_info = &state;
  INT_PTR result = DialogBoxParam(instance, "LB_DLG_MOREINFO", owner, MoreInformationProc, 0);
  // The caller's state and session come back before the dialog's session is ended, so the current
  // session is not one that has just been closed.
  g_info = outer;
  USEISAM(previous);
  CDB_EndSession(session);
  if (chosen != nullptr) *chosen = result == 1 ? state.chosenId : 0;
  return static_cast<int>(result);
}

}  // namespace viewer
