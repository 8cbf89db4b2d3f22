#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/runtime.h"
#include "platform/window.h"
#include "runtime/hooks.h"
#include "runtime/pages.h"
#include "runtime/windows.h"

namespace lv::runtime {

// Turns what happens to a window and its webview into page events and calls
// of the application's window-event hooks; hands page messages to the bridge;
// puts a page of the application's in place of one that failed to load or
// whose web process ended, and ends a web process that stopped answering.
class WindowEventRelay final : public platform::WindowObserver {
  public:
    struct Hooks {
        std::vector<WindowEventHook> window_events;
        LoadErrorPage load_error_page;
        WebProcessEndPage web_process_end_page;
    };

    WindowEventRelay(bridge::Runtime& runtime, WindowRegistry& windows, PageState& pages,
                     Hooks hooks)
        : m_runtime(runtime), m_windows(windows), m_pages(pages), m_hooks(std::move(hooks)) {}

    bool on_close_requested(platform::Window& window) override;
    void on_destroyed(platform::Window& window) override;
    void on_load(platform::Window& window, platform::LoadEvent event,
                 std::string_view url) override;
    void on_script_message(platform::Window& window, std::string body,
                           std::string page_url) override;
    void on_resized(platform::Window& window, platform::PhysicalSize size) override;
    void on_moved(platform::Window& window, platform::PhysicalPosition position) override;
    void on_focus_changed(platform::Window& window, bool focused) override;
    void on_scale_changed(platform::Window& window, double scale,
                          platform::PhysicalSize size) override;
    void on_theme_changed(platform::Window& window, platform::Theme theme) override;
    void on_drag_enter(platform::Window& window, std::vector<std::string> paths,
                       platform::PhysicalPosition position) override;
    void on_drag_over(platform::Window& window, platform::PhysicalPosition position) override;
    void on_drag_drop(platform::Window& window, std::vector<std::string> paths,
                      platform::PhysicalPosition position) override;
    void on_drag_leave(platform::Window& window) override;
    std::optional<std::string> on_load_failed(platform::Window& window, std::string_view url,
                                              std::string_view error) override;
    void on_web_process_ended(platform::Window& window, platform::WebProcessEnd end,
                              std::string_view url) override;
    void on_web_process_responsive(platform::Window& window, bool responsive) override;
    std::shared_ptr<platform::Window> on_page_window(platform::Window& opener) override;

  private:
    // Whom a window event reaches: the window's own listeners, or (drag and
    // drop) listeners of any kind registered under its label.
    enum class Reach { Window, AnyLabel };

    void window_event(const std::string& label, WindowEvent::Kind kind, std::string_view name,
                      const bridge::Json& payload, Reach reach = Reach::Window);
    void run_hooks(const std::string& label, WindowEvent& event);

    bridge::Runtime& m_runtime;
    WindowRegistry& m_windows;
    PageState& m_pages;
    Hooks m_hooks;

    // Web processes that stopped answering (main thread only): the webview's
    // label and the count that tells a later stall from this one; and the
    // webviews whose process the runtime ended for not answering.
    std::map<std::string, uint64_t, std::less<>> m_stalls;
    uint64_t m_stall_count = 0;
    std::set<std::string, std::less<>> m_ended_stalled;
    // Lets tasks queued for later find out whether the relay is still there.
    std::shared_ptr<bool> m_lifetime = std::make_shared<bool>(true);
};

}  // namespace lv::runtime
