#include <gtest/gtest.h>

#include "quivera/column_into_column.hpp"

using namespace quivera::column_fit;

TEST(ColumnIntoColumn, ByTheKindsOfBothColumns) {
  const ColumnType int64{ValueKind::whole}, int8{ValueKind::whole, false, 8}, Int64{ValueKind::whole, true};
  const ColumnType uint8{ValueKind::whole, false, 8, true}, uint64{ValueKind::whole, false, 64, true};
  const ColumnType int32{ValueKind::whole, false, 32};
  const ColumnType complex64{ValueKind::complex, false, 64};
  const ColumnType float64{ValueKind::fraction}, float32{ValueKind::fraction, false, 32};
  const ColumnType Float64{ValueKind::fraction, true}, complex128{ValueKind::complex, false, 128};
  const ColumnType boolean{ValueKind::truth, true}, bool_{ValueKind::truth};
  const ColumnType text{ValueKind::text}, category{ValueKind::category};
  const ColumnType objects{ValueKind::objects, false, 64, false, false, true};
  const ColumnType dates{ValueKind::dates}, zoned{ValueKind::zoned_dates}, durations{ValueKind::durations};
  const ColumnType period{ValueKind::other};
  struct Case {
    ColumnType source, target;
    bool same_type;
    Verdict verdict;
  };
  const Case cases[] = {
      // the values fit the target's type as they are
      {int32, float64, false, Verdict::fits},
      {int8, float32, false, Verdict::fits},
      {float32, float64, false, Verdict::fits},
      {int32, complex128, false, Verdict::fits},
      {float32, complex64, false, Verdict::fits},
      {period, period, true, Verdict::fits},
      {text, text, false, Verdict::fits},  // str and string
      {durations, durations, true, Verdict::fits},
      {bool_, bool_, true, Verdict::fits},
      // anything goes into objects; categories take only their own values
      {dates, objects, false, Verdict::fits},
      {text, category, false, Verdict::check_values},
      {int8, int64, false, Verdict::fits},
      {uint8, int64, false, Verdict::fits},
      // pandas' own storage: the values tell
      {int64, Int64, false, Verdict::check_values},
      {uint64, Int64, false, Verdict::check_values},
      {float64, Float64, false, Verdict::check_values},
      {float64, Int64, false, Verdict::check_values},  // 2.0 goes in, 2.5 does not
      {bool_, boolean, false, Verdict::check_values},
      // whole numbers beyond the floats' significand would round
      {int64, float64, false, Verdict::check_values},
      {uint64, float64, false, Verdict::check_values},
      {int32, float32, false, Verdict::check_values},
      {int64, complex128, false, Verdict::check_values},
      // a narrower type: only the numbers it holds exactly go in
      {int64, int8, false, Verdict::check_values},
      {uint64, int64, false, Verdict::check_values},
      {int8, uint64, false, Verdict::check_values},
      {float64, float32, false, Verdict::check_values},
      {int64, complex64, false, Verdict::check_values},
      {int32, complex64, false, Verdict::check_values},
      {float64, complex64, false, Verdict::check_values},
      {complex128, complex64, false, Verdict::check_values},
      // another unit: pandas keeps the column's where every value is exact in it
      {dates, dates, false, Verdict::check_values},
      {zoned, zoned, false, Verdict::check_values},  // another zone: the same moments, maybe another unit
      {durations, durations, false, Verdict::check_values},
      // pandas' own storage into numpy: only where no missing value is written
      {Int64, int64, false, Verdict::check_values},
      {boolean, bool_, false, Verdict::check_values},
      {Float64, float64, false, Verdict::check_values},
      // whole numbers take the fractions that are whole, in every storage
      {float64, int64, false, Verdict::check_values},
      {float32, uint8, false, Verdict::check_values},
      {Float64, int8, false, Verdict::check_values},
      // the target would change its type
      {Float64, boolean, false, Verdict::refuse},
      {complex128, int64, false, Verdict::refuse},
      {complex128, float64, false, Verdict::refuse},
      {int64, text, false, Verdict::refuse},
      {text, int64, false, Verdict::refuse},
      {dates, int64, false, Verdict::refuse},
      {int64, dates, false, Verdict::refuse},
      {dates, zoned, false, Verdict::refuse},
      {zoned, dates, false, Verdict::refuse},
      {bool_, int64, false, Verdict::refuse},
      {int64, bool_, false, Verdict::refuse},
      {durations, dates, false, Verdict::refuse},
      {category, text, false, Verdict::refuse},
      {objects, float64, false, Verdict::refuse},
      {period, text, false, Verdict::refuse},
      {period, period, false, Verdict::refuse},  // another frequency
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column_into_column(c.source, c.target, c.same_type), c.verdict)
        << kind_words(c.source.kind) << " into " << kind_words(c.target.kind);
  }
}

TEST(ColumnIntoColumn, WritesANarrowerTypesValuesInTheTargetsType) {
  const ColumnType int64{ValueKind::whole}, int8{ValueKind::whole, false, 8}, Int8{ValueKind::whole, true, 8};
  const ColumnType uint64{ValueKind::whole, false, 64, true}, text{ValueKind::text};
  const ColumnType float64{ValueKind::fraction}, float32{ValueKind::fraction, false, 32};
  const ColumnType Float64{ValueKind::fraction, true}, Float32{ValueKind::fraction, true, 32};
  const ColumnType complex64{ValueKind::complex, false, 64};
  const ColumnType boolean{ValueKind::truth, true}, bool_{ValueKind::truth}, uint8{ValueKind::whole, false, 8, true};
  struct Case {
    ColumnType source, target;
    bool converted;
  };
  const Case cases[] = {
      {int64, int8, true},
      {uint64, int64, true},
      {float64, float32, true},
      {int64, complex64, true},
      {int64, float64, true},  // checked to be exact: beyond 2**53 it would round
      {float64, int64, true},
      {float32, uint8, true},  // whole fractions
      // pandas' own storage (and Arrow's) gets the care of its numpy sibling
      {float64, Float32, true},
      {Float64, Float32, true},  // it would round 0.1 without a word
      {Float64, float64, true},
      {boolean, bool_, true},  // it would make the column nullable
      {float64, Int8, true},
      {int8, int64, false},
      {float32, float64, false},
      {int64, Int8, true},  // pandas' own storage would refuse a value of the rows it does not take
      {Float32, Float64, false},
      {text, int8, false},
      {float64, boolean, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written_in_target_type(c.source, c.target), c.converted)
        << kind_words(c.source.kind) << " " << c.source.bits << " into " << kind_words(c.target.kind) << " "
        << c.target.bits;
  }
}

TEST(ColumnIntoColumn, FindsTheNumberTypeHoldingBoth) {
  const ColumnType int64{ValueKind::whole}, int8{ValueKind::whole, false, 8}, int16{ValueKind::whole, false, 16};
  const ColumnType uint8{ValueKind::whole, false, 8, true}, uint64{ValueKind::whole, false, 64, true};
  const ColumnType float64{ValueKind::fraction}, float32{ValueKind::fraction, false, 32};
  EXPECT_EQ(type_holding_both(int8, int64), int64);
  EXPECT_EQ(type_holding_both(uint8, int8), int16);
  EXPECT_EQ(type_holding_both(float64, float32), float64);
  EXPECT_EQ(type_holding_both(int64, uint64), std::nullopt);
  EXPECT_EQ(type_holding_both(int64, float64), std::nullopt);  // float64 would round int64
  EXPECT_EQ(conversion_to_type(int64), "Integer");
  EXPECT_EQ(conversion_to_type(int16), "Integer (16-bit)");
  EXPECT_EQ(conversion_to_type(uint64), "Unsigned integer (64-bit)");
  EXPECT_EQ(conversion_to_type(float32), "Float (32-bit)");
  EXPECT_EQ(conversion_to_type(ColumnType{ValueKind::complex, false, 128}), "");
}

TEST(ColumnIntoColumn, NamesTheConversionToMake) {
  EXPECT_EQ(conversion_to(ValueKind::fraction), "Float");
  EXPECT_EQ(conversion_to(ValueKind::text), "String/Text");
  EXPECT_EQ(conversion_to(ValueKind::zoned_dates), "Datetime");
  EXPECT_EQ(conversion_to(ValueKind::complex), "");
  EXPECT_EQ(kind_words(ValueKind::truth), "true/false values");
  // what stands in the rows another column's values do not go to
  EXPECT_EQ(filler_code(ValueKind::whole), "0");
  EXPECT_EQ(filler_code(ValueKind::truth), "False");
  EXPECT_EQ(filler_code(ValueKind::dates), "");
}

TEST(ColumnIntoColumn, WritesNumbersIntoDecimalsAsDecimals) {
  const ColumnType int64{ValueKind::whole}, float64{ValueKind::fraction}, Float64{ValueKind::fraction, true};
  const ColumnType arrow_int{ValueKind::whole, true, 64, false, true}, complex128{ValueKind::complex, false, 128};
  const ColumnType decimal_objects{ValueKind::decimals, false, 64, false, false, true};
  const ColumnType arrow_decimals{ValueKind::decimals, true, 128, false, true};
  const ColumnType float_objects{ValueKind::fraction, false, 64, false, false, true};
  const ColumnType objects{ValueKind::objects, false, 64, false, false, true}, text{ValueKind::text};
  struct Case {
    ColumnType source, target;
    bool same_type;
    Verdict verdict;
  };
  const Case cases[] = {
      {int64, decimal_objects, false, Verdict::check_values},
      {float64, decimal_objects, false, Verdict::check_values},
      {Float64, arrow_decimals, false, Verdict::check_values},
      {arrow_int, arrow_decimals, false, Verdict::check_values},
      {decimal_objects, arrow_decimals, false, Verdict::check_values},  // the scale tells
      {float_objects, decimal_objects, true, Verdict::check_values},    // floats among objects become Decimals
      {decimal_objects, decimal_objects, true, Verdict::check_values},  // a float among them too
      {arrow_decimals, arrow_decimals, true, Verdict::fits},
      {objects, decimal_objects, true, Verdict::refuse},  // text among them
      {text, decimal_objects, false, Verdict::refuse},
      {complex128, arrow_decimals, false, Verdict::refuse},
      // Decimals and numbers held as objects go into no column of other numbers
      {decimal_objects, float64, false, Verdict::refuse},
      {arrow_decimals, int64, false, Verdict::refuse},
      {float_objects, float64, false, Verdict::refuse},
      // a column of objects of plain numbers takes anything, as every column of objects
      {text, float_objects, false, Verdict::fits},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column_into_column(c.source, c.target, c.same_type), c.verdict)
        << kind_words(c.source.kind) << (c.source.objects ? " as objects" : "") << " into " << kind_words(c.target.kind)
        << (c.target.objects ? " as objects" : "");
  }
  EXPECT_FALSE(written_in_target_type(float64, arrow_decimals));
}

TEST(ColumnKinds, OneKindForEveryStorage) {
  struct Case {
    ColumnType type;
    ColumnKind kind;
    std::string reading;  // typed text read as
  };
  const Case cases[] = {
      {{ValueKind::whole}, ColumnKind::numbers, "a whole number"},
      {{ValueKind::whole, true, 64, false, true}, ColumnKind::numbers, "a whole number"},  // int64[pyarrow]
      {{ValueKind::fraction, true}, ColumnKind::numbers, "a number"},
      {{ValueKind::complex, false, 128}, ColumnKind::numbers, ""},
      {{ValueKind::decimals, true, 128, false, true}, ColumnKind::numbers, ""},         // read as code
      {{ValueKind::decimals, false, 64, false, false, true}, ColumnKind::numbers, ""},  // Decimal objects
      {{ValueKind::fraction, false, 64, false, false, true}, ColumnKind::numbers, ""},  // floats as objects
      {{ValueKind::truth, true}, ColumnKind::truth, "true or false"},
      {{ValueKind::text, true, 64, false, true}, ColumnKind::text, ""},
      {{ValueKind::dates}, ColumnKind::dates, "a date"},
      {{ValueKind::zoned_dates, true, 64, false, true}, ColumnKind::dates, "a date"},
      {{ValueKind::durations}, ColumnKind::durations, "a duration"},
      {{ValueKind::category}, ColumnKind::any, ""},
      {{ValueKind::intervals, true}, ColumnKind::any, ""},
      {{ValueKind::objects, false, 64, false, false, true}, ColumnKind::any, ""},
      {{ValueKind::other}, ColumnKind::any, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column_kind(c.type), c.kind) << kind_words(c.type.kind);
    EXPECT_EQ(reading_words(c.type).singular, c.reading) << kind_words(c.type.kind);
  }
  EXPECT_STREQ(column_kind_words(ColumnKind::numbers), "numbers");
  EXPECT_STREQ(column_kind_words(ColumnKind::any), "values");
}
