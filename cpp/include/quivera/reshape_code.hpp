// The code-writing cores of the date parts, unpivot, widen and resample
// dialogs. Callers pass column names already written as literals.
#pragma once

#include "quivera/value_code.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quivera::steps {

// One date or time attribute a column of datetimes can give.
struct DatePart {
  const char* key;          // also the new column's suffix
  const char* name;         // words for the history text
  const char* description;  // the option label
  const char* accessor;     // code after the column: ".dt.year"; empty for the Unix time
  bool integer;             // an integer per row, as a nullable Int64 (missing times stay missing)
};

// The catalogue, in the order the dialog offers it.
const std::vector<DatePart>& date_parts();

// The part with that key, or nullptr.
const DatePart* date_part(const std::string& key);

// The statement of one part: `target` (the new column) and `source` are
// code, a literal or a template's '%s'. It holds for every datetime column,
// naive or with a time zone, in any unit, with missing times or without:
// integers are nullable Int64, the ISO week comes from isocalendar() (no
// .dt.week on current pandas), and the Unix time counts whole seconds
// (rounded down) from the epoch in UTC.
std::string date_part_statement(const DatePart& part, const std::string& frame, const std::string& target,
                                const std::string& source);

struct DatePartsRequest {
  struct Part {
    std::string key;
    std::string target;  // the new column's literal
  };
  std::string frame;
  std::string source;       // the column's literal
  std::string source_html;  // its name, escaped
  std::vector<Part> parts;
};
// One line per part. Unknown keys are an std::invalid_argument.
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
  // pandas cannot leave the empty cells of half floats (float16) missing:
  // such values are widened as float32 and stored back as float16.
  bool half_float_values = false;
};
StepText widen_step(const WidenRequest& request);

// A frequency unit of the resample dialog: the pandas alias current pandas
// accepts and a rough length, enough to bound the number of periods.
// Fixed-length units have exactly that length (pandas treats a day in a time
// zone as a calendar day, though: only naive days are fixed).
struct FrequencyUnit {
  const char* label;
  const char* alias;
  double seconds;
  bool fixed_length = false;
};
const std::vector<FrequencyUnit>& frequency_units();
const FrequencyUnit* frequency_unit(const std::string& alias);

// The columns a calculation applies to: every column, numbers only (sum,
// mean, ...), columns whose values have an order (min, max), or numbers,
// points and spans of time (interpolation; not true/false).
enum class AppliesTo { every_column, numbers, ordered_values, interpolable };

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

// The rows "keep values" (asfreq) gives, and how many of them are empty,
// for a fixed-length frequency of `step` ticks: pandas' periods start on a
// grid that runs from midnight of the first day (`day_start`, in the ticks
// of `times`), from the first time rolled back onto it until after the last
// time. Counted from the times alone, without making the periods. `times`
// ascend, NaT left out; -1 for both when a time repeats (pandas cannot
// place it) or there is no time.
struct KeptRows {
  long long rows = -1, empty = -1;
};
KeptRows kept_on_grid(std::span<const std::int64_t> times, std::int64_t day_start, std::int64_t step);

// A fixed-length frequency of `amount` units in ticks of a datetime unit
// ("s", "ms", "us", "ns"); 0 for calendar units, other text, steps that are
// no whole number of ticks, and steps beyond int64.
std::int64_t fixed_step_ticks(const FrequencyUnit& unit, long long amount, const std::string& stored_unit);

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
  // Complex columns whose first or last value pandas takes only as Python
  // objects: (literal, dtype literal), held as objects while resampling and
  // turned back into their dtype after.
  std::vector<std::pair<std::string, std::string>> complex_columns;
};
StepText resample_step(const ResampleRequest& request);

}  // namespace quivera::steps
