// The data grid widget: the interface's main grid (`show_grid()`, which reports
// clicks and text selections to a handler and writes the live code export into
// its notebook cell) and the interactive tables of the analysis views
// (`show_grid(df, ...)`: sortable, editable, with row selection).
//
// The browser asks for the rows and columns it shows ("grid_page"); the kernel
// answers with just those, as JSON text in a binary buffer. The frame itself is
// never serialised or copied to be shown.
#include <pybind11/stl.h>

#include <algorithm>
#include <string>

#include "quivera/glue.hpp"
#include "quivera/widgets.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule page_source{"quivera.grid.page_source"};
constexpr QuiveraModule data_grid{"quivera.grid.data_grid"};
}  // namespace uses

namespace {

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

void cancel_job(const Self& self);

// Rebuilds the page source over the shown frame and its chosen columns.
void load(const Self& self, bool new_schema) {
  py::object frame = shown_frame(self);
  py::object source = uses::page_source.get("PageSource")(frame, self.attr("_positions"));
  cancel_job(self);
  self.attr("_source") = source;
  self.attr("_orders") = py::list();
  if (new_schema) publish_schema(self);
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

// The view as a key of its order: ((column, descending), ...), ((column, text), ...);
// None for the frame's own order.
py::object view_key(py::dict view) {
  py::list sort = view["sort"], filter = view["filter"];
  if (py::len(sort) == 0 && py::len(filter) == 0) return py::none();
  py::list sort_key, filter_key;
  for (auto item : sort) sort_key.append(py::make_tuple(py::int_(item["id"]), py::bool_(item["descending"])));
  for (auto item : filter) filter_key.append(py::make_tuple(py::int_(item["id"]), py::str(item["text"])));
  return py::make_tuple(py::tuple(sort_key), py::tuple(filter_key));
}

// ---- Orders of views: a small cache, most recently used last ----

py::object cached_order(const Self& self, py::handle key, bool touch = true) {
  py::list orders = self.attr("_orders");
  for (std::size_t i = 0; i < py::len(orders); ++i) {
    py::tuple entry = orders[i];
    if (!py::object(entry[0]).equal(py::reinterpret_borrow<py::object>(key))) continue;
    if (touch) {
      orders.attr("pop")(i);
      orders.append(entry);
    }
    return entry[1];
  }
  return py::none();
}

void remember_order(const Self& self, py::handle key, py::handle order) {
  py::list orders = self.attr("_orders");
  orders.append(py::make_tuple(key, order));
  auto size = self.attr("_order_cache_size").cast<std::size_t>();
  bool evicted = false;
  while (py::len(orders) > std::max<std::size_t>(size, 1)) {
    orders.attr("pop")(0);
    evicted = true;
  }
  if (evicted) uses::page_source.get("release_free_memory")();
}

// The view's order, computed by `source`; a view sorted by one column the
// other way round from a cached order is derived from it, not sorted again.
py::object compute_order(const Self& self, py::object source, py::tuple key, py::object work, py::object progress) {
  py::tuple sort = key[0], filter = key[1];
  py::object reverse_of = py::none();
  if (py::len(sort) == 1) {
    py::tuple by = sort[0];
    py::tuple flipped = py::make_tuple(py::make_tuple(py::make_tuple(by[0], py::bool_(!by[1].cast<bool>()))), filter);
    reverse_of = cached_order(self, flipped, false);
  }
  return source.attr("order")(py::list(sort), py::list(filter), "work"_a = work, "progress"_a = progress,
                              "reverse_of"_a = reverse_of);
}

// Frame row positions of the rows the view shows, in its order, or None for
// all rows in frame order; computed here and now when not cached.
py::object row_order(const Self& self, py::dict view) {
  py::object key = view_key(view);
  if (key.is_none()) return key;
  py::object order = cached_order(self, key);
  if (!order.is_none()) return order;
  order = compute_order(self, self.attr("_source"), key, py::none(), py::none());
  remember_order(self, key, order);
  return order;
}

// ---- Replies: every page request gets one ----

void send_page(const Self& self, py::dict request, py::object order) {
  py::object columns = request.contains("columns") ? py::object(request["columns"]) : py::object(py::none());
  py::object source = self.attr("_source");
  py::tuple page = source.attr("format")(request["begin"], request["end"], columns, order);
  py::object row_count = order.is_none() ? py::object(source.attr("row_count")) : py::int_(py::len(order));
  py::dict reply("type"_a = "grid_page", "request"_a = request["request"], "generation"_a = self.attr("_generation"),
                 "begin"_a = page[0], "end"_a = page[1], "row_count"_a = row_count);
  reply["columns"] = columns;
  self.attr("send")(reply, py::list(py::make_tuple(page[2], page[3])));
}

// A request that gets no page: `message` is shown in the browser unless the
// request was merely overtaken (`overtaken`: a newer view or frame replaced it).
void send_failure(const Self& self, py::dict request, py::str message, bool overtaken) {
  py::dict reply("type"_a = "grid_page",
                 "request"_a = request.contains("request") ? py::object(request["request"]) : py::object(py::none()),
                 "generation"_a = self.attr("_generation"), "error"_a = shown_text(message), "overtaken"_a = overtaken);
  self.attr("send")(reply);
}

py::str error_text(const py::error_already_set& error) {
  return py::str("{}: {}").format(error.type().attr("__name__"), py::str(error.value()));
}

// Runs `serve` and answers `request` with the error it raises, if any.
template <class Serve>
void answering(const Self& self, py::dict request, Serve serve) {
  try {
    serve();
  } catch (py::error_already_set& error) {
    send_failure(self, request, error_text(error), false);
  } catch (const std::exception& error) {
    send_failure(self, request, py::str(from_utf8(error.what())), false);
  }
}

// Stops the running sort or filter; its waiting requests are told they were overtaken.
void cancel_job(const Self& self) {
  py::object job = self.attr("_job");
  if (job.is_none()) return;
  self.attr("_job") = py::none();
  uses::page_source.get("cancel_work")(job["work"]);
  for (auto request : py::list(job["waiting"])) {
    send_failure(self, request.cast<py::dict>(), py::str("overtaken by a newer request"), true);
  }
}

// The job's end, on its own thread with the GIL: unless it was cancelled or
// replaced meanwhile, its order is kept and every waiting request answered.
void finish_job(const Self& self, py::dict job) {
  if (!py::object(self.attr("_job")).is(job)) return;  // cancelled before it began
  py::object order;
  try {
    order = compute_order(self, job["source"], job["key"], job["work"], job["progress"]);
  } catch (py::error_already_set& error) {
    if (!py::object(self.attr("_job")).is(job)) return;
    self.attr("_job") = py::none();
    for (auto request : py::list(job["waiting"]))
      send_failure(self, request.cast<py::dict>(), error_text(error), false);
    return;
  }
  if (order.is_none() || !py::object(self.attr("_job")).is(job)) return;  // cancelled: cancel_job answered
  self.attr("_job") = py::none();
  remember_order(self, job["key"], order);
  for (auto request : py::list(job["waiting"])) {
    answering(self, request.cast<py::dict>(), [&] { send_page(self, request.cast<py::dict>(), order); });
  }
}

// Sorts or filters on a thread of its own, so the messages that follow (a
// newer view, a scroll) are read meanwhile; the browser sees its progress.
void start_job(const Self& self, py::tuple key, py::dict request) {
  py::dict job("key"_a = key, "source"_a = self.attr("_source"), "work"_a = uses::page_source.get("new_work")(),
               "waiting"_a = py::list(py::make_tuple(request)));
  py::object grid = self.obj;
  job["progress"] = partial(py::cpp_function([](py::object grid, py::object job, double fraction) {
                              if (py::object(grid.attr("_job")).is(job))
                                grid.attr("send")(py::dict("type"_a = "grid_progress", "fraction"_a = fraction));
                            }),
                            grid, job);
  self.attr("_job") = job;
  py::object run = partial(py::cpp_function([](py::object grid, py::dict job) {
                             finish_job(Self{grid, py::none()}, job);
                           }),
                           grid, job);
  threading().attr("Thread")("target"_a = run, "name"_a = "quivera-grid-view", "daemon"_a = true).attr("start")();
}

void serve_page(const Self& self, py::dict request) {
  if (request.contains("generation") &&
      !py::object(request["generation"]).equal(py::object(self.attr("_generation")))) {
    send_failure(self, request, py::str("asked of an older frame"), true);
    return;
  }
  answering(self, request, [&] {
    py::dict view = view_of(request);
    self.attr("_view") = view;
    py::object key = view_key(view);
    py::object order = key.is_none() ? py::none() : cached_order(self, key);
    if (key.is_none() || !order.is_none()) return send_page(self, request, order);
    py::object job = self.attr("_job");
    if (!job.is_none() && py::object(job["key"]).equal(key)) {
      job["waiting"].cast<py::list>().append(request);
      return;
    }
    cancel_job(self);
    py::object source = self.attr("_source");
    if (source.attr("row_count").cast<std::size_t>() > self.attr("_inline_rows").cast<std::size_t>()) {
      return start_job(self, key, request);
    }
    order = compute_order(self, source, key, py::none(), py::none());
    remember_order(self, key, order);
    send_page(self, request, order);
  });
}

// The frame's value for `text` typed into a cell of a column of `dtype`.
py::object parse_cell(py::str text, py::object dtype) {
  std::string kind = py::isinstance(dtype, numpy().attr("dtype")) ? dtype.attr("kind").cast<std::string>() : "";
  if (kind == "b" || py::str(dtype).cast<std::string>() == "boolean") {
    std::string lowered = py::str(text.attr("strip")().attr("lower")());
    if (lowered == "true" || lowered == "1") return py::bool_(true);
    if (lowered == "false" || lowered == "0") return py::bool_(false);
    raise(PyExc_ValueError, "not a boolean: " + lowered);
  }
  if (kind == "O") return text;
  py::object parsed =
      pandas().attr("array")(py::list(py::make_tuple(text)), "dtype"_a = "object").attr("astype")(dtype);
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
    py::object all_rows = builtins().attr("slice")(py::none());
    py::object value =
        parse_cell(request["text"], frame.attr("iloc")[py::make_tuple(all_rows, position)].attr("dtype"));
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
    try {
      apply_edit(self, message);
    } catch (py::error_already_set&) {
      // An edit of rows that changed meanwhile: the grid reads its rows anew.
      self.attr("send")(py::dict("type"_a = "grid_refresh"));
    }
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
  declare_uses(m, {uses::page_source, uses::data_grid});
  auto widgets = ipywidgets();
  auto traitlets = quivera::traitlets();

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
                self.attr("_job") = py::none();
                // Views of frames up to this size are sorted on the message thread: it takes milliseconds.
                self.attr("_inline_rows") = 100'000;
                self.attr("_order_cache_size") = 2;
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
                self.attr("update_df")(df.is_none() ? pandas().attr("DataFrame")() : df);
              },
              py::arg("df") = py::none(), py::arg("grid_options") = py::none(), py::arg("main") = false)
          .def(
              "set_quiv_callback_handler",
              [](Self self, py::object handler) { self.attr("_quiv_callback_handler") = handler; }, py::arg("handler"),
              "Every message of the grid's browser side whose type starts with \"quv_\" "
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
          .def(
              "refresh_grid", [](Self self) { self.attr("send")(py::dict("type"_a = "grid_refresh")); },
              "Redraws the grid in the browser, reading the rows anew.")
          .def_property(
              "df", [](Self self) -> py::object { return self.attr("_df"); },
              [](Self self, py::object df) { self.attr("update_df")(df); }, "The frame the grid shows.")
          .def(
              "get_changed_df",
              [](Self self) -> py::object {
                py::object frame = shown_frame(self);
                py::object order = row_order(self, self.attr("_view"));
                return order.is_none() ? frame : frame.attr("iloc")[order];
              },
              "The frame as the grid shows it now: with the user's edits, filters and sort order.")
          .def(
              "get_selected_rows", [](Self self) -> py::object { return py::list(self.attr("_selected_rows")); },
              "Positions of the selected rows in the grid's current row order.")
          .def(
              "get_selected_df",
              [](Self self) -> py::object {
                return self.attr("get_changed_df")().attr("iloc")[py::list(self.attr("_selected_rows"))];
              },
              "The selected rows of the frame as the grid shows it.")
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
        return uses::data_grid.get("DataGrid")("df"_a = df, "grid_options"_a = grid_options, "main"_a = df.is_none());
      },
      py::arg("df") = py::none(), py::arg("show_toolbar") = false, py::arg("grid_options") = py::none(),
      "The data grid. Without a frame: the interface's main grid, filled by update_df. With a frame: "
      "an interactive table of it (qgrid's grid options editable, minVisibleRows, maxVisibleRows, "
      "enableColumnReorder, sortable and filterable are honoured).");
}
