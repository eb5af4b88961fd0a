// cspdb's JSON form of records: any line either is refused with a reason or
// gives a record whose JSON form gives back the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/records.h"
#include "catalogue/record_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return 0;
  int table = 0;
  std::vector<uint8_t> record;
  std::string error;
  if (!cspdb::JsonToRecord(object, &table, &record, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const rec::Layout* layout = rec::FindLayout(table);
  if (layout == nullptr) std::abort();
  nlohmann::ordered_json again = cspdb::RecordToJson(*layout, record.data(), record.size(), 0);
  again.erase("position");
  int table2 = 0;
  std::vector<uint8_t> record2;
  if (!cspdb::JsonToRecord(again, &table2, &record2, &error)) std::abort();
  if (table2 != table || record2 != record) std::abort();
  return 0;
}
