#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quivera/program_imports.hpp"

namespace pi = quivera::program_imports;

namespace {

// A notebook: name -> the module it holds ("" for anything that is no module).
pi::Plan plan_in(const std::map<std::string, std::string>& notebook, const std::vector<pi::Block>& blocks,
                 const std::vector<std::string>& frames = {"df"}) {
  return pi::plan(blocks, frames, [&](const std::string& name, const std::string& module) {
    auto found = notebook.find(name);
    if (found == notebook.end()) return pi::Holding::Nothing;
    return found->second == module ? pi::Holding::TheModule : pi::Holding::SomethingElse;
  });
}

struct ImportCase {
  const char* what;
  std::map<std::string, std::string> notebook;
  std::vector<pi::Block> blocks;
  std::string imports;
  std::vector<std::string> code;
};

TEST(ProgramImports, ImportsWhatTheCodeUsesUnderANameThatHoldsNoOtherValue) {
  using S = pi::Source;
  const ImportCase cases[] = {
      {"nothing used", {}, {{"DF_NEW = DF_OLD[DF_OLD['np'] > 1]\n"}}, "", {"DF_NEW = DF_OLD[DF_OLD['np'] > 1]\n"}},
      {"numpy in a replace",
       {{"pd", "pandas"}},
       {{"DF_OLD['x'] = DF_OLD['x'].replace(2.5, np.inf)\n"}},
       "import numpy as np\n",
       {"DF_OLD['x'] = DF_OLD['x'].replace(2.5, np.inf)\n"}},
      {"both, pandas first; the notebook's numpy is imported again",
       {{"np", "numpy"}},
       {{"DF_NEW = DF_OLD.fillna(np.nan)\n"}, {"DF_NEW = pd.concat([DF_OLD])\n"}},
       "import pandas as pd\nimport numpy as np\n",
       {"DF_NEW = DF_OLD.fillna(np.nan)\n", "DF_NEW = pd.concat([DF_OLD])\n"}},
      {"in a text, a comment or a longer name: no use",
       {},
       {{"DF_NEW = DF_OLD.assign(a='np.nan')  # np.inf\nDF_NEW['pd'] = DF_NEW.np_x + f'{pd_}'\n"}},
       "",
       {"DF_NEW = DF_OLD.assign(a='np.nan')  # np.inf\nDF_NEW['pd'] = DF_NEW.np_x + f'{pd_}'\n"}},
      {"in an f-string's field",
       {},
       {{"DF_NEW = DF_OLD.assign(a=f'{np.pi:.2f}')\n"}},
       "import numpy as np\n",
       {"DF_NEW = DF_OLD.assign(a=f'{np.pi:.2f}')\n"}},
      {"own import lines move to the top; one in a text stays",
       {},
       {{"import pandas as pd\nimport quivera as quv\ndf = pd.read_csv(quv.titanic_csv)\n", S::Named},
        {"x = '''\nimport numpy as np\n'''\nDF_NEW = DF_OLD\n"}},
       "import pandas as pd\n",
       {"import quivera as quv\ndf = pd.read_csv(quv.titanic_csv)\n",
        "x = '''\nimport numpy as np\n'''\nDF_NEW = DF_OLD\n"}},
      {"an unused own import goes", {}, {{"import numpy as np\ndf = df.copy()", S::Named}}, "", {"df = df.copy()"}},
      {"the user's code is theirs: used, imported, never changed",
       {},
       {{"import numpy as np\nDF_NEW = df.assign(b=np.log(df['a']))", S::Users}},
       "import numpy as np\n",
       {"import numpy as np\nDF_NEW = df.assign(b=np.log(df['a']))"}},
      {"decimal, imported by its own name",
       {},
       {{"DF_NEW = DF_OLD.fillna(decimal.Decimal('0.5'))\n"}, {"import decimal\nDF_NEW = DF_OLD\n", S::Named}},
       "import decimal\n",
       {"DF_NEW = DF_OLD.fillna(decimal.Decimal('0.5'))\n", "DF_NEW = DF_OLD\n"}},
      {"plotting modules",
       {},
       {{"fig = go.Figure()\nsns.histplot(df['a'])\npx.bar(df)\n", S::Named}},
       "import plotly.express as px\nimport plotly.graph_objects as go\nimport seaborn as sns\n",
       {"fig = go.Figure()\nsns.histplot(df['a'])\npx.bar(df)\n"}},
  };
  for (const auto& c : cases) {
    auto plan = plan_in(c.notebook, c.blocks);
    EXPECT_EQ(plan.imports, c.imports) << c.what;
    EXPECT_EQ(plan.blocks, c.code) << c.what;
  }
}

TEST(ProgramImports, ANameThatHoldsSomethingElseIsLeftAndTheModuleGetsAnAlias) {
  using S = pi::Source;
  const ImportCase cases[] = {
      {"np = 3",
       {{"np", ""}, {"pd", "pandas"}},
       {{"DF_OLD['x'] = DF_OLD['x'].replace(2.5, np.inf)\n"}},
       "import numpy as np_2\n",
       {"DF_OLD['x'] = DF_OLD['x'].replace(2.5, np_2.inf)\n"}},
      {"aliases taken: by a value, a frame, a word of the code; one holding numpy is reused",
       {{"np", ""}, {"np_2", ""}, {"np_5", "numpy"}},
       {{"DF_NEW = DF_OLD.fillna(np.nan)\n"}, {"np_4 = 1\n", S::Users}},
       "import numpy as np_5\n",
       {"DF_NEW = DF_OLD.fillna(np_5.nan)\n", "np_4 = 1\n"}},
      {"pd = 3 in a loader's code and a step: its own import goes",
       {{"pd", ""}},
       {{"import pandas as pd\ndf = pd.read_csv('a.csv')\n", S::Named}, {"DF_NEW = pd.concat([DF_OLD])\n"}},
       "import pandas as pd_2\n",
       {"df = pd_2.read_csv('a.csv')\n", "DF_NEW = pd_2.concat([DF_OLD])\n"}},
      {"the user's code reads the notebook's np: unchanged, and needs no import",
       {{"np", ""}},
       {{"DF_NEW = DF_OLD.assign(b=np)\n", S::Users}},
       "",
       {"DF_NEW = DF_OLD.assign(b=np)\n"}},
      {"beside the interface's code",
       {{"np", ""}},
       {{"DF_NEW = DF_OLD.assign(b=np)\n", S::Users}, {"DF_NEW = DF_OLD.fillna(np.nan)\n"}},
       "import numpy as np_2\n",
       {"DF_NEW = DF_OLD.assign(b=np)\n", "DF_NEW = DF_OLD.fillna(np_2.nan)\n"}},
  };
  for (const auto& c : cases) {
    auto plan = plan_in(c.notebook, c.blocks, {"df", "np_3"});
    EXPECT_EQ(plan.imports, c.imports) << c.what;
    EXPECT_EQ(plan.blocks, c.code) << c.what;
  }
}

TEST(ProgramImports, AFrameNamedLikeAModuleIsTheFrameWhereItsNameIsWrittenOut) {
  using S = pi::Source;
  // The start frame is np: the steps' placeholders stand for it, their np is numpy.
  auto start = plan_in(
      {{"np", ""}},
      {{"np = np.set_axis(['a'], axis='columns')\n", S::Named}, {"DF_OLD['a'] = DF_OLD['a'].replace(1, np.inf)\n"}},
      {"np"});
  EXPECT_EQ(start.imports, "import numpy as np_2\n");
  EXPECT_EQ(start.blocks[0], "np = np.set_axis(['a'], axis='columns')\n");
  EXPECT_EQ(start.blocks[1], "DF_OLD['a'] = DF_OLD['a'].replace(1, np_2.inf)\n");
  // A loaded frame named go imports no plotly.
  auto loaded = plan_in({}, {{"import pandas as pd\ngo = pd.read_csv('a.csv')\n", S::Named}}, {"go"});
  EXPECT_EQ(loaded.imports, "import pandas as pd\n");
  EXPECT_EQ(loaded.blocks[0], "go = pd.read_csv('a.csv')\n");
}

}  // namespace
