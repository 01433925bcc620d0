// Which value separator a CSV file seems to use, judged from its first bytes:
// the loader's notice for a file read with a separator it does not use,
// which gives one column named by the whole header line.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quivera::csv {

// The number of fields of each record of `head` split at `separator`, read
// as pandas reads a CSV file: double quotes around a field keep separators
// and line breaks in it (a doubled quote is one quote), "\n", "\r\n" and
// "\r" end a record, and blank records (nothing but blanks) are skipped.
// `cut`: `head` is only the start of the file, so its last record may be
// incomplete and is left out.
std::vector<std::size_t> field_counts(std::string_view head, char separator, bool cut);

// The separator among ",", ";", tab and "|" (other than `used`, the one the
// file was read with) that splits the header into two or more fields and
// more than half of the first 20 rows after it into as many: a separator the
// header happens to hold, as text does, is not enough. Where several do, the
// one that splits more rows so, then the header into more fields. A file
// that holds its header alone (`head` not cut) is judged by its header.
std::optional<char> separator_in_use(std::string_view head, bool cut, std::string_view used);

// Whether `head`, the start of a longer file, holds the header and every row
// that separator_in_use judges, whichever separator splits them: a shorter
// head cuts a long header or its rows, and more is to be read.
bool holds_the_rows_judged(std::string_view head);

}  // namespace quivera::csv
