/*
 * Builds one line of pandas code that merges two frames from a MergeRequest, plus an HTML
 * description of the join and an estimate of its row count. merge_code first checks the join type
 * and that the key lists pair up. It then joins the frame names with the column-subset text from
 * subset_code and the key arguments from key_code, and both of those use list_code.
 */
#include "quivera/merge_code.hpp"

#include <algorithm>
#include <stdexcept>

#include "quivera/text.hpp"

namespace quivera::steps {

namespace {

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool is_join_type(const std::string& how) {
  return how == "inner" || how == "left" || how == "right" || how == "outer";
}

}  // namespace

// Items are pasted in exactly as given, so callers must pass literals that are already quoted; an
// empty vector gives "[]".
std::string list_code(const std::vector<std::string>& literals) {
  std::string out = "[";
  for (std::size_t i = 0; i < literals.size(); ++i) {
    if (i) out += ", ";
    out += literals[i];
  }
  return out + "]";
}

std::string subset_code(ColumnSubset subset, const std::vector<std::string>& chosen,
                        const std::vector<std::string>& right_keys) {
  switch (subset) {
    case ColumnSubset::keep_all: return "";
    // Right keys that are not already chosen come first, each only once, so the merge still finds
    // them. For example, chosen 'b' with right keys 'k','k' gives [['k', 'b']], which then indexes
    // the right frame.
    case ColumnSubset::select: {
      std::vector<std::string> columns;
      for (const auto& key : right_keys) {
        if (!contains(chosen, key) && !contains(columns, key)) columns.push_back(key);
      }
      columns.insert(columns.end(), chosen.begin(), chosen.end());
      return "[" + list_code(columns) + "]";
    }
    // Key columns are never dropped, even when they are chosen, because the merge needs them.
    case ColumnSubset::drop: {
      std::vector<std::string> dropped;
      for (const auto& column : chosen) {
        if (!contains(right_keys, column)) dropped.push_back(column);
      }
      return ".drop(columns=" + list_code(dropped) + ")";
    }
  }
  // Reached only for a value outside the enum's cases.
  throw std::invalid_argument("unknown column subset");
}

std::string key_code(const std::vector<std::string>& left_keys, const std::vector<std::string>& right_keys) {
  // The two lists are compared whole and in order, so the same keys listed in a different order
  // fall back to left_on/right_on.
  if (left_keys == right_keys) return "on=" + list_code(left_keys);
  return "left_on=" + list_code(left_keys) + ", right_on=" + list_code(right_keys);
}

std::string merge_code(const MergeRequest& r) {
  if (!is_join_type(r.how)) throw std::invalid_argument("unknown join type " + text::py_str_literal(r.how));
  // A merge needs at least one key pair and the same number of keys on each side.
  if (r.left_keys.empty() || r.left_keys.size() != r.right_keys.size()) {
    throw std::invalid_argument("a join needs pairs of key columns");
  }
  return r.new_frame + " = pd.merge(" + r.left_frame + ", " + r.right_frame +
         subset_code(r.subset, r.chosen_columns, r.right_keys) + ", how='" + r.how + "', " +
         key_code(r.left_keys, r.right_keys) + ")";
}

std::string merge_description(const MergeRequest& r) {
  std::string pairs;
  // Only as many pairs as the shorter text list holds are shown, and every shown part is
  // HTML-escaped.
  std::size_t count = std::min(r.left_key_texts.size(), r.right_key_texts.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i) pairs += ", ";
    pairs += text::html_escape(r.left_key_texts[i]) + "=" + text::html_escape(r.right_key_texts[i]);
  }
  return "<b>" + text::html_escape(r.how_label) + "</b> with " + text::html_escape(r.right_frame) + " where " + pairs;
}

double estimated_merge_rows(const std::string& how, double matched_pairs, double left_unmatched,
                            double right_unmatched) {
  // Inner keeps only matched pairs. For example, 5 matched, 2 unmatched on the left and 3 on the
  // right give 5 rows for inner, 7 for left and 10 for outer.
  double rows = matched_pairs;
  if (how == "left" || how == "outer") rows += left_unmatched;
  if (how == "right" || how == "outer") rows += right_unmatched;
  return rows;
}

}  // namespace quivera::steps
