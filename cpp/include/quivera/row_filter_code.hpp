// The row filter's code and description, written from a typed request: the
// dialog turns its widgets into a RowFilterRequest once and gets both texts
// back, so every rule here is testable without widgets.
#pragma once

#include <string>
#include <vector>

namespace quivera::row_filter {

// One condition row. Everything in it is already code or already HTML: the
// caller writes names and typed values through the literal writer and
// escapes what goes into the description.
struct Condition {
  std::string column_code;                      // the column as a literal: 'age'
  std::string column_html;                      // the column, HTML-escaped
  std::string code_template;                    // from the condition table: "DF_OLD[%s] < %s"
  std::string description_template;             // "%s < %s"
  std::vector<std::string> code_values;         // the inputs as code: literals, a formula
  std::vector<std::string> description_values;  // the inputs as HTML-escaped text
  bool column_has_masked_missing = false;       // missing values are pd.NA (nullable dtypes)
  std::string connector;                        // "" for the first row, else "&" or "|"
  std::string connector_label;                  // how the connector reads: "and", "or"
};

struct RowFilterRequest {
  std::vector<Condition> conditions;  // in the order of the rows
  bool keep = true;                   // keep the rows where the conditions hold, else drop them
};

struct Texts {
  std::string code;
  std::string description;
};

// The condition alone: one true/false value per row. A condition that may be
// NA on a nullable column is written so that NA counts as false.
Texts condition_texts(const Condition& condition);

// The condition with its connector in front: "& (...)" and "<b>and</b> (...)".
Texts row_texts(const Condition& condition);

// The rows joined strictly from left to right: ((x) & (y)) | (z).
Texts section_texts(const std::vector<Condition>& conditions);

// The step: "DF_NEW = DF_OLD.loc[...]" (or .loc[~(...)] to drop) and
// "<b>Keep rows</b> where ..." (or "<b>Drop rows</b> where ...").
Texts row_filter_texts(const RowFilterRequest& request);

}  // namespace quivera::row_filter
