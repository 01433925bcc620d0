// The order of a notebook's actions in its interfaces. A click is handled on
// the kernel's thread at once, but the step that Execute starts runs 10 ms
// later on a timer thread: an Undo, Edit or another dialog clicked right
// after Execute would otherwise act before the step it follows (undoing the
// step before it, editing the wrong step, dropping the pending dialog).
//
// The interfaces on one notebook namespace share a lane, since their steps
// bind the same names. Every action takes a turn in it, in the order the
// clicks reach the kernel: a step reserves its turn when Execute is handled
// and takes it on its timer thread; any other action runs at once when no
// turn is waiting or running, else on a thread of its own once the turns
// before it are over. Nothing ever blocks the kernel's thread on a turn: the
// work of a turn may need that thread (a widget's messages) and gets it.
#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule frame_keeper{"quivera.frame_keeper"};
}  // namespace uses

namespace {

const char* const kModule = "quivera.helper.action_lane";

py::object current_thread_id() { return threading().attr("get_ident")(); }

// ---------------------------------------------------------------- the lane

// State, all under `_condition`: `_turns` lists the reserved turns in order
// (the first is next), `_runner` is the id of the thread whose turn runs, or
// None.
void init_lane(Self self) {
  self.attr("_condition") = threading().attr("Condition")();
  self.attr("_turns") = py::list();
  self.attr("_runner") = py::none();
}

py::object reserve(Self self) {
  py::object condition = self.attr("_condition");
  HeldLock held(condition);
  py::object turn = builtins().attr("object")();
  self.attr("_turns").attr("append")(turn);
  return turn;
}

void give_up(Self self, py::object turn) {
  py::object condition = self.attr("_condition");
  HeldLock held(condition);
  py::list turns = self.attr("_turns");
  for (std::size_t i = 0; i < py::len(turns); ++i) {
    if (py::object(turns[i]).is(turn)) {
      turns.attr("pop")(i);
      break;
    }
  }
  condition.attr("notify_all")();
}

bool is_next(Self self, py::object turn) {
  py::object condition = self.attr("_condition");
  HeldLock held(condition);
  py::list turns = self.attr("_turns");
  return self.attr("_runner").is_none() && py::len(turns) > 0 && py::object(turns[0]).is(turn);
}

// Ends the running turn, whatever happened in it, and wakes the next one.
void finish(const Self& self) {
  py::object condition = self.attr("_condition");
  HeldLock held(condition);
  self.attr("_runner") = py::none();
  condition.attr("notify_all")();
}

py::object run_turn(const Self& self, const py::object& function, const py::args& args, const py::kwargs& kwargs) {
  try {
    py::object result = function(*args, **kwargs);
    finish(self);
    return result;
  } catch (...) {
    finish(self);
    throw;
  }
}

// Waits on this thread until `turn` is next, then runs `function` in it. A
// turn given up meanwhile runs nothing.
py::object take(Self self, py::object turn, py::object function, py::args args, py::kwargs kwargs) {
  {
    py::object condition = self.attr("_condition");
    HeldLock held(condition);
    while (true) {
      py::list turns = self.attr("_turns");
      bool listed = false;
      for (auto waiting : turns) listed = listed || waiting.is(turn);
      if (!listed) return py::none();
      if (self.attr("_runner").is_none() && py::object(turns[0]).is(turn)) break;
      condition.attr("wait")();
    }
    self.attr("_turns").attr("pop")(0);
    self.attr("_runner") = current_thread_id();
  }
  return run_turn(self, function, args, kwargs);
}

// A queued action runs on a thread of its own; what fails there is reported
// as a failing click handler is, and the lane goes on.
void take_reporting(Self self, py::object turn, py::object function, py::args args, py::kwargs kwargs) {
  try {
    take(self, turn, function, args, kwargs);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    py::object shell = import("IPython").attr("get_ipython")();
    if (!shell.is_none()) {
      shell.attr("showtraceback")("exc_tuple"_a = py::make_tuple(error.type(), error.value(), error.trace()));
    } else {
      import("traceback").attr("print_exception")(error.value());
    }
  }
}

// Runs `function` now when no turn is waiting or running (or when it is
// called from inside the running turn), else queues it behind them.
py::object run(Self self, py::object function, py::args args, py::kwargs kwargs) {
  enum class Way { part_of_running, now, queued } way;
  py::object turn;
  {
    py::object condition = self.attr("_condition");
    HeldLock held(condition);
    py::object runner = self.attr("_runner");
    if (!runner.is_none() && runner.equal(current_thread_id())) {
      way = Way::part_of_running;
    } else if (runner.is_none() && py::len(self.attr("_turns")) == 0) {
      way = Way::now;
      self.attr("_runner") = current_thread_id();
    } else {
      way = Way::queued;
      turn = builtins().attr("object")();
      self.attr("_turns").attr("append")(turn);
    }
  }
  if (way == Way::part_of_running) return function(*args, **kwargs);
  if (way == Way::now) return run_turn(self, function, args, kwargs);
  // Started here, the thread runs in the view scope of this click (see
  // quivera/_class_layer/ownership.hpp), as the click's own handler would.
  py::list thread_args;
  thread_args.append(turn);
  thread_args.append(function);
  for (auto arg : args) thread_args.append(arg);
  py::object thread =
      threading().attr("Thread")("target"_a = self.attr("_take_reporting"), "args"_a = py::tuple(thread_args),
                                 "kwargs"_a = kwargs, "name"_a = "quivera-action-in-turn");
  try {
    thread.attr("start")();
  } catch (...) {
    self.attr("give_up")(turn);
    throw;
  }
  return py::none();
}

// ---------------------------------------------------------------- lanes of interfaces

bool is_keeper(py::handle object) {
  py::object FrameKeeper = py::getattr(uses::frame_keeper.module(), "FrameKeeper", py::none());
  return !FrameKeeper.is_none() && py::isinstance(object, FrameKeeper);
}

py::object shared_lock() {
  py::module_ module = import(kModule);
  return module.attr("_lanes_lock");
}

// The lane of the interface of `frame_keeper`, shared by every interface on
// its namespace; None for no frame keeper, or one that keeps no attributes.
py::object lane_of(py::object frame_keeper) {
  if (frame_keeper.is_none()) return py::none();
  py::object own = py::getattr(frame_keeper, "__dict__", py::none());
  if (!py::isinstance<py::dict>(own)) return py::none();
  py::dict attributes = own;
  if (attributes.contains("_action_lane")) return attributes["_action_lane"];
  HeldLock held(shared_lock());
  if (attributes.contains("_action_lane")) return attributes["_action_lane"];
  py::object symbols = py::getattr(frame_keeper, "symbols", py::none());
  py::object lane = py::none();
  if (!symbols.is_none()) {
    for (auto other : py::list(uses::frame_keeper.get("_keepers"))) {
      if (other.is(frame_keeper) || !py::getattr(other, "symbols", py::none()).is(symbols)) continue;
      py::object theirs = py::getattr(other, "_action_lane", py::none());
      if (!theirs.is_none()) {
        lane = theirs;
        break;
      }
    }
  }
  if (lane.is_none()) lane = import(kModule).attr("ActionLane")();
  attributes["_action_lane"] = lane;
  return lane;
}

// The frame keeper whose interface an object acts for: a frame keeper
// itself, whatever holds one (a view, the history line, the tab section),
// or a window through the view it shows.
py::object keeper_of(py::handle owner) {
  if (is_keeper(owner)) return py::reinterpret_borrow<py::object>(owner);
  py::object keeper = py::getattr(owner, "frame_keeper", py::none());
  if (!keeper.is_none()) return keeper;
  py::object shown = py::getattr(owner, "_last_viewable", py::none());
  if (!shown.is_none()) return py::getattr(shown, "frame_keeper", py::none());
  return py::none();
}

py::object in_turn(py::object frame_keeper, py::object function, py::args args, py::kwargs kwargs) {
  py::object lane = lane_of(frame_keeper);
  if (lane.is_none()) return function(*args, **kwargs);
  return lane.attr("run")(function, *args, **kwargs);
}

py::object in_turn_method(py::object wrapped, Self self, py::args args, py::kwargs kwargs) {
  py::list call_args;
  call_args.append(self.obj);
  for (auto arg : args) call_args.append(arg);
  return in_turn(keeper_of(self.obj), wrapped, py::tuple(call_args), kwargs);
}

}  // namespace

PYBIND11_MODULE(action_lane, m) {
  declare_uses(m, {uses::frame_keeper});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The order in which the actions of a notebook's interfaces take effect.";
  m.attr("_lanes_lock") = threading().attr("Lock")();

  ClassBuilder(m, "ActionLane", {},
               "The actions of the interfaces on one namespace, taking effect one at a time in the order asked.")
      .def_init(init_lane)
      .def("reserve", reserve, "Reserves the next turn, for work that takes it later on another thread (`take`).")
      .def("give_up", give_up, py::arg("turn"), "Frees a reserved turn that will not be taken.")
      .def("is_next", is_next, py::arg("turn"), "Whether `turn` would run at once.")
      .def("take", take, py::arg("turn"), py::arg("function"),
           "Waits until `turn` is next, then runs `function(*args, **kwargs)` in it and returns its result.")
      .def("_take_reporting", take_reporting, py::arg("turn"), py::arg("function"))
      .def("run", run, py::arg("function"),
           "Runs `function(*args, **kwargs)` now when no turn is waiting or running, or when called inside the "
           "running turn; else on a thread of its own after them, returning None at once.")
      .finish();

  m.def("lane_of", lane_of, py::arg("frame_keeper"),
        "The lane of the interface of `frame_keeper`, which every interface on its namespace shares; None "
        "without a frame keeper.");
  m.def("in_turn", in_turn, py::arg("frame_keeper"), py::arg("function"),
        "Calls `function(*args, **kwargs)` in the turn of the interface of `frame_keeper`: now when nothing "
        "of its lane waits or runs, else after what was asked before.");
  m.def(
      "in_interface_turn",
      [](py::object function) { return make_method_decorator(function, py::cpp_function(in_turn_method)); },
      py::arg("function"),
      "Decorates a handler method of an interface's part: it runs in the interface's turn (`in_turn`), "
      "after the steps and actions asked before it.");
}
