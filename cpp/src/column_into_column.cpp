#include "quivera/column_into_column.hpp"

namespace quivera::column_fit {

namespace {

bool is_number(ValueKind kind) {
  return kind == ValueKind::whole || kind == ValueKind::fraction || kind == ValueKind::complex;
}

// Among numbers: whole numbers go into fractions and complex numbers,
// fractions into complex numbers, never the other way; a fraction goes only
// into as many bits (float64 into float32 would round, into complex64 widen). pandas' own storage
// of whole numbers takes the fractions that are whole (2.0) and refuses the
// others, where a numpy column would turn into floats.
bool number_fits(const ColumnType& source, const ColumnType& target) {
  if (target.kind == ValueKind::complex) {
    // numpy widens complex64 for anything beyond float32's parts (int32
    // too); complex128 takes any whole number, as float64 does.
    int part = target.bits / 2;
    if (source.kind == ValueKind::complex) return source.bits <= target.bits;
    return source.kind == ValueKind::fraction ? source.bits <= part : source.bits < part || part >= 64;
  }
  if (target.kind == ValueKind::fraction) {
    if (source.kind == ValueKind::whole) return true;
    return source.kind == ValueKind::fraction && source.bits <= target.bits;
  }
  return source.kind == ValueKind::whole || (source.kind == ValueKind::fraction && target.nullable);
}

// Whether whole numbers of `source` may lie beyond the significand of
// `target`'s floats (or of its complex numbers' parts), where they would
// round: int64 beyond 2**53 in float64, int32 beyond 2**24 in float32.
bool may_round(const ColumnType& source, const ColumnType& target) {
  if (source.kind != ValueKind::whole || (target.kind != ValueKind::fraction && target.kind != ValueKind::complex))
    return false;
  int float_bits = target.kind == ValueKind::complex ? target.bits / 2 : target.bits;
  int significand = float_bits == 16 ? 11 : float_bits == 32 ? 24 : 53;
  return source.bits - (source.is_unsigned ? 0 : 1) > significand;
}

// Whether every whole number of `inner`'s type is one of `outer`'s.
bool range_holds(const ColumnType& outer, const ColumnType& inner) {
  if (inner.is_unsigned == outer.is_unsigned) return inner.bits <= outer.bits;
  return inner.is_unsigned && inner.bits < outer.bits;
}

}  // namespace

bool is_time(ValueKind kind) {
  return kind == ValueKind::dates || kind == ValueKind::zoned_dates || kind == ValueKind::durations;
}

Verdict column_into_column(const ColumnType& source, const ColumnType& target, bool same_type) {
  if (target.kind == ValueKind::objects) return Verdict::fits;
  if (target.kind == ValueKind::category) return Verdict::check_values;
  if (same_type) return Verdict::fits;
  // pandas' own storage with pd.NA makes a numpy column nullable.
  if (source.nullable && !target.nullable) return Verdict::refuse;
  bool kind_fits = is_number(source.kind) && is_number(target.kind)
                       ? number_fits(source, target)
                       : source.kind == target.kind && target.kind != ValueKind::other;
  if (!kind_fits) return Verdict::refuse;
  // pandas' own storage takes only the values it holds; floats hold whole
  // numbers exactly only up to their significand; dates and durations of
  // another unit (or zone) go in as they are where each is exact in the
  // column's unit, and pandas changes the unit otherwise.
  if (target.nullable || may_round(source, target) || is_time(target.kind)) return Verdict::check_values;
  // A numpy column of whole numbers is widened for another's whole numbers
  // whatever their values, unless its range holds the other's range.
  if (source.kind == ValueKind::whole && target.kind == ValueKind::whole && !range_holds(target, source))
    return Verdict::refuse;
  return Verdict::fits;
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
    case ValueKind::objects: return "Python objects";
    default: return "values";
  }
}

}  // namespace quivera::column_fit
