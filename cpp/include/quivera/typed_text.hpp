// Text a user typed, read as a value of a column's type: '5' among whole
// numbers is the integer 5, '2024-02-13' among dates a Timestamp in the
// column's unit and time zone. Text that reads as no such value, or only in a
// way the user may not mean (a day and a month that could be swapped, a wall
// time the clocks skip or repeat, a number beyond what the type holds), is
// refused with the true reason, in words that name the column.
#pragma once

#include "quivera/column_type.hpp"
#include "quivera/glue.hpp"
#include "quivera/py_values.hpp"
#include "quivera/quietly.hpp"

#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <utility>

namespace quivera::typed_text {

// A whole number (an int or a Decimal) as a sentence shows it: one of more
// than 20 digits in scientific notation, cut to 17 (10**400 as 1e+400),
// where its digits would fill the message (and Python writes no int of more
// than 4300).
inline py::str shown_whole(py::handle number) {
  if (builtins().attr("abs")(number) < builtins().attr("pow")(10, 20)) return py::str(number);
  py::object decimal = import("decimal");
  py::object context = decimal.attr("Context")("prec"_a = 17, "rounding"_a = decimal.attr("ROUND_DOWN"));
  return builtins().attr("format")(context.attr("create_decimal")(number).attr("normalize")(context), "g");
}

// A value in bold and escaped, as a sentence shows it: a whole number of
// many digits cut short.
inline std::string bold(py::handle value) {
  bool whole = py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
  return "<b>" + utf8(escaped(whole ? py::object(shown_whole(value)) : py::reinterpret_borrow<py::object>(value))) +
         "</b>";
}

inline py::object api_types() { return import("pandas.api.types"); }

// Where a typed value goes: a column, or the categories of a category column.
struct Place {
  py::object column;
  bool categories = false;
  // "the column <b>c</b>" or "the categories of the column <b>c</b>".
  std::string words() const { return (categories ? "the categories of the column " : "the column ") + bold(column); }
};

using column_fit::arrow_decimal;
using column_fit::storage_of;

// `read(text)` (int, float, pd.Timedelta...), or none where it raises ValueError.
inline std::optional<py::object> parsed(py::handle read, py::handle text) {
  try {
    return quietly([&] { return read(text); });
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ValueError)) throw;
    return std::nullopt;
  }
}

// --- numbers ---------------------------------------------------------------------

// The number the text spells, digit for digit, as a Decimal: '1e-400' and
// '9007199254740993.0' as typed, where Python's floats keep neither. None
// when the text is no plain number (an expression, inf, nan).
inline std::optional<py::object> spelled_number(py::handle text) {
  try {
    py::object number = import("decimal").attr("Decimal")(py::str(text).attr("strip")());
    if (!truthy(number.attr("is_finite")())) return std::nullopt;
    return number;
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ArithmeticError) && !error.matches(PyExc_ValueError)) throw;
    return std::nullopt;
  }
}

inline bool is_whole(py::handle decimal) { return decimal.equal(decimal.attr("to_integral_value")()); }

// Typed text as a sentence shows it: one that spells a whole number of more
// than 40 characters cut short as shown_whole cuts it, any other as typed.
inline py::object shown_typed(py::handle text) {
  py::object typed = py::reinterpret_borrow<py::object>(text);
  if (!PyUnicode_Check(text.ptr()) || py::len(text) <= 40) return typed;
  auto spelled = spelled_number(text);
  return spelled && is_whole(*spelled) ? py::object(shown_whole(*spelled)) : typed;
}

// A whole Decimal as an int. Beyond 400 digits, where no column's numbers
// reach, a stand-in of that sign: building 10**(10**9) would take forever.
inline py::object whole_of(py::handle decimal) {
  if (decimal.attr("adjusted")().cast<long long>() > 400) {
    py::object beyond = builtins().attr("pow")(10, 401);
    return truthy(decimal.attr("is_signed")()) ? beyond.attr("__neg__")() : beyond;
  }
  return builtins().attr("int")(decimal);
}

// A whole number outside the range of `place`'s integers (`dtype`) is
// refused, naming the end it passes and the type that would hold it.
inline void refuse_outside_whole_range(py::handle shown, py::handle number, py::handle dtype, const Place& place) {
  py::object np = numpy();
  py::object info = np.attr("iinfo")(storage_of(dtype));
  py::object least = info.attr("min"), most = info.attr("max");
  if (number >= least && number <= most) return;
  bool above = number > most;
  py::object int64 = np.attr("iinfo")("int64"), uint64 = np.attr("iinfo")("uint64");
  std::string advice = ". Nothing was changed. Please choose a value in that range";
  if (number >= int64.attr("min") && number <= int64.attr("max")) {
    advice += ", or convert the column to <b>Integer</b> first.";
  } else if (number >= py::int_(0) && number <= uint64.attr("max")) {
    advice += ", or convert the column to <b>Unsigned integer (64-bit)</b>, if it holds no negative numbers, first.";
  } else if (builtins().attr("abs")(number) <= builtins().attr("float")(np.attr("finfo")("float64").attr("max"))) {
    advice += ", or convert the column to <b>Float</b>, which keeps such numbers to about 16 digits, first.";
  } else {
    advice += ".";  // beyond every column's numbers
  }
  raise_user_error("The value " + bold(shown) + " is " + (above ? "larger" : "smaller") + " than any whole number " +
                   place.words() + " (" + bold(dtype) + ") can take: at " + (above ? "most " : "least ") +
                   bold(above ? most : least) + advice);
}

// A whole number, or none when the text is not one ('5.0' and '1e3' are, and
// '9007199254740993.0' is that number exactly). One outside the range of the
// column's integers is refused as such.
inline std::optional<py::object> read_whole(py::str text, py::handle dtype, const Place& place) {
  auto spelled = spelled_number(text);
  if (!spelled || !is_whole(*spelled)) return std::nullopt;
  py::object number = whole_of(*spelled);
  refuse_outside_whole_range(shown_typed(text), number, dtype, place);
  return number;
}

// Whether the typed text spells infinity itself ('inf', '-Infinity').
inline bool spells_infinity(py::handle text) {
  return utf8(py::str(text).attr("lower")()).find("inf") != std::string::npos;
}

// A float beyond the largest number of the column's floats would silently
// become infinity there (1e400 in Python, 1e39 in float32), and a whole
// number beyond it (10**400) cannot go in at all.
inline void refuse_beyond_float_range(py::handle typed, py::handle value, py::handle dtype, const Place& place) {
  bool whole = py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
  if ((!py::isinstance<py::float_>(value) && !whole) || spells_infinity(typed)) return;
  py::object largest = builtins().attr("float")(numpy().attr("finfo")(storage_of(dtype)).attr("max"));
  if (whole ? builtins().attr("abs")(value) <= largest
            : std::isfinite(value.cast<double>()) && std::fabs(value.cast<double>()) <= largest.cast<double>())
    return;
  raise_user_error("The value " + bold(shown_typed(typed)) + " is beyond the range of " + place.words() +
                   ": numbers of the type " + bold(storage_of(dtype)) + " reach no further than " + bold(largest) +
                   (whole ? "" : ", so it would become infinity") +
                   ". Nothing was changed. Please type a smaller value, or <b>inf</b> if infinity is meant.");
}

// A number typed digit for digit (`text`) that a column's floats would hold
// as another than `value`, the float Python read: one other than 0 as 0
// (1e-400 anywhere, 1e-50 in float32), a whole number as its neighbour
// (9007199254740993.0). Refused, saying what would be held. `dtype` None:
// Python's own floats; `finding` words it for a value looked for.
inline void refuse_lost_digits(py::handle text, py::handle value, py::handle dtype, const Place& place,
                               bool finding = false) {
  if (!py::isinstance<py::float_>(value) || !std::isfinite(value.cast<double>())) return;
  auto spelled = spelled_number(text);
  if (!spelled) return;
  bool in_floats = !dtype.is_none() && truthy(api_types().attr("is_float_dtype")(dtype));
  py::object storage = in_floats ? storage_of(dtype) : numpy().attr("dtype")("float64");
  py::object held = quietly([&] { return storage.attr("type")(value); });
  bool zero = held.equal(py::int_(0)) && !truthy(spelled->attr("is_zero")());
  bool whole = is_whole(*spelled);
  if (!zero && (!whole || import("decimal").attr("Decimal")(py::str(held)).equal(*spelled))) return;
  std::string floats = in_floats ? "numbers of the type " + bold(storage) : std::string("any float");
  std::string held_as =
      in_floats ? place.words() + (finding ? " would look for " : " would hold ") : std::string("Python reads it as ");
  // (named where Python's floats lose the digits on the way to it)
  std::string for_column = in_floats || place.column.is_none() ? "" : " for " + place.words();
  std::string message = "The value " + bold(text) + for_column +
                        (zero ? " lies closer to zero than " + floats + (in_floats ? " reach" : " reaches")
                              : " has more digits than " + floats + (in_floats ? " keep" : " keeps")) +
                        ": " + held_as + bold(py::str(held)) + ". Nothing was changed. ";
  bool narrow = storage.attr("itemsize").cast<int>() < 8;
  if (zero) {
    message += std::string("Please type <b>0</b> if zero is meant") +
               (narrow && !finding ? ", or convert the column to <b>Float</b> first." : ".");
  } else if (in_floats) {
    message += finding ? "Please check the value."
                       : "Please choose a value the column holds exactly, or convert the column to <b>Integer</b> "
                         "first if it holds whole numbers only.";
  } else {
    message += "Please type the whole number without its decimal point, as " + bold(whole_of(*spelled)) + ".";
  }
  raise_user_error(message);
}

// Whether Python reads the text as a number ('1999', '2.5', '1e3').
inline bool reads_as_number(py::str text) { return parsed(builtins().attr("complex"), text).has_value(); }

inline std::optional<py::object> read_number(py::str text, py::handle dtype, const Place& place) {
  auto number = parsed(builtins().attr("float"), text);
  if (!number || std::isnan(number->cast<double>())) return std::nullopt;
  refuse_beyond_float_range(text, *number, dtype, place);
  refuse_lost_digits(text, *number, dtype, place);
  return number;
}

// 0 and 1 are exactly False and True.
inline std::optional<py::object> read_truth(py::str text) {
  std::string lower = utf8(text.attr("lower")());
  if (lower == "true" || lower == "1") return py::bool_(true);
  if (lower == "false" || lower == "0") return py::bool_(false);
  return std::nullopt;
}

// --- decimals --------------------------------------------------------------------

// A number as a Decimal: digit for digit as typed (`text`, '0.50' stays
// 0.50) where the text spells it, else from the value Python read.
inline py::object decimal_of(py::handle value, py::handle text) {
  if (auto spelled = spelled_number(text)) return *spelled;
  py::object plain = py::reinterpret_borrow<py::object>(value);
  if (py::isinstance(plain, numpy().attr("generic"))) plain = plain.attr("item")();
  // (a float by its shortest digits, 0.1 as 0.1)
  if (py::isinstance<py::float_>(plain)) plain = py::repr(plain);
  return import("decimal").attr("Decimal")(plain);
}

// The largest number Arrow decimals of `precision` and `scale` hold:
// `precision` nines, the last of them at the scale's place (99999999.99 for
// 10 and 2, 9999900 for 5 and -2).
inline py::object largest_decimal(int precision, int scale) {
  py::tuple nines(precision);
  for (int i = 0; i < precision; ++i) nines[i] = py::int_(9);
  return import("decimal").attr("Decimal")(py::make_tuple(0, nines, -scale));
}

// What Arrow decimals of `precision` and `scale` hold, in words: "numbers
// with 2 decimal places and at most 10 digits", "whole numbers of at most 5
// digits", "whole numbers in multiples of <b>100</b>, up to <b>9999900</b>".
inline std::string decimal_scale_words(int precision, int scale) {
  if (scale > 0)
    return "numbers with " + std::to_string(scale) + " decimal places and at most " + std::to_string(precision) +
           " digits";
  if (scale == 0) return "whole numbers of at most " + std::to_string(precision) + " digits";
  return "whole numbers in multiples of " + bold(builtins().attr("pow")(10, -scale)) + ", up to " +
         bold(builtins().attr("int")(largest_decimal(precision, scale)));
}

// A Decimal as `place`'s Arrow decimals (`dtype`) hold it: at their scale
// (0.5 as 0.50). One they cannot hold (more decimal places than the scale,
// or not a multiple of its step where the scale is 0 or less; more digits
// than the precision; infinity) is refused in words.
inline py::object in_decimal_scale(py::handle decimal, py::handle dtype, const Place& place) {
  auto kind = arrow_decimal(dtype);
  if (!kind) return py::reinterpret_borrow<py::object>(decimal);
  auto [precision, scale] = *kind;
  std::string where = place.words() + " (" + bold(dtype) + ")";
  if (!truthy(decimal.attr("is_finite")())) {
    raise_user_error("The value " + bold(decimal) + " is not a finite number, which " + where +
                     " cannot hold. Nothing was changed. Please type a number.");
  }
  py::object module = import("decimal");
  py::object context = module.attr("Context")("prec"_a = precision + 2 * 400);
  py::object step = module.attr("Decimal")(py::make_tuple(0, py::make_tuple(1), -scale));
  py::object largest = largest_decimal(precision, scale);
  // (shown as a plain number: 9999900, not 9.9999E+6)
  py::object shown_largest = scale > 0 ? largest : builtins().attr("int")(largest);
  if (decimal.attr("copy_abs")() > largest) {
    raise_user_error("The value " + bold(decimal) + " is beyond the range of " + where + ": its numbers reach no " +
                     "further than " + bold(shown_largest) + ". Nothing was changed. Please type a smaller value.");
  }
  py::object held = decimal.attr("quantize")(step, "context"_a = context);
  if (held.equal(decimal)) return held;
  if (scale == 0) {
    raise_user_error("The value " + bold(decimal) + " has a fraction, but " + where +
                     " holds whole numbers only, so it would hold " + bold(builtins().attr("int")(held)) +
                     ". Nothing was changed. Please type a whole number, or convert the column to <b>Float</b> "
                     "first.");
  }
  if (scale < 0) {
    std::string multiple = bold(builtins().attr("pow")(10, -scale));
    raise_user_error("The value " + bold(decimal) + " is not a multiple of " + multiple + ", but " + where +
                     " holds whole numbers in multiples of " + multiple + " only, so it would hold " +
                     bold(builtins().attr("int")(held)) + ". Nothing was changed. Please type a multiple of " +
                     multiple + ", or convert the column to <b>Float</b> first.");
  }
  raise_user_error("The value " + bold(decimal) + " has more decimal places than " + where +
                   " keeps: " + std::to_string(scale) + ", so it would hold " + bold(held) +
                   ". Nothing was changed. Please type a value with at most " + std::to_string(scale) +
                   " decimal places, or convert the column to <b>Float</b> first.");
}

// --- dates and durations ------------------------------------------------------------

// The unit of a date or duration column's ticks ("us"), or None.
inline py::object unit_of(py::handle dtype) {
  py::object unit = py::getattr(dtype, "unit", py::none());
  if (unit.is_none() && py::isinstance(dtype, numpy().attr("dtype")))
    unit = numpy().attr("datetime_data")(dtype)[py::int_(0)];
  return unit;
}

// `typed` read as `value`, a date or duration that `place` cannot hold.
[[noreturn]] inline void refuse_time_out_of_range(py::handle typed, py::handle value, py::handle dtype,
                                                  const Place& place, py::handle error) {
  raise_user_error("The value " + bold(typed) + " reads as " + bold(value) + ", which lies outside the range of " +
                       place.words() + " (" + bold(dtype) + "). Nothing was changed. Please type a value in " +
                       "that range, or convert the column to a coarser unit first.",
                   error);
}

// A date or duration in the unit of the column's ticks, or a user error when
// the unit cannot hold it: "5" reads as 5 nanoseconds, and pandas warns as it
// drops them from a column of microseconds.
inline py::object in_unit(py::object value, py::handle dtype, py::handle typed, const Place& place) {
  py::object unit = unit_of(dtype);
  if (unit.is_none()) return value;
  try {
    return value.attr("as_unit")(unit, "round_ok"_a = false);
  } catch (py::error_already_set& error) {
    if (error.matches(import("pandas.errors").attr("OutOfBoundsDatetime")) ||
        error.matches(import("pandas.errors").attr("OutOfBoundsTimedelta"))) {
      refuse_time_out_of_range(typed, value, dtype, place, error.value());
    }
    if (!error.matches(PyExc_ValueError)) throw;
  }
  raise_user_error("The value " + bold(typed) + " reads as " + bold(value) + ", finer than " + place.words() +
                   (place.categories ? " hold (" : " holds (") + utf8(escaped(dtype)) +
                   "). Nothing was changed. Please type the value with its unit, such as <b>5 days</b> or "
                   "<b>00:05:00</b> for a duration.");
}

// A wall time in the time zone of `dtype`; one that the clock change skips
// or repeats names no single moment, and is refused saying which, and how to
// type it; one the time zone's rules do not reach (year -1) as out of range.
inline py::object localized(py::object stamp, py::handle dtype, py::handle typed, const Place& place) {
  py::object tz = dtype.attr("tz");
  try {
    return stamp.attr("tz_localize")(tz);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    py::object column = place.column;
    std::string where = " in the time zone " + bold(tz) + " of the column " + bold(column);
    if (says(error.value(), "nonexistent") || says(error.value(), "does not exist")) {
      raise_user_error("The time " + bold(typed) + " does not exist" + where +
                           ": the clocks skip it that night. Nothing was changed. Please type a time before or "
                           "after it.",
                       error.value());
    }
    if (!says(error.value(), "mbiguous")) refuse_time_out_of_range(typed, stamp, dtype, place, error.value());
    py::object first = stamp.attr("tz_localize")(tz, "ambiguous"_a = true);
    py::object second = stamp.attr("tz_localize")(tz, "ambiguous"_a = false);
    raise_user_error("The time " + bold(typed) + " happens twice" + where +
                         ": the clocks go back that night. Nothing was changed. Please type it with its offset from "
                         "UTC: " +
                         bold(first) + " for the first time, " + bold(second) + " for the second.",
                     error.value());
  }
}

// A date shown as the user would type it: the day alone at midnight.
inline py::str shown_date(py::handle stamp) {
  bool midnight = truthy(stamp.attr("__eq__")(stamp.attr("normalize")())) && stamp.attr("tzinfo").is_none();
  return midnight ? py::str(stamp.attr("strftime")("%Y-%m-%d")) : py::str(stamp);
}

// A date whose first two numbers could each be the day or the month
// (01/02/2024, 1/2/3) is read month first by pandas, day first by much of
// the world: refused, with both readings. Dates that start with the year are
// read year, month, day.
inline void refuse_day_month_swap(py::str text) {
  static const std::regex day_month(R"(^\s*(\d{1,2})([/.\- ])(\d{1,2})\2(\d{1,4})(?!\d))");
  std::string typed = utf8(text);
  std::smatch match;
  if (!std::regex_search(typed, match, day_month)) return;
  int first = std::stoi(match[1]), second = std::stoi(match[3]);
  if (first > 12 || second > 12 || first == second || first == 0 || second == 0) return;
  std::string swapped = match.prefix().str() + match[3].str() + match[2].str() + match[1].str() + match[2].str() +
                        match[4].str() + match.suffix().str();
  py::object read = pandas().attr("Timestamp");
  auto month_first = parsed(read, text), day_first = parsed(read, from_utf8(swapped));
  if (!month_first || !day_first) return;  // not a date either way; the caller says so
  py::str one = shown_date(*month_first), other = shown_date(*day_first);
  raise_user_error("The value " + bold(text) + " can be read as " + bold(one) + " (month first) or as " + bold(other) +
                   " (day first). Nothing was changed. Please type the date with the year first, as " + bold(one) +
                   " or " + bold(other) + ".");
}

// pandas holds moments before the year 1 (in UTC, where they have a time
// zone) but can neither print nor write them.
inline void refuse_before_year_one(py::handle text, py::handle stamp) {
  bool zoned = !stamp.attr("tzinfo").is_none();
  py::object utc = zoned ? stamp.attr("tz_convert")("UTC") : py::reinterpret_borrow<py::object>(stamp);
  if (stamp.attr("year").cast<long>() >= 1 && utc.attr("year").cast<long>() >= 1) return;
  raise_user_error("The value " + bold(text) + " lies before the year 1" + (zoned ? " (in UTC)" : "") +
                   ", which pandas cannot print or write as code. Nothing was changed. Please type a later date.");
}

// A date in the column's unit and time zone, or none when the text is no date.
inline std::optional<py::object> read_date(py::str text, py::handle dtype, const Place& place) {
  refuse_day_month_swap(text);
  auto parsed_stamp = parsed(pandas().attr("Timestamp"), text);
  if (!parsed_stamp || parsed_stamp->is_none() || truthy(pandas().attr("isna")(*parsed_stamp))) return std::nullopt;
  py::object stamp = *parsed_stamp;
  refuse_before_year_one(text, stamp);
  py::object tz = py::getattr(dtype, "tz", py::none());
  if (!tz.is_none() && stamp.attr("tzinfo").is_none()) {
    stamp = localized(stamp, dtype, text, place);
  } else if (!tz.is_none()) {
    // Typed with its offset (as the grid shows the zone's times): the same
    // moment in the column's zone, which categories need to keep their type.
    stamp = stamp.attr("tz_convert")(tz);
  } else if (!stamp.attr("tzinfo").is_none()) {
    raise_user_error("The value " + bold(text) + " names a time zone, but " + place.words() +
                     (place.categories ? " hold" : " holds") + " dates without one (" + utf8(escaped(dtype)) +
                     "). Nothing was changed. Please type the date without its offset, or give the column a time "
                     "zone first.");
  }
  refuse_before_year_one(text, stamp);
  return in_unit(stamp, dtype, text, place);
}

inline std::optional<py::object> read_duration(py::str text, py::handle dtype, const Place& place) {
  auto duration = parsed(pandas().attr("Timedelta"), text);
  if (!duration || truthy(pandas().attr("isna")(*duration))) return std::nullopt;
  return in_unit(*duration, dtype, text, place);
}

// --- any kind -------------------------------------------------------------------------

// `text` read as a value of `dtype`'s kind; none when it reads as no such
// value. Text for a column of text or of anything else is the text itself.
inline std::optional<py::object> read(py::handle text, py::handle dtype, const Place& place) {
  py::str stripped = py::str(text).attr("strip")();
  auto types = api_types();
  if (truthy(types.attr("is_bool_dtype")(dtype))) return read_truth(stripped);
  if (truthy(types.attr("is_integer_dtype")(dtype))) return read_whole(stripped, dtype, place);
  if (truthy(types.attr("is_float_dtype")(dtype))) return read_number(stripped, dtype, place);
  if (truthy(types.attr("is_datetime64_any_dtype")(dtype))) return read_date(stripped, dtype, place);
  if (truthy(types.attr("is_timedelta64_dtype")(dtype))) return read_duration(stripped, dtype, place);
  return py::reinterpret_borrow<py::object>(text);
}

// --- intervals ------------------------------------------------------------------------

// An interval as the grid shows it, '(1, 2]' or '[2020-01-01, 2020-02-01)':
// its ends read as values of the interval column `dtype`'s ends, its
// brackets saying which sides are closed; none when the text is no interval.
inline std::optional<py::object> read_interval(py::handle text, py::handle dtype, const Place& place) {
  static const std::regex interval(R"(^\s*([\[(])([^,]*),([^,]*)([\])])\s*$)");
  std::string typed = utf8(py::str(text));
  std::smatch match;
  if (!std::regex_match(typed, match, interval)) return std::nullopt;
  py::object ends = dtype.attr("subtype");
  auto left = read(from_utf8(match[2].str()), ends, place), right = read(from_utf8(match[3].str()), ends, place);
  if (!left || !right) return std::nullopt;
  bool left_closed = match[1] == "[", right_closed = match[4] == "]";
  const char* closed = left_closed ? (right_closed ? "both" : "left") : (right_closed ? "right" : "neither");
  try {
    return pandas().attr("Interval")(*left, *right, "closed"_a = closed);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
    return std::nullopt;  // the left end after the right
  }
}

}  // namespace quivera::typed_text
