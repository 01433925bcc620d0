/*
 * Checks the pandas code and description text produced by the step builders for date-part
 * extraction, melt, pivot and resampling. It also checks the resampling helpers, which look up
 * frequency units and calculations, count periods, count rows on a time grid and turn a fixed step
 * into ticks. Requests pass frame names and Python column literals that appear verbatim in the
 * output.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quivera/reshape_code.hpp"

using namespace quivera::steps;

TEST(DateParts, CatalogueOrderAndKeys) {
  // The catalogue holds 22 parts from year to timestamp, and an unknown key yields nullptr.
  ASSERT_EQ(date_parts().size(), 22u);
  EXPECT_STREQ(date_parts().front().description, "Year, e.g. 2012");
  EXPECT_STREQ(date_parts().back().description, "Timestamp, e.g. 1451606401");
  EXPECT_EQ(date_part("nope"), nullptr);
}

TEST(DateParts, Lines) {
  struct Case {
    std::vector<DatePartsRequest::Part> parts;
    const char* code;
  };
  // Each part becomes one line, in the order given and joined without a trailing newline, and no
  // parts give empty code. A part pairs a catalogue key with the new column's literal.
  const Case cases[] = {
      {{{"week", "'d_week'"}, {"year", "'d_year'"}},
       "DF_OLD['d_week'] = DF_OLD['d'].dt.isocalendar().week.astype('Int64')\nDF_OLD['d_year'] = "
       "DF_OLD['d'].dt.year.astype('Int64')"},
      {{{"month_name", "'d_month_name'"}}, "DF_OLD['d_month_name'] = DF_OLD['d'].dt.month_name()"},
      {{{"timestamp", "'d_timestamp'"}},
       "DF_OLD['d_timestamp'] = ((pd.to_datetime(DF_OLD['d'], utc=True) - pd.Timestamp('1970-01-01', tz='UTC')) // "
       "pd.Timedelta(seconds=1)).astype('Int64')"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(date_parts_step({"DF_OLD", "'d'", "d", c.parts}).code, c.code);
  // The catalogue's template: the same statement with '%s' for both columns.
  EXPECT_EQ(date_part_statement(*date_part("year"), "DF_OLD", "'%s'", "'%s'"),
            "DF_OLD['%s'] = DF_OLD['%s'].dt.year.astype('Int64')");
  EXPECT_EQ(date_parts_step({"DF_OLD", "'d'", "d", {{"dayofweek", "'x'"}}}).description,
            "<b>Extract datetime attribute(s)</b> day of week number from 'd'");
  // A key missing from the catalogue throws rather than emitting code.
  EXPECT_THROW(date_parts_step({"DF_OLD", "'d'", "d", {{"week_of_year", "'x'"}}}), std::invalid_argument);
}

// id_vars gets the literals while the description shows the HTML-escaped names, and no id columns
// give an empty list.
TEST(Unpivot, IdColumnsAsLiterals) {
  EXPECT_EQ(unpivot_step({"DF_OLD", "DF_NEW", {}, {}}).code, "DF_NEW = DF_OLD.melt(id_vars=[])");
  auto text = unpivot_step({"DF_OLD", "DF_NEW", {"'b'", "\"it's\""}, {"b", "it&#x27;s"}});
  EXPECT_EQ(text.code, "DF_NEW = DF_OLD.melt(id_vars=['b', \"it's\"])");
  EXPECT_EQ(text.description, "<b>Melt columns</b> based on the index columns b, it&#x27;s");
}

// One id column uses pivot. Several use set_index with unstack(-1), then concat puts the index
// levels back as columns. Both forms clear columns.name.
TEST(Widen, OneOrSeveralRemainingColumns) {
  EXPECT_EQ(widen_step({"DF_OLD", "DF_NEW", {"'id'"}, "'metric'", "'amount'", "metric", "amount"}).code,
            "DF_NEW = DF_OLD.pivot(index='id', columns='metric', values='amount').reset_index()\n"
            "DF_NEW.columns.name = None");
  EXPECT_EQ(widen_step({"DF_OLD", "DF_NEW", {"'id'", "'year'"}, "'metric'", "'amount'", "metric", "amount"}).code,
            "DF_NEW = DF_OLD.set_index(['id', 'year', 'metric'])['amount'].unstack(-1)\n"
            "DF_NEW = pd.concat([DF_NEW.index.to_frame(index=False).copy(), DF_NEW.reset_index(drop=True)], axis=1)\n"
            "DF_NEW.columns.name = None");
}

// The values are cast to float32 before widening and back to float16 after it: on the frame for
// pivot, and on the selected column for unstack.
TEST(Widen, HalfFloatValuesWidenedAsFloat32AndStoredBack) {
  WidenRequest one{"DF_OLD", "DF_NEW", {"'id'"}, "'metric'", "'half'", "metric", "half"};
  one.half_float_values = true;
  EXPECT_EQ(widen_step(one).code,
            "DF_NEW = DF_OLD.astype({'half': 'float32'}).pivot(index='id', columns='metric', values='half')"
            ".astype('float16').reset_index()\n"
            "DF_NEW.columns.name = None");
  WidenRequest two{"DF_OLD", "DF_NEW", {"'id'", "'year'"}, "'metric'", "'half'", "metric", "half"};
  two.half_float_values = true;
  EXPECT_EQ(widen_step(two).code,
            "DF_NEW = DF_OLD.set_index(['id', 'year', 'metric'])['half'].astype('float32').unstack(-1)"
            ".astype('float16')\n"
            "DF_NEW = pd.concat([DF_NEW.index.to_frame(index=False).copy(), DF_NEW.reset_index(drop=True)], axis=1)\n"
            "DF_NEW.columns.name = None");
}

// Current aliases resolve and the older spellings do not, and count and alias are joined as '2W'.
// has_missing adds dropna before set_index, and unsorted input adds sort_index before resample.
TEST(Resample, CurrentAliasesAndOrder) {
  for (const char* alias : {"h", "s", "ns", "ME", "SME", "QE", "YE", "YS"})
    EXPECT_NE(frequency_unit(alias), nullptr) << alias;
  for (const char* alias : {"H", "S", "N", "M", "SM", "Q", "A", "AS"})
    EXPECT_EQ(frequency_unit(alias), nullptr) << alias;
  EXPECT_EQ(frequency_units().front().alias, std::string("D"));
  EXPECT_EQ(calculations()[2].call, std::string("bfill()"));
  ResampleRequest request{"DF_OLD", "DF_NEW", "'date'", 2, "W", "sum()"};
  EXPECT_EQ(resample_step(request).code, "DF_NEW = DF_OLD.set_index('date').resample('2W').sum().reset_index()");
  request.has_missing = true;
  request.sorted = false;
  EXPECT_EQ(
      resample_step(request).code,
      "DF_NEW = DF_OLD.dropna(subset=['date']).set_index('date').sort_index().resample('2W').sum().reset_index()");
}

TEST(Resample, LeftOutColumnsAndKeptRows) {
  ResampleRequest request{"DF_OLD", "DF_NEW", "'date'", 1, "D", "mean()"};
  request.columns = {"'v'"};
  request.left_out_html = {"'w'", "'c'"};
  auto text = resample_step(request);
  // Selected columns are taken right after set_index, and left-out ones appear only in the
  // description.
  EXPECT_EQ(text.code, "DF_NEW = DF_OLD.set_index('date')[['v']].resample('1D').mean().reset_index()");
  EXPECT_EQ(text.description, "Change datetime frequency (left out: 'w', 'c')");
  ResampleRequest keep{"DF_OLD", "DF_NEW", "'date'", 1, "ME", "asfreq()"};
  keep.rows_before = 623;
  keep.rows_after = 48;
  keep.empty_rows = 29;
  EXPECT_EQ(resample_step(keep).description, "Change datetime frequency: 623 rows become 48, 29 of them empty");
  // Each calculation names the columns it suits: mean only numbers, max ordered values, first
  // every column.
  EXPECT_EQ(calculation("mean()")->applies_to, AppliesTo::numbers);
  EXPECT_EQ(calculation("max()")->applies_to, AppliesTo::ordered_values);
  EXPECT_EQ(calculation("first()")->applies_to, AppliesTo::every_column);
}

TEST(Resample, ComplexColumnsHeldAsObjectsForFirstAndLast) {
  ResampleRequest request{"DF_OLD", "DF_NEW", "'date'", 2, "D", "first()"};
  request.has_missing = true;
  request.complex_columns = {{"'z'", "'complex128'"}, {"'w'", "'complex64'"}};
  // The object cast comes first, ahead of dropna, and the original dtypes are restored right after
  // first(), before reset_index.
  EXPECT_EQ(resample_step(request).code,
            "DF_NEW = DF_OLD.astype({'z': 'object', 'w': 'object'}).dropna(subset=['date']).set_index('date')"
            ".resample('2D').first().astype({'z': 'complex128', 'w': 'complex64'}).reset_index()");
}

TEST(Resample, PeriodCount) {
  const auto& second = *frequency_unit("s");
  // Grid points are counted inclusively: a zero span gives 1, and 59 seconds at one second gives
  // 60.
  EXPECT_DOUBLE_EQ(period_count(0, 1, second), 1);
  EXPECT_DOUBLE_EQ(period_count(59, 1, second), 60);
  EXPECT_GT(period_count(86400.0 * 365 * 50, 1, second), kMaxPeriods);
  EXPECT_LT(period_count(86400.0 * 365 * 50, 1, *frequency_unit("D")), kMaxPeriods);
  EXPECT_DOUBLE_EQ(tick_seconds("us"), 1e-6);
  EXPECT_DOUBLE_EQ(tick_seconds("D"), 0);
}

TEST(Resample, KeptRowsCountedOnTheGrid) {
  constexpr std::int64_t hour = 3600, day = 24 * hour;
  struct Case {
    std::vector<std::int64_t> times;
    std::int64_t day_start, step;
    long long rows, empty;
  };
  // The grid runs from day_start in steps of step, from the point at or before the first time to
  // the point at or before the last. empty counts the points that hold no exact time, and -1 marks
  // repeated or absent times. For example, 0 and 2h at one hour give points 0, 1h and 2h, so 3
  // rows with 1 empty.
  const Case cases[] = {
      {{0}, 0, hour, 1, 0},
      {{0, 2 * hour}, 0, hour, 3, 1},
      {{hour / 2, 2 * hour + hour / 2}, 0, hour, 3, 3},            // no time on the hour
      {{10 * hour}, 0, 7 * hour, 1, 1},                            // the grid runs from midnight: 07:00
      {{-day + 2 * hour, -day + 4 * hour}, -day, 2 * hour, 2, 0},  // before 1970
      {{0, day * 365 * 4}, 0, 1, day * 365 * 4 + 1, day * 365 * 4 - 1},
      {{0, 0, hour}, 0, hour, -1, -1},  // repeated times
      {{}, 0, hour, -1, -1},
  };
  for (const auto& c : cases) {
    auto kept = kept_on_grid(c.times, c.day_start, c.step);
    EXPECT_EQ(kept.rows, c.rows) << c.times.size();
    EXPECT_EQ(kept.empty, c.empty) << c.times.size();
  }
}

TEST(Resample, FixedStepTicks) {
  EXPECT_EQ(fixed_step_ticks(*frequency_unit("ms"), 1, "us"), 1000);
  EXPECT_EQ(fixed_step_ticks(*frequency_unit("h"), 7, "s"), 7 * 3600);
  EXPECT_EQ(fixed_step_ticks(*frequency_unit("D"), 2, "ns"), 2 * 86'400'000'000'000);
  // 1500 us is 1.5 ms, and 1e9 days is about 8.64e22 ns, which is beyond the int64 range; both
  // give 0.
  EXPECT_EQ(fixed_step_ticks(*frequency_unit("us"), 1500, "ms"), 0);  // no whole number of ticks
  EXPECT_EQ(fixed_step_ticks(*frequency_unit("MS"), 1, "ns"), 0);     // calendar months
  EXPECT_EQ(fixed_step_ticks(*frequency_unit("D"), 1'000'000'000, "ns"), 0);
}
