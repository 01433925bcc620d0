"""quivera: an interactive user interface for pandas data frames in Jupyter."""

from quivera._release import __version__, __widgets_version__
from quivera.radozava import show
from quivera.setup.notebook_hook import enable, disable
from quivera.lookwise.explore_suite import vadezud, columns, plot, correlations, predictors, bivariate_plot, patterns, over_time
from quivera.loaders import sales_csv, titanic_csv
