// The numbered messages of the utility library and the plain names of the
// tables and engine errors they mention.
#include <map>
#include <string>

#include "platform/csp/include/csp_internal.h"

namespace csp {
namespace {

// Tables that the database error reports name, in the order of their
// message numbers (index 12 and 16 are not used; 22 is every other table).
constexpr int kReportTables[23] = {1,  6,  9,  16, 18, 268, 36, 38, 207, 49,  44, 47,
                                   -1, 52, 55, 92, -1, 66,  69, 75, 77,  282, 0};

// One family of reports, a message number for each slot of kReportTables. The number is base plus
// the index of the table, so a family covers base to base + 22.
struct ReportKind {
  int base;
  int wholeDatabase;  // number used for the whole database, 0 none
  const char* what;   // "opening the %s table" ...
};

// The bases must stay at least 23 apart, or two families would claim the same number and the
// earlier row would win. The last family ends at 3155 + 22 = 3177, just below the separate text
// 3178, and the numbers for the whole database lie above all five ranges.
constexpr ReportKind kReportKinds[] = {
    {3062, 0, "Could not open the {table} table"},
    {3086, 3205, "Could not close the {table} table"},
    {3109, 3206, "Could not lock a record of the {table} table"},
    {3132, 3207, "Could not delete a record from the {table} table"},
    {3155, 3208, "Could not write a record to the {table} table"},
};

// Messages with their own text. "{1}" and "{2}" stand for the two values,
// "{error1}" for the first value as an engine error in plain words and
// "{table1}" for the first value as a table name.
const std::map<int, std::string>& OwnTexts() {
  // Built on the first call and kept until the program ends, so the returned reference and
  // iterators into the map stay valid. A number listed here takes precedence over a report with
  // the same number.
  static const std::map<int, std::string> texts = {
      {3001,
       "You do not have the security right needed for this function.\n"
       "Ask a user who holds it to sign in, or ask your administrator to grant it."},
      {3020, "Could not read the patient records: {error1} (error {1}, file {2})."},
      {3026, "Could not find the note to delete: {error1} (error {1}, file {2})."},
      {3030, "Could not read the ledger entries: {error1} (error {1}, file {2})."},
      {3040, "There is not enough memory to continue.\nClose other programs and try again."},
      {3053,
       "Could not start reading the guarantor's ledger entries for the aging: {error1} "
       "(error {1})."},
      {3055,
       "Could not read the next ledger entry for the aging: {error1} (error {1}, file "
       "{2})."},
      {3178,
       "Could not add the patient to the list (error {1}).\nThe list shows the patients "
       "found so far."},
      {3224,
       "Could not find the latest month-end totals: {error1} (error {1}).\nToday's date "
       "is used as the aging date."},
      {3254,
       "Could not write the practice totals: {error1} (error {1}).\nRecalculate the "
       "totals from the Ledger module."},
      {3283,
       "Could not write the note: the notes table refused it, it may be too long (error "
       "{1}, file {2})."},
      {6083,
       "The audit trail is very large. It will be rebuilt record by record, keeping only "
       "the entries after the cutoff date; this can take a long time.\nContinue?"},
      {9002, "Select a patient in one of the lists first."},
      {9046, "Please enter a date."},
      {9047, "This is not a valid date. Enter the date as mm/dd/yyyy."},
      {9048, "The {table1} table (table {1}) is already open; it is used as it is."},
      {9049,
       "The {table1} table (table {1}) was repaired when it was opened.\nCheck the "
       "data of this table before relying on it."},
      {9056, "Enter the state as two letters, or leave the field empty."},
  };
  return texts;
}

// The search goes on behind the inserted text, so a replacement that contains the marker is not
// replaced again and the loop ends. The marker must not be empty, as an empty one would be found
// at every position.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
  return text;
}

// The error report of a number, when it is one.
std::optional<std::string> ReportText(int number) {
  // Finds the family whose range holds the number. For 3091 the first row gives index 29 and is
  // passed over; the second gives 3091 - 3086 = 5, which is table 268, so the text begins "Could
  // not close the insurance plan table". The markers for the error and file values stay in the
  // text for NumberedMessageText to fill.
  for (const ReportKind& kind : kReportKinds) {
    std::string what = kind.what;
    if (kind.wholeDatabase && number == kind.wholeDatabase) {
      std::string t = ReplaceAll(what, "the {table} table", "the practice database");
      // Needed for the locking report, which would otherwise read "a record of the practice
      // database"; 3206 becomes "Could not lock the practice database". The wordings with "from"
      // or "to" do not match and keep their record.
      t = ReplaceAll(t, "a record of the practice database", "the practice database");
      return t + ": {error1} (error {1}, file {2}).";
    }
    int index = number - kind.base;
    // The slots marked -1 have no report, so a number such as 3062 + 12 = 3074 matches no family
    // and ends in nullopt.
    if (index < 0 || index > 22 || kReportTables[index] < 0) continue;
    int table = kReportTables[index];
    std::string name = table ? TableName(table) : "database";
    // Slot 22 stands for no particular table, so the whole phrase is exchanged: 3084 reads "Could
    // not open a table of the database".
    if (!table) what = ReplaceAll(what, "the {table} table", "a table of the database");
    return ReplaceAll(what, "{table}", name) + ": {error1} (error {1}, file {2}).";
  }
  return std::nullopt;
}

}  // namespace

// Gives the bare name, to which the callers add "the" and "table". An unlisted number still fits
// such a sentence: 500 gives "number 500", as in "the number 500 table".
std::string TableName(int table) {
  static const std::map<int, const char*> names = {
      {1, "procedure code"},
      {6, "provider, staff and operatory"},
      {9, "appointment"},
      {16, "claim information"},
      {18, "patient"},
      {36, "insurance coverage"},
      {38, "employer"},
      {44, "notes"},
      {47, "definitions"},
      {49, "address"},
      {52, "subscriber"},
      {55, "ledger (procedure log)"},
      {66, "communication"},
      {69, "insurance payment estimate"},
      {71, "payment plan"},
      {75, "guarantor aging"},
      {77, "reports and letters"},
      {87, "practice totals"},
      {90, "perio chart"},
      {92, "system"},
      {94, "appointment setup"},
      {97, "continuing care setup"},
      {100, "pending continuing care"},
      {106, "managed-care fee schedule"},
      {108, "continuing care view"},
      {110, "system"},
      {113, "clinical exam"},
      {116, "image"},
      {120, "wellness score"},
      {127, "questionnaire"},
      {133, "prescription"},
      {143, "time clock"},
      {145, "time clock punch"},
      {149, "office journal"},
      {154, "lab case manager"},
      {165, "medical cross code"},
      {182, "diagnostic cross code"},
      {192, "network identification"},
      {207, "referral"},
      {218, "gratuity"},
      {241, "lab case"},
      {248, "lab case tracking"},
      {258, "post-dated cheque"},
      {262, "audit trail"},
      {265, "provider insurance id"},
      {268, "insurance plan"},
      {282, "claim"},
  };
  auto it = names.find(table);
  if (it != names.end()) return it->second;
  return "number " + std::to_string(table);
}

// The phrases start in lower case and have no full stop because they are set into the middle of a
// sentence. Errors that are not listed share one general phrase, so the messages that use it print
// the number as well.
std::string EngineErrorText(int error) {
  switch (error) {
    case 0:
      return "no error";
    case 12:
      return "there is no database session";
    case 14:
      return "the index was rebuilt";
    case 15:
      return "the data file was repaired";
    case 23:
      return "the change was refused, as the run has no snapshot";
    case 26:
      return "the table is not open";
    case 42:
      return "the record is in use by another user";
    case 46:
      return "the table is already in use exclusively";
    case 101:
      return "the record was not found";
    case 160:
      return "the table changed while it was being read";
    default:
      return "database engine error";
  }
}

// Asks the same two sources as NumberedMessageText, so it is true exactly when that function
// returns a text. A new source of messages has to be added to both.
bool HasNumberedMessage(int number) {
  return OwnTexts().count(number) > 0 || ReportText(number).has_value();
}

// Looks for a text of its own first, then for a table report, and fills the markers last. Number
// 3020 with the values 101 and 18 gives "Could not read the patient records: the record was not
// found (error 101, file 18)." An unknown number gives nullopt, and the caller must supply a text.
std::optional<std::string> NumberedMessageText(int number, long value1, long value2) {
  std::string text;
  auto own = OwnTexts().find(number);
  if (own != OwnTexts().end()) {
    text = own->second;
  } else if (auto report = ReportText(number)) {
    text = *report;
  } else {
    return std::nullopt;
  }
  // The first value can serve as an error, a table or a plain number; the markers in the text
  // decide which. A marker that the text lacks changes nothing.
  text = ReplaceAll(text, "{error1}", EngineErrorText(static_cast<int>(value1)));
  text = ReplaceAll(text, "{table1}", TableName(static_cast<int>(value1)));
  text = ReplaceAll(text, "{1}", std::to_string(value1));
  text = ReplaceAll(text, "{2}", std::to_string(value2));
  return text;
}

}  // namespace csp
