/*
 * Checks the helpers that write pandas code for type casts and joined conditions. cast_expression
 * chooses a conversion call from the target dtype, the source kind and the flags in a CastRequest.
 * The template fillers then place an already quoted column literal into code. cast_step_code turns
 * the finished expression into an assignment, copying the frame first when the result goes to
 * another name. The smaller helpers decide masking of NA comparison results, nullable integer
 * names, and which kind and target pairs convert.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quivera/step_code.hpp"

using namespace quivera::steps;

TEST(FillSlots, ValuesAreNotScannedAgain) {
  // Each %s takes the next value, and inserted text is not scanned again, so "a%s" stays literal.
  // A % not followed by s is kept, and fewer values than slots throws.
  EXPECT_EQ(fill_slots("%s is %s", {"a%s", "b"}), "a%s is b");
  EXPECT_EQ(fill_slots("100% of %s", {"x"}), "100% of x");
  EXPECT_THROW(fill_slots("%s %s", {"x"}), std::invalid_argument);
}

// The accumulated text and the next piece fill the pattern. So "x" and "& (y)" give "(x) & (y)",
// which then becomes the first slot for "| (z)". One piece comes back unchanged and no pieces give
// "". The last case shows that an empty first piece is dropped rather than formatted.
TEST(JoinLeftToRight, WrapsEverythingBefore) {
  EXPECT_EQ(join_left_to_right({}, "(%s) %s"), "");
  EXPECT_EQ(join_left_to_right({"x"}, "(%s) %s"), "x");
  EXPECT_EQ(join_left_to_right({"x", "& (y)", "| (z)"}, "(%s) %s"), "((x) & (y)) | (z)");
  EXPECT_EQ(join_left_to_right({"", "and", "or"}, "%s %s"), "and or");
}

TEST(ConditionWithoutMissing, OnlyMaskedColumnsAreFilled) {
  // Only a masked column gets .fillna(False) around the comparison.
  EXPECT_EQ(condition_without_missing("c > 1", false), "c > 1");
  EXPECT_EQ(condition_without_missing("c > 1", true), "(c > 1).fillna(False)");
}

TEST(ConditionMayBeMissing, ComparisonsOnly) {
  // Comparison templates may give NA. isna, notna, isin and startswith with na=False are expected
  // never to.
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

TEST(HasFormIn, KindsAndTargets) {
  using K = SourceKind;
  struct Case {
    K kind;
    const char* target;
    bool expected;
  };
  const Case cases[] = {
      {K::other, "string", true},
      {K::other, "category", true},
      {K::other, "int64", false},
      {K::other, "float64", false},
      {K::boolean, "uint8", true},
      {K::boolean, "datetime64[ns]", false},
      {K::datetime, "int32", true},
      {K::datetime, "float64", false},
      {K::datetime, "bool", false},
      {K::datetime, "timedelta64[ns]", false},
      {K::timedelta, "timedelta64[ns]", true},
      {K::integer, "datetime64[ns]", true},
      {K::text, "bool", true},
  };
  // The target name is streamed so a failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(has_form_in(c.kind, c.target), c.expected) << c.target;
}

TEST(CastExpression, Table) {
  struct Case {
    std::string target;
    SourceKind source;
    bool has_na;
    std::string options;
    std::string date_format;
    std::string category_values;
    std::string expected;
  };
  using K = SourceKind;
  // Each row gives, in order: target, source kind, whether NA exists, call options, date_format,
  // category_values, and the expected code. NA switches integer targets to the nullable name, so
  // float64 with NA cast to int64 writes astype('Int64'). A datetime with NA goes through int64,
  // Int64 and a mask so that NaT stays missing.
  const Case cases[] = {
      {"int64", K::integer, false, "", "", "", "D['c'].astype('int64')"},
      {"int64", K::floating, false, "", "", "", "D['c'].astype('int64')"},
      {"int64", K::floating, true, "", "", "", "D['c'].astype('Int64')"},
      {"int64", K::text, false, "", "", "", "pd.to_numeric(D['c']).astype('int64')"},
      // Exact integers with missing values: never through float64.
      {"int64", K::text, true, "", "", "", "pd.to_numeric(D['c'], dtype_backend='numpy_nullable').astype('Int64')"},
      {"int8", K::integer, false, "", "", "", "D['c'].astype('int8')"},
      {"uint16", K::integer, true, "", "", "", "D['c'].astype('UInt16')"},
      {"int64", K::datetime, false, "", "", "", "D['c'].astype('int64')"},
      {"int64", K::datetime, true, "", "", "", "D['c'].astype('int64').astype('Int64').mask(D['c'].isna())"},
      {"int8", K::datetime, true, "", "", "",
       "D['c'].astype('int64').astype('Int64').mask(D['c'].isna()).astype('Int8')"},
      {"int32", K::timedelta, false, "", "", "", "D['c'].astype('int64').astype('int32')"},
      {"int64", K::datetime, false, "", "", "datetime64[us]", "D['c'].astype('datetime64[us]').astype('int64')"},
      {"int8", K::integer, true, "", "", "Int64", "D['c'].astype('Int8')"},
      {"float64", K::integer, false, "", "", "", "D['c'].astype('float64')"},
      {"float32", K::text, true, "", "", "", "pd.to_numeric(D['c']).astype('float32')"},
      {"bool", K::floating, true, "", "", "", "D['c'].astype('boolean')"},
      {"bool", K::integer, false, "", "", "", "D['c'].astype(bool)"},
      {"bool", K::text, false, "", "", "", "D['c'].astype('boolean')"},
      {"string", K::datetime, false, "", "'%Y'", "", "D['c'].dt.strftime('%Y')"},
      {"string", K::datetime, false, "", "", "", "D['c'].astype('string')"},
      {"string", K::integer, false, "", "'%Y'", "", "D['c'].astype('string')"},
      {"category", K::text, false, "", "", "", "D['c'].astype('category')"},
      {"object", K::text, false, "", "", "", "D['c'].astype('object')"},
      {"datetime64[ns]", K::text, false, "", "", "", "pd.to_datetime(D['c'])"},
      {"datetime64[ns]", K::text, false, "format='%d'", "", "", "pd.to_datetime(D['c'], format='%d')"},
      {"timedelta64[ns]", K::text, false, "", "", "", "pd.to_timedelta(D['c'])"},
      // An integer category with missing values: its values first (pandas warns otherwise).
      {"timedelta64[ns]", K::integer, true, "", "", "Int64", "pd.to_timedelta(D['c'].astype('Int64'))"},
      {"timedelta64[ns]", K::timedelta, true, "", "", "timedelta64[us]", "pd.to_timedelta(D['c'])"},
      {"datetime64[ns]", K::datetime, false, "", "", "datetime64[us]", "pd.to_datetime(D['c'])"},
      // Numbers with a format are dates written as digits, read as text.
      {"datetime64[ns]", K::integer, false, "format='%Y%m%d'", "", "",
       "pd.to_datetime(D['c'].astype('string'), format='%Y%m%d')"},
      {"datetime64[ns]", K::floating, true, "format='%Y%m%d'", "", "",
       "pd.to_datetime(D['c'].astype('Int64').astype('string'), format='%Y%m%d')"},
      {"datetime64[ns]", K::integer, false, "", "", "", "pd.to_datetime(D['c'])"},
  };
  for (const auto& k : cases) {
    // The Case fields go into CastRequest by position, so their order must follow CastRequest's
    // members.
    CastRequest r{k.target, "D['c']", k.source, k.has_na, k.options, k.date_format, k.category_values};
    EXPECT_EQ(cast_expression(r), k.expected) << k.target << " " << k.expected;
  }
  // A target name that is not a dtype is refused with invalid_argument.
  EXPECT_THROW(cast_expression({"advanced section separator", "D['c']"}), std::invalid_argument);
  // Empty and blank text is missing, as pandas reads "" but not " ".
  for (const char* target : {"datetime64[ns]", "timedelta64[ns]"}) {
    // With has_blank_text, cells that are empty or hold only spaces are masked to missing before
    // parsing. Dates and durations are treated alike.
    CastRequest blanks{target, "D['c']", K::text};
    blanks.has_blank_text = true;
    EXPECT_EQ(cast_expression(blanks), std::string(target[0] == 'd' ? "pd.to_datetime(" : "pd.to_timedelta(") +
                                           "D['c'].mask(D['c'].str.strip().eq('').fillna(False)))");
  }
  // half_floats adds a float32 step before category but not before object.
  CastRequest half{"category", "D['c']", K::floating};
  half.half_floats = true;
  EXPECT_EQ(cast_expression(half), "D['c'].astype('float32').astype('category')");
  half.target = "object";
  EXPECT_EQ(cast_expression(half), "D['c'].astype('object')");
}

TEST(FillCodeTemplate, ColumnGoesInAsALiteral) {
  // The column literal arrives already quoted, so the template's own quotes around %s are dropped:
  // 'c' stays 'c', and a double-quoted or numeric literal fits as well. %% becomes %, and an
  // options value without its own slot is not used. A template with no slot, or with more slots
  // than values, throws.
  EXPECT_EQ(fill_code_template("D['%s'].astype('uint8'%s)", "'c'", ""), "D['c'].astype('uint8')");
  EXPECT_EQ(fill_code_template("D['%s'].astype('uint8'%s)", "\"O'Brien\"", ""), "D[\"O'Brien\"].astype('uint8')");
  EXPECT_EQ(fill_code_template("D['%s'].astype('uint8'%s)", "0", ""), "D[0].astype('uint8')");
  EXPECT_EQ(fill_code_template("pd.to_datetime(D[%s], %s)", "'c'", "format='%Y'"),
            "pd.to_datetime(D['c'], format='%Y')");
  EXPECT_EQ(fill_code_template("D['%s'].dt.strftime('%%Y')", "'c'", "x"), "D['c'].dt.strftime('%Y')");
  EXPECT_THROW(fill_code_template("TO BE OVERRIDEN", "'c'", ""), std::invalid_argument);
  EXPECT_THROW(fill_code_template("%s %s %s", "'c'", ""), std::invalid_argument);
  // fill_literal_slots fills one literal per slot, with the same quote handling and %% rule.
  EXPECT_EQ(fill_literal_slots("D['%s'] = D['%s'].dt.year", {"'d_year'", "\"O'd\""}),
            "D['d_year'] = D[\"O'd\"].dt.year");
  EXPECT_EQ(fill_literal_slots("D[%s] = D[%s] %% 7", {"0", "1"}), "D[0] = D[1] % 7");
  EXPECT_THROW(fill_literal_slots("%s %s %s", {"'a'", "'b'"}), std::invalid_argument);
}

TEST(CastExpression, TextWithNumberCellsIsReadAsTextWithAFormat) {
  // Text that also holds number cells goes through astype('string') only when a format is given.
  // Without one, the column is parsed as it is.
  CastRequest request;
  request.target = "datetime64[ns]";
  request.column = "D['c']";
  request.source = SourceKind::text;
  request.has_number_cells = true;
  EXPECT_EQ(cast_expression(request), "pd.to_datetime(D['c'])");
  request.options = "format='%Y%m%d'";
  EXPECT_EQ(cast_expression(request), "pd.to_datetime(D['c'].astype('string'), format='%Y%m%d')");
}

TEST(CastStepCode, AssignsTheResultFrame) {
  // The CastStep fields are the frame, result frame, source column, target literal, expression and
  // a type label. Without a result_frame the target column of D is assigned. With one, D is copied
  // first. An empty expression writes only the copy and a comment that names the type label. That
  // copy goes onto D itself when no result frame is given.
  CastStep step{"D", "", "D['c']", "'c'", "D['c'].astype('int8')", "Integer (8-bit)"};
  EXPECT_EQ(cast_step_code(step), "D['c'] = D['c'].astype('int8')");
  step.target_column = "\"O'Brien\"";
  EXPECT_EQ(cast_step_code(step), "D[\"O'Brien\"] = D['c'].astype('int8')");
  step.result_frame = "N";
  EXPECT_EQ(cast_step_code(step), "N = D.copy()\nN[\"O'Brien\"] = D['c'].astype('int8')");
  step.expression = "";
  EXPECT_EQ(cast_step_code(step),
            "N = D.copy()  # D['c'] stays as it was: its values do not all convert to Integer (8-bit)");
  step.result_frame = "";
  EXPECT_EQ(cast_step_code(step),
            "D = D.copy()  # D['c'] stays as it was: its values do not all convert to Integer (8-bit)");
}
