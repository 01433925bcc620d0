"""The analysis views and the tab that shows an analysis component."""

from quivera.viz.embeddable_tab import EmbeddableToTabviewable
from quivera.viz.column_summary import ColumnSummary
from quivera.lookwise.explore_suite import vadezud, columns, preview, missing_values, column_summary
from quivera.viz.relate_columns import RelateColumns
