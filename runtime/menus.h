#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/runtime.h"
#include "runtime/hooks.h"
#include "runtime/windows.h"

namespace lv::runtime {

// The application menu shown in every window, the tray icons, the routing of
// menu activations and tray events into the event loop, and the standard
// actions of predefined items.
class MenuService final : public bridge::Menus {
  public:
    MenuService(bridge::Runtime& runtime, WindowRegistry& windows)
        : m_runtime(runtime), m_windows(windows) {}
    // No menu activation may reach a runtime that is gone.
    ~MenuService() override;

    std::shared_ptr<platform::Menu> app_menu() const override { return m_app_menu; }
    Result<std::shared_ptr<platform::Menu>> set_app_menu(
        std::shared_ptr<platform::Menu> menu) override;
    void on_menu_event(MenuEventHandler handler) override;
    Result<std::shared_ptr<platform::TrayIcon>> add_tray(platform::TrayOptions options,
                                                         TrayEventHandler on_event) override;
    std::shared_ptr<platform::TrayIcon> tray(std::string_view id) const override;
    std::shared_ptr<platform::TrayIcon> remove_tray(std::string_view id) override;

    // Main thread, while the runtime is built: routes menu activations here
    // and makes the application menu (`producer`'s, or the default one).
    Result<void> install(const MenuProducer& producer);
    // Main thread, at the exit clean-up: the trays go and activations stop.
    void clean_up();

  private:
    void on_menu_activated(const std::shared_ptr<platform::MenuItem>& item);
    void run_standard_action(const platform::MenuItem& item);

    bridge::Runtime& m_runtime;
    WindowRegistry& m_windows;
    // Main thread only.
    std::shared_ptr<platform::Menu> m_app_menu;
    std::vector<MenuEventHandler> m_menu_handlers;
    std::vector<std::shared_ptr<platform::TrayIcon>> m_trays;
};

}  // namespace lv::runtime
