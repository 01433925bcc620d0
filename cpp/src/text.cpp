/*
 * Writes and scans Python source text. py_str_literal quotes a UTF-8 string, escaping controls,
 * invisible code points and undecodable bytes. string_literal_end and number_literal_end tell
 * where a literal that starts at a position ends. replace_placeholders renames whole-word tokens
 * in code while leaving comments and plain string text alone, and reruns itself on f-string
 * replacement fields to find their ends. uses_code_word is built on replace_placeholders.
 */
#include "quivera/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace quivera::text {
namespace {

// append_hex writes a backslash, the prefix letter and `digits` hex digits, most significant
// first, e.g. 0x7F with 'x' and 2 gives "\x7f".
constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, char prefix, uint32_t value, int digits) {
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at `pos`; nullopt for an invalid one.
std::optional<uint32_t> decode(std::string_view s, size_t pos, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(pos);
  uint32_t cp;
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 fall to nullopt.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else
    return std::nullopt;
  // A sequence cut short by the end of the text is invalid, although `length` has already been
  // set.
  if (pos + length > s.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  // Indexed by length, this rejects overlong forms, e.g. E0 80 80 decodes to 0, below 0x800.
  // Encoded surrogates pass here; is_invisible covers them, so py_str_literal escapes them.
  static constexpr std::array<uint32_t, 5> kMin = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[length] || cp > 0x10FFFF) return std::nullopt;
  return cp;
}

// Code points that repr() escapes although they are not ASCII: the C1
// controls, separators and the invisible formatting characters that would
// hide what a literal holds.
bool is_invisible(uint32_t cp) {
  // The last test takes the last two code points of every plane, e.g. 0x1FFFE. The one above it
  // takes the two private-use planes whole.
  return (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
         (cp >= 0xFFF0 && cp <= 0xFFFB) || (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xD800 && cp <= 0xDFFF) ||
         cp >= 0xF0000 || (cp & 0xFFFE) == 0xFFFE;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A prefix has at most two letters in either case: at most one r and one of b, f or u. A pair must
// be r with b or f. So "rb" and "Fr" pass, while "ur" and "bf" fail, and an empty prefix passes.
bool is_string_prefix(std::string_view prefix) {
  if (prefix.size() > 2) return false;
  bool raw = false, other = false;
  for (char c : prefix) {
    char lower = static_cast<char>(c | 0x20);
    if (lower == 'r' && !raw)
      raw = true;
    else if ((lower == 'b' || lower == 'f' || lower == 'u') && !other)
      other = true;
    else
      return false;
  }
  return prefix.size() < 2 || (raw && other && (prefix.find_first_of("uU") == std::string_view::npos));
}

// The f-string prefix of the literal at `pos`, if it has one.
bool is_f_string(std::string_view code, std::size_t pos) {
  // Only the prefix letters are read, since the scan stops at the opening quote.
  for (; pos < code.size() && code[pos] != '\'' && code[pos] != '"'; ++pos) {
    if (code[pos] == 'f' || code[pos] == 'F') return true;
  }
  return false;
}

// Where the replacement field that starts after a "{" at `pos` of an
// f-string ends (at its closing "}"), skipping nested literals and braces.
std::size_t field_end(std::string_view code, std::size_t pos, std::size_t literal_end) {
  // `depth` counts open braces, and nested literals are jumped over whole, so "{d['}']}" ends at
  // its last brace. An unbalanced field ends at literal_end.
  int depth = 1;
  while (pos < literal_end) {
    std::size_t nested = string_literal_end(code, pos);
    if (nested != std::string_view::npos && nested <= literal_end) {
      pos = nested;
      continue;
    }
    if (code[pos] == '{') ++depth;
    if (code[pos] == '}' && --depth == 0) return pos;
    ++pos;
  }
  return literal_end;
}

}  // namespace

// Bytes from 0x80 up count as word characters, so a UTF-8 name stays one word.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Returns the index just past the closing quote, or npos when no literal starts at pos. An
// unclosed single-quoted literal ends at its newline, and any other unclosed literal ends at the
// end of the code.
std::size_t string_literal_end(std::string_view code, std::size_t pos) {
  constexpr auto npos = std::string_view::npos;
  if (pos >= code.size()) return npos;
  // Inside a name only a quote opens a literal: a letter there is no prefix.
  bool quote = code[pos] == '\'' || code[pos] == '"';
  if (pos > 0 && is_word_char(code[pos - 1]) && !quote) return npos;
  std::size_t quote_at = pos;
  while (quote_at < code.size() && quote_at - pos < 2 && code[quote_at] != '\'' && code[quote_at] != '"') ++quote_at;
  if (quote_at >= code.size() || (code[quote_at] != '\'' && code[quote_at] != '"')) return npos;
  if (!is_string_prefix(code.substr(pos, quote_at - pos))) return npos;
  // Three quotes are the closing when the opening quote is followed by two more, e.g. '''a''' ends
  // at index 7.
  std::string closing(code.compare(quote_at + 1, 2, std::string(2, code[quote_at])) == 0 ? 3 : 1, code[quote_at]);
  bool triple = closing.size() == 3;
  std::size_t i = quote_at + (triple ? 3 : 1);
  while (i < code.size()) {
    char c = code[i];
    // A backslash takes the next character with it, so \' does not close the literal.
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (!triple && c == '\n') return i;
    if (code.compare(i, closing.size(), closing) == 0) return i + closing.size();
    ++i;
  }
  return code.size();
}

std::size_t number_literal_end(std::string_view code, std::size_t pos) {
  constexpr auto npos = std::string_view::npos;
  if (pos >= code.size()) return npos;
  // A position right after a word character or a point starts no number, so the 1 in "x1" is
  // refused.
  if (pos > 0 && (is_word_char(code[pos - 1]) || code[pos - 1] == '.')) return npos;
  bool leading_point = code[pos] == '.' && pos + 1 < code.size() && is_digit(code[pos + 1]);
  if (!is_digit(code[pos]) && !leading_point) return npos;
  std::size_t i = pos;
  auto digits = [&](auto accepts) {
    while (i < code.size() && (accepts(code[i]) || code[i] == '_')) ++i;
  };
  char base = i + 1 < code.size() && code[i] == '0' ? static_cast<char>(code[i + 1] | 0x20) : 0;
  if (base == 'x' || base == 'o' || base == 'b') {
    i += 2;
    digits([](char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); });
  } else {
    digits(is_digit);
    if (i < code.size() && code[i] == '.') {
      ++i;
      digits(is_digit);
    }
    // The exponent is taken only with digits. In "2e+" the e stays unread, and the word-character
    // test at the end then refuses the literal.
    if (i < code.size() && (code[i] | 0x20) == 'e') {
      std::size_t exponent = i + 1;
      if (exponent < code.size() && (code[exponent] == '+' || code[exponent] == '-')) ++exponent;
      if (exponent < code.size() && is_digit(code[exponent])) {
        i = exponent;
        digits(is_digit);
      }
    }
    if (i < code.size() && (code[i] | 0x20) == 'j') ++i;
  }
  // Digits run straight into a letter are no literal, e.g. "1abc" or "0x1g". "1_000.5e-3j" ends
  // after its j.
  if (i < code.size() && is_word_char(code[i])) return npos;
  return i;
}

std::string py_str_literal(std::string_view utf8) {
  bool has_single = utf8.find('\'') != std::string_view::npos;
  bool has_double = utf8.find('"') != std::string_view::npos;
  // Double quotes are used only when the text holds single quotes and no double ones, so it's
  // becomes "it's".
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(utf8.size() + 2);
  out += quote;
  for (size_t pos = 0; pos < utf8.size();) {
    size_t length = 1;
    auto cp = decode(utf8, pos, length);
    if (!cp) {  // a stray byte: keep it visible and exact as a surrogate escape
      append_hex(out, 'u', 0xDC00 + static_cast<unsigned char>(utf8[pos]), 4);
      ++pos;
      continue;
    }
    uint32_t c = *cp;
    if (c == '\\')
      out += "\\\\";
    else if (c == static_cast<uint32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7F)
      append_hex(out, 'x', c, 2);
    else if (c >= 0x80 && is_invisible(c)) {
      if (c <= 0xFF)
        append_hex(out, 'x', c, 2);
      else if (c <= 0xFFFF)
        append_hex(out, 'u', c, 4);
      else
        append_hex(out, 'U', c, 8);
    } else
      out.append(utf8.substr(pos, length));
    pos += length;
  }
  out += quote;
  return out;
}

// Works byte by byte, so UTF-8 passes through unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_python_keyword(std::string_view name) {
  static constexpr std::string_view kKeywords[] = {
      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
      "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
  for (auto keyword : kKeywords) {
    if (keyword == name) return true;
  }
  return false;
}

// Only ASCII letters, digits and underscores are allowed, with no leading digit and no keyword. So
// "col_1" passes, while "1col", "class" and "café" fail.
bool is_ascii_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!is_word_char(c) || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return !is_python_keyword(name);
}

// Each whole-word old_token becomes old_name and each new_token becomes new_name, outside comments
// and plain string text. An empty token matches nothing. For example, with DF_OLD to df,
// "DF_OLD['DF_OLD']" becomes "df['DF_OLD']" and "DF_OLDX" stays.
std::string replace_placeholders(std::string_view code, std::string_view old_token, std::string_view old_name,
                                 std::string_view new_token, std::string_view new_name) {
  std::string out;
  out.reserve(code.size());
  auto token_at = [&](size_t pos, std::string_view token) {
    if (token.empty() || code.compare(pos, token.size(), token) != 0) return false;
    bool starts_word = pos == 0 || !is_word_char(code[pos - 1]);
    size_t end = pos + token.size();
    bool ends_word = end == code.size() || !is_word_char(code[end]);
    return starts_word && ends_word;
  };
  auto replace = [&](std::string_view part) {
    return replace_placeholders(part, old_token, old_name, new_token, new_name);
  };
  for (size_t pos = 0; pos < code.size();) {
    if (code[pos] == '#') {  // a comment is not code, and its quotes open no literal
      // std::min turns npos into the end, for a comment on the last line.
      size_t end = std::min(code.find('\n', pos), code.size());
      out.append(code.substr(pos, end - pos));
      pos = end;
    } else if (size_t end = string_literal_end(code, pos); end != std::string_view::npos) {
      if (!is_f_string(code, pos)) {
        out.append(code.substr(pos, end - pos));
        pos = end;
        continue;
      }
      // f-strings: the text stays, the replacement fields are code.
      for (size_t i = pos; i < end;) {
        // A doubled brace is literal text in an f-string, not a field.
        if (code.compare(i, 2, "{{") == 0) {
          out += "{{";
          i += 2;
        } else if (code[i] == '{') {
          // The field's code is renamed recursively. Its closing brace is then copied by the last
          // branch, since i stops on it.
          size_t close = field_end(code, i + 1, end);
          out += '{';
          out += replace(code.substr(i + 1, close - i - 1));
          i = close;
        } else {
          out += code[i++];
        }
      }
      pos = end;
    } else if (token_at(pos, old_token)) {
      out.append(old_name);
      pos += old_token.size();
    } else if (token_at(pos, new_token)) {
      out.append(new_name);
      pos += new_token.size();
    } else {
      out += code[pos++];
    }
  }
  return out;
}

// Renames the word to itself plus "_" and looks for any change. It is true only where the word
// stands whole in code, e.g. "x = df" for df, but not "# df" or "'df'".
bool uses_code_word(std::string_view code, std::string_view word) {
  return replace_placeholders(code, word, std::string(word) + "_", "", "") != code;
}

}  // namespace quivera::text
