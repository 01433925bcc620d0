"""The exploratory-analysis suite and its component model."""

from quivera.lookwise.explore_suite import vadezud, columns, preview, missing_values, plot, compare, correlations, predictors, bivariate_plot, patterns
