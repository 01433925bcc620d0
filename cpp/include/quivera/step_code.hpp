// The code-writing cores of the row filter and the type-cast dialogs: plain
// text work over pieces that callers have already written as code (column
// references, literals), so every rule is testable without widgets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quivera::steps {

// `pattern` with each "%s" replaced by the next of `values`, in order. Only
// the pattern is scanned: a value holding "%s" stays as it is. Too few
// values is an std::invalid_argument; extra values are ignored.
std::string fill_slots(std::string_view pattern, const std::vector<std::string>& values);

// Joins texts strictly from left to right: the first stands alone and each
// further text wraps everything before it with `pattern` ("(%s) %s" gives
// ((x) & (y)) | (z)). Empty texts take no part; no text gives "".
std::string join_left_to_right(const std::vector<std::string>& texts, std::string_view pattern);

// A row condition on a column whose missing values are pandas' NA: such a
// condition may itself be NA for a row, which .loc refuses; treating it as
// false keeps and drops rows exactly as for numpy columns.
std::string condition_without_missing(std::string_view condition, bool column_has_masked_missing);

// Whether a condition written from `code_template` can be NA for a row:
// comparisons can; missing-value tests, isin and the text tests with
// na=False never are.
bool condition_may_be_missing(std::string_view code_template);

// What a column holds, as far as conversions care. `other` covers periods and
// intervals, which have no number, time or true/false form.
enum class SourceKind { boolean, integer, floating, text, datetime, timedelta, category, other };

// Whether values of `kind` have a form in the target type at all: every
// kind becomes text, a category or objects; true/false values have no
// point or span of time; points and spans of time become integers (their
// ticks) and their own kind only; periods and intervals nothing else.
bool has_form_in(SourceKind kind, std::string_view target);

struct CastRequest {
  std::string target;                     // a target-type key: "int64", "string", "datetime64[ns]", ...
  std::string column;                     // code that reads the column, e.g. DF_OLD['price']
  SourceKind source = SourceKind::other;  // for a category column: what its categories hold
  bool has_na = false;                    // the column holds a missing value
  std::string options;                    // keyword options as code: "format='%Y'" or ""
  std::string date_format;                // for datetime sources to text: a str literal, or ""
  std::string category_values;            // a category column: the dtype its values take first where a
                                          // conversion needs them ('Int64', 'datetime64[us]'); else ""
  // Text holding empty or blank cells ("", " "): read as numbers, they are
  // missing values, as pandas reads "" (has_na is then set too).
  bool has_blank_text = false;
  // float16 values: pandas has no float16 index, so categories take them as
  // float32 (every half float is one exactly).
  bool half_floats = false;
  // Text holding numbers among its cells (dates written as digits, 19580329):
  // with a format, pandas reads numbers as text only when given text.
  bool has_number_cells = false;
};

// The pandas expression that converts the column, as a person would write
// it. The dialog has checked the values before (values that would be cut
// off, wrap around or become infinite are refused there), so the expression
// is exact for the frame it was written for: missing values stay missing
// through the nullable types (Int8, UInt64, boolean), text is parsed exactly
// (dtype_backend='numpy_nullable' keeps integers beyond 2**53 with missing
// values), points and spans of time give their ticks. Unknown targets (the
// separator row among them) are an std::invalid_argument.
std::string cast_expression(const CastRequest& request);

// The pandas name of a target integer type's nullable twin: int8 -> Int8,
// uint64 -> UInt64; "" for other targets.
std::string nullable_integer_name(std::string_view target);

// The step's code: the converted column assigned in the result frame. A
// result under another frame name starts as a copy of the input, so the step
// never returns some other frame that happens to carry that name.
struct CastStep {
  std::string frame;          // the input frame's placeholder (DF_OLD)
  std::string result_frame;   // the result frame's placeholder (DF_NEW) when it gets another name, else ""
  std::string source_column;  // code that reads the column, e.g. DF_OLD['price']
  std::string target_column;  // the new column's label as a literal, e.g. 'price'
  std::string expression;     // the conversion; "" when the column stays as it was (errors ignored)
  std::string target_name;    // the target type's display name, for that case's comment
};
std::string cast_step_code(const CastStep& step);

// A conversion handler's own code template filled in: the first slot takes
// the column as a Python literal (a quoted slot '%s' is replaced whole, so a
// name with quotes, or an integer label, stays valid code), the second the
// options text; "%%" is a percent sign. A template without a slot, or with
// more than two, is an std::invalid_argument.
std::string fill_code_template(std::string_view pattern, std::string_view column_literal, std::string_view options);

// A template's %s slots filled with literals in order, a quoted slot '%s'
// replaced whole; "%%" is a percent sign. More slots than literals are an
// std::invalid_argument.
std::string fill_literal_slots(std::string_view pattern, const std::vector<std::string>& literals);

}  // namespace quivera::steps
