/*
 * Checks the pandas code generated for group-by aggregations: the offered functions, the
 * named-aggregation argument built from NamedCalculation entries, the dict or named argument built
 * from CalculationRow entries, and the statements groupby_code writes from a GroupbyRequest.
 * multiple_aggregation_code returns both the argument text and a flatten flag, the two values a
 * GroupbyRequest's aggregation and flatten fields take. Conflicting names, functions outside the
 * offered list and rows with nothing to compute are rejected with std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quivera/group_code.hpp"

using namespace quivera::grouping;

TEST(AggregationOptions, NoRemovedOrRowWiseFunctions) {
  const auto& options = aggregation_options();
  // The count and the first and last entries pin the list's order as well as its contents.
  ASSERT_EQ(options.size(), 19u);
  EXPECT_STREQ(options.front().label, "Count (size)");
  EXPECT_STREQ(options.front().name, "size");
  EXPECT_STREQ(options.back().label, "Product of all values");
  EXPECT_TRUE(is_aggregation("std"));
  EXPECT_FALSE(is_aggregation("mad"));
  EXPECT_FALSE(is_aggregation("ngroup"));
  for (const auto& option : options) EXPECT_EQ(std::string(option.name).find('_'), std::string::npos);
}

TEST(NamedAggregation, KeywordsOrOneDict) {
  struct Case {
    std::vector<NamedCalculation> calculations;
    std::string code;
  };
  // Each entry is a result name, whether that name may be written as a keyword, the column as
  // Python source, and the function. The keyword form joins name=(column, function) pairs with ",
  // ", and no entries give an empty string. A column literal that is not a plain single-quoted
  // name, such as a double-quoted one, one with an escaped backslash, or the number 0, switches to
  // the dict form.
  const Case cases[] = {
      {{}, ""},
      {{{"total", true, "'sales'", "sum"}}, "total=('sales', 'sum')"},
      {{{"total", true, "'sales'", "sum"}, {"n", true, "'sales'", "count"}},
       "total=('sales', 'sum'), n=('sales', 'count')"},
      // one name that cannot be a keyword switches every entry to the dict
      {{{"a_sum", true, "'a'", "sum"}, {"b c_mean", false, "'b c'", "mean"}},
       "**{'a_sum': ('a', 'sum'), 'b c_mean': ('b c', 'mean')}"},
      // a column that a plain single-quoted template would break
      {{{"total", true, "\"it's\"", "sum"}}, "**{'total': (\"it's\", 'sum')}"},
      {{{"total", true, "'a\\\\b'", "sum"}}, "**{'total': ('a\\\\b', 'sum')}"},
      {{{"n", true, "0", "max"}}, "**{'n': (0, 'max')}"},
      // exact repeats are written once
      {{{"a_sum", true, "'a'", "sum"}, {"a_sum", true, "'a'", "sum"}}, "a_sum=('a', 'sum')"},
      {{{"x y", false, "'a'", "sum"}, {"x y", false, "'a'", "sum"}}, "**{'x y': ('a', 'sum')}"},
  };
  for (const auto& c : cases) EXPECT_EQ(named_aggregation_code(c.calculations), c.code);
  // One name given two different calculations is rejected, whereas an exact repeat is written
  // once.
  EXPECT_THROW(named_aggregation_code({{"t", true, "'a'", "sum"}, {"t", true, "'a'", "mean"}}), std::invalid_argument);
  // Functions outside aggregation_options are rejected.
  EXPECT_THROW(named_aggregation_code({{"t", true, "'a'", "mad"}}), std::invalid_argument);
  EXPECT_THROW(named_aggregation_code({{"t", true, "'a'", "ngroup"}}), std::invalid_argument);
}

// Builds a one-column, one-function row whose result name is the column literal without its first
// and last characters joined to the function by "_". For example, "'sales'" and "sum" give
// sales_sum.
CalculationRow simple(const std::string& column, const std::string& function, bool keyword = true) {
  std::string text = column.substr(1, column.size() - 2);
  return {{column}, "[" + column + "]", {function}, true, text + "_" + function, keyword};
}

// Builds a row with no result name that may not be a keyword; with no code given, its columns are
// written as a Python list, so {"'a'", "'b'"} gives ['a', 'b'].
CalculationRow row(std::vector<std::string> columns, std::vector<std::string> functions, std::string code = "") {
  if (code.empty()) {
    code = "[";
    for (std::size_t i = 0; i < columns.size(); ++i) code += (i ? ", " : "") + columns[i];
    code += "]";
  }
  return {columns, code, functions, true, "", false};
}

TEST(MultipleAggregation, FormsOfTheArgument) {
  struct Case {
    std::vector<CalculationRow> rows;
    std::string code;
    bool flatten;
  };
  // These rows carry an expression as their code and clear the fourth field. Alone with several
  // columns, the expression is used in the comprehension. With one column, or merged with other
  // rows, the columns are written by name.
  CalculationRow special = row({"'a'", "'b'"}, {"sum"}, "DF_OLD.select_dtypes('number').columns");
  special.names_only = false;
  CalculationRow special_one = row({"'a'"}, {"max"}, "DF_OLD.select_dtypes('number').columns");
  special_one.names_only = false;
  // A lone simple row gives the named form with flatten off. Several functions or columns give a
  // dict with flatten on. Rows on one column merge their function lists, and rows on different
  // columns are spread into one dict. Overlapping column sets are expanded to one entry per
  // column, so 'a' gets sum, mean and min, and 'b' gets min and sum.
  const Case cases[] = {
      {{simple("'sales'", "sum")}, "sales_sum=('sales', 'sum')", false},
      {{row({"'sales'"}, {"sum", "mean"})}, "{'sales': ['sum', 'mean']}", true},
      {{row({"'a'", "'b'"}, {"sum"})}, "{col: ['sum'] for col in ['a', 'b']}", true},
      {{special}, "{col: ['sum'] for col in DF_OLD.select_dtypes('number').columns}", true},
      {{special_one}, "{'a': ['max']}", true},
      {{simple("'sales'", "sum"), simple("'price'", "mean")},
       "sales_sum=('sales', 'sum'), price_mean=('price', 'mean')",
       false},
      {{simple("'sales'", "sum"), simple("'sales'", "mean")},
       "sales_sum=('sales', 'sum'), sales_mean=('sales', 'mean')",
       false},
      {{simple("'sales'", "sum"), simple("'sales'", "sum")}, "sales_sum=('sales', 'sum')", false},
      {{simple("'a'", "sum"), simple("'b c'", "mean", false)},
       "**{'a_sum': ('a', 'sum'), 'b c_mean': ('b c', 'mean')}",
       false},
      {{row({"'sales'"}, {"sum", "mean"}), row({"'sales'"}, {"max"})}, "{'sales': ['sum', 'mean', 'max']}", true},
      {{row({"'sales'"}, {"sum", "mean"}), row({"'price'"}, {"max"})},
       "{**{'sales': ['sum', 'mean']}, **{'price': ['max']}}",
       true},
      {{row({"'a'"}, {"sum", "mean"}), row({"'b'", "'c'"}, {"min"})},
       "{**{'a': ['sum', 'mean']}, **{col: ['min'] for col in ['b', 'c']}}",
       true},
      {{row({"'a'"}, {"sum", "mean"}), row({"'a'", "'b'"}, {"min", "sum"})},
       "{'a': ['sum', 'mean', 'min'], 'b': ['min', 'sum']}",
       true},
      {{simple("'sales'", "sum"), row({}, {})}, "{**{'sales': ['sum']}}", true},
      {{special, simple("'a'", "sum")}, "{'a': ['sum'], 'b': ['sum']}", true},
  };
  // calculation_dict_code writes one row's dict alone, and a row with no functions still gives an
  // entry with an empty list.
  EXPECT_EQ(calculation_dict_code(special_one), "{'a': ['max']}");
  EXPECT_EQ(calculation_dict_code(row({"'a'"}, {})), "{'a': []}");
  // Mixed with a list row, a simple row becomes a dict entry and an empty row adds nothing. A
  // simple row repeating a function already expanded for its column adds nothing either.
  for (const auto& c : cases) {
    auto result = multiple_aggregation_code(c.rows);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.flatten, c.flatten) << c.code;
  }
  // A row with no functions, as the only row to aggregate, is rejected, as is a set of rows none
  // of which names a column.
  EXPECT_THROW(multiple_aggregation_code({row({"'a'"}, {})}), std::invalid_argument);
  EXPECT_THROW(multiple_aggregation_code({row({}, {"sum"}), row({}, {})}), std::invalid_argument);
  EXPECT_THROW(multiple_aggregation_code({row({"'a'"}, {"mad"})}), std::invalid_argument);
}

TEST(GroupbyCode, FourShapesAndTheNamedForm) {
  // The fields in order are the group keys as a Python list, whether observed=True is written, the
  // aggregation argument, whether to flatten, whether to add results to the original frame as new
  // columns, and a last flag.
  GroupbyRequest request{"['city']", false, "sales_sum=('sales', 'sum')", false, false, false};
  EXPECT_EQ(groupby_code(request), "DF_NEW = DF_OLD.groupby(['city']).agg(sales_sum=('sales', 'sum')).reset_index()");
  request.new_columns = true;
  // Adding new columns groups into tmp_groupby_df and left-merges it back on the group keys, so
  // every original row gains its group's results.
  EXPECT_EQ(groupby_code(request),
            "tmp_groupby_df = DF_OLD.groupby(['city']).agg(sales_sum=('sales', 'sum')).reset_index()\n"
            "DF_NEW = DF_OLD.merge(tmp_groupby_df, on=['city'], how='left')");
  request = {"['city', 'year']", true, "{'sales': ['sum', 'mean']}", true, false, false};
  // With flatten, the two-level column names are joined with '_' before reset_index, so the group
  // keys stay out of the joined names.
  EXPECT_EQ(groupby_code(request),
            "DF_NEW = DF_OLD.groupby(['city', 'year'], observed=True).agg({'sales': ['sum', 'mean']})\n"
            "DF_NEW.columns = ['_'.join(multi_index) for multi_index in DF_NEW.columns]\n"
            "DF_NEW = DF_NEW.reset_index()");
  request.new_columns = true;
  EXPECT_EQ(groupby_code(request),
            "tmp_groupby_df = DF_OLD.groupby(['city', 'year'], observed=True).agg({'sales': ['sum', 'mean']})\n"
            "tmp_groupby_df.columns = ['_'.join(multi_index) for multi_index in tmp_groupby_df.columns]\n"
            "tmp_groupby_df = tmp_groupby_df.reset_index()\n"
            "DF_NEW = DF_OLD.merge(tmp_groupby_df, on=['city', 'year'], how='left')");
  // With the last flag set, adding new columns merges the grouped expression inline instead of
  // through tmp_groupby_df.
  request = {"['city']", false, "total=('sales', 'sum')", false, false, true};
  EXPECT_EQ(groupby_code(request), "DF_NEW = DF_OLD.groupby(['city']).agg(total=('sales', 'sum')).reset_index()");
  request.new_columns = true;
  EXPECT_EQ(groupby_code(request),
            "DF_NEW = DF_OLD.merge(DF_OLD.groupby(['city']).agg(total=('sales', 'sum')).reset_index(), on=['city'], "
            "how='left')");
}

TEST(GroupbyCode, ComplexColumnsHeldAsObjectsForFirstLastAndProduct) {
  GroupbyRequest request{"['k']", false, "z_first=('z', 'first'), z_sum=('z', 'sum')", false, false, false};
  // Columns in object_columns are cast to object before grouping, and complex_results are cast
  // after reset_index, in the order given.
  request.object_columns = {"'z'"};
  request.complex_results = {{"'z_first'", "'complex128'"}, {"'z_sum'", "'complex128'"}};
  EXPECT_EQ(groupby_code(request),
            "DF_NEW = DF_OLD.astype({'z': 'object'}).groupby(['k']).agg(z_first=('z', 'first'), z_sum=('z', 'sum'))"
            ".reset_index().astype({'z_first': 'complex128', 'z_sum': 'complex128'})");
  request.aggregation = "{'z': ['last', 'count']}";
  request.flatten = true;
  request.new_columns = true;
  // When flattening, the cast goes on the reset_index line after the names are joined, so the
  // flattened name z_last is the one cast.
  request.complex_results = {{"'z_last'", "'complex64'"}};
  EXPECT_EQ(groupby_code(request),
            "tmp_groupby_df = DF_OLD.astype({'z': 'object'}).groupby(['k']).agg({'z': ['last', 'count']})\n"
            "tmp_groupby_df.columns = ['_'.join(multi_index) for multi_index in tmp_groupby_df.columns]\n"
            "tmp_groupby_df = tmp_groupby_df.reset_index().astype({'z_last': 'complex64'})\n"
            "DF_NEW = DF_OLD.merge(tmp_groupby_df, on=['k'], how='left')");
  // In the inline merge, both casts sit inside the merged expression.
  request = {"['k']", false, "p=('z', 'prod')", false, true, true};
  request.object_columns = {"'z'"};
  request.complex_results = {{"'p'", "'complex128'"}};
  EXPECT_EQ(groupby_code(request),
            "DF_NEW = DF_OLD.merge(DF_OLD.astype({'z': 'object'}).groupby(['k']).agg(p=('z', 'prod')).reset_index()"
            ".astype({'p': 'complex128'}), on=['k'], how='left')");
}
