#include "quivera/formula_names.hpp"

#include "quivera/text.hpp"

namespace quivera::formula {
namespace {

using text::is_word_char;

bool whole_token_at(std::string_view text, size_t pos, std::string_view name) {
  if (name.empty() || text.compare(pos, name.size(), name) != 0) return false;
  if (is_word_char(name.front()) && pos > 0 && (is_word_char(text[pos - 1]) || text[pos - 1] == '.')) {
    return false;
  }
  size_t end = pos + name.size();
  return !(is_word_char(name.back()) && end < text.size() && is_word_char(text[end]));
}

// The end of a Python constant (True, False, None) standing as a whole token
// at `pos`, or npos.
size_t constant_end(std::string_view text, size_t pos) {
  for (std::string_view constant : {"True", "False", "None"}) {
    if (whole_token_at(text, pos, constant)) return pos + constant.size();
  }
  return std::string_view::npos;
}

}  // namespace

std::string rewrite_column_names(std::string_view formula, const std::vector<std::string>& names,
                                 const std::vector<std::string>& references) {
  std::string out;
  out.reserve(formula.size() * 2);
  for (size_t pos = 0; pos < formula.size();) {
    // Text, numbers and constants stay as typed: 0.5 is a number even where a
    // column is named "0", and True is the constant even beside a column "True".
    size_t literal_end = text::string_literal_end(formula, pos);
    if (literal_end == std::string_view::npos) literal_end = text::number_literal_end(formula, pos);
    if (literal_end == std::string_view::npos) literal_end = constant_end(formula, pos);
    if (literal_end != std::string_view::npos) {
      out.append(formula.substr(pos, literal_end - pos));
      pos = literal_end;
      continue;
    }
    bool replaced = false;
    for (size_t i = 0; i < names.size() && !replaced; ++i) {
      if (whole_token_at(formula, pos, names[i])) {
        out += references[i];
        pos += names[i].size();
        replaced = true;
      }
    }
    if (!replaced) out += formula[pos++];
  }
  return out;
}

}  // namespace quivera::formula
