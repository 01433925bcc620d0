/*
 * Tests the edit builders, each of which returns a step holding pandas code that reads DF_OLD and,
 * in most cases, assigns DF_NEW, together with an HTML description. Column names arrive already
 * written as Python literals and go into the code as they are, while descriptions HTML-escape them
 * or use separate display names. A single rename and the name tidying assign back into DF_OLD
 * instead. Requests that cannot form a statement throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quivera/edit_code.hpp"

using namespace quivera::edits;

// The selection text follows DF_OLD with nothing added when selecting, and becomes the columns
// argument of drop when dropping; it may be a list literal or any expression. An empty list "[]"
// is accepted, but an empty text throws.
TEST(KeepFields, SelectAndDrop) {
  struct Case {
    KeepFieldsRequest request;
    std::string code;
    std::string description;
  };
  const Case cases[] = {
      {{false, "DF_OLD[['a', 'b']]"}, "DF_NEW = DF_OLD[['a', 'b']]", "<b>Select columns</b>"},
      {{true, "['a', \"O'B\"]"}, "DF_NEW = DF_OLD.drop(columns=['a', \"O'B\"])", "<b>Drop columns</b>"},
      {{true, "[]"}, "DF_NEW = DF_OLD.drop(columns=[])", "<b>Drop columns</b>"},
      {{false, "DF_OLD.select_dtypes('number')"}, "DF_NEW = DF_OLD.select_dtypes('number')", "<b>Select columns</b>"},
      {{true, "DF_OLD.filter(regex='e$').columns"},
       "DF_NEW = DF_OLD.drop(columns=DF_OLD.filter(regex='e$').columns)",
       "<b>Drop columns</b>"},
  };
  for (const auto& c : cases) {
    auto step = keep_fields(c.request);
    EXPECT_EQ(step.code, c.code);
    EXPECT_EQ(step.description, c.description);
  }
  EXPECT_THROW(keep_fields({false, ""}), std::invalid_argument);
}

TEST(Ordering, ListsOfColumnsAndDirections) {
  // Each entry holds the Python literal for the code, the display name for the description, and
  // whether to sort ascending.
  auto one = ordering({{"'age'", "age", true}});
  EXPECT_EQ(one.code, "DF_NEW = DF_OLD.sort_values(by=['age'], ascending=[True])");
  EXPECT_EQ(one.description, "<b>Sort column(s)</b> age ascending (A-Z)");
  // A repeated column is kept as given, not merged. Its literal goes into the code unescaped,
  // while the display name is escaped, with &#x27; for the apostrophe and &lt; &gt; for the
  // brackets.
  auto two = ordering({{"'age'", "age", true}, {"\"O'B<i>\"", "O'B<i>", false}, {"'age'", "age", true}});
  EXPECT_EQ(two.code, "DF_NEW = DF_OLD.sort_values(by=['age', \"O'B<i>\", 'age'], ascending=[True, False, True])");
  EXPECT_EQ(two.description,
            "<b>Sort column(s)</b> age ascending (A-Z), O&#x27;B&lt;i&gt; descending (Z-A), age ascending (A-Z)");
  EXPECT_THROW(ordering({}), std::invalid_argument);
}

TEST(DropMissing, AllColumnsOrSubset) {
  // A true first field means all columns, so the subset is ignored; an empty subset also gives a
  // plain dropna. The subset is otherwise written as a list of the literals, and the description
  // shows them escaped.
  EXPECT_EQ(drop_missing({true, {"'a'"}}).code, "DF_NEW = DF_OLD.dropna()");
  EXPECT_EQ(drop_missing({false, {}}).code, "DF_NEW = DF_OLD.dropna()");
  EXPECT_EQ(drop_missing({false, {}}).description, "<b>Drop missing values</b> in [All columns]");
  auto subset = drop_missing({false, {"'a'", "0"}});
  EXPECT_EQ(subset.code, "DF_NEW = DF_OLD.dropna(subset=['a', 0])");
  EXPECT_EQ(subset.description, "<b>Drop missing values</b> in [&#x27;a&#x27;, 0]");
}

TEST(Dedupe, DropDuplicatesNotAnInventedMethod) {
  EXPECT_EQ(dedupe({{}, "first", "all"}).code, "DF_NEW = DF_OLD.drop_duplicates(keep='first')");
  auto subset = dedupe({{"'a'", "'b'"}, "last", "['a', 'b']"});
  EXPECT_EQ(subset.code, "DF_NEW = DF_OLD.drop_duplicates(subset=['a', 'b'], keep='last')");
  EXPECT_EQ(subset.description, "<b>Drop duplicates</b> based on [&#x27;a&#x27;, &#x27;b&#x27;]");
  // The keep value goes into the code quoted, so it is checked rather than pasted in; this one
  // throws.
  EXPECT_THROW(dedupe({{}, "x') or ('", ""}), std::invalid_argument);
}

TEST(Rename, OneEntryPerColumnFirstPlaceLastName) {
  // A later entry for the same column replaces its new name, but the column keeps the place of its
  // first entry: age→old comes before city→town.
  auto step = rename({{"'age'", "'years'"}, {"'city'", "'town'"}, {"'age'", "'old'"}}, false);
  EXPECT_EQ(step.code, "DF_NEW = DF_OLD.rename(columns={'age': 'old', 'city': 'town'})");
  EXPECT_EQ(step.description, "<b>Rename multiple column(s)</b>");
  // With the single flag set, the code assigns back to DF_OLD and the description escapes both
  // literals; the doubled backslashes pass through unchanged.
  auto single = rename({{"\"it's\"", "'a\\\\b'"}}, true);
  EXPECT_EQ(single.code, "DF_OLD = DF_OLD.rename(columns={\"it's\": 'a\\\\b'})");
  EXPECT_EQ(single.description, "<b>Rename column</b> &quot;it&#x27;s&quot; to &#x27;a\\\\b&#x27;");
  EXPECT_THROW(rename({}, true), std::invalid_argument);
}

// The moved columns are taken out of the rest, which keeps its order. The concrete form writes the
// remaining columns out as lists; the abstract form recomputes them from DF_OLD.columns at run
// time and finds the anchor with index().
TEST(Reorder, WorkedExamples) {
  const std::vector<std::string> columns = {"'a'", "'b'", "'c'", "'d'", "'e'"};
  const std::vector<std::string> moved = {"'d'", "'b'"};
  struct Case {
    Position position;
    std::string anchor;
    bool abstract;
    std::string code;
  };
  // Before the first column or after the last, the side with nothing in it stays an empty list.
  const Case cases[] = {
      {Position::start, "", false, "DF_NEW = DF_OLD[['d', 'b'] + ['a', 'c', 'e']]"},
      {Position::end, "", false, "DF_NEW = DF_OLD[['a', 'c', 'e'] + ['d', 'b']]"},
      {Position::before, "'c'", false, "DF_NEW = DF_OLD[['a'] + ['d', 'b'] + ['c', 'e']]"},
      {Position::after, "'c'", false, "DF_NEW = DF_OLD[['a', 'c'] + ['d', 'b'] + ['e']]"},
      {Position::before, "'a'", false, "DF_NEW = DF_OLD[[] + ['d', 'b'] + ['a', 'c', 'e']]"},
      {Position::after, "'e'", false, "DF_NEW = DF_OLD[['a', 'c', 'e'] + ['d', 'b'] + []]"},
      {Position::start, "", true, "DF_NEW = DF_OLD[['d', 'b'] + [x for x in DF_OLD.columns if x not in ['d', 'b']]]"},
      {Position::end, "", true, "DF_NEW = DF_OLD[[x for x in DF_OLD.columns if x not in ['d', 'b']] + ['d', 'b']]"},
      {Position::after, "\"it's\"", true,
       "old_columns = [x for x in DF_OLD.columns if x not in ['d', 'b']]\n"
       "insert_index = old_columns.index(\"it's\") + 1\n"
       "DF_NEW = DF_OLD[old_columns[:insert_index] + ['d', 'b'] + old_columns[insert_index:]]"},
      {Position::before, "'c'", true,
       "old_columns = [x for x in DF_OLD.columns if x not in ['d', 'b']]\n"
       "insert_index = old_columns.index('c')\n"
       "DF_NEW = DF_OLD[old_columns[:insert_index] + ['d', 'b'] + old_columns[insert_index:]]"},
  };
  for (const auto& c : cases) {
    auto step = reorder({columns, moved, c.position, c.anchor, c.abstract});
    EXPECT_EQ(step.code, c.code);
    EXPECT_EQ(step.description, "<b>Rearranged the order of the columns</b>");
  }
  // With nothing to move, an empty list is still prepended.
  EXPECT_EQ(reorder({columns, {}, Position::start, "", false}).code, "DF_NEW = DF_OLD[[] + ['a', 'b', 'c', 'd', 'e']]");
  // An anchor that is itself being moved throws in both forms.
  for (bool abstract : {false, true}) {
    EXPECT_THROW(reorder({columns, moved, Position::after, "'d'", abstract}), std::invalid_argument);
  }
}

TEST(TidyNames, SevenLinesWithRegexReplacements) {
  auto step = tidy_names();
  // The code is fixed text spanning seven lines and ends by writing the cleaned names back into
  // DF_OLD.columns.
  EXPECT_EQ(step.code,
            "cleaned_column_names = (DF_OLD.columns\n"
            "                        .str.strip()\n"
            "                        .str.replace('((?<=[a-z0-9])[A-Z]|(?!^)[A-Z](?=[a-z]))', r'_\\1', regex=True)\n"
            "                        .str.lower()\n"
            "                        .str.replace('[ _-]+', '_', regex=True)\n"
            "                        .str.replace('[}{)(><.!?\\\\\\\\:;,-]', '', regex=True))\n"
            "DF_OLD.columns = cleaned_column_names");
  EXPECT_EQ(step.description, "<b>Clean column names</b>");
}
