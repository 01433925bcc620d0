/*
 * Runs the import planner over small marked-up blocks and checks the import header and the
 * rewritten text it returns for each block. The block helper turns a backtick notation into code
 * text plus name tokens and own import lines, plan_in answers the planner's question about what a
 * notebook name holds from a map, and expect_plans runs a table of cases against one frame list.
 * The later tests cover the name helpers (binds, names_read, renaming with edited) and the
 * byte-bounded names cache with its least-recently-asked eviction.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

#include "quivera/program_imports.hpp"

namespace pi = quivera::program_imports;
namespace cn = quivera::code_names;

namespace {

// A block as the parser would hand it over: `name` marks a name token of the
// code (anything unmarked, such as a keyword argument or an attribute, is
// none), `^name` one that is an inner scope's own variable, `=name` one that
// binds the program's top-level name; a line starting with @ is a top-level
// import on its own line.
pi::Block block(const std::string& marked, pi::Source source = pi::Source::Generated) {
  pi::Block out;
  out.source = source;
  bool at_line_start = true;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    // The @ is dropped and the import line itself is then copied into the code by the following
    // passes, because this branch only fires on an @.
    if (at_line_start && marked[i] == '@') {
      std::size_t end = marked.find('\n', i);
      // substr(7) skips the seven characters of "import ", so "@import numpy as np" leaves "numpy
      // as np".
      std::string statement = marked.substr(i + 1, end - i - 1).substr(7);  // past "import "
      std::size_t as = statement.find(" as ");
      std::string module = statement.substr(0, as);
      // Without " as " the alias is the module name. The span has length end - i, which covers the
      // copied line and its newline: "@import numpy as np\n" gives 19 characters over "import
      // numpy as np\n".
      out.names.imports.push_back({module, as == std::string::npos ? module : statement.substr(as + 4), out.code.size(),
                                   out.code.size() + end - i});
      continue;
    }
    // Set from the character just read, so the next pass knows whether it begins a line.
    at_line_start = marked[i] == '\n';
    if (marked[i] != '`') {
      out.code += marked[i];
      continue;
    }
    // A backtick opens a name token, and i = end makes the loop resume after the closing backtick.
    std::size_t end = marked.find('`', i + 1);
    std::string name = marked.substr(i + 1, end - i - 1);
    const char mark = name[0];
    if (mark == '^' || mark == '=') name = name.substr(1);
    // The span is the token's place in the produced code, with any mark stripped. The fourth field
    // flags a binding and the fifth flags an inner scope's own variable.
    out.names.uses.push_back({name, out.code.size(), out.code.size() + name.size(), mark == '=', mark == '^'});
    if (mark == '=') out.names.bound_at_top.push_back(name);
    out.code += name;
    i = end;
  }
  return out;
}

// A capture at the top of the code binds np without a name token.
pi::Block captured_np() {
  auto out = block("match DF_OLD.shape:\n    case (np, _):\n        DF_NEW = DF_OLD.head(`np`)\n");
  // The head(np) argument is an ordinary use token, but the capture in case (np, _) has no token,
  // so its binding is listed by hand.
  out.names.bound_at_top.push_back("np");
  return out;
}

// A notebook: name -> the module it holds ("" for anything that is no module).
pi::Plan plan_in(const std::map<std::string, std::string>& notebook, const std::vector<pi::Block>& blocks,
                 const std::vector<std::string>& frames = {"df"}) {
  // An absent name holds Nothing, a name mapped to the asked module holds TheModule, and any other
  // entry, "" included, holds SomethingElse.
  return pi::plan(blocks, frames, [&](const std::string& name, const std::string& module) {
    auto found = notebook.find(name);
    if (found == notebook.end()) return pi::Holding::Nothing;
    return found->second == module ? pi::Holding::TheModule : pi::Holding::SomethingElse;
  });
}

// One table row: what labels a failure, notebook feeds plan_in, and imports and code are the
// expected header and the expected text of each block in order.
struct ImportCase {
  const char* what;
  std::map<std::string, std::string> notebook;
  std::vector<pi::Block> blocks;
  std::string imports;
  std::vector<std::string> code;
};

template <std::size_t N>
void expect_plans(const ImportCase (&cases)[N], const std::vector<std::string>& frames = {"df"}) {
  // Each case is planned against the same frames, and its label is streamed so a failure names it.
  for (const auto& c : cases) {
    auto plan = plan_in(c.notebook, c.blocks, frames);
    EXPECT_EQ(plan.imports, c.imports) << c.what;
    EXPECT_EQ(plan.blocks, c.code) << c.what;
  }
}

// The header lists pandas before numpy whatever the block order, and it imports numpy even when
// the notebook already holds it. Named blocks lose their own import lines to the header, except an
// import under a name the planner does not use. Users blocks keep every line, yet their imports
// still reach the header. The graph_objs path becomes graph_objects.
TEST(ProgramImports, ImportsWhatTheCodeUsesUnderANameThatHoldsNoOtherValue) {
  using S = pi::Source;
  const ImportCase cases[] = {
      {"nothing used", {}, {block("DF_NEW = DF_OLD[DF_OLD['np'] > 1]\n")}, "", {"DF_NEW = DF_OLD[DF_OLD['np'] > 1]\n"}},
      {"numpy in a replace",
       {{"pd", "pandas"}},
       {block("DF_OLD['x'] = DF_OLD['x'].replace(2.5, `np`.inf)\n")},
       "import numpy as np\n",
       {"DF_OLD['x'] = DF_OLD['x'].replace(2.5, np.inf)\n"}},
      {"both, pandas first; the notebook's numpy is imported again",
       {{"np", "numpy"}},
       {block("DF_NEW = DF_OLD.fillna(`np`.nan)\n"), block("DF_NEW = `pd`.concat([DF_OLD])\n")},
       "import pandas as pd\nimport numpy as np\n",
       {"DF_NEW = DF_OLD.fillna(np.nan)\n", "DF_NEW = pd.concat([DF_OLD])\n"}},
      {"a keyword or an attribute of a module's name is no use of it",
       {},
       {block("`df` = `pd`.read_csv('a.csv', decimal='.')\n", S::Named),
        block("DF_NEW = DF_OLD.groupby('k').agg(np=('x', 'sum')).np\n")},
       "import pandas as pd\n",
       {"df = pd.read_csv('a.csv', decimal='.')\n", "DF_NEW = DF_OLD.groupby('k').agg(np=('x', 'sum')).np\n"}},
      {"own import lines move to the top; one in a text stays",
       {},
       {block("@import pandas as pd\nimport quivera as quv\n`df` = `pd`.read_csv(`quv`.titanic_csv)\n", S::Named),
        block("x = '''\nimport numpy as np\n'''\nDF_NEW = DF_OLD\n")},
       "import pandas as pd\n",
       {"import quivera as quv\ndf = pd.read_csv(quv.titanic_csv)\n",
        "x = '''\nimport numpy as np\n'''\nDF_NEW = DF_OLD\n"}},
      {"an unused own import goes",
       {},
       {block("@import numpy as np\ndf = df.copy()", S::Named)},
       "",
       {"df = df.copy()"}},
      {"an import of the module under another name stays",
       {},
       {block("@import numpy\n`df` = `numpy`.abs(`df`)\n", S::Named)},
       "",
       {"import numpy\ndf = numpy.abs(df)\n"}},
      {"the user's code is theirs: used, imported, never changed",
       {},
       {block("@import numpy as np\nDF_NEW = df.assign(b=`np`.log(df['a']))", S::Users)},
       "import numpy as np\n",
       {"import numpy as np\nDF_NEW = df.assign(b=np.log(df['a']))"}},
      {"decimal, imported by its own name",
       {},
       {block("DF_NEW = DF_OLD.fillna(`decimal`.Decimal('0.5'))\n"),
        block("@import decimal\nDF_NEW = DF_OLD\n", S::Named)},
       "import decimal\n",
       {"DF_NEW = DF_OLD.fillna(decimal.Decimal('0.5'))\n", "DF_NEW = DF_OLD\n"}},
      {"plotting modules",
       {},
       {block("fig = `go`.Figure()\n`sns`.histplot(df['a'])\n`px`.bar(df)\n", S::Named)},
       "import plotly.express as px\nimport plotly.graph_objects as go\nimport seaborn as sns\n",
       {"fig = go.Figure()\nsns.histplot(df['a'])\npx.bar(df)\n"}},
      {"the old plotly path moves to the top as the current one",
       {},
       {block("@import plotly.graph_objs as go\nfig = `go`.Figure()\n", S::Named)},
       "import plotly.graph_objects as go\n",
       {"fig = go.Figure()\n"}},
  };
  expect_plans(cases);
}

// In the second case np and np_2 hold values, np_3 is a frame, and np_4 is written in the Users
// block. np_5 already holds numpy, so it is reused and still imported.
TEST(ProgramImports, ANameThatHoldsSomethingElseIsLeftAndTheModuleGetsAnAlias) {
  using S = pi::Source;
  const ImportCase cases[] = {
      {"np = 3",
       {{"np", ""}, {"pd", "pandas"}},
       {block("DF_OLD['x'] = DF_OLD['x'].replace(2.5, `np`.inf)\n")},
       "import numpy as np_2\n",
       {"DF_OLD['x'] = DF_OLD['x'].replace(2.5, np_2.inf)\n"}},
      {"aliases taken: by a value, a frame, a name of the code; one holding numpy is reused",
       {{"np", ""}, {"np_2", ""}, {"np_5", "numpy"}},
       {block("DF_NEW = DF_OLD.fillna(`np`.nan)\n"), block("`np_4` = 1\n", S::Users)},
       "import numpy as np_5\n",
       {"DF_NEW = DF_OLD.fillna(np_5.nan)\n", "np_4 = 1\n"}},
      {"only the names change: a keyword, an attribute and texts of that spelling stay",
       {{"np", ""}, {"decimal", ""}},
       {block("DF_NEW = DF_OLD.agg(np=('x', 'sum'), decimal=`decimal`.Decimal('1')).np + `np`.nan  # np\n")},
       "import numpy as np_2\nimport decimal as decimal_2\n",
       {"DF_NEW = DF_OLD.agg(np=('x', 'sum'), decimal=decimal_2.Decimal('1')).np + np_2.nan  # np\n"}},
      {"pd = 3 in a loader's code and a step: its own import goes",
       {{"pd", ""}},
       {block("@import pandas as pd\n`df` = `pd`.read_csv('a.csv')\n", S::Named),
        block("DF_NEW = `pd`.concat([DF_OLD])\n")},
       "import pandas as pd_2\n",
       {"df = pd_2.read_csv('a.csv')\n", "DF_NEW = pd_2.concat([DF_OLD])\n"}},
      {"the user's code reads the notebook's np: unchanged, and needs no import",
       {{"np", ""}},
       {block("DF_NEW = DF_OLD.assign(b=`np`)\n", S::Users)},
       "",
       {"DF_NEW = DF_OLD.assign(b=np)\n"}},
      {"beside the interface's code",
       {{"np", ""}},
       {block("DF_NEW = DF_OLD.assign(b=`np`)\n", S::Users), block("DF_NEW = DF_OLD.fillna(`np`.nan)\n")},
       "import numpy as np_2\n",
       {"DF_NEW = DF_OLD.assign(b=np)\n", "DF_NEW = DF_OLD.fillna(np_2.nan)\n"}},
  };
  // np_3 is passed as a frame so the alias search has to step past it.
  expect_plans(cases, {"df", "np_3"});
}

TEST(ProgramImports, AFrameNamedLikeAModuleIsTheFrameWhereItsNameIsWrittenOut) {
  using S = pi::Source;
  // The start frame is np: the steps' placeholders stand for it, their np is numpy.
  auto start = plan_in({{"np", ""}},
                       {block("`np` = `np`.set_axis(['a'], axis='columns')\n", S::Named),
                        block("DF_OLD['a'] = DF_OLD['a'].replace(1, `np`.inf)\n")},
                       {"np"});
  // The Named block's np tokens are the frame and keep their spelling, while the step's numpy
  // becomes np_2 because the notebook's np holds a value.
  EXPECT_EQ(start.imports, "import numpy as np_2\n");
  EXPECT_EQ(start.blocks[0], "np = np.set_axis(['a'], axis='columns')\n");
  EXPECT_EQ(start.blocks[1], "DF_OLD['a'] = DF_OLD['a'].replace(1, np_2.inf)\n");
  // A loaded frame named go imports no plotly.
  auto loaded = plan_in({}, {block("@import pandas as pd\n`go` = `pd`.read_csv('a.csv')\n", S::Named)}, {"go"});
  // The frame go takes the plotly alias's place, so only the loader's pandas import is listed.
  EXPECT_EQ(loaded.imports, "import pandas as pd\n");
  EXPECT_EQ(loaded.blocks[0], "go = pd.read_csv('a.csv')\n");
}

// Tokens marked ^ are neither uses nor renamed, but a real use beside them still brings the
// aliased import. An inner variable's spelling np_2 is skipped as an alias, which gives np_3.
TEST(ProgramImports, AnInnerScopesOwnVariableIsNoUseOfTheModuleAndKeepsItsName) {
  const ImportCase cases[] = {
      {"a lambda's parameter alone imports nothing",
       {{"np", ""}},
       {block("DF_NEW = DF_OLD[DF_OLD['a'] > DF_OLD['a'].apply(lambda np: `^np` * 0)]\n")},
       "",
       {"DF_NEW = DF_OLD[DF_OLD['a'] > DF_OLD['a'].apply(lambda np: np * 0)]\n"}},
      {"beside numpy under an alias",
       {{"np", ""}},
       {block("DF_NEW = DF_OLD.assign(b=[`^np` for `^np` in DF_OLD['a']]).fillna(`np`.nan)\n")},
       "import numpy as np_2\n",
       {"DF_NEW = DF_OLD.assign(b=[np for np in DF_OLD['a']]).fillna(np_2.nan)\n"}},
      {"an inner variable's spelling is taken as an alias by no one",
       {{"np", ""}},
       {block("f = lambda np_2: `^np_2`\nDF_NEW = DF_OLD.fillna(`np`.nan)\n")},
       "import numpy as np_3\n",
       {"f = lambda np_2: np_2\nDF_NEW = DF_OLD.fillna(np_3.nan)\n"}},
  };
  expect_plans(cases);
}

// A top-level binding in any block makes the planner alias its module even with an empty notebook,
// wherever the binding falls. The binding may be a = token, a capture, another module imported
// under that name, or a star import. When the Users code reads np and another block binds it, both
// numpy imports are listed.
TEST(ProgramImports, AModulesNameTheProgramBindsItselfIsLeftToThatCode) {
  using S = pi::Source;
  const ImportCase cases[] = {
      {"the user's code binds decimal before a step writes Decimals",
       {},
       {block("`=decimal` = 2\n", S::Users), block("DF_NEW = DF_OLD.fillna(`decimal`.Decimal('1'))\n")},
       "import decimal as decimal_2\n",
       {"decimal = 2\n", "DF_NEW = DF_OLD.fillna(decimal_2.Decimal('1'))\n"}},
      {"also when the binding comes after the step, and the user's later read is theirs",
       {},
       {block("DF_NEW = DF_OLD.fillna(`np`.nan)\n"), block("`=np` = 3\nDF_NEW = DF_OLD * `np`\n", S::Users)},
       "import numpy as np_2\n",
       {"DF_NEW = DF_OLD.fillna(np_2.nan)\n", "np = 3\nDF_NEW = DF_OLD * np\n"}},
      {"a step that binds it reads its own value, and imports nothing for it",
       {},
       {captured_np(), block("DF_NEW = DF_OLD.fillna(`np`.nan)\n")},
       "import numpy as np_2\n",
       {"match DF_OLD.shape:\n    case (np, _):\n        DF_NEW = DF_OLD.head(np)\n",
        "DF_NEW = DF_OLD.fillna(np_2.nan)\n"}},
      {"the user's read of the notebook's module keeps its import beside the alias",
       {},
       {block("DF_NEW = DF_OLD.assign(b=`np`.pi)\n", S::Users), captured_np(),
        block("DF_NEW = DF_OLD.fillna(`np`.nan)\n")},
       "import numpy as np\nimport numpy as np_2\n",
       {"DF_NEW = DF_OLD.assign(b=np.pi)\n",
        "match DF_OLD.shape:\n    case (np, _):\n        DF_NEW = DF_OLD.head(np)\n",
        "DF_NEW = DF_OLD.fillna(np_2.nan)\n"}},
      {"an import of the very module binds nothing else",
       {},
       {block("@import numpy as np\nDF_NEW = DF_OLD.abs()\n", S::Users), block("DF_NEW = DF_OLD.fillna(`np`.nan)\n")},
       "import numpy as np\n",
       {"import numpy as np\nDF_NEW = DF_OLD.abs()\n", "DF_NEW = DF_OLD.fillna(np.nan)\n"}},
      {"another module imported under that name does",
       {},
       {block("@import math as np\nDF_NEW = DF_OLD.abs()\n", S::Users), block("DF_NEW = DF_OLD.fillna(`np`.nan)\n")},
       "import numpy as np_2\n",
       {"import math as np\nDF_NEW = DF_OLD.abs()\n", "DF_NEW = DF_OLD.fillna(np_2.nan)\n"}},
  };
  expect_plans(cases);
  // A star import may bind any name.
  auto star = block("from os.path import *\n", S::Users);
  // With star_import set any name may be bound, so np is aliased to np_2.
  star.names.star_import = true;
  auto plan = plan_in({}, {star, block("DF_NEW = DF_OLD.fillna(`np`.nan)\n")});
  EXPECT_EQ(plan.imports, "import numpy as np_2\n");
}

// names_read drops the binding token and the repeats, giving out_total, out, f in order of first
// read. The edit rewrites only token spans, so the attribute, keyword, comment and string keep
// "out".
TEST(CodeNames, RenamingChangesTheNameTokensOnly) {
  auto code = block("`out` = `out_total` + `out`.out  # out\n`f`(out=`out`, s='out')");
  // The helper set no binding flag, so one is set here on the first out.
  code.names.uses[0].binds = true;
  EXPECT_TRUE(cn::binds(code.names, "out"));
  EXPECT_FALSE(cn::binds(code.names, "f"));
  EXPECT_EQ(cn::names_read(code.names), (std::vector<std::string>{"out_total", "out", "f"}));
  EXPECT_EQ(cn::edited(code.code, cn::renaming(code.names, {{"out", "out_2"}})),
            "out_2 = out_total + out_2.out  # out\nf(out=out_2, s='out')");
}

}  // namespace

namespace {

// The number of tokens sets an entry's size; the offsets are not matched against any text the
// cache is given.
cn::CodeNames names_of(std::size_t tokens) {
  cn::CodeNames names;
  for (std::size_t i = 0; i < tokens; ++i) names.uses.push_back({"column_" + std::to_string(i), i, i + 8});
  return names;
}

// 3000 distinct texts of about 51 KiB each, nearly 150 MiB in all, pass through a 4 MiB bound. The
// peak must stay within the bound yet above half of it, so eviction may not empty the cache far
// below it.
TEST(NamesCache, HoldsNoMoreBytesThanItsBoundWhateverTheTexts) {
  const std::size_t bound = std::size_t{4} << 20;
  cn::NamesCache cache(bound);
  std::size_t most = 0;
  for (int i = 0; i < 3000; ++i) {
    // The number prefix keeps every text distinct.
    std::string text = std::to_string(i) + std::string(51 * 1024, 'x');
    cache.keep(text, names_of(200));
    most = std::max(most, cache.bytes());
    ASSERT_NE(cache.find(text), nullptr);  // the newest is kept
  }
  EXPECT_LE(most, bound);
  EXPECT_GT(most, bound / 2);
  EXPECT_EQ(cache.find("0" + std::string(51 * 1024, 'x')), nullptr);  // the oldest went
}

TEST(NamesCache, TheTextAskedForLeastRecentlyGoesFirst) {
  const std::string a(1000, 'a'), b(1000, 'b'), c(1000, 'c');
  const auto names = names_of(3);
  // The bound fits two entries of this size with 10 bytes to spare, so a third keep must evict
  // one.
  cn::NamesCache cache(cn::footprint(a, names) * 2 + 10);
  cache.keep(a, names);
  cache.keep(b, names);
  ASSERT_NE(cache.find(a), nullptr);  // a is now the more recent
  cache.keep(c, names);
  EXPECT_NE(cache.find(a), nullptr);
  // b is now the least recently asked for, so it is the one that went.
  EXPECT_EQ(cache.find(b), nullptr);
  EXPECT_EQ(cache.find(c)->uses.size(), 3u);
  // a and c have the same length and names, so the total is exactly two footprints.
  EXPECT_EQ(cache.bytes(), cn::footprint(a, names) * 2);
  // A text larger than the bound is read every time, and pushes nothing out.
  cache.keep(std::string(10000, 'd'), names);
  // a survives, because the oversized text was refused before anything was evicted.
  EXPECT_EQ(cache.find(std::string(10000, 'd')), nullptr);
  EXPECT_NE(cache.find(a), nullptr);
}

}  // namespace
