#include "quivera/text_ops_code.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>

#include "quivera/step_code.hpp"
#include "quivera/text.hpp"

namespace quivera::steps {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string position_code(const std::optional<long long>& position) {
  return position ? std::to_string(*position) : "None";
}

std::string position_text(const std::optional<long long>& position, const char* missing) {
  return position ? std::to_string(*position) : missing;
}

std::string column_code(const TextOpsRequest& r) { return r.frame + "[" + r.column_literal + "]"; }

bool keeps_other_cells(const TextOpsRequest& r) { return r.cells_without_text > 0; }

// The column as a string method should see it. Where other cells sit beside
// the text, they are made missing first: pandas would slice or strip bytes,
// lists and arrays, and fails on some numpy scalars.
std::string text_cells(const TextOpsRequest& r) {
  if (!keeps_other_cells(r)) return column_code(r);
  return column_code(r) + ".where(" + column_code(r) + ".map(lambda value: isinstance(value, str)))";
}

// The column reassigned from a call on its own .str accessor. Each text gives
// a text, so a cell missing afterwards held no text: it gets its own value back.
std::string column_update(const TextOpsRequest& r, const std::string& call) {
  std::string changed = text_cells(r) + ".str." + call;
  if (keeps_other_cells(r)) changed += ".fillna(" + column_code(r) + ")";
  return column_code(r) + " = " + changed;
}

std::string method_name(const std::string& call) { return call.substr(0, call.find('(')); }

// Whether the .str method `call` turns each text into a text, so that the
// column can keep its other cells beside the results.
bool gives_text(const std::string& call) {
  static constexpr std::string_view kTextMethods[] = {"strip", "lstrip",     "rstrip",   "lower",   "upper",
                                                      "title", "capitalize", "swapcase", "casefold"};
  const std::string name = method_name(call);
  for (std::string_view text_method : kTextMethods) {
    if (name == text_method) return true;
  }
  return false;
}

// A method call on the column's .str accessor. Its results replace the
// column's cells, missing ones too; a result that is no text (len()) is
// written where a text was, and pandas fails where NaT is among a column's
// missing objects, so every missing cell is made NaN first.
std::string method_code(const TextOpsRequest& r) {
  if (!r.object_cells || keeps_other_cells(r) || gives_text(r.method_call)) return column_update(r, r.method_call);
  return column_code(r) + " = " + column_code(r) + ".where(" + column_code(r) + ".notna()).str." + r.method_call;
}

std::string with_thousands_separators(std::size_t number) {
  std::string digits = std::to_string(number);
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

// "1 cell that is" or "2 cells that are".
std::string cells_that_are(std::size_t count) {
  return with_thousands_separators(count) + (count == 1 ? " cell that is" : " cells that are");
}

std::string split_code(const TextOpsRequest& r) {
  std::string separator = r.regex ? r.pattern : escape_regex(r.pattern);
  std::string call = "str.split(" + text::py_str_literal(separator);
  if (long long limit = split_limit(r.max_splits); limit > 0) call += ", n=" + std::to_string(limit);
  call += ", expand=True";
  if (r.regex) call += ", regex=True";
  call += ")";
  // One statement: no helper variable is left behind in the notebook. The
  // pieces keep the frame's index, so they line up row by row even where
  // index labels repeat.
  std::string pieces = text_cells(r) + "." + call;
  // A cell without text holds no separator: it goes whole into the first piece.
  if (keeps_other_cells(r)) pieces += ".fillna({0: " + column_code(r) + "})";
  pieces += ".add_prefix(" + text::py_str_literal(r.column_text + "_") + ")";
  return r.frame + " = pd.concat([" + r.frame + ", " + pieces + "], axis=1)";
}

std::string find_replace_code(const TextOpsRequest& r) {
  return column_update(r, "replace(" + text::py_str_literal(r.pattern) + ", " + text::py_str_literal(r.replacement) +
                              ", regex=" + (r.regex ? "True" : "False") + ")");
}

std::string slice_code(const TextOpsRequest& r) {
  return column_update(r, "slice(start=" + position_code(parse_position(r.start)) +
                              ", stop=" + position_code(parse_position(r.stop)) + ")");
}

std::string quoted_html(std::string_view text) { return "'" + text::html_escape(text) + "'"; }

}  // namespace

std::string escape_regex(std::string_view text) {
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::optional<long long> parse_position(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view number = trimmed(text);
  auto refuse = [&]() -> std::invalid_argument {
    return std::invalid_argument("invalid literal for int() with base 10: " + text::py_str_literal(text));
  };
  std::string_view digits = number;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) throw refuse();
  for (char c : digits) {
    if (c < '0' || c > '9') throw refuse();
  }
  std::string owned(number);
  errno = 0;
  long long value = std::strtoll(owned.c_str(), nullptr, 10);
  if (errno == ERANGE) throw std::invalid_argument("the position " + owned + " is out of range");
  return value;
}

long long split_limit(std::string_view text) {
  try {
    auto limit = parse_position(text);
    return limit && *limit > 0 ? *limit : 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
}

std::string text_ops_code(const TextOpsRequest& r) {
  switch (r.manipulation) {
    case TextManipulation::split: return split_code(r);
    case TextManipulation::find_replace: return find_replace_code(r);
    case TextManipulation::slice: return slice_code(r);
    case TextManipulation::method: return method_code(r);
  }
  throw std::invalid_argument("unknown text manipulation");
}

std::optional<std::string> text_ops_refusal(const TextOpsRequest& r) {
  if (r.manipulation == TextManipulation::split && r.pattern.empty()) {
    return "Please enter a separator: an empty separator would split each text into single characters.";
  }
  if (r.manipulation == TextManipulation::method && keeps_other_cells(r) && !gives_text(r.method_call)) {
    std::string example =
        r.cell_without_text_example.empty() ? "" : " (for example " + r.cell_without_text_example + ")";
    return "The column <b>" + text::html_escape(r.column_text) + "</b> holds " + cells_that_are(r.cells_without_text) +
           " not text" + example + ". <code>.str." + text::html_escape(method_name(r.method_call)) +
           "()</code> gives no text, so its results would replace " + (r.cells_without_text == 1 ? "it" : "them") +
           ".<br>Please turn the column into text first (with <b>To String</b>).";
  }
  return std::nullopt;
}

namespace {

std::string manipulation_description(const TextOpsRequest& r) {
  const std::string head = "<b>Manipulate strings</b> of " + quoted_html(r.column_text);
  switch (r.manipulation) {
    case TextManipulation::split: return head + " and perform a split on " + quoted_html(r.pattern);
    case TextManipulation::find_replace:
      return head + " via Find " + quoted_html(r.pattern) + " and Replace with " + quoted_html(r.replacement);
    case TextManipulation::slice:
      return head + " via extracting substrings from the position '" +
             position_text(parse_position(r.start), "beginning") + "' until the position '" +
             position_text(parse_position(r.stop), "end") + "'";
    case TextManipulation::method: return fill_slots(r.description_template, {text::html_escape(r.column_text)});
  }
  throw std::invalid_argument("unknown text manipulation");
}

// Where the code keeps cells that are not text, the history says so.
std::string kept_cells_note(const TextOpsRequest& r) {
  if (!keeps_other_cells(r)) return "";
  std::string note = "; " + cells_that_are(r.cells_without_text) + " not text ";
  // (not by the name of its column: a column of that name may be there already, and the piece renamed)
  if (r.manipulation == TextManipulation::split) return note + "kept whole in the first piece";
  return note + (r.cells_without_text == 1 ? "kept as it was" : "kept as they were");
}

}  // namespace

std::string text_ops_description(const TextOpsRequest& r) { return manipulation_description(r) + kept_cells_note(r); }

}  // namespace quivera::steps
