/*
 * Turns each edit request into a StepText pair: pandas code that reads DF_OLD and writes DF_NEW
 * (or rewrites DF_OLD for an in-place rename or name cleanup), and an HTML description for the
 * step list. Column names, selections and anchors are spliced into the code verbatim, so they must
 * already be valid Python literals; only description text goes through html_escape. Requests that
 * cannot produce code throw std::invalid_argument, with <br> breaks in the message.
 */
#include "quivera/edit_code.hpp"

#include "quivera/text.hpp"

#include <algorithm>
#include <stdexcept>

namespace quivera::edits {
namespace {

// Joins already-quoted literals into a Python list, e.g. 'a' and 'b' give ['a', 'b']; an empty
// vector gives [].
std::string list_code(const std::vector<std::string>& literals) {
  std::string out = "[";
  for (std::size_t i = 0; i < literals.size(); ++i) {
    if (i > 0) out += ", ";
    out += literals[i];
  }
  return out + "]";
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

StepText keep_fields(const KeepFieldsRequest& request) {
  if (request.selection.empty())
    throw std::invalid_argument("No columns are selected.<br>Please select one or multiple columns");
  if (request.drop) return {"DF_NEW = DF_OLD.drop(columns=" + request.selection + ")", "<b>Drop columns</b>"};
  return {"DF_NEW = " + request.selection, "<b>Select columns</b>"};
}

StepText ordering(const std::vector<SortKey>& keys) {
  if (keys.empty()) throw std::invalid_argument("Please choose at least one column to sort by.");
  std::vector<std::string> columns;
  std::vector<std::string> directions;
  std::string description = "<b>Sort column(s)</b> ";
  // Key order is sort priority, and columns and directions grow in step so the lists line up, e.g.
  // by=['a', 'b'], ascending=[True, False].
  for (std::size_t i = 0; i < keys.size(); ++i) {
    columns.push_back(keys[i].column);
    directions.push_back(keys[i].ascending ? "True" : "False");
    if (i > 0) description += ", ";
    description +=
        text::html_escape(keys[i].column_text) + (keys[i].ascending ? " ascending (A-Z)" : " descending (Z-A)");
  }
  return {"DF_NEW = DF_OLD.sort_values(by=" + list_code(columns) + ", ascending=" + list_code(directions) + ")",
          description};
}

StepText drop_missing(const DropMissingRequest& request) {
  std::string description = "<b>Drop missing values</b> in ";
  // An empty column list is treated like all columns: rows missing a value anywhere are dropped.
  if (request.all_columns || request.columns.empty())
    return {"DF_NEW = DF_OLD.dropna()", description + "[All columns]"};
  std::string subset = list_code(request.columns);
  return {"DF_NEW = DF_OLD.dropna(subset=" + subset + ")", description + text::html_escape(subset)};
}

StepText dedupe(const DedupeRequest& request) {
  // keep is pasted between quotes into the code, so only the two pandas options get through.
  if (request.keep != "first" && request.keep != "last") {
    throw std::invalid_argument("Please choose whether to keep the first or the last duplicate.");
  }
  std::string subset = request.subset.empty() ? "" : "subset=" + list_code(request.subset) + ", ";
  return {"DF_NEW = DF_OLD.drop_duplicates(" + subset + "keep='" + request.keep + "')",
          "<b>Drop duplicates</b> based on " + text::html_escape(request.basis_text)};
}

StepText rename(const std::vector<RenamePair>& pairs, bool in_place) {
  if (pairs.empty()) throw std::invalid_argument("Please choose a column to rename.");
  // Renames of the same column merge into one entry at its first place, the last new name winning,
  // so the mapping lists each column once: a→x, b→y, a→z gives {a: z, b: y}.
  std::vector<RenamePair> merged;
  for (const auto& pair : pairs) {
    auto same =
        std::find_if(merged.begin(), merged.end(), [&](const RenamePair& p) { return p.column == pair.column; });
    if (same == merged.end()) {
      merged.push_back(pair);
    } else {
      same->new_name = pair.new_name;
    }
  }
  std::string mapping = "{";
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (i > 0) mapping += ", ";
    mapping += merged[i].column + ": " + merged[i].new_name;
  }
  mapping += "}";
  // An in-place rename rewrites DF_OLD and describes only the first merged pair.
  if (in_place) {
    return {
        "DF_OLD = DF_OLD.rename(columns=" + mapping + ")",
        "<b>Rename column</b> " + text::html_escape(merged[0].column) + " to " + text::html_escape(merged[0].new_name)};
  }
  return {"DF_NEW = DF_OLD.rename(columns=" + mapping + ")", "<b>Rename multiple column(s)</b>"};
}

StepText reorder(const ReorderRequest& request) {
  const std::string description = "<b>Rearranged the order of the columns</b>";
  bool relative = request.position == Position::before || request.position == Position::after;
  // A before/after anchor that is itself moved is gone from the remaining columns, leaving nothing
  // to insert beside.
  if (relative && contains(request.moved, request.anchor)) {
    throw std::invalid_argument(
        "The column to move next to is itself among the columns to move.<br>Please choose another column "
        "to place them before or after.");
  }
  std::string moved = list_code(request.moved);
  // In abstract mode the remaining columns come from DF_OLD.columns when the generated code runs,
  // and the anchor's index is found there too, plus one for after.
  if (request.abstract) {
    std::string rest = "[x for x in DF_OLD.columns if x not in " + moved + "]";
    switch (request.position) {
      case Position::start: return {"DF_NEW = DF_OLD[" + moved + " + " + rest + "]", description};
      case Position::end: return {"DF_NEW = DF_OLD[" + rest + " + " + moved + "]", description};
      default:
        return {"old_columns = " + rest + "\ninsert_index = old_columns.index(" + request.anchor + ")" +
                    (request.position == Position::after ? " + 1" : "") +
                    "\nDF_NEW = DF_OLD[old_columns[:insert_index] + " + moved + " + old_columns[insert_index:]]",
                description};
    }
  }
  std::vector<std::string> rest;
  for (const auto& column : request.columns) {
    if (!contains(request.moved, column)) rest.push_back(column);
  }
  switch (request.position) {
    case Position::start: return {"DF_NEW = DF_OLD[" + moved + " + " + list_code(rest) + "]", description};
    case Position::end: return {"DF_NEW = DF_OLD[" + list_code(rest) + " + " + moved + "]", description};
    default: break;
  }
  auto anchor = std::find(rest.begin(), rest.end(), request.anchor);
  if (anchor == rest.end()) throw std::invalid_argument("The column to move next to is not a column of the dataframe.");
  // Before splits at the anchor, after one past it: rest [a, b, c], anchor b, moved [x] gives [a]
  // + [x] + [b, c] before and [a, b] + [x] + [c] after.
  auto split = anchor + (request.position == Position::after ? 1 : 0);
  std::vector<std::string> head(rest.begin(), split);
  std::vector<std::string> tail(split, rest.end());
  return {"DF_NEW = DF_OLD[" + list_code(head) + " + " + moved + " + " + list_code(tail) + "]", description};
}

StepText tidy_names() {
  // 24 spaces line the chained calls up just past the parenthesis of cleaned_column_names = (.
  const std::string indent(24, ' ');
  std::string code = "cleaned_column_names = (DF_OLD.columns\n";
  code += indent + ".str.strip()\n";
  // Camel-case breaks get their underscore before lowercasing erases them: "First Name" becomes
  // "First _Name", then "first _name", then "first_name" once runs of spaces, underscores and
  // hyphens collapse.
  code += indent + ".str.replace('((?<=[a-z0-9])[A-Z]|(?!^)[A-Z](?=[a-z]))', r'_\\1', regex=True)\n";
  code += indent + ".str.lower()\n";
  code += indent + ".str.replace('[ _-]+', '_', regex=True)\n";
  code += indent + ".str.replace('[}{)(><.!?\\\\\\\\:;,-]', '', regex=True))\n";
  code += "DF_OLD.columns = cleaned_column_names";
  return {code, "<b>Clean column names</b>"};
}

}  // namespace quivera::edits
