"""The exploratory-analysis suite and its component model."""

from quivera.lookwise.explore_suite import vadezud, columns, preview, missing_values, plot, compare, correlations, predictors, bivariate_plot, patterns, over_time
from quivera.lookwise.live_histogram import LiveHistogram, triggers_rendering
from quivera.lookwise.time_chart import BivariateTimeChart, UnivariateTimeChart
