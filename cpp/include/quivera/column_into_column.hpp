// Whether one column's values can be written into another column as they
// are, judged from the two columns' types: a column of whole numbers takes
// another's whole numbers, a float column whole numbers its significand
// holds, but text in a number column (or numbers in a text column, dates in
// a number column, fractions among whole numbers) would turn the column into
// objects or another type. Where the types alone cannot tell (int64 into
// float64, dates of another unit), the verdict asks the caller to check the
// values themselves.
#pragma once

#include <string>

namespace quivera::column_fit {

enum class ValueKind { whole, fraction, complex, truth, text, dates, zoned_dates, durations, category, objects, other };

struct ColumnType {
  ValueKind kind = ValueKind::other;
  bool nullable = false;  // pandas' own storage with pd.NA (Int64, boolean, Float64)
  int bits = 64;          // of a number's storage
  bool is_unsigned = false;
  bool operator==(const ColumnType&) const = default;
};

enum class Verdict {
  fits,          // the values go in as they are
  check_values,  // only the values can tell (categories, pandas' own storage, whole numbers in floats, units)
  refuse,        // the target column would change its type
};

// Dates (with a time zone or without) and durations: ticks of a unit.
bool is_time(ValueKind kind);

// `same_type`: both columns have exactly the same dtype.
Verdict column_into_column(const ColumnType& source, const ColumnType& target, bool same_type);

// The name of the conversion (as the type dialogs name it) that makes a
// column of `target`'s kind, or "" where there is none.
std::string conversion_to(ValueKind target);

// "whole numbers", "text", ... in words.
std::string kind_words(ValueKind kind);

}  // namespace quivera::column_fit
