// The code-writing cores of the dialogs that compute values: replacing exact
// values, setting values where a condition holds, category codes and
// indicator columns. Callers pass pieces already written as code (column
// literals, value codes) and as escaped HTML; the rules live here.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quivera::steps {

// A step's code (with the DF_OLD placeholder) and its history text (HTML).
struct StepText {
  std::string code;
  std::string description;
};

struct SubstituteRequest {
  std::string frame;        // the input frame's placeholder (DF_OLD)
  std::string column;       // the column's literal; "" replaces in every column
  std::string column_html;  // the column name, escaped
  std::string find_code;    // the value to find, as code
  std::string find_html;
  std::string replace_code;  // the replacement, as code
  std::string replace_html;
  // Code appended to the column before the value goes in (a new category,
  // a nullable type for missing values), or "".
  std::string prepare;
  // Over all columns: the columns prepared first, each with the code
  // appended to it (".astype('Int64')", ".cat.add_categories([...])").
  std::vector<std::pair<std::string, std::string>> prepared_columns;
  // Code appended to the column after the replace (the replaced category
  // removed), or "".
  std::string finish;
  // Over all columns: the columns finished after the replace, each with the
  // code appended to it.
  std::vector<std::pair<std::string, std::string>> finished_columns;
  // The columns whose type the step changes (name escaped, new type), which
  // the description tells.
  std::vector<std::pair<std::string, std::string>> retyped;
};
StepText substitute_step(const SubstituteRequest& request);
// The call after the column: .replace(find, replacement).
std::string substitute_call(const SubstituteRequest& request);

// Sets one column where a condition holds (and, with an else value, where it
// does not). Written with Series.mask, which upcasts where a value does not
// fit the column's type, where assignment through .loc raises. The
// condition comes from the condition rows, which never leave it NA.
// The name under which Set values keeps the rows its condition meets, where
// its code reads them more than once.
inline constexpr const char* kConditionName = "tmp_condition";

struct AssignValuesRequest {
  std::string frame;
  std::string column;  // the target column's literal
  std::string column_html;
  std::string condition;  // a boolean Series expression
  std::string condition_html;
  std::string value_code;
  std::string value_html;
  bool has_else = false;
  std::string else_code;
  std::string else_html;
  // The column's nullable twin ("Int64", "boolean") when a missing value
  // goes into a numpy integer or bool column, so integers stay integers
  // (floats cannot hold every int64); else "".
  std::string nullable_type;
  std::string prepare;           // as for SubstituteRequest
  std::string new_type;          // the column's type after the step, where it changes; else ""
  bool names_condition = false;  // a value reads the condition's rows by kConditionName
};
StepText assign_values_step(const AssignValuesRequest& request);

// Fills the missing values of chosen columns in a copy of the frame: with a
// constant per column, the columns' mean, median or most frequent value, or
// the previous or next value.
struct FillMissingRequest {
  enum class Strategy { constant, mean, median, mode, ffill, bfill };
  std::string old_frame;  // DF_OLD
  std::string new_frame;  // DF_NEW
  std::string columns;    // the list literal of the chosen columns
  Strategy strategy = Strategy::constant;
  std::string constants;  // constant: the dict literal of the value per column
  // ffill, bfill: dict literals of the columns filled in a wider type
  // (half floats, which pandas cannot fill forward, as float32) and of the
  // types they return to; "" when none is.
  std::string widened;
  std::string narrowed;
};
std::string fill_missing_code(const FillMissingRequest& request);

// One new column of codes per chosen column: factorize's codes, -1 for
// missing values unless another code is asked for.
struct CategoryCodesRequest {
  struct Column {
    std::string source;  // the column's literal
    std::string target;  // the new column's literal
    std::string html;    // the column name, escaped
  };
  std::string frame;
  std::vector<Column> columns;
  bool sort_by_value = false;  // codes in value order; otherwise in order of first appearance
  long long missing_code = -1;
};
StepText category_codes_step(const CategoryCodesRequest& request);

struct IndicatorColumnsRequest {
  std::string frame;
  std::vector<std::string> columns;       // literals
  std::vector<std::string> columns_html;  // escaped names
  bool drop_first = false;
  bool missing_indicator = false;
};
StepText indicator_columns_step(const IndicatorColumnsRequest& request);

// Code typed by the user: an expression's value becomes the frame (the
// expression written once, after "DF_OLD = "); statements stand as typed,
// changing the frame under its own name. The description template holds one
// "%s" for the code, which the caller passes escaped.
struct FreeCodeRequest {
  std::string frame;
  std::string code;
  bool is_expression = false;
  std::string description_template;
  std::string code_html;
};
StepText free_code_step(const FreeCodeRequest& request);

// A new column from a formula whose column names are already rewritten to
// column references.
struct ExpressionRequest {
  std::string frame;
  std::string column;  // the new column's literal
  std::string column_html;
  std::string formula;       // rewritten
  std::string formula_html;  // as typed, escaped
};
StepText expression_step(const ExpressionRequest& request);

// The nullable twin of a numpy integer or bool dtype name ("int64" ->
// "Int64", "uint8" -> "UInt8", "bool" -> "boolean"); "" for other dtypes.
std::string nullable_twin(const std::string& dtype_name);

// Names joined with ", " (for descriptions).
std::string joined(const std::vector<std::string>& texts, const std::string& separator = ", ");

}  // namespace quivera::steps
