/*
 * Converts records between their stored bytes and JSON, and finds a table's layout from a number
 * or name. Loading starts from a zeroed record, sets the named fields, appends variable text, lays
 * "raw" bytes over the result and scrambles what the file keeps scrambled. Dumping undoes the
 * scrambling, writes the fields that are not zero or empty, and rebuilds the record from that JSON
 * with the same SetElement that loading uses. Bytes of the fixed part that the rebuilt image does
 * not match go under "raw", so a change to how one direction treats a field must be matched in the
 * other.
 */
#include "catalogue/record_json.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <set>

#include "catalogue/schema.h"
#include "catalogue/audit_scramble.h"

namespace cspdb {
namespace {

using json = nlohmann::ordered_json;
using rec::FieldDef;
using rec::FieldType;

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// The first day written as a date: earlier dates are no dates of the
// practice's (the day numbers count from 1700).
const int32_t kFirstDay = rec::DayNumber(1700, 1, 1);

// The JSON library keeps non-negative numbers as unsigned, and is_number_integer is true for those
// too, so the unsigned case comes first; a huge value is then compared without wrapping to a
// negative one. That branch does not test low, so low must be zero or less and high must not be
// negative. Fractions such as 7.0 are refused.
bool IntegerIn(const json& v, int64_t low, int64_t high, int64_t* out) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(high)) return false;
    *out = static_cast<int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i < low || i > high) return false;
    *out = i;
    return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes digits of either case, so "0aFF" gives the bytes 10 and 255. An odd number of digits is
// refused, and an empty string gives no bytes and succeeds. After a failure *bytes may hold the
// pairs read so far.
bool ParseHex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

std::string ToHex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}

// "YYYY-MM-DD" to a day number; 0 when the text is not such a date.
int32_t ParseDate(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return 0;
  // These are the places of the digits in "2024-01-05"; 4 and 7 hold the dashes. With digits
  // assured, the stoi calls below cannot throw.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
  }
  const int year = std::stoi(s.substr(0, 4));
  const int month = std::stoi(s.substr(5, 2));
  const int day = std::stoi(s.substr(8, 2));
  return rec::DayNumber(year, month, day);
}

// Stores one element of a field. The same function serves load and the
// check in dump that the written JSON gives back the record's bytes.
bool SetElement(std::vector<uint8_t>* record, const FieldDef& field, int element, const json& v,
                std::string* error) {
  // Elements lie side by side: element 2 of a field at offset 100 with width 4 starts at 108.
  const int offset = field.offset + element * field.width;
  uint8_t* data = record->data();
  const size_t length = record->size();
  const std::string name = field.name;
  int64_t n = 0;
  switch (field.type) {
    case FieldType::Int8:
      // A one-character string is an alternative to the number: "A" stores 65. The length is
      // counted after conversion, so "é", two bytes in UTF-8, is one byte here and stores 233.
      if (v.is_string()) {
        std::string bytes;
        if (!Utf8ToBytes(v.get<std::string>(), &bytes) || bytes.size() != 1) {
          *error = "field " + Quote(name) + " takes a number from 0 to 255 or one character";
          return false;
        }
        rec::SetU8(data, length, offset, static_cast<uint8_t>(bytes[0]));
        return true;
      }
      if (!IntegerIn(v, 0, 255, &n)) {
        *error = "field " + Quote(name) + " takes a number from 0 to 255";
        return false;
      }
      rec::SetU8(data, length, offset, static_cast<uint8_t>(n));
      return true;
    case FieldType::Int16:
      // Stored and dumped unsigned: -1 would come back as 65535.
      if (!IntegerIn(v, 0, 65535, &n)) {
        *error = "field " + Quote(name) + " takes a number from 0 to 65535";
        return false;
      }
      rec::SetU16(data, length, offset, static_cast<uint16_t>(n));
      return true;
    case FieldType::Int32:
      // Stored and dumped signed: 4294967295 would come back as -1.
      if (!IntegerIn(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                     &n)) {
        *error = "field " + Quote(name) + " takes a 32-bit integer (-2147483648 to 2147483647)";
        return false;
      }
      // The cast keeps the bits: -1 is stored as 4294967295 and reads back as -1 through GetI32.
      rec::SetU32(data, length, offset, static_cast<uint32_t>(n));
      return true;
    case FieldType::Amount:
      if (!IntegerIn(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                     &n)) {
        *error = "field " + Quote(name) + " takes an amount in cents (a 32-bit integer)";
        return false;
      }
      rec::SetI32(data, length, offset, static_cast<int32_t>(n));
      return true;
    case FieldType::Day:
      if (v.is_string()) {
        const int32_t day = ParseDate(v.get<std::string>());
        // Zero means that the text was no date at all and gets its own message below, so it is
        // left out of this test.
        if (day != 0 && day < kFirstDay) {
          *error = "date " + Quote(v.get<std::string>()) + " in field " + Quote(name) +
                   " lies before 1700 (the day numbers begin in 1700; a mistyped year?)";
          return false;
        }
        if (day == 0) {
          *error = "bad date " + Quote(v.get<std::string>()) + " in field " + Quote(name) +
                   " (a real date as YYYY-MM-DD, or a day number)";
          return false;
        }
        rec::SetI32(data, length, offset, day);
        return true;
      }
      // A plain day number is not held to the 1700 limit, because GetElement writes earlier days
      // as numbers and those must load again.
      if (!IntegerIn(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                     &n)) {
        *error = "field " + Quote(name) + " takes a date as YYYY-MM-DD or a day number";
        return false;
      }
      rec::SetI32(data, length, offset, static_cast<int32_t>(n));
      return true;
    case FieldType::Text:
    case FieldType::Chars: {
      std::string bytes;
      if (!v.is_string()) {
        *error = "field " + Quote(name) + " takes a string";
        return false;
      }
      if (!Utf8ToBytes(v.get<std::string>(), &bytes)) {
        *error = "field " + Quote(name) + " holds a character that cannot be stored";
        return false;
      }
      const bool text = field.type == FieldType::Text;
      // A zero byte would end a Text field early when it is read back, and the rest would be lost
      // from view. Chars fields may hold one.
      if (text && bytes.find('\0') != std::string::npos) {
        *error = "field " + Quote(name) + " holds a zero character";
        return false;
      }
      // Text needs one byte for its terminator and Chars does not: with a width of 20, Text takes
      // up to 19 characters and Chars 20. The length counted is that of the stored bytes, not of
      // the UTF-8.
      const size_t most = text ? field.width - 1u : field.width;
      if (bytes.size() > most) {
        *error = "text too long for field " + Quote(name) + " (" + std::to_string(bytes.size()) +
                 " characters, at most " + std::to_string(most) + ")";
        return false;
      }
      if (text) {
        rec::SetText(data, length, offset, field.width, bytes);
      } else {
        rec::SetChars(data, length, offset, field.width, bytes);
      }
      return true;
    }
    case FieldType::Bytes: {
      std::string bytes;
      if (!v.is_string() || !ParseHex(v.get<std::string>(), &bytes)) {
        *error = "field " + Quote(name) + " takes a string of hexadecimal digit pairs";
        return false;
      }
      if (bytes.size() > field.width) {
        *error = "field " + Quote(name) + " holds " + std::to_string(field.width) + " bytes, not " +
                 std::to_string(bytes.size());
        return false;
      }
      // This case writes through the pointer itself, so it must make sure the field lies inside
      // the record. Fewer bytes than the width are allowed, and the rest becomes zero.
      if (rec::FieldFits(length, offset, field.width)) {
        std::fill(data + offset, data + offset + field.width, 0);
        std::copy(bytes.begin(), bytes.end(), data + offset);
      }
      return true;
    }
  }
  return false;
}

// The JSON value of one element; null when it is zero or empty.
json GetElement(const uint8_t* data, size_t length, const FieldDef& field, int element) {
  // A null result tells RecordToJson to leave the field out, which loses nothing because loading
  // starts from a zeroed record.
  const int offset = field.offset + element * field.width;
  switch (field.type) {
    case FieldType::Int8: {
      const uint8_t v = rec::GetU8(data, length, offset);
      return v == 0 ? json() : json(v);
    }
    case FieldType::Int16: {
      const uint16_t v = rec::GetU16(data, length, offset);
      return v == 0 ? json() : json(v);
    }
    case FieldType::Int32:
    case FieldType::Amount: {
      const int32_t v = rec::GetI32(data, length, offset);
      return v == 0 ? json() : json(v);
    }
    case FieldType::Day: {
      const int32_t v = rec::GetI32(data, length, offset);
      int y = 0, m = 0, d = 0;
      if (v == 0) return json();
      // Day numbers before 1700 stay numbers: load takes no such date text.
      if (v < kFirstDay || !rec::CalendarDate(v, &y, &m, &d)) return json(v);
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
      return json(text);
    }
    case FieldType::Text: {
      // At most width - 1 characters: a text that fills its whole width is
      // not terminated, and its last byte goes to "raw".
      std::string s = rec::GetText(data, length, offset, field.width - 1);
      return s.empty() ? json() : json(BytesToUtf8(s));
    }
    case FieldType::Chars: {
      std::string s = rec::GetChars(data, length, offset, field.width);
      return s.empty() ? json() : json(BytesToUtf8(s));
    }
    case FieldType::Bytes: {
      // A field reaching past the end of the record counts as empty, since its bytes are read
      // directly below. Otherwise the full width is written in hexadecimal, trailing zeros
      // included, unless the whole field is zero.
      if (!rec::FieldFits(length, offset, field.width)) return json();
      bool zero = true;
      for (int i = 0; i < field.width; ++i) zero = zero && data[offset + i] == 0;
      return zero ? json() : json(ToHex(data + offset, field.width));
    }
  }
  return json();
}

// Accepts decimal and, after "0x", hexadecimal: "31" and "0x1F" are the same offset. The size test
// before each multiplication keeps the value near 16 million at most, so it cannot overflow here
// or in the caller's end check. A bare "0x" takes the decimal branch and fails on the "x".
bool ParseOffset(const std::string& key, size_t* offset) {
  if (key.empty()) return false;
  size_t value = 0;
  if (key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
    for (size_t i = 2; i < key.size(); ++i) {
      const int d = HexDigit(key[i]);
      if (d < 0 || value > 1000000) return false;
      value = value * 16 + static_cast<size_t>(d);
    }
  } else {
    for (char c : key) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || value > 1000000) return false;
      value = value * 10 + static_cast<size_t>(c - '0');
    }
  }
  *offset = value;
  return true;
}

}  // namespace

// Treats each byte as the character with that code, 0 to 255. Byte 0xE9 becomes 0xC3 0xA9: the top
// two bits go into the first byte and the low six into the second. Any byte string converts, and
// Utf8ToBytes gives it back unchanged.
std::string BytesToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Characters above 255 do not fit in one byte and are refused, the euro sign for one. Those from
// 128 to 255 begin with 0xC2 or 0xC3, so another lead byte, a stray continuation byte or a cut-off
// pair fails as well. After a failure *bytes holds the part already converted.
bool Utf8ToBytes(const std::string& utf8, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes->push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      bytes->push_back(
          static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

bool ParseLine(const std::string& text, json* out, std::string* error) {
  // A stack with one set of names for each open object, so a name may appear again inside a nested
  // object such as "raw" but not twice in the same one.
  std::vector<std::set<std::string>> keys;  // of each object being read
  std::string duplicate;
  // The parser by itself accepts a repeated name and keeps one value, which would drop the other
  // silently. The callback notes the first repeated name and returns true throughout, because
  // false would remove the value from the result.
  json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == json::parse_event_t::key && !keys.empty() && duplicate.empty() &&
               !keys.back().insert(parsed.get<std::string>()).second) {
      duplicate = parsed.get<std::string>();
    }
    return true;
  };
  *out = json::parse(text, check, false);
  if (out->is_discarded()) {
    *error = "bad JSON";
    return false;
  }
  if (!duplicate.empty()) {
    *error = "the field " + Quote(duplicate) + " is given twice";
    return false;
  }
  return true;
}

// Builds the record as it is stored in the file. On failure *record may be half filled, so it is
// of use only when true is returned.
bool JsonToRecord(const json& object, int* table, std::vector<uint8_t>* record,
                  std::string* error) {
  if (!object.is_object()) {
    *error = "a record must be a JSON object";
    return false;
  }
  auto t = object.find("table");
  int64_t number = 0;
  if (t == object.end()) {
    *error = "the record has no \"table\"";
    return false;
  }
  if (!IntegerIn(*t, 0, 65535, &number)) {
    *error = "\"table\" must be an engine table number";
    return false;
  }
  const schema::TableDef* def = schema::FindTable(static_cast<int>(number));
  const rec::Layout* layout = rec::FindLayout(static_cast<int>(number));
  // The number of the definition found must equal the number asked for, and a layout must exist,
  // before the record's size can be known.
  if (def == nullptr || def->table != number || layout == nullptr) {
    *error = "unknown table " + std::to_string(number);
    return false;
  }
  *table = static_cast<int>(number);
  const std::string where = " in table " + std::to_string(number) + " (" + def->fileName + ")";
  // Fields the JSON leaves out stay zero, which is what their absence means in a dump.
  record->assign(layout->size, 0);

  const json* raw = nullptr;
  const json* text = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    // A dump's "position" tells where the record lay and is no part of its bytes.
    if (key == "table" || key == "position") continue;
    if (key == "raw") {
      // Put aside until the fields and the text are in place, so the outcome does not depend on
      // the order of the names in the JSON.
      raw = &it.value();
      continue;
    }
    if (key == "text" && layout->variable) {
      text = &it.value();
      continue;
    }
    const FieldDef* field = rec::FindField(*layout, key);
    if (field == nullptr) {
      *error = "unknown field " + Quote(key) + where;
      return false;
    }
    const json& v = it.value();
    // A list may be shorter than the field; the elements after it stay zero.
    if (field->count > 1) {
      if (!v.is_array() || v.size() > field->count) {
        *error = "field " + Quote(key) + " takes a list of at most " +
                 std::to_string(field->count) + " values";
        return false;
      }
      for (size_t i = 0; i < v.size(); ++i) {
        if (!SetElement(record, *field, static_cast<int>(i), v[i], error)) return false;
      }
    } else if (!SetElement(record, *field, 0, v, error)) {
      return false;
    }
  }
  // The text goes behind the fixed part and lengthens the record. It must come before "raw", whose
  // offsets are checked against the full length: a 100-byte layout with 20 bytes of text takes raw
  // bytes up to offset 119.
  if (text != nullptr) {
    std::string bytes;
    if (!text->is_string() || !Utf8ToBytes(text->get<std::string>(), &bytes)) {
      *error = "\"text\" must be a string of characters that can be stored";
      return false;
    }
    record->insert(record->end(), bytes.begin(), bytes.end());
  }
  if (raw != nullptr) {
    if (!raw->is_object()) {
      *error = "\"raw\" must be an object of {\"offset\": \"hex bytes\"}";
      return false;
    }
    for (auto it = raw->begin(); it != raw->end(); ++it) {
      size_t offset = 0;
      std::string bytes;
      if (!ParseOffset(it.key(), &offset)) {
        *error = "bad offset " + Quote(it.key()) + " in \"raw\"";
        return false;
      }
      if (!it.value().is_string() || !ParseHex(it.value().get<std::string>(), &bytes)) {
        *error = "\"raw\" offset " + it.key() + " takes a string of hexadecimal digit pairs";
        return false;
      }
      // Raw bytes may overwrite named fields but not lengthen the record: four bytes at offset 98
      // of a 100-byte record would end at 102 and are refused.
      if (offset + bytes.size() > record->size()) {
        *error = "\"raw\" bytes at offset " + it.key() + " go past the end of the " +
                 std::to_string(record->size()) + "-byte record";
        return false;
      }
      std::copy(bytes.begin(), bytes.end(), record->begin() + static_cast<ptrdiff_t>(offset));
    }
  }
  // Comes last because both the fields and the "raw" bytes are given in the clear.
  ScrambleStoredFields(*table, record->data(), record->size());
  return true;
}

// Loading uses this to scramble and dumping to unscramble, so applying it twice must restore the
// bytes. Other tables, and audit records too short to hold the four bytes, are left as they are.
void ScrambleStoredFields(int table, uint8_t* record, size_t length) {
  if (table == audit::kTable && length >= audit::ProviderId + 4u)
    csp::ScrambleAuditProviderId(record + audit::ProviderId);
}

// Any other name is refused, so that a record line is not mistaken for a serial number line.
bool SerialNumberLine(const json& object, int* table, int64_t* serial, std::string* error) {
  int64_t number = 0;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() != "table" && it.key() != "serialNumber") {
      *error = "a serial number line has only \"table\" and \"serialNumber\"";
      return false;
    }
  }
  const auto t = object.find("table");
  const schema::TableDef* def = nullptr;
  if (t != object.end() && IntegerIn(*t, 0, 65535, &number))
    def = schema::FindTable(static_cast<int>(number));
  if (def == nullptr || def->table != number) {
    *error = "a serial number line needs the engine table number of a table";
    return false;
  }
  // A negative offset marks a table without a serial number field.
  if (def->serialIdOffset < 0) {
    *error = "table " + std::to_string(number) + " (" + def->fileName +
             ") has no serial number: the engine does not number its records";
    return false;
  }
  if (!IntegerIn(object["serialNumber"], 0, INT32_MAX, serial)) {
    *error = "\"serialNumber\" must be a whole number from 0 to 2147483647";
    return false;
  }
  *table = static_cast<int>(number);
  return true;
}

// Works on a copy, so the caller's stored bytes stay scrambled as they are.
json RecordToJson(const rec::Layout& layout, const uint8_t* stored, size_t length,
                  int64_t position) {
  // Fields kept scrambled in the file are shown in the clear.
  std::vector<uint8_t> clear(stored, stored + length);
  ScrambleStoredFields(layout.table, clear.data(), clear.size());
  const uint8_t* record = clear.data();
  json object;
  object["table"] = layout.table;
  object["position"] = position;
  // A record may be shorter than its layout; fields reaching past its end are skipped, and what
  // they cover is left to "raw".
  const size_t fixed = std::min<size_t>(layout.size, length);
  // The image is what loading the JSON would give back, and claimed marks the bytes that a named
  // field accounts for.
  std::vector<uint8_t> image(fixed, 0);
  std::vector<bool> claimed(fixed, false);
  std::string unused;
  for (size_t f = 0; f < layout.fieldCount; ++f) {
    const FieldDef& field = layout.fields[f];
    const size_t end = field.offset + static_cast<size_t>(field.width) * field.count;
    if (end > fixed || !rec::FieldApplies(layout, field, record, length)) continue;
    bool overlaps = false;
    // Where fields share bytes, the first applicable one in layout order is written. It claims its
    // bytes even when it is zero, so a later field cannot write them a second time.
    for (size_t i = field.offset; i < end; ++i) overlaps = overlaps || claimed[i];
    if (overlaps) continue;
    for (size_t i = field.offset; i < end; ++i) claimed[i] = true;
    if (field.count > 1) {
      json list = json::array();
      bool any = false;
      for (int e = 0; e < field.count; ++e) {
        json v = GetElement(record, fixed, field, e);
        any = any || !v.is_null();
        // Empty elements keep their place in the list, or the later ones would move up: three
        // numbers with only the second set are written as [0, 5, 0].
        if (v.is_null()) {
          const bool stringy = field.type == FieldType::Text || field.type == FieldType::Chars ||
                               field.type == FieldType::Bytes;
          v = stringy ? json("") : json(0);
        }
        list.push_back(v);
      }
      if (!any) continue;
      // The result is not tested: an element that cannot be stored again leaves the image
      // different from the record, and the loop below puts those bytes under "raw".
      for (int e = 0; e < field.count; ++e) SetElement(&image, field, e, list[e], &unused);
      object[field.name] = list;
    } else {
      json v = GetElement(record, fixed, field, 0);
      if (v.is_null()) continue;
      SetElement(&image, field, 0, v, &unused);
      object[field.name] = v;
    }
  }
  // Whatever the named fields do not give back goes under "raw", in runs of
  // differing bytes (short equal stretches are folded into one run).
  json raw = json::object();
  size_t i = 0;
  // Differences up to four bytes apart share a run: 10 and 14 give one run of five bytes, while 10
  // and 15 give two. A byte that a field already accounts for ends the run early.
  while (i < fixed) {
    if (image[i] == record[i]) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    size_t lastDiff = i;
    // A run never takes in bytes a named field already shows.
    while (end < fixed && end - lastDiff <= 4 && !(claimed[end] && image[end] == record[end])) {
      if (image[end] != record[end]) lastDiff = end;
      ++end;
    }
    // The run ends at the last differing byte, so equal bytes looked at beyond it are not written.
    // The offset is written in decimal, which ParseOffset reads back.
    raw[std::to_string(i)] = ToHex(record + i, lastDiff + 1 - i);
    i = lastDiff + 1;
  }
  if (!raw.empty()) object["raw"] = raw;
  if (layout.variable && length > fixed) {
    object["text"] =
        BytesToUtf8(std::string(reinterpret_cast<const char*>(record) + fixed, length - fixed));
  }
  return object;
}

// Tries a table number, then the data file names, then the layout prefixes, ignoring case. Returns
// null when nothing matches, which callers report as an unknown table.
const rec::Layout* LayoutByName(const std::string& name) {
  if (name.empty()) return nullptr;
  bool digits = true;
  for (char c : name) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) {
    // Six digits fit an int, so stoi cannot throw on a long string of digits.
    if (name.size() > 6) return nullptr;
    const schema::TableDef* def = schema::FindTable(std::stoi(name));
    return def == nullptr ? nullptr : rec::FindLayout(def->table);
  }
  size_t count = 0;
  const schema::TableDef* tables = schema::AllTables(&count);
  auto same = [](const std::string& a, const char* b) {
    std::string_view bv(b);
    if (a.size() != bv.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(bv[i]))) {
        return false;
      }
    }
    return true;
  };
  // The file names of all tables are tried before any prefix, so a name that is one table's file
  // and another's prefix means the file.
  for (size_t i = 0; i < count; ++i) {
    if (same(name, tables[i].fileName)) return rec::FindLayout(tables[i].table);
  }
  for (const rec::Layout& layout : rec::AllLayouts()) {
    if (same(name, layout.prefix)) return &layout;
  }
  return nullptr;
}

}  // namespace cspdb
