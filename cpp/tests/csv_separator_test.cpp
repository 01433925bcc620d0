#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quivera/csv_separator.hpp"

using namespace quivera::csv;

TEST(FieldCounts, QuotesLineBreaksAndBlankRecords) {
  struct Case {
    const char* head;
    char separator;
    bool cut;
    std::vector<std::size_t> counts;
  };
  const Case cases[] = {
      {"a,b\n1,2\n", ',', false, {2, 2}},
      {"a,b\r\n1,2\r\n3", ',', false, {2, 2, 1}},
      {"a,b\r1,2", ',', false, {2, 2}},
      {"a,b\n\n  \n1,2\n", ',', false, {2, 2}},                  // blank lines are skipped
      {"a,b\n\"x, y\",2\n", ',', false, {2, 2}},                 // a quoted separator
      {"a,b\n\"x\ny\",2\n", ',', false, {2, 2}},                 // a quoted line break
      {"a,b\n\"say \"\"hi, you\"\"\",2\n", ',', false, {2, 2}},  // doubled quotes
      {"a,b\nx\"y,z\n", ',', false, {2, 2}},                     // a quote inside a field is a character
      {"a\tb\n\t\n", '\t', false, {2, 2}},                       // tabs that separate are no blanks
      {"a,b\n1,2\n3,", ',', true, {2, 2}},                       // the cut record is left out
      {"a,b\n\"1,2\n3", ',', false, {2}},                        // an open quote runs to the end
  };
  for (const auto& c : cases) EXPECT_EQ(field_counts(c.head, c.separator, c.cut), c.counts) << c.head;
}

TEST(SeparatorInUse, MostRowsSplitLikeTheHeader) {
  struct Case {
    const char* name;
    std::string head;
    const char* used;
    std::optional<char> expected;
  };
  std::string twenty_rows = "city,price,stock\n";
  for (int i = 0; i < 20; ++i) twenty_rows += i == 7 ? "Rome\n" : "Paris,10,3\n";
  const Case cases[] = {
      {"semicolons", "invest;value;capital\n1;2,5;3\n", ",", ';'},
      {"a tab", "a\tb\n1\t2\n", ",", '\t'},
      {"a bar", "a|b\n1|2\n", ",", '|'},
      {"the separator used", "a;b\n1;2\n", ";", std::nullopt},
      {"a tab typed as a tab", "a\tb\n1\t2\n", "\t", std::nullopt},
      {"one column", "only\n1\n", ",", std::nullopt},
      {"one row without a comma among twenty", twenty_rows, ";", ','},
      {"prose with semicolons", "note; remark\nfine; no; more\ngood; bad; ugly\nok; yes; sure; maybe\n", ",",
       std::nullopt},
      {"a header and blank lines", "a;b\n\n\n", ",", ';'},
      {"rows all empty fields", "a;b\n\"\"\n\"\"\n", ",", std::nullopt},
      {"a header alone", "a;b;c", ",", ';'},
      {"a header alone split into more fields", "a,b;c;d\n", "|", ';'},
      {"a header alone without a separator", "note\n", ",", std::nullopt},
      {"more rows split alike win", "a;b,c\n1;2,3\n4;5\n7;8,9\n", "|", ';'},
      {"then more header fields", "a;b;c,d\n1;2;3,4\n", "|", ';'},
  };
  for (const auto& c : cases) EXPECT_EQ(separator_in_use(c.head, false, c.used), c.expected) << c.name;
  // A cut head that holds its header alone says nothing of the rows after it.
  EXPECT_EQ(separator_in_use("a;b;c\n1;2", true, ","), std::nullopt);
}

TEST(HoldsTheRowsJudged, TheHeaderAndTwentyCompleteRows) {
  const std::string header = std::string(70 * 1024, 'h') + ";x\n";
  std::string rows;
  for (int i = 0; i < 20; ++i) rows += "1;2\n";
  EXPECT_TRUE(holds_the_rows_judged(header + rows + "3"));
  EXPECT_FALSE(holds_the_rows_judged(header + rows.substr(0, rows.size() - 1)));  // the last row may go on
  EXPECT_FALSE(holds_the_rows_judged(header.substr(0, 64 * 1024)));               // a header cut short
  // A quoted line break ends no row: the header and 19 rows.
  EXPECT_FALSE(holds_the_rows_judged("a;b\n\"x\ny\";1\n" + rows.substr(8)));
}
