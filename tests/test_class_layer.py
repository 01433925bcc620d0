import functools
import types
import gc
import threading
import weakref

import ipywidgets as widgets
import pytest
import traitlets

from quivera._testing import class_layer_demo as demo
from quivera.helper import QuiveraError


def test_classes_are_built_by_their_bases_metaclass_with_right_names():
    assert type(demo.DemoButton) is type(widgets.Button)
    assert isinstance(demo.DemoButton.__dict__["clicks"], traitlets.Int)
    assert "clicks" in demo.DemoButton.class_trait_names()
    for cls, name in [(demo.Greeter, "Greeter"), (demo.LoudGreeter, "LoudGreeter"), (demo.DemoButton, "DemoButton")]:
        assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, "quivera._testing.class_layer_demo")
    assert demo.Greeter.__doc__ == "Greets people by name."
    assert demo.Greeter.greet.__qualname__ == "Greeter.greet"
    assert demo.Greeter.__init__.__name__ == "__init__"
    assert widgets.register(demo.DemoButton) is demo.DemoButton


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        (("Ann",), {}, ("Ann", "!", (), {})),
        (("Ann", "?"), {}, ("Ann", "?", (), {})),
        ((), {"name": "Ann", "punctuation": "."}, ("Ann", ".", (), {})),
        (("Ann", "?", 1, 2), {"color": "red"}, ("Ann", "?", (1, 2), {"color": "red"})),
    ],
)
def test_init_takes_arguments_as_python_does(args, kwargs, expected):
    g = demo.Greeter(*args, **kwargs)
    assert (g.name, g.punctuation, g.extra, g.options) == expected


def test_init_rejects_missing_arguments():
    with pytest.raises(TypeError):
        demo.Greeter()


def test_methods_bind_and_describe_themselves():
    g = demo.Greeter("Ann")
    assert g.greet() == "Hello Ann!"
    assert demo.Greeter.greet(g) == "Hello Ann!"  # unbound call with an explicit instance
    assert g.greet.__self__ is g
    assert demo.Greeter.greet.__doc__ == "The greeting for this person."
    assert demo.Greeter._name_for_greeting.__doc__.startswith("CAN BE OVERRIDEN")


def test_properties_static_and_class_methods():
    g = demo.Greeter("Ann")
    assert g.shout == "HELLO ANN!"
    with pytest.raises(AttributeError):
        g.shout = "x"
    g.title = "  Dr  "
    assert g.title == "Dr"
    assert demo.Greeter.normalize("  MiXed ") == "mixed"
    assert g.normalize(" A") == "a"
    made = demo.LoudGreeter.from_names(["x", "y"])
    assert [type(m) for m in made] == [demo.LoudGreeter, demo.LoudGreeter]
    assert [m.greet() for m in made] == ["HELLO X!!!", "HELLO Y!!!"]


def test_cooperative_super_calls():
    assert demo.LoudGreeter("bo").greet() == "HELLO BO!!!"
    assert demo.LoudGreeter("bo", mood="calm").options == {"mood": "calm"}


def test_python_subclass_overrides_are_honoured():
    class Formal(demo.LoudGreeter):
        greeting_word = "Good day"

        def _name_for_greeting(self):
            return "Ms " + self.name

        def greet(self):
            return "[" + super().greet() + "]"

    assert Formal("Lee").greet() == "[GOOD DAY MS LEE!!!]"


def test_decorator_wraps_like_functools():
    g = demo.Greeter("Ann")
    assert g.run(5) == ("ran", 5)
    assert g.calls == ["run"]
    run = demo.Greeter.run
    assert (run.__name__, run.__doc__) == ("run", "Runs and is logged.")
    assert run.__wrapped__.__qualname__ == "Greeter.run"

    def plain(self, x):
        """Plain docs."""
        return x * 2

    wrapped = demo.logged(plain)
    assert (wrapped.__name__, wrapped.__doc__, wrapped.__wrapped__) == ("plain", "Plain docs.", plain)

    class WithPython(demo.Greeter):
        double = wrapped

    w = WithPython("x")
    assert w.double(4) == 8 and w.calls == ["plain"]
    assert functools.wraps(run)(lambda *a: None).__name__ == "run"


@pytest.mark.parametrize(
    "kind, error, text",
    [
        ("value", ValueError, "bad value"),
        ("type", TypeError, "bad type"),
        ("not_implemented", NotImplementedError, "later"),
        ("quivera", QuiveraError, "<b>fix</b> this"),
    ],
)
def test_exceptions_keep_type_and_text(kind, error, text):
    with pytest.raises(error) as caught:
        demo.Greeter("a").fail(kind)
    assert type(caught.value) is error and str(caught.value) == text


def test_traceback_of_a_caught_python_error():
    def boom():
        raise KeyError("missing column")

    trace = demo.Greeter("a").traceback_of(boom)
    assert "Traceback" in trace and "boom" in trace and "KeyError: 'missing column'" in trace
    # An error raised in C++ has no traceback of its own.
    failing = functools.partial(demo.Greeter("a").fail, "value")
    assert demo.Greeter("a").traceback_of(failing).endswith("ValueError: bad value\n")


def test_widget_with_callbacks_is_collected_after_close():
    pressed = []
    button = demo.DemoButton(on_press=pressed.append, style="secondary", description="Go")
    assert "quivera-button-secondary" in button._dom_classes
    button.click()
    assert button.clicks == 1 and pressed == [button]
    ref = weakref.ref(button)
    button.close()
    del button, pressed
    gc.collect()
    assert ref() is None


def test_timer_threads_and_patchable_sleep(monkeypatch):
    done = threading.Event()
    demo.later(done.set)
    assert done.wait(5)

    slept = []
    monkeypatch.setattr("time.sleep", slept.append)
    demo.wait(1.5)
    assert slept == [1.5]


def test_flags_are_read_at_each_decision(monkeypatch):
    import quivera._runtime_flags as flags

    assert demo.async_calls_deactivated() is False
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", 1)
    assert demo.async_calls_deactivated() is True


@pytest.mark.parametrize("default", [[], {}, set()])
def test_a_mutable_default_is_refused_when_the_class_is_built(default):
    module = types.ModuleType("built_here")
    with pytest.raises(TypeError, match=rf"WithDefault\.__init__: the default of the argument 'items' is a mutable {type(default).__name__}"):
        demo.build_class_with_default(module, default)
    assert not hasattr(module, "WithDefault")


@pytest.mark.parametrize("default", [(), None, "text", 0])
def test_immutable_defaults_are_kept(default):
    module = types.ModuleType("built_here")
    demo.build_class_with_default(module, default)
    module.WithDefault()
