#include "quivera/reshape_code.hpp"

#include <algorithm>
#include <stdexcept>

namespace quivera::steps {

const std::vector<DatePart>& date_parts() {
  static const std::vector<DatePart> parts = {
      {"year", "year", "Year, e.g. 2012", ".dt.year", true},
      {"quarter", "quarter", "Quarter, e.g. 4", ".dt.quarter", true},
      {"month_number", "month number", "Month number, e.g. 1 (January)", ".dt.month", true},
      {"month_name", "month name", "Month name, e.g. January", ".dt.month_name()", false},
      // ISO week number; isocalendar gives it as a nullable integer already.
      {"week", "week", "Week number, e.g. 50", ".dt.isocalendar().week", false},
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

StepText date_parts_step(const DatePartsRequest& r) {
  std::string code;
  std::vector<std::string> names;
  const std::string column = r.frame + "[" + r.source + "]";
  for (const auto& chosen : r.parts) {
    const DatePart* part = date_part(chosen.key);
    if (part == nullptr) throw std::invalid_argument("unknown date part: " + chosen.key);
    std::string value;
    if (std::string(part->accessor).empty()) {
      std::string epoch = r.tz_aware ? "pd.Timestamp('1970-01-01', tz='UTC')" : "pd.Timestamp('1970-01-01')";
      value = "(" + column + " - " + epoch + ") // pd.Timedelta(seconds=1)";
    } else {
      value = column + part->accessor;
    }
    // Missing times would turn the integers into floats.
    if (part->integer && r.has_missing) value = "(" + value + ").astype('Int64')";
    if (!code.empty()) code += "\n";
    code += r.frame + "[" + chosen.target + "] = " + value;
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
  if (r.index_columns.size() == 1) {
    first = r.result_frame + " = " + r.frame + ".pivot(index=" + r.index_columns[0] + ", columns=" + r.variable +
            ", values=" + r.value + ").reset_index()";
  } else {
    // reset_index would insert the index columns one by one, and a frame of
    // about 100 of them warns that it is fragmented, then and in later steps;
    // the index becomes one frame of its own (its copy is one block per type)
    // and goes beside the values in one piece.
    std::vector<std::string> index = r.index_columns;
    index.push_back(r.variable);
    const std::string& wide = r.result_frame;
    first = wide + " = " + r.frame + ".set_index([" + joined(index) + "])[" + r.value + "].unstack(-1)\n" + wide +
            " = pd.concat([" + wide + ".index.to_frame(index=False).copy(), " + wide +
            ".reset_index(drop=True)], axis=1)";
  }
  return {first + "\n" + r.result_frame + ".columns.name = None",
          "<b>Pivot dataframe</b> from long to wide format using the variable column '" + r.variable_html +
              "' and the value column '" + r.value_html + "'"};
}

const std::vector<FrequencyUnit>& frequency_units() {
  constexpr double day = 86400;
  static const std::vector<FrequencyUnit> units = {
      {"Day(s)", "D", day},
      {"Business day(s) (weekday)", "B", day},
      {"Hour(s)", "h", 3600},
      {"Minute(s)", "min", 60},
      {"Second(s)", "s", 1},
      {"Week(s)", "W", 7 * day},
      {"Month(s) (start)", "MS", 28 * day},
      {"Month(s) (end date)", "ME", 28 * day},
      {"Semi month(s) (start)", "SMS", 14 * day},
      {"Semi month(s) (end date)", "SME", 14 * day},
      {"Quarter(s) (start)", "QS", 89 * day},
      {"Quarter(s) (end date)", "QE", 89 * day},
      {"Year(s) (start)", "YS", 365 * day},
      {"Year(s) (end date)", "YE", 365 * day},
      {"Millisecond(s)", "ms", 1e-3},
      {"Microsecond(s)", "us", 1e-6},
      {"Nanosecond(s)", "ns", 1e-9},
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
      {"Interpolate linearly (FILL)", "interpolate()", true},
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

double tick_seconds(const std::string& unit) {
  if (unit == "s") return 1;
  if (unit == "ms") return 1e-3;
  if (unit == "us") return 1e-6;
  if (unit == "ns") return 1e-9;
  return 0;
}

double period_count(double span_seconds, long long amount, const FrequencyUnit& unit) {
  double length = unit.seconds * static_cast<double>(std::max<long long>(amount, 1));
  return std::max(1.0, span_seconds / length + 1);
}

StepText resample_step(const ResampleRequest& r) {
  std::string frame = r.frame;
  if (r.has_missing) frame += ".dropna(subset=[" + r.column + "])";
  frame += ".set_index(" + r.column + ")";
  if (!r.sorted) frame += ".sort_index()";
  if (!r.left_out_html.empty()) frame += "[[" + joined(r.columns) + "]]";
  std::string description = "Change datetime frequency";
  if (r.rows_after >= 0) {
    description += ": " + std::to_string(r.rows_before) + " rows become " + std::to_string(r.rows_after);
    if (r.empty_rows > 0) description += ", " + std::to_string(r.empty_rows) + " of them empty";
  }
  if (!r.left_out_html.empty()) description += " (left out: " + joined(r.left_out_html) + ")";
  return {r.result_frame + " = " + frame + ".resample('" + std::to_string(r.amount) + r.alias + "')." + r.call +
              ".reset_index()",
          description};
}

}  // namespace quivera::steps
