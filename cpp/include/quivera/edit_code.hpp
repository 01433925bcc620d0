// The code writers of the column-edit dialogs: select or drop columns, sort,
// drop missing values, drop duplicates, rename, move columns and tidy names.
// Each takes a typed request whose names callers have already written as
// Python literals (through the shared literal writer) and gives the step's
// code with the DF_OLD/DF_NEW placeholders and its history text (HTML, with
// data-derived text escaped). Invalid requests are std::invalid_argument with
// a message for the user.
#pragma once

#include <string>
#include <vector>

namespace quivera::edits {

struct StepText {
  std::string code;
  std::string description;
};

// Select keeps the frame that `selection` evaluates to (DF_OLD[[...]] or a
// special entry's frame expression); drop removes the columns that
// `selection` lists (a list literal or an expression ending in .columns).
struct KeepFieldsRequest {
  bool drop = false;
  std::string selection;
};
StepText keep_fields(const KeepFieldsRequest& request);

struct SortKey {
  std::string column;       // literal
  std::string column_text;  // the name as the user sees it
  bool ascending = true;
};
// Refuses an empty list of keys.
StepText ordering(const std::vector<SortKey>& keys);

// An empty `columns` (or all_columns) considers every column.
struct DropMissingRequest {
  bool all_columns = true;
  std::vector<std::string> columns;  // literals, in the order chosen
};
StepText drop_missing(const DropMissingRequest& request);

struct DedupeRequest {
  std::vector<std::string> subset;  // literals; empty: compare whole rows
  std::string keep = "first";       // "first" or "last"
  std::string basis_text;           // what the comparison is based on, for the history
};
StepText dedupe(const DedupeRequest& request);

struct RenamePair {
  std::string column;    // literal of the old name
  std::string new_name;  // literal of the new name
};
// One entry per old name: the first place, the last new name. `in_place`
// writes the result back under the input frame's name.
StepText rename(const std::vector<RenamePair>& pairs, bool in_place);

enum class Position { start, end, before, after };

struct ReorderRequest {
  std::vector<std::string> columns;  // literals of every column, in frame order
  std::vector<std::string> moved;    // literals of the moved columns, in the order chosen
  Position position = Position::start;
  std::string anchor;     // literal; for before and after
  bool abstract = false;  // list comprehension over DF_OLD.columns
};
// An anchor among the moved columns is refused.
StepText reorder(const ReorderRequest& request);

// Lower-case snake_case names: strip, split camel case, lower, one underscore
// for runs of blanks, underscores and hyphens, punctuation removed.
StepText tidy_names();

}  // namespace quivera::edits
