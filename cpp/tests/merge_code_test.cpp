/*
 * Tests the text of a pandas merge statement and its parts: the column-subset suffix put on the
 * right frame, the full pd.merge line, an HTML description of the key pairs and a row estimate per
 * join type. Keys and columns arrive as Python literal texts, already quoted, and the output must
 * reproduce them unchanged.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quivera/merge_code.hpp"

using namespace quivera::steps;

namespace {

// An inner join of sales on the given keys, with no column subset.
MergeRequest sales_request(std::vector<std::string> left_keys, std::vector<std::string> right_keys) {
  MergeRequest r;
  r.right_frame = "sales";
  r.how = "inner";
  r.how_label = "Inner Join";
  r.left_keys = left_keys;
  r.right_keys = right_keys;
  return r;
}

}  // namespace

TEST(SubsetCode, Table) {
  using S = ColumnSubset;
  struct Case {
    S subset;
    std::vector<std::string> chosen;
    std::vector<std::string> keys;
    std::string expected;
  };
  const Case cases[] = {
      {S::keep_all, {"'b'"}, {"'a'"}, ""},
      {S::select, {}, {"'a'"}, "[['a']]"},
      {S::select, {"'b'", "'c'"}, {"'a'"}, "[['a', 'b', 'c']]"},
      {S::select, {"'a'", "'b'"}, {"'a'"}, "[['a', 'b']]"},
      {S::select, {"'amount'"}, {"'id'", "'id'"}, "[['id', 'amount']]"},
      {S::select, {"0", "1"}, {"0"}, "[[0, 1]]"},
      {S::drop, {"'b'", "'c'"}, {"'a'"}, ".drop(columns=['b', 'c'])"},
      {S::drop, {}, {"'a'"}, ".drop(columns=[])"},
      {S::drop, {"'a'", "'x'"}, {"'a'"}, ".drop(columns=['x'])"},
  };
  // select always keeps the keys first and removes duplicates, so keys 'id', 'id' with 'amount'
  // give [['id', 'amount']]. With nothing chosen, select keeps only the keys. drop never removes a
  // key, so dropping 'a' and 'x' with key 'a' gives ['x']. keep_all ignores both lists.
  for (const auto& c : cases) EXPECT_EQ(subset_code(c.subset, c.chosen, c.keys), c.expected);
}

TEST(MergeCode, Table) {
  auto same = sales_request({"'id'"}, {"'id'"});
  // Equal key lists give on=, and different lists give left_on= and right_on=.
  EXPECT_EQ(merge_code(same), "DF_NEW = pd.merge(DF_OLD, sales, how='inner', on=['id'])");
  auto paired = sales_request({"'customer_id'"}, {"'id'"});
  paired.how = "left";
  EXPECT_EQ(merge_code(paired),
            "DF_NEW = pd.merge(DF_OLD, sales, how='left', left_on=['customer_id'], right_on=['id'])");
  // The subset applies to the right frame and is built from the right keys.
  paired.subset = ColumnSubset::select;
  paired.chosen_columns = {"'amount'"};
  EXPECT_EQ(merge_code(paired),
            "DF_NEW = pd.merge(DF_OLD, sales[['id', 'amount']], how='left', left_on=['customer_id'], right_on=['id'])");
  auto integers = sales_request({"0", "\"O'x\""}, {"0", "\"O'x\""});
  integers.how = "outer";
  // Literals are copied exactly, including integers and double-quoted strings.
  EXPECT_EQ(merge_code(integers), "DF_NEW = pd.merge(DF_OLD, sales, how='outer', on=[0, \"O'x\"])");

  auto bad = same;
  bad.how = "cross'";
  // A how value containing a quote is refused with invalid_argument, as are empty key lists and
  // key lists of different lengths.
  EXPECT_THROW(merge_code(bad), std::invalid_argument);
  EXPECT_THROW(merge_code(sales_request({}, {})), std::invalid_argument);
  EXPECT_THROW(merge_code(sales_request({"'a'"}, {"'a'", "'b'"})), std::invalid_argument);
}

TEST(MergeDescription, PairsInOrderAndEscaped) {
  auto r = sales_request({"'a'", "'b'"}, {"'x'", "'y'"});
  r.how_label = "Outer Join";
  r.left_key_texts = {"a", "b"};
  r.right_key_texts = {"x", "<y>"};
  // Keys are paired by position using their display texts. < and > are escaped as HTML entities,
  // and the join label is made bold.
  EXPECT_EQ(merge_description(r), "<b>Outer Join</b> with sales where a=x, b=&lt;y&gt;");
  r.left_key_texts = {"0"};
  r.right_key_texts = {"0"};
  EXPECT_EQ(merge_description(r), "<b>Outer Join</b> with sales where 0=0");
}

TEST(EstimatedMergeRows, UnmatchedRowsByJoinType) {
  // With 6 matched rows, 2 unmatched left rows and 3 unmatched right rows: inner gives 6, left
  // adds 2, right adds 3, and outer adds both for 11.
  EXPECT_EQ(estimated_merge_rows("inner", 6, 2, 3), 6);
  EXPECT_EQ(estimated_merge_rows("left", 6, 2, 3), 8);
  EXPECT_EQ(estimated_merge_rows("right", 6, 2, 3), 9);
  EXPECT_EQ(estimated_merge_rows("outer", 6, 2, 3), 11);
}
