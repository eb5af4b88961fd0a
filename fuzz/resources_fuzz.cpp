// The resource format: any text is parsed or refused naming its line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/src/resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cspwin::ResourceSet set;
  std::string error;
  if (!cspwin::ParseResources(text, "fuzz", set, error)) {
    if (error.rfind("fuzz:", 0) != 0) std::abort();
    return 0;
  }
  for (const cspwin::DialogTemplate& dialog : set.dialogs) {
    if (dialog.w < 0 || dialog.h < 0) std::abort();
  }
  return 0;
}
