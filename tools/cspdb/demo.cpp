// cspdb demo: a demo practice database a new user can explore.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/csp32.h"
#include "db/cspdb32.h"
#include "platform/engine/include/engine_admin.h"
#include "tools/cspdb/commands.h"
#include "tools/cspdb/demo_data.h"

namespace {

const char kDemoHelp[] =
    "Usage: cspdb demo DIR [--seed N] [init options]\n"
    "Creates a demo practice database in DIR, as `cspdb init` does (the same\n"
    "options, such as --admin NAME --password-file FILE), and fills it with a\n"
    "few hundred patients in families, their addresses, ledger, aging,\n"
    "insurance, claims, appointments and continuing care. Some records are\n"
    "left with the faults the maintenance utilities find and repair (aging\n"
    "records of deleted guarantors with their ledger entries, notes and\n"
    "claims). --seed N picks another practice (default 2005). Dates are built\n"
    "around today (CUSPORA_TODAY=YYYY-MM-DD fixes today).\n";

int RunDemo(const std::vector<std::string>& args) {
  if (cspdb::WantsHelp(args)) {
    std::fputs(kDemoHelp, stdout);
    return 0;
  }
  if (args.empty() || args[0].empty() || args[0][0] == '-') {
    std::fputs(kDemoHelp, stderr);
    return 2;
  }
  uint32_t seed = 2005;
  std::vector<std::string> initArgs;
  for (size_t i = 0; i < args.size(); ++i) {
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

  DemoSummary summary;
  std::string error;
  auto fill = [&](const std::string& built) {
    if (CDB_InitDataBase(built.c_str()) != 1) {
      error = "cannot open the new database";
      return false;
    }
    bool ok = BuildDemoPractice(seed, CSP_SysDate(), &summary, &error);
    CdbCloseDatabase();
    if (!ok) std::fprintf(stderr, "cspdb demo: %s\n", error.c_str());
    return ok;
  };
  if (cspdb::WantsHelp(initArgs)) {
    std::fputs(kDemoHelp, stdout);
    return 0;
  }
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
