#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace lv::bridge {

// Who an event is for, or who a listener listens as.
struct EventTarget {
    enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
    Kind kind = Kind::Any;
    std::string label;  // for AnyLabel, Window, Webview, WebviewWindow

    static EventTarget any() { return {}; }
    static EventTarget app() { return {Kind::App, {}}; }
    static EventTarget any_label(std::string l) { return {Kind::AnyLabel, std::move(l)}; }
    static EventTarget window(std::string l) { return {Kind::Window, std::move(l)}; }
    static EventTarget webview(std::string l) { return {Kind::Webview, std::move(l)}; }
    static EventTarget webview_window(std::string l) { return {Kind::WebviewWindow, std::move(l)}; }

    Json to_json() const;
    // Reads {"kind": ..., "label": ...}; the label is required for the
    // labelled kinds.
    static Result<EventTarget> from_json(const Json& value);

    friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// Whether an emission to `emitted` reaches a listener registered with
// `listener`. A listener for Any hears everything; an emission to Any reaches
// every listener.
bool reaches(const EventTarget& emitted, const EventTarget& listener);

// Event names are made of alphanumeric characters (Unicode letters and digits
// count), "-", "/", ":" and "_"; the empty name passes.
bool is_valid_event_name(std::string_view name);

inline constexpr const char* kInvalidEventName =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace lv::bridge
