// The answer-file parser: any text is parsed or refused naming its line,
// and every parsed step can be described for the transcript.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/src/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cspwin::Script script;
  std::string error;
  if (!cspwin::ParseScript(text, "fuzz", script, error)) {
    if (error.rfind("fuzz:", 0) != 0) std::abort();  // errors name the source and line
    return 0;
  }
  for (const cspwin::ScriptStep& step : script.steps) (void)cspwin::DescribeStep(step);
  return 0;
}
