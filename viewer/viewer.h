// The patient viewer of maint: the Select Patient dialog (View Patients),
// More Information about a patient's family, and patient deletion behind the
// hidden-features switch.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace viewer {

// How the Select Patient dialog searches: the index it walks and what the
// fourth column of a list line shows.
enum class SearchMode { Name, Chart, SocialSecurity, PatientId };

// One list line of a patient record (the patient table's layout):
// "%c%-26.26s\t%-10s\t%-4.4s\t%-11.11s            \t%ld%c" of the
// head-of-household marker, the packed name, the birthday, the provider, the
// fourth column of the mode, the patient id and the mode's letter (N, C, S).
// `idColumns` shows "patient id,family id" as the fourth column instead.
std::string FormatPatientLine(const uint8_t* record, size_t length, SearchMode mode,
                              bool idColumns);

// The patient id a list line carries (read from its 56th character on); 0
// when the line is too short or holds none.
int32_t PatientIdOfLine(const std::string& line);

// What the next View Patients starts its search with: the chosen line's
// name column without the head-of-household marker, trailing blanks removed.
std::string NameOfLine(const std::string& line);

// A choice of the user: the line goes to the recent patients and its name
// becomes the next search's initial text.
void RememberChosenPatient(const std::string& line, int32_t patientId);

// How a stored postal code is shown under a postal convention (0 ZIP code,
// 1 Canadian postal code, 2 as stored); empty when it breaks the
// convention's limits.
std::string PostalCodeDisplay(const std::string& stored, int convention);

// Age in whole years on `today` (day numbers); 0 without a birth date or for
// a birth date after today.
int AgeOn(int32_t today, int32_t birthDate);

// More Information for a patient over `owner`, on the session in use.
// Returns what DialogBoxParam returned (1 Select, 0 Close, -1 not shown);
// with 1, *chosen is the family member the user selected.
int ShowMoreInformation(HWND owner, HINSTANCE instance, int32_t patientId, int32_t* chosen);

}  // namespace viewer

// View Patients (command 102): the Select Patient dialog on an engine
// session of its own. Returns 1 when a patient was chosen, else 0.
int ViewPatients(HWND owner, HINSTANCE instance);
