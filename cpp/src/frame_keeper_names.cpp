/*
 * Resolves name clashes for column labels and for the names that steps bind. unique_column_names
 * gives each repeated label a numbered text; plan_names weighs each name's newest binding step
 * against its known NameState and yields actions per name; plan_program_names reruns plan_names,
 * moving each withheld name to an alias recorded in the caller's remembered list, until nothing is
 * withheld.
 */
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
    // Text labels clash by text, others by equal_class; a non-text label's new name still builds
    // on its text.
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
    // Counting from 2 gives a, a, a → unchanged, a_2, a_3; candidates join taken_texts, so a later
    // label a_2 becomes a_2_2.
    for (std::size_t counter = 2;; ++counter) {
      candidate = label.text + "_" + std::to_string(counter);
      if (!taken_texts.contains(candidate)) break;
    }
    taken_texts.insert(candidate);
    result.emplace_back(std::move(candidate));
  }
  return result;
}

std::vector<NameAction> plan_names(const std::vector<StepBinding>& steps,
                                   const std::vector<std::pair<std::string, NameState>>& known) {
  // Each name maps to the index of the last step binding it, in the order names were first bound.
  std::vector<std::pair<std::string, std::size_t>> newest;  // in first-bound order
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto [found, added] = position.try_emplace(steps[i].name, newest.size());
    if (added) {
      newest.emplace_back(steps[i].name, i);
    } else {
      newest[found->second].second = i;
    }
  }
  std::unordered_map<std::string, NameState> state(known.begin(), known.end());
  auto state_of = [&](const std::string& name) {
    auto found = state.find(name);
    return found == state.end() ? NameState::Unwritten : found->second;
  };
  std::vector<NameAction> actions;
  for (const auto& [name, step] : newest) {
    NameState now = state_of(name);
    bool users = now == NameState::Rebound || now == NameState::Taken;
    // When the name is in use and its newest step both asks for it and has a frame, that step
    // claims it and nothing else is planned.
    if (users && steps[step].requested && steps[step].has_frame) {
      actions.push_back({name, NameEffect::Claim, step});
      continue;
    }
    // A Rebound name gets Take, then Withhold too if its step has a frame; an unused name whose
    // step has no frame gets nothing.
    if (now == NameState::Rebound) actions.push_back({name, NameEffect::Take});
    if (users) {
      if (steps[step].has_frame) actions.push_back({name, NameEffect::Withhold, step});
    } else if (steps[step].has_frame) {
      NameEffect effect = now == NameState::Shown     ? NameEffect::Replace
                          : now == NameState::Covered ? NameEffect::Hide
                                                      : NameEffect::Write;
      actions.push_back({name, effect, step});
    }
  }
  // Known names no step binds any more are given back, withdrawn or taken by their state.
  for (const auto& [name, now] : known) {
    if (position.contains(name)) continue;
    if (now == NameState::Shown) actions.push_back({name, NameEffect::GiveBack});
    if (now == NameState::Covered) actions.push_back({name, NameEffect::Withdraw});
    if (now == NameState::Rebound) actions.push_back({name, NameEffect::Take});
  }
  return actions;
}

ProgramNames plan_program_names(std::vector<StepBinding> steps,
                                const std::vector<std::pair<std::string, NameState>>& known,
                                std::vector<std::pair<std::string, std::string>>& remembered,
                                const std::function<bool(const std::string&)>& is_used) {
  auto remembered_alias = [&](const std::string& name) -> std::string* {
    for (auto& [original, alias] : remembered) {
      if (original == name) return &alias;
    }
    return nullptr;
  };
  auto bound_by_step = [&](const std::string& name) {
    for (const auto& step : steps) {
      if (step.name == name) return true;
    }
    return false;
  };
  auto taken = [&](const std::string& candidate) {
    if (is_used(candidate) || bound_by_step(candidate)) return true;
    for (const auto& [name, state] : known) {
      if (name == candidate) return true;
    }
    // A new alias is a name no alias chain has met, so chains never loop.
    for (const auto& [original, alias] : remembered) {
      if (original == candidate || alias == candidate) return true;
    }
    return false;
  };
  ProgramNames plan;
  // Each round binds the names withheld so far under their aliases; an alias
  // is withheld only when the user took it, so the rounds end.
  for (;;) {
    plan.actions = plan_names(steps, known);
    bool withheld = false;
    for (const auto& action : plan.actions) {
      if (action.effect != NameEffect::Withhold) continue;
      withheld = true;
      // An alias withheld in its turn: its name's result moves on, under a
      // new alias of that name.
      NameAlias* chained = nullptr;
      for (auto& entry : plan.aliases) {
        if (entry.alias == action.name) chained = &entry;
      }
      // base stays the original name through chaining, so aliases of aliases are base_N, never
      // base_2_2.
      const std::string& base = chained != nullptr ? chained->name : action.name;
      // The remembered alias, unless a step of the user's now binds that name.
      std::string* kept = remembered_alias(action.name);
      std::string alias;
      // A remembered alias is checked only against the steps' bindings; a clash with the user's
      // names can surface next round as a withheld alias, which then chains.
      if (kept != nullptr && !bound_by_step(*kept)) {
        alias = *kept;
      } else {
        // alias.empty() forces the first try: df gives df_2, or df_3 when df_2 is used, bound,
        // known or remembered.
        for (std::size_t counter = 2; alias.empty() || taken(alias); ++counter) {
          alias = base + "_" + std::to_string(counter);
        }
        if (kept != nullptr) {
          *kept = alias;
        } else {
          // remembered belongs to the caller and changes in place, so later calls see each alias.
          remembered.emplace_back(action.name, alias);
        }
      }
      // steps is a local copy; renaming its bindings lets the next round plan the alias instead of
      // the withheld name.
      for (auto& step : steps) {
        if (step.name == action.name) step.name = alias;
      }
      if (chained != nullptr) {
        chained->alias = alias;
      } else {
        plan.aliases.push_back({action.name, action.step, alias});
      }
    }
    if (!withheld) return plan;
  }
}

}  // namespace quivera::frame_keeper
