// What kind of values a column holds, in which storage, and what follows
// from it: whether one column's values can be written into another column as
// they are, judged from the two columns' types: a column of whole numbers takes
// another's whole numbers, a float column whole numbers its significand
// holds, but text in a number column (or numbers in a text column, dates in
// a number column, fractions among whole numbers) would turn the column into
// objects or another type. Where the types alone cannot tell (int64 into
// float64, int64 into int8, float64 into float32, dates of another unit),
// the verdict asks the caller to check the values themselves. Each storage
// of a kind (numpy, pandas' own, Arrow) is judged as its numpy sibling.
#pragma once

#include <optional>
#include <string>

namespace quivera::column_fit {

// `decimals`: numbers held as Decimals (Python objects, or Arrow decimals).
enum class ValueKind {
  whole,
  fraction,
  complex,
  decimals,
  truth,
  text,
  dates,
  zoned_dates,
  durations,
  category,
  intervals,
  objects,
  other
};

struct ColumnType {
  ValueKind kind = ValueKind::other;
  bool nullable = false;  // pandas' own storage with pd.NA (Int64, boolean, Float64, Arrow's)
  int bits = 64;          // of a number's storage
  bool is_unsigned = false;
  bool arrow = false;    // Arrow's storage (nullable too)
  bool objects = false;  // Python objects in a numpy column of objects (numbers among them only: `kind` says which)
  // Objects whose present cells are all numbers of any type (Fractions,
  // complex numbers...) or true/false values, where `kind` is objects.
  bool numbers_or_truths = false;
  bool operator==(const ColumnType&) const = default;
};

// What a typed value must be for a column: numbers (of any storage,
// Decimals and numbers held as objects too), true/false values, text
// (pandas' text storage), dates, durations, or anything (objects of mixed
// values, categories, intervals, periods).
enum class ColumnKind { any, numbers, truth, text, dates, durations };

ColumnKind column_kind(const ColumnType& type);

// "numbers", "true/false values", ... for a ColumnKind.
const char* column_kind_words(ColumnKind kind);

// The kind of value text typed for a column is read as, in words ("whole
// numbers" and "a whole number"); empty where typed text is taken as it is
// (text, objects, Decimals and complex numbers are read as code).
struct ReadingWords {
  std::string plural;
  std::string singular;
  bool empty() const { return plural.empty(); }
};
ReadingWords reading_words(const ColumnType& type);

enum class Verdict {
  fits,          // the values go in as they are
  check_values,  // only the values can tell (categories, pandas' own storage, narrower numbers, units)
  refuse,        // the target column would change its type
};

// Dates (with a time zone or without) and durations: ticks of a unit.
bool is_time(ValueKind kind);

// `same_type`: both columns have exactly the same dtype.
Verdict column_into_column(const ColumnType& source, const ColumnType& target, bool same_type);

// Whether the code writes the other column's values in the target's type
// (once each written is checked to be exact in it): pandas would widen a
// numpy target for a wider number type whatever the values, or make it
// pandas' own storage, and its own storage rounds without a word.
bool written_in_target_type(const ColumnType& source, const ColumnType& target);

// The value that stands for another column's in the rows it does not go to
// before it is cast to a target of `target` kind, so that no value of
// those rows can fail the cast ("0"), or "" for a missing value (dates).
std::string filler_code(ValueKind target);

// The narrowest number type (of numpy's integers or floats) that holds every
// value of both, or none: int64 for int8 and int64, int16 for int8 and
// uint8, none for int64 and uint64.
std::optional<ColumnType> type_holding_both(const ColumnType& one, const ColumnType& other);

// The name of the conversion (as the type dialogs name it) that makes a
// column of `target`'s kind, or "" where there is none.
std::string conversion_to(ValueKind target);

// The same for a number type of a given width ("Integer (8-bit)", "Float"),
// or "" where the dialogs have none (complex numbers, pandas' own storage).
std::string conversion_to_type(const ColumnType& type);

// "whole numbers", "text", ... in words.
std::string kind_words(ValueKind kind);

}  // namespace quivera::column_fit
