// The names a piece of Python code uses and where, as Python's parser read
// them (see code_reader.hpp): the one answer the import plan and the
// renaming of frame reads both work from. Plain C++ over UTF-8; a text, a
// comment, an attribute or a keyword argument is never a name here.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quivera::code_names {

// A name token of the code: its byte span in the code's UTF-8 text.
struct NameUse {
  std::string name;
  std::size_t from = 0;
  std::size_t to = 0;
  bool binds = false;  // assigned or deleted there, not read
};

// A statement `import <module>` or `import <module> as <as>` alone on its
// line at the code's top level: the span of that whole line with its break.
struct ImportLine {
  std::string module;
  std::string as;  // the name it binds
  std::size_t from = 0;
  std::size_t to = 0;
};

struct CodeNames {
  std::vector<NameUse> uses;                 // every name token, in text order
  std::vector<std::string> bound_otherwise;  // bound by no name token: parameters, definitions, imports,
                                             // caught exceptions, pattern captures, global declarations
  std::vector<ImportLine> imports;
};

// Whether the code has `name` as a name token.
bool uses(const CodeNames& names, std::string_view name);

// Whether the code binds `name` itself, by assignment or otherwise.
bool binds(const CodeNames& names, std::string_view name);

// The free names the code reads, each once, in the order they first appear.
std::vector<std::string> names_read(const CodeNames& names);

// A change of the code: the bytes [from, to) become `text`.
struct Edit {
  std::size_t from = 0;
  std::size_t to = 0;
  std::string text;
};

// The name tokens of `renames` turned into their new names, as edits.
std::vector<Edit> renaming(const CodeNames& names, const std::map<std::string, std::string>& renames);

// `code` with the edits made; the edits do not overlap.
std::string edited(std::string_view code, std::vector<Edit> edits);

}  // namespace quivera::code_names
