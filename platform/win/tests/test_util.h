// Helpers of the desktop layer's tests.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win/include/winext.h"

// A directory removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs a program with extra environment entries ("NAME=value"), capturing
// its output; stdin is /dev/null.
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::string>& env = {});

// Every test starts with an empty desktop, its own runtime directory for
// commands between programs and no front end chosen.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Chooses the scripted front end with these answers and a transcript.
  void Answers(const std::string& text);
  // Ends the run and returns the transcript.
  std::string Finish(int exitCode, int* finalCode = nullptr);
  TempDir tmp_;
  std::string oldRuntime_;
};

// Registers the dialogs the in-process tests use once and returns their
// module.
HINSTANCE TestModule();
