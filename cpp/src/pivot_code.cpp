#include "quivera/pivot_code.hpp"

#include <regex>
#include <stdexcept>

#include "quivera/text.hpp"

namespace quivera::pivot {

namespace {

std::string_view trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

const Keyword* find(const std::vector<Keyword>& keywords, std::string_view name) {
  for (const auto& keyword : keywords) {
    if (keyword.name == name) return &keyword;
  }
  return nullptr;
}

// pandas fails to count rows per group of one value column given alone
// (pivot_table(values='x', aggfunc='size') raises AttributeError); given as
// a list of one column it counts them.
std::vector<Keyword> with_countable_values(std::vector<Keyword> keywords) {
  const Keyword* aggfunc = find(keywords, "aggfunc");
  if (aggfunc == nullptr || aggfunc->value_code != "'size'" || find(keywords, "columns") != nullptr) return keywords;
  for (auto& keyword : keywords) {
    if (keyword.name == "values" && keyword.value_code.front() != '[')
      keyword.value_code = "[" + keyword.value_code + "]";
  }
  return keywords;
}

std::string call_of(const std::string& frame_code, const std::vector<Keyword>& keywords) {
  return "pd.pivot_table(" + frame_code + keywords_code(with_countable_values(keywords)) + ")";
}

// Whether `text` is UTF-8 as a strict decoder takes it: no stray byte and no
// surrogate (a file name that is not valid UTF-8 reaches us with its bytes as
// surrogates, which only an escaped literal can write).
bool is_strict_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    if (length == 2 && byte < 0xC2) return false;  // overlong
    if (length == 3) {
      auto second = static_cast<unsigned char>(text[i + 1]);
      if (byte == 0xE0 && second < 0xA0) return false;   // overlong
      if (byte == 0xED && second >= 0xA0) return false;  // a surrogate
    }
    if (length == 4) {
      auto second = static_cast<unsigned char>(text[i + 1]);
      if ((byte == 0xF0 && second < 0x90) || byte > 0xF4 || (byte == 0xF4 && second >= 0x90)) return false;
    }
    i += length;
  }
  return true;
}

// A raw literal means the text as typed only without the quote, line breaks
// and a trailing backslash (r'C:\' does not even parse), and only for text.
bool fits_raw_literal(std::string_view text) {
  if (!text.empty() && text.back() == '\\') return false;
  for (char c : text) {
    if (c == '\'' || c == '\n' || c == '\r') return false;
  }
  return is_strict_utf8(text);
}

}  // namespace

std::string keywords_code(const std::vector<Keyword>& keywords) {
  std::string code;
  for (const auto& keyword : keywords) code += ", " + keyword.name + "=" + keyword.value_code;
  return code;
}

std::string pivot_code(const PivotRequest& request) {
  if (request.frame.empty()) throw std::invalid_argument("The dataframe has no variable name.");
  std::string code = call_of(request.frame, request.keywords);
  if (request.series) code += ".to_frame(name='value')";
  // Empty cells stay blank rather than reading "nan".
  code += ".style.format(";
  if (request.precision >= 0) code += "precision=" + std::to_string(request.precision) + ", ";
  code += "na_rep='')";
  return code;
}

std::string pivot_probe_code(const PivotRequest& request) {
  return pivot_probe_code(request.frame, pivot_keywords_code(request));
}

std::string pivot_probe_code(const std::string& frame, const std::string& keywords_code) {
  if (frame.empty()) throw std::invalid_argument("The dataframe has no variable name.");
  return "pd.pivot_table(" + frame + ".head(10)" + keywords_code + ")";
}

std::string pivot_keywords_code(const PivotRequest& request) {
  return keywords_code(with_countable_values(request.keywords));
}

int parse_precision(std::string_view typed) {
  std::string_view text = trimmed(typed);
  if (text.empty()) return -1;
  static const std::regex digits("[0-9]{1,2}");
  if (!std::regex_match(text.begin(), text.end(), digits)) {
    throw std::invalid_argument("The precision has to be a whole number of digits from 0 to 99, e.g. 2.");
  }
  return std::stoi(std::string(text));
}

std::string fill_value_code(std::string_view typed) {
  if (typed.empty()) throw std::invalid_argument("Please type a value to replace missing values with.");
  std::string_view text = trimmed(typed);
  static const std::regex number("[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?");
  if (!text.empty() && std::regex_match(text.begin(), text.end(), number)) {
    // 007 is no Python literal; the number it means is written without the zeros.
    std::string code(text);
    std::size_t sign = (code[0] == '+' || code[0] == '-') ? 1 : 0;
    while (code.size() > sign + 1 && code[sign] == '0' && std::isdigit(static_cast<unsigned char>(code[sign + 1]))) {
      code.erase(sign, 1);
    }
    return code;
  }
  if (text == "True" || text == "False" || text == "None") return std::string(text);
  return text::py_str_literal(typed);
}

std::string csv_read_code(std::string_view path, std::string_view separator, std::string_view decimal) {
  // A backslash and t typed as separator means a tab, as it does to the reader of the code.
  if (separator == "\\t") separator = "\t";
  std::string path_code = fits_raw_literal(path) ? "r'" + std::string(path) + "'" : text::py_str_literal(path);
  return "pd.read_csv(" + path_code + ", sep=" + text::py_str_literal(separator) +
         ", decimal=" + text::py_str_literal(decimal) + ")";
}

std::string sample_frame_code(std::string_view frame, std::string_view source_code) {
  if (trimmed(source_code).empty()) throw std::invalid_argument("Please choose a data set to load.");
  return "import pandas as pd\nimport quivera as quv\n" + std::string(frame) + " = " + std::string(source_code) + "\n";
}

}  // namespace quivera::pivot
