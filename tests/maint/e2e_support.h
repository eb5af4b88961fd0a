// Support for the end-to-end scenarios: a scratch practice database built
// with cspdb from a fixture, a run of a program through the scripted front
// end, and golden files to compare reports, transcripts and dumps with.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exitCode = -1;
  std::string stdoutText;
  std::string stderrText;
};

// Runs a program with arguments and extra environment ("NAME=value"),
// capturing its output. stdin is /dev/null.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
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

 private:
  std::string root_;
};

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

 private:
  int pid_ = -1;
  bool held_ = false;
};

// Compares text with the golden file tests/<relative>. With
// CUSPORA_UPDATE_GOLDEN=1 in the environment the golden file is rewritten
// instead (review the difference before committing it).
void ExpectGolden(const std::string& relative, const std::string& actual);

std::string SourcePath(const std::string& relative);

}  // namespace e2e
