/*
 * Builds the Python text and the HTML description for several kinds of data-frame step from
 * request structs, by plain string concatenation of request fields. Each *_step function returns a
 * StepText whose first member is the code and whose second is the description. joined and
 * retyped_words compose lists into sentences. assign_values_step and free_code_step pick between a
 * one-line and a multi-line form depending on request flags. Request fields are pasted in
 * verbatim, with separate *_html fields feeding the description.
 */
#include "quivera/value_code.hpp"

#include "quivera/step_code.hpp"

namespace quivera::steps {

// The separator goes before every text but the first, so {"a", "b"} with ", " gives "a, b", and an
// empty vector gives an empty string.
std::string joined(const std::vector<std::string>& texts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? separator : "") + texts[i];
  return out;
}

namespace {

// An empty type leaves the column text unchanged; otherwise "df['a']" with "Int64" becomes
// "df['a'].astype('Int64')".
std::string as_nullable(const std::string& column, const std::string& nullable_type) {
  return nullable_type.empty() ? column : column + ".astype('" + nullable_type + "')";
}

// ", turning <b>a</b> into <b>float64</b>" for the columns a step retypes.
std::string retyped_words(const std::vector<std::pair<std::string, std::string>>& retyped) {
  std::vector<std::string> parts;
  for (const auto& [column, type] : retyped) parts.push_back("<b>" + column + "</b> into <b>" + type + "</b>");
  // With nothing retyped the description gains no clause at all, not a dangling ", turning".
  return parts.empty() ? "" : ", turning " + joined(parts, " and ");
}

}  // namespace

std::string nullable_twin(const std::string& dtype_name) {
  // Only "bool" is mapped here; every other name is left to nullable_integer_name.
  if (dtype_name == "bool") return "boolean";
  return nullable_integer_name(dtype_name);
}

std::string substitute_call(const SubstituteRequest& r) {
  return ".replace(" + r.find_code + ", " + r.replace_code + ")";
}

StepText substitute_step(const SubstituteRequest& r) {
  // An empty column means the replace runs on the whole frame, and then prepare and finish are not
  // applied.
  const bool all_columns = r.column.empty();
  std::string target = all_columns ? r.frame : r.frame + "[" + r.column + "]";
  std::string source = all_columns ? target : target + r.prepare;
  auto each_column = [&](const std::vector<std::pair<std::string, std::string>>& columns) {
    std::string lines;
    for (const auto& [column, suffix] : columns) {
      std::string each = r.frame + "[" + column + "]";
      lines += "\n" + each + " = " + each + suffix;
    }
    return lines;
  };
  // Each prepared line starts with a newline; dropping the first one and adding a trailing one
  // puts them on their own lines above the main assignment, while finished lines keep their
  // leading newline and follow it.
  std::string prepared = each_column(r.prepared_columns);
  if (!prepared.empty()) prepared = prepared.substr(1) + "\n";
  return {prepared + target + " = " + source + substitute_call(r) + (all_columns ? "" : r.finish) +
              each_column(r.finished_columns),
          "<b>Replace</b> " + r.find_html + " with " + r.replace_html + " in " +
              (all_columns ? std::string("all columns") : "'" + r.column_html + "'") + retyped_words(r.retyped)};
}

StepText assign_values_step(const AssignValuesRequest& r) {
  std::string target = r.frame + "[" + r.column + "]";
  std::string source = as_nullable(target, r.nullable_type) + r.prepare;
  std::string description =
      "<b>Set values</b> of " + r.column_html + " to " + r.value_html + " where " + r.condition_html;
  std::string retyped = r.new_type.empty() ? "" : retyped_words({{r.column_html, r.new_type}});
  // Without an else value and without a named condition the step is one assignment using mask,
  // which puts value_code where the condition holds.
  if (!r.has_else && !r.names_condition) {
    return {target + " = " + source + ".mask(" + r.condition + ", " + r.value_code + ")", description + retyped};
  }
  // The condition is evaluated once, before the column changes.
  const std::string named = kConditionName;
  std::string code =
      named + " = " + r.condition + "\n" + target + " = " + source + ".mask(" + named + ", " + r.value_code + ")";
  if (!r.has_else) return {code, description + retyped};
  // where keeps rows whose stored condition holds, which mask has just set, and puts else_code in
  // all the others.
  return {code + ".where(" + named + ", " + r.else_code + ")",
          description + " and otherwise to " + r.else_html + retyped};
}

std::string fill_missing_code(const FillMissingRequest& r) {
  using Strategy = FillMissingRequest::Strategy;
  // The selection is taken from the new frame, so the copy on the first output line must come
  // before the fill assignment.
  const std::string selection = r.new_frame + "[" + r.columns + "]";
  std::string filled;
  switch (r.strategy) {
    case Strategy::constant: filled = selection + ".fillna(" + r.constants + ")"; break;
    case Strategy::mean: filled = selection + ".fillna(" + selection + ".mean())"; break;
    case Strategy::median: filled = selection + ".fillna(" + selection + ".median())"; break;
    // mode can return several rows when values tie; iloc[0] takes the first row for each column.
    case Strategy::mode: filled = selection + ".fillna(" + selection + ".mode().iloc[0])"; break;
    case Strategy::ffill:
    case Strategy::bfill: {
      const std::string fill = r.strategy == Strategy::ffill ? ".ffill()" : ".bfill()";
      // When widened is set, the columns are cast to it before filling and back to narrowed
      // afterwards.
      filled = r.widened.empty() ? selection + fill
                                 : selection + ".astype(" + r.widened + ")" + fill + ".astype(" + r.narrowed + ")";
      break;
    }
  }
  return r.new_frame + " = " + r.old_frame + ".copy()\n" + selection + " = " + filled;
}

StepText category_codes_step(const CategoryCodesRequest& r) {
  std::string code;
  std::vector<std::string> names;
  const std::string sort = r.sort_by_value ? "True" : "False";
  for (const auto& column : r.columns) {
    // Lines for successive columns are separated by newlines, with none before the first.
    if (!code.empty()) code += "\n";
    std::string target = r.frame + "[" + column.target + "]";
    // factorize returns codes and uniques; [0] keeps the codes, where missing values are -1.
    code += target + " = " + r.frame + "[" + column.source + "].factorize(sort=" + sort + ")[0]";
    // Missing values keep -1 unless another code was asked for, in which case a replace line
    // follows.
    if (r.missing_code != -1)
      code += "\n" + target + " = " + target + ".replace(-1, " + std::to_string(r.missing_code) + ")";
    names.push_back(column.html);
  }
  std::string description = "<b>Category codes</b>";
  if (!names.empty()) description += " of " + joined(names);
  return {code, description};
}

StepText indicator_columns_step(const IndicatorColumnsRequest& r) {
  auto flag = [](bool value) { return value ? std::string("True") : std::string("False"); };
  // Both flags are written as Python booleans; the column texts are joined into one list literal.
  return {r.frame + " = pd.get_dummies(" + r.frame + ", columns=[" + joined(r.columns) +
              "], drop_first=" + flag(r.drop_first) + ", dummy_na=" + flag(r.missing_indicator) + ")",
          "<b>OneHotEncode column(s)</b> " + joined(r.columns_html)};
}

StepText free_code_step(const FreeCodeRequest& r) {
  std::string description = r.description_template;
  // Only the first "%s" in the template is filled with the code's HTML; a template without one is
  // used as is.
  auto slot = description.find("%s");
  if (slot != std::string::npos) description.replace(slot, 2, r.code_html);
  // Statement code is used exactly as written; only expressions are assigned back to the frame.
  if (!r.is_expression) return {r.code, description};
  // Leading and trailing blank lines would break the assignment.
  auto begin = r.code.find_first_not_of(" \t\r\n");
  auto end = r.code.find_last_not_of(" \t\r\n");
  // end - begin + 1 is the length of the trimmed text; text made only of whitespace becomes empty.
  std::string expression = begin == std::string::npos ? "" : r.code.substr(begin, end - begin + 1);
  // An expression over several lines, or with a comment, is written inside
  // parentheses on lines of its own: a comment then ends before the closing
  // parenthesis, and line breaks are legal.
  if (expression.find_first_of("\n#") != std::string::npos) expression = "(\n" + expression + "\n)";
  return {r.frame + " = " + expression, description};
}

StepText expression_step(const ExpressionRequest& r) {
  // The formula is pasted in unchanged as the right-hand side of a new column assignment.
  return {r.frame + "[" + r.column + "] = " + r.formula,
          "<b>Create new column</b> " + r.column_html + " from formula '" + r.formula_html + "'"};
}

}  // namespace quivera::steps
