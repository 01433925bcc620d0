// The code writers of the two group-by dialogs: the table of aggregation
// functions both offer, the argument text of `.agg(...)` and the statements
// around it. Names arrive as Python literals written by the shared literal
// writer. Invalid requests are std::invalid_argument with a message for the
// user.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quivera::grouping {

struct Aggregation {
  const char* label;
  const char* name;  // the pandas aggregation; none contains "_"
};

// The functions both dialogs offer, in display order. pandas no longer has
// "mad", and "ngroup" numbers rows instead of aggregating them: neither is
// offered, and is_aggregation refuses them.
const std::vector<Aggregation>& aggregation_options();
bool is_aggregation(std::string_view name);

// One result column of pandas named aggregation.
struct NamedCalculation {
  std::string result_name;         // UTF-8 text of the result column's name
  bool result_is_keyword = false;  // an identifier that stays itself as a keyword (no keyword, NFKC-stable)
  std::string column;              // literal of the input column
  std::string function;            // pandas aggregation name
};

// Whether the calculation can be written as a keyword argument whose name is
// the result column's name and whose column literal is plain single-quoted
// text.
bool fits_keyword_syntax(const NamedCalculation& calculation);

// The argument text of .agg(...): keyword arguments (total=('sales', 'sum'))
// when every result name can be a keyword and every column literal is plain
// single-quoted text; otherwise one dict unpacked with "**". Exact repeats are
// written once; one result name for two different calculations is refused.
std::string named_aggregation_code(const std::vector<NamedCalculation>& calculations);

// One calculation row of the multiple-aggregation dialog.
struct CalculationRow {
  std::vector<std::string> columns;  // literals of the columns it covers now
  std::string columns_code;          // code of that column list (a list literal or an expression)
  std::vector<std::string> functions;
  bool names_only = true;  // plain names, no special entry
  // For a simple row (one plain column, one function): the result name
  // column + "_" + function and whether it can be a keyword.
  std::string result_name;
  bool result_is_keyword = false;

  bool complete() const { return !columns.empty() && !functions.empty(); }
  bool simple() const { return names_only && columns.size() == 1 && functions.size() == 1; }
};

// One row's dict of column to functions: {'a': ['sum']} for one column, a
// comprehension over `columns_code` for several.
std::string calculation_dict_code(const CalculationRow& row);

struct MultipleAggregation {
  std::string code;      // the argument text of .agg(...)
  bool flatten = false;  // two column levels to join with "_"
};

// Named aggregation when every row is simple; otherwise a dict of column to
// functions: one row's own, the "**" merge of the rows' dicts, or, when two
// rows share a column, one merged dict. Incomplete rows of several are left
// out; without any complete row it is refused.
MultipleAggregation multiple_aggregation_code(const std::vector<CalculationRow>& rows);

struct GroupbyRequest {
  std::string keys;               // list literal of the group-by columns
  bool categorical_keys = false;  // a key is categorical: observed=True is written
  std::string aggregation;        // argument text of .agg(...)
  bool flatten = false;
  bool new_columns = false;   // merge the result into the input rows (left join)
  bool inline_merge = false;  // the named-aggregation form: one statement
  // pandas takes the first, last and product of complex numbers only as
  // Python objects: literals of the columns held as objects while grouping,
  // and of the result columns turned back into complex numbers, each with
  // the literal of its dtype.
  std::vector<std::string> object_columns;
  std::vector<std::pair<std::string, std::string>> complex_results;
};
std::string groupby_code(const GroupbyRequest& request);

}  // namespace quivera::grouping
