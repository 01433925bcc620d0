#include <gtest/gtest.h>

#include <stdexcept>

#include "quivera/reshape_code.hpp"

using namespace quivera::steps;

TEST(DateParts, CatalogueOrderAndKeys) {
  ASSERT_EQ(date_parts().size(), 22u);
  EXPECT_STREQ(date_parts().front().description, "Year, e.g. 2012");
  EXPECT_STREQ(date_parts().back().description, "Timestamp, e.g. 1451606401");
  EXPECT_EQ(date_part("nope"), nullptr);
}

TEST(DateParts, Lines) {
  struct Case {
    std::vector<DatePartsRequest::Part> parts;
    bool tz_aware, has_missing;
    const char* code;
  };
  const Case cases[] = {
      {{{"week", "'d_week'"}, {"year", "'d_year'"}},
       false,
       false,
       "DF_OLD['d_week'] = DF_OLD['d'].dt.isocalendar().week\nDF_OLD['d_year'] = DF_OLD['d'].dt.year"},
      {{{"year", "'d_year'"}, {"month_name", "'d_month_name'"}},
       false,
       true,
       "DF_OLD['d_year'] = (DF_OLD['d'].dt.year).astype('Int64')\nDF_OLD['d_month_name'] = "
       "DF_OLD['d'].dt.month_name()"},
      {{{"timestamp", "'d_timestamp'"}},
       false,
       false,
       "DF_OLD['d_timestamp'] = (DF_OLD['d'] - pd.Timestamp('1970-01-01')) // pd.Timedelta(seconds=1)"},
      {{{"timestamp", "'d_timestamp'"}},
       true,
       true,
       "DF_OLD['d_timestamp'] = ((DF_OLD['d'] - pd.Timestamp('1970-01-01', tz='UTC')) // "
       "pd.Timedelta(seconds=1)).astype('Int64')"},
      {{}, false, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_parts_step({"DF_OLD", "'d'", "d", c.parts, c.tz_aware, c.has_missing}).code, c.code);
  }
  EXPECT_EQ(date_parts_step({"DF_OLD", "'d'", "d", {{"dayofweek", "'x'"}}}).description,
            "<b>Extract datetime attribute(s)</b> day of week number from 'd'");
  EXPECT_THROW(date_parts_step({"DF_OLD", "'d'", "d", {{"week_of_year", "'x'"}}}), std::invalid_argument);
}

TEST(Unpivot, IdColumnsAsLiterals) {
  EXPECT_EQ(unpivot_step({"DF_OLD", "DF_NEW", {}, {}}).code, "DF_NEW = DF_OLD.melt(id_vars=[])");
  auto text = unpivot_step({"DF_OLD", "DF_NEW", {"'b'", "\"it's\""}, {"b", "it&#x27;s"}});
  EXPECT_EQ(text.code, "DF_NEW = DF_OLD.melt(id_vars=['b', \"it's\"])");
  EXPECT_EQ(text.description, "<b>Melt columns</b> based on the index columns b, it&#x27;s");
}

TEST(Widen, OneOrSeveralRemainingColumns) {
  EXPECT_EQ(widen_step({"DF_OLD", "DF_NEW", {"'id'"}, "'metric'", "'amount'", "metric", "amount"}).code,
            "DF_NEW = DF_OLD.pivot(index='id', columns='metric', values='amount').reset_index()\n"
            "DF_NEW.columns.name = None");
  EXPECT_EQ(widen_step({"DF_OLD", "DF_NEW", {"'id'", "'year'"}, "'metric'", "'amount'", "metric", "amount"}).code,
            "DF_NEW = DF_OLD.set_index(['id', 'year', 'metric'])['amount'].unstack(-1)\n"
            "DF_NEW = pd.concat([DF_NEW.index.to_frame(index=False).copy(), DF_NEW.reset_index(drop=True)], axis=1)\n"
            "DF_NEW.columns.name = None");
}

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
  EXPECT_EQ(text.code, "DF_NEW = DF_OLD.set_index('date')[['v']].resample('1D').mean().reset_index()");
  EXPECT_EQ(text.description, "Change datetime frequency (left out: 'w', 'c')");
  ResampleRequest keep{"DF_OLD", "DF_NEW", "'date'", 1, "ME", "asfreq()"};
  keep.rows_before = 623;
  keep.rows_after = 48;
  keep.empty_rows = 29;
  EXPECT_EQ(resample_step(keep).description, "Change datetime frequency: 623 rows become 48, 29 of them empty");
  EXPECT_EQ(calculation("mean()")->applies_to, AppliesTo::numbers);
  EXPECT_EQ(calculation("max()")->applies_to, AppliesTo::ordered_values);
  EXPECT_EQ(calculation("first()")->applies_to, AppliesTo::every_column);
}

TEST(Resample, PeriodCount) {
  const auto& second = *frequency_unit("s");
  EXPECT_DOUBLE_EQ(period_count(0, 1, second), 1);
  EXPECT_DOUBLE_EQ(period_count(59, 1, second), 60);
  EXPECT_GT(period_count(86400.0 * 365 * 50, 1, second), kMaxPeriods);
  EXPECT_LT(period_count(86400.0 * 365 * 50, 1, *frequency_unit("D")), kMaxPeriods);
  EXPECT_DOUBLE_EQ(tick_seconds("us"), 1e-6);
  EXPECT_DOUBLE_EQ(tick_seconds("D"), 0);
}
