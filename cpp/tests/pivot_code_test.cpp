/*
 * Tests the functions that turn typed choices into Python source text. `pivot_code` builds one
 * `pd.pivot_table` call followed by styling, and `pivot_probe_code` builds the same call over the
 * frame's first ten rows. `parse_precision`, `fill_value_code`, `csv_read_code` and
 * `sample_frame_code` each check one typed input. Each test compares the exact text returned, or
 * expects `std::invalid_argument` when the input is refused.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quivera/pivot_code.hpp"

using namespace quivera::pivot;

TEST(PivotCode, RowsBecomeOneCallInTheirOrder) {
  struct Case {
    PivotRequest request;
    std::string code;
    std::string probe;
  };
  // Keywords keep the order they were given in. A true third field appends
  // `.to_frame(name='value')`, and a fourth field adds `precision=N`; precision 0 still appears,
  // while an absent precision leaves only `na_rep`. The probe drops the styling and `to_frame` and
  // reads from `frame.head(10)`. With `aggfunc='size'`, a values text is wrapped in a list only
  // when `to_frame` is asked for.
  const Case cases[] = {
      {{"df", {}}, "pd.pivot_table(df).style.format(na_rep='')", "pd.pivot_table(df.head(10))"},
      {{"df", {{"index", "['b']"}, {"columns", "['region', 'year']"}}},
       "pd.pivot_table(df, index=['b'], columns=['region', 'year']).style.format(na_rep='')",
       "pd.pivot_table(df.head(10), index=['b'], columns=['region', 'year'])"},
      {{"sales", {{"columns", "[0, ('a', 1)]"}, {"values", "'x'"}, {"aggfunc", "'sum'"}}, true},
       "pd.pivot_table(sales, columns=[0, ('a', 1)], values='x', "
       "aggfunc='sum').to_frame(name='value').style.format(na_rep='')",
       "pd.pivot_table(sales.head(10), columns=[0, ('a', 1)], values='x', aggfunc='sum')"},
      {{"df", {{"margins", "True"}, {"margins_name", "\"it's\""}}, false, 2},
       "pd.pivot_table(df, margins=True, margins_name=\"it's\").style.format(precision=2, na_rep='')",
       "pd.pivot_table(df.head(10), margins=True, margins_name=\"it's\")"},
      // counting rows of one value column: the column as a list, which pandas can count
      {{"df", {{"index", "['a']"}, {"values", "'x'"}, {"aggfunc", "'size'"}}, true},
       "pd.pivot_table(df, index=['a'], values=['x'], aggfunc='size').to_frame(name='value').style.format(na_rep='')",
       "pd.pivot_table(df.head(10), index=['a'], values=['x'], aggfunc='size')"},
      {{"df", {{"columns", "['a']"}, {"values", "'x'"}, {"aggfunc", "'size'"}}},
       "pd.pivot_table(df, columns=['a'], values='x', aggfunc='size').style.format(na_rep='')",
       "pd.pivot_table(df.head(10), columns=['a'], values='x', aggfunc='size')"},
      {{"df", {{"index", "['a']"}}, true, 0},
       "pd.pivot_table(df, index=['a']).to_frame(name='value').style.format(precision=0, na_rep='')",
       "pd.pivot_table(df.head(10), index=['a'])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pivot_code(c.request), c.code);
    // Building the probe from the frame name plus the keyword text must give the same result as
    // building it from the whole request.
    EXPECT_EQ(pivot_probe_code(c.request), c.probe);
    // The probe from the frame's name and the keyword parts is the same text.
    EXPECT_EQ(pivot_probe_code(c.request.frame, pivot_keywords_code(c.request)), c.probe);
  }
  // A default request has an empty frame name, and both builders refuse it.
  EXPECT_THROW(pivot_code(PivotRequest{}), std::invalid_argument);
  EXPECT_THROW(pivot_probe_code("", ", index=['a']"), std::invalid_argument);
}

TEST(PivotCode, PrecisionIsAWholeNumberOfDigits) {
  // Blank or whitespace-only input gives -1, meaning no precision.
  EXPECT_EQ(parse_precision(""), -1);
  EXPECT_EQ(parse_precision("   "), -1);
  EXPECT_EQ(parse_precision("4"), 4);
  EXPECT_EQ(parse_precision(" 12 "), 12);
  // Refused inputs are: negative, fractional, non-numeric, too large (100, while 12 passes), and
  // trailing text after digits.
  for (const char* bad : {"-1", "2.5", "abc", "100", "4)", "4; import os"}) {
    EXPECT_THROW(parse_precision(bad), std::invalid_argument) << bad;
  }
}

TEST(PivotCode, FillValueKeepsNumbersAndQuotesText) {
  struct Case {
    const char* typed;
    const char* code;
  };
  // Number literals are trimmed and leading zeros dropped (007 becomes 7). True and None pass as
  // written. Other text is quoted: double quotes when it holds an apostrophe, otherwise single
  // quotes with backslashes doubled. A lone space stays quoted rather than trimmed to nothing.
  const Case cases[] = {
      {"0", "0"},           {" 12 ", "12"},
      {"-3", "-3"},         {"007", "7"},
      {"2.50", "2.50"},     {"1e3", "1e3"},
      {".5", ".5"},         {"True", "True"},
      {"None", "None"},     {"n/a", "'n/a'"},
      {"it's", "\"it's\""}, {"a\\b", "'a\\\\b'"},
      {" ", "' '"},         {"0); import os", "'0); import os'"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_value_code(c.typed), c.code) << c.typed;
  // Empty input is refused, unlike a single space.
  EXPECT_THROW(fill_value_code(""), std::invalid_argument);
}

TEST(CsvReadCode, RawPathOnlyWhereItMeansTheSame) {
  struct Case {
    const char* path;
    const char* sep;
    const char* decimal;
    const char* code;
  };
  // A raw string is used only when the path has no single quote and does not end in a backslash. A
  // path with only an apostrophe uses double quotes. A path with both quote kinds, or a trailing
  // backslash, is escaped inside single quotes. The separator `\t` passes as written.
  const Case cases[] = {
      {"/data/sales.csv", ",", ".", "pd.read_csv(r'/data/sales.csv', sep=',', decimal='.')"},
      {"C:\\data\\x.csv", ";", ",", "pd.read_csv(r'C:\\data\\x.csv', sep=';', decimal=',')"},
      {"/data/o'brien.csv", ",", ".", "pd.read_csv(\"/data/o'brien.csv\", sep=',', decimal='.')"},
      {"C:\\data\\", ",", ".", "pd.read_csv('C:\\\\data\\\\', sep=',', decimal='.')"},
      {"/a\"b'c.csv", ",", ".", "pd.read_csv('/a\"b\\'c.csv', sep=',', decimal='.')"},
      {"/data/x.csv", "\\t", ".", "pd.read_csv(r'/data/x.csv', sep='\\t', decimal='.')"},
      {"/data/x.csv", "'", ".", "pd.read_csv(r'/data/x.csv', sep=\"'\", decimal='.')"},
      {"/data/m\xc3\xbcller.csv", ",", ".", "pd.read_csv(r'/data/m\xc3\xbcller.csv', sep=',', decimal='.')"},
      // A name that is not UTF-8 comes as surrogates (here \udce9, a Latin-1 e acute): escaped, never raw.
      {"/data/caf\xed\xb3\xa9.csv", ",", ".", "pd.read_csv('/data/caf\\udce9.csv', sep=',', decimal='.')"},
      {"/data/caf\xe9.csv", ",", ".", "pd.read_csv('/data/caf\\udce9.csv', sep=',', decimal='.')"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_read_code(c.path, c.sep, c.decimal), c.code) << c.path;
}

TEST(SampleFrameCode, ImportsWhatItUsesAndRefusesNoChoice) {
  // The output imports pandas and quivera, then assigns the source to the name; each line ends
  // with a newline.
  EXPECT_EQ(sample_frame_code("df", "pd.read_csv(quv.titanic_csv)"),
            "import pandas as pd\nimport quivera as quv\ndf = pd.read_csv(quv.titanic_csv)\n");
  // Empty or blank source gives no choice of data and is refused.
  EXPECT_THROW(sample_frame_code("df", ""), std::invalid_argument);
  EXPECT_THROW(sample_frame_code("df", "  "), std::invalid_argument);
}
