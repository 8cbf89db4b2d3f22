/*
 * Delivers an event to page listeners as scripts and to the runtime's own listeners as direct
 * calls, both picked by one registry. The payload is serialised once, so both sides get the same
 * text.
 */
#include "runtime/events.h"

#include "bridge/body.h"

namespace lv::runtime {

uint32_t EventBus::listen(std::string event, bridge::EventTarget target, Handler handler) {
    return m_registry.add_shell_listener(std::move(event), std::move(target), std::move(handler));
}

void EventBus::unlisten(uint32_t event_id) {
    m_registry.remove_shell_listener(event_id);
}

Result<void> EventBus::emit(std::string_view event, const bridge::Json& payload) {
    return emit_to(bridge::EventTarget::any(), event, payload);
}

Result<void> EventBus::emit_to(const bridge::EventTarget& target, std::string_view event,
                               const bridge::Json& payload) {
    const std::string payload_json = bridge::Body::dump(payload);
    bool delivered = true;
    for (auto& delivery : m_registry.page_scripts(event, payload_json, target)) {
        // evaluate() stands left of && so that the remaining pages still get their script after
        // one has failed.
        delivered = m_pages.evaluate(delivery.webview, std::move(delivery.script)) && delivered;
    }
    for (const auto& handler : m_registry.shell_handlers(event, target)) {
        handler(payload_json);
    }
    // Checked last: an error here does not mean that nobody received the event.
    if (!delivered)
        return fail(ErrorCode::EventLoopClosed);
    return {};
}

}  // namespace lv::runtime
