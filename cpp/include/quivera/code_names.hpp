// The names a piece of Python code uses and where, as Python's parser read
// them (see code_reader.hpp): the one answer the import plan and the
// renaming of frame reads both work from. Plain C++ over UTF-8; a text, a
// comment, an attribute or a keyword argument is never a name here.
#pragma once

#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quivera::code_names {

// A name token of the code: its byte span in the code's UTF-8 text.
struct NameUse {
  std::string name;
  std::size_t from = 0;
  std::size_t to = 0;
  bool binds = false;  // assigned or deleted there, not read
  bool inner = false;  // a variable of an inner scope (a function's, lambda's, comprehension's or class
                       // body's own), never the program's top-level name of that spelling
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
  std::vector<std::string> bound_at_top;  // the program's top-level names the code binds, however; the
                                          // import lines of `imports` leave theirs out
  bool star_import = false;               // `from ... import *`: may bind any top-level name
};

// Whether the code has `name` as a name token.
bool uses(const CodeNames& names, std::string_view name);

// Whether the code binds `name` itself, by assignment or otherwise.
bool binds(const CodeNames& names, std::string_view name);

// Whether a name token of `name` is the program's top-level name (no inner scope's).
bool uses_at_top(const CodeNames& names, std::string_view name);

// Whether the code may bind the program's top-level `name`, other than by
// one of its import lines.
bool binds_at_top(const CodeNames& names, std::string_view name);

// The free names the code reads, each once, in the order they first appear.
std::vector<std::string> names_read(const CodeNames& names);

// A change of the code: the bytes [from, to) become `text`.
struct Edit {
  std::size_t from = 0;
  std::size_t to = 0;
  std::string text;
};

// The top-level name tokens of `renames` turned into their new names, as
// edits: an inner scope's own variable of that spelling keeps its name.
std::vector<Edit> renaming(const CodeNames& names, const std::map<std::string, std::string>& renames);

// `code` with the edits made; the edits do not overlap.
std::string edited(std::string_view code, std::vector<Edit> edits);

// What was read in texts read before, kept within a number of bytes (the
// texts and what was read in them, as footprint() counts them): the entry
// asked for least recently goes first, and one larger than the bound is not
// kept.
class NamesCache {
 public:
  explicit NamesCache(std::size_t bound_bytes) : bound_(bound_bytes) {}
  const CodeNames* find(std::string_view text);  // the entry, now the most recent; null when not kept
  void keep(std::string text, CodeNames names);
  std::size_t bytes() const { return bytes_; }
  std::size_t bound() const { return bound_; }

 private:
  struct Entry {
    std::string text;
    CodeNames names;
    std::size_t bytes = 0;
  };
  std::size_t bound_;
  std::size_t bytes_ = 0;
  std::list<Entry> entries_;  // most recent first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// The bytes an entry of `text` and its names holds, bookkeeping included.
std::size_t footprint(std::string_view text, const CodeNames& names);

}  // namespace quivera::code_names
