import ipywidgets as widgets
import pytest

from quivera.lookwise.base import LOADING_ERROR_MESSAGE, embeddable_plain_blocking, lazy_widget_old, new_lazy_widget_decorator

from embeddable_support import error_text, is_loading


class Func:
    def __init__(self, fail=False):
        self.calls = []
        self.fail = fail

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        kwargs["outlet"].children = [widgets.HTML("built")]
        if self.fail:
            raise ValueError("broken")


MAKERS = {
    "old": lambda func, *args, **kwargs: lazy_widget_old(func, list(args), kwargs),
    "new": new_lazy_widget_decorator,
}


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_outlet_shows_loading_until_each_callback_call_builds_into_it(make):
    func = Func()
    outlet, callback = make(func, 1, 2, a=3)
    (loading,) = outlet.children
    assert is_loading(loading) and func.calls == []
    assert callback() is None
    assert func.calls == [((1, 2), {"outlet": outlet, "a": 3})]
    assert list(func.calls[0][1]) == ["outlet", "a"]
    assert [w.value for w in outlet.children] == ["built"]
    callback()
    assert len(func.calls) == 2 and func.calls[1][1]["outlet"] is outlet


def test_lazy_widget_old_without_arguments_passes_only_the_outlet():
    func = Func()
    outlet, callback = lazy_widget_old(func)
    callback()
    assert func.calls == [((), {"outlet": outlet})]


@pytest.mark.parametrize(
    "make",
    [
        lambda func: lazy_widget_old(func, (), {"outlet": 1}),
        lambda func: new_lazy_widget_decorator(func, outlet=1),
        lambda func: lazy_widget_old(Func(fail=True)),
    ],
    ids=["old-outlet-keyword", "new-outlet-keyword", "func-raises"],
)
def test_a_failure_replaces_the_outlet_content_with_the_loading_error(make):
    outlet, callback = make(Func())
    callback()
    (only,) = outlet.children
    assert error_text(only) == LOADING_ERROR_MESSAGE


def test_the_kwargs_mapping_is_not_modified():
    kwargs = {"a": 1}
    _, callback = lazy_widget_old(Func(), [], kwargs)
    callback()
    assert kwargs == {"a": 1}


def test_callback_rejects_arguments_before_func_runs():
    func = Func()
    outlet, callback = new_lazy_widget_decorator(func)
    with pytest.raises(TypeError):
        callback("tab")
    assert func.calls == [] and is_loading(outlet.children[0])


def test_a_decorated_component_lands_in_the_lazy_outlet():
    @embeddable_plain_blocking
    def counts(df, **kwargs):
        return widgets.HTML(f"{len(df)} rows")

    outlet, callback = new_lazy_widget_decorator(counts, [1, 2, 3])
    callback()
    assert [w.value for w in outlet.children] == ["3 rows"]
