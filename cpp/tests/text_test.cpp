/*
 * Checks the text helpers that code generation relies on. One writes Python string literals
 * exactly as repr does. Another escapes HTML, and another applies ASCII identifier rules.
 * Placeholder replacement leaves string literals and comments untouched. Two scanners report where
 * a string or number literal starting at a given index ends.
 */
#include <gtest/gtest.h>

#include "quivera/text.hpp"

namespace qt = quivera::text;

struct LiteralCase {
  std::string text;
  std::string literal;  // what Python's repr() gives
};

TEST(PyStrLiteral, WritesWhatReprWrites) {
  const LiteralCase cases[] = {
      {"name", "'name'"},
      {"", "''"},
      {"O'Brien", "\"O'Brien\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"a\\b", "'a\\\\b'"},
      {"trailing\\", "'trailing\\\\'"},
      {"\\d+\\b", "'\\\\d+\\\\b'"},
      {"line\nbreak\r\ttab", "'line\\nbreak\\r\\ttab'"},
      {std::string("nul\0x", 5), "'nul\\x00x'"},
      {"bell\x07 del\x7f", "'bell\\x07 del\\x7f'"},
      {"x'] ; import os ; #", "\"x'] ; import os ; #\""},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "'caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80'"},
      {"nbsp\xc2\xa0", "'nbsp\\xa0'"},
      {"sep\xe2\x80\xa8", "'sep\\u2028'"},
      {"bom\xef\xbb\xbf", "'bom\\ufeff'"},
      {"zero\xe2\x80\x8bwidth", "'zero\\u200bwidth'"},
      {"lone \xed\xa0\x80", "'lone \\ud800'"},
      {"bad \xff byte", "'bad \\udcff byte'"},
  };
  for (const auto& c : cases) EXPECT_EQ(qt::py_str_literal(c.text), c.literal) << c.text;
}

TEST(HtmlEscape, EscapesMarkupCharacters) {
  EXPECT_EQ(qt::html_escape("<b>Tom & \"Jerry's\"</b>"), "&lt;b&gt;Tom &amp; &quot;Jerry&#x27;s&quot;&lt;/b&gt;");
  EXPECT_EQ(qt::html_escape("plain caf\xc3\xa9"), "plain caf\xc3\xa9");
  EXPECT_EQ(qt::html_escape(""), "");
}

TEST(Identifier, AsciiRules) {
  // Keywords such as class, None and lambda fail, the soft keyword match passes, and non-ASCII
  // letters fail.
  const std::pair<std::string, bool> cases[] = {
      {"df", true},      {"_", true},      {"df_2", true},         {"Df", true},     {"2df", false},
      {"", false},       {"my df", false}, {"a-b", false},         {"class", false}, {"None", false},
      {"lambda", false}, {"match", true},  {"caf\xc3\xa9", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(qt::is_ascii_identifier(name), expected) << name;
}

TEST(ReplacePlaceholders, OnePassWholeWords) {
  struct Case {
    std::string code, expected;
  };
  // Only whole-word tokens in code are replaced. Text inside string, raw, bytes and triple-quoted
  // literals is skipped, as are comments. Code inside f-string braces counts, but doubled braces
  // do not. An unterminated literal ends at its line break.
  const Case cases[] = {
      {"DF_NEW = DF_OLD.copy()", "df2 = df.copy()"},
      {"DF_NEW = DF_OLD[DF_OLD['DF_OLD_total'] > 0]", "df2 = df[df['DF_OLD_total'] > 0]"},
      {"xDF_OLD + DF_OLDx + DF_OLD", "xDF_OLD + DF_OLDx + df"},
      {"", ""},
      {"no tokens here", "no tokens here"},
      // Text stays text: only code tokens are placeholders.
      {"DF_NEW = DF_OLD[DF_OLD['name'].str.contains('DF_OLD')]", "df2 = df[df['name'].str.contains('DF_OLD')]"},
      {"DF_NEW = DF_OLD.rename(columns={'DF_OLD': \"DF_NEW\"})", "df2 = df.rename(columns={'DF_OLD': \"DF_NEW\"})"},
      {R"(DF_NEW = DF_OLD['it\'s DF_OLD'] + r'DF_NEW\\' + b"DF_OLD")",
       R"(df2 = df['it\'s DF_OLD'] + r'DF_NEW\\' + b"DF_OLD")"},
      {"x = '''DF_OLD\n'DF_OLD'\n''' + DF_OLD", "x = '''DF_OLD\n'DF_OLD'\n''' + df"},
      {R"(x = f'DF_OLD {DF_OLD["a"]} {{DF_OLD}}')", R"(x = f'DF_OLD {df["a"]} {{DF_OLD}}')"},
      {"DF_NEW = DF_OLD  # it's DF_OLD\nDF_NEW", "df2 = df  # it's DF_OLD\ndf2"},
      {"x = 'unterminated DF_OLD\nDF_OLD", "x = 'unterminated DF_OLD\ndf"},
      {"xr'DF_OLD' + DF_OLD", "xr'DF_OLD' + df"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qt::replace_placeholders(c.code, "DF_OLD", "df", "DF_NEW", "df2"), c.expected);
  }
  // A name that looks like the other token is not rewritten again.
  EXPECT_EQ(qt::replace_placeholders("DF_NEW = DF_OLD", "DF_OLD", "DF_NEW", "DF_NEW", "out"), "out = DF_NEW");
}

TEST(Literals, WhereStringsAndNumbersEnd) {
  constexpr auto npos = std::string_view::npos;
  // string_literal_end gives the index just past the closing quote. An unclosed literal ends at
  // the line break or at the end of the text. A quote inside a name, or a prefix like ur, gives
  // npos.
  const std::pair<std::string, size_t> strings[] = {
      {"'a' + b", 3},     {R"("it's")", 6}, {R"(rb'\'' x)", 6}, {"'''a'b'''c", 9}, {"f'{x}'", 6}, {"'open", 5},
      {"'line\nnext", 5}, {"x'a'", npos},   {"abc", npos},      {"ur'a'", npos},   {"''", 2},
  };
  for (const auto& [code, end] : strings) EXPECT_EQ(qt::string_literal_end(code, 0), end) << code;
  // Decimals, exponents, the j suffix, hex and underscores count as numbers. Digits followed by
  // letters give npos, and "1." ends after the dot.
  const std::pair<std::string, size_t> numbers[] = {
      {"0 > 1", 1}, {"0.5)", 3},          {".5", 2},      {"1e-3*", 4},  {"2j", 2},    {"0x1F", 4},
      {"1_000", 5}, {"2020_sales", npos}, {"1abc", npos}, {"abc", npos}, {".x", npos}, {"1.", 2},
  };
  for (const auto& [code, end] : numbers) EXPECT_EQ(qt::number_literal_end(code, 0), end) << code;
  // A digit inside a name, or after a dot that follows a name, does not start a number.
  EXPECT_EQ(qt::number_literal_end("a1", 1), npos);
  EXPECT_EQ(qt::number_literal_end("x.5", 2), npos);
}
