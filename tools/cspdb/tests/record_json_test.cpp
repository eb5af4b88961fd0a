// Records to JSON and back: every byte survives, and bad input is refused
// with a message that names the problem.
#include "catalogue/record_json.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/records.h"
#include "catalogue/audit_scramble.h"
#include "catalogue/schema.h"

namespace {

using json = nlohmann::ordered_json;

// Turns a line that must be accepted into its record. A refusal is reported with the line and the
// loader's message but does not stop the test, so the caller carries on with whatever the record
// then holds. The table number is handed out through the pointer when one is given.
std::vector<uint8_t> Parse(const std::string& line, int* table = nullptr) {
  int t = 0;
  std::vector<uint8_t> record;
  std::string error;
  EXPECT_TRUE(cspdb::JsonToRecord(json::parse(line), &t, &record, &error)) << line << ": " << error;
  if (table != nullptr) *table = t;
  return record;
}

// The counterpart of Parse for lines that must be refused; it returns the message so that the
// caller can look for the reason in it. The line still has to be well-formed JSON, because
// json::parse throws on broken syntax before the loader sees anything.
std::string Refusal(const std::string& line) {
  int t = 0;
  std::vector<uint8_t> record;
  std::string error;
  EXPECT_FALSE(cspdb::JsonToRecord(json::parse(line), &t, &record, &error)) << line;
  return error;
}

// Round trip of arbitrary bytes through the dump form, for every layout:
// whatever the bytes, the JSON must give them back exactly.
TEST(RecordJson, ArbitraryRecordsOfEveryTableSurviveDumpAndLoad) {
  // The seed is fixed, so each run draws the same bytes and a failing record can be produced
  // again. Adding or removing a draw changes all the records after it.
  std::mt19937 random(20260101);
  for (const rec::Layout& layout : rec::AllLayouts()) {
    for (int round = 0; round < 40; ++round) {
      // A variable table gets a tail of 0 to 49 bytes after its fixed part, so an empty tail is
      // covered too. A fixed table gets its exact size.
      size_t length = layout.size + (layout.variable ? random() % 50 : 0);
      std::vector<uint8_t> original(length);
      for (auto& b : original) {
        // Mostly zero bytes, printable text and a few high bytes, so that
        // fields are empty, texts are terminated early or fill their width.
        const unsigned pick = random() % 8;
        // Three picks in eight give a zero, three a capital letter, and two any byte at all, the
        // cast keeping the low eight bits of the draw.
        b = pick < 3   ? 0
            : pick < 6 ? static_cast<uint8_t>('A' + random() % 26)
                       : static_cast<uint8_t>(random());
      }
      // The 42 is a made-up position. The whole object, "position" included, goes back into
      // JsonToRecord below, so the loader has to accept that key without storing it in the record.
      json object = cspdb::RecordToJson(layout, original.data(), original.size(), 42);
      EXPECT_EQ(object["table"], layout.table);
      EXPECT_EQ(object["position"], 42);
      int table = 0;
      std::vector<uint8_t> back;
      std::string error;
      // Through text, as a file would carry it.
      ASSERT_TRUE(cspdb::JsonToRecord(json::parse(object.dump()), &table, &back, &error))
          << layout.prefix << ": " << error << "\n"
          << object.dump();
      EXPECT_EQ(table, layout.table);
      ASSERT_EQ(back, original) << layout.prefix << "\n" << object.dump();
      // "raw" never shows again a byte a named field already gives back.
      if (object.contains("raw")) {
        // The same object is loaded again without "raw" to learn which bytes the names restore by
        // themselves. In a zero-terminated text field holding A, B, 0, C, the name gives back AB,
        // and the C after the zero has to come from "raw".
        json named = object;
        named.erase("raw");
        std::vector<uint8_t> fromNames;
        ASSERT_TRUE(cspdb::JsonToRecord(named, &table, &fromNames, &error)) << error;
        for (const auto& [key, hex] : object["raw"].items()) {
          // stoul reads the key as decimal, so this relies on the dump writing decimal offsets,
          // although the loader also takes hexadecimal ones such as "0x1f4".
          const size_t at = std::stoul(key);
          // Two hex digits make one byte: "abcd" at 500 covers bytes 500 and 501.
          for (size_t b = at; b < at + hex.get<std::string>().size() / 2; ++b) {
            for (const rec::FieldDef* f = layout.fields; f != layout.fields + layout.fieldCount;
                 ++f) {
              // An array field spans width times count bytes. Fields can share bytes under
              // different names, so a field counts just when the dump shows its name.
              const bool inField = b >= f->offset && b < f->offset + size_t(f->width) * f->count;
              if (inField && object.contains(f->name)) {
                // If the names had already produced this byte, its entry in "raw" would be
                // redundant. The two values must therefore differ.
                EXPECT_NE(fromNames[b], original[b])
                    << layout.prefix << " byte " << b << " of " << f->name << "\n"
                    << object.dump();
              }
            }
          }
        }
      }
    }
  }
}

// The audit trail keeps its provider id scrambled in the file; the JSON form
// shows it in the clear both ways.
TEST(RecordJson, TheAuditTrailsProviderIdIsScrambledOnlyInTheFile) {
  int table = 0;
  std::vector<uint8_t> stored;
  std::string error;
  ASSERT_TRUE(cspdb::JsonToRecord(
      json::parse(R"({"table":262,"AuditKey":4,"ProviderId":"DR1","text":"x"})"), &table, &stored,
      &error))
      << error;
  unsigned char id[4] = {'D', 'R', '1', 0};
  // The scramble works in place on all four bytes, so the zero that pads DR1 is scrambled along
  // with the letters.
  csp::ScrambleAuditProviderId(id);
  // If the scramble left the id as it was, the comparison that follows would hold even for a
  // loader that stored the id in the clear. The explicit length 4 keeps the zero byte in both
  // strings.
  ASSERT_NE(std::string(reinterpret_cast<char*>(id), 4), std::string("DR1\0", 4));
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + audit::ProviderId,
                                 stored.begin() + audit::ProviderId + 4),
            std::vector<uint8_t>(id, id + 4));
  json back = cspdb::RecordToJson(*rec::FindLayout(262), stored.data(), stored.size(), 0);
  EXPECT_EQ(back["ProviderId"], "DR1");
  // No "raw" means that the clear id leads back to all four stored bytes, padding included.
  EXPECT_FALSE(back.contains("raw")) << back.dump();
}

// The line mixes the kinds of value a field can take: numbers, texts, a date, an array, a hex
// string, and "raw" offsets in both hexadecimal and decimal.
TEST(RecordJson, FieldsAreStoredAtTheirOffsets) {
  const auto r =
      Parse(R"({"table":18,"PatientId":7,"FamilyId":-2,"LastName":"Nuñez","MiddleInitial":"Q",)"
            R"("ProviderId":"DR1","BirthDate":"2000-01-01","PrimaryBenUsed":[100,-5],)"
            R"("ReferralLinks":"0102","GuarantorFlag":1,"raw":{"0x1f4":"abcd","520":"01"}})");
  // The record has its full length although the line names just a few fields.
  ASSERT_EQ(r.size(), 558u);
  EXPECT_EQ(rec::GetI32(r.data(), r.size(), pat::PatientId), 7);
  EXPECT_EQ(rec::GetI32(r.data(), r.size(), pat::FamilyId), -2);
  // Texts are stored one byte per character: ñ is the single byte F1.
  EXPECT_EQ(rec::GetText(r.data(), r.size(), pat::LastName, pat::LastNameWidth),
            "Nu\xF1"
            "ez");
  EXPECT_EQ(rec::GetText(r.data(), r.size(), pat::MiddleInitial, 2), "Q");
  // A 3-character provider id is padded with a zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[pat::ProviderId]), 4),
            std::string("DR1\0", 4));
  EXPECT_EQ(rec::GetI32(r.data(), r.size(), pat::BirthDate), 109514);
  // Array elements lie four bytes apart. The line gives two of the three, and the third stays
  // zero.
  EXPECT_EQ(rec::GetI32(r.data(), r.size(), pat::PrimaryBenUsed), 100);
  EXPECT_EQ(rec::GetI32(r.data(), r.size(), pat::PrimaryBenUsed + 4), -5);
  EXPECT_EQ(rec::GetI32(r.data(), r.size(), pat::PrimaryBenUsed + 8), 0);
  EXPECT_EQ(r[pat::ReferralLinks], 1);
  EXPECT_EQ(r[pat::ReferralLinks + 1], 2);
  EXPECT_EQ(r[pat::GuarantorFlag], 1);
  // 0x1f4 is 500, so "abcd" fills bytes 500 and 501, while the decimal key "520" sets a single
  // byte.
  EXPECT_EQ(r[500], 0xAB);
  EXPECT_EQ(r[501], 0xCD);
  EXPECT_EQ(r[520], 1);
  // Bytes nothing names stay zero.
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[557], 0);
}

// Some bytes carry different fields depending on the kind of record, and the dump must choose the
// names that suit it. In table 55, with Status Z in both records, TransKind 1 brings out
// ReferenceText and TransKind 0 the BFAging amounts.
TEST(RecordJson, DumpUsesTheMeaningThatFitsTheRecord) {
  const rec::Layout& ledger = *rec::FindLayout(55);
  auto payment = Parse(R"({"table":55,"Status":"Z","TransKind":1,"ReferenceText":"CHK 1042"})");
  json p = cspdb::RecordToJson(ledger, payment.data(), payment.size(), 0);
  EXPECT_EQ(p["ReferenceText"], "CHK 1042");
  EXPECT_FALSE(p.contains("BFAging61To90"));
  // The chosen names must account for the whole record, with nothing left over for "raw".
  EXPECT_FALSE(p.contains("raw"));

  auto forward =
      Parse(R"({"table":55,"Status":"Z","TransKind":0,"BFAging61To90":2500,"BFAgingOver90":-1})");
  json f = cspdb::RecordToJson(ledger, forward.data(), forward.size(), 0);
  EXPECT_EQ(f["BFAging61To90"], 2500);
  EXPECT_EQ(f["BFAgingOver90"], -1);
  EXPECT_FALSE(f.contains("ReferenceText"));

  const rec::Layout& fees = *rec::FindLayout(106);
  // Table 106 has two meanings as well: without a ProcCodeId the record shows a ScheduleName, and
  // with ProcCodeId 9 it shows a Fee.
  auto name = Parse(R"({"table":106,"FeeScheduleNo":12,"ScheduleName":"PPO-A"})");
  EXPECT_EQ(cspdb::RecordToJson(fees, name.data(), name.size(), 0)["ScheduleName"], "PPO-A");
  auto fee = Parse(R"({"table":106,"ProcCodeId":9,"FeeScheduleNo":12,"Fee":8150})");
  EXPECT_EQ(cspdb::RecordToJson(fees, fee.data(), fee.size(), 0)["Fee"], 8150);
}

TEST(RecordJson, VariableRecordsCarryTheirText) {
  auto note = Parse(R"({"table":44,"NoteType":1,"NoteId":55,"text":"Called about balance\u0000"})");
  ASSERT_EQ(note.size(), 36u + 21u);
  EXPECT_EQ(note[36], 'C');
  EXPECT_EQ(note.back(), 0);
  // NoteType given as a string stores the character itself, the byte '3' and not the number 3.
  // With that type the record dumps EmployeeId in place of NoteId.
  auto clock = Parse(R"({"table":44,"NoteType":"3","EmployeeId":"EMP1"})");
  EXPECT_EQ(clock[0], '3');
  json j = cspdb::RecordToJson(*rec::FindLayout(44), clock.data(), clock.size(), 0);
  EXPECT_EQ(j["EmployeeId"], "EMP1");
  EXPECT_FALSE(j.contains("NoteId"));
}

TEST(RecordJson, DatesAreWrittenAsCalendarDatesWhenTheyAreOne) {
  // A date field takes a plain day number as well as a calendar date, so a stored value that is no
  // date can still be written out and loaded again.
  auto r = Parse(
      R"({"table":75,"GuarantorId":1,"AgingDate":"2024-02-29","LastPaymentDate":-2000000000})");
  json j = cspdb::RecordToJson(*rec::FindLayout(75), r.data(), r.size(), 0);
  EXPECT_EQ(j["AgingDate"], "2024-02-29");
  EXPECT_EQ(j["LastPaymentDate"], -2000000000);  // before year 1: no calendar date
}

TEST(RecordJson, BadInputIsRefusedWithItsReason) {
  // Each line has a single fault, and the reason needs to be just a part of the message. Several
  // sit right at a limit: two raw bytes at 557 would end past a 558-byte record, 4294967296 is one
  // more than 32 bits can hold, 256 is one more than a byte can, and 2001 has no 29 February.
  // Field names are case-sensitive, so PatientID is unknown.
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {R"({"PatientId":1})", "no \"table\""},
      {R"({"table":"patient"})", "table number"},
      {R"({"table":3})", "unknown table 3"},  // an index file number is not a table
      {R"({"table":999})", "unknown table 999"},
      {R"({"table":18,"PatientID":1})", "unknown field \"PatientID\""},
      {R"({"table":18,"text":"x"})", "unknown field \"text\""},
      {R"({"table":18,"LastName":"ABCDEFGHIJKLMNOPQRSTU"})", "text too long"},
      {R"({"table":18,"ProviderId":"ABCDE"})", "text too long"},
      {R"({"table":18,"LastName":"\u4e2d"})", "cannot be stored"},
      {R"({"table":18,"LastName":7})", "takes a string"},
      {R"({"table":18,"BirthDate":"2001-02-29"})", "bad date"},
      {R"({"table":18,"BirthDate":"2001-13-01"})", "bad date"},
      {R"({"table":18,"BirthDate":"2001-1-1"})", "bad date"},
      {R"({"table":18,"BirthDate":1.5})", "date"},
      {R"({"table":18,"GuarantorFlag":256})", "0 to 255"},
      {R"({"table":18,"PatientId":4294967296})", "32-bit"},
      {R"({"table":18,"PrimaryDedUsed":3000000000})", "amount"},
      {R"({"table":18,"PatientId":true})", "32-bit"},
      {R"({"table":18,"PrimaryBenUsed":[1,2,3,4]})", "at most 3"},
      {R"({"table":18,"ReferralLinks":"0g"})", "hexadecimal"},
      {R"({"table":18,"raw":{"557":"0102"}})", "past the end"},
      {R"({"table":18,"raw":{"x1":"01"}})", "bad offset"},
      {R"({"table":18,"raw":{"1":"012"}})", "hexadecimal"},
      {R"([1,2])", "JSON object"},
  };
  for (const Case& c : cases) {
    // The second call to Refusal runs just when the check fails, to show the message that was
    // given instead.
    EXPECT_NE(Refusal(c.line).find(c.reason), std::string::npos)
        << c.line << " gave: " << Refusal(c.line);
  }
}

// A name may be a table number, the number of one of its indexes, a file name in either case, or a
// short form such as "pat". Index n has file number table + n, so 21 leads to table 18 and 287 to
// table 282. JSON is stricter: its "table" must be the table's own number.
TEST(RecordJson, TablesAreFoundByNumberIndexOrFileName) {
  struct Case {
    const char* name;
    int table;
  } cases[] = {{"18", 18},      {"21", 18},       {"patient", 18},
               {"PATIENT", 18}, {"proc_log", 55}, {"Proclog3", 262},
               {"address", 49}, {"287", 282},     {"pat", 18}};
  for (const Case& c : cases) {
    const rec::Layout* layout = cspdb::LayoutByName(c.name);
    ASSERT_NE(layout, nullptr) << c.name;
    EXPECT_EQ(layout->table, c.table) << c.name;
  }
  // These must give null and not a near match: "patients" is longer than a known name, and
  // 99999999999 does not fit in 32 bits, so it must not wrap round to some valid number.
  for (const char* name : {"", "0", "3000", "patients", "99999999999"}) {
    EXPECT_EQ(cspdb::LayoutByName(name), nullptr) << name;
  }
}

// The catalogue and the layouts describe the same tables.
TEST(Catalogue, AgreesWithTheLayoutsAndTheFileNumberMap) {
  size_t count = 0;
  const schema::TableDef* tables = schema::AllTables(&count);
  // Equal counts, strictly rising table numbers and a layout found for each table together show
  // that neither side has a table the other lacks.
  ASSERT_EQ(count, rec::AllLayouts().size());
  for (size_t i = 0; i < count; ++i) {
    const schema::TableDef& t = tables[i];
    const rec::Layout* layout = rec::FindLayout(t.table);
    ASSERT_NE(layout, nullptr) << t.table;
    EXPECT_EQ(layout->size, t.recordLength) << t.table;
    EXPECT_EQ(layout->variable, t.variable) << t.table;
    EXPECT_GE(t.headerSize, 24u) << "the serial number at byte 20 must fit";
    if (i > 0) {
      EXPECT_LT(tables[i - 1].table, t.table);
    }
    for (int k = 0; k < t.indexCount; ++k) {
      const schema::IndexDef& index = t.indexes[k];
      EXPECT_EQ(index.fileNumber, t.table + k + 1) << "index n is file number table + n";
      // The addresses are compared, so both lookups must return the catalogue's own entries and
      // not equal copies. FindTable accepts an index's file number and leads to the table that
      // owns it.
      EXPECT_EQ(schema::FindTable(index.fileNumber), &t);
      EXPECT_EQ(schema::FindIndex(index.fileNumber), &index);
      for (int s = 0; s < index.segmentCount; ++s) {
        // A key part must end inside the fixed part of the record, since the variable tail may be
        // empty.
        EXPECT_LE(index.segments[s].offset + index.segments[s].length, t.recordLength)
            << "index " << index.fileNumber;
      }
    }
    for (size_t f = 0; f < layout->fieldCount; ++f) {
      const rec::FieldDef& field = layout->fields[f];
      // The last element of an array field has to fit as well, hence width times count.
      EXPECT_LE(field.offset + field.width * field.count, static_cast<int>(layout->size))
          << layout->prefix << "." << field.name;
    }
  }
  // 18 is a table and so no index, and 28 belongs to no table in either role.
  EXPECT_EQ(schema::FindIndex(18), nullptr);
  EXPECT_EQ(schema::FindTable(28), nullptr);
}

TEST(Catalogue, KeysTheProgramsDependOn) {
  // Each segment reads offset, length, flags, in key order. Swapping two segments would change the
  // sort order of the index, so the comparison goes position by position.
  struct Expect {
    int index;
    std::vector<schema::KeySegment> segments;
  } cases[] = {
      {19, {{2, 4, schema::kSegInt32}}},
      {20,
       {{10, 21, schema::kSegNoCase}, {31, 16, schema::kSegNoCase}, {47, 1, schema::kSegNoCase}}},
      {21, {{6, 4, schema::kSegInt32}}},
      {50, {{2, 4, schema::kSegInt32}}},
      {56, {{6, 4, schema::kSegInt32}}},  // entry id: unchanged while utilities walk it
      {57, {{6, 4, schema::kSegInt32}}},
      {58, {{10, 4, schema::kSegInt32}, {14, 1, schema::kSegBinary}, {38, 1, schema::kSegBinary}}},
      {76, {{2, 4, schema::kSegInt32}}},
      {45, {{0, 1, schema::kSegBinary}, {2, 4, schema::kSegInt32}, {10, 4, schema::kSegInt32}}},
      {48, {{0, 1, schema::kSegBinary}, {1, 1, schema::kSegBinary}}},
      {70, {{2, 4, schema::kSegInt32}, {6, 10, schema::kSegBinary}}},
      {89,
       {{8, 4, schema::kSegBinary},
        {2, 2, schema::kSegUInt16},
        {4, 2, schema::kSegUInt16},
        {6, 2, schema::kSegUInt16}}},
      {107, {{2, 4, schema::kSegInt32}, {6, 2, schema::kSegUInt16}}},
      {287, {{17, 1, schema::kSegBinary}, {18, 4, schema::kSegInt32}, {22, 4, schema::kSegBinary}}},
  };
  for (const Expect& e : cases) {
    const schema::IndexDef* index = schema::FindIndex(e.index);
    ASSERT_NE(index, nullptr) << e.index;
    // This has to stop the test: with fewer segments than expected, the loop below would read past
    // the ones the index has.
    ASSERT_EQ(index->segmentCount, e.segments.size()) << e.index;
    for (size_t s = 0; s < e.segments.size(); ++s) {
      EXPECT_EQ(index->segments[s].offset, e.segments[s].offset) << e.index;
      EXPECT_EQ(index->segments[s].length, e.segments[s].length) << e.index;
      EXPECT_EQ(index->segments[s].flags, e.segments[s].flags) << e.index;
    }
  }
  // A key is as long as its segments together: 21 + 16 + 1 = 38 for index 20, and 1 + 4 + 4 = 9
  // for both 45 and 287.
  EXPECT_EQ(schema::KeyLength(*schema::FindIndex(20)), 38u);
  EXPECT_EQ(schema::KeyLength(*schema::FindIndex(45)), 9u);
  EXPECT_EQ(schema::KeyLength(*schema::FindIndex(287)), 9u);
  EXPECT_STREQ(schema::FindTable(49)->fileName, "address");
  EXPECT_STREQ(schema::FindTable(55)->fileName, "proc_log");
  EXPECT_STREQ(schema::FindTable(262)->fileName, "Proclog3");
  EXPECT_EQ(schema::FindTable(49)->headerSize, 178u);
  EXPECT_EQ(schema::FindTable(55)->headerSize, 220u);
  for (int t : {1, 38, 49, 268}) EXPECT_GE(schema::FindTable(t)->serialIdOffset, 0) << t;
  EXPECT_EQ(schema::FindTable(1)->serialIdOffset, 50);
  // An offset of -1 stands for a table without a serial id.
  EXPECT_EQ(schema::FindTable(18)->serialIdOffset, -1);
}

TEST(DayNumbers, FollowTheCalendar) {
  EXPECT_EQ(rec::DayNumber(2000, 1, 1), 109514);
  EXPECT_EQ(rec::DayNumber(2000, 3, 1) - rec::DayNumber(2000, 2, 28), 2);  // leap year
  EXPECT_EQ(rec::DayNumber(1900, 3, 1) - rec::DayNumber(1900, 2, 28), 1);  // not a leap year
  // An impossible date gives 0 and is not carried over into the next month, so 0 can serve as the
  // sign of a bad date.
  EXPECT_EQ(rec::DayNumber(2001, 2, 29), 0);
  EXPECT_EQ(rec::DayNumber(2001, 13, 1), 0);
  EXPECT_EQ(rec::DayNumber(2001, 1, 0), 0);
  // The range takes in 1900 and 2100, which are not leap years, and 2000, which is. Steps of 17
  // days land on changing days of the month without trying every date.
  for (int32_t day = rec::DayNumber(1899, 12, 1); day < rec::DayNumber(2101, 3, 1); day += 17) {
    int y = 0, m = 0, d = 0;
    ASSERT_TRUE(rec::CalendarDate(day, &y, &m, &d));
    ASSERT_EQ(rec::DayNumber(y, m, d), day);
  }
}

// The checks share one buffer and build on each other, so their order matters: each write leaves
// the bytes that later lines read.
TEST(Accessors, NeverReachPastTheBuffer) {
  uint8_t small[6] = {1, 2, 3, 4, 5, 6};
  // Bytes 3, 4, 5, 6 are read with the lowest first, which gives 0x06050403.
  EXPECT_EQ(rec::GetI32(small, 2), 0x06050403);
  EXPECT_EQ(rec::GetI32(small, 3), 0);  // would end past the buffer
  rec::SetI32(small, 4, -1);            // does not fit: nothing written
  EXPECT_EQ(small[4], 5);
  // Width 5 from offset 2 would end at 7, past the 6 bytes. Width 4 ends exactly at 6 and holds
  // "abc" with its zero.
  EXPECT_FALSE(rec::SetText(small, 2, 5, "ab"));
  EXPECT_TRUE(rec::SetText(small, 2, 4, "abc"));
  EXPECT_EQ(rec::GetText(small, 2, 4), "abc");
  EXPECT_FALSE(rec::SetText(small, 0, 3, "abcd"));  // cut to 2 characters and a zero
  EXPECT_EQ(rec::GetText(small, 0, 3), "ab");
  EXPECT_TRUE(rec::SetChars(small, 2, 4, "WXYZ"));  // all four bytes, no terminator
  EXPECT_EQ(rec::GetChars(small, 2, 4), "WXYZ");
  // Without a zero inside the field, GetText stops at the field's width.
  EXPECT_EQ(rec::GetText(small, 2, 4), "WXYZ");
}

}  // namespace
