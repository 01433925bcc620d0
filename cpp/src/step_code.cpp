#include "quivera/step_code.hpp"

#include <stdexcept>

namespace quivera::steps {

std::string fill_slots(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      if (next >= values.size()) throw std::invalid_argument("not enough values for the pattern");
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string join_left_to_right(const std::vector<std::string>& texts, std::string_view pattern) {
  std::string result;
  for (const auto& text : texts) {
    if (text.empty()) continue;
    result = result.empty() ? text : fill_slots(pattern, {result, text});
  }
  return result;
}

std::string condition_without_missing(std::string_view condition, bool column_has_masked_missing) {
  if (!column_has_masked_missing) return std::string(condition);
  return "(" + std::string(condition) + ").fillna(False)";
}

bool condition_may_be_missing(std::string_view code_template) {
  auto ends_with = [&](std::string_view end) {
    return code_template.size() >= end.size() && code_template.substr(code_template.size() - end.size()) == end;
  };
  if (ends_with(".isna()") || ends_with(".notna()") || ends_with("na=False)")) return false;
  return code_template.find(".isin(") == std::string_view::npos;
}

std::string nullable_integer_name(std::string_view target) {
  static const char* const kTargets[] = {"int64", "int32", "int16", "int8",
                                         "uint64", "uint32", "uint16", "uint8"};
  for (auto t : kTargets) {
    if (target != t) continue;
    std::string name(target);
    if (name[0] == 'u') return "UInt" + name.substr(4);
    return "Int" + name.substr(3);
  }
  return "";
}

namespace {

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string call_options(const std::string& options) { return options.empty() ? "" : ", " + options; }

// Text columns are parsed first: to_numeric refuses anything that is not a
// number instead of turning it into a missing value.
std::string numeric_source(const CastRequest& r) {
  if (r.source == SourceKind::text) return "pd.to_numeric(" + r.column + ")";
  return r.column;
}

std::string integer_cast(const CastRequest& r, const std::string& nullable) {
  // Points and spans of time count their ticks. NaT would count as the
  // smallest int64, so missing ones are masked back to missing.
  if (r.source == SourceKind::datetime || r.source == SourceKind::timedelta) {
    std::string ticks = r.column + ".astype('int64')";
    if (r.has_na) ticks += ".astype('Int64').mask(" + r.column + ".isna())";
    if (r.target == "int64") return ticks;
    if (r.has_na) return ticks + ".astype(" + quoted(nullable) + ")";
    return ticks + ".astype(" + quoted(nullable) + ").astype(" + quoted(r.target) + ")";
  }
  std::string source = numeric_source(r);
  if (r.exact_numpy_cast && !r.has_na) return source + ".astype(" + quoted(r.target) + ")";
  if (r.has_na) return source + ".astype(" + quoted(nullable) + ")";
  // The nullable type checks every value; the plain type is what was asked for.
  return source + ".astype(" + quoted(nullable) + ").astype(" + quoted(r.target) + ")";
}

}  // namespace

std::string cast_expression(const CastRequest& r) {
  const std::string& t = r.target;
  if (auto nullable = nullable_integer_name(t); !nullable.empty()) return integer_cast(r, nullable);
  if (t == "string") {
    if (r.source == SourceKind::datetime && !r.date_format.empty()) {
      return r.column + ".dt.strftime(" + r.date_format + ")";
    }
    return r.column + ".astype('string')";
  }
  if (t == "float64" || t == "float32" || t == "float16") {
    return numeric_source(r) + ".astype(" + quoted(t) + ")";
  }
  if (t == "bool") {
    // astype(bool) would turn missing values, and any text such as "False",
    // into True; pandas' nullable type keeps them missing and refuses text.
    bool plain = !r.has_na && (r.source == SourceKind::boolean || r.source == SourceKind::integer ||
                               r.source == SourceKind::floating);
    return r.column + (plain ? ".astype(bool)" : ".astype('boolean')");
  }
  if (t == "category" || t == "object") return r.column + ".astype(" + quoted(t) + ")";
  if (t == "datetime64[ns]") return "pd.to_datetime(" + r.column + call_options(r.options) + ")";
  if (t == "timedelta64[ns]") return "pd.to_timedelta(" + r.column + call_options(r.options) + ")";
  throw std::invalid_argument("no conversion to " + t);
}

}  // namespace quivera::steps
