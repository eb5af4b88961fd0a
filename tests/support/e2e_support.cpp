/*
 * Runs the programs under test against scratch directories and checks the reports, transcripts and
 * dumps they leave. Ordinary commands end up in RunWithin, which spawns a process with its output
 * sent to temporary files, waits for it and reads the files back. Practice builds its database
 * through such runs and keeps it, with the answers and transcripts, under one root that its
 * destructor removes. RecordLock and SmallExport instead set up a condition that lasts as long as
 * the object: another process holding a lock, or a nearly full file system.
 */
#include "tests/support/e2e_support.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace e2e {

namespace fs = std::filesystem;

std::string SourcePath(const std::string& relative) {
  return std::string(CUSPORA_TESTS_DIR) + "/" + relative;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text, int mode) {
  fs::create_directories(fs::path(path).parent_path());
  {
    // The inner block destroys the stream, so the text is flushed and the file closed before the
    // mode is set and before a caller hands the path to another process.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Setting the mode explicitly gives exactly these bits, whatever the umask, and also when the
  // file already existed.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

RecordLock::RecordLock(const std::string& dataDir, const std::string& table, const std::string& key,
                       int seconds) {
  char name[] = "/tmp/cuspora-lock-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  output_ = name;
  // Both output streams share one file, so the loop below sees the first line whether it is a
  // success or an error message.
  pid_ = testproc::Spawn(
      CUSPORA_CSPDB, {"lock", dataDir, table, "--key", key, "--seconds", std::to_string(seconds)},
      {}, output_, output_);
  // The lock is held once cspdb says so; it ends with the process.
  for (int i = 0; pid_ > 0 && i < 1000; ++i) {
    // Polled up to 1000 times with a 10 ms sleep, so the wait is given up after roughly ten
    // seconds.
    const std::string said = ReadFile(output_);
    // Judged only once a newline is there, since a poll can catch a line half written.
    if (said.find('\n') != std::string::npos) {
      // rfind with position 0 matches at the very start only: "Locked ..." counts, "Not Locked"
      // does not.
      held_ = said.rfind("Locked", 0) == 0;
      break;
    }
    // This call reaps the child, so pid_ must be reset; otherwise the destructor would signal a
    // process id the system may have given to another process.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // ended without a word
      break;
    }
    usleep(10000);
  }
  if (!held_) ADD_FAILURE() << "cspdb lock did not take the lock: " << said();
}

RecordLock::~RecordLock() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits without a limit, so the holder has ended before the test goes on to the next
    // statement.
    testproc::WaitFor(pid_, 0);
  }
  unlink(output_.c_str());
}

std::string RecordLock::said() const { return ReadFile(output_); }

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& environment) {
  return RunWithin(0, program, args, environment);
}

Practice::Practice() {
  char name[] = "/tmp/cuspora-practice-XXXXXX";
  root_ = mkdtemp(name);
  // Written before the init command, which is given this path.
  WriteFile(passwordFile(), "correct horse battery\n", 0600);
  Cspdb({"init", data(), "--admin", "admin", "--password-file", passwordFile()});
  fs::create_directories(exportDir());
}

Practice::~Practice() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, as an exception must not leave a
  // destructor.
  fs::remove_all(root_, ignored);
}

std::string Practice::Cspdb(const std::vector<std::string>& args) {
  RunResult r = Run(CUSPORA_CSPDB, args);
  // A non-fatal check: the test is marked failed but goes on, and the caller gets whatever was
  // printed.
  EXPECT_EQ(r.exitCode, 0) << "cspdb failed: " << r.stderrText;
  return r.stdoutText;
}

void Practice::Load(const std::string& fixturePath) { Cspdb({"load", data(), fixturePath}); }

std::string Practice::Dump(int table) { return Cspdb({"dump", data(), std::to_string(table)}); }

RunResult Practice::Maint(const std::string& answers, const std::vector<std::string>& commandLine,
                          std::string* transcript, const std::vector<std::string>& extraArgs) {
  return MaintWithin(0, answers, commandLine, transcript, extraArgs);
}

SmallExport::SmallExport(const std::string& dir, int freePages) : dir_(dir) {
  // Eight pages go to the filler and the rest stay free. With freePages 1 the mount has 9 pages
  // (36864 bytes), the filler takes 32768 and 4096 remain.
  const long kPages = 8 + freePages;
  fs::create_directories(dir_);
  const std::string command = "mount -t tmpfs -o size=" + std::to_string(kPages * kFreeBytes) +
                              ",mode=0700 tmpfs '" + dir_ + "' 2>&1";
  FILE* shell = popen(command.c_str(), "r");
  std::string said;
  char buffer[256];
  while (shell != nullptr && fgets(buffer, sizeof buffer, shell) != nullptr) said += buffer;
  // The pipe carries mount's error text because of 2>&1, and pclose returns the shell's wait
  // status, so 0 means that the mount succeeded.
  const int status = shell != nullptr ? pclose(shell) : -1;
  if (status != 0) {
    reason_ = "cannot mount a small file system for the export folder (needs root): " + said;
    return;
  }
  mounted_ = true;
  // The filler takes every page but the free ones.
  const std::string filler = dir_ + "/.filler";
  WriteFile(filler, std::string((kPages - freePages) * kFreeBytes, 'f'), 0600);
  struct statvfs space {};
  // Checks the sum against the kernel's own figures, because tmpfs hands out whole pages and a
  // system with another page size would leave different room.
  if (statvfs(dir_.c_str(), &space) != 0 ||
      static_cast<long>(space.f_bavail * space.f_frsize) != freePages * kFreeBytes)
    ADD_FAILURE() << "the small export folder does not have exactly " << freePages
                  << " page(s) free";
}

SmallExport::~SmallExport() {
  if (!mounted_) return;
  // A process the program left behind may still hold the folder for a
  // moment; the mount is then detached, to go as soon as it is let go.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Only EBUSY is worth retrying, 20 times at 100 ms or about two seconds; another error goes
    // straight to the detach below.
    if (umount(dir_.c_str()) == 0) return;
    if (errno != EBUSY) break;
    usleep(100 * 1000);
  }
  if (umount2(dir_.c_str(), MNT_DETACH) != 0)
    ADD_FAILURE() << "cannot unmount " << dir_ << ": " << strerror(errno);
}

size_t ExpectCutAtARecord(const std::string& full, const std::string& stopped,
                          const std::string& recordStart) {
  // Measured against a single page, also when the folder was mounted with more free pages.
  EXPECT_GT(full.size(), static_cast<size_t>(SmallExport::kFreeBytes))
      << "the fixture is too small for the report to fail part-way";
  EXPECT_LT(stopped.size(), full.size());
  EXPECT_EQ(full.compare(0, stopped.size(), stopped), 0) << "not a prefix of the full report";
  EXPECT_TRUE(stopped.size() >= 2 && stopped.compare(stopped.size() - 2, 2, "\r\n") == 0)
      << "the report does not end with a complete line";
  // The checks above do not stop the function, so a stopped text longer than the full one can get
  // here; compare would then throw for a start position past the end.
  if (stopped.size() < full.size()) {
    EXPECT_EQ(full.compare(stopped.size(), recordStart.size(), recordStart), 0)
        << "the report stops inside a record: ..."
        << stopped.substr(stopped.size() > 200 ? stopped.size() - 200 : 0);
  }
  size_t records = 0;
  // Steps from line start to line start. For "A1\r\nB\r\nA2\r\n" and recordStart "A" it looks at
  // offsets 0, 4 and 7, counts 2 and ends at 11, the size.
  for (size_t at = 0; at < stopped.size(); at = stopped.find('\n', at) + 1) {
    if (stopped.compare(at, recordStart.size(), recordStart) == 0) ++records;
    // Without this break a last line lacking a newline would loop forever: npos + 1 wraps to 0 and
    // the scan would start again.
    if (stopped.find('\n', at) == std::string::npos) break;
  }
  return records;
}

void LoadText(Practice& practice, const std::string& jsonLines) {
  const std::string path = practice.root() + "/generated.jsonl";
  WriteFile(path, jsonLines);
  practice.Load(path);
}

std::string ReportWithRoom(const std::string& jsonLines, const std::string& answers,
                           const std::string& report, const std::vector<std::string>& commandLine) {
  // A separate database, so this run leaves the caller's practice unchanged. The report is read
  // into the return value before roomy is destroyed and its folder removed.
  Practice roomy;
  LoadText(roomy, jsonLines);
  RunResult r = roomy.Maint(answers, commandLine, nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  return ReadFile(roomy.exportDir() + "/" + report);
}

std::map<long, nlohmann::json> Records(const std::string& dump, const std::string& key) {
  std::map<long, nlohmann::json> records;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    // Lines that do not open a JSON object, such as headings or blanks, are passed over.
    if (line.empty() || line[0] != '{') continue;
    nlohmann::json record = nlohmann::json::parse(line);
    // A record without the field is filed under 0, and a later record with the same key value
    // replaces the earlier one, so the key should be unique in the table.
    records[record.value(key, 0L)] = record;
  }
  return records;
}

std::string ReportFailureMessage(const std::string& name, const std::string& reason) {
  return "The report file " + name + " could not be written (" + reason +
         "). The run was stopped; the remaining records were not changed.";
}

void ExpectGolden(const std::string& relative, const std::string& actual) {
  const std::string path = SourcePath(relative);
  const char* update = getenv("CUSPORA_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    WriteFile(path, actual);
    return;
  }
  // ASSERT_TRUE leaves only this function, not the calling test, and needs the function to return
  // void.
  ASSERT_TRUE(fs::exists(path)) << "missing golden file " << path;
  EXPECT_EQ(ReadFile(path), actual) << "differs from " << relative;
}

std::string DumpAll(Practice& practice, const std::vector<int>& tables) {
  std::string all;
  for (int table : tables) {
    all += "# table " + std::to_string(table) + "\n";
    all += practice.Dump(table);
  }
  return all;
}

}  // namespace e2e

namespace e2e {

RunResult RunWithin(int seconds, const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment) {
  RunResult result;
  // Files rather than pipes: a program that writes a lot cannot block on a full pipe while this
  // process is waiting for it to end.
  char outName[] = "/tmp/cuspora-e2e-out-XXXXXX";
  char errName[] = "/tmp/cuspora-e2e-err-XXXXXX";
  close(mkstemp(outName));
  close(mkstemp(errName));
  const pid_t pid = testproc::Spawn(program, args, environment, outName, errName);
  // When the start fails, exitCode keeps its initial -1. A run killed at its limit gives 128 + 9 =
  // 137, and the output it wrote until then is still returned.
  if (pid > 0)
    result.exitCode = testproc::ExitCode(testproc::WaitFor(pid, seconds, &result.timedOut));
  result.stdoutText = ReadFile(outName);
  result.stderrText = ReadFile(errName);
  unlink(outName);
  unlink(errName);
  return result;
}

RunResult Practice::MaintWithin(int seconds, const std::string& answers,
                                const std::vector<std::string>& commandLine,
                                std::string* transcript,
                                const std::vector<std::string>& extraArgs) {
  const std::string script = root_ + "/answers.txt";
  const std::string transcriptPath = root_ + "/transcript.txt";
  WriteFile(script, answers);
  std::vector<std::string> args = {"--data",   data(),  "--export",        exportDir(),
                                   "--user",   "admin", "--password-file", passwordFile(),
                                   "--script", script,  "--transcript",    transcriptPath};
  // The order is fixed options, then extraArgs, then commandLine, so the command line proper stays
  // last.
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  args.insert(args.end(), commandLine.begin(), commandLine.end());
  RunResult r = RunWithin(seconds, CUSPORA_MAINT, args, {"CUSPORA_TODAY=2026-12-16"});
  if (transcript != nullptr) {
    std::string text = ReadFile(transcriptPath);
    // The root has a random name in each Practice and would make transcripts differ from run to
    // run. Searching on from the same position ends, because "<root>" does not itself contain the
    // root path.
    for (size_t at = text.find(root_); at != std::string::npos; at = text.find(root_, at))
      text.replace(at, root_.size(), "<root>");
    *transcript = text;
  }
  return r;
}

}  // namespace e2e
