"""The exploratory-analysis suite and its component model."""
