#include <string>
#include <unordered_map>
#include <unordered_set>

#include "quivera/frame_keeper.hpp"

namespace quivera::frame_keeper {

std::vector<std::optional<std::string>> unique_column_names(const std::vector<ColumnLabel>& labels) {
  std::vector<std::optional<std::string>> result;
  result.reserve(labels.size());
  std::unordered_set<std::string> taken_texts;
  std::unordered_set<std::size_t> taken_classes;
  for (const auto& label : labels) {
    bool taken = label.is_text ? taken_texts.contains(label.text) : taken_classes.contains(label.equal_class);
    if (!taken) {
      if (label.is_text) {
        taken_texts.insert(label.text);
      } else {
        taken_classes.insert(label.equal_class);
      }
      result.emplace_back(std::nullopt);
      continue;
    }
    // Every retry starts again from the old label, never from the last candidate.
    std::string candidate;
    for (std::size_t counter = 2;; ++counter) {
      candidate = label.text + "_" + std::to_string(counter);
      if (!taken_texts.contains(candidate)) break;
    }
    taken_texts.insert(candidate);
    result.emplace_back(std::move(candidate));
  }
  return result;
}

NamePlan plan_names(const std::vector<StepBinding>& steps, const std::vector<std::string>& written) {
  NamePlan plan;
  std::unordered_map<std::string, std::size_t> position;  // name -> its entry in plan.bind
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto [found, added] = position.try_emplace(steps[i].name, plan.bind.size());
    if (added) {
      plan.bind.emplace_back(steps[i].name, i);
    } else {
      plan.bind[found->second].second = i;
    }
  }
  for (const auto& name : written) {
    if (!position.contains(name)) plan.give_back.push_back(name);
  }
  // A released frame cannot be bound: its name keeps what it holds.
  std::erase_if(plan.bind, [&](const auto& entry) { return !steps[entry.second].has_frame; });
  return plan;
}

}  // namespace quivera::frame_keeper
