/*
 * Checks the texts behind the library's message numbers: first that the numbers in use yield a
 * finished text, then the exact wording for chosen errors. A number is either a fixed one or a
 * base plus a table index, and an error and a file number are passed along to fill the text. The
 * error reports are compared as whole strings, so a change of wording has to be made here too.
 */
#include <string>
#include <vector>

#include "platform/csp/include/csp_internal.h"
#include "platform/csp/tests/test_support.h"

namespace {

// Every number the programs show.
std::vector<int> NumbersInUse() {
  std::vector<int> n = {3001, 3020, 3026, 3030, 3040, 3053, 3055, 3142, 3174, 3178, 3224, 3254,
                        3283, 6083, 9002, 9046, 9047, 9048, 9049, 9056, 3205, 3206, 3207, 3208};
  const int bases[] = {3062, 3086, 3109, 3132, 3155};
  // Five bases with 21 indexes give 105 numbers; the first base covers 3062 to 3084 without 3074
  // and 3078. 3142 (3132 + 10) and 3174 (3155 + 19) also stand in the list above, so they are
  // checked twice.
  for (int base : bases)
    for (int index = 0; index <= 22; ++index)
      if (index != 12 && index != 16) n.push_back(base + index);
  return n;
}

TEST(MessageTexts, EveryNumberInUseHasAText) {
  for (int number : NumbersInUse()) {
    auto text = csp::NumberedMessageText(number, 42, 19);
    ASSERT_TRUE(text.has_value()) << number;
    // A brace left in the text would mean a value was not filled in.
    EXPECT_EQ(text->find('{'), std::string::npos) << number << ": " << *text;
    EXPECT_GT(text->size(), 15u) << number;
  }
  EXPECT_FALSE(csp::NumberedMessageText(4711, 0, 0).has_value());
  EXPECT_FALSE(csp::HasNumberedMessage(3062 + 12));  // index 12 names no table
}

TEST(MessageTexts, ErrorReportsNameTheTableTheErrorAndTheFile) {
  // The table's name follows from the index in the number, not from the file number: index 4 gives
  // "patient" with file 19 as well as with file 18.
  struct Case {
    int number;
    long error, file;
    const char* expected;
  } cases[] = {
      {3062 + 4, 26, 19,
       "Could not open the patient table: the table is not open (error 26, file 19)."},
      {3155 + 10, 3, 44,
       "Could not write a record to the notes table: database engine error (error 3, file 44)."},
      {3155 + 4, 23, 18,
       "Could not write a record to the patient table: the change was refused, as the run has no "
       "snapshot (error 23, file 18)."},
      {3174, 42, 75,
       "Could not write a record to the guarantor aging table: the record is in use by another "
       "user (error 42, file 75)."},
      {3142, 101, 45,
       "Could not delete a record from the notes table: the record was not found (error 101, file "
       "45)."},
      {3109 + 21, 42, 282,
       "Could not lock a record of the claim table: the record is in use by another user (error "
       "42, file 282)."},
      {3086 + 22, 7, 150,
       "Could not close a table of the database: database engine error (error 7, file 150)."},
      {3206, 42, 0,
       "Could not lock the practice database: the record is in use by another user (error 42, file "
       "0)."},
      {3205, 12, 0,
       "Could not close the practice database: there is no database session (error 12, file 0)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csp::NumberedMessageText(c.number, c.error, c.file), c.expected) << c.number;
  }
}

TEST(MessageTexts, ValuesAreFilledIn) {
  // Here the second argument is a table number, not an error: 268 becomes both the name and the
  // number in brackets.
  EXPECT_EQ(csp::NumberedMessageText(9048, 268, 0),
            "The insurance plan table (table 268) is already open; it is used as it is.");
  auto t = csp::NumberedMessageText(3055, 160, 58);
  ASSERT_TRUE(t);
  EXPECT_NE(t->find("error 160, file 58"), std::string::npos);
  EXPECT_NE(t->find("changed while it was being read"), std::string::npos);
}

TEST(MessageTexts, TableNames) {
  EXPECT_EQ(csp::TableName(18), "patient");
  EXPECT_EQ(csp::TableName(262), "audit trail");
  EXPECT_EQ(csp::TableName(4711), "number 4711");
}

}  // namespace
