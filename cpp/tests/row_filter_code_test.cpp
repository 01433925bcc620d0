/*
 * Checks how row filters become pandas code and an HTML description. condition_texts fills one
 * Condition's code and description templates. row_texts puts a joined row's connector in front of
 * its parenthesized condition. row_filter_texts joins every row left to right and wraps the result
 * in a keep or drop statement. The helpers below build Conditions with a quoted column literal, so
 * each expectation shows only what templates, connectors and the missing-value mask change.
 */
#include <gtest/gtest.h>

#include "quivera/row_filter_code.hpp"

using namespace quivera::row_filter;

namespace {

// The code column is the name in single quotes and the HTML column is the bare name. Values
// default to none, which fits templates whose only %s is the column.
Condition condition(std::string column, std::string code_template, std::string description_template,
                    std::vector<std::string> code_values = {}, std::vector<std::string> description_values = {}) {
  Condition c;
  c.column_code = "'" + column + "'";
  c.column_html = column;
  c.code_template = std::move(code_template);
  c.description_template = std::move(description_template);
  c.code_values = std::move(code_values);
  c.description_values = std::move(description_values);
  return c;
}

// A row after the first needs a code connector such as "&" or "|" and a label that the description
// shows in bold.
Condition joined(Condition c, std::string connector, std::string label) {
  c.connector = std::move(connector);
  c.connector_label = std::move(label);
  return c;
}

// A masked column makes comparison conditions gain a fillna in the cases below, while tests that
// are never NA stay unchanged.
Condition masked(Condition c) {
  c.column_has_masked_missing = true;
  return c;
}

const Condition kMissing = condition("age", "DF_OLD[%s].isna()", "%s is missing");
const Condition kLess = condition("age", "DF_OLD[%s] < %s", "%s < %s", {"DF_OLD['fare'] * 2"}, {"fare * 2"});
const Condition kStarts =
    condition("name", "DF_OLD[%s].str.startswith(%s, na=False)", "%s starts with %s", {"'DF_OLD'"}, {"DF_OLD"});
const Condition kIsIn =
    condition("cat", "DF_OLD[%s].isin(%s)", "%s is one of: %s", {"[pd.Period('2020-01', freq='M')]"}, {"2020-01"});

}  // namespace

TEST(RowFilterCode, Conditions) {
  struct Case {
    Condition condition;
    std::string code, description;
  };
  // The first %s of each template takes the column, and each later %s takes the next value in
  // order. For example, kLess gives "DF_OLD['age'] < DF_OLD['fare'] * 2". A "!=" condition gets
  // fillna(True) and a note whether or not the column is masked.
  const Case cases[] = {
      {kMissing, "DF_OLD['age'].isna()", "age is missing"},
      {kLess, "DF_OLD['age'] < DF_OLD['fare'] * 2", "age < fare * 2"},
      // A comparison on a nullable column is NA where the column is: false then.
      {masked(kLess), "(DF_OLD['age'] < DF_OLD['fare'] * 2).fillna(False)", "age < fare * 2"},
      // "!=" on a nullable column: NA is unequal to the value, as NaN is.
      {masked(condition("age", "DF_OLD[%s] != %s", "%s != %s", {"3"}, {"3"})), "(DF_OLD['age'] != 3).fillna(True)",
       "age != 3 (a missing value counts as not equal)"},
      {condition("age", "DF_OLD[%s] != %s", "%s != %s", {"3"}, {"3"}), "(DF_OLD['age'] != 3).fillna(True)",
       "age != 3 (a missing value counts as not equal)"},
      // Tests that are never NA stay as they are.
      {masked(kMissing), "DF_OLD['age'].isna()", "age is missing"},
      {masked(kStarts), "DF_OLD['name'].str.startswith('DF_OLD', na=False)", "name starts with DF_OLD"},
      {masked(kIsIn), "DF_OLD['cat'].isin([pd.Period('2020-01', freq='M')])", "cat is one of: 2020-01"},
      // A value holding "%s" is copied, never filled.
      {condition("t", "DF_OLD[%s] == %s", "%s == %s", {"'%s'"}, {"%s"}), "DF_OLD['t'] == '%s'", "t == %s"},
  };
  for (const auto& c : cases) {
    Texts texts = condition_texts(c.condition);
    EXPECT_EQ(texts.code, c.code);
    EXPECT_EQ(texts.description, c.description);
  }
}

TEST(RowFilterCode, RowsJoinFromLeftToRight) {
  struct Case {
    std::vector<Condition> rows;
    bool keep;
    std::string code, description;
  };
  // The three-row case groups the first two rows in their own parentheses before the "|" row
  // joins, so rows combine strictly left to right. An empty row list still writes the statement,
  // with an empty selector.
  const Case cases[] = {
      {{kMissing}, true, "DF_NEW = DF_OLD.loc[DF_OLD['age'].isna()]", "<b>Keep rows</b> where age is missing"},
      {{kMissing}, false, "DF_NEW = DF_OLD.loc[~(DF_OLD['age'].isna())]", "<b>Drop rows</b> where age is missing"},
      {{kMissing, joined(kStarts, "&", "and"), joined(kIsIn, "|", "or")},
       true,
       "DF_NEW = DF_OLD.loc[((DF_OLD['age'].isna()) & (DF_OLD['name'].str.startswith('DF_OLD', na=False))) | "
       "(DF_OLD['cat'].isin([pd.Period('2020-01', freq='M')]))]",
       "<b>Keep rows</b> where ((age is missing) <b>and</b> (name starts with DF_OLD)) <b>or</b> (cat is one of: "
       "2020-01)"},
      {{}, true, "DF_NEW = DF_OLD.loc[]", "<b>Keep rows</b> where "},
  };
  for (const auto& c : cases) {
    Texts texts = row_filter_texts({c.rows, c.keep});
    EXPECT_EQ(texts.code, c.code);
    EXPECT_EQ(texts.description, c.description);
  }
  // A lone joined row renders as its connector followed by its parenthesized condition.
  EXPECT_EQ(row_texts(joined(kMissing, "|", "or")).code, "| (DF_OLD['age'].isna())");
  EXPECT_EQ(row_texts(joined(kMissing, "|", "or")).description, "<b>or</b> (age is missing)");
}

TEST(RowFilterCode, TooFewValuesForTheTemplateAreRefused) {
  // The template has two slots and the condition has no values, so condition_texts throws
  // invalid_argument instead of leaving a slot unfilled.
  EXPECT_THROW(condition_texts(condition("a", "DF_OLD[%s] < %s", "%s < %s")), std::invalid_argument);
}
