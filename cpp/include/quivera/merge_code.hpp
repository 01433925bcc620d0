// The code-writing core of the join dialog: one pd.merge statement from key
// pairs, a join type and a subset of the right frame's columns, plus the
// estimate of the result's size that guards against exploding joins.
#pragma once

#include <string>
#include <vector>

namespace quivera::steps {

enum class ColumnSubset { keep_all, select, drop };

struct MergeRequest {
  std::string left_frame = "DF_OLD";   // placeholder of the input frame
  std::string new_frame = "DF_NEW";    // placeholder of the result frame
  std::string right_frame;             // the right frame's variable name
  std::string how;                     // "inner", "left", "right" or "outer"
  std::string how_label;               // "Inner Join" ...: the description's words
  std::vector<std::string> left_keys;  // key labels written as code literals
  std::vector<std::string> right_keys;
  std::vector<std::string> left_key_texts;  // str() of the key labels, for the description
  std::vector<std::string> right_key_texts;
  ColumnSubset subset = ColumnSubset::keep_all;
  std::vector<std::string> chosen_columns;  // literals, in the order of choosing
};

// "[a, b]" from literals.
std::string list_code(const std::vector<std::string>& literals);

// What follows the right frame's name: "" (all columns), "[[...]]" with the
// right keys the choice lacks put first, or ".drop(columns=[...])" without
// the right keys. Literals are compared as written.
std::string subset_code(ColumnSubset subset, const std::vector<std::string>& chosen,
                        const std::vector<std::string>& right_keys);

// "on=[...]" when both sides name the same keys in the same order, else
// "left_on=[...], right_on=[...]".
std::string key_code(const std::vector<std::string>& left_keys, const std::vector<std::string>& right_keys);

// The merge statement. An unknown join type, no keys, or key lists of
// different lengths are an std::invalid_argument.
std::string merge_code(const MergeRequest& request);

// "<b>Inner Join</b> with sales where id=id, a=b", names HTML-escaped.
std::string merge_description(const MergeRequest& request);

// Rows of the result: `matched_pairs` (the sum over shared key values of
// left rows times right rows) plus the unmatched rows that the join type keeps.
double estimated_merge_rows(const std::string& how, double matched_pairs, double left_unmatched,
                            double right_unmatched);

}  // namespace quivera::steps
