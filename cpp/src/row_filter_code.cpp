#include "quivera/row_filter_code.hpp"

#include "quivera/step_code.hpp"

namespace quivera::row_filter {

Texts condition_texts(const Condition& condition) {
  std::vector<std::string> code{condition.column_code};
  code.insert(code.end(), condition.code_values.begin(), condition.code_values.end());
  std::vector<std::string> description{condition.column_html};
  description.insert(description.end(), condition.description_values.begin(), condition.description_values.end());
  std::string filled = steps::fill_slots(condition.code_template, code);
  bool masked = condition.column_has_masked_missing && steps::condition_may_be_missing(condition.code_template);
  return {steps::condition_without_missing(filled, masked),
          steps::fill_slots(condition.description_template, description)};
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
