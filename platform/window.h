#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/types.h"
#include "platform/window_options.h"

namespace lv::platform {

class Window;
class MenuItem;

enum class LoadEvent { Started, Committed, Finished };

// What a window tells the code that owns it. Every call comes on the main
// thread, from inside the event loop.
class WindowObserver {
public:
    virtual ~WindowObserver() = default;

    // The user or the program asked to close the window. Return true to keep
    // the window; false lets it be destroyed.
    virtual bool on_close_requested(Window& window) = 0;
    // The window is gone; no further calls follow for it.
    virtual void on_destroyed(Window& window) = 0;

    virtual void on_resized(Window&, PhysicalSize) {}
    virtual void on_moved(Window&, PhysicalPosition) {}
    virtual void on_focus_changed(Window&, bool /*focused*/) {}
    virtual void on_scale_changed(Window&, double /*scale*/, PhysicalSize) {}
    virtual void on_theme_changed(Window&, Theme) {}
    virtual void on_drag_enter(Window&, std::vector<std::string> /*paths*/, PhysicalPosition) {}
    virtual void on_drag_over(Window&, PhysicalPosition) {}
    virtual void on_drag_drop(Window&, std::vector<std::string> /*paths*/, PhysicalPosition) {}
    virtual void on_drag_leave(Window&) {}

    // Main-frame loading of the window's webview.
    virtual void on_load(Window&, LoadEvent, std::string_view /*url*/) {}
    // The main frame could not load `url`. Return a page (HTML) to show in its
    // place, with `url` as its base, or nothing to leave the engine's own.
    virtual std::optional<std::string> on_load_failed(Window&, std::string_view /*url*/,
                                                      std::string_view /*error*/) {
        return std::nullopt;
    }
    // A string the page passed to window.ipc.postMessage; `page_url` is the
    // full URL of the page that sent it.
    virtual void on_script_message(Window&, std::string /*body*/, std::string /*page_url*/) {}
};

// Settings of the webview that a window hosts, beside the window's own.
struct WebViewSetup {
    // Scripts run in the main frame at document start, on every page load,
    // before the page's own scripts, in this order.
    std::vector<std::string> init_scripts;
    // Register the script-message channel `ipc` for this webview.
    bool ipc_channel = true;
};

// A top-level window with one webview, both named by the window's label.
//
// Threads: every member function must be called on the main thread. Code on
// other threads posts to the event loop (platform/event_loop.h).
// Failures: operations on a window that has been destroyed fail with
// "window not found"; nothing is retried.
class Window : public std::enable_shared_from_this<Window> {
public:
    // Pre: main thread. Creates the window and starts loading `url` (already
    // resolved to an absolute URL). Shown at once when options.visible is set.
    static Result<std::shared_ptr<Window>> create(const WindowOptions& options, std::string url,
                                                  WebViewSetup webview, WindowObserver* observer);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const;
    bool alive() const;

    // Presentation operations of the application shell.
    Result<void> unminimize();
    Result<void> show();
    Result<void> hide();
    Result<void> set_focus();
    Result<void> navigate(std::string_view url);

    Result<void> minimize();
    Result<void> maximize();
    Result<void> unmaximize();
    Result<void> center();
    // Raises a close request, as the window's close button does.
    Result<void> close();
    // Destroys the window without asking.
    Result<void> destroy();

    Result<void> set_title(std::string_view title);
    Result<void> set_icon(ImageView icon);
    Result<void> set_fullscreen(bool on);
    // Shows `menu` (a Menu or Submenu) as the window's menu bar, with its
    // shortcuts active while the window has the focus; null removes it.
    Result<void> set_menu_bar(std::shared_ptr<MenuItem> menu);
    std::shared_ptr<MenuItem> menu_bar() const;
    // Opens `menu` as a context menu at `at` (inside the window, physical
    // pixels from its top-left corner), or at the pointer when absent.
    Result<void> popup_menu(std::shared_ptr<MenuItem> menu, std::optional<PhysicalPosition> at);

    // Runs `script` in the page's main frame; fire and forget.
    Result<void> evaluate_script(std::string_view script);
    // Runs an editing command (copy, cut, paste, select all, undo, redo) on
    // the page's focused element.
    Result<void> execute_editing_command(std::string_view command);

    std::string title() const;
    std::string url() const;
    bool is_visible() const;
    bool is_minimized() const;
    bool is_maximized() const;
    bool is_fullscreen() const;
    bool is_focused() const;
    bool is_resizable() const;
    double scale_factor() const;
    PhysicalSize inner_size() const;
    PhysicalSize outer_size() const;
    PhysicalPosition inner_position() const;
    PhysicalPosition outer_position() const;
    std::optional<Monitor> current_monitor() const;

    struct Native;
    Native& native() { return *m_native; }

private:
    explicit Window(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

}  // namespace lv::platform
