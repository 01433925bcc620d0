/*
 * Answers questions about the names that a piece of Python code reads and binds, as recorded in a
 * CodeNames. It also turns renames into text edits and applies them. It keeps such records in a
 * cache bounded by an estimate of their memory. NamesCache keeps its entries in a list ordered
 * from most to least recently found or kept, with index_ mapping text to list positions, and it
 * evicts from the back of that list.
 */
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

bool uses_at_top(const CodeNames& names, std::string_view name) {
  return std::any_of(names.uses.begin(), names.uses.end(),
                     [&](const NameUse& use) { return !use.inner && use.name == name; });
}

bool binds_at_top(const CodeNames& names, std::string_view name) {
  // A star import may bind any name, so every name counts as bound.
  return names.star_import ||
         std::find(names.bound_at_top.begin(), names.bound_at_top.end(), name) != names.bound_at_top.end();
}

std::vector<std::string> names_read(const CodeNames& names) {
  std::vector<std::string> read;
  for (const auto& use : names.uses) {
    // Names come out in first-seen order, each once; inner uses and bindings are left out.
    if (!use.binds && !use.inner && std::find(read.begin(), read.end(), use.name) == read.end())
      read.push_back(use.name);
  }
  return read;
}

std::vector<Edit> renaming(const CodeNames& names, const std::map<std::string, std::string>& renames) {
  std::vector<Edit> edits;
  for (const auto& use : names.uses) {
    // Only top-level uses are renamed; inner ones keep their names.
    if (use.inner) continue;
    if (auto found = renames.find(use.name); found != renames.end()) edits.push_back({use.from, use.to, found->second});
  }
  return edits;
}

std::string edited(std::string_view code, std::vector<Edit> edits) {
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
  std::string out;
  std::size_t at = 0;
  for (const auto& edit : edits) {
    // Example: code "a+b" with edits (0, 1, "x") and (2, 3, "y") becomes "x+y".
    if (edit.from < at || edit.to > code.size()) continue;  // overlapping or outside: no change there
    out.append(code.substr(at, edit.from - at));
    out.append(edit.text);
    at = edit.to;
  }
  out.append(code.substr(at));
  return out;
}

std::size_t footprint(std::string_view text, const CodeNames& names) {
  // The list node, the index's node and bucket, the text.
  std::size_t bytes = 96 + 4 * sizeof(void*) + text.size();
  for (const auto& use : names.uses) bytes += sizeof(NameUse) + use.name.size();
  for (const auto* list : {&names.bound_otherwise, &names.bound_at_top}) {
    for (const auto& name : *list) bytes += sizeof(std::string) + name.size();
  }
  for (const auto& line : names.imports) bytes += sizeof(ImportLine) + line.module.size() + line.as.size();
  return bytes + sizeof(CodeNames);
}

const CodeNames* NamesCache::find(std::string_view text) {
  auto found = index_.find(text);
  if (found == index_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, found->second);
  return &found->second->names;
}

void NamesCache::keep(std::string text, CodeNames names) {
  // Text that is already cached is left alone, neither replaced nor moved to the front.
  if (index_.count(text)) return;
  const std::size_t bytes = footprint(text, names);
  // An entry larger than the whole bound is never kept, so the loop below always stops before the
  // list is empty.
  if (bytes > bound_) return;
  while (bytes_ + bytes > bound_) {
    bytes_ -= entries_.back().bytes;
    // The index entry is removed while the list entry whose text keyed it still exists.
    index_.erase(entries_.back().text);
    entries_.pop_back();
  }
  entries_.push_front({std::move(text), std::move(names), bytes});
  index_.emplace(entries_.front().text, entries_.begin());
  bytes_ += bytes;
}

}  // namespace quivera::code_names
