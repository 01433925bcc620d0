// The code-writing core of the text operations dialog: one manipulation of
// one text column, from the user's input exactly as typed to pandas code and
// an HTML description. User text reaches the code only as string literals of
// the runtime text it means, so backslashes, quotes and control characters
// do what was typed and never raise a SyntaxWarning.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quivera::steps {

enum class TextManipulation {
  split,         // new columns from the pieces between separators
  find_replace,  // a substring or a regular-expression match replaced
  slice,         // the characters between two positions
  method,        // one call of a pandas .str method, such as strip()
};

struct TextOpsRequest {
  TextManipulation manipulation = TextManipulation::split;
  std::string frame = "DF_OLD";  // the input frame's placeholder
  std::string column_literal;    // the column label written as code: 'city', 0
  std::string column_text;       // str() of the label: piece-column prefix and description
  std::string pattern;           // separator or find text, as typed (UTF-8)
  std::string replacement;       // replace text, as typed
  bool regex = false;            // the pattern is a regular expression as typed
  std::string max_splits;        // limit as typed; no limit unless a positive integer
  std::string start;             // slice positions as typed; "" for none
  std::string stop;
  std::string method_call;           // for `method`: the call after ".str.", e.g. "strip()"
  std::string description_template;  // for `method`: HTML with one %s for the column
  // Cells of the column that are neither text nor missing (numbers, bytes,
  // lists... in a column of objects). The code then changes the text cells
  // only and keeps every other cell as it was; a split puts such a cell whole
  // into the first piece.
  std::size_t cells_without_text = 0;
  std::string cell_without_text_example;  // HTML naming one of them, e.g. "<code>5</code>, a number"
  // The column holds Python objects, whose missing cells may be None, NaN,
  // pd.NA or NaT side by side: a method that gives no text (len()) fails on
  // NaT, so they are made one missing value first.
  bool object_cells = false;
};

// The pandas code of the step: statements that read and reassign `frame`.
// Slice positions that are not integers are an std::invalid_argument with
// the message Python's int() gives.
std::string text_ops_code(const TextOpsRequest& request);

// Why the request cannot be run, in the user's words (HTML), or nothing. An
// empty separator is refused: pandas would split each text into single
// characters. So is a method whose result is no text (len()) on a column
// with cells that are not text: its results would replace those cells.
std::optional<std::string> text_ops_refusal(const TextOpsRequest& request);

// The step's description as HTML; the column name and typed text escaped.
std::string text_ops_description(const TextOpsRequest& request);

// `text` as a regular expression that matches it literally: each of
// ()[]{}?*+-|^$\.&~# , space, tab, line feed, carriage return, vertical tab
// and form feed gets a backslash before it.
std::string escape_regex(std::string_view text);

// A position as Python's int() reads a decimal numeral (blanks around, an
// optional sign); nullopt for the empty text; anything else is an
// std::invalid_argument.
std::optional<long long> parse_position(std::string_view text);

// The split limit: the typed number when it is a positive integer, else 0
// (no limit).
long long split_limit(std::string_view text);

}  // namespace quivera::steps
