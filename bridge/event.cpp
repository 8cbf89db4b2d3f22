/*
 * Converts event targets to and from JSON, decides whether an emission reaches a listener, and
 * checks event names. Both conversions walk the same kKinds table and ask `labelled` whether a
 * label belongs, so from_json reads back what to_json writes. EventRegistry relies on `reaches`
 * for its matching.
 */
#include "bridge/event.h"

#include <array>

#include "base/percent_encoding.h"
#include "base/utf8.h"
#include "platform/unicode.h"

namespace lv::bridge {
namespace {

// A new kind needs an entry here, a larger array size, a case in `reaches` and a mention in
// from_json's error text.
constexpr std::array<std::pair<EventTarget::Kind, const char*>, 6> kKinds = {{
    {EventTarget::Kind::Any, "Any"},
    {EventTarget::Kind::AnyLabel, "AnyLabel"},
    {EventTarget::Kind::App, "App"},
    {EventTarget::Kind::Window, "Window"},
    {EventTarget::Kind::Webview, "Webview"},
    {EventTarget::Kind::WebviewWindow, "WebviewWindow"},
}};

bool labelled(EventTarget::Kind k) {
    return k != EventTarget::Kind::Any && k != EventTarget::Kind::App;
}

}  // namespace

// A window target labelled main gives {"kind":"Window","label":"main"}; App gives just
// {"kind":"App"}.
Json EventTarget::to_json() const {
    Json out = Json::object();
    for (const auto& [k, name] : kKinds) {
        if (k == kind)
            out["kind"] = name;
    }
    if (labelled(kind))
        out["label"] = label;
    return out;
}

Result<EventTarget> EventTarget::from_json(const Json& value) {
    if (!value.is_object())
        return fail("invalid type: expected an event target object");
    auto kind_it = value.find("kind");
    if (kind_it == value.end())
        return fail("missing field `kind`");
    if (!kind_it->is_string())
        return fail("invalid type: `kind` must be a string");
    const auto name = kind_it->get<std::string>();
    for (const auto& [k, n] : kKinds) {
        // The match is exact, so "window" in lower case ends as an unknown variant.
        if (name != n)
            continue;
        // For Any and App a label in the input is ignored and stays empty.
        EventTarget target{k, {}};
        if (labelled(k)) {
            auto label_it = value.find("label");
            if (label_it == value.end())
                return fail("missing field `label`");
            if (!label_it->is_string())
                return fail("invalid type: `label` must be a string");
            target.label = label_it->get<std::string>();
        }
        return target;
    }
    return fail(
        "unknown variant `" + name +
        "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
}

bool reaches(const EventTarget& emitted, const EventTarget& listener) {
    using K = EventTarget::Kind;
    if (listener.kind == K::Any || emitted.kind == K::Any)
        return true;
    switch (emitted.kind) {
        case K::App:
            return listener.kind == K::App;
        case K::AnyLabel:
            return listener.kind != K::App && listener.label == emitted.label;
        case K::Window:
        case K::Webview:
        case K::WebviewWindow:
            // An emission to window "main" reaches listeners for Window "main" and AnyLabel
            // "main", but not Webview "main".
            return (listener.kind == K::AnyLabel || listener.kind == emitted.kind) &&
                   listener.label == emitted.label;
        case K::Any:
            return true;
    }
    return false;
}

bool is_valid_event_name(std::string_view name) {
    // Checked first so that decode_utf8 meets only well-formed sequences and `length` covers a
    // whole character, two bytes for "é".
    if (!is_valid_utf8(name))
        return false;
    while (!name.empty()) {
        const auto [c, length] = decode_utf8(name);
        if (!(platform::is_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
        name.remove_prefix(length);
    }
    return true;
}

}  // namespace lv::bridge
