#include "quivera/code_names.hpp"

#include <algorithm>

namespace quivera::code_names {

bool uses(const CodeNames& names, std::string_view name) {
  return std::any_of(names.uses.begin(), names.uses.end(), [&](const NameUse& use) { return use.name == name; });
}

bool binds(const CodeNames& names, std::string_view name) {
  return std::any_of(names.uses.begin(), names.uses.end(),
                     [&](const NameUse& use) { return use.binds && use.name == name; }) ||
         std::find(names.bound_otherwise.begin(), names.bound_otherwise.end(), name) != names.bound_otherwise.end();
}

std::vector<std::string> names_read(const CodeNames& names) {
  std::vector<std::string> read;
  for (const auto& use : names.uses) {
    if (!use.binds && std::find(read.begin(), read.end(), use.name) == read.end()) read.push_back(use.name);
  }
  return read;
}

std::vector<Edit> renaming(const CodeNames& names, const std::map<std::string, std::string>& renames) {
  std::vector<Edit> edits;
  for (const auto& use : names.uses) {
    if (auto found = renames.find(use.name); found != renames.end()) edits.push_back({use.from, use.to, found->second});
  }
  return edits;
}

std::string edited(std::string_view code, std::vector<Edit> edits) {
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
  std::string out;
  std::size_t at = 0;
  for (const auto& edit : edits) {
    if (edit.from < at || edit.to > code.size()) continue;  // overlapping or outside: no change there
    out.append(code.substr(at, edit.from - at));
    out.append(edit.text);
    at = edit.to;
  }
  out.append(code.substr(at));
  return out;
}

}  // namespace quivera::code_names
