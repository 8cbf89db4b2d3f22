#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/extension.h"
#include "bridge/runtime.h"
#include "bridge/scripts.h"
#include "platform/window.h"
#include "runtime/pages.h"

namespace lv::runtime {

// Owns the open windows (each with its webview) and makes new ones: the
// windows the configuration lists at start — the main window among them — and
// those that pages or the application ask for later.
class WindowRegistry final : public bridge::Windows {
  public:
    // What a new window is made with. The references outlive the registry.
    struct Parts {
        bridge::Runtime& runtime;
        PageState& pages;
        const bridge::BridgeScripts& scripts;
        const std::vector<std::unique_ptr<bridge::Extension>>& extensions;
        platform::WindowObserver& observer;
    };

    explicit WindowRegistry(Parts parts) : m_parts(parts) {}

    platform::Window* find(std::string_view label) const override;
    std::vector<std::string> labels() const override;
    Result<platform::Window*> create(const config::WindowOptions& options) override;
    void request(const std::string& label, bridge::WindowRequest request) override;
    void navigate(const std::string& label, std::string url) override;
    bool opened_by_page(std::string_view label) const override;

    // Main thread. A hidden window for a page that `opener`'s page opened,
    // under a label of its own ("page_1", "page_2", ...), with the bridge of
    // any window; the platform shows or destroys it (see
    // platform::WindowObserver::on_page_window). Null when it cannot be made.
    std::shared_ptr<platform::Window> create_for_page(platform::Window& opener);
    // Main thread. Asks the page of every window, one after the other in
    // creation order, whether it may go; `done(false)` as soon as one stays,
    // `done(true)` when all may go.
    void ask_pages_to_leave(std::function<void(bool all_may_go)> done);

    // Main thread, when the event loop starts: creates every window that the
    // configuration marks for creation, in its order.
    Result<void> create_configured();
    // Main thread. The window that has the keyboard focus, or null.
    platform::Window* key_window() const;
    // Main thread. Shows `menu` (or none) as the menu bar of every window.
    void set_menu_bars(const std::shared_ptr<platform::Menu>& menu);
    // Main thread. `window` is destroyed: the registry lets go of it.
    void forget(const platform::Window& window);
    // Main thread, at the exit clean-up: every window goes.
    void close_all();

  private:
    Result<std::shared_ptr<platform::Window>> make(const config::WindowOptions& options,
                                                   platform::Window* opener);
    void ask_page_to_leave(std::vector<std::string> labels, size_t next,
                           std::function<void(bool)> done);

    Parts m_parts;
    std::vector<std::shared_ptr<platform::Window>> m_windows;
    std::set<std::string, std::less<>> m_opened_by_pages;
    unsigned m_page_windows_made = 0;
};

}  // namespace lv::runtime
