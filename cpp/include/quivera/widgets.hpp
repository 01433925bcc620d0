// What every quivera widget class shares: synced traits and the six identity
// traits that name its browser view and model in the widget module "quivera".
#pragma once

#include "quivera/glue.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quivera {

// `trait.tag(sync=True)`.
py::object synced(py::object trait);

// A synced traitlets.Unicode with a class default.
py::object synced_unicode(const std::string& value);

// Adds _view_name, _model_name, _view_module, _model_module,
// _view_module_version and _model_module_version, in that order.
ClassBuilder& add_identity_traits(ClassBuilder& builder, const std::string& view_name, const std::string& model_name);

// For a constructor: creates the dispatcher `_<event>_callbacks` of each
// event and lets `_handle_message_from_js` receive the browser's messages.
void listen_for_events(Self self, std::initializer_list<const char*> events);

// `on_<event>(callback, remove=False)`: registers on the dispatcher
// `_<event>_callbacks`, which the constructor creates.
ClassBuilder& add_event_registration(ClassBuilder& builder, const std::string& event, const char* doc = nullptr);

// `_handle_message_from_js(widget, content, buffers=None)`: a message whose
// "type" is one of `events` (e.g. "on_click") runs that event's dispatcher
// (`_click_callbacks`) with the widget; any other type does nothing.
ClassBuilder& add_message_events(ClassBuilder& builder, std::vector<std::string> events);

// The same for message types named apart from their event: each pair is a
// message type and the event whose dispatcher it runs
// ({"on_press_enter", "submit"} runs `_submit_callbacks`).
ClassBuilder& add_message_dispatch(ClassBuilder& builder,
                                   std::vector<std::pair<std::string, std::string>> type_to_event);

// ipywidgets.register(cls); returns cls.
py::object register_widget(py::object cls);

}  // namespace quivera
