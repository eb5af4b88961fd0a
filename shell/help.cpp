// The help text of maint's commands, written for the practice's support
// technician: for each command where it is started, what it checks, what it
// changes and which report or log it writes. This table is the only copy of
// the text: the Help menu, `maint --help-commands` and docs/maint.md all show
// what it builds.
#include "shell/help.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <winext.h>

#include "framework/report.h"

namespace {

// One entry of the help text. The strings are literals that the table only points to. The text is
// built by walking the whole table, so a new command needs just a new row, and the position of the
// row decides where it appears.
struct CommandHelp {
  // Printed in the entry's heading and, for a command without a menu item, inside the instructions
  // for sending it. It therefore has to be the number the command table uses.
  int id;
  const char* name;   // as the command table names the command
  const char* where;  // its menu path; nullptr: no menu item
  const char* text;   // what it checks, what it changes, what it writes
};

// In the order of the Run menu, then the commands without a menu item.
const CommandHelp kHelp[] = {
    {40, "Check/Fix Guarantor", "Run > Check/Fix Guarantor",
     "Checks that every guarantor has an aging record and that every ledger entry "
     "bills its patient's current guarantor. With \"Create default billing types "
     "for guarantors with no billing type\" a guarantor without an aging record "
     "gets one, with the practice's default billing type and the aging computed "
     "from the ledger; with \"Fix ledger entries with invalid guarantor IDs\" an "
     "entry billed to another guarantor is moved to the patient's current "
     "guarantor (never to one who is not on file). Every change, and every change "
     "that failed, is listed with a picture of the ledger entry in FIXGUAR.ERR "
     "(or the name typed in the dialog)."},
    {41, "Check Guarantor Flags", "Run > Check Guarantor Flags",
     "Checks that every patient who heads his own family carries both the "
     "guarantor flag and the head-of-household flag, and sets the flag that is "
     "missing. Each patient changed is listed in Chkflags.err (or the name "
     "typed)."},
    {95, "Verify Guarantor/Aging", "Run > Verify Guarantor/Aging",
     "Checks every guarantor aging record for a guarantor who is no longer in "
     "the patient table and lists the aging figures and every ledger entry "
     "billed to that guarantor in GUARFILE.ERR (or the name typed). Changes "
     "nothing unless maint was started with DELETE GUAR: then those ledger "
     "entries with their notes, the guarantor's claims with their claim "
     "information and notes, and the aging record are deleted."},
    {50, "Check Ledger", "Run > Check Ledger",
     "Recomputes every guarantor's aging from the ledger and compares it with "
     "the balance forward (Check History) and with the aging record (Check "
     "Current Ledger). Lists each guarantor that disagrees, with both sets of "
     "figures, in Ledger.err (or the name typed). Changes nothing."},
    {70, "Check Address", "Run > Check Address",
     "Checks the links between patients, referrals and the address records: "
     "records shared by two families, referrals on a family's record, two "
     "referrals on one record, records nothing uses, patients on a record that "
     "is missing and wrong pointer counts. A referral on a family's record is "
     "always given its own copy; the boxes of the dialog also split shared "
     "records, delete unused ones, reset the pointer counts, attach members "
     "with an empty record to the head of household's and repair the family "
     "address links. Findings and changes go to Address.err, the family link "
     "moves to FamAddr.err (or the names typed)."},
    {103, "Check Employers", "Run > Check Employers",
     "Marks every employer a patient or an insurance plan names, then offers "
     "each employer nobody names for deletion, one by one (after \"Purge "
     "Employers?\"). A deleted employer's documents go with it. Every answer "
     "is logged in chkemp.log."},
    {107, "Clear Audit", "Run > Clear Audit",
     "Removes the audit trail's entries dated on or before the cutoff date "
     "given, and compacts the trail. The trail's files are first backed up "
     "beside it in the data directory (Proclog3Dat.Bac, Proclog3idx.Bac, "
     "Proclog3jnl.Bac) and put back if anything fails. Writes no report; a "
     "message says whether it completed."},
    {81, "Clear Zero IDs", "Run > Clear Zero IDs",
     "Deletes the records of id 0 in the table chosen (procedure codes, "
     "claims, prescriptions, appointments or the office journal): nothing can "
     "find such a record by its id. Runs with the database in shared use; a "
     "record another station holds is left. Writes no report; a message gives "
     "the records checked and deleted."},
    {109, "Reset Network Station IDs", "Run > Reset Network Station IDs",
     "Clears the station id of every record of the network identification "
     "table, so that each workstation takes a new one when it next starts. "
     "Asks no question and writes no report; a message says whether the table "
     "was cleared."},
    {98, "Check Insurance Plans", "Run > Check Insurance Plans",
     "Checks the links between patients, subscriber records and insurance "
     "plans. The first box deletes subscriber records of plans that no longer "
     "exist, clears patient links to missing subscriber records and the "
     "insured flag no coverage backs; the second offers each plan no "
     "subscriber and no claim uses for deletion (with its documents, coverage "
     "and payment estimates) and sets the plans' serial number above every "
     "plan left. Everything is logged in chkinspl.log (or the name typed)."},
    {99, "Check Insurance Links", "Run > Check Insurance Links",
     "Checks each patient's primary and secondary coverage against the "
     "subscriber record and its holder. A \"Self\" coverage held by someone "
     "else is given back to the patient; a coverage whose holder is missing or "
     "in another family is cleared when you answer Yes. Writes no report: "
     "each case is shown in the dialog."},
    {93, "Delete Unlinked Subscriber Record", "Run > Delete Unlinked Subscriber Record",
     "Finds subscriber records no patient can reach: those whose holder is no "
     "patient are deleted, those no member of the holder's family names are "
     "shown and deleted. A record still named by a patient or a claim is kept "
     "and shown with the count of those naming it. Writes no report."},
    {105, "Recalculate Ins Deductibles/Benefits", "Run > Recalculate Ins Deductibles/Benefits",
     "Runs only when the previous month has been closed with the Month End "
     "Update. Zeroes the deductible and benefit totals of the current and the "
     "previous benefit year on every patient and subscriber record, and adds "
     "them up again from the counted claims (subscriber records marked for no "
     "recalculation are left alone). Writes no report."},
    {108, "Update ADA Codes",
     "Taken off the Run menu when maint starts: cspsend Maint 108, or \"command 108\" in an answer "
     "file",
     "The CDT-2005 procedure code update: after its confirmation, gives the "
     "procedure codes their \"D\" form, changes and adds codes and "
     "descriptions, and follows the codes into the insurance payment table, "
     "the procedure definitions, payment plans, cross codes, perio case codes "
     "and chart icon buttons. Make a backup first: a step that fails asks for "
     "it to be restored. Logs each step in CDT5Conv.txt."},
    {97, "Change Prov ID", "Run > Change Prov ID",
     "Renames up to five provider ids (old id, new id) in every provider field "
     "of 27 tables, the provider's resource record and time clock records "
     "included. Writes no report: a summary gives per table the records read "
     "and changed."},
    {106, "Change Operatory ID", "Run > Change Operatory ID",
     "Renames up to five operatory ids (old id, new id of 4 characters) in "
     "the resources table, the appointments and the appointment book set-up. "
     "Writes no report: a summary gives per table the records read and "
     "changed."},
    {104, "Database Cleanup", "Run > Database Cleanup",
     "Looks in twelve tables (appointments, ledger, claims, payment plans, "
     "perio, prescriptions, continuing care, images, wellness, exams, "
     "questionnaires, contacts) for records whose patient is not in the "
     "patient table. A ledger entry whose guarantor exists is moved to the "
     "guarantor; any other record is deleted when you answer Yes, with the "
     "links to it cleared. Everything goes to DBClean.log, which ends with "
     "the date from which the running totals must be recalculated."},
    {110, "Database Health Report", "Run > Database Health Report...",
     "Makes one page on the state of the whole database: it copies the "
     "database aside and runs the file, index and link checks and every "
     "checking utility in its report-only form on the copy, so the practice's "
     "own files are never changed. Writes health-DATE.html and .json (or the "
     "name typed) in the export directory, with each kind of finding, "
     "examples, the command that repairs it and what changed since the last "
     "report; \"Leave out patient names\" writes ids only. Also maint "
     "--health and cspdb health."},
    {102, "View Patients", "View Patients ... (on the menu bar)",
     "Looks patients up by name, chart number or social security number and "
     "shows a family with its addresses, phones, appointments and continuing "
     "care. Changes nothing, except Delete Patient, which only the "
     "hidden-features switch shows. Writes no report. Runs with the database "
     "in shared use."},
    {60, "Change Data Base (State)", nullptr,
     "Replaces one two-letter state by another in the address records, the "
     "insurance plan records or both, and counts the records changed. Writes "
     "no report."},
    {80, "Change Invalid Procedure Codes", nullptr,
     "Finds ledger procedures whose procedure code no longer exists (for "
     "patients who do) and points them to the code you name, asking for each "
     "with \"Confirm Changes\". With \"Create Report\" each entry is listed in "
     "proccode.err (or the name typed)."},
    {82, "Address diagnostic export", nullptr,
     "Copies the raw records of the address table to c:\\children\\address.out, "
     "with a text line for each in address.txt, after a message with its "
     "statistics. Changes nothing in the database."},
    {90, "Change Aging Date / Initial Balance Date", nullptr,
     "Replaces one date by another in the aging date of the guarantor aging "
     "records and in the date of the ledger's initial-balance entries. Each "
     "change, and each rewrite that failed, is listed in agedate.log (or the "
     "name typed)."},
    {91, "Clear Referrals", nullptr,
     "After a confirmation, empties the referral links of every patient "
     "record. Writes no report; the progress box counts the patients."},
    {92, "Procedure log diagnostic export", nullptr,
     "Copies the raw records of the ledger to c:\\logs_new\\proc_log.out, with "
     "a text line for each in proc_log.txt; entries of an unknown status go "
     "to proc_log.del. Changes nothing in the database."},
    {94, "Change All Dates", nullptr,
     "Moves every stored date of sixteen practice tables (claims, patients, "
     "plans, referrals, appointments, ledger, aging, recalls and more) by the "
     "same number of days, weeks, months or years, forwards or backwards. "
     "Writes no report; a message gives the records rewritten."},
    {100, "Payment tables check", nullptr,
     "Rebuilds the insurance payment (estimate) table: its files are set "
     "aside as GuessSav.dat and GuessSav.idx (and its checksums as "
     "GuessSav.sum) in the data directory, the table is created empty and "
     "every record whose plan and procedure code still exist is added again; "
     "a saved slot whose checksum fails is not. Writes no report; after a "
     "failure the saved files are put back."},
    {101, "Lock watcher", nullptr,
     "Lists the database's lock events while its dialog is open (\"Clear Log\" "
     "empties the list). Changes nothing and writes no report."},
};

// Counts the indent but not the newline, so a line indented by four has 74 characters left for
// words.
constexpr size_t kWidth = 78;
constexpr const char* kIndent = "    ";

// Appends text as lines of at most kWidth characters, each starting with
// indent; a word longer than a line stands on a line of its own.
void AppendWrapped(std::string* out, const std::string& text, const char* indent) {
  // The line under construction always begins with the indent. Its length at this point is kept in
  // start, so a size equal to start means that no word has been placed yet; the tests below rely
  // on this.
  std::string line = indent;
  const size_t start = line.size();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    // The last word has no space after it and runs to the end of the text. Moving at to end + 1
    // then puts it past the size, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    // Two spaces in a row, or one at the beginning, yield an empty word. Skipping it reduces any
    // run of spaces to the single one added between words.
    if (word.empty()) continue;
    // The 1 stands for the space before the word. On a line of 70 characters a word of 7 gives 78
    // and still fits, while a word of 8 gives 79 and starts a new line. The first condition keeps
    // a word that is too long by itself from pushing out a line that holds only the indent.
    if (line.size() > start && line.size() + 1 + word.size() > kWidth) {
      *out += line + "\n";
      // Restores the state in which no word has been placed, so the word that did not fit becomes
      // the first of the new line.
      line = indent;
    }
    // Words are separated only from one another; the first one follows the indent directly.
    if (line.size() > start) line += ' ';
    line += word;
  }
  // Writes the last line, which the loop leaves pending because it only writes a line when another
  // word overflows it. Text without any words adds nothing at all, not even an empty line.
  if (line.size() > start) *out += line + "\n";
}

// Where a command is started from: its menu path, or for a command without
// a menu item the two ways of sending it.
std::string Where(const CommandHelp& c) {
  // A menu path is returned as it stands. Rows with a null path fall through to the sentence built
  // from their number, for example for 82: No menu item: cspsend Maint 82, or "command 82" in an
  // answer file.
  if (c.where != nullptr) return c.where;
  const std::string id = std::to_string(c.id);
  return "No menu item: cspsend Maint " + id + ", or \"command " + id + "\" in an answer file";
}

// Puts the text together from a title, an introduction and one block for each row of the table.
// The result ends with a newline, since each wrapped paragraph closes its own last line.
std::string BuildText() {
  std::string t = "maint: what each command checks, changes and reports\n\n";
  // The introduction takes an empty indent and so uses the full width, which sets it apart from
  // the indented command entries.
  AppendWrapped(&t,
                "Reports and logs are written to the export directory (--export, by "
                "default export/ beside the data directory) and can be opened in the "
                "report viewer when the run ends. Before a command that can change the "
                "database, maint keeps a snapshot of the database in snapshots/ beside "
                "the data directory (not with --no-snapshot or --what-if). Commands "
                "without a menu item are sent by another program or run from an answer "
                "file.",
                "");
  for (const CommandHelp& c : kHelp) {
    // The heading is added without wrapping, so a long command name may exceed the width. The
    // newline in front leaves a blank line between entries; the first one reads "40  Check/Fix
    // Guarantor".
    t += "\n" + std::to_string(c.id) + "  " + c.name + "\n";
    // The starting place and the description are wrapped in separate calls, so the description
    // always begins on a line of its own.
    AppendWrapped(&t, Where(c), kIndent);
    AppendWrapped(&t, c.text, kIndent);
  }
  return t;
}

// Writes the text afresh to path, owner-only. 0 on failure (errno says why).
int WriteHelpFile(const std::string& path, const std::string& text) {
  // Whatever has the name (an old copy, a symlink) is replaced, never
  // followed or truncated.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return 0;
  // O_EXCL makes the call fail if something has taken the name again since the unlink, so this
  // function writes only to a file it has created itself. O_CLOEXEC keeps the descriptor from
  // being inherited by programs that are started meanwhile.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  // Counts the bytes already written. write may accept fewer than it was offered, so each round
  // goes on from this offset until the whole text is out.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A signal arrived before anything was written. The offset has not moved, so the same bytes
    // are offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is saved first because close and unlink may overwrite errno, which the caller
      // reads. A return of 0 sets no errno, so EIO stands in for it.
      int saved = n < 0 ? errno : EIO;
      close(fd);
      // Removes the partial file, so that a cut-off help text is not left behind under the proper
      // name.
      unlink(path.c_str());
      errno = saved;
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so success is not returned before close
  // has succeeded too. On failure errno is the one close has set.
  if (close(fd) != 0) return 0;
  return 1;
}

}  // namespace

// The text is built on the first call and kept until the program ends. Callers may hold on to the
// reference, and later calls cost nothing.
const std::string& CommandHelpText() {
  static const std::string text = BuildText();
  return text;
}

// Tries the export directory first, then a temporary folder, and shows a message only when both
// have failed. The first file that can be written is opened in the report viewer and ends the
// function.
void ShowCommandHelp(HWND owner) {
  const std::string& text = CommandHelpText();
  char path[kReportPathMax];
  // The reason given when BuildReportPath cannot produce a path. WriteHelpFile has not run in that
  // case, so errno would say nothing about it.
  int exportError = ENAMETOOLONG;
  if (BuildReportPath(kHelpFileName, path, sizeof path)) {
    if (WriteHelpFile(path, text)) {
      // The copy in the export directory stays there after the viewer returns; the next call
      // replaces it.
      OpenReportViewer(path);
      return;
    }
    // Taken at once, before the calls for the temporary folder can change errno. The message at
    // the end names the export directory, so it must give the error that occurred there.
    exportError = errno;
  }
  // The export directory may be missing or full, and the technician may be
  // reading the help to find out why: a private folder of its own in the
  // temporary directory serves instead. Every viewer has read the file when
  // it returns, so the folder goes again at once.
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR is treated like one that is not set, since it would otherwise put the folder
  // directly under the root directory.
  std::string folder =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/maint-help-XXXXXX";
  // mkdtemp writes the final name into the string itself, so folder names the real directory from
  // here on. It creates the directory with access for the owner only.
  if (mkdtemp(folder.data()) != nullptr) {
    const std::string file = folder + "/" + kHelpFileName;
    if (WriteHelpFile(file, text)) {
      OpenReportViewer(file.c_str());
      // The file has to go before its folder, because rmdir removes only an empty directory.
      unlink(file.c_str());
      rmdir(folder.c_str());
      return;
    }
    // The folder was created but the help file could not be written, so the folder is removed
    // before the message is shown.
    rmdir(folder.c_str());
  }
  // Reached only when neither place worked. The error quoted is that of the export directory,
  // which the technician can act on, and the command named prints the text without needing a file.
  std::string message = std::string("The help text could not be written to ") + kHelpFileName +
                        " in the export directory (" + strerror(exportError) +
                        "). maint --help-commands prints the same text.";
  MessageBox(owner, message.c_str(), "Maint Help", MB_OK | MB_ICONEXCLAMATION);
}
