#include "quivera/row_filter_code.hpp"

#include "quivera/step_code.hpp"

namespace quivera::row_filter {

namespace {

// "!=": a missing value is unequal to every value, as numpy storage has it.
// Nullable storage, on either side (a formula may read a nullable column),
// gives NA there, which is filled to say so; on numpy storage the fill is a
// no-op, so every storage gets the same code.
bool is_not_equal(const std::string& code_template) { return code_template.find("] != ") != std::string::npos; }

}  // namespace

Texts condition_texts(const Condition& condition) {
  std::vector<std::string> code{condition.column_code};
  code.insert(code.end(), condition.code_values.begin(), condition.code_values.end());
  std::vector<std::string> description{condition.column_html};
  description.insert(description.end(), condition.description_values.begin(), condition.description_values.end());
  std::string filled = steps::fill_slots(condition.code_template, code);
  bool masked = condition.column_has_masked_missing && steps::condition_may_be_missing(condition.code_template);
  std::string described = steps::fill_slots(condition.description_template, description);
  if (is_not_equal(condition.code_template)) {
    described += " (a missing value counts as not equal)";
    return {"(" + filled + ").fillna(True)", described};
  }
  return {steps::condition_without_missing(filled, masked), described};
}

Texts row_texts(const Condition& condition) {
  Texts texts = condition_texts(condition);
  if (condition.connector.empty()) return texts;
  return {condition.connector + " (" + texts.code + ")",
          "<b>" + condition.connector_label + "</b> (" + texts.description + ")"};
}

Texts section_texts(const std::vector<Condition>& conditions) {
  std::vector<std::string> codes, descriptions;
  for (const auto& condition : conditions) {
    Texts texts = row_texts(condition);
    codes.push_back(std::move(texts.code));
    descriptions.push_back(std::move(texts.description));
  }
  return {steps::join_left_to_right(codes, "(%s) %s"), steps::join_left_to_right(descriptions, "(%s) %s")};
}

Texts row_filter_texts(const RowFilterRequest& request) {
  Texts section = section_texts(request.conditions);
  if (request.keep)
    return {"DF_NEW = DF_OLD.loc[" + section.code + "]", "<b>Keep rows</b> where " + section.description};
  return {"DF_NEW = DF_OLD.loc[~(" + section.code + ")]", "<b>Drop rows</b> where " + section.description};
}

}  // namespace quivera::row_filter
