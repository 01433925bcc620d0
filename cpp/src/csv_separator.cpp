#include "quivera/csv_separator.hpp"

#include <algorithm>
#include <tuple>

namespace quivera::csv {

namespace {

constexpr std::size_t kRowsLooked = 20;
constexpr char kSeparators[] = {',', ';', '\t', '|'};

// Blanks that make a record blank: spaces, and tabs unless they separate.
bool is_blank(char c, char separator) { return c == ' ' || (c == '\t' && separator != '\t'); }

}  // namespace

std::vector<std::size_t> field_counts(std::string_view head, char separator, bool cut) {
  std::vector<std::size_t> counts;
  std::size_t fields = 1;
  bool blank = true;     // the record so far holds nothing but blanks
  bool quoted = false;   // inside a quoted field
  bool at_start = true;  // at the start of a field
  auto end_record = [&] {
    if (!blank) counts.push_back(fields);
    fields = 1;
    blank = true;
    at_start = true;
  };
  for (std::size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (quoted) {
      if (c != '"') continue;
      if (i + 1 < head.size() && head[i + 1] == '"') {
        ++i;  // a doubled quote stands for one
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < head.size() && head[i + 1] == '\n') ++i;
      end_record();
      continue;
    }
    if (c == separator) {
      ++fields;
      blank = false;
      at_start = true;
      continue;
    }
    if (c == '"' && at_start) {
      quoted = true;
      blank = false;
      at_start = false;
      continue;
    }
    if (!is_blank(c, separator)) {
      blank = false;
      at_start = false;
    }
  }
  // The last record: complete where the file ends in it, unknown where the
  // head was cut.
  if (!cut && !quoted) end_record();
  return counts;
}

std::optional<char> separator_in_use(std::string_view head, bool cut, std::string_view used) {
  std::optional<char> found;
  std::tuple<std::size_t, std::size_t> best{0, 0};  // rows split alike, header fields
  for (char separator : kSeparators) {
    if (used.size() == 1 && used[0] == separator) continue;
    auto counts = field_counts(head, separator, cut);
    if (counts.empty() || counts[0] < 2) continue;
    // Rows of a cut head are unknown, not missing.
    if (counts.size() == 1 && cut) continue;
    const std::size_t rows = std::min(counts.size() - 1, kRowsLooked);
    const auto alike = static_cast<std::size_t>(
        std::count(counts.begin() + 1, counts.begin() + 1 + static_cast<std::ptrdiff_t>(rows), counts[0]));
    if (rows > 0 && 2 * alike <= rows) continue;
    std::tuple<std::size_t, std::size_t> score{alike, counts[0]};
    if (score <= best) continue;
    best = score;
    found = separator;
  }
  return found;
}

bool holds_the_rows_judged(std::string_view head) {
  return std::all_of(std::begin(kSeparators), std::end(kSeparators),
                     [head](char separator) { return field_counts(head, separator, true).size() > kRowsLooked; });
}

}  // namespace quivera::csv
