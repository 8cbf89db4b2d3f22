/*
 * Holds page listeners, nested by webview and event name, and a flat list of the shell's own
 * listeners, all under one mutex. For an emission, page_scripts gives the text to evaluate in each
 * webview and shell_handlers the functions to call. Both return copies, so the caller acts on them
 * with the lock released. Each query uses `reaches` with the emission's target first and the
 * listener's second; the order matters, as the relation is not symmetric.
 */
#include "bridge/event_registry.h"

#include <algorithm>

namespace lv::bridge {

// The caller supplies the id. Missing map entries are created on the way, and an id added twice is
// listed twice in the script.
void EventRegistry::add_page_listener(const std::string& webview, const std::string& event,
                                      uint32_t id, EventTarget target) {
    std::lock_guard lock(m_mutex);
    m_pages[webview][event].push_back({id, std::move(target)});
}

void EventRegistry::remove_page_listener(const std::string& webview, const std::string& event,
                                         uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto w = m_pages.find(webview);
    if (w == m_pages.end())
        return;
    auto e = w->second.find(event);
    if (e == w->second.end())
        return;
    // An emptied list stays in the map; page_scripts skips it because it yields no ids.
    std::erase_if(e->second, [id](const PageListener& l) { return l.id == id; });
}

void EventRegistry::forget_webview(const std::string& webview) {
    std::lock_guard lock(m_mutex);
    m_pages.erase(webview);
}

// Same matching as page_scripts, but it stops at the first hit and builds no text.
bool EventRegistry::page_listens(std::string_view event, const EventTarget& target) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [webview, events] : m_pages) {
        auto e = events.find(event);
        if (e == events.end())
            continue;
        for (const auto& l : e->second) {
            if (reaches(target, l.target))
                return true;
        }
    }
    return false;
}

uint32_t EventRegistry::add_shell_listener(std::string event, EventTarget target, Handler handler) {
    // The counter is atomic, so the id can be taken before the lock.
    const uint32_t id = next_id();
    std::lock_guard lock(m_mutex);
    m_shell.push_back({id, std::move(event), std::move(target), std::move(handler)});
    return id;
}

void EventRegistry::remove_shell_listener(uint32_t id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_shell, [id](const ShellListener& l) { return l.id == id; });
}

// Works in two steps: ids are gathered under the lock, then the scripts are built without it, so a
// large payload does not hold up other threads. The result is a snapshot and may name a listener
// removed in between.
std::vector<EventRegistry::PageDelivery> EventRegistry::page_scripts(
    std::string_view event, const std::string& payload_json, const EventTarget& target) const {
    std::vector<std::pair<std::string, std::vector<uint32_t>>> matches;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [webview, events] : m_pages) {
            auto e = events.find(event);
            if (e == events.end())
                continue;
            std::vector<uint32_t> ids;
            for (const auto& l : e->second) {
                if (reaches(target, l.target))
                    ids.push_back(l.id);
            }
            if (!ids.empty())
                matches.emplace_back(webview, std::move(ids));
        }
    }
    std::vector<PageDelivery> out;
    out.reserve(matches.size());
    for (auto& [webview, ids] : matches) {
        out.push_back({webview, event_dispatch_script(event, payload_json, ids)});
    }
    return out;
}

// Handlers are returned, not called, because one that adds or removes a listener would deadlock on
// m_mutex. A handler removed after this copy can still be run by the caller.
std::vector<EventRegistry::Handler> EventRegistry::shell_handlers(std::string_view event,
                                                                  const EventTarget& target) const {
    std::vector<Handler> out;
    std::lock_guard lock(m_mutex);
    for (const auto& l : m_shell) {
        if (l.event == event && reaches(target, l.target))
            out.push_back(l.handler);
    }
    return out;
}

// Event saved with payload {"n":1} and ids 3 and 7 calls fn({event: 'saved', payload: {"n":1}},
// [3,7]). The payload goes in unescaped, so it must already be JSON text. A page that has not
// defined the function skips the call.
std::string event_dispatch_script(std::string_view event, const std::string& payload_json,
                                  const std::vector<uint32_t>& ids) {
    std::string ids_json = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i)
            ids_json += ',';
        ids_json += std::to_string(ids[i]);
    }
    ids_json += ']';
    // Event names hold only alphanumerics, "-", "/", ":" and "_", so the name
    // is safe between single quotes.
    return "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && "
           "fn({event: '" +
           std::string(event) + "', payload: " + payload_json + "}, " + ids_json + ") })()";
}

}  // namespace lv::bridge
