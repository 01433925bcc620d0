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
  static const char* const kTargets[] = {"int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8"};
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

// The column as the conversion reads it: a category column gives its values
// first where pandas would otherwise warn (numbers as spans of time) or has
// no way (times as their ticks).
std::string values_of(const CastRequest& r) {
  bool numbers = r.source == SourceKind::integer || r.source == SourceKind::floating;
  bool times = r.source == SourceKind::datetime || r.source == SourceKind::timedelta;
  bool needs_values = (r.target == "timedelta64[ns]" && numbers) || (times && !nullable_integer_name(r.target).empty());
  if (r.category_values.empty() || !needs_values) return r.column;
  return r.column + ".astype(" + quoted(r.category_values) + ")";
}

// Text as pd.to_numeric, pd.to_datetime and pd.to_timedelta read it: empty
// and blank cells made missing, so "" and " " follow one rule.
std::string text_without_blanks(const CastRequest& r) {
  std::string values = values_of(r);
  if (!r.has_blank_text) return values;
  return values + ".mask(" + values + ".str.strip().eq('').fillna(False))";
}

// Text parsed as numbers; with missing values through the nullable types, so
// integers beyond 2**53 are not rounded through float64.
std::string parsed_numbers(const CastRequest& r) {
  if (r.has_na) return "pd.to_numeric(" + text_without_blanks(r) + ", dtype_backend='numpy_nullable')";
  return "pd.to_numeric(" + text_without_blanks(r) + ")";
}

std::string integer_cast(const CastRequest& r, const std::string& nullable) {
  std::string result_type = quoted(r.has_na ? nullable : r.target);
  if (r.source == SourceKind::datetime || r.source == SourceKind::timedelta) {
    // Points and spans of time count their ticks. NaT would count as the
    // smallest int64, so missing ones are masked back to missing.
    std::string ticks = values_of(r) + ".astype('int64')";
    if (r.has_na) ticks += ".astype('Int64').mask(" + r.column + ".isna())";
    if (r.target == "int64") return ticks;
    return ticks + ".astype(" + result_type + ")";
  }
  if (r.source == SourceKind::text) return parsed_numbers(r) + ".astype(" + result_type + ")";
  return values_of(r) + ".astype(" + result_type + ")";
}

}  // namespace

bool has_form_in(SourceKind kind, std::string_view target) {
  if (target == "string" || target == "category" || target == "object") return true;
  bool integer = !nullable_integer_name(target).empty();
  switch (kind) {
    case SourceKind::integer:
    case SourceKind::floating:
    case SourceKind::text: return true;  // text: pandas parses it or refuses with its own message
    case SourceKind::boolean: return target != "datetime64[ns]" && target != "timedelta64[ns]";
    case SourceKind::datetime: return integer || target == "datetime64[ns]";
    case SourceKind::timedelta: return integer || target == "timedelta64[ns]";
    case SourceKind::category:
    case SourceKind::other: break;
  }
  return false;
}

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
    if (r.source == SourceKind::text) return "pd.to_numeric(" + text_without_blanks(r) + ").astype(" + quoted(t) + ")";
    return values_of(r) + ".astype(" + quoted(t) + ")";
  }
  if (t == "bool") {
    // astype(bool) would turn missing values, and any text such as "False",
    // into True; pandas' nullable type keeps them missing and refuses text.
    bool plain = !r.has_na && (r.source == SourceKind::boolean || r.source == SourceKind::integer ||
                               r.source == SourceKind::floating);
    return values_of(r) + (plain ? ".astype(bool)" : ".astype('boolean')");
  }
  if (t == "category" && r.half_floats) return r.column + ".astype('float32').astype('category')";
  if (t == "category" || t == "object") return r.column + ".astype(" + quoted(t) + ")";
  if (t == "datetime64[ns]") {
    std::string values = r.source == SourceKind::text ? text_without_blanks(r) : values_of(r);
    if ((r.source == SourceKind::integer || r.source == SourceKind::floating) && !r.options.empty()) {
      // With a format, numbers are dates written as digits (19580329): pandas
      // reads them as text; numbers themselves would count nanoseconds.
      values += std::string(r.source == SourceKind::floating ? ".astype('Int64')" : "") + ".astype('string')";
    } else if (r.source == SourceKind::text && r.has_number_cells && !r.options.empty()) {
      values += ".astype('string')";
    }
    return "pd.to_datetime(" + values + call_options(r.options) + ")";
  }
  if (t == "timedelta64[ns]") {
    std::string values = r.source == SourceKind::text ? text_without_blanks(r) : values_of(r);
    return "pd.to_timedelta(" + values + call_options(r.options) + ")";
  }
  throw std::invalid_argument("no conversion to " + t);
}

std::string cast_step_code(const CastStep& step) {
  bool renamed = !step.result_frame.empty();
  std::string code = renamed ? step.result_frame + " = " + step.frame + ".copy()" : "";
  if (step.expression.empty()) {
    // The step still assigns its frame: a step whose code writes nothing is refused.
    std::string note =
        "# " + step.source_column + " stays as it was: its values do not all convert to " + step.target_name;
    return (renamed ? code : step.frame + " = " + step.frame + ".copy()") + "  " + note;
  }
  std::string line = (renamed ? step.result_frame : step.frame) + "[" + step.target_column + "] = " + step.expression;
  return renamed ? code + "\n" + line : line;
}

namespace {

// A slot's value: a literal takes the place of a quoted slot '%s' whole (the
// literal brings its own quotes); other values are put in as they are.
struct SlotValue {
  std::string_view text;
  bool literal;
};

// The pattern's %s slots filled in order, "%%" a percent sign; returns how
// many slots were filled. More slots than values are an std::invalid_argument.
std::size_t fill_template(std::string_view pattern, const std::vector<SlotValue>& values, std::string& out) {
  std::size_t slot = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    bool is_slot = pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's';
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (!is_slot) {
      out += pattern[i];
    } else if (slot < values.size()) {
      const auto& value = values[slot++];
      bool quoted_slot =
          value.literal && !out.empty() && out.back() == '\'' && i + 2 < pattern.size() && pattern[i + 2] == '\'';
      if (quoted_slot) out.pop_back();
      out += value.text;
      i += quoted_slot ? 2 : 1;
    } else {
      throw std::invalid_argument("the code template has more than " + std::to_string(values.size()) + " slots");
    }
  }
  return slot;
}

}  // namespace

std::string fill_code_template(std::string_view pattern, std::string_view column_literal, std::string_view options) {
  std::string out;
  if (fill_template(pattern, {{column_literal, true}, {options, false}}, out) == 0) {
    throw std::invalid_argument("the code template has no slot for the column");
  }
  return out;
}

std::string fill_literal_slots(std::string_view pattern, const std::vector<std::string>& literals) {
  std::vector<SlotValue> values;
  for (const auto& literal : literals) values.push_back({literal, true});
  std::string out;
  fill_template(pattern, values, out);
  return out;
}

}  // namespace quivera::steps
