// The patient viewer's own formats: patient list lines and the ids and
// names read back from them, ages, and postal codes under each convention.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "catalogue/records.h"
#include "viewer/viewer.h"

namespace {

using viewer::SearchMode;

// Input for one synthetic patient record. The cases fill it by position, so reordering or
// inserting a field shifts their values without necessarily failing to compile. The defaults
// describe a patient with no birthday, provider or chart number.
struct PatientFields {
  int32_t id = 0;
  int32_t familyId = 0;
  const char* last = "";
  const char* first = "";
  const char* middle = "";
  int32_t birthDate = 0;
  const char* provider = "";
  const char* chart = "";
  const char* social = "";
  // In name mode this picks the fourth column's text: 1 leaves it blank, 2 gives "(Non-Pat)" and 3
  // gives "(Inactive)".
  uint8_t status = 1;
  bool head = false;
};

// Builds the raw bytes that FormatPatientLine reads, using the catalogue's offsets and widths
// instead of a mirrored struct, so a layout change in the catalogue carries over to the tests.
std::vector<uint8_t> Patient(const PatientFields& f) {
  // Zero-filling first means that bytes no setter below touches have a known value.
  std::vector<uint8_t> r(pat::kSize, 0);
  rec::SetI32(r.data(), r.size(), pat::PatientId, f.id);
  rec::SetI32(r.data(), r.size(), pat::FamilyId, f.familyId);
  rec::SetText(r.data(), r.size(), pat::LastName, pat::LastNameWidth, f.last);
  rec::SetText(r.data(), r.size(), pat::FirstName, pat::FirstNameWidth, f.first);
  rec::SetText(r.data(), r.size(), pat::MiddleInitial, pat::MiddleInitialWidth, f.middle);
  rec::SetI32(r.data(), r.size(), pat::BirthDate, f.birthDate);
  rec::SetChars(r.data(), r.size(), pat::ProviderId, pat::ProviderIdWidth, f.provider);
  rec::SetText(r.data(), r.size(), pat::ChartNumber, pat::ChartNumberWidth, f.chart);
  rec::SetText(r.data(), r.size(), pat::SocialSecurityNo, pat::SocialSecurityNoWidth, f.social);
  rec::SetU8(r.data(), r.size(), pat::PatientStatus, f.status);
  rec::SetU8(r.data(), r.size(), pat::HeadOfHouseholdFlag, f.head ? 1 : 0);
  return r;
}

// One formatting case. The expected text is the whole line, including tabs and padding, because
// the id is found again by its position.
struct LineCase {
  const char* name;
  PatientFields patient;
  SearchMode mode;
  // When true, the fourth column shows "patient,family" ids and takes precedence over the status
  // text: the status 3 patient below gives "4,2", not "(Inactive)".
  bool idColumns;
  std::string expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. It makes a failure name the case; without it the parameter would be dumped as bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class PatientLine : public ::testing::TestWithParam<LineCase> {};

// Round trip: the formatted line must match exactly, and parsing that same line must return the id
// stored in the record.
TEST_P(PatientLine, ColumnsAndTheIdReadBack) {
  const LineCase& c = GetParam();
  std::vector<uint8_t> record = Patient(c.patient);
  std::string line = viewer::FormatPatientLine(record.data(), record.size(), c.mode, c.idColumns);
  EXPECT_EQ(line, c.expected);
  EXPECT_EQ(viewer::PatientIdOfLine(line), c.patient.id);
}

// Appears as 01/02/1950 in the birthday column. Cases that pass 0 instead expect ten blanks there,
// which keeps the later columns in place.
const int32_t kBirth = CSP_DateIn(1950, 1, 2);

// The id starts after 68 characters: marker and name take 27, birthday 10, provider 4, fourth
// column 11 and fixed blanks 12, plus four tabs. "Abernathy-Wellington, Bart" fills the
// 26-character name column exactly, so the cut moves nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatientLine,
    ::testing::Values(
        LineCase{"HeadOfHousehold",
                 {10, 10, "Smith", "John", "A", kBirth, "DDS1", "C010", "123456789", 1, true},
                 SearchMode::Name,
                 false,
                 "*Smith, John A             \t01/02/1950\tDDS1\t           "
                 "            \t10N"},
        LineCase{"InactiveWithoutBirthday",
                 {6, 6, "Diaz", "Luis", "", 0, "DDS2", "", "", 3, false},
                 SearchMode::Name,
                 false,
                 " Diaz, Luis                \t          \tDDS2\t(Inactive) "
                 "            \t6N"},
        LineCase{"NonPatient",
                 {5, 5, "Clark", "Eve", "", 0, "DDS1", "", "", 2, false},
                 SearchMode::Name,
                 false,
                 " Clark, Eve                \t          \tDDS1\t(Non-Pat)  "
                 "            \t5N"},
        // A name longer than its column is cut; the id is still read back.
        LineCase{"LongNameCut",
                 {123456, 7, "Abernathy-Wellington", "Bartholomew", "Q", kBirth, "HYG1", "", "", 1,
                  false},
                 SearchMode::Name,
                 false,
                 " Abernathy-Wellington, Bart\t01/02/1950\tHYG1\t           "
                 "            \t123456N"},
        LineCase{"ChartNumber",
                 {12, 12, "Smythe", "Karl", "", 0, "DDS1", "C012", "", 1, true},
                 SearchMode::Chart,
                 false,
                 "*Smythe, Karl              \t          \tDDS1\tC012       "
                 "            \t12C"},
        LineCase{"SocialSecurityNumber",
                 {12, 12, "Smythe", "Karl", "", 0, "DDS1", "C012", "100013332", 1, true},
                 SearchMode::SocialSecurity,
                 false,
                 "*Smythe, Karl              \t          \tDDS1\t100-01-3332"
                 "            \t12S"},
        LineCase{"PatientAndFamilyIds",
                 {4, 2, "Baker", "Lily", "", 0, "DDS1", "C004", "", 3, false},
                 SearchMode::Name,
                 true,
                 " Baker, Lily               \t          \tDDS1\t4,2        "
                 "            \t4N"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterised tests register as "Cases/PatientLine", so these plain tests can share the
// suite name without a fixture clash.
TEST(PatientLine, ShortOrEmptyLinesCarryNoId) {
  EXPECT_EQ(viewer::PatientIdOfLine(""), 0);
  // Only 23 characters, so the line ends before the id position; the digits of the date must not
  // be taken for an id.
  EXPECT_EQ(viewer::PatientIdOfLine(" Smith, John\t01/02/1950"), 0);
  // Long enough to reach the 56th character, but only blanks follow it, so this covers a missing
  // number rather than a short line.
  EXPECT_EQ(viewer::PatientIdOfLine(std::string(60, ' ')), 0);
}

// The first character is dropped whether it is "*" or a blank, and the name ends before the first
// tab. The later columns may be incomplete, as these inputs have no full line behind them.
TEST(PatientLine, TheNameColumnLosesTheMarkerAndTrailingBlanks) {
  EXPECT_EQ(viewer::NameOfLine("*Smith, John A             \t01/02/1950\t10N"), "Smith, John A");
  EXPECT_EQ(viewer::NameOfLine(" Baker, Ann                \t12/17/1976"), "Baker, Ann");
  EXPECT_EQ(viewer::NameOfLine(""), "");
}

// Both dates are day numbers from CSP_DateIn; a birth of 0 means no birth date is known.
struct AgeCase {
  const char* name;
  int32_t today;
  int32_t birth;
  int age;
};

class Age : public ::testing::TestWithParam<AgeCase> {};

TEST_P(Age, WholeYearsOnToday) {
  const AgeCase& c = GetParam();
  EXPECT_EQ(viewer::AgeOn(c.today, c.birth), c.age);
}

// The year difference drops by one until the birthday is reached: 2026 - 1976 is 50, but a day
// early gives 49. A 29 February birth counts as reached on 1 March of a common year, giving 47. A
// birth after today gives 0, not a negative age.
INSTANTIATE_TEST_SUITE_P(
    Cases, Age,
    ::testing::Values(
        AgeCase{"Birthday", CSP_DateIn(2026, 12, 16), CSP_DateIn(1975, 12, 16), 51},
        AgeCase{"DayBefore", CSP_DateIn(2026, 12, 16), CSP_DateIn(1976, 12, 17), 49},
        AgeCase{"EarlierMonth", CSP_DateIn(2026, 3, 1), CSP_DateIn(2000, 4, 1), 25},
        AgeCase{"LeapDayOnFirstOfMarch", CSP_DateIn(2027, 3, 1), CSP_DateIn(1980, 2, 29), 47},
        AgeCase{"NoBirthDate", CSP_DateIn(2026, 12, 16), 0, 0},
        AgeCase{"BornAfterToday", CSP_DateIn(2026, 12, 16), CSP_DateIn(2027, 1, 1), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty `shown` means the stored text was rejected, except for "ZipEmpty", where nothing was
// stored.
struct PostalCase {
  const char* name;
  int convention;
  const char* stored;
  const char* shown;
};

class PostalCode : public ::testing::TestWithParam<PostalCase> {};

TEST_P(PostalCode, ShownUnderItsConvention) {
  const PostalCase& c = GetParam();
  EXPECT_EQ(viewer::PostalCodeDisplay(c.stored, c.convention), c.shown);
}

// Length alone does not decide: "60601-1234" and "6060112345" both have ten characters, but only
// the first, with nine digits, is shown. Likewise "M5V 2T6" passes while "M5V2T6X", also seven
// long, does not. Extra blanks around the dash make the stored text too long even when the digits
// or letters would fit. Convention 2 leaves the text unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostalCode,
    ::testing::Values(PostalCase{"ZipNineDigits", 0, "606011234", "60601-1234"},
                      PostalCase{"ZipNineDigitsWithDash", 0, "60601-1234", "60601-1234"},
                      PostalCase{"ZipFiveDigits", 0, "62704", "62704"},
                      PostalCase{"ZipTenDigits", 0, "6060112345", ""},
                      PostalCase{"ZipStoredTooLong", 0, "60601 - 1234", ""},
                      PostalCase{"ZipEmpty", 0, "", ""},
                      PostalCase{"CanadianWithBlank", 1, "M5V 2T6", "M5V-2T6"},
                      PostalCase{"CanadianSevenCharacters", 1, "M5V2T6X", ""},
                      PostalCase{"CanadianStoredTooLong", 1, "M5V - 2T6", ""},
                      PostalCase{"AsStored", 2, "SW1A 1AA", "SW1A 1AA"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
