// A closed widget leaves every open widget that refers to it: the page asks
// the kernel for the state of each widget an open one refers to (on every
// reload), and waits for ever for one that no longer exists.
#pragma once

#include "quivera/glue.hpp"

namespace quivera::closed_widgets {

// Takes each closed widget of `widgets` out of every open widget that refers
// to it (see closed_widgets.cpp).
void take_out_of_open_widgets(py::handle widgets);

// Notes that the widgets in the new value of a widget-valued trait of
// `widget` (a traitlets change) are placed into it: the sweep visits it when
// one of them closes.
void note_placement(py::handle widget, py::handle change);

// Registers `_take_out_of_open_widgets(*widgets)`.
void define(py::module_& m);

}  // namespace quivera::closed_widgets
