// Support for the end-to-end scenarios: a scratch practice database built
// with cspdb from a fixture, a run of a program through the scripted front
// end, and golden files to compare reports, transcripts and dumps with.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exitCode = -1;
  std::string stdoutText;
  std::string stderrText;
  bool timedOut = false;  // RunWithin: killed when its time was up
};

// Runs a program with arguments and extra environment ("NAME=value"),
// capturing its output. stdin is /dev/null.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& environment = {});

// Run with a time limit: a program still running after `seconds` is
// killed (SIGKILL) and the result says timedOut; 0 seconds: no limit.
RunResult RunWithin(int seconds, const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text, int mode = 0644);

// A scratch directory with a practice database in data/, an export/ folder
// and the administrator's password file, removed at the end.
class Practice {
 public:
  Practice();
  ~Practice();
  Practice(const Practice&) = delete;
  Practice& operator=(const Practice&) = delete;

  const std::string& root() const { return root_; }
  std::string data() const { return root_ + "/data"; }
  std::string exportDir() const { return root_ + "/export"; }
  std::string passwordFile() const { return root_ + "/admin.pw"; }

  // cspdb with arguments; fails the test when it does not exit 0.
  std::string Cspdb(const std::vector<std::string>& args);
  void Load(const std::string& fixturePath);
  std::string Dump(int table);

  // Runs maint with the answer text; the transcript's path is returned in
  // *transcript (its text, with the scratch root replaced by "<root>").
  RunResult Maint(const std::string& answers, const std::vector<std::string>& commandLine,
                  std::string* transcript, const std::vector<std::string>& extraArgs = {});

  // Maint with a time limit (see RunWithin): a run that does not end, such
  // as a walk that keeps coming back to the same records, is stopped.
  RunResult MaintWithin(int seconds, const std::string& answers,
                        const std::vector<std::string>& commandLine, std::string* transcript,
                        const std::vector<std::string>& extraArgs = {});

 private:
  std::string root_;
};

// The dumps of the tables, each after a "# table N" line: what a run
// changed, compared as one text.
std::string DumpAll(Practice& practice, const std::vector<int>& tables);

// A record lock held by another process (`cspdb lock`) for as long as the
// object lives: the way to drive a program's locked-record paths. The
// database is held in shared use meanwhile, so only commands and programs
// that run in shared use can be tried against it.
class RecordLock {
 public:
  // key: a JSON object of field values, e.g. {"InsPlanId": 7}. Fails the
  // test when the lock cannot be taken within a few seconds.
  RecordLock(const std::string& dataDir, const std::string& table, const std::string& key,
             int seconds = 120);
  ~RecordLock();
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  bool held() const { return held_; }
  std::string said() const;  // what cspdb lock wrote

 private:
  int pid_ = -1;
  bool held_ = false;
  std::string output_;
};

// A folder on a small file system of its own (tmpfs) with a filler file
// that leaves exactly one page (4096 bytes) free, or freePages pages when a
// run writes more than one file there: a report written there fails
// part-way, as on a full disk. Mounting needs root; when the mount
// fails, mounted() is false and reason() says why (the test then skips).
// Mount it over a Practice's export folder, declared after the Practice so
// it is unmounted first.
class SmallExport {
 public:
  static constexpr long kFreeBytes = 4096;
  explicit SmallExport(const std::string& dir, int freePages = 1);
  ~SmallExport();
  SmallExport(const SmallExport&) = delete;
  SmallExport& operator=(const SmallExport&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string reason_;
};

// The report of a run stopped by a failed write, compared with the report of
// the same run that had room: it must be a shorter prefix of it ending with a
// complete line, cut where the next record's first line (beginning with
// recordStart) would follow. Returns how many records (lines beginning with
// recordStart) it lists.
size_t ExpectCutAtARecord(const std::string& full, const std::string& stopped,
                          const std::string& recordStart);

// Loads generated JSON lines (a fixture built by the test) into the practice.
void LoadText(Practice& practice, const std::string& jsonLines);

// The report a run writes when its export folder has room: the run in a
// practice of its own loaded with the JSON lines.
std::string ReportWithRoom(const std::string& jsonLines, const std::string& answers,
                           const std::string& report,
                           const std::vector<std::string>& commandLine = {});

// The records of a `cspdb dump`, keyed by one of their fields.
std::map<long, nlohmann::json> Records(const std::string& dump, const std::string& key);

// The message of a run stopped because its report could not be written.
std::string ReportFailureMessage(const std::string& name, const std::string& reason);

// Compares text with the golden file tests/<relative>. With
// CUSPORA_UPDATE_GOLDEN=1 in the environment the golden file is rewritten
// instead (review the difference before committing it).
void ExpectGolden(const std::string& relative, const std::string& actual);

std::string SourcePath(const std::string& relative);

}  // namespace e2e
