// The row and the header line of the glimpse table. The kernel formats every
// figure; the row's view lays the texts out as they are.
#include "quivera/widgets.hpp"

using namespace quivera;

namespace {

// 1234567 -> "1,234,567" (Python's "," format, so floats keep their decimals).
py::object count_text(py::handle number) { return builtins().attr("format")(number, ","); }

// 12.345 -> "12.3%": one decimal, already a percentage.
py::object percent_text(py::handle number) { return py::str("{0:.1f}%").format(number); }

// This is bound as a method at 270 and turns raw numbers into the synced texts. For example,
// counts 1234 and 56 with percents 12.345 and 0.5 give "1,234", "12.3%", "56" and "0.5%".
void set_unique_and_missings(Self self, py::object unique_count, py::object unique_percent, py::object missings_count,
                             py::object missings_percent) {
  self.attr("unique_count") = count_text(unique_count);
  self.attr("unique_percent") = percent_text(unique_percent);
  self.attr("missings_count") = count_text(missings_count);
  self.attr("missings_percent") = percent_text(missings_percent);
}

}  // namespace

PYBIND11_MODULE(vadezud, m) {
  auto widgets = ipywidgets();

  ClassBuilder row(m, "VadezudRow", {widgets.attr("Box")},
                   "One line of the glimpse table: a column's name, type, distinct and missing values.");
  add_identity_traits(row, "QuvVadezudRowView", "QuvVadezudRowModel");
  add_message_events(row, {"on_click"});
  add_event_registration(row, "click");
  // Every figure is synced as text, so the view never formats numbers. The constructor receives
  // numbers and converts them.
  py::object VadezudRow =
      row.attr("name", synced_unicode(""))
          .attr("dtype", synced_unicode(""))
          .attr("unique_count", synced_unicode(""))
          .attr("unique_percent", synced_unicode(""))
          .attr("missings_count", synced_unicode(""))
          .attr("missings_percent", synced_unicode(""))
          .attr("loading", synced(traitlets().attr("Bool")(false)))
          .attr("sample_size", synced_unicode(""))
          .def_init(
              [](Self self, py::object name, py::object dtype, py::object unique_count, py::object unique_percent,
                 py::object missings_count, py::object missings_percent, py::object loading, py::object sample_size,
                 py::kwargs kwargs) {
                // kwargs go to Box before the hold, so Box's own setup is not batched with the
                // row's texts.
                self.super().attr("__init__")(**kwargs);
                // One update message for all the row's texts, not one per trait.
                py::object hold = self.attr("hold_sync")();
                // hold_sync is entered and left by hand with explicit __enter__ and __exit__
                // calls. The closing call at 264 passes no exception.
                hold.attr("__enter__")();
                self.attr("add_class")("quivera-glimpse-row");
                self.attr("name") = name;
                self.attr("dtype") = dtype;
                // The call goes through the attribute, so the method bound at 270 formats the four
                // figures the same way later updates will.
                self.attr("set_unique_and_missings")(unique_count, unique_percent, missings_count, missings_percent);
                self.attr("loading") = loading;
                // A sample_size of 5000 becomes "5,000", and the default 0 becomes "0".
                self.attr("sample_size") = count_text(sample_size);
                hold.attr("__exit__")(py::none(), py::none(), py::none());
                // Click listening starts only after the held sync has been sent.
                listen_for_events(self, {"click"});
              },
              py::arg("name") = "", py::arg("dtype") = "", py::arg("unique_count") = 0, py::arg("unique_percent") = 0,
              py::arg("missings_count") = 0, py::arg("missings_percent") = 0, py::arg("loading") = false,
              py::arg("sample_size") = 0)
          .def("set_unique_and_missings", set_unique_and_missings, py::arg("unique_count") = 0,
               py::arg("unique_percent") = 0, py::arg("missings_count") = 0, py::arg("missings_percent") = 0,
               "Writes the four figures as count and percent texts.")
          .finish();
  register_widget(VadezudRow);

  // The header has no synced traits of its own: only the identity traits and a CSS class.
  ClassBuilder header(m, "VadezudHeader", {widgets.attr("Box")}, "The header line of the glimpse table.");
  add_identity_traits(header, "QuvVadezudHeaderView", "QuvVadezudHeaderModel");
  py::object VadezudHeader = header
                                 .def_init([](Self self, py::kwargs kwargs) {
                                   self.super().attr("__init__")(**kwargs);
                                   self.attr("add_class")("quivera-glimpse-header");
                                 })
                                 .finish();
  register_widget(VadezudHeader);
}
