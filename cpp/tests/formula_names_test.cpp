/*
 * Tests rewrite_column_names, which replaces each listed column name found in a formula with the
 * reference at the same index. A helper makes every reference R(name). One table covers quoted
 * strings, numbers, dotted attributes, names with spaces or accents, keywords and an empty name. A
 * second test checks that names sharing a prefix, such as c1 and c11, are each replaced whole.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "quivera/formula_names.hpp"

using quivera::formula::rewrite_column_names;

namespace {

// References look like R(name) so expectations stay readable.
std::string rewrite(std::string_view formula, std::vector<std::string> names) {
  std::vector<std::string> references;
  for (const auto& name : names) references.push_back("R(" + name + ")");
  // names and references are parallel lists: references[i] replaces names[i].
  return rewrite_column_names(formula, names, references);
}

}  // namespace

TEST(RewriteColumnNames, Cases) {
  struct Case {
    std::string formula;
    std::vector<std::string> names;  // longest first, as callers pass them
    std::string expected;
  };
  // Across these cases a name is replaced only as a whole token outside quotes: Age inside Age2 or
  // 'Age' stays, a.b does not match axb, and age does not match Age.
  const Case cases[] = {
      {"Age + Age2 + 'Age'", {"Age2", "Age"}, "R(Age) + R(Age2) + 'Age'"},
      {"Age2 * 2", {"Age2", "Age"}, "R(Age2) * 2"},
      {"abs(b)", {"a"}, "abs(b)"},
      {"fare.mean() + a", {"fare", "mean", "a"}, "R(fare).mean() + R(a)"},
      {"age", {"Age"}, "age"},
      {"price (usd) * 2", {"price (usd)"}, "R(price (usd)) * 2"},
      {"axb", {"a.b"}, "axb"},
      {"a.b + 1", {"a.b"}, "R(a.b) + 1"},
      {"first name + ' ' + last name", {"first name", "last name"}, "R(first name) + ' ' + R(last name)"},
      {"'my Age' + \"Age\"", {"Age"}, "'my Age' + \"Age\""},
      {"'it\\'s Age' + Age", {"Age"}, "'it\\'s Age' + R(Age)"},
      {"", {"A"}, ""},
      {"A + PLACEHOLDER_1 + B1", {"PLACEHOLDER_1", "B1", "A", "1"}, "R(A) + R(PLACEHOLDER_1) + R(B1)"},
      {"x + 1", {"1", "x"}, "R(x) + 1"},
      // Numbers are never columns, even where columns are named like them.
      {"0 > 1", {"0", "1"}, "0 > 1"},
      {"0.5 + .5 + 1e-3 + 2j + 0x1F + 1_000",
       {"0", "5", "1", "2", "3", "1_000"},
       "0.5 + .5 + 1e-3 + 2j + 0x1F + 1_000"},
      {"2020_sales * 2", {"2020_sales", "2"}, "R(2020_sales) * 2"},
      {"a1 + b", {"1", "a1", "b"}, "R(a1) + R(b)"},
      {"f'{Age}' + b'Age' + '''Age''' + Age", {"Age"}, "f'{Age}' + b'Age' + '''Age''' + R(Age)"},
      {"a\\b * 2", {"a\\b"}, "R(a\\b) * 2"},
      {"café + caféine", {"caféine", "café"}, "R(café) + R(caféine)"},
      {"x + 'unterminated", {"x"}, "R(x) + 'unterminated"},
      {"x+y", {"", "x"}, "R(x)+y"},
      {"x == True or y is None or z != False",
       {"True", "None", "False", "x", "y", "z"},
       "R(x) == True or R(y) is None or R(z) != False"},
      {"Trueness + None_count + x.True", {"Trueness", "None_count", "True"}, "R(Trueness) + R(None_count) + x.True"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.formula, c.names), c.expected) << c.formula;
}

// Twelve names, c0 to c11, are built, so c1 is a prefix of c10 and c11 and each must still map to
// its own reference.
TEST(RewriteColumnNames, ElevenNamesStayApart) {
  std::vector<std::string> names;
  std::string formula, expected;
  for (int i = 0; i < 12; ++i) {
    names.push_back("c" + std::to_string(i));
    formula += (i ? " + c" : "c") + std::to_string(i);
    expected += (i ? " + R(c" : "R(c") + std::to_string(i) + ")";
  }
  // Longest first, as callers pass names; stable_sort gives c10, c11, c0 ... c9.
  std::stable_sort(names.begin(), names.end(), [](auto& a, auto& b) { return a.size() > b.size(); });
  EXPECT_EQ(rewrite(formula, names), expected);
}
