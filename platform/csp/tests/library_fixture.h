// A fixture for the tests of csp32: a fresh data directory named through the
// platform options, a desktop without front end state, and helpers that run
// library calls against an answer text of the scripted front end.
#pragma once

#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/csp/tests/test_support.h"
#include "platform/win/include/winext.h"

namespace csp_test {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDesktop();
    data_ = dir_.sub("data");
    std::filesystem::create_directories(data_);
    SetPlatformOption("data", data_.c_str());
    for (const char* o : {"export", "drive-c", "user", "password-file"})
      SetPlatformOption(o, nullptr);
  }
  void TearDown() override {
    for (const char* o : {"data", "export", "drive-c", "user", "password-file"})
      SetPlatformOption(o, nullptr);
    ResetDesktop();
  }

  // Starts the scripted front end with these answers and a transcript.
  void Answers(const std::string& text) {
    char error[512] = "";
    ASSERT_TRUE(StartScriptedFrontEnd(text.c_str(), "answers", error, sizeof error)) << error;
    transcript_ = dir_.sub("transcript.txt");
    ASSERT_TRUE(StartTranscript(transcript_.c_str()));
  }
  // Ends the scripted run; the transcript is complete afterwards.
  int Finish() { return FinishFrontEnd(0); }
  std::string Transcript() const { return ReadFile(transcript_); }

  TempDir dir_;
  std::string data_;
  std::string transcript_;
};

}  // namespace csp_test
