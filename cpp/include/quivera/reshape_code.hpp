// The code-writing cores of the date parts, unpivot, widen and resample
// dialogs. Callers pass column names already written as literals.
#pragma once

#include "quivera/value_code.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quivera::steps {

// One date or time attribute a column of datetimes can give.
struct DatePart {
  const char* key;          // also the new column's suffix
  const char* name;         // words for the history text
  const char* description;  // the option label
  const char* accessor;     // code after the column: ".dt.year"; empty for the Unix time
  bool integer;             // an integer per row (missing rows make it a nullable Int64)
};

// The catalogue, in the order the dialog offers it.
const std::vector<DatePart>& date_parts();

// The part with that key, or nullptr.
const DatePart* date_part(const std::string& key);

struct DatePartsRequest {
  struct Part {
    std::string key;
    std::string target;  // the new column's literal
  };
  std::string frame;
  std::string source;       // the column's literal
  std::string source_html;  // its name, escaped
  std::vector<Part> parts;
  bool tz_aware = false;     // the column's datetimes have a time zone
  bool has_missing = false;  // the column holds NaT
};
// One line per part. Unknown keys are an std::invalid_argument. The Unix
// time is counted from the epoch in whole seconds (rounded down), whatever
// unit the column stores, and is missing where the time is.
StepText date_parts_step(const DatePartsRequest& request);

struct UnpivotRequest {
  std::string frame, result_frame;
  std::vector<std::string> id_columns;       // literals
  std::vector<std::string> id_columns_html;  // escaped names
};
StepText unpivot_step(const UnpivotRequest& request);

struct WidenRequest {
  std::string frame, result_frame;
  std::vector<std::string> index_columns;  // literals of the remaining columns, in frame order
  std::string variable, value;             // literals
  std::string variable_html, value_html;
};
StepText widen_step(const WidenRequest& request);

// A frequency unit of the resample dialog: the pandas alias current pandas
// accepts and a rough length, enough to bound the number of periods.
struct FrequencyUnit {
  const char* label;
  const char* alias;
  double seconds;
};
const std::vector<FrequencyUnit>& frequency_units();
const FrequencyUnit* frequency_unit(const std::string& alias);

// The columns an aggregation applies to: every column, numbers only (sum,
// mean, ...), or columns whose values have an order (min, max).
enum class AppliesTo { every_column, numbers, ordered_values };

struct Calculation {
  const char* label;
  const char* call;  // the resampler call
  bool fills;        // expands the series (one row per period) rather than aggregating
  AppliesTo applies_to = AppliesTo::every_column;
};
const Calculation* calculation(const std::string& call);
const std::vector<Calculation>& calculations();

// More periods than this would exhaust memory before pandas is done.
inline constexpr double kMaxPeriods = 10'000'000;

// The length in seconds of one tick of a datetime unit ("s", "ms", "us",
// "ns"); 0 for other text. pandas cannot resample finer than the tick.
double tick_seconds(const std::string& unit);

// About how many periods of `amount` units lie in `span_seconds` (at least 1).
double period_count(double span_seconds, long long amount, const FrequencyUnit& unit);

struct ResampleRequest {
  std::string frame, result_frame;
  std::string column;  // literal of the datetime column
  long long amount = 1;
  std::string alias;
  std::string call;          // the resampler call, e.g. "ffill()"
  bool has_missing = false;  // rows without a time are dropped: resampling cannot place them
  bool sorted = true;        // the times ascend; otherwise they are sorted first (filling needs it)
  // The columns the calculation runs on (literals) when it does not apply to
  // all of them, and the names of those it leaves out (escaped); both empty
  // when every column takes part.
  std::vector<std::string> columns;
  std::vector<std::string> left_out_html;
  // Rows of the result and how many of them are empty, for calculations that
  // keep only the rows on period starts (-1: not known).
  long long rows_before = -1, rows_after = -1, empty_rows = -1;
};
StepText resample_step(const ResampleRequest& request);

}  // namespace quivera::steps
