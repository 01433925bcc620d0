#include "quivera/column_into_column.hpp"

#include <algorithm>

namespace quivera::column_fit {

namespace {

bool is_number(ValueKind kind) {
  return kind == ValueKind::whole || kind == ValueKind::fraction || kind == ValueKind::complex ||
         kind == ValueKind::decimals;
}

// Among numbers: whole numbers go into fractions and complex numbers,
// fractions into complex numbers, never the other way. Whole numbers take
// the fractions that are whole (2.0), in every storage: the values tell.
bool number_fits(const ColumnType& source, const ColumnType& target) {
  // Decimals take whole numbers and fractions (written as Decimals, by the
  // digits shown); numbers of other types would round them.
  if (target.kind == ValueKind::decimals) return source.kind != ValueKind::complex;
  if (source.kind == ValueKind::decimals) return false;
  if (target.kind == ValueKind::complex) return true;
  if (target.kind == ValueKind::fraction) return source.kind != ValueKind::complex;
  return source.kind == ValueKind::whole || source.kind == ValueKind::fraction;
}

bool kind_fits(const ColumnType& source, const ColumnType& target) {
  // Numbers held as objects go only into Decimals, as Decimals: elsewhere
  // pandas would make the column one of objects.
  if (source.objects && target.kind != ValueKind::decimals) return false;
  if (is_number(source.kind) && is_number(target.kind)) return number_fits(source, target);
  // (intervals and periods of another subtype or frequency would not compare)
  return source.kind == target.kind && target.kind != ValueKind::other && target.kind != ValueKind::intervals;
}

// The bits of the significand of a float of `bits` bits.
int significand_of(int bits) { return bits == 16 ? 11 : bits == 32 ? 24 : 53; }

// Whether every number of `source`'s type is one of `target`'s: whole
// numbers within its range or its floats' significand (int64 beyond 2**53
// would round in float64, int32 beyond 2**24 in float32 or complex64), and
// fractions within as many bits (float64 into float32 would round).
bool type_holds(const ColumnType& source, const ColumnType& target) {
  int part = target.kind == ValueKind::complex ? target.bits / 2 : target.bits;
  switch (source.kind) {
    case ValueKind::whole:
      if (target.kind != ValueKind::whole) return source.bits - (source.is_unsigned ? 0 : 1) <= significand_of(part);
      if (source.is_unsigned == target.is_unsigned) return source.bits <= target.bits;
      return source.is_unsigned && source.bits < target.bits;
    case ValueKind::fraction: return target.kind != ValueKind::whole && source.bits <= part;
    default: return source.bits <= target.bits;  // complex into complex
  }
}

}  // namespace

bool is_time(ValueKind kind) {
  return kind == ValueKind::dates || kind == ValueKind::zoned_dates || kind == ValueKind::durations;
}

ColumnKind column_kind(const ColumnType& type) {
  switch (type.kind) {
    case ValueKind::whole:
    case ValueKind::fraction:
    case ValueKind::complex:
    case ValueKind::decimals: return ColumnKind::numbers;
    case ValueKind::truth: return ColumnKind::truth;
    case ValueKind::text: return ColumnKind::text;
    case ValueKind::dates:
    case ValueKind::zoned_dates: return ColumnKind::dates;
    case ValueKind::durations: return ColumnKind::durations;
    default: return ColumnKind::any;
  }
}

const char* column_kind_words(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::numbers: return "numbers";
    case ColumnKind::truth: return "true/false values";
    case ColumnKind::text: return "text";
    case ColumnKind::dates: return "dates";
    case ColumnKind::durations: return "durations";
    default: return "values";
  }
}

ReadingWords reading_words(const ColumnType& type) {
  if (type.objects) return {};
  switch (type.kind) {
    case ValueKind::truth: return {"true/false values", "true or false"};
    case ValueKind::whole: return {"whole numbers", "a whole number"};
    case ValueKind::fraction: return {"numbers", "a number"};
    case ValueKind::dates:
    case ValueKind::zoned_dates: return {"dates", "a date"};
    case ValueKind::durations: return {"durations", "a duration"};
    default: return {};
  }
}

Verdict column_into_column(const ColumnType& source, const ColumnType& target, bool same_type) {
  // A column of objects takes anything, unless its numbers are Decimals.
  if (target.objects && target.kind != ValueKind::decimals) return Verdict::fits;
  if (target.kind == ValueKind::category) return Verdict::check_values;
  if (same_type && !target.objects) return Verdict::fits;
  if (!kind_fits(source, target)) return Verdict::refuse;
  // Decimals take each number as a Decimal, Arrow's only those their
  // precision and scale hold: the values tell.
  if (target.kind == ValueKind::decimals) return Verdict::check_values;
  // pandas' own storage takes only the values it holds, and the values of
  // pandas' own storage go into a numpy column where none written is
  // missing (pd.NA would make it nullable); a narrower number type takes
  // only the numbers it holds exactly, in every storage; dates and
  // durations of another unit (or zone) only those exact in the column's.
  bool numbers = is_number(source.kind) && is_number(target.kind);
  if (target.nullable || source.nullable || (numbers && !type_holds(source, target)) || is_time(target.kind))
    return Verdict::check_values;
  return Verdict::fits;
}

bool written_in_target_type(const ColumnType& source, const ColumnType& target) {
  // pandas widens a numpy column for another of a wider type (int8 for
  // int64, int64 for uint64, complex64 for int64, float64 for whole floats)
  // even where each value fits, and makes it pandas' own storage for
  // another of that storage; pandas' own storage rounds a wider type's
  // numbers without a word (0.1 in Float32).
  bool numbers = is_number(source.kind) && is_number(target.kind);
  bool truth = source.kind == ValueKind::truth && target.kind == ValueKind::truth;
  if (!(numbers || truth) || !kind_fits(source, target) || target.kind == ValueKind::decimals) return false;
  return (source.nullable && !target.nullable) || (numbers && !type_holds(source, target));
}

std::string filler_code(ValueKind target) {
  switch (target) {
    case ValueKind::whole:
    case ValueKind::fraction:
    case ValueKind::complex: return "0";
    case ValueKind::truth: return "False";
    default: return "";  // missing: NaT for dates and durations
  }
}

std::optional<ColumnType> type_holding_both(const ColumnType& one, const ColumnType& other) {
  if (one.kind != other.kind || one.nullable || other.nullable) return std::nullopt;
  if (one.kind == ValueKind::fraction) return one.bits >= other.bits ? one : other;
  if (one.kind != ValueKind::whole) return std::nullopt;
  if (one.is_unsigned == other.is_unsigned) return one.bits >= other.bits ? one : other;
  // A signed type twice as wide as the unsigned one holds both ranges.
  const ColumnType& signed_one = one.is_unsigned ? other : one;
  const ColumnType& unsigned_one = one.is_unsigned ? one : other;
  int bits = std::max(signed_one.bits, 2 * unsigned_one.bits);
  if (bits > 64) return std::nullopt;
  return ColumnType{ValueKind::whole, false, bits};
}

std::string conversion_to_type(const ColumnType& type) {
  if (type.nullable || (type.kind != ValueKind::whole && type.kind != ValueKind::fraction)) return "";
  std::string name = type.kind == ValueKind::fraction ? "Float" : type.is_unsigned ? "Unsigned integer" : "Integer";
  // The cast dialog names int64 and float64 plainly, uint64 with its bits.
  if (type.bits == 64 && !type.is_unsigned) return name;
  return name + " (" + std::to_string(type.bits) + "-bit)";
}

std::string conversion_to(ValueKind target) {
  switch (target) {
    case ValueKind::whole: return "Integer";
    case ValueKind::fraction: return "Float";
    case ValueKind::truth: return "Boolean";
    case ValueKind::text: return "String/Text";
    case ValueKind::dates:
    case ValueKind::zoned_dates: return "Datetime";
    case ValueKind::durations: return "Timedelta";
    case ValueKind::category: return "Categorical/Factor";
    case ValueKind::objects: return "Object";
    default: return "";
  }
}

std::string kind_words(ValueKind kind) {
  switch (kind) {
    case ValueKind::whole: return "whole numbers";
    case ValueKind::fraction: return "numbers";
    case ValueKind::complex: return "complex numbers";
    case ValueKind::truth: return "true/false values";
    case ValueKind::text: return "text";
    case ValueKind::dates: return "dates";
    case ValueKind::zoned_dates: return "dates with a time zone";
    case ValueKind::durations: return "durations";
    case ValueKind::category: return "categories";
    case ValueKind::decimals: return "decimal numbers";
    case ValueKind::intervals: return "intervals";
    case ValueKind::objects: return "Python objects";
    default: return "values";
  }
}

}  // namespace quivera::column_fit
