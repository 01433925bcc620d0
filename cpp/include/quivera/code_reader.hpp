// The one reader of Python code: Python's own parser says which names a
// piece of code uses and where. Everything that asks that question (the
// import plan of an exported program, the renaming of frame reads) asks it
// here, so a text, a comment, an attribute or a keyword argument is never
// taken for a name.
#pragma once

#include <pybind11/pybind11.h>

#include "quivera/code_names.hpp"

namespace quivera {

// The names the Python str `code` uses, with byte spans in its UTF-8 text,
// each token marked where it is an inner scope's own variable (Python's
// scoping rules: parameters, comprehension variables, captures and
// assignments inside a function, lambda or class body).
// Raises Python's SyntaxError for code that does not parse.
code_names::CodeNames read_code_names(pybind11::handle code);

// The bytes the texts read before may hold, and what they hold now (each
// module that reads code keeps its own).
inline constexpr std::size_t kNamesCacheBytes = std::size_t{16} << 20;
std::size_t names_cache_bytes();

}  // namespace quivera
