#include "quivera/formula_names.hpp"

#include <algorithm>

namespace quivera::formula {
namespace {

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool whole_token_at(std::string_view text, size_t pos, std::string_view name) {
  if (name.empty() || text.compare(pos, name.size(), name) != 0) return false;
  if (is_word(name.front()) && pos > 0 && (is_word(text[pos - 1]) || text[pos - 1] == '.')) {
    return false;
  }
  size_t end = pos + name.size();
  return !(is_word(name.back()) && end < text.size() && is_word(text[end]));
}

// Copies the string literal that starts at `pos` (quote included) and
// returns the position after it.
size_t copy_string_literal(std::string_view text, size_t pos, std::string& out) {
  char quote = text[pos];
  size_t end = pos + 1;
  while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
  end = std::min(end + 1, text.size());
  out.append(text.substr(pos, end - pos));
  return end;
}

}  // namespace

std::string rewrite_column_names(std::string_view formula, const std::vector<std::string>& names,
                                 const std::vector<std::string>& references) {
  std::string out;
  out.reserve(formula.size() * 2);
  for (size_t pos = 0; pos < formula.size();) {
    if (formula[pos] == '\'' || formula[pos] == '"') {
      pos = copy_string_literal(formula, pos, out);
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
