/*
 * These tests pin the exact pandas source text and HTML descriptions that the step builders of
 * quivera/value_code.hpp produce. They cover replace, mask/where, fillna, factorize, get_dummies,
 * free Python code and formula columns, plus the nullable dtype mapping. Requests are filled
 * positionally and compared character for character, so any change in quoting, spacing or line
 * order of the emitted code shows up here. Several loops also check that substitute_step's code
 * ends with substitute_call's fragment, which keeps the two functions in step.
 */
#include <gtest/gtest.h>

#include "quivera/value_code.hpp"

using namespace quivera::steps;

// SubstituteRequest's positional fields here are frame, column code, column html, find code, find
// html, replace code and replace html. An empty column code selects the whole frame, and the
// description then says "in all columns".
TEST(SubstituteStep, OneColumnOrAll) {
  struct Case {
    SubstituteRequest request;
    const char* code;
    const char* description;
  };
  // The third case shows that empty find and replace html pass through as they are, leaving two
  // spaces in the description. It also shows that a bare column code 0 stays unquoted in code but
  // is quoted as '0' in the description.
  const Case cases[] = {
      {{"DF_OLD", "'city'", "city", "'NY'", "NY", "'New York'", "New York"},
       "DF_OLD['city'] = DF_OLD['city'].replace('NY', 'New York')",
       "<b>Replace</b> NY with New York in 'city'"},
      {{"DF_OLD", "", "", "np.nan", "missing value", "0", "0"},
       "DF_OLD = DF_OLD.replace(np.nan, 0)",
       "<b>Replace</b> missing value with 0 in all columns"},
      {{"DF_OLD", "0", "0", "''", "", "''", ""},
       "DF_OLD[0] = DF_OLD[0].replace('', '')",
       "<b>Replace</b>  with  in '0'"},
  };
  // The eighth positional field lands between the column and .replace, the way prepare does below.
  SubstituteRequest missing{"DF_OLD", "'n'", "n", "2", "2", "np.nan", "missing value", ".astype('Int64')"};
  EXPECT_EQ(substitute_step(missing).code, "DF_OLD['n'] = DF_OLD['n'].astype('Int64').replace(2, np.nan)");
  // substitute_call returns only the .replace(find, replace) fragment, without the preparation.
  EXPECT_EQ(substitute_call(missing), ".replace(2, np.nan)");
  for (const auto& c : cases) {
    auto text = substitute_step(c.request);
    EXPECT_EQ(text.code, c.code);
    // Each generated statement must end with the call fragment, so callers may rely on the replace
    // coming last.
    EXPECT_TRUE(text.code.ends_with(substitute_call(c.request)));
    EXPECT_EQ(text.description, c.description);
  }
  // A column is prepared for the replacement first: a new category, a
  // nullable twin over all columns.
  SubstituteRequest category{"DF_OLD", "'r'", "r", "'USA'", "USA", "'US'", "US"};
  category.prepare = ".cat.add_categories(['US'])";
  EXPECT_EQ(substitute_step(category).code,
            "DF_OLD['r'] = DF_OLD['r'].cat.add_categories(['US']).replace('USA', 'US')");
  // Over all columns, each prepared column becomes its own assignment line, in the order given,
  // before the frame-wide replace.
  SubstituteRequest all{"DF_OLD", "", "", "1", "1", "np.nan", "missing value"};
  all.prepared_columns = {{"'a'", ".astype('Int64')"}, {"'b'", ".astype('boolean')"}};
  EXPECT_EQ(substitute_step(all).code,
            "DF_OLD['a'] = DF_OLD['a'].astype('Int64')\nDF_OLD['b'] = DF_OLD['b'].astype('boolean')\n"
            "DF_OLD = DF_OLD.replace(1, np.nan)");
}

// A finish fragment follows the replace, so the old category is dropped only after its values have
// been rewritten.
TEST(SubstituteStep, ReplacedCategoryLeavesTheCategories) {
  struct Case {
    SubstituteRequest request;
    const char* code;
  };
  SubstituteRequest one{"DF_OLD", "'r'", "r", "'Americas'", "Americas", "'America'", "America"};
  one.prepare = ".cat.add_categories(['America'])";
  one.finish = ".cat.remove_categories(['Americas'])";
  // A finish works without a prepare: here the replacement value 4 is already a category, so only
  // 8 is removed.
  SubstituteRequest into_existing{"DF_OLD", "'c'", "c", "8", "8", "4", "4"};
  into_existing.finish = ".cat.remove_categories([8])";
  SubstituteRequest all{"DF_OLD", "", "", "'a'", "a", "'b'", "b"};
  all.prepared_columns = {{"'r'", ".cat.add_categories(['b'])"}};
  // Finished columns become assignment lines after the frame-wide replace, mirroring
  // prepared_columns before it.
  all.finished_columns = {{"'r'", ".cat.remove_categories(['a'])"}, {"'s'", ".cat.remove_categories(['a'])"}};
  // The finish of one column has no place over all columns.
  SubstituteRequest all_without_finish{"DF_OLD", "", "", "1", "1", "2", "2"};
  // A single-column finish is dropped entirely when the column code is empty, as the expected
  // one-line code shows.
  all_without_finish.finish = ".cat.remove_categories([1])";
  const Case cases[] = {
      {one,
       "DF_OLD['r'] = DF_OLD['r'].cat.add_categories(['America']).replace('Americas', 'America')"
       ".cat.remove_categories(['Americas'])"},
      {into_existing, "DF_OLD['c'] = DF_OLD['c'].replace(8, 4).cat.remove_categories([8])"},
      {all,
       "DF_OLD['r'] = DF_OLD['r'].cat.add_categories(['b'])\n"
       "DF_OLD = DF_OLD.replace('a', 'b')\n"
       "DF_OLD['r'] = DF_OLD['r'].cat.remove_categories(['a'])\n"
       "DF_OLD['s'] = DF_OLD['s'].cat.remove_categories(['a'])"},
      {all_without_finish, "DF_OLD = DF_OLD.replace(1, 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substitute_step(c.request).code, c.code);
    // The call fragment is the same with or without prepare and finish, since it is built from
    // find_code and replace_code alone.
    EXPECT_EQ(substitute_call(c.request), ".replace(" + c.request.find_code + ", " + c.request.replace_code + ")");
  }
}

TEST(AssignValuesStep, MaskWithAndWithoutElse) {
  // Positional fields: frame, column code, column html, condition code C, condition html D, value
  // code and value html. mask writes the value where C holds.
  AssignValuesRequest request{"DF_OLD", "'price'", "price", "C", "D", "'cheap'", "cheap"};
  auto one = assign_values_step(request);
  EXPECT_EQ(one.code, "DF_OLD['price'] = DF_OLD['price'].mask(C, 'cheap')");
  EXPECT_EQ(one.description, "<b>Set values</b> of price to cheap where D");
  // a value that reads the condition's rows itself
  request.names_condition = true;
  EXPECT_EQ(assign_values_step(request).code,
            "tmp_condition = C\nDF_OLD['price'] = DF_OLD['price'].mask(tmp_condition, 'cheap')");
  // has_else appends .where(tmp_condition, else): rows outside the condition take the else value,
  // and the description gains "and otherwise to ...".
  request.has_else = true;
  request.else_code = "0";
  request.else_html = "0";
  auto both = assign_values_step(request);
  EXPECT_EQ(both.code,
            "tmp_condition = C\n"
            "DF_OLD['price'] = DF_OLD['price'].mask(tmp_condition, 'cheap').where(tmp_condition, 0)");
  EXPECT_EQ(both.description, "<b>Set values</b> of price to cheap where D and otherwise to 0");
  // nullable_type inserts astype before mask, so the column can hold the new values first.
  request.nullable_type = "UInt8";
  EXPECT_EQ(assign_values_step(request).code,
            "tmp_condition = C\n"
            "DF_OLD['price'] = DF_OLD['price'].astype('UInt8').mask(tmp_condition, 'cheap').where(tmp_condition, 0)");
  // A step that changes the column's type says so.
  request.new_type = "UInt8";
  EXPECT_EQ(assign_values_step(request).description,
            "<b>Set values</b> of price to cheap where D and otherwise to 0, turning <b>price</b> into <b>UInt8</b>");
}

TEST(SubstituteStep, TellsTheColumnsItRetypes) {
  SubstituteRequest one{"DF_OLD", "'n'", "n", "1", "1", "1.5", "1.5"};
  one.prepare = ".astype('float64')";
  // retyped pairs a column html name with its new dtype for the description. The code still comes
  // from prepare alone.
  one.retyped = {{"n", "float64"}};
  EXPECT_EQ(substitute_step(one).code, "DF_OLD['n'] = DF_OLD['n'].astype('float64').replace(1, 1.5)");
  EXPECT_EQ(substitute_step(one).description, "<b>Replace</b> 1 with 1.5 in 'n', turning <b>n</b> into <b>float64</b>");
  SubstituteRequest all{"DF_OLD", "", "", "1", "1", "np.nan", "missing value"};
  // Several retyped columns are joined with " and " after a single "turning".
  all.retyped = {{"a", "Int64"}, {"b", "boolean"}};
  EXPECT_EQ(substitute_step(all).description,
            "<b>Replace</b> 1 with missing value in all columns, turning <b>a</b> into <b>Int64</b> and <b>b</b> into "
            "<b>boolean</b>");
}

// fill_missing_code always emits two lines: the new frame is a copy of the old one, then the
// selected columns are reassigned from the chosen fill.
TEST(FillMissing, EveryStrategy) {
  using Strategy = FillMissingRequest::Strategy;
  struct Case {
    FillMissingRequest request;
    const char* filled;  // the second line, after "DF_NEW[['a', 'b']] = "
  };
  const std::string columns = "['a', 'b']";
  const Case cases[] = {
      {{"DF_OLD", "DF_NEW", columns, Strategy::constant, "{'a': 0, 'b': 'x'}"},
       "DF_NEW[['a', 'b']].fillna({'a': 0, 'b': 'x'})"},
      {{"DF_OLD", "DF_NEW", columns, Strategy::mean}, "DF_NEW[['a', 'b']].fillna(DF_NEW[['a', 'b']].mean())"},
      {{"DF_OLD", "DF_NEW", columns, Strategy::median}, "DF_NEW[['a', 'b']].fillna(DF_NEW[['a', 'b']].median())"},
      {{"DF_OLD", "DF_NEW", columns, Strategy::mode}, "DF_NEW[['a', 'b']].fillna(DF_NEW[['a', 'b']].mode().iloc[0])"},
      {{"DF_OLD", "DF_NEW", columns, Strategy::ffill}, "DF_NEW[['a', 'b']].ffill()"},
      {{"DF_OLD", "DF_NEW", columns, Strategy::bfill, "", "{'a': 'float32'}", "{'a': 'float16'}"},
       "DF_NEW[['a', 'b']].astype({'a': 'float32'}).bfill().astype({'a': 'float16'})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_missing_code(c.request), "DF_NEW = DF_OLD.copy()\nDF_NEW[['a', 'b']] = " + std::string(c.filled));
  }
}

// Column fields are source code, target code and html name. The following fields are the sort flag
// and the code written for missing values.
TEST(CategoryCodesStep, Table) {
  using Column = CategoryCodesRequest::Column;
  struct Case {
    CategoryCodesRequest request;
    const char* code;
  };
  const Case cases[] = {
      {{"DF_OLD", {}, false, -1}, ""},
      {{"DF_OLD", {Column{"'city'", "'city_label'", "city"}, Column{"'seg'", "'seg_label'", "seg"}}, false, -1},
       "DF_OLD['city_label'] = DF_OLD['city'].factorize(sort=False)[0]\n"
       "DF_OLD['seg_label'] = DF_OLD['seg'].factorize(sort=False)[0]"},
      {{"DF_OLD", {Column{"0", "0", "0"}}, true, 7},
       "DF_OLD[0] = DF_OLD[0].factorize(sort=True)[0]\n"
       "DF_OLD[0] = DF_OLD[0].replace(-1, 7)"},
  };
  for (const auto& c : cases) EXPECT_EQ(category_codes_step(c.request).code, c.code);
  // The description joins the columns' html names with ", ".
  EXPECT_EQ(category_codes_step(cases[1].request).description, "<b>Category codes</b> of city, seg");
}

TEST(IndicatorColumnsStep, FlagsAndOrder) {
  // Column codes go verbatim into the list, including a double-quoted name holding a quote. The
  // html names go into the description already escaped.
  IndicatorColumnsRequest request{"DF_OLD", {"'segment'", "\"O'B\""}, {"segment", "O&#x27;B"}, false, false};
  auto text = indicator_columns_step(request);
  EXPECT_EQ(text.code,
            "DF_OLD = pd.get_dummies(DF_OLD, columns=['segment', \"O'B\"], drop_first=False, dummy_na=False)");
  EXPECT_EQ(text.description, "<b>OneHotEncode column(s)</b> segment, O&#x27;B");
  request.drop_first = request.missing_indicator = true;
  // Clearing the columns still yields a call with columns=[], and both flags render as Python
  // True.
  request.columns.clear();
  EXPECT_EQ(indicator_columns_step(request).code,
            "DF_OLD = pd.get_dummies(DF_OLD, columns=[], drop_first=True, dummy_na=True)");
}

TEST(FreeCodeStep, ExpressionOrStatements) {
  const char* tmpl = "<b>Python code:</b> <code>%s</code>";
  // In expression mode the surrounding whitespace and newlines are stripped and the result is
  // assigned to the frame.
  auto expression = free_code_step({"DF_OLD", "\n  df[df['a'] < 2]  \n", true, tmpl, "df[df[&#x27;a&#x27;] &lt; 2]"});
  EXPECT_EQ(expression.code, "DF_OLD = df[df['a'] < 2]");
  EXPECT_EQ(expression.description, "<b>Python code:</b> <code>df[df[&#x27;a&#x27;] &lt; 2]</code>");
  // In statement mode the text passes through unchanged, with no assignment added.
  auto statements = free_code_step({"DF_OLD", "df['b'] = 1\ndf = df.head()", false, tmpl, "x"});
  EXPECT_EQ(statements.code, "df['b'] = 1\ndf = df.head()");
  // A comment or a line break keeps the expression inside parentheses.
  auto commented = free_code_step({"DF_OLD", "# young ones\ndf[df['a'] < 2]  # here\n", true, tmpl, "x"});
  // The closing parenthesis goes on a new line because a trailing # comment would otherwise
  // swallow it.
  EXPECT_EQ(commented.code, "DF_OLD = (\n# young ones\ndf[df['a'] < 2]  # here\n)");
}

TEST(ExpressionStep, AssignsTheRewrittenFormula) {
  // Fields are new column code, new column html, the rewritten formula code and the formula as the
  // user typed it, which the description quotes.
  auto text = expression_step({"DF_OLD", "\"it's\"", "it&#x27;s", "DF_OLD['a'] + 1", "a + 1"});
  EXPECT_EQ(text.code, "DF_OLD[\"it's\"] = DF_OLD['a'] + 1");
  EXPECT_EQ(text.description, "<b>Create new column</b> it&#x27;s from formula 'a + 1'");
}

TEST(NullableTwin, NumpyIntegersAndBool) {
  // Numpy integer and bool dtypes map to pandas' nullable twins. Types that are already nullable,
  // and floats, map to the empty string.
  const std::pair<const char*, const char*> twins[] = {
      {"int64", "Int64"}, {"uint16", "UInt16"}, {"bool", "boolean"}, {"Int64", ""}, {"float64", ""}};
  // Streaming dtype into the assertion names the failing case in the test output.
  for (const auto& [dtype, twin] : twins) EXPECT_EQ(nullable_twin(dtype), twin) << dtype;
}
