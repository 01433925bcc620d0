// Datetime and timedelta display as pandas shows them, and the whole-column
// layout scans that pick pandas' per-column format.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "grid_page_format.hpp"

namespace quivera::grid::format {
namespace {

constexpr std::int64_t seconds_per_day = 86'400;

struct QuotientRemainder {
  std::int64_t quotient;
  std::int64_t remainder;  // in [0, divisor)
};

// Floor division without forming quotient * divisor, which overflows near INT64_MIN.
constexpr QuotientRemainder split(std::int64_t value, std::int64_t divisor) {
  std::int64_t q = value / divisor;
  std::int64_t r = value % divisor;
  if (r < 0) {
    r += divisor;
    q -= 1;
  }
  return {q, r};
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count from 1970-01-01 (H. Hinnant's algorithm);
// exact over the whole range of second ticks.
constexpr CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146'097);
  const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

char* write_literal(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859606162636465666768697071727374757677787980"
    "81828384858687888990919293949596979899";

char* write_two_digits(char* out, std::uint64_t value) {
  std::memcpy(out, &digit_pairs[2 * value], 2);
  return out + 2;
}

// Exactly `width` decimal digits of `value` (< 10^width), zero-padded; two at a
// time, which halves the chain of dependent divisions.
char* write_digits(char* out, std::uint64_t value, int width) {
  int position = width;
  for (; position >= 2; position -= 2) {
    std::memcpy(out + position - 2, &digit_pairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (position == 1) out[0] = static_cast<char>('0' + value);
  return out + width;
}

// Decimal digits of `value`, left-padded with zeros to at least `width`.
char* write_padded(char* out, std::uint64_t value, int width) {
  int length = 1;
  for (std::uint64_t rest = value / 10; rest != 0; rest /= 10) ++length;
  return write_digits(out, value, std::max(length, width));
}

// Python's f"{year:04d}": the sign counts towards the width ("0005", "-005").
char* write_year(char* out, std::int64_t year) {
  if (year < 0) {
    *out++ = '-';
    return write_padded(out, 0 - static_cast<std::uint64_t>(year), 3);
  }
  return write_padded(out, static_cast<std::uint64_t>(year), 4);
}

char* write_clock(char* out, std::int64_t second_of_day) {
  out = write_two_digits(out, static_cast<std::uint64_t>(second_of_day / 3600));
  *out++ = ':';
  out = write_two_digits(out, static_cast<std::uint64_t>(second_of_day / 60 % 60));
  *out++ = ':';
  return write_two_digits(out, static_cast<std::uint64_t>(second_of_day % 60));
}

constexpr std::uint64_t power_of_ten[] = {1,       10,        100,        1'000,       10'000,
                                          100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000};

char* write_fraction(char* out, std::int64_t nanoseconds, unsigned digits) {
  if (digits == 0) return out;
  *out++ = '.';
  const auto value = static_cast<std::uint64_t>(nanoseconds);
  switch (digits) {  // constant divisors for the usual widths
    case 3: return write_digits(out, value / 1'000'000, 3);
    case 6: return write_digits(out, value / 1'000, 6);
    case 9: return write_digits(out, value, 9);
    default: return write_digits(out, value / power_of_ten[9 - digits], static_cast<int>(digits));
  }
}

// Sub-second digits a datetime needs: pandas' resolution steps of 3.
constexpr unsigned datetime_digits_needed(std::int64_t nanoseconds) {
  if (nanoseconds == 0) return 0;
  if (nanoseconds % 1'000'000 == 0) return 3;
  if (nanoseconds % 1'000 == 0) return 6;
  return 9;
}

// A timedelta shows microseconds for any sub-second part, nanoseconds when present.
constexpr unsigned timedelta_digits_needed(std::int64_t nanoseconds) {
  if (nanoseconds == 0) return 0;
  return nanoseconds % 1'000 == 0 ? 6 : 9;
}

// "+05:45", "-03:30", "+00:09:21" (seconds only when there are some, as Python does).
char* write_utc_offset(char* out, std::int32_t offset_seconds) {
  std::int64_t magnitude = offset_seconds;
  *out++ = magnitude < 0 ? '-' : '+';
  if (magnitude < 0) magnitude = -magnitude;
  out = write_padded(out, static_cast<std::uint64_t>(magnitude / 3600), 2);
  *out++ = ':';
  out = write_two_digits(out, static_cast<std::uint64_t>(magnitude / 60 % 60));
  if (magnitude % 60 != 0) {
    *out++ = ':';
    out = write_two_digits(out, static_cast<std::uint64_t>(magnitude % 60));
  }
  return out;
}

// The most fraction digits a datetime/timedelta of this unit can ask for; a scan
// stops once it has found them and a value that is not a whole day.
template <std::int64_t TicksPerSecond>
constexpr unsigned finest_digits(bool timedelta) {
  if constexpr (TicksPerSecond == 1)
    return 0;
  else if constexpr (TicksPerSecond == 1'000)
    return timedelta ? 6 : 3;
  else if constexpr (TicksPerSecond == 1'000'000)
    return 6;
  else
    return 9;
}

template <std::int64_t TicksPerSecond>
TimeLayout scan_datetimes(std::span<const std::int64_t> ticks, bool has_time_zone) {
  constexpr std::int64_t ticks_per_day = TicksPerSecond * seconds_per_day;
  constexpr unsigned finest = finest_digits<TicksPerSecond>(false);
  // Whole days up to the first time of day (NaT aside): they need no fraction.
  std::size_t first = 0;
  if (!has_time_zone) {
    while (first < ticks.size() && (ticks[first] == nat || ticks[first] % ticks_per_day == 0)) ++first;
    if (first == ticks.size()) return {true, 0};
  }
  // Then the fractions, by blocks with no branch per tick: stamps of whole
  // seconds, the usual ones, leave no early way out, and every tick is read.
  unsigned digits = 0;
  constexpr std::size_t block = 4096;
  for (std::size_t begin = first; begin < ticks.size() && digits < finest; begin += block) {
    const std::size_t end = std::min(ticks.size(), begin + block);
    bool off_second = false, off_milli = false, off_micro = false;
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t value = ticks[i];
      const bool stamp = value != nat;
      off_second |= stamp & (value % TicksPerSecond != 0);
      if constexpr (TicksPerSecond >= 1'000'000) off_milli |= stamp & (value % (TicksPerSecond / 1'000) != 0);
      if constexpr (TicksPerSecond >= 1'000'000'000) off_micro |= stamp & (value % (TicksPerSecond / 1'000'000) != 0);
    }
    digits = std::max(digits, off_micro ? 9u : off_milli ? 6u : off_second ? 3u : 0u);
  }
  return {false, static_cast<std::uint8_t>(digits)};
}

template <std::int64_t TicksPerSecond>
TimeLayout scan_timedeltas(std::span<const std::int64_t> ticks) {
  constexpr std::int64_t ticks_per_day = TicksPerSecond * seconds_per_day;
  bool whole_days = true;
  unsigned digits = 0;
  for (const std::int64_t value : ticks) {
    if (value == nat) continue;
    if (value % ticks_per_day != 0) whole_days = false;
    if constexpr (TicksPerSecond > 1) {
      if (value % TicksPerSecond != 0) digits = std::max(digits, 6u);
    }
    if constexpr (TicksPerSecond == 1'000'000'000) {
      if (value % 1'000 != 0) digits = 9;
    }
    if (!whole_days && digits == finest_digits<TicksPerSecond>(true)) break;
  }
  if (whole_days) return {true, 0};
  return {false, static_cast<std::uint8_t>(digits)};
}

// The unit is a template argument so that splitting ticks divides by constants.
template <std::int64_t TicksPerSecond>
char* write_datetime_in(char* out, std::int64_t ticks, TimeLayout layout, bool with_offset,
                        std::int32_t utc_offset_seconds) {
  const auto [seconds, sub_second] = split(ticks, TicksPerSecond);
  auto [days, second_of_day] = split(seconds, seconds_per_day);
  if (with_offset) {
    const auto [day_shift, local_second] = split(second_of_day + utc_offset_seconds, seconds_per_day);
    days += day_shift;
    second_of_day = local_second;
  }
  const std::int64_t nanoseconds = sub_second * (1'000'000'000 / TicksPerSecond);

  const CivilDate date = civil_from_days(days);
  out = write_year(out, date.year);
  *out++ = '-';
  out = write_two_digits(out, date.month);
  *out++ = '-';
  out = write_two_digits(out, date.day);
  if (layout.whole_days && second_of_day == 0 && nanoseconds == 0) return out;
  *out++ = ' ';
  out = write_clock(out, second_of_day);
  out =
      write_fraction(out, nanoseconds, std::max<unsigned>(layout.fraction_digits, datetime_digits_needed(nanoseconds)));
  if (with_offset) out = write_utc_offset(out, utc_offset_seconds);
  return out;
}

template <std::int64_t TicksPerSecond>
char* write_timedelta_in(char* out, std::int64_t ticks, TimeLayout layout) {
  const auto [days, within_day] = split(ticks, TicksPerSecond * seconds_per_day);
  const auto [second_of_day, sub_second] = split(within_day, TicksPerSecond);
  const std::int64_t nanoseconds = sub_second * (1'000'000'000 / TicksPerSecond);

  out = std::to_chars(out, out + 24, days).ptr;
  out = write_literal(out, " days");
  if (layout.whole_days && within_day == 0) return out;
  // pandas writes the time of a negative timedelta as a positive offset from its days.
  out = write_literal(out, ticks < 0 ? " +" : " ");
  out = write_clock(out, second_of_day);
  return write_fraction(out, nanoseconds,
                        std::max<unsigned>(layout.fraction_digits, timedelta_digits_needed(nanoseconds)));
}

}  // namespace

char* write_datetime(char* out, std::int64_t ticks, TimeUnit unit, TimeLayout layout, bool with_offset,
                     std::int32_t utc_offset_seconds) {
  if (ticks == nat) return write_literal(out, "NaT");
  switch (unit) {
    case TimeUnit::s: return write_datetime_in<1>(out, ticks, layout, with_offset, utc_offset_seconds);
    case TimeUnit::ms: return write_datetime_in<1'000>(out, ticks, layout, with_offset, utc_offset_seconds);
    case TimeUnit::us: return write_datetime_in<1'000'000>(out, ticks, layout, with_offset, utc_offset_seconds);
    case TimeUnit::ns: break;
  }
  return write_datetime_in<1'000'000'000>(out, ticks, layout, with_offset, utc_offset_seconds);
}

char* write_timedelta(char* out, std::int64_t ticks, TimeUnit unit, TimeLayout layout) {
  if (ticks == nat) return write_literal(out, "NaT");
  switch (unit) {
    case TimeUnit::s: return write_timedelta_in<1>(out, ticks, layout);
    case TimeUnit::ms: return write_timedelta_in<1'000>(out, ticks, layout);
    case TimeUnit::us: return write_timedelta_in<1'000'000>(out, ticks, layout);
    case TimeUnit::ns: break;
  }
  return write_timedelta_in<1'000'000'000>(out, ticks, layout);
}

}  // namespace quivera::grid::format

namespace quivera::grid {

TimeLayout datetime_layout(std::span<const std::int64_t> ticks, TimeUnit unit, bool has_time_zone) {
  switch (unit) {
    case TimeUnit::s: return format::scan_datetimes<1>(ticks, has_time_zone);
    case TimeUnit::ms: return format::scan_datetimes<1'000>(ticks, has_time_zone);
    case TimeUnit::us: return format::scan_datetimes<1'000'000>(ticks, has_time_zone);
    case TimeUnit::ns: return format::scan_datetimes<1'000'000'000>(ticks, has_time_zone);
  }
  return {};
}

TimeLayout timedelta_layout(std::span<const std::int64_t> ticks, TimeUnit unit) {
  switch (unit) {
    case TimeUnit::s: return format::scan_timedeltas<1>(ticks);
    case TimeUnit::ms: return format::scan_timedeltas<1'000>(ticks);
    case TimeUnit::us: return format::scan_timedeltas<1'000'000>(ticks);
    case TimeUnit::ns: return format::scan_timedeltas<1'000'000'000>(ticks);
  }
  return {};
}

}  // namespace quivera::grid
