"""Random forms over the fixture zoo, one strategy per dialog family: every
executed chain of steps, with undo, redo, an edit of the last step, a
second frame from the notebook, cells that rebind names and views drawn
again between the moves, is rebuilt exactly by the exported program, the
notebook's names hold what that program binds (a name a cell rebound after
the interface wrote it holds the cell's frame), the user's frames stay as
they were, a widget the notebook holds stays open, and a step changes no cell
its form does not name.

The examples are derandomised and bounded so the suite stays well inside a
few minutes; raise QUIVERA_ROUND_TRIP_EXAMPLES locally to search wider."""
import os
import warnings

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

from fixture_zoo import ROUND_TRIP_ZOO, text_storage_for  # noqa: E402
from frame_keeper_doubles import FakeRadozava  # noqa: E402
from step_replay import fill_group_form, synchronous  # noqa: E402,F401
from quivera.frame_keeper import FrameKeeper  # noqa: E402
from quivera.helper import QuiveraError, replace_code_placeholder  # noqa: E402
from quivera.transformations import (  # noqa: E402
    AssignValuesStep, BucketStep, ResampleStep, CategoryCodesStep, ColumnFormula, Concat, DatePartsStep, RenameMultipleColumnsTransformation, WidenStep, DedupeStepTransformer, ExpressionStep, TextOpsStep, DropMissingStep, FreeCodeStep, GroupbyWithMultiselect,
    IndicatorColumnsStep, KeepFieldsStep, MergeStep, NamedAggregateStep, OrderingStep, RelabelStepTransformation,
    RelabelStepQuickAccess, ReorderStep, ReplaceMissingValues, RowFilterStep, SubstituteStep, TidyNamesStep,
    TypeCastStep, UnpivotStep,
)
from quivera.transformations import bucket_step as bs  # noqa: E402
from quivera.transformations import reorder_step as rs  # noqa: E402
from quivera.transformations import row_filter_step as rf  # noqa: E402
from quivera.transformations import text_ops_step as ts  # noqa: E402
from quivera.transformations.date_parts_step import DATETIME_ATTRIBUTES  # noqa: E402

EXAMPLES = int(os.environ.get("QUIVERA_ROUND_TRIP_EXAMPLES", "50"))
SETTINGS = settings(max_examples=EXAMPLES, derandomize=True, deadline=None, database=None,
                    suppress_health_check=list(HealthCheck))

# Zoo frames a chain starts on. Tuple labels stay out: the keeper flattens
# them and the forms then name the flat labels, which the families handle,
# but they add nothing the integer labels do not show.
START_FRAMES = [name for name in ROUND_TRIP_ZOO if name != "tuple_labels"]


def other_frame():
    """The second frame of the notebook: shares a key column with no frame of the zoo."""
    return pd.DataFrame({"key": [1, 2, 2**53 + 1], "extra": ["p", "q", "r"]})


def keeper_on(notebook):
    keeper = FrameKeeper(notebook["df"], notebook, df_name="df")
    FakeRadozava(keeper)
    return keeper


def columns_of(keeper):
    return list(keeper.get_current_df().columns)


def some_columns(draw, keeper, min_size=1):
    columns = columns_of(keeper)
    if len(columns) < min_size:
        return None
    return draw(st.lists(st.sampled_from(columns), min_size=min_size, max_size=min(3, len(columns)), unique=True))


# --- form strategies, one function per dialog family ----------------------------------
# Each fills a new dialog on the keeper's current frame from drawn choices and
# returns it with the columns whose cells the form may change (None: any).

def columns_family(draw, keeper):
    kind = draw(st.sampled_from(["keep", "drop", "reorder", "tidy", "rename", "sort", "dropna", "dedupe"]))
    chosen = some_columns(draw, keeper)
    if chosen is None:
        return None
    if kind in ("keep", "drop"):
        dialog = KeepFieldsStep(frame_keeper=keeper, parent_tabs=None)
        (dialog.test_keep_fields_step if kind == "keep" else dialog.test_drop_columns)(chosen)
        return dialog, []
    if kind == "reorder":
        dialog = ReorderStep(frame_keeper=keeper, parent_tabs=None)
        dialog.test_select_columns(chosen)
        rest = [c for c in columns_of(keeper) if c not in chosen]
        if rest and draw(st.booleans()):
            dialog.test_select_position(rs.AFTER_SELECTED_COLUMN, draw(st.sampled_from(rest)))
        else:
            dialog.test_select_position(rs.START_OF_DATAFRAME)
        return dialog, []
    if kind == "tidy":
        return TidyNamesStep(frame_keeper=keeper, parent_tabs=None), []
    if kind == "rename":
        new_name = draw(st.sampled_from(["renamed", "DF_OLD", "class", "it's", "0"]))
        if new_name in columns_of(keeper):
            return None
        dialog = RelabelStepTransformation(frame_keeper=keeper, parent_tabs=None, column=chosen[0],
                                           new_name=new_name)
        return dialog, []
    if kind == "sort":
        df = keeper.get_current_df()
        # Mixed objects (ints beside text) do not compare: pandas refuses them.
        sortable = [c for c in chosen if df[c].dtype != object]
        if not sortable:
            return None
        dialog = OrderingStep(frame_keeper=keeper, parent_tabs=None)
        for i, column in enumerate(sortable):
            if i:
                dialog.sort_section.add_selector()
            dialog.test_select_column(column)
            dialog.test_select_sort_direction(draw(st.sampled_from(["ascending", "descending"])))
        return dialog, []
    if kind == "dropna":
        dialog = DropMissingStep(frame_keeper=keeper, parent_tabs=None)
        dialog.test_select_columns(chosen)
        return dialog, []
    dialog = DedupeStepTransformer(frame_keeper=keeper, parent_tabs=None)
    dialog.test_select_columns(chosen)
    dialog.test_select_keep(draw(st.sampled_from(["first", "last"])))
    return dialog, []


def group_family(draw, keeper):
    df = keeper.get_current_df()
    keys = [c for c in df.columns if df[c].dtype != object]
    if not keys or len(df.columns) < 2:
        return None
    key = draw(st.sampled_from(keys))
    values = [c for c in df.columns if c != key]
    column = draw(st.sampled_from(values))
    function = draw(st.sampled_from(["count", "size", "nunique", "first", "last"]))
    name = draw(st.sampled_from(["", "total", "DF_OLD", "DF_NEW", "__debug__", "class", "match", "it's"]))
    new_columns = draw(st.booleans())
    if new_columns and name in df.columns:
        return None
    if draw(st.booleans()):
        dialog = NamedAggregateStep(frame_keeper=keeper, parent_tabs=None)
        fill_group_form(dialog, [key], [(function, column, name)], new_columns,
                        lambda dialog, row: dialog.test_select_aggregation(*row))
        return dialog, None
    dialog = GroupbyWithMultiselect(frame_keeper=keeper, parent_tabs=None)
    fill_group_form(dialog, [key], [([column], [function])], new_columns,
                    lambda dialog, row: (dialog.test_select_aggregation_functions(row[1]),
                                         dialog.test_keep_fields_step_to_aggregate(row[0])))
    return dialog, None


def rows_family(draw, keeper):
    df = keeper.get_current_df()
    column = draw(st.sampled_from(list(df.columns))) if len(df.columns) else None
    if column is None:
        return None
    table = rf._dropdown_options_for(df, column)
    if isinstance(table, str):
        return None
    dialog = RowFilterStep(frame_keeper=keeper, column=column)
    row = dialog.condition_section.get_selectors()[0]
    row.condition_dropdown.value = draw(st.sampled_from(list(table)))
    kind = row.condition.input_kind
    if kind == "values":
        options = getattr(row.condition.selector_group, "options", None)
        if not options:
            return None
        row.condition.selector_group.value = [options[0]["value"]]
    elif kind == "formula":
        row.condition.test_set_value(draw(st.sampled_from(["0.5", "1", "0 + 1"])))
    elif kind in ("text", "contains"):
        row.condition.textfield.value = draw(st.sampled_from(["DF_OLD", "a", "it's"]))
    elif kind == "datetime":
        row.condition.textfield.value = "2020-06-01"
    return dialog, []


# Every target: a cast that would change a value is refused with a message.
CAST_TARGETS = ["string", "category", "object", "int64", "int8", "uint64", "float64", "float32", "float16", "bool",
                "datetime64[ns]", "timedelta64[ns]"]


def types_family(draw, keeper):
    columns = columns_of(keeper)
    if not columns:
        return None
    column = draw(st.sampled_from(columns))
    dialog = TypeCastStep(frame_keeper=keeper, parent_tabs=None, column=column)
    dialog.test_set_target_dtype(draw(st.sampled_from(CAST_TARGETS)))
    return dialog, [column]


def reshape_family(draw, keeper):
    chosen = some_columns(draw, keeper)
    if chosen is None:
        return None
    if draw(st.booleans()):
        dialog = UnpivotStep(frame_keeper=keeper, parent_tabs=None)
        dialog.test_set_columns(chosen)
        return dialog, None
    if len(columns_of(keeper)) >= 3 and draw(st.booleans()):
        dialog = WidenStep(frame_keeper=keeper, parent_tabs=None)
        variable, value = draw(st.lists(st.sampled_from(columns_of(keeper)), min_size=2, max_size=2, unique=True))
        dialog.test_set_columns(variable, value)
        return dialog, None
    # Indicator columns replace the chosen columns by new ones.
    dialog = IndicatorColumnsStep(frame_keeper=keeper, parent_tabs=None)
    dialog.test_set_columns(chosen[:1])
    return dialog, chosen[:1]


def codes_family(draw, keeper):
    chosen = some_columns(draw, keeper)
    if chosen is None:
        return None
    dialog = CategoryCodesStep(frame_keeper=keeper, parent_tabs=None)
    dialog.test_set_columns(chosen)
    return dialog, []


def formula_family(draw, keeper):
    # A formula's new column; Python's constants stay constants beside a
    # column of that name.
    name = draw(st.sampled_from(["new", "DF_OLD", "class", "match", "it's"]))
    if name in columns_of(keeper):
        return None
    dialog = ExpressionStep(frame_keeper=keeper, parent_tabs=None)
    dialog.new_column_input.value = name
    dialog.formula_input.value = draw(st.sampled_from(["1", "0.5", "2 * 3", "True", "None"]))
    return dialog, [name]


def dates_family(draw, keeper):
    df = keeper.get_current_df()
    dates = [c for c in df.columns if isinstance(df[c], pd.Series) and pd.api.types.is_datetime64_any_dtype(df[c])]
    if not dates:
        return None
    column = draw(st.sampled_from(dates))
    parts = draw(st.lists(st.sampled_from(list(DATETIME_ATTRIBUTES)), min_size=1, max_size=3, unique=True))
    if draw(st.booleans()):
        dialog = ResampleStep(frame_keeper=keeper, parent_tabs=None)
        # Aggregations take the columns they apply to; fills over repeated
        # times are refused with a message.
        dialog.test_set(column=column, amount=draw(st.sampled_from(["1", "2"])),
                        unit=draw(st.sampled_from(["D", "W", "h"])),
                        calculation=draw(st.sampled_from(["count()", "size().to_frame(name='count')", "sum()",
                                                          "mean()", "first()", "ffill()", "bfill()"])))
        return dialog, None
    dialog = DatePartsStep(frame_keeper=keeper, parent_tabs=None, column=column)
    dialog.test_set_attributes(parts)
    return dialog, []


def text_family(draw, keeper):
    df = keeper.get_current_df()
    texts = [c for c in df.columns if isinstance(df[c], pd.Series) and pd.api.types.is_string_dtype(df[c])
             and all(isinstance(value, str) or pd.isna(value) for value in df[c])]
    if not texts:
        return None
    column = draw(st.sampled_from(texts))
    dialog = TextOpsStep(frame_keeper=keeper, parent_tabs=None, column=column)
    dialog.manipulation_dropdown.value = draw(st.sampled_from(["to uppercase", "to lowercase"]))
    return dialog, [column]


# Separators and patterns that are regular expressions' special characters,
# empty, or look like code; replacements with group references.
SPLIT_SEPARATORS = ["a", "", " ", ".", "(", "'", "\\", "DF_OLD"]
FIND_PATTERNS = ["a", "", ".", "(", "[a-z]", "(a)", "DF_OLD", "'"]
REPLACEMENTS = ["it's", "", "\\1", "\\", "DF_NEW", "b"]


def text_edits_family(draw, keeper):
    # Every column the dialog offers: object columns of other values too (the
    # manipulations keep those values, the length of string refuses them; a
    # column without text is refused).
    df = keeper.get_current_df()
    texts = [c for c in df.columns if isinstance(df[c], pd.Series)
             and (df[c].dtype == object or isinstance(df[c].dtype, pd.StringDtype))]
    if not texts:
        return None
    column = draw(st.sampled_from(texts))
    dialog = TextOpsStep(frame_keeper=keeper, parent_tabs=None, column=column)
    regex = draw(st.booleans())
    if draw(st.booleans()):
        # The pieces go to new columns; the column itself keeps its texts.
        dialog.test_set_split_string_input(draw(st.sampled_from(SPLIT_SEPARATORS)), regex,
                                           draw(st.sampled_from(["", "0", "1", "2", "-1", "x"])))
        return dialog, []
    if draw(st.booleans()):
        dialog.test_set_find_replace_input(draw(st.sampled_from(FIND_PATTERNS)), draw(st.sampled_from(REPLACEMENTS)),
                                           regex)
        return dialog, [column]
    # The other manipulations of the same dialog: a slice, or a length.
    dialog.manipulation_dropdown.value = draw(st.sampled_from(["extract substring based on position",
                                                               "length of string", "strip/trim whitespace"]))
    if dialog.manipulation_dropdown.value == "extract substring based on position":
        dialog.manipulator.start_position.value = draw(st.sampled_from(["", "0", "1", "-1"]))
        dialog.manipulator.stop_position.value = draw(st.sampled_from(["", "2", "-1", "100"]))
    return dialog, [column]


# Typed values of each kind: text, whole numbers (small, beyond 2**53),
# fractions, true/false, and code that names no value of the column.
SUBSTITUTE_VALUES = {"string value": ["a", "DF_OLD", "it's", "", "USA"],
                     "non-string value": ["1", "2", "0.5", "True", "2**60 + 3", "-1"]}


def fill_value(draw, selector):
    """A drawn value type and value of a value selector; False where the type offers no value."""
    selector.type_dropdown.value = draw(st.sampled_from([option["value"] if isinstance(option, dict) else option
                                                         for option in selector.type_dropdown.options]))
    kind = selector.type_dropdown.value
    if kind in SUBSTITUTE_VALUES:
        selector.value_input.value = draw(st.sampled_from(SUBSTITUTE_VALUES[kind]))
    elif kind != "missing value":
        options = [option["value"] if isinstance(option, dict) else option[1]
                   for option in getattr(selector.value_input, "options", [])]
        if not options:
            return False
        selector.value_input.value = draw(st.sampled_from(options))
    return True


def substitute_family(draw, keeper):
    # Replace one value by another in one column of any kind, or in all
    # columns: untouched cells keep their exact values.
    columns = columns_of(keeper)
    column = draw(st.sampled_from([None, *columns]))
    dialog = SubstituteStep(frame_keeper=keeper, parent_tabs=None)
    dialog.test_set_column(column)
    if not (fill_value(draw, dialog.find_value) and fill_value(draw, dialog.replace_value)):
        return None
    return dialog, None if column is None else [column]


class QuickRename:
    """The inline rename of a column a view embeds, driven like a dialog.
    Its Rename button and Enter call relabel_step; called directly, so a
    refusal reaches the harness instead of the widget's callback log."""

    outlet = None

    def __init__(self, keeper, column, new_name):
        self.frame_keeper = keeper
        self.access = RelabelStepQuickAccess(keeper, column, self)
        self.access.new_name_input.value = new_name
        self.single = RelabelStepTransformation(frame_keeper=keeper, parent_tabs=None, column=column,
                                                new_name=new_name)

    @property
    def new_df_name_input(self):
        return self.single.new_df_name_input  # shown by neither: the rename keeps the frame's name

    def get_code(self):
        return self.single.get_code()

    def get_exception_message(self, error):
        return self.single.get_exception_message(error)

    def execute(self):
        self.access.relabel_step()


def quick_rename_family(draw, keeper):
    columns = columns_of(keeper)
    if not columns:
        return None
    # A column an earlier step renamed or dropped too: an access left open
    # on a column the frame no longer has.
    column = draw(st.sampled_from([*columns, "renamed"]))
    # Names of other columns too: a rename never leaves two columns of one name.
    new_name = draw(st.sampled_from(["renamed", "", "DF_OLD", "class", "it's", "0", "1", str(column),
                                     *map(str, columns)]))
    return QuickRename(keeper, column, new_name), []


def set_values(draw, keeper):
    df = keeper.get_current_df()
    numbers = [c for c in df.columns if isinstance(df[c], pd.Series) and df[c].dtype in ("int64", "float64")]
    if not numbers:
        return None
    dialog = AssignValuesStep(frame_keeper=keeper, parent_tabs=None)
    dialog.test_select_column(draw(st.sampled_from(numbers)))
    dialog.test_filter(greater_than=1)
    target = draw(st.sampled_from(list(df.columns)))
    dialog.test_set_target(target)
    # Text, numbers (whole numbers stay exact, a value a column cannot hold
    # is refused) and missing values.
    kind = draw(st.sampled_from(["string value", "non-string value", "missing value"]))
    dialog.positive_value_selector.type_dropdown.value = kind
    if kind == "string value":
        dialog.positive_value_selector.value_input.value = draw(st.sampled_from(["it's", "DF_OLD"]))
    elif kind == "non-string value":
        dialog.positive_value_selector.value_input.value = draw(st.sampled_from(["0.5", "3", "True"]))
    return dialog, [target]


def values_family(draw, keeper):
    df = keeper.get_current_df()
    if draw(st.integers(0, 2)) == 0:
        return set_values(draw, keeper)
    if draw(st.booleans()):
        chosen = some_columns(draw, keeper)
        if chosen is None:
            return None
        dialog = ReplaceMissingValues(frame_keeper=keeper, parent_tabs=None)
        dialog.test_set_columns(chosen)
        # A typed constant goes through the value parser, whose integer and
        # category paths are being reworked: the fills stay here for now.
        dialog.test_set_strategy(draw(st.sampled_from(["ffill", "bfill", "mode"])))
        dialog.test_set_value("")
        return dialog, chosen
    # Text columns only: replacing on categories and on whole numbers is
    # being reworked and stays out for now.
    texts = [c for c in df.columns if isinstance(df[c], pd.Series) and df[c].dtype in (object, "str", "string")
             and all(isinstance(value, str) or pd.isna(value) for value in df[c])]
    if not texts:
        return None
    column = draw(st.sampled_from(texts))
    dialog = SubstituteStep(frame_keeper=keeper, parent_tabs=None)
    dialog.test_set_column(column)
    for selector, text in ((dialog.find_value, draw(st.sampled_from(["a", "DF_OLD", "x"]))),
                           (dialog.replace_value, draw(st.sampled_from(["it's", "DF_NEW", "b"])))):
        selector.type_dropdown.value = "string value"
        selector.value_input.value = text
    return dialog, [column]


def bins_family(draw, keeper):
    df = keeper.get_current_df()
    # Empty, all-missing and constant columns too: refused with a message or
    # given the one bin that holds their values.
    numbers = [c for c in df.columns if isinstance(df[c], pd.Series) and pd.api.types.is_float_dtype(df[c])
               and df[c].dtype.itemsize == 8]
    if not numbers:
        return None
    column = draw(st.sampled_from(numbers))
    dialog = BucketStep(frame_keeper=keeper, parent_tabs=None, column=column)
    dialog.binning_type.value = draw(st.sampled_from([bs.FIXED_NUMBER_OF_BINS, bs.FIXED_INTERVAL_BINS]))
    dialog.label_config.labels_type.value = draw(st.sampled_from([bs.DEFAULT_LABELS, bs.ASCENDING_COUNT_LABELS]))
    if dialog.binning_type.value == bs.FIXED_NUMBER_OF_BINS:
        dialog.bin_provider.number_of_bins.value = draw(st.sampled_from(["1", "2", "3"]))
    return dialog, [column]


# Custom intervals: adjoining, with gaps, overlapping, reversed, infinite and
# beyond 2**53; labels that look like code or numbers.
INTERVALS = [("-np.inf", "0"), ("0", "2"), ("1", "3"), ("2", "np.inf"), ("3", "1"), ("0.5", "1.5"),
             ("-1", "2**60"), ("2**60", "2**62 + 4")]
INTERVAL_LABELS = ["low", "DF_OLD", "it's", "1", "class", "high"]
QUANTILES = ["1", "2", "3", "[0, 0.5, 1]", "[0, 0.3]", "[0.5, 0, 1]", "(0, 1)"]


def named_bins_family(draw, keeper):
    df = keeper.get_current_df()
    # Every kind: columns that are not numbers are refused with a message.
    columns = [c for c in df.columns if isinstance(df[c], pd.Series)]
    if not columns:
        return None
    column = draw(st.sampled_from(columns))
    dialog = BucketStep(frame_keeper=keeper, parent_tabs=None, column=column)
    # The bins replace the column, go to a new one, or to another column the user names.
    target = draw(st.sampled_from([column, "binned", "DF_NEW", *columns]))
    dialog.new_column_name_input.value = target
    method = draw(st.sampled_from([bs.QUANTILE_BINS, bs.CUSTOM_INTERVAL_BINS, bs.FIXED_NUMBER_OF_BINS,
                                   bs.FIXED_INTERVAL_BINS]))
    if method in (bs.FIXED_NUMBER_OF_BINS, bs.FIXED_INTERVAL_BINS):
        # The counted and fixed-width bins on every kind of column.
        dialog.binning_type.value = method
        dialog.label_config.labels_type.value = draw(st.sampled_from(list(bs.LABEL_CONFIGURATIONS)))
        dialog.cut_limits_config.dropdown.value = draw(st.sampled_from([bs.LOWER_BOUND_INCLUSIVE,
                                                                        bs.UPPER_BOUND_INCLUSIVE]))
        if method == bs.FIXED_NUMBER_OF_BINS:
            dialog.bin_provider.number_of_bins.value = draw(st.sampled_from(["1", "2", "3"]))
        else:
            dialog.bin_provider.bin_width.value = draw(st.sampled_from(["1", "0.5", "2**59", "(max_value - min_value) / 2"]))
        return dialog, [target]
    if method == bs.QUANTILE_BINS:
        dialog.binning_type.value = bs.QUANTILE_BINS
        dialog.label_config.labels_type.value = draw(st.sampled_from(list(bs.LABEL_CONFIGURATIONS)))
        dialog.bin_provider.number_of_quantiles.value = draw(st.sampled_from(QUANTILES))
        return dialog, [target]
    dialog.binning_type.value = bs.CUSTOM_INTERVAL_BINS
    dialog.cut_limits_config.dropdown.value = draw(st.sampled_from([bs.LOWER_BOUND_INCLUSIVE,
                                                                    bs.UPPER_BOUND_INCLUSIVE]))
    intervals = draw(st.lists(st.sampled_from(INTERVALS), min_size=1, max_size=3, unique=True))
    labels = draw(st.lists(st.sampled_from(INTERVAL_LABELS), min_size=len(intervals), max_size=len(intervals),
                           unique=True))
    for i, ((low, high), label) in enumerate(zip(intervals, labels)):
        if i:
            dialog.bin_provider.add_selector()
        row = dialog.bin_provider.get_selectors()[i]
        row.from_.value, row.to_.value, row.label.value = low, high, label
    return dialog, [target]


def renames_family(draw, keeper):
    chosen = some_columns(draw, keeper)
    if chosen is None:
        return None
    names = draw(st.lists(st.sampled_from(["n1", "DF_OLD", "class", "it's", "0", "pd"]), min_size=len(chosen),
                          max_size=len(chosen), unique=True))
    if any(name in columns_of(keeper) for name in names):
        return None
    dialog = RenameMultipleColumnsTransformation(frame_keeper=keeper, parent_tabs=None)
    for i, (old, new) in enumerate(zip(chosen, names)):
        if i:
            dialog.rename_section.add_selector()
        dialog.test_set_rename(old, new)
    return dialog, []


def code_family(draw, keeper):
    # Free code over the frame's name: a row slice, as a user writes one.
    name = keeper.get_current_df_name()
    rows = draw(st.integers(min_value=0, max_value=3))
    if draw(st.booleans()):
        # A new column from a formula, as the formula dialog starts it.
        column = draw(st.sampled_from(["new_column", "DF_OLD", "class"]))
        if column in columns_of(keeper):
            return None
        dialog = ColumnFormula(frame_keeper=keeper, parent_tabs=None)
        dialog.test_set_code(f"{name}[{column!r}] = {rows} * 2")
        return dialog, [column]
    dialog = FreeCodeStep(frame_keeper=keeper, parent_tabs=None)
    dialog.test_set_code(draw(st.sampled_from([f"{name}.head({rows})", f"{name}.iloc[{rows}:]"])))
    return dialog, []


def join_family(draw, keeper):
    if draw(st.booleans()):
        dialog = Concat(frame_keeper=keeper, parent_tabs=None)
        offered = [option["value"] for option in dialog.frames_input.options]
        dialog.test_set_frames(draw(st.lists(st.sampled_from(offered), min_size=1, max_size=2)))
        dialog.test_set_direction(draw(st.sampled_from(["vertical", "horizontal"])))
        return dialog, None
    dialog = MergeStep(frame_keeper=keeper, parent_tabs=None)
    if dialog.table_selector is None:
        return None
    right_name = draw(st.sampled_from(list(dialog.table_selector.df_dict)))
    dialog.test_set_right_dataframe(right_name)
    left, right = dialog.table_selector.get_dataframes()
    pairs = [(a, b) for a in left.columns for b in right.columns if left[a].dtype == right[b].dtype]
    if not pairs:
        return None
    dialog.test_set_key_pairs([draw(st.sampled_from(pairs))])
    dialog.test_set_join_type(draw(st.sampled_from(["inner", "left", "outer"])))
    return dialog, None


FAMILIES = {
    "columns": columns_family, "rows": rows_family, "types": types_family, "group": group_family,
    "reshape": reshape_family, "codes": codes_family, "formula": formula_family, "dates": dates_family,
    "text": text_family, "values": values_family, "bins": bins_family, "renames": renames_family, "code": code_family, "join": join_family,
    "text_edits": text_edits_family, "quick_rename": quick_rename_family, "named_bins": named_bins_family,
    "substitute": substitute_family,
}


# --- the round trip ----------------------------------------------------------------------

def unnamed_cells_kept(before, after, changeable):
    """Columns the form does not name keep their cells, wherever they went."""
    if changeable is None:
        return
    if not after.index.isin(before.index).all():
        return  # rows were rebuilt (a reset index): compared by the replay alone
    for column in after.columns:
        if column in changeable or column not in before.columns:
            continue
        if isinstance(before[column], pd.DataFrame) or isinstance(after[column], pd.DataFrame):
            continue  # a repeated label: the replay compares it
        expected = before[column].loc[after.index]
        pdt.assert_series_equal(after[column], expected, check_names=False)


def renamable(dialog):
    """Dialogs that change the frame under its own name show no new-name input."""
    try:
        code = dialog.get_code()
    except QuiveraError:
        return True  # the form refuses; executing it says why
    return replace_code_placeholder(code, new_df_name="renamed") != code  # DF_NEW as code, not in a text


def execute(dialog, family=None):
    """The dialog executed with warnings as errors; False when its form refused."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        steps = len(dialog.frame_keeper.transformations)
        try:
            dialog.execute()
        except QuiveraError:
            assert len(dialog.frame_keeper.transformations) == steps
            return False
        except Exception as error:
            # pandas refused a conversion the dialog leaves to it: the error
            # modal shows the dialog's own message for it. Join's messages
            # cover any ValueError, KeyError or NameError, so its refusals
            # count only as QuiveraErrors of its own.
            if family == "join" or dialog.get_exception_message(error) is None:
                raise
            assert len(dialog.frame_keeper.transformations) == steps
            return False
    return True


def replayed(keeper, notebook, held):
    """The names the exported program binds, run on copies of the notebook's
    frames as they were when the interface opened, and of the frames later
    cells bound under new names (a join may take one)."""
    program = keeper.radozava.last_export["code_export"] if keeper.radozava.grid.messages else ""
    frames = {name: frame for name, frame in held.items() if isinstance(frame, pd.DataFrame)} | notebook
    namespace = {"pd": pd, "np": np, **{name: frame.copy() for name, frame in frames.items()}}
    if not program:
        return namespace, keeper.get_current_df()
    *body, last = program.split("\n")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec("\n".join(body), namespace)
    return namespace, namespace[last]


def names_follow_the_program(keeper, held, program_names, taken):
    """Every name a step binds holds what the program binds to it; every other
    name holds what the notebook held (a name only a step made is gone); a
    name a cell rebound after the interface wrote it holds the cell's object,
    and the program binds that step's frame under an alias of its own."""
    bound = {step.result["new_df_name"] for step in keeper.transformations} - taken
    aliases = {name: alias for name, _, alias in keeper.names_withheld()}
    assert aliases.keys() <= {step.result["new_df_name"] for step in keeper.transformations} & taken  # last export
    bound |= set(aliases.values())
    for name in bound:
        pdt.assert_frame_equal(keeper.symbols[name], program_names[name], obj=name)
    for name in keeper.symbols.keys() - bound:
        assert name in held and keeper.symbols[name] is held[name], name


def rebind_in_a_cell(data, keeper, held, taken, written):
    """A later cell binds a name to a frame of its own. Once the interface
    wrote the name (or opened on it, as on df), it is the user's until they
    type it into a step's name field."""
    name = data.draw(st.sampled_from(["df", "df2", "edited", "case"]))
    if name == "df" or name in written:
        taken.add(name)
    held[name] = keeper.symbols[name] = pd.DataFrame({"mine": [data.draw(st.integers(0, 9))]})


def type_name(dialog, name, asked):
    """The user types `name` into the dialog's name field; a name that differs
    from the field's text asks for that name at the next execution."""
    asked[dialog] = asked.get(dialog, False) or dialog.new_df_name_input.value != name
    dialog.new_df_name_input.value = name


def executed(dialog, family, taken, written, asked):
    """`execute`, and what it did to the names: a name typed for the step is bound, also over the user's."""
    if not execute(dialog, family) or not dialog.frame_keeper.transformations[-1:] == [dialog]:
        return False
    name = dialog.result["new_df_name"]
    if asked.pop(dialog, False):
        taken.discard(name)
    written.add(name)
    return True


def notebook_widget_is_open(held):
    """A widget the notebook holds outlives every dialog the chain opened and let go."""
    assert held["slider"].comm is not None


MOVES = ["step", "step", "undo", "redo", "edit"]
# A later cell rebinds a name; a view is drawn again (a page reload).
CELL_MOVES = [*MOVES, "rebind", "redraw"]


@st.composite
def chains(draw, family, moves=MOVES):
    start = draw(st.sampled_from(START_FRAMES))
    moves = draw(st.lists(st.sampled_from(moves), min_size=1, max_size=5 if moves is MOVES else 6))
    return start, moves, family


def run_chain(data, start, moves, family):
    notebook = {"df": ROUND_TRIP_ZOO[start](), "other": other_frame()}
    originals = {name: frame.copy() for name, frame in notebook.items()}
    held = {**notebook, "slider": widgets.IntSlider()}
    keeper = keeper_on(dict(held))
    fill = FAMILIES[family]
    taken, written, asked = set(), set(), {}
    for move in moves:
        if move == "rebind":
            rebind_in_a_cell(data, keeper, held, taken, written)
        elif move == "redraw":
            keeper._update_jupyter_cell()  # what a grid drawn again (a page reload) asks for
        elif move == "undo" and keeper.undo_is_possible():
            keeper.undo()
        elif move == "redo" and keeper.redo_transformations:
            keeper.redo()
        elif move == "edit" and keeper.transformations:
            last = keeper.transformations[-1]
            if renamable(last):
                type_name(last, data.draw(st.sampled_from(["df", "edited", "match"])), asked)
            executed(last, family, taken, written, asked)
        else:
            before = keeper.get_current_df().copy()
            filled = fill(data.draw, keeper)
            if filled is None:
                continue
            dialog, changeable = filled
            if renamable(dialog):
                type_name(dialog, data.draw(st.sampled_from(["df", "df2", "other", "case"])), asked)
            if executed(dialog, family, taken, written, asked):
                unnamed_cells_kept(before, keeper.get_current_df(), changeable)
        program_names, current = replayed(keeper, notebook, held)
        pdt.assert_frame_equal(current, keeper.get_current_df())
        names_follow_the_program(keeper, held, program_names, taken)
        notebook_widget_is_open(held)
    for name, frame in originals.items():
        pdt.assert_frame_equal(notebook[name], frame)


@pytest.mark.parametrize("family", FAMILIES)
def test_round_trip(family):
    @SETTINGS
    @given(data=st.data(), chain=chains(family))
    def check(data, chain):
        with text_storage_for(chain[0]):
            run_chain(data, *chain)

    check()


@pytest.mark.parametrize("family", FAMILIES)
def test_round_trip_with_cells_between_the_moves(family):
    @settings(SETTINGS, max_examples=max(10, EXAMPLES // 2))
    @given(data=st.data(), chain=chains(family, CELL_MOVES))
    def check(data, chain):
        with text_storage_for(chain[0]):
            run_chain(data, *chain)

    check()
