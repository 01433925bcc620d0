/*
 * Checks how a text manipulation request becomes pandas code, an HTML description or a refusal
 * message. A request carries the manipulation, the column as a Python literal and as plain text,
 * and that manipulation's options. text_ops_code writes the assignment, or the concat that adds
 * split pieces as columns. text_ops_description escapes everything typed. text_ops_refusal returns
 * a message only for an empty separator, or for len() on a column that has cells without text. The
 * helpers that escape regexes and read positions and limits are tested first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "quivera/text_ops_code.hpp"

using namespace quivera::steps;

namespace {

// A base request on column city. Each test sets only the options its manipulation reads.
TextOpsRequest request(TextManipulation manipulation) {
  TextOpsRequest r;
  r.manipulation = manipulation;
  r.column_literal = "'city'";
  r.column_text = "city";
  return r;
}

}  // namespace

TEST(EscapeRegex, EverySpecialCharacterOnce) {
  // Each regex special character gets one backslash, and so do space, tab and newline. Quotes and
  // other characters are left as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"plain_text", "plain_text"},
      {"a.b(c)", "a\\.b\\(c\\)"},
      {"\\", "\\\\"},
      {"a b\tc\n", "a\\ b\\\tc\\\n"},
      {"[]{}?*+-|^$&~#", "\\[\\]\\{\\}\\?\\*\\+\\-\\|\\^\\$\\&\\~\\#"},
      {"it's \"é\"", "it's\\ \"é\""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_regex(text), escaped) << text;
}

TEST(ParsePosition, AsPythonIntReadsDecimals) {
  // parse_position follows Python int() on decimal text: spaces around it and a sign are allowed,
  // and empty text means no position. Anything else throws, including hex, a decimal point and a
  // value too large for long long.
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"", std::nullopt}, {"0", 0}, {" -3 ", -3}, {"+12", 12}};
  for (const auto& [text, position] : cases) EXPECT_EQ(parse_position(text), position) << text;
  for (const char* bad : {"abc", " ", "1.5", "-", "1 2", "0x10"}) {
    EXPECT_THROW(parse_position(bad), std::invalid_argument) << bad;
  }
  // The message quotes the text as repr does, in double quotes here because the text holds a
  // single quote.
  try {
    parse_position("ab'c");
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "invalid literal for int() with base 10: \"ab'c\"");
  }
  EXPECT_THROW(parse_position("99999999999999999999"), std::invalid_argument);
}

TEST(SplitLimit, OnlyPositiveIntegersLimit) {
  // Only a positive integer limits splits. Zero, negatives and unreadable text give 0, and the
  // split code then has no n= argument.
  EXPECT_EQ(split_limit("3"), 3);
  for (const char* none : {"", "0", "-2", "letters", "1.5"}) EXPECT_EQ(split_limit(none), 0) << none;
}

TEST(TextOpsCode, SplitTable) {
  struct Case {
    std::string separator;
    bool regex;
    std::string limit;
    std::string call;
  };
  // Without regex, the separator is regex-escaped and no regex=True is passed, so "." becomes a
  // backslash-dot pattern. The Python literal then doubles each backslash, which shows as four in
  // the C++ strings. A limit of 3 adds n=3, and -1 adds nothing. A separator holding a single
  // quote switches to double quotes.
  const Case cases[] = {
      {",", false, "", "str.split(',', expand=True)"},
      {".", false, "", "str.split('\\\\.', expand=True)"},
      {".", true, "", "str.split('.', expand=True, regex=True)"},
      {"a'b", false, "", "str.split(\"a'b\", expand=True)"},
      {"a'b", true, "", "str.split(\"a'b\", expand=True, regex=True)"},
      {" ", false, "", "str.split('\\\\ ', expand=True)"},
      {"\\", false, "", "str.split('\\\\\\\\', expand=True)"},
      {"\\", true, "", "str.split('\\\\', expand=True, regex=True)"},
      {"\\d+", true, "3", "str.split('\\\\d+', n=3, expand=True, regex=True)"},
      {",", false, "3", "str.split(',', n=3, expand=True)"},
      {",", false, "-1", "str.split(',', expand=True)"},
      {"", false, "", "str.split('', expand=True)"},
  };
  // Split pieces are added as new columns, prefixed with the column name and an underscore.
  for (const auto& c : cases) {
    auto r = request(TextManipulation::split);
    r.pattern = c.separator;
    r.regex = c.regex;
    r.max_splits = c.limit;
    EXPECT_EQ(text_ops_code(r),
              "DF_OLD = pd.concat([DF_OLD, DF_OLD['city']." + c.call + ".add_prefix('city_')], axis=1)")
        << c.separator;
  }
}

TEST(TextOpsCode, OtherManipulations) {
  // find_replace always passes regex explicitly and writes both texts as Python literals, so
  // backslashes double and a single quote switches to double quotes.
  auto replace = request(TextManipulation::find_replace);
  replace.pattern = "a\\b";
  replace.replacement = "it's";
  EXPECT_EQ(text_ops_code(replace), "DF_OLD['city'] = DF_OLD['city'].str.replace('a\\\\b', \"it's\", regex=False)");
  replace.pattern = "(\\d)$";
  replace.replacement = "\\1\\";
  replace.regex = true;
  EXPECT_EQ(text_ops_code(replace), "DF_OLD['city'] = DF_OLD['city'].str.replace('(\\\\d)$', '\\\\1\\\\', regex=True)");

  auto slice = request(TextManipulation::slice);
  // Empty start and stop become None, and positions are parsed, so " -3" writes -3. Unreadable
  // text throws from both code and description.
  EXPECT_EQ(text_ops_code(slice), "DF_OLD['city'] = DF_OLD['city'].str.slice(start=None, stop=None)");
  slice.start = " -3";
  slice.stop = "0";
  EXPECT_EQ(text_ops_code(slice), "DF_OLD['city'] = DF_OLD['city'].str.slice(start=-3, stop=0)");
  slice.start = "x";
  EXPECT_THROW(text_ops_code(slice), std::invalid_argument);
  EXPECT_THROW(text_ops_description(slice), std::invalid_argument);

  auto method = request(TextManipulation::method);
  // The method call follows .str as given. The literal 0 addresses column 0 without quotes, and
  // description_template takes the column text.
  method.column_literal = "0";
  method.column_text = "0";
  method.method_call = "strip()";
  method.description_template = "<b>Manipulate strings</b> of '%s' via removing whitespace";
  EXPECT_EQ(text_ops_code(method), "DF_OLD[0] = DF_OLD[0].str.strip()");
  EXPECT_EQ(text_ops_description(method), "<b>Manipulate strings</b> of '0' via removing whitespace");
}

TEST(TextOpsDescription, TypedTextAndNamesAreEscaped) {
  // The column text and the typed pattern are HTML-escaped, including the single quote. An empty
  // slice start reads 'beginning' and an empty stop reads 'end'.
  auto split = request(TextManipulation::split);
  split.column_text = "<b>x</b>";
  split.pattern = "a'<";
  EXPECT_EQ(text_ops_description(split),
            "<b>Manipulate strings</b> of '&lt;b&gt;x&lt;/b&gt;' and perform a split on 'a&#x27;&lt;'");
  auto replace = request(TextManipulation::find_replace);
  replace.pattern = ".";
  replace.replacement = "";
  EXPECT_EQ(text_ops_description(replace), "<b>Manipulate strings</b> of 'city' via Find '.' and Replace with ''");
  auto slice = request(TextManipulation::slice);
  slice.start = "0";
  EXPECT_EQ(text_ops_description(slice),
            "<b>Manipulate strings</b> of 'city' via extracting substrings from the position '0' until the "
            "position 'end'");
  slice.start = "";
  slice.stop = "2";
  EXPECT_EQ(text_ops_description(slice),
            "<b>Manipulate strings</b> of 'city' via extracting substrings from the position 'beginning' until "
            "the position '2'");
}

TEST(TextOpsCode, HostileColumnLabelsOnlyThroughTheirLiteral) {
  // Braces in a label pass through unchanged. The prefix is built inside the column's literal, so
  // a label with a quote gets a double-quoted prefix.
  auto split = request(TextManipulation::split);
  split.column_literal = "'{braces}'";
  split.column_text = "{braces}";
  split.pattern = ",";
  EXPECT_EQ(text_ops_code(split),
            "DF_OLD = pd.concat([DF_OLD, DF_OLD['{braces}'].str.split(',', expand=True).add_prefix('{braces}_')], "
            "axis=1)");
  split.column_literal = "\"O'Brien\"";
  split.column_text = "O'Brien";
  EXPECT_NE(text_ops_code(split).find(".add_prefix(\"O'Brien_\")"), std::string::npos);
}

TEST(TextOpsRefusal, OnlyAnEmptySeparatorIsRefused) {
  // An empty separator is refused, with or without regex, by a message that names the separator.
  // Any non-empty separator passes.
  for (bool regex : {false, true}) {
    auto split = request(TextManipulation::split);
    split.regex = regex;
    ASSERT_TRUE(text_ops_refusal(split).has_value()) << regex;
    EXPECT_NE(text_ops_refusal(split)->find("separator"), std::string::npos);
    for (const char* separator : {",", " ", "\\"}) {
      split.pattern = separator;
      EXPECT_FALSE(text_ops_refusal(split).has_value()) << separator;
    }
  }
  // An empty find text is pandas' to decide; other manipulations have no refusal.
  for (auto manipulation : {TextManipulation::find_replace, TextManipulation::slice, TextManipulation::method}) {
    EXPECT_FALSE(text_ops_refusal(request(manipulation)).has_value());
  }
}

TEST(TextOpsCode, ColumnsWithOtherCellsChangeTheirTextOnly) {
  // When cells_without_text is non-zero, only str cells go through the manipulation and fillna
  // restores the others. For a split they return whole into piece 0, and otherwise into their own
  // place.
  const std::string text = "DF_OLD['city'].where(DF_OLD['city'].map(lambda value: isinstance(value, str)))";
  struct Case {
    TextOpsRequest request;
    std::string code;
  };
  auto with_other_cells = [](TextManipulation manipulation) {
    auto r = request(manipulation);
    r.cells_without_text = 2;
    return r;
  };
  auto split = with_other_cells(TextManipulation::split);
  split.pattern = ",";
  auto replace = with_other_cells(TextManipulation::find_replace);
  replace.pattern = "1";
  replace.replacement = "X";
  auto slice = with_other_cells(TextManipulation::slice);
  slice.start = "1";
  auto strip = with_other_cells(TextManipulation::method);
  strip.method_call = "strip()";
  const Case cases[] = {
      {split, "DF_OLD = pd.concat([DF_OLD, " + text +
                  ".str.split(',', expand=True).fillna({0: DF_OLD['city']}).add_prefix('city_')], axis=1)"},
      {replace, "DF_OLD['city'] = " + text + ".str.replace('1', 'X', regex=False).fillna(DF_OLD['city'])"},
      {slice, "DF_OLD['city'] = " + text + ".str.slice(start=1, stop=None).fillna(DF_OLD['city'])"},
      {strip, "DF_OLD['city'] = " + text + ".str.strip().fillna(DF_OLD['city'])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_ops_code(c.request), c.code);
    EXPECT_FALSE(text_ops_refusal(c.request).has_value()) << c.code;
    auto one = c.request;
    one.cells_without_text = 1;
    const std::string description = text_ops_description(one);
    // With one cell the wording is singular. The cases after the loop show the plural with 2, and
    // no mention at all with 0.
    EXPECT_NE(description.find("; 1 cell that is not text kept "), std::string::npos) << description;
  }
  EXPECT_NE(text_ops_description(split).find("; 2 cells that are not text kept whole in the first piece"),
            std::string::npos);
  EXPECT_NE(text_ops_description(strip).find("; 2 cells that are not text kept as they were"), std::string::npos);
  strip.cells_without_text = 0;
  EXPECT_EQ(text_ops_description(strip).find("not text"), std::string::npos);
}

TEST(TextOpsRefusal, LengthsWouldReplaceCellsWithoutText) {
  // len() gives numbers, so on a column with cells that are not text its results would overwrite
  // them. The refusal escapes the column name, prints the count with thousands separators and
  // inserts the example as given. Text-returning methods are not refused.
  auto length = request(TextManipulation::method);
  length.column_text = "<id>";
  length.method_call = "len().astype('Int64')";
  EXPECT_FALSE(text_ops_refusal(length).has_value());
  length.cells_without_text = 12345;
  length.cell_without_text_example = "<code>5</code>, a number";
  ASSERT_TRUE(text_ops_refusal(length).has_value());
  EXPECT_EQ(*text_ops_refusal(length),
            "The column <b>&lt;id&gt;</b> holds 12,345 cells that are not text (for example <code>5</code>, a "
            "number). <code>.str.len()</code> gives no text, so its results would replace them.<br>Please turn the "
            "column into text first (with <b>To String</b>).");
  for (const char* call : {"lower()", "upper()", "strip()"}) {
    length.method_call = call;
    EXPECT_FALSE(text_ops_refusal(length).has_value()) << call;
  }
}

TEST(TextOpsCode, LengthsOfObjectsMakeEveryMissingCellNaNFirst) {
  auto length = request(TextManipulation::method);
  length.method_call = "len().astype('Int64')";
  EXPECT_EQ(text_ops_code(length), "DF_OLD['city'] = DF_OLD['city'].str.len().astype('Int64')");
  // With object_cells, len runs after where(notna()), so each missing cell becomes NaN before
  // .str.len().
  length.object_cells = true;
  EXPECT_EQ(text_ops_code(length),
            "DF_OLD['city'] = DF_OLD['city'].where(DF_OLD['city'].notna()).str.len().astype('Int64')");
  // Methods that give text keep each missing cell as it was.
  length.method_call = "strip()";
  EXPECT_EQ(text_ops_code(length), "DF_OLD['city'] = DF_OLD['city'].str.strip()");
}
