/*
 * Tests the frame keeper's decisions: which step's frame leaves undo's reach, when an undo is
 * allowed, how repeated column labels get numbered suffixes, and how variable names are planned
 * for each step's frame. History replays add, undo and redo the way the keeper drives its step and
 * redo lists, using step_to_release and undo_is_possible together to show that undo never lands on
 * a released frame. The name tables give step bindings and known name states, and list the exact
 * actions plan_names or plan_program_names must return.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quivera/frame_keeper.hpp"

namespace fk = quivera::frame_keeper;

namespace {

// released is the position in the step list whose frame leaves undo's reach, or nullopt when none
// does.
struct ReleaseCase {
  std::size_t steps;
  std::size_t undo_levels;
  std::optional<std::size_t> released;
};

// The cases follow steps - undo_levels - 1 once steps exceed the depth: 5 steps at depth 3 release
// index 1, and 10 at depth 2 release index 7.
TEST(FrameKeeperRelease, DropsTheStepJustOutOfUndosReach) {
  const ReleaseCase cases[] = {
      {0, 0, std::nullopt},
      {1, 0, 0},
      {3, 0, 2},
      {3, 3, std::nullopt},  // as many steps as the depth: strictly greater is needed
      {4, 3, 0},
      {5, 3, 1},
      {10, 2, 7},
      {1, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fk::step_to_release(c.steps, c.undo_levels), c.released) << c.steps << " steps, depth " << c.undo_levels;
  }
}

// redo counts steps already undone; frame_before_last_is_kept says whether the frame an undo would
// make current still exists.
struct UndoCase {
  std::size_t steps, redo, undo_levels;
  bool frame_before_last_is_kept;
  bool possible;
};

// The cases need at least one step, fewer undone steps than the depth and, with two or more steps,
// a kept frame below the top. Two steps with 3 undone at depth 3 are refused.
TEST(FrameKeeperUndo, NeedsAStepRoomInTheRedoListAndTheFrameUndoReturnsTo) {
  const UndoCase cases[] = {
      {0, 0, 3, true, false}, {1, 0, 3, false, true},  // the start frame is always kept
      {2, 0, 3, true, true},  {2, 0, 3, false, false}, {2, 2, 3, true, true},
      {2, 3, 3, true, false}, {5, 0, 0, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fk::undo_is_possible(c.steps, c.redo, c.undo_levels, c.frame_before_last_is_kept), c.possible)
        << c.steps << " steps, " << c.redo << " undone, depth " << c.undo_levels;
  }
}

// A history of step numbers whose frames may be released, driven the way the
// frame keeper drives its lists.
struct History {
  std::size_t undo_levels;
  std::vector<int> steps, redo;
  // Indexed by step number rather than list position; all 64 entries start true, enough for the
  // step numbers used here.
  std::vector<bool> kept = std::vector<bool>(64, true);  // by step number

  void add(int step) {
    // A new step empties the redo list, so undone steps can no longer come back.
    redo.clear();
    // Release is decided on the count before the push: at depth 3, adding step 5 over four steps
    // gives index 0, so step 1 loses its frame.
    if (auto index = fk::step_to_release(steps.size(), undo_levels)) kept[steps[*index]] = false;
    steps.push_back(step);
  }
  bool can_undo() const {
    // With fewer than two steps, undo goes to the start frame, which counts as kept.
    bool before_last_kept = steps.size() < 2 || kept[steps[steps.size() - 2]];
    return fk::undo_is_possible(steps.size(), redo.size(), undo_levels, before_last_kept);
  }
  bool undo() {
    if (!can_undo()) return false;
    redo.push_back(steps.back());
    steps.pop_back();
    return true;
  }
  // Callers must only redo while the redo list is non-empty.
  void redo_one() {
    steps.push_back(redo.back());
    redo.pop_back();
  }
  bool current_kept() const { return steps.empty() || kept[steps.back()]; }
};

// Six steps at depth 3 release steps 1 and 2. Three undos reach step 3, and a fourth is refused
// because three steps are already undone.
TEST(FrameKeeperHistory, KeepsTheFramesUndoCanReach) {
  History h{3};
  for (int s = 1; s <= 6; ++s) h.add(s);
  EXPECT_FALSE(h.kept[1]);
  EXPECT_FALSE(h.kept[2]);
  for (int s = 3; s <= 6; ++s) EXPECT_TRUE(h.kept[s]) << s;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.undo());
    EXPECT_TRUE(h.current_kept());
  }
  EXPECT_EQ(h.steps.back(), 3);
  EXPECT_FALSE(h.can_undo());
  for (int i = 0; i < 3; ++i) h.redo_one();
  EXPECT_EQ(h.steps, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(FrameKeeperHistory, NeverUndoesIntoAReleasedFrameAfterUndosAndANewStep) {
  History h{2};
  for (int s = 1; s <= 5; ++s) h.add(s);
  h.undo();
  h.undo();
  h.add(6);  // steps 1 and 2 lost their frames while 4 and 5 were added
  int undos = 0;
  // The first undo lands on step 3. The next would expose step 2, released when step 5 was added,
  // so it is refused with only one step undone.
  while (h.undo()) {
    ++undos;
    EXPECT_TRUE(h.current_kept());
  }
  // The depth would allow a second undo, but it would make step 2 current.
  EXPECT_EQ(undos, 1);
  EXPECT_EQ(h.steps, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(h.kept[2]);
}

// At depth 0 each add releases the previous top: adding step 2 over one step gives index 0. Undo
// is never possible, since no undone count is below zero.
TEST(FrameKeeperHistory, DepthZeroReleasesTheLastStepAtEveryNewStep) {
  History h{0};
  for (int s = 1; s <= 3; ++s) {
    h.add(s);
    EXPECT_FALSE(h.can_undo());
  }
  EXPECT_FALSE(h.kept[1]);
  EXPECT_FALSE(h.kept[2]);
  EXPECT_TRUE(h.kept[3]);
}

// Builds labels with the second field true, the form these tests treat as text labels, and 0 in
// the third field.
std::vector<fk::ColumnLabel> texts(std::initializer_list<const char*> names) {
  std::vector<fk::ColumnLabel> labels;
  for (auto name : names) labels.push_back({name, true, 0});
  return labels;
}

std::vector<std::string> applied(const std::vector<fk::ColumnLabel>& labels) {
  auto renamed = fk::unique_column_names(labels);
  std::vector<std::string> names;
  // unique_column_names yields one optional per label: a new name where the label changes, empty
  // where it stays.
  for (std::size_t i = 0; i < labels.size(); ++i) names.push_back(renamed[i].value_or(labels[i].text));
  return names;
}

// a, a, a_2 ends in a_2_2 because the second a already took a_2; a_2, a, a gives a_3 since a_2 is
// taken from the start.
TEST(FrameKeeperUniqueNames, SuffixesLaterOccurrencesWithTheLowestFreeNumber) {
  struct Case {
    std::vector<fk::ColumnLabel> labels;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {texts({"a", "b"}), {"a", "b"}},
      {texts({"a", "a", "a"}), {"a", "a_2", "a_3"}},
      {texts({"a", "a", "a_2"}), {"a", "a_2", "a_2_2"}},
      {texts({"a_2", "a", "a"}), {"a_2", "a", "a_3"}},
      {texts({"", ""}), {"", "_2"}},
      {texts({}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(applied(c.labels), c.expected);
}

TEST(FrameKeeperUniqueNames, KeepsFirstNonTextLabelsAndRenamesEqualOnes) {
  // 1, 1.0 and True are one class (equal in Python); the string "1" is not.
  std::vector<fk::ColumnLabel> labels = {{"1", false, 7}, {"1.0", false, 7}, {"1", true, 0}, {"True", false, 7}};
  auto renamed = fk::unique_column_names(labels);
  EXPECT_FALSE(renamed[0]);
  // 1.0 equals the earlier number 1, so _2 is appended to its own text; True gets True_2 in the
  // same way, as True_2 is still free.
  EXPECT_EQ(renamed[1], "1.0_2");
  EXPECT_FALSE(renamed[2]);
  EXPECT_EQ(renamed[3], "True_2");
}

TEST(FrameKeeperNames, EachNameHoldsItsNewestStepsFrameUnlessTheUserRebindsIt) {
  using S = fk::NameState;
  using E = fk::NameEffect;
  using Known = std::vector<std::pair<std::string, S>>;
  struct Case {
    const char* what;
    // Going by the case names, a binding holds a name, then whether its frame is kept (false means
    // released), then whether the user typed the name.
    std::vector<fk::StepBinding> steps;
    Known known;
    // Each action gives a name, an effect and, where a frame is bound, the index into steps. For
    // df, df2, df, df binds step 2, its newest.
    std::vector<fk::NameAction> actions;
  };
  const Case cases[] = {
      {"no step gives back all",
       {},
       {{"df", S::Shown}, {"df2", S::Shown}},
       {{"df", E::GiveBack}, {"df2", E::GiveBack}}},
      {"edited from df to df2", {{"df2"}}, {{"df", S::Shown}}, {{"df2", E::Write, 0}, {"df", E::GiveBack}}},
      {"newest of a name wins, first-bound order",
       {{"df"}, {"df2"}, {"df"}},
       {},
       {{"df", E::Write, 2}, {"df2", E::Write, 1}}},
      {"a shown name takes the new frame", {{"df"}, {"df"}}, {{"df", S::Shown}}, {{"df", E::Replace, 1}}},
      {"a released frame is neither bound nor given back",
       {{"s1", false}, {"s2"}},
       {{"s1", S::Shown}, {"s2", S::Shown}, {"gone", S::Shown}},
       {{"s2", E::Replace, 1}, {"gone", E::GiveBack}}},
      {"an older released step of a kept name", {{"x", false}, {"x"}}, {{"x", S::Shown}}, {{"x", E::Replace, 1}}},
      {"the user rebound a bound name: withheld",
       {{"df"}},
       {{"df", S::Rebound}},
       {{"df", E::Take}, {"df", E::Withhold, 0}}},
      {"the user rebound a name no step binds", {}, {{"df", S::Rebound}}, {{"df", E::Take}}},
      {"the user rebound a released step's name",
       {{"s1", false}, {"s2"}},
       {{"s1", S::Rebound}},
       {{"s1", E::Take}, {"s2", E::Write, 1}}},
      {"a taken name is never written again",
       {{"df"}, {"df2"}},
       {{"df", S::Taken}},
       {{"df", E::Withhold, 0}, {"df2", E::Write, 1}}},
      {"a typed name is bound over the user's own",
       {{"a", true, true}, {"b", true, true}, {"c", true, true}},
       {{"a", S::Rebound}, {"b", S::Taken}, {"c", S::Shown}},
       {{"a", E::Claim, 0}, {"b", E::Claim, 1}, {"c", E::Replace, 2}}},
      {"only the newest step of a name asks for it",
       {{"df", true, true}, {"df"}},
       {{"df", S::Taken}},
       {{"df", E::Withhold, 1}}},
      {"a taken name is not given back", {}, {{"df", S::Taken}}, {}},
      {"under another interface", {{"out"}}, {{"out", S::Covered}}, {{"out", E::Hide, 0}}},
      {"undone under another interface", {}, {{"out", S::Covered}}, {{"out", E::Withdraw}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fk::plan_names(c.steps, c.known), c.actions) << c.what;
  }
}

}  // namespace

TEST(FrameKeeperNames, AWithheldNameIsBoundUnderAnAliasOfTheProgramsOwn) {
  using S = fk::NameState;
  using E = fk::NameEffect;
  using Known = std::vector<std::pair<std::string, S>>;
  using Remembered = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    std::vector<fk::StepBinding> steps;
    Known known;
    Remembered remembered;
    std::vector<std::string> used;  // names the notebook holds
    std::vector<fk::NameAction> actions;
    // An alias pairs the withheld name with the index of the step whose frame it carries and with
    // the alias used.
    std::vector<fk::NameAlias> aliases;
    Remembered remembered_after;
  };
  // In the first case the user rebound df, and df, df_2 and df_3 are in use, so df_4 is the lowest
  // free alias. df_3 is shown but bound by no step, so it is given back.
  const Case cases[] = {
      {"the lowest free number",
       {{"df"}, {"df"}},
       {{"df", S::Rebound}, {"df_3", S::Shown}},
       {},
       {"df", "df_2", "df_3"},
       {{"df_4", E::Write, 1}, {"df", E::Take}, {"df_3", E::GiveBack}},
       {{"df", 1, "df_4"}},
       {{"df", "df_4"}}},
      {"the remembered alias, shown since",
       {{"df"}},
       {{"df", S::Taken}, {"df_2", S::Shown}},
       {{"df", "df_2"}},
       {"df", "df_2"},
       {{"df_2", E::Replace, 0}},
       {{"df", 0, "df_2"}},
       {{"df", "df_2"}}},
      {"an alias the user took gets one of its own",
       {{"df"}},
       {{"df", S::Taken}, {"df_2", S::Rebound}},
       {{"df", "df_2"}},
       {"df", "df_2"},
       {{"df_3", E::Write, 0}, {"df_2", E::Take}},
       {{"df", 0, "df_3"}},
       {{"df", "df_2"}, {"df_2", "df_3"}}},
      {"not the remembered alias when a step binds it",
       {{"df"}, {"df_2"}},
       {{"df", S::Taken}},
       {{"df", "df_2"}},
       {"df"},
       {{"df_3", E::Write, 0}, {"df_2", E::Write, 1}},
       {{"df", 0, "df_3"}},
       {{"df", "df_3"}}},
      {"a typed name needs none",
       {{"df", true, true}},
       {{"df", S::Taken}},
       {{"df", "df_2"}},
       {"df", "df_2"},
       {{"df", E::Claim, 0}},
       {},
       {{"df", "df_2"}}},
      {"no alias for a step without its frame", {{"df", false}}, {{"df", S::Taken}}, {}, {"df"}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    Remembered remembered = c.remembered;
    auto is_used = [&](const std::string& name) {
      return std::find(c.used.begin(), c.used.end(), name) != c.used.end();
    };
    // plan_program_names updates remembered in place, so each case works on a copy and compares it
    // afterwards.
    auto plan = fk::plan_program_names(c.steps, c.known, remembered, is_used);
    EXPECT_EQ(plan.actions, c.actions) << c.what;
    EXPECT_EQ(plan.aliases, c.aliases) << c.what;
    EXPECT_EQ(remembered, c.remembered_after) << c.what;
  }
}
