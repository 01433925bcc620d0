// Text helpers every dialog needs: writing names and text into generated
// Python code, escaping data-derived text for HTML, checking identifiers and
// putting frame names into code templates. Plain C++ over UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quivera::text {

// The Python string literal that means exactly `utf8`, as repr() writes it:
// single quotes unless the text holds a single quote and no double quote;
// backslashes, the quote, control characters and invisible separators escaped.
// Any text, however odd, stays a single literal that cannot change what the
// surrounding code does. Surrogates (UTF-8 encoded with "surrogatepass") are
// written as \u escapes, and a byte that is not UTF-8 as the surrogate that
// Python's "surrogateescape" gives it.
std::string py_str_literal(std::string_view utf8);

// `text` with & < > " ' replaced by entities, for HTML element content and
// attribute values.
std::string html_escape(std::string_view text);

// Whether `name` is an ASCII Python identifier and not a keyword. Names with
// other characters need Python's own str.isidentifier().
bool is_ascii_identifier(std::string_view name);
bool is_python_keyword(std::string_view name);

// Replaces whole-word occurrences of `old_token` by `old_name` and of
// `new_token` by `new_name` in one pass: a token inside a longer identifier
// (such as "DF_OLD_total") and text substituted earlier are never rewritten.
std::string replace_placeholders(std::string_view code, std::string_view old_token,
                                 std::string_view old_name, std::string_view new_token,
                                 std::string_view new_name);

}  // namespace quivera::text
