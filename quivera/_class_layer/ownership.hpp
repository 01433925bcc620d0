// Which view owns the widgets being built: declared, never guessed.
//
// A class says what its instances' code is (the class attribute
// `_quivera_ownership`):
//   "own"     a view: what its methods build is its own (its constructor,
//             its render, its handlers, whoever calls them);
//   "nobody"  code of the interface (the frame keeper, the tab section):
//             what it builds belongs to no view, even when a view calls it;
//   "maker"   a part that works for the view that made it (a window): what
//             its methods build is that view's.
// Methods of other classes run in the scope of their caller. A callback runs
// in the scope it was registered in, never in the one that happens to fire
// it: a user's callback on a dialog's widget builds the user's widgets; a
// handler a widget's class declares (traitlets' @observe) runs in the scope
// of the view that made the widget. A thread started inside a scope runs in
// that scope; a task given to a thread pool runs in the scope it was
// submitted in, and the pool's workers in none. What a view's code made and
// wired is kept in the view's record, which the widgets, callbacks and
// threads hold instead of the view: they keep no view alive. The release of
// a view closes what it made and takes the observers and callbacks it put on
// other widgets off again.
//
// Widget._call_widget_constructed (which calls the widget module's
// construction hook, left to the libraries that set it), Widget.observe,
// CallbackDispatcher.register_callback, Thread.start and
// ThreadPoolExecutor.submit get a stand-in that does this and passes on to
// the original; outside any scope it costs a check. An observer or callback
// equal to one the widget had before the view registered it stays on at the
// view's release: traitlets and the dispatcher keep one of equal handlers.
// Widget.notify_change notes where a widget is placed, for the sweep of
// closed widgets (closed_widgets.hpp). The
// stand-ins carry the original's signature, documentation and
// `__wrapped__`. A registered callback is kept wrapped, equal to the original
// (which `__wrapped__` gives), so that unregistering it works as before.
#pragma once

#include "quivera/glue.hpp"

namespace quivera::ownership {

enum class Kind { plain, own, nobody, maker };

// The kind of code the methods of `type`'s instances are.
Kind kind_of(PyTypeObject* type);

// While it lives, widgets built on this thread belong to `owner` (a view or
// a view's record), or to nobody when `owner` is None.
class Scope {
 public:
  explicit Scope(py::object owner);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  py::object owner_;
};

// The scope a method of `instance` (of kind `kind`, not plain) runs in.
// `constructing` is true for its __init__: a view built inside another
// view's scope is that view's inner view.
py::object scope_owner(py::handle instance, Kind kind, bool constructing);

// Registers the module's functions and types and puts the hooks in place.
void define(py::module_& m);

}  // namespace quivera::ownership
