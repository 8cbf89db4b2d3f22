#pragma once

#include <memory>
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
    Parts m_parts;
    std::vector<std::shared_ptr<platform::Window>> m_windows;
};

}  // namespace lv::runtime
