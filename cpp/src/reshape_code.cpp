/*
 * Builds the pandas code and the HTML-tagged description for reshape steps: extracting date parts,
 * melting, pivoting to wide format and resampling to another frequency. The date parts, frequency
 * units and calculations are static lists built on first use. Each is searched linearly by key,
 * alias or call, and the lookup returns null when nothing matches. Each *_step function takes a
 * request and returns a StepText of code then description. The remaining helpers estimate a
 * resample's rows: period_count roughly from the time span, and kept_on_grid exactly, using the
 * step that fixed_step_ticks turns into ticks of the stored unit.
 */
#include "quivera/reshape_code.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quivera::steps {

const std::vector<DatePart>& date_parts() {
  static const std::vector<DatePart> parts = {
      {"year", "year", "Year, e.g. 2012", ".dt.year", true},
      {"quarter", "quarter", "Quarter, e.g. 4", ".dt.quarter", true},
      {"month_number", "month number", "Month number, e.g. 1 (January)", ".dt.month", true},
      {"month_name", "month name", "Month name, e.g. January", ".dt.month_name()", false},
      // ISO week number; isocalendar gives it as UInt32, made Int64 like the other integers.
      {"week", "week", "Week number, e.g. 50", ".dt.isocalendar().week", true},
      {"dayofyear", "day of year number", "Day of year, e.g. 351", ".dt.day_of_year", true},
      {"dayofmonth", "day of month number", "Day of month, e.g. 30", ".dt.day", true},
      {"dayofweek", "day of week number", "Day of week, e.g. 0 (Monday)", ".dt.day_of_week", true},
      {"weekday_name", "weekday name", "Weekday name, e.g. Thursday", ".dt.day_name()", false},
      {"hour", "hour", "Hour, e.g. 21", ".dt.hour", true},
      {"minute", "minute", "Minute, e.g. 58", ".dt.minute", true},
      {"second", "second", "Second, e.g. 57", ".dt.second", true},
      {"microsecond", "microsecond", "Microsecond", ".dt.microsecond", true},
      {"nanosecond", "nanosecond", "Nanosecond", ".dt.nanosecond", true},
      {"is_leap_year", "is leap year", "is leap year, e.g. True", ".dt.is_leap_year", false},
      {"is_year_start", "is year start", "is year start, e.g. True", ".dt.is_year_start", false},
      {"is_year_end", "is year end", "is year end, e.g. True", ".dt.is_year_end", false},
      {"is_quarter_start", "is quarter start", "is quarter start, e.g. True", ".dt.is_quarter_start", false},
      {"is_quarter_end", "is quarter end", "is quarter end, e.g. True", ".dt.is_quarter_end", false},
      {"is_month_start", "is month start", "is month start, e.g. True", ".dt.is_month_start", false},
      {"is_month_end", "is month end", "is month end, e.g. True", ".dt.is_month_end", false},
      {"timestamp", "timestamp", "Timestamp, e.g. 1451606401", "", true},
  };
  return parts;
}

const DatePart* date_part(const std::string& key) {
  for (const auto& part : date_parts()) {
    if (key == part.key) return &part;
  }
  return nullptr;
}

std::string date_part_statement(const DatePart& part, const std::string& frame, const std::string& target,
                                const std::string& source) {
  const std::string column = frame + "[" + source + "]";
  std::string value;
  // Only the timestamp part has an empty accessor; it becomes whole seconds since the epoch,
  // floored by the // division.
  if (std::string(part.accessor).empty()) {
    // In UTC: naive times are read as UTC, those with a time zone converted.
    value = "((pd.to_datetime(" + column + ", utc=True) - pd.Timestamp('1970-01-01', tz='UTC')) // " +
            "pd.Timedelta(seconds=1))";
  } else {
    value = column + part.accessor;
  }
  // Missing times would turn the integers into floats.
  if (part.integer) value += ".astype('Int64')";
  return frame + "[" + target + "] = " + value;
}

StepText date_parts_step(const DatePartsRequest& r) {
  std::string code;
  std::vector<std::string> names;
  for (const auto& chosen : r.parts) {
    const DatePart* part = date_part(chosen.key);
    // An unknown key throws before any code is returned, so no step is built from only some of the
    // parts.
    if (part == nullptr) throw std::invalid_argument("unknown date part: " + chosen.key);
    // Statements are joined by newlines, with none after the last.
    if (!code.empty()) code += "\n";
    code += date_part_statement(*part, r.frame, chosen.target, r.source);
    names.push_back(part->name);
  }
  return {code, "<b>Extract datetime attribute(s)</b> " + joined(names) + " from '" + r.source_html + "'"};
}

StepText unpivot_step(const UnpivotRequest& r) {
  return {r.result_frame + " = " + r.frame + ".melt(id_vars=[" + joined(r.id_columns) + "])",
          "<b>Melt columns</b> based on the index columns " + joined(r.id_columns_html)};
}

StepText widen_step(const WidenRequest& r) {
  std::string first;
  // For half floats the value column is cast to float32 before pivoting, and the wide result is
  // cast to float16 after it.
  const std::string widened = r.half_float_values ? ".astype('float16')" : "";
  if (r.index_columns.size() == 1) {
    const std::string source = r.half_float_values ? r.frame + ".astype({" + r.value + ": 'float32'})" : r.frame;
    first = r.result_frame + " = " + source + ".pivot(index=" + r.index_columns[0] + ", columns=" + r.variable +
            ", values=" + r.value + ")" + widened + ".reset_index()";
  } else {
    // reset_index would insert the index columns one by one, and a frame of
    // about 100 of them warns that it is fragmented, then and in later steps;
    // the index becomes one frame of its own (its copy is one block per type)
    // and goes beside the values in one piece.
    std::vector<std::string> index = r.index_columns;
    // The variable column goes last in the index so that unstack(-1) turns its values into the
    // columns.
    index.push_back(r.variable);
    const std::string& wide = r.result_frame;
    const std::string values = r.half_float_values ? "[" + r.value + "].astype('float32')" : "[" + r.value + "]";
    first = wide + " = " + r.frame + ".set_index([" + joined(index) + "])" + values + ".unstack(-1)" + widened + "\n" +
            wide + " = pd.concat([" + wide + ".index.to_frame(index=False).copy(), " + wide +
            ".reset_index(drop=True)], axis=1)";
  }
  // Clearing the columns' name drops the variable column's name, which the pivot or unstack leaves
  // as the columns' label.
  return {first + "\n" + r.result_frame + ".columns.name = None",
          "<b>Pivot dataframe</b> from long to wide format using the variable column '" + r.variable_html +
              "' and the value column '" + r.value_html + "'"};
}

const std::vector<FrequencyUnit>& frequency_units() {
  // Lengths are in seconds; months, quarters and years use a set number of days, so they only
  // approximate. The entries with the fourth field true are the ones fixed_step_ticks accepts as
  // having a fixed length.
  constexpr double day = 86400;
  static const std::vector<FrequencyUnit> units = {
      {"Day(s)", "D", day, true},
      {"Business day(s) (weekday)", "B", day},
      {"Hour(s)", "h", 3600, true},
      {"Minute(s)", "min", 60, true},
      {"Second(s)", "s", 1, true},
      {"Week(s)", "W", 7 * day},
      {"Month(s) (start)", "MS", 28 * day},
      {"Month(s) (end date)", "ME", 28 * day},
      {"Semi month(s) (start)", "SMS", 14 * day},
      {"Semi month(s) (end date)", "SME", 14 * day},
      {"Quarter(s) (start)", "QS", 89 * day},
      {"Quarter(s) (end date)", "QE", 89 * day},
      {"Year(s) (start)", "YS", 365 * day},
      {"Year(s) (end date)", "YE", 365 * day},
      {"Millisecond(s)", "ms", 1e-3, true},
      {"Microsecond(s)", "us", 1e-6, true},
      {"Nanosecond(s)", "ns", 1e-9, true},
  };
  return units;
}

const FrequencyUnit* frequency_unit(const std::string& alias) {
  for (const auto& unit : frequency_units()) {
    if (alias == unit.alias) return &unit;
  }
  return nullptr;
}

const std::vector<Calculation>& calculations() {
  static const std::vector<Calculation> list = {
      {"Keep values and fill with missings (FILL)", "asfreq()", true},
      {"Forward fill (FILL)", "ffill()", true},
      {"Backward fill (FILL)", "bfill()", true},
      {"Resample with nearest value (FILL)", "nearest()", true},
      {"Interpolate linearly (FILL)", "interpolate()", true, AppliesTo::interpolable},
      {"Count non-missing values (AGG)", "count()", false},
      {"Count rows in group (size) (AGG)", "size().to_frame(name='count')", false},
      {"Number of unique values (AGG)", "nunique()", false},
      {"Sum (AGG)", "sum()", false, AppliesTo::numbers},
      {"OHLC - Open High Low Close (AGG)", "ohlc()", false, AppliesTo::numbers},
      {"Mean/Average (AGG)", "mean()", false, AppliesTo::numbers},
      {"Median (AGG)", "median()", false, AppliesTo::numbers},
      {"Min (AGG)", "min()", false, AppliesTo::ordered_values},
      {"Max (AGG)", "max()", false, AppliesTo::ordered_values},
      {"First value (AGG)", "first()", false},
      {"Last value (AGG)", "last()", false},
      {"Standard deviation - std (AGG)", "std()", false, AppliesTo::numbers},
      {"Variance (AGG)", "var()", false, AppliesTo::numbers},
      {"Standard error of the mean - sem (AGG)", "sem()", false, AppliesTo::numbers},
      {"Product of all values (AGG)", "prod()", false, AppliesTo::numbers},
  };
  return list;
}

const Calculation* calculation(const std::string& call) {
  for (const auto& item : calculations()) {
    if (call == item.call) return &item;
  }
  return nullptr;
}

// Seconds per tick of the stored time unit; any other unit gives 0, which makes fixed_step_ticks
// return 0.
double tick_seconds(const std::string& unit) {
  if (unit == "s") return 1;
  if (unit == "ms") return 1e-3;
  if (unit == "us") return 1e-6;
  if (unit == "ns") return 1e-9;
  return 0;
}

double period_count(double span_seconds, long long amount, const FrequencyUnit& unit) {
  // An amount below 1 counts as 1. For example, a 10-day span at 2 days gives 864000 / 172800 + 1
  // = 6 periods, and a span of 0 gives at least 1.
  double length = unit.seconds * static_cast<double>(std::max<long long>(amount, 1));
  return std::max(1.0, span_seconds / length + 1);
}

KeptRows kept_on_grid(std::span<const std::int64_t> times, std::int64_t day_start, std::int64_t step) {
  // Times are taken as ascending, since the front and back serve as the ends. Empty times or a
  // non-positive step give an empty result.
  if (times.empty() || step <= 0) return {};
  // 128 bits: ticks of a wide unit may span more than int64 holds.
  using Wide = __int128;
  auto on_grid_offset = [&](std::int64_t tick) {
    // % truncates toward zero, so a tick before day_start has a negative remainder, which is
    // shifted up by one step.
    Wide offset = (Wide{tick} - day_start) % step;
    return offset < 0 ? offset + step : offset;
  };
  // start is the grid point at or before the first time; end is one step past the grid point at or
  // before the last time.
  const Wide start = Wide{times.front()} - on_grid_offset(times.front());
  const Wide last_offset = on_grid_offset(times.back());
  const Wide end = Wide{times.back()} + (last_offset > 0 ? step - last_offset : step);
  long long on_grid = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    // An equal neighbouring time means repeated times, and these give an empty result.
    if (i > 0 && times[i] == times[i - 1]) return {};
    on_grid += (Wide{times[i]} - start) % step == 0;
  }
  // Example: day_start 0, step 10, times {3, 15, 20} give start 0 and end 30, so 3 rows (0, 10,
  // 20). Only 20 lies on the grid, so the result is {3, 2}.
  const auto rows = static_cast<long long>((end - start) / step);
  return {rows, rows - on_grid};
}

std::int64_t fixed_step_ticks(const FrequencyUnit& unit, long long amount, const std::string& stored_unit) {
  const double tick = tick_seconds(stored_unit);
  // The result is 0 for a unit without a fixed length, an unknown stored unit, or an amount below
  // 1.
  if (!unit.fixed_length || tick == 0 || amount < 1) return 0;
  // Whole nanoseconds: every unit and tick is one.
  const auto unit_ns = static_cast<__int128>(std::llround(unit.seconds * 1e9));
  const auto tick_ns = static_cast<__int128>(std::llround(tick * 1e9));
  const __int128 step_ns = unit_ns * amount;
  // The step must be a whole number of ticks that fits in int64. For example, 2 hours in "us"
  // ticks is 7.2e12 ns / 1000 = 7200000000, while 1 ns in "us" ticks leaves a remainder, so the
  // result is 0.
  if (step_ns % tick_ns != 0 || step_ns / tick_ns > std::numeric_limits<std::int64_t>::max()) return 0;
  return static_cast<std::int64_t>(step_ns / tick_ns);
}

StepText resample_step(const ResampleRequest& r) {
  std::string held, recast;
  // Complex columns are held as object through the resample, then cast back to their dtypes after
  // the calculation.
  for (const auto& [column, dtype] : r.complex_columns) {
    held += (held.empty() ? "" : ", ") + column + ": 'object'";
    recast += (recast.empty() ? "" : ", ") + column + ": " + dtype;
  }
  std::string frame = r.frame;
  if (!held.empty()) frame += ".astype({" + held + "})";
  // Rows with no time are dropped before the time column becomes the index.
  if (r.has_missing) frame += ".dropna(subset=[" + r.column + "])";
  frame += ".set_index(" + r.column + ")";
  if (!r.sorted) frame += ".sort_index()";
  // When columns are left out, only r.columns are kept for the calculation.
  if (!r.left_out_html.empty()) frame += "[[" + joined(r.columns) + "]]";
  std::string description = "Change datetime frequency";
  // A negative rows_after leaves the row counts out of the description.
  if (r.rows_after >= 0) {
    description += ": " + std::to_string(r.rows_before) + " rows become " + std::to_string(r.rows_after);
    if (r.empty_rows > 0) description += ", " + std::to_string(r.empty_rows) + " of them empty";
  }
  if (!r.left_out_html.empty()) description += " (left out: " + joined(r.left_out_html) + ")";
  std::string call = r.call + (recast.empty() ? "" : ".astype({" + recast + "})");
  // The resample rule is the amount followed by the alias, so 2 and "D" give '2D'.
  return {r.result_frame + " = " + frame + ".resample('" + std::to_string(r.amount) + r.alias + "')." + call +
              ".reset_index()",
          description};
}

}  // namespace quivera::steps
