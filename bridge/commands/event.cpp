/*
 * Lets pages listen for events, stop listening and emit events to all or to a chosen target.
 * Arguments are checked while they are read, so a bad event name or target rejects the call before
 * the registry or any page is touched. A listener has two halves under one id: a script sets it up
 * in the page, and the registry records it for the webview.
 */
#include "bridge/event.h"
#include "bridge/commands/core.h"
#include "bridge/page_hub.h"
#include "bridge/runtime.h"
#include "bridge/scripts.h"

namespace lv::bridge {

// An event name argument: its text, checked against the naming rule.
struct EventName {
    std::string text;
};

// Checking the name in the reader means every command that asks for an EventName applies the rule,
// and a failure reaches the page as an argument error for that key.
template <>
struct ArgReader<EventName> {
    static Result<EventName> read(const Json& v) {
        LV_TRY_ASSIGN(auto text, ArgReader<std::string>::read(v));
        if (!is_valid_event_name(text))
            return fail(kInvalidEventName);
        return EventName{std::move(text)};
    }
};

template <>
struct ArgReader<EventTarget> {
    static Result<EventTarget> read(const Json& v) { return EventTarget::from_json(v); }
};

std::unique_ptr<Extension> event_extension() {
    CommandTable commands;
    commands.add("listen", Execution::Async, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto event, call.arg<EventName>("event"));
        LV_TRY_ASSIGN(auto target, call.arg<EventTarget>("target"));
        LV_TRY_ASSIGN(auto handler, call.arg<uint32_t>("handler"));
        auto& events = call.shell.events().registry();
        const uint32_t id = events.next_id();
        // Posted before the registry learns of the listener, so an emit that finds it there comes
        // after the page was told to set it up. The target is also turned into JSON here, before
        // it is moved away below.
        call.shell.pages().hub().evaluate(call.webview_label,
                                          listen_script(event.text, id, target.to_json(), handler));
        events.add_page_listener(call.webview_label, event.text, id, std::move(target));
        return Json(id);
    });
    commands.add("unlisten", Execution::Async, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto event, call.arg<EventName>("event"));
        LV_TRY_ASSIGN(auto id, call.arg<uint32_t>("eventId"));
        // The caller's own label goes with the id, so the request is made for the calling
        // webview's listener.
        call.shell.events().registry().remove_page_listener(call.webview_label, event.text, id);
        return Json();
    });
    commands.add("emit", Execution::Async, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto event, call.arg<EventName>("event"));
        LV_TRY_ASSIGN(auto payload, call.optional_arg<Json>("payload"));
        // A payload that is absent or null is emitted as JSON null.
        LV_TRY(call.shell.events().emit(event.text, payload.value_or(Json())));
        return Json();
    });
    commands.add("emit_to", Execution::Async, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto target, call.arg<EventTarget>("target"));
        LV_TRY_ASSIGN(auto event, call.arg<EventName>("event"));
        LV_TRY_ASSIGN(auto payload, call.optional_arg<Json>("payload"));
        LV_TRY(call.shell.events().emit_to(target, event.text, payload.value_or(Json())));
        return Json();
    });
    return std::make_unique<CoreExtension>("event", std::move(commands), event_extension_script());
}

}  // namespace lv::bridge
