// The import lines of an exported program, decided from the names its code
// uses as Python's parser found them (code_reader.hpp): each module the code
// uses under its conventional name (pd, np, px, go, sns, decimal) is
// imported, so that the program runs in a fresh kernel. Where the notebook
// holds something else under that name, the module is imported under an
// alias the code then uses, so the program never rebinds the user's name.
// A keyword argument, an attribute, a text or a comment of that spelling is
// no use of the module and is never rewritten.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "quivera/code_names.hpp"

namespace quivera::program_imports {

// What the notebook holds under a name, as seen by one module.
enum class Holding {
  Nothing,
  TheModule,
  SomethingElse,
};

// Who wrote a block of the program, which decides what its names mean.
enum class Source {
  Generated,  // the interface's code with its frame names as placeholders
  Named,      // the interface's code with its frame names written out: a
              // module name that is also a frame name means the frame
  Users,      // code the user typed, run against the notebook's names: its
              // module names mean what the notebook holds; never rewritten
};

struct Block {
  std::string code;
  Source source = Source::Generated;
  code_names::CodeNames names;  // what the parser found in `code`; none for code it could not read
};

struct Plan {
  std::string imports;              // one line per module used, pandas first
  std::vector<std::string> blocks;  // each block's code as the program writes it
};

// The program's imports and its blocks: their own imports of these modules
// left out (they move to the top), and each module name under the name it
// is imported as. `frame_names` are the names the program binds or reads as
// frames; `holding(name, module)` says what the notebook holds under `name`,
// measured against `module` ("numpy"). A module name the notebook holds
// something else under, that names a frame, or that a block of the program
// binds at its top level (the user's `decimal = 2`: run from the top it
// would hide the module from every later step) gets the alias <name>_<n>
// with the lowest n >= 2 that holds nothing or the module, names no frame
// and is no name of the code. An inner scope's own variable of the module's
// spelling (a parameter, a comprehension variable, a capture) is no use of
// it and keeps its name; so does every token of a block that binds the name
// at its top level, which reads its own value there.
Plan plan(const std::vector<Block>& blocks, const std::vector<std::string>& frame_names,
          const std::function<Holding(const std::string& name, const std::string& module)>& holding);

}  // namespace quivera::program_imports
