// Turning bare column names in a user's formula into column references.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quivera::formula {

// Rewrites `formula` in one left-to-right pass: wherever one of `names`
// stands as a whole token outside a string literal, it is replaced by the
// matching entry of `references`. Names are tried in the given order, so pass
// them longest first (a name inside a longer one is then never split).
//
// A whole token: a name that starts with a word character does not follow a
// word character or a "." (attribute access), and a name that ends with one
// is not followed by a word character. Word characters are ASCII letters,
// digits, "_" and every non-ASCII byte. String literals (text::string_literal_end)
// number literals (text::number_literal_end) and the constants True, False
// and None are copied unchanged, so a number or a constant is never read as a
// column named like it. Empty names never match.
std::string rewrite_column_names(std::string_view formula, const std::vector<std::string>& names,
                                 const std::vector<std::string>& references);

}  // namespace quivera::formula
