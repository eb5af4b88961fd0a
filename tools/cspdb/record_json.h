// Records as JSON objects, the form `cspdb load` reads and `cspdb dump`
// writes (one object per line):
//
//   {"table": 18, "position": 128, "PatientId": 7, "LastName": "Okafor",
//    "BirthDate": "1980-02-29", "PrimaryBenUsed": [1200, 0, 0],
//    "raw": {"300": "0a0b"}}
//
// Fields go by their layout names (catalogue/records.h). Integers for ids, bytes,
// counts and amounts (cents); strings for texts and characters; dates as
// "YYYY-MM-DD" or as day numbers; "raw" sets bytes by offset (decimal, or
// hexadecimal with 0x) from a string of hex digits; "text" is the text part
// of a variable-length record. Texts are stored one byte per character
// (ISO 8859-1). "position" is written by dump and ignored by load. Bytes
// nothing sets are zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/records.h"

namespace cspdb {

// One line of a load file as JSON. False with a reason in *error when it is
// no JSON or an object in it names a field twice (JSON would keep one of the
// two values without a word).
bool ParseLine(const std::string& text, nlohmann::ordered_json* out, std::string* error);

// The record of one JSON object. On failure returns false and says why in
// *error (without a line number).
bool JsonToRecord(const nlohmann::ordered_json& object, int* table, std::vector<uint8_t>* record,
                  std::string* error);

// The JSON object of a record read from table `layout.table` at `position`.
// Fields whose value is zero or empty are left out; bytes the fields do not
// reproduce are written under "raw", so that JsonToRecord gives back the
// same bytes.
nlohmann::ordered_json RecordToJson(const rec::Layout& layout, const uint8_t* record, size_t length,
                                    int64_t position);

// Fields the practice keeps scrambled in the file (the audit trail's
// provider id): scrambling is its own inverse, so this turns stored bytes
// into clear ones and back. Loads scramble, dumps unscramble.
void ScrambleStoredFields(int table, uint8_t* record, size_t length);

// A line {"table": N, "serialNumber": S} of a dump: the serial number of a
// table whose newest records were deleted. False with a reason when the
// object is not a sound one.
bool SerialNumberLine(const nlohmann::ordered_json& object, int* table, int64_t* serial,
                      std::string* error);

// The layout of a table named by its number (or one of its index file
// numbers) or by its data file name ("patient", "proc_log"); nullptr when
// there is none.
const rec::Layout* LayoutByName(const std::string& name);

// Texts: bytes (ISO 8859-1) to UTF-8 and back; false when a character has
// no single byte.
std::string BytesToUtf8(const std::string& bytes);
bool Utf8ToBytes(const std::string& utf8, std::string* bytes);

}  // namespace cspdb
