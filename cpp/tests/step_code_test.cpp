#include <gtest/gtest.h>

#include <stdexcept>

#include "quivera/step_code.hpp"

using namespace quivera::steps;

TEST(FillSlots, ValuesAreNotScannedAgain) {
  EXPECT_EQ(fill_slots("%s is %s", {"a%s", "b"}), "a%s is b");
  EXPECT_EQ(fill_slots("100% of %s", {"x"}), "100% of x");
  EXPECT_THROW(fill_slots("%s %s", {"x"}), std::invalid_argument);
}

TEST(JoinLeftToRight, WrapsEverythingBefore) {
  EXPECT_EQ(join_left_to_right({}, "(%s) %s"), "");
  EXPECT_EQ(join_left_to_right({"x"}, "(%s) %s"), "x");
  EXPECT_EQ(join_left_to_right({"x", "& (y)", "| (z)"}, "(%s) %s"), "((x) & (y)) | (z)");
  EXPECT_EQ(join_left_to_right({"", "and", "or"}, "%s %s"), "and or");
}

TEST(ConditionWithoutMissing, OnlyMaskedColumnsAreFilled) {
  EXPECT_EQ(condition_without_missing("c > 1", false), "c > 1");
  EXPECT_EQ(condition_without_missing("c > 1", true), "(c > 1).fillna(False)");
}

TEST(ConditionMayBeMissing, ComparisonsOnly) {
  EXPECT_TRUE(condition_may_be_missing("D[%s] > %s"));
  EXPECT_TRUE(condition_may_be_missing("D[%s] == True"));
  EXPECT_FALSE(condition_may_be_missing("D[%s].isna()"));
  EXPECT_FALSE(condition_may_be_missing("D[%s].notna()"));
  EXPECT_FALSE(condition_may_be_missing("D[%s].isin(%s)"));
  EXPECT_FALSE(condition_may_be_missing("D[%s].str.startswith(%s, na=False)"));
}

TEST(NullableIntegerName, Targets) {
  EXPECT_EQ(nullable_integer_name("int8"), "Int8");
  EXPECT_EQ(nullable_integer_name("uint64"), "UInt64");
  EXPECT_EQ(nullable_integer_name("float64"), "");
}

TEST(CastExpression, Table) {
  struct Case {
    std::string target;
    SourceKind source;
    bool exact;
    bool has_na;
    std::string options;
    std::string date_format;
    std::string expected;
  };
  const std::string c = "D['c']";
  const Case cases[] = {
      {"int64", SourceKind::integer, true, false, "", "", "D['c'].astype('int64')"},
      {"int64", SourceKind::floating, false, false, "", "", "D['c'].astype('Int64').astype('int64')"},
      {"int64", SourceKind::floating, false, true, "", "", "D['c'].astype('Int64')"},
      {"int64", SourceKind::text, false, false, "", "", "pd.to_numeric(D['c']).astype('Int64').astype('int64')"},
      {"int8", SourceKind::integer, false, false, "", "", "D['c'].astype('Int8').astype('int8')"},
      {"int64", SourceKind::datetime, false, false, "", "", "D['c'].astype('int64')"},
      {"int64", SourceKind::datetime, false, true, "", "", "D['c'].astype('int64').astype('Int64').mask(D['c'].isna())"},
      {"int32", SourceKind::timedelta, false, false, "", "", "D['c'].astype('int64').astype('Int32').astype('int32')"},
      {"uint16", SourceKind::integer, false, true, "", "", "D['c'].astype('UInt16')"},
      {"float64", SourceKind::integer, true, false, "", "", "D['c'].astype('float64')"},
      {"float32", SourceKind::text, false, true, "", "", "pd.to_numeric(D['c']).astype('float32')"},
      {"bool", SourceKind::floating, false, true, "", "", "D['c'].astype('boolean')"},
      {"bool", SourceKind::integer, false, false, "", "", "D['c'].astype(bool)"},
      {"bool", SourceKind::text, false, false, "", "", "D['c'].astype('boolean')"},
      {"string", SourceKind::datetime, false, false, "", "'%Y'", "D['c'].dt.strftime('%Y')"},
      {"string", SourceKind::datetime, false, false, "", "", "D['c'].astype('string')"},
      {"string", SourceKind::integer, false, false, "", "'%Y'", "D['c'].astype('string')"},
      {"category", SourceKind::text, false, false, "", "", "D['c'].astype('category')"},
      {"object", SourceKind::text, false, false, "", "", "D['c'].astype('object')"},
      {"datetime64[ns]", SourceKind::text, false, false, "", "", "pd.to_datetime(D['c'])"},
      {"datetime64[ns]", SourceKind::text, false, false, "format='%d'", "", "pd.to_datetime(D['c'], format='%d')"},
      {"timedelta64[ns]", SourceKind::text, false, false, "", "", "pd.to_timedelta(D['c'])"},
  };
  for (const auto& k : cases) {
    CastRequest r{k.target, c, k.source, k.exact, k.has_na, k.options, k.date_format};
    EXPECT_EQ(cast_expression(r), k.expected) << k.target;
  }
  EXPECT_THROW(cast_expression({"advanced section separator", c}), std::invalid_argument);
}
