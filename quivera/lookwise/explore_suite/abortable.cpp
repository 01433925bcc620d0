// A long calculation in a separate process, followed by a progress bar, with
// cancel and restart. Each run has a generation number: a monitoring thread
// reports only the run it was started for, never a newer one.
#include "suite.hpp"

namespace quivera::explore {

namespace {

using State = py::object;  // a SimpleNamespace shared by the handlers

// Runs once the process has ended. A run the user cancelled (status "aborted") or one replaced by
// a later start (its generation no longer matches) shows nothing. Only the current run hands the
// outlet and the shared results dict to create_result_widget.
void dead_process_callback(State state, py::object generation) {
  if (py::str(state.attr("status")).equal(py::str("aborted"))) return;
  if (!py::object(state.attr("generation")).equal(generation)) return;
  state.attr("status") = "finished";
  state.attr("create_result_widget")(state.attr("outlet"), state.attr("calculation_results"));
}

// Runs on a daemon thread and polls every 0.1 s. While the process lives, it turns the shared step
// counter into a share of max_calculation_steps for the progress bar, e.g. 30 of 120 steps gives
// 0.25. It writes only while its generation is still current, so a thread from an earlier run
// never moves the bar of a restarted one.
void process_monitoring_daemon(State state, py::object generation, py::object process) {
  py::object sleep = import("time").attr("sleep");
  double max_steps = state.attr("max_calculation_steps").cast<double>();
  while (true) {
    sleep(0.1);
    if (truthy(process.attr("is_alive")())) {
      if (py::object(state.attr("generation")).equal(generation)) {
        double done = state.attr("calculation_index").attr("value").cast<double>();
        state.attr("progress").attr("value") = done / max_steps;
      }
      continue;
    }
    // is_alive has already turned false here, so join returns at once; the result callback runs
    // only after this.
    process.attr("join")();  // reaps the ended process
    dead_process_callback(state, generation);
    return;
  }
}

// Serves both the first run and every restart. The generation is raised before anything else, so
// the monitors of earlier runs stop writing progress and showing results from this point on. The
// child process gets the shared Value, the manager dict and calculation_args as its three
// positional arguments.
void on_start(State state, py::object /*button*/) {
  py::int_ generation(state.attr("generation").cast<long>() + 1);
  state.attr("generation") = generation;
  state.attr("status") = "started";
  py::object progress = state.attr("progress");
  progress.attr("value") = 0.0;
  py::object loading = suite("get_background_loading_widget")();
  state.attr("outlet").attr("children") = py::make_tuple(progress, state.attr("abort_button"), loading);
  py::object process =
      suite("Process")("target"_a = state.attr("calculation"),
                       "args"_a = py::make_tuple(state.attr("calculation_index"), state.attr("calculation_results"),
                                                 state.attr("calculation_args")));
  state.attr("process") = process;
  process.attr("start")();
  // Binds this run's generation and process, so the thread reports for this run alone.
  py::object monitor = partial(py::cpp_function(process_monitoring_daemon), state, generation, process);
  py::object thread = threading().attr("Thread")("name"_a = "daemon", "target"_a = monitor, "daemon"_a = true);
  state.attr("daemon") = thread;
  thread.attr("start")();
}

// Setting "aborted" before terminating matters: the monitor will see the process dead and call
// dead_process_callback, which must then show nothing. The generation is left as it is.
void on_abort(State state, py::object /*button*/) {
  state.attr("status") = "aborted";
  state.attr("outlet").attr("children") = py::make_tuple(state.attr("restart_button"));
  py::object process = state.attr("process");
  if (!process.is_none()) process.attr("terminate")();
}

// Keeps all run state in one namespace that the handlers share. The step counter is a
// multiprocessing Value of C type "d", and the results dict lives in a Manager process, so both
// can be written from the child process. The first run starts before the outlet is returned.
py::object create_abortable(py::object max_calculation_steps, py::object calculation, py::object calculation_args,
                            py::object create_result_widget) {
  auto w = ipywidgets();
  State state = import("types").attr("SimpleNamespace")();
  state.attr("status") = "aborted";
  state.attr("generation") = 0;
  state.attr("max_calculation_steps") = max_calculation_steps;
  state.attr("calculation") = calculation;
  state.attr("calculation_args") = calculation_args;
  state.attr("create_result_widget") = create_result_widget;
  py::object outlet = suite("AbortableBox")();
  state.attr("outlet") = outlet;
  state.attr("progress") = w.attr("FloatProgress")("value"_a = 0.0, "min"_a = 0.0, "max"_a = 1.0);
  state.attr("abort_button") = suite("Button")("description"_a = "Cancel calculation");
  state.attr("restart_button") = suite("Button")("description"_a = "Restart calculation");
  state.attr("process") = py::none();
  state.attr("daemon") = py::none();
  state.attr("calculation_index") = suite("Value")("d", 0.0);
  py::object manager = suite("Manager")();
  state.attr("calculation_results") = manager.attr("dict")();
  // The manager process ends when the widget is closed, collected or the
  // interpreter exits, whichever comes first.
  outlet.attr("_shutdown_manager") = import("weakref").attr("finalize")(outlet, manager.attr("shutdown"));
  // Restart reuses on_start, so every restart gets a fresh generation, progress value and process.
  state.attr("restart_button").attr("on_click")(partial(py::cpp_function(on_start), state));
  state.attr("abort_button").attr("on_click")(partial(py::cpp_function(on_abort), state));
  // The handlers hold the state; the outlet holds the handlers through its buttons.
  outlet.attr("_abortable_state") = state;
  on_start(state, py::none());
  return outlet;
}

}  // namespace

void define_abortable(py::module_& m) {
  ClassBuilder(m, "AbortableBox", {ipywidgets().attr("VBox")},
               "The box of an abortable calculation: closing it ends the calculation and its manager process.")
      .def("close",
           [](Self self) {
             // Marks the state "aborted" and stops a live process, so neither a result nor
             // progress lands in a closed widget. The weakref finalizer runs at most once, so
             // calling it here also keeps it from running again on collection.
             if (py::hasattr(self.obj, "_abortable_state")) {
               py::object state = self.attr("_abortable_state");
               state.attr("status") = "aborted";
               py::object process = state.attr("process");
               if (!process.is_none() && truthy(process.attr("is_alive")())) process.attr("terminate")();
             }
             if (py::hasattr(self.obj, "_shutdown_manager")) self.attr("_shutdown_manager")();
             self.super().attr("close")();
           })
      .finish();

  // The Python signature keeps these four parameter names, so callers may pass them by keyword.
  define(m, "create_abortable",
         py::cpp_function(create_abortable, py::arg("max_calculation_steps"), py::arg("calculation"),
                          py::arg("calculation_args"), py::arg("create_result_widget")),
         {},
         "Runs `calculation(index, results, calculation_args)` in a new process under a progress bar with "
         "a cancel button; `create_result_widget(outlet, results)` shows the results when it ends.");
}

}  // namespace quivera::explore
