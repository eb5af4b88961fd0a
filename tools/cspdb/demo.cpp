// cspdb demo: a demo practice database a new user can explore.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "platform/engine/include/engine_admin.h"
#include "tools/cspdb/commands.h"
#include "tools/cspdb/demo_data.h"

namespace {

// Turns a `demo` command line into a database filled with sample records, then prints what was
// made. RunDemo takes out the options that size and seed the practice and passes the remaining
// arguments to cspdb::CreatePracticeDatabase, together with a callback that opens the database and
// runs BuildDemoPractice on it. The callback writes into a summary and an error string owned by
// RunDemo, so the closing report has its counts only after creation succeeds. Bad usage gives exit
// status 2, and help gives 0.
const char kDemoHelp[] =
    "Usage: cspdb demo DIR [--seed N] [--families N] [--years N] [init options]\n"
    "Creates a demo practice database in DIR, as `cspdb init` does (the same\n"
    "options, such as --admin NAME --password-file FILE), and fills it with a\n"
    "few hundred patients in families, their addresses, ledger, aging,\n"
    "insurance, claims, appointments and continuing care. Some records are\n"
    "left with the faults the maintenance utilities find and repair (aging\n"
    "records of deleted guarantors with their ledger entries, notes and\n"
    "claims). --seed N picks another practice (default 2005). Dates are built\n"
    "around today (CUSPORA_TODAY=YYYY-MM-DD fixes today).\n"
    "--families N builds a practice of N families (default 110) with the same\n"
    "kinds of planted faults in proportion; --years N gives it N years of\n"
    "ledger history (default 15 with --families, else about a year): 40000\n"
    "families make about 100,000 patients and 2,000,000 ledger entries.\n";

// A whole number option's value in [low, high], or -1 with a message.
long NumberOption(const std::vector<std::string>& args, size_t i, long low, long high) {
  if (i + 1 >= args.size()) {
    std::fprintf(stderr, "cspdb demo: %s needs a number\n", args[i].c_str());
    return -1;
  }
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would reject a good number.
  errno = 0;
  long value = std::strtol(args[i + 1].c_str(), &end, 10);
  // An empty argument leaves end at the start, and "12x" leaves it on the 'x', so both are
  // refused.
  if (end == args[i + 1].c_str() || *end != '\0' || errno != 0 || value < low || value > high) {
    std::fprintf(stderr, "cspdb demo: %s needs a number from %ld to %ld, not \"%s\"\n",
                 args[i].c_str(), low, high, args[i + 1].c_str());
    return -1;
  }
  return value;
}

int RunDemo(const std::vector<std::string>& args) {
  if (cspdb::WantsHelp(args)) {
    std::fputs(kDemoHelp, stdout);
    return 0;
  }
  // DIR has to come first: `demo --seed 7 DIR` stops here with the usage text.
  if (args.empty() || args[0].empty() || args[0][0] == '-') {
    std::fputs(kDemoHelp, stderr);
    return 2;
  }
  uint32_t seed = 2005;
  DemoSize size;
  bool familiesGiven = false, yearsGiven = false;
  std::vector<std::string> initArgs;
  // Starts at 0 so that DIR, which matches no option here, becomes initArgs[0].
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--families" || args[i] == "--years") {
      const bool families = args[i] == "--families";
      long value = NumberOption(args, i, 1, families ? 1000000 : 60);
      // The lower limit passed is 1, so a negative result can only mean failure, already reported
      // by NumberOption.
      if (value < 0) return 2;
      if (families) {
        size.families = static_cast<int>(value);
        familiesGiven = true;
      } else {
        size.historyYears = static_cast<int>(value);
        yearsGiven = true;
      }
      ++i;
      continue;
    }
    if (args[i] == "--seed") {
      if (i + 1 >= args.size()) {
        std::fputs("cspdb demo: --seed needs a number\n", stderr);
        return 2;
      }
      char* end = nullptr;
      unsigned long value = std::strtoul(args[i + 1].c_str(), &end, 10);
      if (end == args[i + 1].c_str() || *end != '\0') {
        std::fprintf(stderr, "cspdb demo: --seed needs a number, not \"%s\"\n",
                     args[i + 1].c_str());
        return 2;
      }
      seed = static_cast<uint32_t>(value);
      ++i;
      continue;
    }
    initArgs.push_back(args[i]);
  }

  // Waits until the loop is done so the order of the two options does not matter; --years alone
  // leaves the family count at its default.
  if (familiesGiven && !yearsGiven) size.historyYears = 15;

  DemoSummary summary;
  std::string error;
  auto fill = [&](const std::string& built) {
    if (CDB_InitDataBase(built.c_str()) != 1) {
      error = "cannot open the new database";
      return false;
    }
    bool ok = BuildDemoPractice(seed, CSP_SysDate(), size, &summary, &error);
    // Closes before looking at ok, so a failed build does not leave the database open.
    CdbCloseDatabase();
    if (!ok) std::fprintf(stderr, "cspdb demo: %s\n", error.c_str());
    return ok;
  };
  if (cspdb::WantsHelp(initArgs)) {
    std::fputs(kDemoHelp, stdout);
    return 0;
  }
  // Drops DIR, which is passed separately; the check on args[0] above guarantees that initArgs has
  // this first element.
  std::vector<std::string> rest(initArgs.begin() + 1, initArgs.end());
  int status = cspdb::CreatePracticeDatabase(args[0], rest, "demo", fill);
  if (status != 0) return status;
  std::printf(
      "Demo practice: %d families, %d patients, %d ledger entries, %d claims;\n"
      "%d aging records left behind by deleted guarantors (Run > Verify Guarantor/Aging).\n",
      summary.families, summary.patients, summary.ledgerEntries, summary.claims,
      summary.orphanAging);
  for (const std::string& line : summary.faults) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace

CSPDB_COMMAND("demo", "create a demo practice database to explore", RunDemo);
