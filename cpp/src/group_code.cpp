/*
 * Builds pandas groupby code as text from checked aggregation choices. Function names are checked
 * against aggregation_options before any code is written, and bad input raises
 * std::invalid_argument with a message that carries HTML tags. multiple_aggregation_code picks one
 * of two forms. The named form writes result=(column, 'function') or a **{...} dict of tuples, and
 * is used only when every row is simple. The dict form maps columns to function lists.
 * groupby_code then wraps the chosen aggregation in a DF_OLD.groupby(...).agg(...) statement, with
 * optional dtype casts, flattened column names and a left merge back into DF_OLD.
 */
#include "quivera/group_code.hpp"

#include "quivera/text.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quivera::grouping {
namespace {

// Raised by multiple_aggregation_code when no row is complete, including when it is given no rows
// at all.
const char* const kNoCalculation = "Please choose at least one column and one aggregation function to calculate.";

// Writes a Python list of single-quoted names. For example {"sum", "mean"} gives "['sum',
// 'mean']", and an empty vector gives "[]". The names go in unescaped.
std::string functions_code(const std::vector<std::string>& functions) {
  std::string out = "[";
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + functions[i] + "'";
  }
  return out + "]";
}

// Throws on the first name that matches no aggregation_options entry. The name is HTML-escaped
// because the message itself contains markup.
void check_functions(const std::vector<std::string>& functions) {
  for (const auto& function : functions) {
    if (!is_aggregation(function)) {
      throw std::invalid_argument("<b>" + text::html_escape(function) +
                                  "</b> is not an aggregation function that can be offered here.");
    }
  }
}

// The literal a plain single-quoted template would write for the same text.
bool is_plain_literal(const std::string& literal) {
  // Needs at least two characters, a quote at each end and no backslash anywhere. So "'price'"
  // passes, while a lone "'" and any literal with an escape fail.
  return literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'' &&
         literal.find('\\') == std::string::npos;
}

// Reads element 0 of both columns and functions. It is called only for rows that passed simple().
NamedCalculation named(const CalculationRow& row) {
  return {row.result_name, row.result_is_keyword, row.columns[0], row.functions[0]};
}

}  // namespace

std::string calculation_dict_code(const CalculationRow& row) {
  // A single column uses its code as the key, so columns {"'a'"} with functions {"sum"} give
  // "{'a': ['sum']}". Several columns become a dict comprehension over columns_code, with every
  // column getting the same list.
  if (row.columns.size() == 1) return "{" + row.columns[0] + ": " + functions_code(row.functions) + "}";
  return "{col: " + functions_code(row.functions) + " for col in " + row.columns_code + "}";
}

// Built once on first call and shared by later calls. Each entry pairs a display label with the
// pandas name, and the order here is the order the options are offered in.
const std::vector<Aggregation>& aggregation_options() {
  static const std::vector<Aggregation> options = {
      {"Count (size)", "size"},
      {"Count (excl. missings)", "count"},
      {"Sum", "sum"},
      {"Mean/Average", "mean"},
      {"Median", "median"},
      {"Min", "min"},
      {"Max", "max"},
      {"First value", "first"},
      {"Last value", "last"},
      {"Number of unique values", "nunique"},
      {"Standard deviation - std", "std"},
      {"Variance", "var"},
      {"Standard error of the mean - sem", "sem"},
      {"Skew", "skew"},
      {"All (boolean operator)", "all"},
      {"Any (boolean operator)", "any"},
      {"Index of max value", "idxmax"},
      {"Index of min value", "idxmin"},
      {"Product of all values", "prod"},
  };
  return options;
}

bool is_aggregation(std::string_view name) {
  const auto& options = aggregation_options();
  // Compares against a.name only, so a display label such as "Sum" is rejected.
  return std::any_of(options.begin(), options.end(), [&](const Aggregation& a) { return name == a.name; });
}

bool fits_keyword_syntax(const NamedCalculation& calculation) {
  // The keyword form result=(...) is used only when the row marks its result name as a keyword and
  // the column is a plain quoted literal.
  return calculation.result_is_keyword && is_plain_literal(calculation.column);
}

// Entries are deduplicated by result name, then written either as keyword arguments or as one
// **{...} dict. For result "total", column "'price'" and function "sum", the keyword form is
// "total=('price', 'sum')". The dict form is "**{<literal of total>: ('price', 'sum')}".
std::string named_aggregation_code(const std::vector<NamedCalculation>& calculations) {
  std::vector<NamedCalculation> unique;
  for (const auto& calculation : calculations) {
    // Every entry is checked, including repeats that are dropped next.
    check_functions({calculation.function});
    auto same = std::find_if(unique.begin(), unique.end(),
                             [&](const NamedCalculation& c) { return c.result_name == calculation.result_name; });
    // An exact repeat of an earlier entry is silently skipped. The same name with a different
    // column or function throws.
    if (same == unique.end()) {
      unique.push_back(calculation);
    } else if (same->column != calculation.column || same->function != calculation.function) {
      throw std::invalid_argument("Two calculations have the result column name <b>" +
                                  text::html_escape(calculation.result_name) +
                                  "</b>.<br>Please give each result column its own name.");
    }
  }
  // This is all or nothing: one entry that does not fit switches every entry to the dict form.
  bool keywords = std::all_of(unique.begin(), unique.end(), fits_keyword_syntax);
  std::string out;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    const auto& c = unique[i];
    if (i > 0) out += ", ";
    std::string pair = "(" + c.column + ", '" + c.function + "')";
    out += keywords ? c.result_name + "=" + pair : text::py_str_literal(c.result_name) + ": " + pair;
  }
  return keywords ? out : "**{" + out + "}";
}

// The second value is false for the named form and true for the dict form. Empty rows are never
// all_simple, so they reach the completeness check and throw kNoCalculation.
MultipleAggregation multiple_aggregation_code(const std::vector<CalculationRow>& rows) {
  for (const auto& row : rows) check_functions(row.functions);
  bool all_simple =
      !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const CalculationRow& r) { return r.simple(); });
  if (all_simple) {
    std::vector<NamedCalculation> calculations;
    for (const auto& row : rows) calculations.push_back(named(row));
    return {named_aggregation_code(calculations), false};
  }
  // Pointers into rows, which stay valid for the rest of this call.
  std::vector<const CalculationRow*> complete;
  for (const auto& row : rows) {
    if (row.complete()) complete.push_back(&row);
  }
  if (complete.empty()) throw std::invalid_argument(kNoCalculation);
  // With a single row, complete[0] is that row.
  if (rows.size() == 1) return {calculation_dict_code(*complete[0]), true};

  // Two rows naming one column: a "**" merge would keep only the later list.
  std::vector<std::pair<std::string, std::vector<std::string>>> merged;
  // Set when any column already appeared in an earlier complete row.
  bool shared = false;
  for (const auto* row : complete) {
    for (const auto& column : row->columns) {
      // The whole check runs before this row's columns are added, so a column repeated inside one
      // row does not set shared.
      if (std::any_of(merged.begin(), merged.end(), [&](const auto& entry) { return entry.first == column; })) {
        shared = true;
      }
    }
    for (const auto& column : row->columns) {
      auto entry = std::find_if(merged.begin(), merged.end(), [&](const auto& e) { return e.first == column; });
      if (entry == merged.end()) {
        merged.push_back({column, {}});
        entry = merged.end() - 1;
      }
      for (const auto& function : row->functions) {
        // Functions are deduplicated per column and keep the order they were first seen in.
        if (std::find(entry->second.begin(), entry->second.end(), function) == entry->second.end()) {
          entry->second.push_back(function);
        }
      }
    }
  }
  std::string out = "{";
  // Rows 'a':[sum] and 'a':[mean] are shared and give "{'a': ['sum', 'mean']}". Rows 'a':[sum] and
  // 'b':[mean] give "{**{'a': ['sum']}, **{'b': ['mean']}}".
  for (std::size_t i = 0; i < (shared ? merged.size() : complete.size()); ++i) {
    if (i > 0) out += ", ";
    out +=
        shared ? merged[i].first + ": " + functions_code(merged[i].second) : "**" + calculation_dict_code(*complete[i]);
  }
  return {out + "}", true};
}

// keys, aggregation, column names and dtypes are inserted verbatim as Python code. observed=True
// is added for categorical keys.
std::string groupby_code(const GroupbyRequest& request) {
  std::string source = "DF_OLD";
  if (!request.object_columns.empty()) {
    std::string held;
    // object_columns {"'a'", "'b'"} give ".astype({'a': 'object', 'b': 'object'})". The cast is
    // applied to DF_OLD before grouping.
    for (const auto& column : request.object_columns) held += (held.empty() ? "" : ", ") + column + ": 'object'";
    source += ".astype({" + held + "})";
  }
  std::string recast;
  for (const auto& [result, dtype] : request.complex_results)
    recast += (recast.empty() ? "" : ", ") + result + ": " + dtype;
  // The dtypes of the complex results are recast only after reset_index, when the results are
  // ordinary columns. An empty map adds nothing.
  if (!recast.empty()) recast = ".astype({" + recast + "})";
  std::string grouped = source + ".groupby(" + request.keys + (request.categorical_keys ? ", observed=True" : "") +
                        ").agg(" + request.aggregation + ")";
  std::string merge_tail = ", on=" + request.keys + ", how='left')";
  // The inline path writes one expression and never flattens column names.
  if (request.inline_merge) {
    std::string table = grouped + ".reset_index()" + recast;
    return "DF_NEW = " + (request.new_columns ? "DF_OLD.merge(" + table + merge_tail : table);
  }
  std::string name = request.new_columns ? "tmp_groupby_df" : "DF_NEW";
  std::string code = name + " = " + grouped;
  if (request.flatten) {
    // Joins each multi-index column's levels with '_', so ('price', 'sum') becomes 'price_sum'.
    // This happens before reset_index adds the key columns.
    code += "\n" + name + ".columns = ['_'.join(multi_index) for multi_index in " + name + ".columns]\n" + name +
            " = " + name + ".reset_index()" + recast;
  } else {
    code += ".reset_index()" + recast;
  }
  // The temporary table is left-merged into DF_OLD on the group keys.
  if (request.new_columns) code += "\nDF_NEW = DF_OLD.merge(tmp_groupby_df" + merge_tail;
  return code;
}

}  // namespace quivera::grouping
