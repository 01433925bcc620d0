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

// Replaces the code tokens `old_token` by `old_name` and `new_token` by
// `new_name` in one pass. Only whole words of code are rewritten: a token
// inside a longer identifier (such as "DF_OLD_total"), inside a string
// literal ('DF_OLD' stays the text DF_OLD) and text substituted earlier are
// never rewritten. The replacement fields of f-strings are code.
std::string replace_placeholders(std::string_view code, std::string_view old_token, std::string_view old_name,
                                 std::string_view new_token, std::string_view new_name);

// Whether `code` uses `word` as a whole word of code, as replace_placeholders
// finds it (not inside a longer name, a text literal or a comment).
bool uses_code_word(std::string_view code, std::string_view word);

// Where the Python string literal that starts at `pos` ends: one past its
// closing quote, or where an unterminated literal stops (its line for one
// quote, the text for three). Prefixes (r, b, u, f and their pairs, any case)
// and triple quotes count; std::string_view::npos when none starts at `pos`.
std::size_t string_literal_end(std::string_view code, std::size_t pos);

// Where the Python number literal that starts at `pos` ends (123, 1_000, 0.5,
// .5, 1e-3, 2j, 0x1F); npos when none starts there, when `pos` is inside a
// word, or when the digits run into a name ("2020_sales" is not a number).
std::size_t number_literal_end(std::string_view code, std::size_t pos);

// Whether `c` continues a Python name: an ASCII letter, digit, "_" or any
// byte of a non-ASCII character.
bool is_word_char(char c);

}  // namespace quivera::text
