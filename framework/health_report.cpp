/*
 * Makes a health report by running the suite's own repair utilities on a private copy of the
 * database and reading what they say they changed. MakeReport drives it: it copies the data, reads
 * the patients' names, runs cspdb check, then starts maint once per Step with an answer script,
 * and the step's gather function turns logs or transcript into Findings. The steps share one copy,
 * each working on what the earlier ones left, so their order matters. The findings are then put in
 * catalogue order, compared with earlier JSON reports and written out as page and JSON.
 */
#include "framework/health_report.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "framework/health_page.h"
#include "platform/csp/include/csp_clock.h"
#include "platform/csp/include/csp_users.h"
#include "platform/engine/include/engine_admin.h"
#include "platform/snapshot/include/snapshot.h"

extern char** environ;

namespace health {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The kinds of finding

const std::vector<KindInfo>& Kinds() {
  // Built once and kept for the life of the program, so the pointers FindKind hands out stay
  // valid. The order here is the order of the report. A key also names the kind in Steps, in the
  // gather functions, in the page's anchors and in JSON reports already written; changing one
  // breaks the comparison with those older reports.
  static const std::vector<KindInfo> kinds = {
      {"damaged_files", "Damaged data or index files", "Table", "cspdb check",
       "cspdb rebuild DIR (index files)",
       "A program or the computer stopped while a table was being written, or the disk "
       "returned bad blocks.",
       "cspdb rebuild builds every index file again from its data file (while no program has "
       "the database open).",
       "Damage in a data file itself is not rebuilt: restore the newest snapshot or backup "
       "from before the damage (cspdb snapshots, cspdb restore) and enter the work done since "
       "by hand."},
      {"dangling_links", "Records whose link points at nothing", "Record id", "cspdb check",
       "Run > Database Cleanup",
       "A deleting run was stopped part way (a note left without its ledger entry or claim, "
       "claim information without its claim), or a patient was deleted without the records "
       "that belong to it.",
       "Database Cleanup deletes the ledger entries, claims and other records of patients who "
       "are no longer there, with their notes and claim information.",
       "Notes and claim information whose ledger entry or claim is gone while the patient "
       "remains are not deleted by any utility: look them up with cspdb dump and remove them "
       "or re-enter the missing entry."},
      {"orphan_aging", "Aging records of deleted guarantors", "Guarantor id",
       "Run > Verify Guarantor/Aging", "Run > Verify Guarantor/Aging, started as maint DELETE GUAR",
       "A guarantor was deleted while the aging record, ledger entries and claims billed to "
       "the family stayed behind.",
       "In its deleting mode Verify Guarantor/Aging deletes each such aging record with the "
       "ledger entries billed to it (and their notes) and the guarantor's claims (with their "
       "claim information and notes).",
       "Money still owed on those entries is lost with them: post it to the family's new "
       "guarantor by hand before deleting, using the report's ledger lines."},
      {"guarantor_ledger", "Ledger entries billed to another family's guarantor", "Patient id",
       "Run > Check/Fix Guarantor", "Run > Check/Fix Guarantor",
       "A patient moved to another family (or the family's guarantor changed) after the "
       "entries were posted.",
       "Check/Fix Guarantor bills each such entry to the patient's current guarantor and "
       "lists the old and the new guarantor.",
       "Statements already sent to the old guarantor are not corrected: tell the families, "
       "and check their balances after Check Ledger."},
      {"guarantor_aging", "Guarantors without an aging record or billing type", "Patient id",
       "Run > Check/Fix Guarantor", "Run > Check/Fix Guarantor",
       "A guarantor was added or changed by a program that did not create the aging record, "
       "or its billing type was lost.",
       "Check/Fix Guarantor adds the missing aging record with the default billing type and "
       "computes its aging from the ledger.",
       "A family that should have another billing type than the default gets it in the "
       "family's account window."},
      {"guarantor_flags", "Family heads missing the guarantor or head-of-household flag",
       "Patient id", "Run > Check Guarantor Flags", "Run > Check Guarantor Flags",
       "The family's guarantor was changed or a patient record was restored from an old copy.",
       "Check Guarantor Flags sets the guarantor and head-of-household flags of each family's "
       "head.",
       "Nothing: a family whose head is the wrong person is changed in the family window."},
      {"ledger_balance", "Aging and balance forwards that disagree with the ledger", "Guarantor id",
       "Run > Check Ledger", "Run > Check/Fix Guarantor (recomputes the aging)",
       "A posting was interrupted, or ledger entries were changed after the month was closed.",
       "Check/Fix Guarantor computes the aging buckets of each guarantor again from the "
       "ledger; Check Ledger itself only reports.",
       "A balance forward that the posted entries do not add up to is corrected with an "
       "adjustment entry in the family's ledger, after checking the report's figures."},
      {"address_shared", "Address records shared by two families", "Patient id",
       "Run > Check Address", "Run > Check Address, Fix Addresses",
       "Two families were linked to one address record by an import or a copy of a patient.",
       "Fix Addresses gives the second family its own copy of the address record.",
       "Check that each family's copy holds its own address and correct it in the patient "
       "window."},
      {"address_referral", "Referring doctors on a family's address record", "Address id",
       "Run > Check Address", "Run > Check Address (repaired on every run)",
       "A referring doctor was entered with a patient's address record.",
       "Check Address gives the referring doctor an address record of its own.", "Nothing."},
      {"address_unused", "Address records nobody uses", "Address id", "Run > Check Address",
       "Run > Check Address, Delete unused add.",
       "Patients moved to another address or were deleted and their old record stayed.",
       "Delete unused add. deletes each address record no patient and no referral uses.",
       "Nothing."},
      {"address_missing", "Patients on a deleted address record", "Patient id",
       "Run > Check Address", "Run > Check Address, Reset PtrCount",
       "The address record was deleted while patients still pointed at it.",
       "Reset PtrCount creates a blank address record for each such patient.",
       "The blank record must be filled in: enter the patient's address in the patient "
       "window."},
      {"address_count", "Address records with a wrong pointer count", "Address id",
       "Run > Check Address", "Run > Check Address, Reset PtrCount",
       "A patient was moved or deleted by a program that did not update the count.",
       "Reset PtrCount sets each address record's count to the number of patients on it.",
       "Nothing."},
      {"household_links", "Family members on another copy of the family's address", "Patient id",
       "Run > Check Address (Fix Family Address Links, Attach Pat To Guar Addr)",
       "Run > Check Address, Fix Family Address Links / Attach Pat To Guar Addr",
       "A family member's address was entered again instead of linked, or the family's record "
       "was emptied.",
       "The family links move each member onto the guarantor's address record and delete the "
       "duplicate when nobody uses it any more.",
       "A member who really lives elsewhere must be given his own address again in the "
       "patient window."},
      {"employers_unused", "Employers no patient or insurance plan names", "Employer",
       "Run > Check Employers", "Run > Check Employers",
       "Patients changed jobs or were deleted and the employer record stayed.",
       "Check Employers offers each unused employer for deletion and deletes those confirmed, "
       "with their documents.",
       "Nothing."},
      {"ins_deleted_plan", "Subscriber records whose insurance plan was deleted", "Patient id",
       "Run > Check Insurance Plans", "Run > Check Insurance Plans",
       "An insurance plan was deleted while subscribers still named it.",
       "Check Insurance Plans deletes such subscriber records and clears the patients' links "
       "to them.",
       "The patients have no insurance afterwards: enter their current plan in the insurance "
       "window."},
      {"ins_missing_subscriber", "Patients whose insurance ids name missing subscriber records",
       "Patient id", "Run > Check Insurance Plans", "Run > Check Insurance Plans",
       "The subscriber record was deleted while family members still named it.",
       "Check Insurance Plans clears the insurance ids and insurance flags that name nothing.",
       "Enter the patient's insurance again if the patient is still insured."},
      {"ins_unused_plans", "Insurance plans no subscriber uses", "Plan",
       "Run > Check Insurance Plans", "Run > Check Insurance Plans (delete unused plans)",
       "Subscribers changed plans and the old plan stayed.",
       "Check Insurance Plans deletes unused plans without claims, with their documents, when "
       "asked to.",
       "A plan with claims attached stays: it is kept for the claims' history."},
      {"ins_links", "Broken insurance links", "Patient id", "Run > Check Insurance Links",
       "Run > Check Insurance Links",
       "A patient moved to another family or the subscriber record was changed.",
       "Check Insurance Links re-establishes or clears each broken link, asking for each "
       "patient.",
       "A cleared link leaves the patient without that insurance: enter it again in the "
       "insurance window."},
      {"unlinked_subscribers", "Subscriber records no family member names", "Subscriber id",
       "Run > Delete Unlinked Subscriber Record", "Run > Delete Unlinked Subscriber Record",
       "Family members changed insurance and the old subscriber record stayed.",
       "Delete Unlinked Subscriber Record deletes each such subscriber record.", "Nothing."},
      {"zero_ids", "Records with id 0", "Id", "Run > Clear Zero IDs", "Run > Clear Zero IDs",
       "A record was added by a program that failed to give it an id.",
       "Clear Zero IDs deletes the records of id 0 of the table chosen (one table per run).",
       "Work that was entered on such a record (an appointment, a claim) is lost with it: "
       "enter it again if it is still needed."},
      {"invalid_proc_codes", "Procedures whose procedure code was deleted", "Patient id",
       "Change Invalid Procedure Codes (command 80)",
       "Change Invalid Procedure Codes (command 80, cspsend Maint 80)",
       "A procedure code was deleted from the procedure code table while ledger entries still "
       "used it.",
       "Change Invalid Procedure Codes replaces the code of each such entry with the code "
       "typed, and lists them.",
       "Entries that should carry different codes are corrected one by one in the ledger, "
       "using the report."},
      {"missing_patient", "Records whose patient is missing", "Patient id",
       "Run > Database Cleanup", "Run > Database Cleanup",
       "A patient was deleted without the records that belong to the patient.",
       "Database Cleanup deletes the records of patients who are not found in twelve tables "
       "(a ledger entry whose guarantor remains is moved to the guarantor).",
       "Money on deleted ledger entries is gone from the books: check the totals warning of "
       "its log with the accountant."},
      {"old_codes", "Old procedure codes of the CDT-2005 update", "Records",
       "Update ADA Codes (command 108)", "Update ADA Codes (command 108, cspsend Maint 108)",
       "The practice has not had the CDT-2005 procedure code update: codes are still in the "
       "old \"0\" form.",
       "The update changes the codes in the procedure codes and every table that stores one, "
       "and adds the new codes.",
       "Letters and custom reports outside the database that name old codes are changed by "
       "hand."},
  };
  return kinds;
}

// Returns nullptr for a key not in the catalogue, which can be the case for kinds read from a JSON
// report; callers have to test for it.
const KindInfo* FindKind(const std::string& key) {
  for (const KindInfo& k : Kinds())
    if (key == k.key) return &k;
  return nullptr;
}

int TotalFindings(const Report& report) {
  int total = 0;
  for (const KindResult& k : report.kinds) total += k.count;
  return total;
}

// Findings outrank unchecked kinds: 2 faulty kinds and 1 unchecked give "Needs repair" with a
// second sentence about the unchecked one, and only without findings does an unchecked kind decide
// the verdict. The sentence is always written, so the pointer must not be null. VerdictClass
// compares the returned strings.
std::string Verdict(const Report& report, std::string* sentence) {
  int unchecked = 0, faulty = 0;
  for (const KindResult& k : report.kinds) {
    if (!k.checked) ++unchecked;
    if (k.count > 0) ++faulty;
  }
  if (faulty > 0) {
    *sentence = std::to_string(faulty) + " of " + std::to_string(report.kinds.size()) +
                " kinds of finding need repair; each section below names the command that "
                "repairs it.";
    if (unchecked > 0) *sentence += " " + std::to_string(unchecked) + " could not be checked.";
    return "Needs repair";
  }
  if (unchecked > 0) {
    *sentence = std::to_string(unchecked) + " kinds could not be checked; the others are clean.";
    return "Not fully checked";
  }
  *sentence = "Every check found the database clean.";
  return "Sound";
}

// The name becomes the start of file names in the export folder, so a slash or dot, which could
// lead to another folder, is refused along with everything but letters, digits, - and _. The cast
// is needed because isalnum is undefined for negative char values.
bool ReportNameOk(const std::string& name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

std::string ProgramDirectory() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

namespace {

// ---------------------------------------------------------------------------
// Names of the practice's patients, to name the examples

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) ++start;
  return s.substr(start);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Fixed-width fields end at the first zero byte or at their full width, whichever comes first; the
// length test also stops at the end of a record shorter than the table's layout.
std::string FieldText(const uint8_t* record, size_t length, int offset, int width) {
  std::string out;
  for (int i = 0; i < width && static_cast<size_t>(offset + i) < length; ++i) {
    const char c = static_cast<char>(record[offset + i]);
    if (c == '\0') break;
    out += c;
  }
  return Trim(out);
}

// Two lookups over the same patients: id to display name, and the spellings found in the
// utilities' logs back to an id. MakeReport fills it before the steps change the copy, so a name
// stays known even when a step changes or deletes the record it came from.
struct Patients {
  std::unordered_map<int32_t, std::string> names;  // id -> "Last, First MI"
  // Name forms of the reports -> the first patient id with that name.
  std::unordered_map<std::string, int32_t> byName;

  void Add(int32_t id, const std::string& last, const std::string& first,
           const std::string& middle) {
    std::string full = last + ", " + first;
    if (!middle.empty()) full += " " + middle;
    // emplace keeps the first entry for an id or a spelling, so of two patients with the same name
    // the one read first stands for both.
    names.emplace(id, full);
    // The spellings are "Last, First MI", "Last, First", "Last,First" and "First Last", stored in
    // lower case so that a log in capitals still matches; IdOf folds its argument the same way.
    for (const std::string& form :
         {full, last + ", " + first, last + "," + first, first + " " + last}) {
      byName.emplace(Lower(Trim(form)), id);
    }
  }
  std::string Name(int64_t id) const {
    auto it = names.find(static_cast<int32_t>(id));
    return it == names.end() ? std::string() : it->second;
  }
  // 0 means that no patient has that name, and AddNamed relies on it.
  int32_t IdOf(const std::string& name) const {
    auto it = byName.find(Lower(Trim(name)));
    return it == byName.end() ? 0 : it->second;
  }
};

// Reads the size of the practice and its patients' names from the copy.
void ReadPractice(const std::string& dir, PracticeSize* size, Patients* patients) {
  CdbTableFileRead read;
  // Families are counted as distinct family ids among the patients, so a family without patients
  // is not counted. The other sizes are the number of records the reader passes to the callback,
  // added to whatever size holds already: it has to come in zeroed.
  std::set<int32_t> families;
  CdbReadTableFile(
      dir.c_str(), pat::kTable,
      [&](uint32_t, const uint8_t* r, size_t n) {
        ++size->patients;
        families.insert(rec::GetI32(r, n, pat::FamilyId));
        patients->Add(rec::GetI32(r, n, pat::PatientId),
                      FieldText(r, n, pat::LastName, pat::LastNameWidth),
                      FieldText(r, n, pat::FirstName, pat::FirstNameWidth),
                      FieldText(r, n, pat::MiddleInitial, pat::MiddleInitialWidth));
      },
      &read);
  size->families = static_cast<long>(families.size());
  auto count = [&](int table, long* n) {
    CdbTableFileRead r;
    CdbReadTableFile(
        dir.c_str(), table, [&](uint32_t, const uint8_t*, size_t) { ++*n; }, &r);
  };
  count(proclog::kTable, &size->ledgerEntries);
  count(claim::kTable, &size->claims);
  count(address::kTable, &size->addresses);
  count(insplan::kTable, &size->insurancePlans);
}

// A procedure code of the practice for Change Invalid Procedure Codes to
// put in (on the copy only; it needs one to run at all): the first whose
// field is a plain code, letters and digits padded with zeros, as the
// code index finds what is typed.
std::string FirstProcedureCode(const std::string& dir) {
  std::string code;
  CdbTableFileRead read;
  CdbReadTableFile(
      dir.c_str(), proccode::kTable,
      [&](uint32_t, const uint8_t* r, size_t n) {
        // Once a code is found the callback has nothing more to do, but the reader still goes
        // through the rest of the table. A record too short to hold the 10-byte field is passed
        // over.
        if (!code.empty() || static_cast<size_t>(proccode::ProcCode) + 10 > n) return;
        std::string c;
        size_t i = 0;
        // The field qualifies only if it is letters and digits up to the first zero byte and zeros
        // from there to byte 10: D0120 followed by five zeros does, D0120 followed by a blank does
        // not.
        for (; i < 10 && r[proccode::ProcCode + i] != 0; ++i) {
          if (!std::isalnum(r[proccode::ProcCode + i])) return;
          c += static_cast<char>(r[proccode::ProcCode + i]);
        }
        for (; i < 10; ++i)
          if (r[proccode::ProcCode + i] != 0) return;
        if (c.size() >= 4 && c.size() <= 7) code = c;
      },
      &read);
  return code;
}

// ---------------------------------------------------------------------------
// Child processes

struct ChildRun {
  bool started = false;
  bool cancelled = false;
  // Stays -1 when the program did not start, was cancelled, or its status could not be read; a
  // program killed by a signal gives 128 plus the signal, so 0 is only ever a normal end.
  int exitCode = -1;
};

// Runs a program with the arguments, its output into outPath, polling
// `keepGoing` while it runs; a false stops it at once.
ChildRun RunChild(const std::vector<std::string>& args, const std::string& outPath,
                  const std::function<bool()>& keepGoing) {
  ChildRun result;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The child runs in a process group of its own, so that a Ctrl+C in the
  // terminal reaches only this process, which stops the child itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  // args[0] is used as a path with no search of PATH. posix_spawn returns the error number itself,
  // and on failure started stays false.
  const int spawned =
      posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return result;
  result.started = true;
  for (;;) {
    int status = 0;
    // The child is looked at before the caller is asked, so a program that has already ended
    // counts as finished even if a cancel arrives in the same round.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return result;
    }
    if (done < 0 && errno != EINTR) return result;
    if (!keepGoing()) {
      kill(pid, SIGKILL);
      // The killed child is reaped here, so it is gone before the work folder it writes to is
      // removed.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.cancelled = true;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// A file that is missing reads as empty text, so a gather function sees no findings when a utility
// wrote no log.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Gathering the findings of each step

struct Findings {
  // Keyed by the catalogue's keys. Kind creates an entry on first use, and it counts as unchecked
  // until Checked is called for it.
  std::map<std::string, KindResult> kinds;
  const Patients* patients = nullptr;

  KindResult& Kind(const std::string& key) {
    KindResult& k = kinds[key];
    k.key = key;
    return k;
  }
  // Gather functions call this even when they find nothing: a checked kind with count 0 is what
  // the report shows as clean.
  void Checked(const std::string& key) { Kind(key).checked = true; }
  void Add(const std::string& key, int64_t id, const std::string& name, const std::string& detail) {
    KindResult& k = Kind(key);
    // The count and the ids grow together and without a cap, because later reports compare by id;
    // only the examples are limited. An id of 0 is allowed and stands for a finding that has no
    // usable id.
    ++k.count;
    k.ids.push_back(id);
    if (k.examples.size() < kMaxExamples) k.examples.push_back({id, name, Trim(detail)});
  }
  // A finding named by a patient's name in the report.
  void AddNamed(const std::string& key, const std::string& name, const std::string& detail) {
    // A name no patient has still counts, with id 0 and the name as the log gave it; a known name
    // is shown in the full form kept in Patients.
    const int32_t id = patients->IdOf(name);
    Add(key, id, id != 0 ? patients->Name(id) : Trim(name), detail);
  }
  void AddPatient(const std::string& key, int64_t id, const std::string& detail) {
    Add(key, id, patients->Name(id), detail);
  }
};

// What a step left: the files of the export folder and the transcript.
struct StepOutput {
  std::string exportDir;
  std::string transcript;
  std::string diff;  // cspdb diff --json of the real database and the copy, when asked
  // Reads the file from the run's export folder again on every call; that folder is emptied before
  // the next step, so gathering has to be done by then.
  std::string File(const std::string& name) const { return ReadText(exportDir + "/" + name); }
};

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// strtol skips blanks after the marker and stops at the first character that is no digit. A
// missing marker gives 0, as does a marker without a number behind it.
long NumberAfter(const std::string& s, const std::string& marker) {
  const size_t at = s.find(marker);
  if (at == std::string::npos) return 0;
  return std::strtol(s.c_str() + at + marker.size(), nullptr, 10);
}

// The messages of a transcript: caption and text of each message box, in
// order, with the dialog field texts shown before it.
struct Message {
  std::string text;
  std::vector<std::string> before;  // the transcript lines since the previous message
};

// Reads one quoted text that starts at *at and moves *at just past its closing quote, so that
// calls can follow each other along a line. Without a quote there it returns empty text and leaves
// *at alone. Escaped n, r and t become line feed, carriage return and tab; any other character
// after a backslash stands for itself, so an escaped quote does not end the text.
std::string Unquote(const std::string& s, size_t* at) {
  std::string out;
  size_t i = *at;
  if (i >= s.size() || s[i] != '"') return out;
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  *at = i + 1;
  return out;
}

std::vector<Message> Messages(const std::string& transcript) {
  std::vector<Message> messages;
  std::vector<std::string> since;
  for (const std::string& line : Lines(transcript)) {
    if (StartsWith(line, "message \"")) {
      // Index 8 is the opening quote after "message ". The first Unquote steps over the caption,
      // the ++at over the blank between the two texts, and the second reads the text.
      size_t at = 8;
      Unquote(line, &at);  // the caption
      ++at;
      Message m;
      m.text = Unquote(line, &at);
      // Each message takes the lines since the one before it, then the list starts afresh, so
      // FieldBefore cannot pick up a value shown for an earlier message.
      m.before = since;
      messages.push_back(m);
      since.clear();
    } else {
      since.push_back(line);
    }
  }
  return messages;
}

// The last value shown in a dialog field ("  edit 102 \"603\"") before a message.
std::string FieldBefore(const Message& m, const std::string& kind, int id) {
  const std::string prefix = "  " + kind + " " + std::to_string(id) + " \"";
  // Searched from the end, since a field may be set several times and the last value is what was
  // on show when the message came up. The empty text returned otherwise becomes id 0 in the
  // callers.
  for (auto it = m.before.rbegin(); it != m.before.rend(); ++it) {
    if (StartsWith(*it, prefix.c_str())) {
      size_t at = prefix.size() - 1;
      return Unquote(*it, &at);
    }
  }
  return "";
}

// Verify Guarantor/Aging in report mode: "Bad Aging Record: ID\tAgingDate: ...".
void GatherVerify(const StepOutput& out, Findings* f) {
  f->Checked("orphan_aging");
  for (const std::string& line : Lines(out.File("GUARFILE.ERR"))) {
    if (StartsWith(line, "Bad Aging Record: "))
      f->Add("orphan_aging", NumberAfter(line, "Bad Aging Record: "), "", line);
  }
}

// Check Ledger: "NAME - DATE - Ledger History Error" and "... Current Ledger
// Error"; a guarantor with both counts once.
void GatherLedger(const StepOutput& out, Findings* f) {
  f->Checked("ledger_balance");
  std::set<std::string> seen;
  for (const std::string& line : Lines(out.File("Ledger.err"))) {
    const bool history = line.find(" - Ledger History Error") != std::string::npos;
    const bool current = line.find(" - Current Ledger Error") != std::string::npos;
    if (!history && !current) continue;
    const size_t dash = line.find(" - ");
    const std::string name = line.substr(0, dash);
    // The key is the line up to its last " - ", that is name and date, so a history error and a
    // current error on the same date count once. The same name with another date counts again.
    if (!seen.insert(line.substr(0, line.rfind(" - "))).second) continue;
    f->AddNamed("ledger_balance", name, line);
  }
}

// Check/Fix Guarantor: ">>Default billing type added:" and ">>Guarantor
// changed for ledger entry:", each followed by the name lines.
void GatherFixGuarantor(const StepOutput& out, Findings* f) {
  f->Checked("guarantor_ledger");
  f->Checked("guarantor_aging");
  const std::vector<std::string> lines = Lines(out.File("FIXGUAR.ERR"));
  for (size_t i = 0; i < lines.size(); ++i) {
    // The header line is followed by the patient's line and, for a changed guarantor, by a line
    // with the guarantors. At the end of a cut-off file they read as empty text instead of running
    // past the list.
    const std::string next = i + 1 < lines.size() ? Trim(lines[i + 1]) : "";
    auto nameOf = [](std::string s) {
      // Leaves just the name that IdOf can look up: "Pat: " goes from the front, and everything
      // from " (SS#" on from the end.
      if (StartsWith(s, "Pat: ")) s = s.substr(5);
      const size_t ss = s.find(" (SS#");
      return ss == std::string::npos ? s : s.substr(0, ss);
    };
    if (StartsWith(lines[i], ">>Default billing type added:")) {
      f->AddNamed("guarantor_aging", nameOf(next), next);
    } else if (StartsWith(lines[i], ">>Guarantor changed for ledger entry:")) {
      const std::string guarantors = i + 2 < lines.size() ? Trim(lines[i + 2]) : "";
      f->AddNamed("guarantor_ledger", nameOf(next), next + "; " + guarantors);
    }
  }
}

// Check Guarantor Flags: "Set Guarantor and HofH flags - NAME" (and the
// lines of one flag).
void GatherFlags(const StepOutput& out, Findings* f) {
  f->Checked("guarantor_flags");
  for (const std::string& line : Lines(out.File("Chkflags.err"))) {
    if (!StartsWith(line, "Set ")) continue;
    const size_t dash = line.find(" - ");
    f->AddNamed("guarantor_flags", dash == std::string::npos ? "" : line.substr(dash + 3), line);
  }
}

// Check Address: Address.err and the family links file FamAddr.err.
void GatherAddress(const StepOutput& out, Findings* f) {
  // All six kinds are marked checked up front, because the one run covers them and a kind without
  // lines is then clean.
  for (const char* key : {"address_shared", "address_referral", "address_unused", "address_missing",
                          "address_count", "household_links"})
    f->Checked(key);
  for (const std::string& line : Lines(out.File("Address.err"))) {
    if (StartsWith(line, "Same address record ")) {
      // "Same address record Carter,Ann - Baker,Lucy": the second family
      // gets the copy.
      const std::string pair = line.substr(20);
      // The 20 above and the 50 further down are the lengths of the prefixes tested, so the names
      // start right after them; a changed prefix needs its number changed too.
      const size_t dash = pair.find(" - ");
      f->AddNamed("address_shared", dash == std::string::npos ? pair : pair.substr(dash + 3), line);
    } else if (StartsWith(line, "Ref/Pat address Cross-Link")) {
      f->Add("address_referral", NumberAfter(line, "Cross-Link"), "", line);
    } else if (StartsWith(line, "address not used ")) {
      f->Add("address_unused", NumberAfter(line, "address not used "), "", line);
    } else if (StartsWith(line, "Invalid Address ID - New Address Record Created - ")) {
      f->AddNamed("address_missing", line.substr(50), line);
    } else if (StartsWith(line, "Address Record PtrCount Changed - ")) {
      f->Add("address_count", NumberAfter(line, "Changed - "), "", line);
    }
  }
  const std::vector<std::string> links = Lines(out.File("FamAddr.err"));
  // The header and the line after it belong together, so the loop stops one short of the end and a
  // header on the last line is passed over.
  for (size_t i = 0; i + 1 < links.size(); ++i) {
    if (!StartsWith(links[i], ">>DUPLICATE Address Record<<") &&
        !StartsWith(links[i], ">>BLANK Address Record<<"))
      continue;
    // "  First Last changed to First Last's address record."
    const std::string what = Trim(links[i + 1]);
    const size_t changed = what.find(" changed to ");
    f->AddNamed("household_links", changed == std::string::npos ? what : what.substr(0, changed),
                links[i] + " " + what);
  }
}

// Check Employers: "     **Employer Purged" then "Name: NAME".
void GatherEmployers(const StepOutput& out, Findings* f) {
  f->Checked("employers_unused");
  const std::vector<std::string> lines = Lines(out.File("chkemp.log"));
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // The name is on the next line. Employers are not looked up among the patients, so they get id
    // 0 and later reports can compare only their number.
    if (Trim(lines[i]) != "**Employer Purged") continue;
    const std::string name = StartsWith(lines[i + 1], "Name: ") ? lines[i + 1].substr(6) : "";
    f->Add("employers_unused", 0, "", "Employer " + Trim(name));
  }
}

// Check Insurance Plans, subscriber step: the lists of its log.
void GatherPlans(const StepOutput& out, Findings* f) {
  for (const char* key : {"ins_deleted_plan", "ins_missing_subscriber"}) f->Checked(key);
  // The log is a series of lists under headings; section holds the kind the current heading stands
  // for, and empty text means that the lines are skipped until the next heading.
  std::string section;
  for (const std::string& line : Lines(out.File("chkinspl.log"))) {
    if (StartsWith(line, "Subscriber information was cleared")) {
      section = "ins_deleted_plan";
    } else if (StartsWith(line, "PrInsID and/or ScInsID was cleared")) {
      section = "ins_missing_subscriber";
    } else if (StartsWith(line, "InsPFlg was cleared")) {
      section = "";  // the flags of the same patients, not findings of their own
    } else if (Trim(line).empty() || line.find(" = [") != std::string::npos ||
               StartsWith(line, "patients ")) {
      continue;
    } else if (!section.empty()) {
      std::string name = Trim(line);
      if (StartsWith(name, "PrInsID: ") || StartsWith(name, "ScInsID: ")) name = name.substr(9);
      f->AddNamed(section, name, line);
    }
  }
}

// Check Insurance Plans, unused plans step: each plan without subscribers
// and claims (every plan is left in place on the copy).
void GatherUnusedPlans(const StepOutput& out, Findings* f) {
  f->Checked("ins_unused_plans");
  for (const std::string& line : Lines(out.File("chkinspl.log"))) {
    if (StartsWith(line, "Insurance Plan [") &&
        line.find("is not currently in use and has no claims attached") != std::string::npos)
      f->Add("ins_unused_plans", 0, "", line);
  }
}

// Check Insurance Links: each message about a link, with the patient shown
// in the dialog before it.
void GatherLinks(const StepOutput& out, Findings* f) {
  f->Checked("ins_links");
  for (const Message& m : Messages(out.transcript)) {
    if (m.text.find("for this patient?") == std::string::npos &&
        m.text.find("re-established") == std::string::npos)
      continue;
    // "Dawson, Ethan [1069] has ..." names the patient; a link put back
    // names none, the dialog shows the patient.
    const size_t open = m.text.find(" [");
    // For "Dawson, Ethan [1069] has ..." strtol starts two places after the blank, at the 1, and
    // yields 1069. Otherwise the id comes from field 102, and is 0 if the dialog did not show it.
    const long id =
        open != std::string::npos && m.text.find("for this patient?") != std::string::npos
            ? std::strtol(m.text.c_str() + open + 2, nullptr, 10)
            : std::strtol(FieldBefore(m, "edit", 102).c_str(), nullptr, 10);
    std::string detail = m.text.substr(0, m.text.find('\n'));
    f->AddPatient("ins_links", id, detail);
  }
}

// Delete Unlinked Subscriber Record: "Erroneous INSURED_REC found.", with
// the subscriber id and its holder shown in the dialog before it.
void GatherUnlinked(const StepOutput& out, Findings* f) {
  f->Checked("unlinked_subscribers");
  for (const Message& m : Messages(out.transcript)) {
    // "Erroneous INSURED_REC found." or, for a holder who is not on file,
    // "Erroneous INSURED_REC found: subscriber record [n] of missing holder ...".
    if (!StartsWith(m.text, "Erroneous INSURED_REC found")) continue;
    // Field 105 holds the subscriber id and 101 the holder. The finding is counted under the
    // subscriber but named by the holder, whose name is empty when he is not on file.
    const long subscriber = std::strtol(FieldBefore(m, "text", 105).c_str(), nullptr, 10);
    const long holder = std::strtol(FieldBefore(m, "text", 101).c_str(), nullptr, 10);
    f->Add(
        "unlinked_subscribers", subscriber, f->patients->Name(holder),
        "Subscriber " + std::to_string(subscriber) + " held by patient " + std::to_string(holder));
  }
}

// Clear Zero IDs: "Number of invalid TABLE deleted - N".
void GatherZeroIds(const StepOutput& out, Findings* f) {
  f->Checked("zero_ids");
  for (const Message& m : Messages(out.transcript)) {
    if (!StartsWith(m.text, "Number of invalid ")) continue;
    const long n = NumberAfter(m.text, "deleted - ");
    const std::string table = m.text.substr(18, m.text.find(" deleted") - 18);
    // The message gives only a number, so "deleted - 3" becomes three findings of id 0;
    // CompareWithEarlier then compares how often id 0 occurs.
    for (long i = 0; i < n; ++i) f->Add("zero_ids", 0, "", "Record of id 0 in the " + table);
  }
}

// Change Invalid Procedure Codes: each listed entry, named by its patient.
void GatherCodes(const StepOutput& out, Findings* f) {
  f->Checked("invalid_proc_codes");
  const std::vector<std::string> lines = Lines(out.File("proccode.err"));
  for (size_t i = 1; i < lines.size(); ++i) {
    if (Trim(lines[i]).empty() || lines[i].find("Invalid Procedure Code List") != std::string::npos)
      continue;
    // The name fills the first columns, cut at 26, followed by blanks and
    // the tooth.
    std::string name = lines[i].substr(0, std::min<size_t>(26, lines[i].size()));
    // Two blanks end the name, since a single one may be part of it. A name cut at 26 columns may
    // match no patient; AddNamed then keeps it with id 0.
    const size_t blanks = name.find("  ");
    if (blanks != std::string::npos) name = name.substr(0, blanks);
    f->AddNamed("invalid_proc_codes", name, lines[i]);
  }
}

// Database Cleanup: "Patient ID - N Not Found" and "Patient ID - N Change to G".
void GatherCleanup(const StepOutput& out, Findings* f) {
  f->Checked("missing_patient");
  std::string table;
  for (const std::string& line : Lines(out.File("DBClean.log"))) {
    // The table heading applies to the lines below it until the next one, so it is kept from line
    // to line and put in front of each detail.
    if (StartsWith(line, "\tCleaning ")) table = Trim(line.substr(10));
    if (!StartsWith(line, "Patient ID - ")) continue;
    if (line.find(" Not Found") == std::string::npos &&
        line.find(" Change to ") == std::string::npos)
      continue;
    f->Add("missing_patient", NumberAfter(line, "Patient ID - "), "", table + ": " + line);
  }
}

// Update ADA Codes: the records whose procedure code it changed from the
// old "0" form, from the differences between the database and the copy in
// the tables the update converts (its log counts the records it walked,
// not those it changed).
void GatherOldCodes(const StepOutput& out, Findings* f) {
  f->Checked("old_codes");
  // An old code starts with 0, has a digit behind it and a digit in fifth place: 01110 passes,
  // D1110 and 0123 do not.
  auto oldCode = [](const nlohmann::json& v) {
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    return s.size() >= 5 && s[0] == '0' && std::isdigit(static_cast<unsigned char>(s[1])) &&
           std::isdigit(static_cast<unsigned char>(s[4]));
  };
  for (const std::string& line : Lines(out.diff)) {
    // With exceptions turned off, a line that is no JSON comes back as a value that is not an
    // object, and is skipped.
    nlohmann::json d = nlohmann::json::parse(line, nullptr, false);
    if (!d.is_object() || d.value("change", "") != "changed" || !d.contains("fields")) continue;
    std::string fields;
    // One record is one finding, however many of its fields held an old code; the fields are
    // joined in the detail.
    for (const auto& [name, change] : d["fields"].items()) {
      if (!change.is_object() || !oldCode(change.value("old", nlohmann::json()))) continue;
      fields += (fields.empty() ? "" : ", ") + name + " " + change["old"].get<std::string>();
    }
    if (fields.empty()) continue;
    // The id is whichever whole number the line holds beyond the named keys; with several, the
    // last one visited wins, and with none it stays 0.
    int64_t id = 0;
    for (const auto& [name, value] : d.items())
      if (name != "table" && name != "file" && name != "change" && name != "fields" &&
          name != "occurrence" && value.is_number_integer())
        id = value.get<int64_t>();
    f->Add("old_codes", id, "", d.value("file", "") + ": " + fields);
  }
}

// `cspdb check` on the copy: damaged files and links to nothing.
void GatherCheck(const std::string& output, Findings* f) {
  f->Checked("damaged_files");
  f->Checked("dangling_links");
  for (const std::string& line : Lines(output)) {
    // Tested first, because a dangling link's line can start with "table " as well and would
    // otherwise count as a damaged file.
    if (line.find(" links to nothing: ") != std::string::npos) {
      // "table 55 (proclog): ledger entry 9 at byte 0 links to nothing: ..."
      const size_t colon = line.find("): ");
      const std::string what = colon == std::string::npos ? line : line.substr(colon + 3);
      // After the table's part is cut, the first number is the record id: "ledger entry 9 at byte
      // 0" gives 9. Searching the whole line would give the table number 55.
      size_t digit = what.find_first_of("0123456789");
      const long id =
          digit == std::string::npos ? 0 : std::strtol(what.c_str() + digit, nullptr, 10);
      f->Add("dangling_links", id, "", line);
    } else if (StartsWith(line, "table ") || StartsWith(line, "database: ")) {
      f->Add("damaged_files", StartsWith(line, "table ") ? NumberAfter(line, "table ") : 0, "",
             line);
    }
  }
}

// ---------------------------------------------------------------------------
// The steps

struct Step {
  const char* what;                // the progress line
  // When the step cannot be run or read, these are the kinds that MakeReport marks as not checked,
  // so the list has to hold what the gather function marks as checked.
  std::vector<const char*> kinds;  // what it finds
  std::string answers;             // the answer file
  void (*gather)(const StepOutput&, Findings*);
  bool toleratesRefusal = false;  // Update ADA Codes refuses a second run
  // A step whose questions cannot all be answered in advance: the answers
  // that did not fit are forgiven when this file ends with this line.
  const char* completeFile = nullptr;
  const char* completeMarker = nullptr;
  // Tables whose differences from the real database the step reads.
  std::vector<std::string> diffTables = {};
};

// The steps run in this order on one copy, and they do change it, so a later step sees what an
// earlier one left; moving one can change what is found. Each answer file starts a command, fills
// in its dialogs and replies to the message boxes. The code passed in is typed into Change Invalid
// Procedure Codes, and plans sets how many unused-plan dialogs are answered. MakeReport also calls
// this with "" and 0 just to count the steps, so neither may change their number.
std::vector<Step> Steps(const std::string& replacementCode, long plans) {
  std::vector<Step> steps = {
      {"Verify Guarantor/Aging",
       {"orphan_aging"},
       "command 95\ndialog \"Verify Guarantor/Aging\"\n  press 1\n"
       "message OK \"Run Guarantor/Aging Verification?\"\n",
       GatherVerify},
      {"Check Ledger",
       {"ledger_balance"},
       "command 50\ndialog \"Check Ledger\"\n  press 1\nmessage OK \"Run Ledger Check?\"\n",
       GatherLedger},
      {"Check Guarantor Flags",
       {"guarantor_flags"},
       "command 41\ndialog \"Check Guarantor Flags\"\n  press 1\n"
       "message OK \"Run Check Guarantor Flags?\"\n",
       GatherFlags},
      {"Check/Fix Guarantor",
       {"guarantor_ledger", "guarantor_aging"},
       "command 40\ndialog \"Check/Fix Guarantor\"\n  press 1\n"
       "message OK \"Run Check/Fix Guarantor?\"\n",
       GatherFixGuarantor},
      {"Check Address",
       {"address_shared", "address_referral", "address_unused", "address_missing", "address_count",
        "household_links"},
       "command 70\ndialog \"Check Address\"\n  check 61\n  check 62\n  check 63\n  check 64\n"
       "  check 66\n  press 1\nmessage OK \"Run Address Check?\"\n"
       "each message OK ~\"address records: the rest are not checked.\"\n"
       "each message OK ~\"Invalid Address ID [\"\n"
       "each message OK ~\"Two address with same ID\"\n"
       "each message OK ~\"Unable to Add Address Record for\"\n"
       "each message OK ~\"Unable to Update Patient Record [\"\n",
       GatherAddress},
      {"Check Employers",
       {"employers_unused"},
       "command 103\nmessage OK \"Purge Employers?\"\neach message Yes ~\"Employer Name:\"\n"
       "message OK \"Purging Complete!\"\n",
       GatherEmployers},
      {"Check Insurance Plans (subscribers)",
       {"ins_deleted_plan", "ins_missing_subscriber"},
       "command 98\ndialog \"Check Patient Insurance Plans\"\n  check 101\n  uncheck 102\n"
       "  press 1\nmessage OK \"Run Insurance Plan Check?\"\nmessage Cancel ~\"iew \"\n",
       GatherPlans},
      {"Check Insurance Links",
       {"ins_links"},
       "command 99\ndialog \"Check All Insurance Links\"\n  press 105\n"
       "each message Yes ~\"for this patient?\"\neach message OK ~\"re-established\"\n"
       "each message OK ~\"Unable to\"\nmessage OK ~\"Reached the End of Patient Records.\"\n",
       GatherLinks},
      {"Delete Unlinked Subscriber Record",
       {"unlinked_subscribers"},
       "command 93\ndialog \"Search For Erroneous Subscriber Records\"\n  press 1\n"
       "each message OK ~\"Erroneous INSURED_REC found\"\n"
       "each message OK ~\"was kept:\"\n",
       GatherUnlinked},
  };
  // Each unused plan is offered in a dialog of its own: every plan is
  // answered "leave", and the answers left over (or the last question met
  // by one of them) are forgiven once the log is complete.
  std::string unused =
      "command 98\ndialog \"Check Patient Insurance Plans\"\n  uncheck 101\n  check 102\n"
      "  press 1\n";
  // The number of plans is the most dialogs that can come up, one for each unused plan; with plans
  // in use some answers are left over, which completeFile makes good.
  for (long i = 0; i < plans; ++i)
    unused += "dialog \"Clear Unused Insurance Plans:\"\n  press 130\n";
  unused += "message Cancel ~\"iew \"\n";
  Step unusedStep{
      "Check Insurance Plans (unused plans)", {"ins_unused_plans"}, unused, GatherUnusedPlans};
  unusedStep.completeFile = "chkinspl.log";
  unusedStep.completeMarker = "Unused Insurance Plans Deleted = [";
  // Before the subscriber check, which deletes the plans it empties.
  const auto subscribers = std::find_if(steps.begin(), steps.end(), [](const Step& step) {
    // Compared as std::string because what is a plain char pointer. If the text above changes and
    // this one does not, the search runs to the end of the list and the step is inserted last.
    return std::string(step.what) == "Check Insurance Plans (subscribers)";
  });
  steps.insert(subscribers, unusedStep);
  // Clear Zero IDs runs one table at a time: its five tables in one run.
  std::string zero;
  // One command per table, chosen by its position 0 to 4 in control 101; each gives its own count
  // message, which GatherZeroIds reads one by one.
  for (int table = 0; table < 5; ++table) {
    zero += "command 81\ndialog \"Clear Zero IDs\"\n  select 101 " + std::to_string(table) +
            "\n  press 1\nmessage OK ~\"Number of invalid \"\n";
  }
  steps.push_back({"Clear Zero IDs", {"zero_ids"}, zero, GatherZeroIds});
  steps.push_back({"Change Invalid Procedure Codes",
                   {"invalid_proc_codes"},
                   "command 80\ndialog \"Change Invalid Procedure Codes\"\n  type 51 \"" +
                       replacementCode +
                       "\"\n  check 53\n  press 1\n"
                       "message OK \"Run Proc Code Change?\"\n",
                   GatherCodes});
  steps.push_back({"Database Cleanup",
                   {"missing_patient"},
                   "command 104\nmessage OK \"Clean Database?\"\neach message Yes ~\"Not Found\"\n"
                   "message OK \"~\"\nmessage OK \"Cleanup Complete!\"\n",
                   GatherCleanup});
  Step update{"Update ADA Codes",
              {"old_codes"},
              "command 108\ndialog \"CDT-2005 Procedure Code Update\"\n  press 1\n"
              "dialog \"CDT-2005 Procedure Code Update\"\n  press 2\n",
              GatherOldCodes,
              true};
  // The tables that store procedure codes.
  update.diffTables = {"1", "36", "47", "69", "71", "77", "165", "182"};
  steps.push_back(update);
  return steps;
}

// The first line of a transcript that says the answers did not fit.
std::string Misfit(const std::string& transcript) {
  for (const std::string& line : Lines(transcript)) {
    if (StartsWith(line, "unexpected:") || StartsWith(line, "mismatch:") ||
        StartsWith(line, "unused:"))
      return line;
  }
  return "";
}

// 40 characters leave room for the two formats in use, which need 19 and 15; a longer format must
// enlarge the buffer, as strftime leaves it undefined when the text does not fit.
std::string Stamp(const std::tm& t, const char* format) {
  char text[40];
  std::strftime(text, sizeof text, format, &t);
  return text;
}

// Removes the work folders of runs that were killed (their process is gone).
void RemoveStaleWork(const std::string& root) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (!StartsWith(name, ".health-")) continue;
    // 8 is the length of ".health-". From ".health-4242-Ab12Cd" strtol reads 4242 and stops at the
    // dash.
    const long pid = std::strtol(name.c_str() + 8, nullptr, 10);
    // Signal 0 sends nothing and only tests whether the process exists; EPERM means that it does,
    // under another user. If the number now belongs to another program the folder is kept for a
    // later run to remove. A name without a number counts as stale.
    if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    fs::remove_all(entry.path(), ec);
  }
}

// The work folder of a run, removed however the run ends.
struct WorkFolder {
  std::string path;
  ~WorkFolder() {
    // An empty path means that mkdtemp has not succeeded, so there is nothing to remove. The error
    // code version of remove_all is used since an exception leaving a destructor would end the
    // program.
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool MakePrivateDir(const std::string& path) {
  // mkdir makes one level only, so the parent has to exist. A folder that is there already is
  // accepted as it is; a plain file of that name is not.
  return mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && fs::is_directory(path));
}

// A user of the copy alone, with a random password, for the runs of maint.
bool AddRunUser(const std::string& copy, const std::string& passwordFile, std::string* user,
                std::string* error) {
  unsigned char random[24];
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  urandom.read(reinterpret_cast<char*>(random), sizeof random);
  if (!urandom) {
    *error = "no random numbers for the run's password";
    return false;
  }
  std::string password;
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char c : random) {
    // Each byte becomes two hex digits, high half first: 0xAF gives "af". 24 bytes make a password
    // of 48 characters without blanks or quotes.
    password += kDigits[c >> 4];
    password += kDigits[c & 15];
  }
  *user = "health-report-run";
  csp::users::User u;
  u.name = *user;
  u.allRights = true;
  u.passwordHash = csp::users::HashPassword(password);
  if (u.passwordHash.empty()) {
    *error = "the run's password could not be hashed";
    return false;
  }
  // maint is given the path of this file, not the password itself, which would show in the process
  // list as an argument.
  if (!WritePrivateFile(passwordFile, password + "\n", error)) return false;
  return csp::users::Update(
      copy,
      [&](std::vector<csp::users::User>* users, std::string*) {
        for (size_t i = 0; i < users->size(); ++i) {
          if (Lower((*users)[i].name) == u.name)
            users->erase(users->begin() + static_cast<long>(i));
        }
        users->push_back(u);
        return true;
      },
      error);
}

// Copies the catalogue and the files of `tables` from the copy into `to`
// (0700, files 0600): the state the differences of a step are read against.
// cspdb diff opens both sides, so the practice's own database is never
// compared (opening it would add journal files to it).
bool CopyTables(const std::string& from, const std::string& to,
                const std::vector<std::string>& tables, std::string* error) {
  if (!MakePrivateDir(to)) {
    *error = to + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names = {"catalog.cdb"};
  for (const std::string& t : tables) {
    const schema::TableDef* def = schema::FindTable(std::atoi(t.c_str()));
    // An unknown table number is left out, and a file a table does not have is passed over further
    // down; neither is an error.
    if (def == nullptr) continue;
    for (const char* extension : {".dat", ".idx", ".jnl"})
      names.push_back(std::string(def->fileName) + extension);
  }
  for (const std::string& name : names) {
    std::error_code ec;
    if (!fs::exists(from + "/" + name, ec)) continue;
    fs::copy_file(from + "/" + name, to + "/" + name, ec);
    if (!ec) fs::permissions(to + "/" + name, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) {
      *error = name + ": " + ec.message();
      return false;
    }
  }
  return true;
}

// Copies the database into `to`, held exclusively meanwhile.
bool CopyDatabase(const Options& options, const std::string& to, std::string* error) {
  // The caller already holds the database, so it is not opened or locked again here; that hold
  // must last until the copy is done.
  if (options.callerHoldsDatabase) return snap::CopyDatabaseFiles(options.dataDir, to, error);
  if (CDB_InitDataBase(options.dataDir.c_str()) != 1) {
    *error = std::string("the practice database cannot be opened: ") + CdbLastAdminError();
    CdbCloseDatabase();
    return false;
  }
  CDB_SESSION session = CDB_StartSession(1);
  // Exclusive access keeps other programs from changing a file between the first and the last one
  // copied; without it the copy could mix two states. A refusal is reported, not waited out.
  if (session == 0 || CDB_SetAccessMode(session, 2) == 0) {
    if (session != 0) CDB_EndSession(session);
    CdbCloseDatabase();
    *error =
        "another program is changing the database; it is copied only while no other program "
        "has it open (try again when it is closed)";
    return false;
  }
  const bool ok = snap::CopyDatabaseFiles(options.dataDir, to, error);
  CDB_EndSession(session);
  CdbCloseDatabase();
  return ok;
}

// NAME-YYYYMMDD-hhmmss[-N].json: the stamp and the number that orders it.
bool ParseReportFileName(const std::string& file, const std::string& name, std::string* key) {
  const std::string prefix = name + "-";
  if (!StartsWith(file, prefix.c_str()) || file.size() < prefix.size() + 15 + 5 ||
      file.compare(file.size() - 5, 5, ".json") != 0)
    return false;
  const std::string rest = file.substr(prefix.size(), file.size() - prefix.size() - 5);
  // YYYYMMDD-hhmmss, then -N when given.
  auto digits = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
      if (i >= rest.size() || !std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    return true;
  };
  // The strict pattern also keeps apart names that begin alike: for the name office, the file
  // office-2-YYYYMMDD-hhmmss.json leaves a rest that starts with 2-, not with eight digits, and is
  // refused.
  if (!digits(0, 8) || rest.size() < 15 || rest[8] != '-' || !digits(9, 6)) return false;
  long sequence = 1;
  if (rest.size() > 15) {
    // A sequence has one to six digits, since rest may have at most 22 characters of which 16 come
    // before the number; that is also what fits the six-digit padding below.
    if (rest[15] != '-' || rest.size() == 16 || rest.size() > 22 || !digits(16, rest.size() - 16))
      return false;
    sequence = std::strtol(rest.c_str() + 16, nullptr, 10);
  }
  char order[16];
  // Zero-padded so that sorting as text follows the numbers: 000002 comes before 000010, while
  // plain 10 would come before 2. A file without a number counts as 1, because the first repeat is
  // named -2.
  snprintf(order, sizeof order, "%06ld", sequence);
  *key = rest.substr(0, 15) + "-" + order;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

bool ReadReportJson(const std::string& path, Report* report) {
  // A missing or empty file makes the parser throw, so it comes back as false like any damaged
  // report.
  try {
    return ReportFromJson(nlohmann::json::parse(ReadText(path)), report);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::vector<std::string> EarlierReports(const std::string& exportDir, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(exportDir, ec)) {
    std::string key;
    const std::string file = entry.path().filename().string();
    if (entry.is_regular_file(ec) && ParseReportFileName(file, name, &key))
      found.emplace_back(key, entry.path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (const auto& [key, path] : found) paths.push_back(path);
  return paths;
}

void CompareWithEarlier(Report* report, const std::vector<std::string>& earlier) {
  constexpr size_t kTrendReports = 10;
  report->trend.clear();
  // Nine earlier reports and this one make the ten points of the trend: with 12 earlier ones
  // reading starts at index 3.
  const size_t first =
      earlier.size() > kTrendReports - 1 ? earlier.size() - (kTrendReports - 1) : 0;
  Report previous;
  bool havePrevious = false;
  for (size_t i = first; i < earlier.size(); ++i) {
    Report r;
    // An unreadable report is skipped, so the previous one is the newest that could be read among
    // these nine at most.
    if (!ReadReportJson(earlier[i], &r)) continue;
    report->trend.push_back({r.made, TotalFindings(r)});
    previous = r;
    havePrevious = true;
    report->previous = fs::path(earlier[i]).filename().string();
    report->previousMade = r.made;
  }
  // Needs made and the kinds filled in already; the new point goes last, which TrendChart draws in
  // the darker colour.
  report->trend.push_back({report->made, TotalFindings(*report)});
  if (!havePrevious) return;
  for (KindResult& k : report->kinds) {
    const KindResult* before = nullptr;
    for (const KindResult& p : previous.kinds)
      if (p.key == k.key) before = &p;
    // Both reports must have checked the kind; otherwise a check that failed last time would make
    // old findings look new.
    if (before == nullptr || !before->checked || !k.checked) continue;
    // Findings are told apart by their id; findings that share an id (id 0)
    // are counted as many times as they occur.
    std::map<int64_t, int> was, now;
    for (int64_t id : before->ids) ++was[id];
    for (int64_t id : k.ids) ++now[id];
    k.compared = true;
    k.newCount = k.goneCount = 0;
    // With ids 0, 0, 5 before and 0, 0, 0, 7 now, id 0 gives 1 new and id 7 another, so 2 are new;
    // id 5 is the 1 that is gone. The [] lookups add missing ids with 0 to the other map, which
    // adds nothing to either sum.
    for (const auto& [id, n] : now) k.newCount += std::max(0, n - was[id]);
    for (const auto& [id, n] : was) k.goneCount += std::max(0, n - now[id]);
  }
}

Outcome MakeReport(const Options& options, Report* report, std::string* error) {
  std::string replacement;
  const std::vector<Step> stepsTemplate = Steps("", 0);
  // Three steps come first (copy, size, check) and one last (writing); the list in between is
  // built with dummy arguments just for its length. This has to match the calls of begin, or the
  // progress shown will not end at the total.
  const int steps = 3 + static_cast<int>(stepsTemplate.size()) + 1;
  int step = 0;
  std::string what;
  // Captures by reference, so a call from RunChild's loop reports the step that is current then.
  // Without a callback nothing cancels the run.
  auto keepGoing = [&]() { return !options.progress || options.progress(step, steps, what); };
  auto begin = [&](const std::string& text) {
    ++step;
    what = text;
    return keepGoing();
  };

  if (!ReportNameOk(options.name)) {
    *error = "the report name \"" + options.name +
             "\" cannot be used: 1 to 40 letters, digits, \"-\" or \"_\"";
    return Outcome::kFailed;
  }
  if (!MakePrivateDir(options.exportDir)) {
    *error =
        "the export directory " + options.exportDir + " cannot be created: " + std::strerror(errno);
    return Outcome::kFailed;
  }

  // The work folder beside the snapshots, on the database's file system
  // (where files can be cloned): the copy, the runs' export folder, answers.
  const std::string root = snap::SnapshotRoot(options.dataDir);
  if (!MakePrivateDir(root)) {
    *error = "the folder " + root + " cannot be created: " + std::strerror(errno);
    return Outcome::kFailed;
  }
  RemoveStaleWork(root);
  WorkFolder work;
  {
    // The process id in the name is what RemoveStaleWork reads. mkdtemp fills in the X's in place
    // and creates the folder for the owner alone; only then is it handed to work, whose destructor
    // removes it on every return below.
    std::string dir = root + "/.health-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
      *error = "the work folder in " + root + " cannot be created: " + std::strerror(errno);
      return Outcome::kFailed;
    }
    work.path = dir;
  }
  const std::string copy = work.path + "/data";
  const std::string runExport = work.path + "/export";
  const std::string driveC = work.path + "/drive_c";

  const std::tm now = csp::Now();
  report->made = Stamp(now, "%Y-%m-%d %H:%M:%S");
  report->database = options.dataDir;
  report->noNames = options.noNames;

  if (!begin("Copying the database")) return Outcome::kCancelled;
  if (!CopyDatabase(options, copy, error)) {
    *error = "the copy of the database failed: " + *error;
    return Outcome::kFailed;
  }
  if (!begin("Reading the practice's size")) return Outcome::kCancelled;
  Patients patients;
  // The size, the names and the replacement code are read now, while the copy still holds the
  // practice's records as they were; the steps below delete and change records in it.
  ReadPractice(copy, &report->size, &patients);
  replacement = FirstProcedureCode(copy);
  const std::string passwordFile = work.path + "/run.pw";
  std::string user;
  if (!MakePrivateDir(runExport) || !MakePrivateDir(driveC) ||
      !AddRunUser(copy, passwordFile, &user, error)) {
    // MakePrivateDir leaves no text in error, only errno, while AddRunUser writes its own; hence
    // the test for an empty error.
    if (error->empty()) *error = std::strerror(errno);
    *error = "the copy of the database could not be readied: " + *error;
    return Outcome::kFailed;
  }

  Findings findings;
  findings.patients = &patients;
  const std::vector<Step> allSteps = Steps(replacement, report->size.insurancePlans);
  const std::string before = work.path + "/before";
  {
    std::vector<std::string> tables;
    for (const Step& s : allSteps)
      tables.insert(tables.end(), s.diffTables.begin(), s.diffTables.end());
    if (!tables.empty() && !CopyTables(copy, before, tables, error)) {
      *error = "the copy of the database could not be readied: " + *error;
      return Outcome::kFailed;
    }
  }

  if (!begin("Checking files, indexes and links (cspdb check)")) return Outcome::kCancelled;
  {
    const std::string output = work.path + "/check.txt";
    ChildRun run = RunChild({options.binDir + "/cspdb", "check", copy}, output, keepGoing);
    if (run.cancelled) return Outcome::kCancelled;
    // Exit codes 0 and 1 both count as a completed check, whose output is then read; others leave
    // the two kinds unchecked with a reason.
    if (!run.started || (run.exitCode != 0 && run.exitCode != 1)) {
      for (const char* key : {"damaged_files", "dangling_links"}) {
        findings.Kind(key).notChecked =
            "cspdb check did not run (" +
            (run.started ? "exit code " + std::to_string(run.exitCode) : std::string("not found")) +
            ")";
      }
    } else {
      GatherCheck(ReadText(output), &findings);
    }
  }

  for (const Step& s : allSteps) {
    if (!begin(s.what)) return Outcome::kCancelled;
    // Both fields are set for each kind of the step, so that a kind cannot be shown as clean on
    // the strength of a run that failed.
    auto notChecked = [&](const std::string& why) {
      for (const char* key : s.kinds) {
        findings.Kind(key).checked = false;
        findings.Kind(key).notChecked = why;
      }
    };
    if (std::string(s.what) == "Change Invalid Procedure Codes" && replacement.empty()) {
      notChecked("the practice has no procedure code to run the check with");
      continue;
    }
    // Each utility's own files are gone before it runs.
    std::error_code ec;
    // Both runs of Check Insurance Plans are read from chkinspl.log, so a file left by one could
    // be taken for the result of the other.
    for (const auto& entry : fs::directory_iterator(runExport, ec)) fs::remove(entry.path(), ec);
    const std::string answers = work.path + "/answers.txt";
    const std::string transcript = work.path + "/transcript.txt";
    if (!WritePrivateFile(answers, s.answers, error)) return Outcome::kFailed;
    // --data names the copy, never the practice's own folder, and the work paths all lie in the
    // work folder. The program's own output goes to maint.out, which is not read here; the results
    // come from the transcript and the export folder.
    ChildRun run =
        RunChild({options.binDir + "/maint", "--data", copy, "--export", runExport, "--drive-c",
                  driveC, "--no-snapshot", "--user", user, "--password-file", passwordFile,
                  "--script", answers, "--transcript", transcript},
                 work.path + "/maint.out", keepGoing);
    if (run.cancelled) return Outcome::kCancelled;
    StepOutput out{runExport, ReadText(transcript), ""};
    if (!s.diffTables.empty() && run.started) {
      // before was copied ahead of all steps, so the diff shows what earlier steps changed in
      // these tables as well; GatherOldCodes keeps only fields whose old value has the old code
      // form.
      std::vector<std::string> diff = {options.binDir + "/cspdb", "diff", before, copy};
      diff.insert(diff.end(), s.diffTables.begin(), s.diffTables.end());
      diff.push_back("--json");
      const std::string diffPath = work.path + "/diff.jsonl";
      ChildRun compared = RunChild(diff, diffPath, keepGoing);
      if (compared.cancelled) return Outcome::kCancelled;
      if (compared.exitCode != 0) {
        notChecked("the differences could not be read (cspdb diff exit code " +
                   std::to_string(compared.exitCode) + ")");
        continue;
      }
      out.diff = ReadText(diffPath);
    }
    const std::string misfit = Misfit(out.transcript);
    // The refusal text says that the update was done earlier, so the step has nothing to convert.
    // The run then goes on to gather, which marks the kind as checked.
    const bool refused =
        s.toleratesRefusal &&
        out.transcript.find("has already been successfully performed") != std::string::npos;
    // The marker in the log shows that the utility got through its work, so a failing exit code or
    // leftover answers are overlooked for this step.
    const bool complete = s.completeFile != nullptr &&
                          out.File(s.completeFile).find(s.completeMarker) != std::string::npos;
    if (!run.started) {
      notChecked("maint could not be started from " + options.binDir);
    } else if ((run.exitCode != 0 || !misfit.empty()) && !refused && !complete) {
      notChecked(s.what + std::string(" did not run as expected (exit code ") +
                 std::to_string(run.exitCode) + (misfit.empty() ? "" : "; " + misfit) + ")");
    } else {
      s.gather(out, &findings);
    }
  }

  if (!begin("Writing the report")) return Outcome::kCancelled;
  report->kinds.clear();
  for (const KindInfo& info : Kinds()) {
    // Going through the catalogue gives each report the same kinds in the same order; Kind also
    // makes an entry for one that no step touched, which then gets the general reason.
    KindResult k = findings.Kind(info.key);
    if (!k.checked && k.notChecked.empty()) k.notChecked = "no check ran";
    if (options.noNames) {
      // The ids stay, since comparison needs them; the name and the log text, which may hold a
      // name, go. Clearing them here covers both files.
      for (Example& e : k.examples) {
        e.name.clear();
        e.detail.clear();
      }
    }
    report->kinds.push_back(k);
  }
  // Comes after the kinds are filled in, and before this report's files are written, so that it
  // does not find itself as the previous one.
  CompareWithEarlier(report, EarlierReports(options.exportDir, options.name));

  // NAME-YYYYMMDD-hhmmss, with -2, -3 ... when a report of the same second exists.
  const std::string base =
      options.exportDir + "/" + options.name + "-" + Stamp(now, "%Y%m%d-%H%M%S");
  std::string stem = base;
  // Either file takes the name, because page and JSON share one stem. ParseReportFileName reads
  // the -2 back as the order within that second.
  for (int n = 2; fs::exists(stem + ".json") || fs::exists(stem + ".html"); ++n)
    stem = base + "-" + std::to_string(n);
  report->htmlPath = stem + ".html";
  report->jsonPath = stem + ".json";
  // The page first: the JSON is what the next report compares with, so it
  // is written only beside a complete page.
  if (!WritePrivateFile(report->htmlPath, PageHtml(*report), error)) return Outcome::kFailed;
  if (!WritePrivateFile(report->jsonPath, ReportToJson(*report).dump(1) + "\n", error)) {
    // Without the JSON the page would be a report that later ones cannot compare with, so the pair
    // is undone.
    unlink(report->htmlPath.c_str());
    return Outcome::kFailed;
  }
  return Outcome::kDone;
}

}  // namespace health
