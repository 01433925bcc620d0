// The data grid widget: the interface's main grid (`show_grid()`, which reports
// clicks and text selections to a handler and writes the live code export into
// its notebook cell) and the interactive tables of the analysis views
// (`show_grid(df, ...)`: sortable, editable, with row selection).
//
// The browser asks for the rows and columns it shows ("grid_page"); the kernel
// answers with just those, as JSON text in a binary buffer. The frame itself is
// never serialised or copied to be shown.
#include <string>

#include "quivera/widgets.hpp"

using namespace quivera;

namespace {

py::module_ np() { return import("numpy"); }
py::module_ pd() { return import("pandas"); }

// Frame column positions for the labels `labels` in that order (None: all).
// A label held by several columns names each of them.
py::list positions_for(py::object frame, py::object labels) {
  py::list positions;
  py::object columns = frame.attr("columns");
  if (labels.is_none()) {
    for (std::size_t i = 0; i < py::len(columns); ++i) positions.append(i);
    return positions;
  }
  py::object seen = py::set();
  for (auto label : labels) {
    py::object indexer = columns.attr("get_indexer_for")(py::list(py::make_tuple(label)));
    for (auto position : indexer) {
      if (position.cast<long>() < 0 || seen.contains(position)) continue;
      seen.attr("add")(position);
      positions.append(position);
    }
  }
  return positions;
}

// The frame the grid shows its rows from: the user's edits, if any, else the frame.
py::object shown_frame(const Self& self) {
  py::object changed = self.attr("_edited_df");
  return changed.is_none() ? self.attr("_df") : changed;
}

void publish_schema(const Self& self) {
  py::object source = self.attr("_source");
  int generation = self.attr("_generation").cast<int>() + 1;
  self.attr("_generation") = generation;
  py::dict schema("generation"_a = generation, "row_count"_a = source.attr("row_count"),
                  "columns"_a = source.attr("schema")());
  self.attr("_schema") = schema;
}

// Rebuilds the page source over the shown frame and its chosen columns.
void load(const Self& self, bool new_schema) {
  py::object frame = shown_frame(self);
  py::object source = import("quivera.grid.page_source").attr("PageSource")(frame, self.attr("_positions"));
  self.attr("_source") = source;
  self.attr("_orders") = py::dict();
  if (new_schema) publish_schema(self);
}

// The values of grid column `column` of `frame`: an index level or a frame column.
py::object column_values(const Self& self, py::object frame, std::size_t column) {
  py::object source = self.attr("_source");
  auto index_levels = source.attr("index_levels").cast<std::size_t>();
  if (column < index_levels) return frame.attr("index").attr("get_level_values")(column);
  py::list positions = source.attr("positions")();
  py::object all_rows = import("builtins").attr("slice")(py::none());
  return frame.attr("iloc")[py::make_tuple(all_rows, positions[column - index_levels])];
}

// How the browser shows the rows: "sort" ([{"id": grid column, "descending":
// bool}, ...]) and "filter" ([{"id": grid column, "text": text the column's
// values contain}, ...]), from a request.
py::dict view_of(py::dict request) {
  py::dict view;
  view["sort"] = request.contains("sort") ? py::list(request["sort"]) : py::list();
  view["filter"] = request.contains("filter") ? py::list(request["filter"]) : py::list();
  return view;
}

// Frame row positions of the rows the view shows, in its order, or None for
// all rows in frame order. One order per view is kept until the frame changes.
py::object row_order(const Self& self, py::dict view) {
  py::list sort = view["sort"], filter = view["filter"];
  if (py::len(sort) == 0 && py::len(filter) == 0) return py::none();
  py::list sort_key, filter_key;
  for (auto item : sort) sort_key.append(py::make_tuple(item["id"], py::bool_(item["descending"])));
  for (auto item : filter) filter_key.append(py::make_tuple(item["id"], py::str(item["text"])));
  py::tuple key = py::make_tuple(py::tuple(sort_key), py::tuple(filter_key));
  py::dict orders = self.attr("_orders");
  if (orders.contains(key)) return orders[key];

  py::object frame = shown_frame(self);
  py::object kept = py::none();  // boolean mask of the rows the filters keep
  for (auto part : filter_key) {
    auto column = part.cast<py::tuple>()[0].cast<std::size_t>();
    py::object texts = pd().attr("Series")(column_values(self, frame, column).attr("array"), "copy"_a = false)
                           .attr("astype")("str");
    py::object contains = texts.attr("str").attr("contains")(part.cast<py::tuple>()[1], "case"_a = false,
                                                             "regex"_a = false, "na"_a = false)
                              .attr("to_numpy")("dtype"_a = "bool");
    kept = kept.is_none() ? contains : kept.attr("__and__")(contains);
  }
  py::object order;
  if (py::len(sort_key) == 0) {
    order = np().attr("flatnonzero")(kept).attr("astype")("int64");
  } else {
    py::dict keys;
    py::list by, ascending;
    for (std::size_t n = 0; n < py::len(sort_key); ++n) {
      auto part = sort_key[n].cast<py::tuple>();
      py::object values = column_values(self, frame, part[0].cast<std::size_t>());
      keys[py::int_(n)] = pd().attr("Series")(values.attr("array"), "copy"_a = false);
      by.append(n);
      ascending.append(!part[1].cast<bool>());
    }
    py::object table = pd().attr("DataFrame")(keys);
    if (!kept.is_none()) table = table[kept];
    order = table.attr("sort_values")("by"_a = by, "ascending"_a = ascending, "kind"_a = "stable",
                                      "na_position"_a = "last")
                .attr("index")
                .attr("to_numpy")("dtype"_a = "int64");
  }
  orders[key] = order;
  return order;
}

void serve_page(const Self& self, py::dict request) {
  py::object columns = request.contains("columns") ? py::object(request["columns"]) : py::object(py::none());
  py::dict view = view_of(request);
  self.attr("_view") = view;
  py::object order = row_order(self, view);
  py::tuple page = self.attr("_source").attr("format")(request["begin"], request["end"], columns, order);
  py::object row_count = order.is_none() ? py::object(self.attr("_source").attr("row_count")) : py::int_(py::len(order));
  py::dict reply("type"_a = "grid_page", "request"_a = request["request"],
                 "generation"_a = self.attr("_generation"), "begin"_a = page[0], "end"_a = page[1],
                 "row_count"_a = row_count);
  reply["columns"] = columns;
  self.attr("send")(reply, py::list(py::make_tuple(page[2], page[3])));
}

// The frame's value for `text` typed into a cell of a column of `dtype`.
py::object parse_cell(py::str text, py::object dtype) {
  std::string kind = py::isinstance(dtype, np().attr("dtype")) ? dtype.attr("kind").cast<std::string>() : "";
  if (kind == "b" || py::str(dtype).cast<std::string>() == "boolean") {
    std::string lowered = py::str(text.attr("strip")().attr("lower")());
    if (lowered == "true" || lowered == "1") return py::bool_(true);
    if (lowered == "false" || lowered == "0") return py::bool_(false);
    raise(PyExc_ValueError, "not a boolean: " + lowered);
  }
  if (kind == "O") return text;
  py::object parsed = pd().attr("array")(py::list(py::make_tuple(text)), "dtype"_a = "object").attr("astype")(dtype);
  return parsed[py::int_(0)];
}

void apply_edit(const Self& self, py::dict request) {
  py::object frame = shown_frame(self);
  py::object source = self.attr("_source");
  auto index_levels = source.attr("index_levels").cast<std::size_t>();
  auto column = request["column"].cast<std::size_t>();
  if (column < index_levels) return;  // the index is not editable
  py::list positions = source.attr("positions")();
  py::object position = positions[column - index_levels];
  py::object order = row_order(self, view_of(request));
  py::object row = request["row"];
  if (!order.is_none()) row = order[row];
  try {
    py::object all_rows = import("builtins").attr("slice")(py::none());
    py::object value = parse_cell(request["text"], frame.attr("iloc")[py::make_tuple(all_rows, position)].attr("dtype"));
    if (self.attr("_edited_df").is_none()) self.attr("_edited_df") = self.attr("_df").attr("copy")();
    self.attr("_edited_df").attr("iloc").attr("__setitem__")(py::make_tuple(row, position), value);
  } catch (py::error_already_set&) {
    // A text the column cannot hold: the cell goes back to its value.
  }
  load(self, false);
  self.attr("send")(py::dict("type"_a = "grid_refresh"));
}

void change_selection(const Self& self, py::list rows) {
  py::list old = self.attr("_selected_rows");
  self.attr("_selected_rows") = rows;
  py::dict event("name"_a = "selection_changed", "old"_a = old, "new"_a = rows, "source"_a = "gui");
  py::dict handlers = self.attr("_event_handlers");
  if (!handlers.contains("selection_changed")) return;
  for (auto handler : py::list(handlers["selection_changed"])) handler(event, self.obj);
}

// A "quv_" message as the handler reads it: the column's frame label in
// "field", and in "column_index" its frame position plus one (0 is the index).
py::dict handler_message(const Self& self, py::dict content) {
  py::dict message;
  for (auto item : content) {
    if (std::string(py::str(item.first)) != "column") message[item.first] = item.second;
  }
  if (!content.contains("column")) return message;
  py::object source = self.attr("_source");
  auto index_levels = source.attr("index_levels").cast<std::size_t>();
  auto column = content["column"].cast<std::size_t>();
  if (column < index_levels) {
    message["column_index"] = 0;
    return message;
  }
  py::list positions = source.attr("positions")();
  py::object position = positions[column - index_levels];
  message["column_index"] = position.cast<long>() + 1;
  std::string type = py::str(content["type"]);
  if (type == "quv_relabel_step" || type == "quv_change_dtype") {
    message["field"] = source.attr("frame").attr("columns")[position];
  }
  return message;
}

void handle_message(const Self& self, py::object, py::object content, py::object) {
  if (!py::isinstance<py::dict>(content) || !content.contains("type")) return;
  py::dict message = content;
  std::string type = py::str(message["type"]);
  if (type == "grid_page") {
    serve_page(self, message);
  } else if (type == "grid_selection") {
    change_selection(self, message["rows"]);
  } else if (type == "grid_edit") {
    apply_edit(self, message);
  } else if (type.rfind("quv_", 0) == 0) {
    py::object handler = self.attr("_quiv_callback_handler");
    if (!handler.is_none()) handler(handler_message(self, message));
  }
}

py::list as_names(py::object names) {
  if (py::isinstance<py::str>(names)) return py::list(py::make_tuple(names));
  return py::list(names);
}

}  // namespace

PYBIND11_MODULE(data_grid, m) {
  py::options options;
  options.disable_function_signatures();
  auto widgets = import("ipywidgets");
  auto traitlets = import("traitlets");

  ClassBuilder builder(m, "DataGrid", {widgets.attr("DOMWidget")},
                       "A grid that shows a frame of any size, paging its rows on demand.");
  add_identity_traits(builder, "GridView", "GridModel");
  py::object DataGrid =
      builder.attr("_schema", synced(traitlets.attr("Dict")()))
          .attr("_options", synced(traitlets.attr("Dict")()))
          .def_init(
              [](Self self, py::object df, py::object grid_options, bool main, py::kwargs kwargs) {
                self.super().attr("__init__")(**kwargs);
                self.attr("add_class")("quivera-grid");
                self.attr("_generation") = 0;
                self.attr("_quiv_callback_handler") = py::none();
                self.attr("_event_handlers") = py::dict();
                self.attr("_selected_rows") = py::list();
                self.attr("_edited_df") = py::none();
                self.attr("_view") = py::dict("sort"_a = py::list(), "filter"_a = py::list());
                py::dict opts = grid_options.is_none() ? py::dict() : py::dict(grid_options);
                self.attr("grid_options") = opts;
                py::dict synced_options("main"_a = main);
                for (const char* key : {"editable", "enableColumnReorder", "minVisibleRows", "maxVisibleRows",
                                        "forceFitColumns", "sortable", "filterable"}) {
                  if (opts.contains(key)) synced_options[key] = opts[key];
                }
                self.attr("_options") = synced_options;
                self.attr("on_msg")(self.attr("_handle_grid_message"));
                self.attr("update_df")(df.is_none() ? pd().attr("DataFrame")() : df);
              },
              py::arg("df") = py::none(), py::arg("grid_options") = py::none(), py::arg("main") = false)
          .def("set_quiv_callback_handler", [](Self self, py::object handler) {
            self.attr("_quiv_callback_handler") = handler;
          }, py::arg("handler"), "Every message of the grid's browser side whose type starts with \"quv_\" "
                                 "goes to `handler` as a dict.")
          .def(
              "update_df",
              [](Self self, py::object df, py::object df_column_indices) {
                self.attr("_df") = df;
                self.attr("_edited_df") = py::none();
                self.attr("_positions") = positions_for(df, df_column_indices);
                self.attr("_selected_rows") = py::list();
                load(self, true);
              },
              py::arg("df"), py::arg("df_column_indices") = py::none(),
              "Shows `df`, restricted to the columns with the labels `df_column_indices` in that order "
              "(all columns when None).")
          .def("refresh_grid", [](Self self) { self.attr("send")(py::dict("type"_a = "grid_refresh")); },
               "Redraws the grid in the browser, reading the rows anew.")
          .def_property(
              "df", [](Self self) -> py::object { return self.attr("_df"); },
              [](Self self, py::object df) { self.attr("update_df")(df); }, "The frame the grid shows.")
          .def("get_changed_df", [](Self self) -> py::object {
            py::object frame = shown_frame(self);
            py::object order = row_order(self, self.attr("_view"));
            return order.is_none() ? frame : frame.attr("iloc")[order];
          }, "The frame as the grid shows it now: with the user's edits, filters and sort order.")
          .def("get_selected_rows", [](Self self) -> py::object { return py::list(self.attr("_selected_rows")); },
               "Positions of the selected rows in the grid's current row order.")
          .def("get_selected_df", [](Self self) -> py::object {
            return self.attr("get_changed_df")().attr("iloc")[py::list(self.attr("_selected_rows"))];
          }, "The selected rows of the frame as the grid shows it.")
          .def(
              "on",
              [](Self self, py::object names, py::object handler) {
                py::dict handlers = self.attr("_event_handlers");
                for (auto name : as_names(names)) {
                  if (!handlers.contains(name)) handlers[name] = py::list();
                  handlers[name].cast<py::list>().append(handler);
                }
              },
              py::arg("names"), py::arg("handler"),
              "Calls `handler(event, grid)` on each event named in `names` (\"selection_changed\").")
          .def(
              "off",
              [](Self self, py::object names, py::object handler) {
                py::dict handlers = self.attr("_event_handlers");
                for (auto name : as_names(names)) {
                  if (!handlers.contains(name)) continue;
                  py::list kept;
                  for (auto h : py::list(handlers[name])) {
                    if (!h.equal(handler)) kept.append(h);
                  }
                  handlers[name] = kept;
                }
              },
              py::arg("names"), py::arg("handler"), "Stops calling `handler` on the events `names`.")
          .def("_handle_grid_message", handle_message)
          .finish();
  register_widget(DataGrid);

  m.def(
      "show_grid",
      [](py::object df, bool show_toolbar, py::object grid_options) {
        (void)show_toolbar;  // the grid has no toolbar
        return import("quivera.grid.data_grid").attr("DataGrid")("df"_a = df, "grid_options"_a = grid_options,
                                                                 "main"_a = df.is_none());
      },
      py::arg("df") = py::none(), py::arg("show_toolbar") = false, py::arg("grid_options") = py::none(),
      "The data grid. Without a frame: the interface's main grid, filled by update_df. With a frame: "
      "an interactive table of it (qgrid's grid options editable, minVisibleRows, maxVisibleRows, "
      "enableColumnReorder, sortable and filterable are honoured).");
}
