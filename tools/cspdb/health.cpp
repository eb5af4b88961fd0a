// cspdb health: the health report of a practice database, made on a
// throwaway copy (framework/health_report.h).
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/health_report.h"
#include "tools/cspdb/commands.h"

namespace {

const char kHealthHelp[] =
    "Usage: cspdb health DIR [--export DIR] [--name NAME] [--no-names]\n"
    "Makes the health report of the practice database in DIR: every check of\n"
    "'cspdb check' and every checking utility of maint, run on a throwaway\n"
    "copy of the database (the practice's own files are not changed). Writes\n"
    "NAME-YYYYMMDD-hhmmss.html and .json (owner-only) to the export directory\n"
    "(--export, else $CUSPORA_EXPORT, else export/ beside DIR) and compares\n"
    "them with the previous report of the same NAME (default \"health\").\n"
    "--no-names leaves patient names and the utilities' own lines out (ids\n"
    "only), for sending to support. The database is held exclusively only\n"
    "while it is copied. Ctrl+C cancels and leaves nothing behind.\n"
    "Exit code 0 when the report was written, 1 when it failed or was\n"
    "cancelled.\n";

// Shared by the signal handler and the progress callback. A volatile sig_atomic_t is a type the
// language lets a handler write while the main code reads it.
volatile std::sig_atomic_t gInterrupted = 0;

// Setting the flag is all the handler does: printing or freeing memory inside a signal handler is
// not allowed by the standard. The progress callback turns the flag into a cancellation.
void OnInterrupt(int) { gInterrupted = 1; }

int RunHealth(const std::vector<std::string>& args) {
  if (cspdb::WantsHelp(args)) return cspdb::Usage(kHealthHelp, true);
  health::Options options;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--no-names") {
      options.noNames = true;
    } else if (args[i] == "--export" || args[i] == "--name") {
      // A trailing --export or --name has no value to take, so the usage text is shown instead of
      // reading past the end of the arguments.
      if (i + 1 >= args.size()) return cspdb::Usage(kHealthHelp, false);
      (args[i] == "--export" ? options.exportDir : options.name) = args[i + 1];
      ++i;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      std::fprintf(stderr, "cspdb health: unknown option \"%s\"\n", args[i].c_str());
      return cspdb::kExitUsage;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 1) return cspdb::Usage(kHealthHelp, false);
  // Checked before the database is touched, because the name becomes part of the report's file
  // names.
  if (!health::ReportNameOk(options.name)) {
    std::fprintf(stderr,
                 "cspdb health: the report name \"%s\" cannot be used: 1 to 40 letters, digits, "
                 "\"-\" or \"_\"\n",
                 options.name.c_str());
    return cspdb::kExitUsage;
  }
  std::error_code ec;
  // A relative "practice" has an empty parent path, which would turn the default export folder
  // into "/export". If the path cannot be made absolute the result is empty and fails the
  // directory test below.
  const std::filesystem::path data = std::filesystem::absolute(positional[0], ec);
  // A trailing slash must go as well: the parent of "/srv/practice/" is "/srv/practice", so the
  // default export folder would end up inside the database instead of at "/srv/export". The size
  // test keeps "/" itself intact.
  options.dataDir = data.lexically_normal().string();
  while (options.dataDir.size() > 1 && options.dataDir.back() == '/') options.dataDir.pop_back();
  if (!std::filesystem::is_directory(options.dataDir)) {
    std::fprintf(stderr, "cspdb health: \"%s\" is not a practice database directory\n",
                 positional[0].c_str());
    return cspdb::kExitFailed;
  }
  if (options.exportDir.empty()) {
    // An empty CUSPORA_EXPORT counts as not set. The --export option wins over both the variable
    // and the default.
    const char* env = std::getenv("CUSPORA_EXPORT");
    options.exportDir =
        env != nullptr && *env != '\0'
            ? std::string(env)
            : std::filesystem::path(options.dataDir).parent_path().string() + "/export";
  }
  options.binDir = health::ProgramDirectory();

  // The braces zero the flags and the signal mask. Until this point Ctrl+C simply ends the
  // program; from here on it asks MakeReport to stop, so that it can clean up after itself.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const bool terminal = isatty(STDERR_FILENO) != 0;
  int shown = 0;
  // Returns false once a signal has arrived, which is the request to cancel. A repeated call for
  // the same step prints nothing but still hands back the flag, so the flag test must stay outside
  // the if.
  options.progress = [&](int step, int steps, const std::string& what) {
    if (step != shown) {
      shown = step;
      std::fprintf(stderr, terminal ? "\r\033[K[%d/%d] %s" : "[%d/%d] %s\n", step, steps,
                   what.c_str());
      std::fflush(stderr);
    }
    return gInterrupted == 0;
  };

  health::Report report;
  std::string error;
  const health::Outcome outcome = health::MakeReport(options, &report, &error);
  // Wipes the last progress line, which on a terminal was left without a line end, so the result
  // starts on a clean line.
  if (terminal) std::fputs("\r\033[K", stderr);
  if (outcome == health::Outcome::kCancelled) {
    std::fprintf(stderr, "cspdb health: cancelled; nothing was written\n");
    return cspdb::kExitFailed;
  }
  if (outcome == health::Outcome::kFailed) {
    std::fprintf(stderr, "cspdb health: %s\n", error.c_str());
    return cspdb::kExitFailed;
  }
  std::string sentence;
  const std::string verdict = health::Verdict(report, &sentence);
  std::printf("%s: %d finding%s. %s\n", verdict.c_str(), health::TotalFindings(report),
              health::TotalFindings(report) == 1 ? "" : "s", sentence.c_str());
  // Kinds that were checked and found nothing are not listed. A kind that could not be checked is
  // listed with its reason, so that silence is not mistaken for a good result.
  for (const health::KindResult& k : report.kinds) {
    const health::KindInfo* info = health::FindKind(k.key);
    if (!k.checked) {
      std::printf("  %-24s not checked: %s\n", k.key.c_str(), k.notChecked.c_str());
    } else if (k.count > 0) {
      std::printf("  %-24s %6d  %s\n", k.key.c_str(), k.count, info->repairMenu);
    }
  }
  std::printf("%s\n%s\n", report.htmlPath.c_str(), report.jsonPath.c_str());
  // Buffered output can fail as late as this flush, for example on a full disk, and the paths of
  // the report would then be lost to the caller.
  return std::fflush(stdout) == 0 ? cspdb::kExitOk : cspdb::kExitFailed;
}

}  // namespace

CSPDB_COMMAND("health", "make the health report of a database (HTML and JSON)", RunHealth);
