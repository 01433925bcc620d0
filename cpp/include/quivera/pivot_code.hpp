// The code writers of the pivot-table tab and of the data loaders: the
// pd.pivot_table call built from the tab's property rows, the probe that
// tells whether that call gives a Series, the CSV read expression of the file
// loader and the sample-data loader's statement. Names and values arrive as
// Python literals written by the shared literal writer; typed text arrives as
// UTF-8. Invalid requests are std::invalid_argument with a message for the
// user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quivera::pivot {

// One keyword argument of the call, e.g. {"columns", "['region', 'year']"}.
struct Keyword {
  std::string name;
  std::string value_code;
};

struct PivotRequest {
  std::string frame;              // the frame's variable name, written as it stands
  std::vector<Keyword> keywords;  // in the order the rows were added
  bool series = false;            // the call gives a Series: turn it into a frame before styling
  int precision = -1;             // digits after the decimal point; -1: not set
};

// ", name=value" per keyword, in order.
std::string keywords_code(const std::vector<Keyword>& keywords);

// pd.pivot_table(df, columns=[...]).style.format(precision=2, na_rep=''), or with
// .to_frame(name='value') before .style when the call gives a Series.
std::string pivot_code(const PivotRequest& request);

// The same call on the first ten rows, without styling: evaluated to find
// out whether the full call gives a Series.
std::string pivot_probe_code(const PivotRequest& request);
// The same probe from the frame's name and the keyword parts as written.
std::string pivot_probe_code(const std::string& frame, const std::string& keywords_code);
// The keyword parts of the call as the two codes above write them.
std::string pivot_keywords_code(const PivotRequest& request);

// The precision typed by the user: a whole number from 0 to 99, blanks
// around it allowed. Empty text is -1 (not set); anything else is refused.
int parse_precision(std::string_view typed);

// A typed fill value as code: a whole or decimal number stays the number the
// user typed (an integer stays an integer), True/False/None stay themselves,
// any other text becomes a string literal. Empty text is refused.
std::string fill_value_code(std::string_view typed);

// The read expression of a CSV file: pd.read_csv(r'path', sep=',', decimal='.').
// The path is a raw literal only where that means the same text (no quote,
// no line break, no trailing backslash); otherwise, like the separators, it
// goes through the shared literal writer.
std::string csv_read_code(std::string_view path, std::string_view separator, std::string_view decimal);

// The sample-data loader's code: imports and one assignment of `source_code`
// (such as pd.read_csv(quv.titanic_csv)) to `frame`. An empty source is
// refused: there is no data set to load.
std::string sample_frame_code(std::string_view frame, std::string_view source_code);

}  // namespace quivera::pivot
