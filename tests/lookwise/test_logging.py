import pytest

import quivera.helper
from quivera.lookwise.base import log_class_init, log_function


@pytest.fixture
def logged(monkeypatch):
    entries = []
    monkeypatch.setattr(quivera.helper, "log_action", lambda *args, **kwargs: entries.append((args, kwargs)))
    return entries


def test_log_function_logs_once_before_the_body_and_returns_its_result(logged):
    seen_at_call = []

    def correlations(df, method="pearson"):
        """Correlations of all numeric columns."""
        seen_at_call.append(list(logged))
        return (df, method)

    decorated = log_function(correlations, category="ignored")
    assert logged == []
    assert decorated(1, method="kendall") == (1, "kendall")
    entry = (("viz", "correlations", "called lookwise function"), {})
    assert seen_at_call == [[entry]] and logged == [entry]
    assert (decorated.__name__, decorated.__doc__) == ("correlations", "Correlations of all numeric columns.")
    assert decorated.__wrapped__ is correlations


def test_a_failing_function_has_logged_and_raises_unchanged(logged):
    error = KeyError("col")

    def broken():
        raise error

    with pytest.raises(KeyError) as raised:
        log_function(broken)()
    assert raised.value is error
    assert logged == [(("viz", "broken", "called lookwise function"), {})]


def test_log_class_init_logs_the_class_of_the_object(logged):
    class Chart:
        @log_class_init
        def __init__(self, size, colour="red"):
            """Builds the chart."""
            self.made = (size, colour)

    class LineChart(Chart):
        pass

    chart = LineChart(3, colour="blue")
    assert chart.made == (3, "blue")
    assert logged == [(("viz", "LineChart", "called lookwise function"), {})]
    assert Chart.__init__.__qualname__.endswith("Chart.__init__") and Chart.__init__.__doc__ == "Builds the chart."
    with pytest.raises(TypeError):
        Chart.__init__()
