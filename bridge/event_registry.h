#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event.h"

namespace lv::bridge {

// Who listens to which event: page listeners by webview, and the shell's own.
// Event ids come from one counter for both. Thread-safe; handlers and scripts
// are produced outside the lock.
class EventRegistry {
  public:
    using Handler = std::function<void(const std::string& payload)>;

    uint32_t next_id() { return m_next_id++; }

    void add_page_listener(const std::string& webview, const std::string& event, uint32_t id,
                           EventTarget target);
    // Removing an id that is not recorded is no error.
    void remove_page_listener(const std::string& webview, const std::string& event, uint32_t id);
    void forget_webview(const std::string& webview);
    // Whether a page listener of `event` in any webview hears an emission to
    // `target`.
    bool page_listens(std::string_view event, const EventTarget& target) const;

    uint32_t add_shell_listener(std::string event, EventTarget target, Handler handler);
    void remove_shell_listener(uint32_t id);

    struct PageDelivery {
        std::string webview;
        std::string script;
    };
    // The dispatch scripts for the pages whose listeners `target` reaches (one
    // per webview), and the handlers of the shell's own listeners it reaches.
    std::vector<PageDelivery> page_scripts(std::string_view event, const std::string& payload_json,
                                           const EventTarget& target) const;
    std::vector<Handler> shell_handlers(std::string_view event, const EventTarget& target) const;

  private:
    struct PageListener {
        uint32_t id;
        EventTarget target;
    };
    struct ShellListener {
        uint32_t id;
        std::string event;
        EventTarget target;
        Handler handler;
    };
    std::atomic<uint32_t> m_next_id{0};
    mutable std::mutex m_mutex;
    std::map<std::string, std::map<std::string, std::vector<PageListener>, std::less<>>> m_pages;
    std::vector<ShellListener> m_shell;
};

// The script that hands an event to the page's dispatch function.
std::string event_dispatch_script(std::string_view event, const std::string& payload_json,
                                  const std::vector<uint32_t>& ids);

}  // namespace lv::bridge
