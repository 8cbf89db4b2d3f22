#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/types.h"
#include "platform/webview.h"
#include "platform/window_creation.h"

namespace lv::platform {

class Window;
class MenuItem;

enum class LoadEvent { Started, Committed, Finished };
// Why the process that ran a webview's page ended: it crashed (or was
// killed), the system ended it for its memory use, or the program ended it
// (Webview::terminate_web_process).
enum class WebProcessEnd { Crashed, ExceededMemory, Terminated };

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
    // Handlers take the paths and texts by value: they keep them.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void on_drag_enter(Window&, std::vector<std::string> /*paths*/, PhysicalPosition) {}
    virtual void on_drag_over(Window&, PhysicalPosition) {}
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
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
    // A string the main frame's page passed to window.ipc.postMessage;
    // `page_url` is the full URL of the document that sent it (not the URL
    // the view shows or is loading).
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void on_script_message(Window&, std::string /*body*/, std::string /*page_url*/) {}
    // The process that ran the webview's page ended and the page with it; the
    // webview stays blank until it loads again. `url` is the page's URL.
    virtual void on_web_process_ended(Window&, WebProcessEnd, std::string_view /*url*/) {}
    // The webview's web process stopped answering (false), or answers again.
    virtual void on_web_process_responsive(Window&, bool /*responsive*/) {}
    // A page of `opener` opened a window of its own (window.open, a link with
    // target=_blank, a middle click on a link) that the rules for new windows
    // admitted. Return a hidden window made with Window::create_for_page,
    // which the platform shows once its first real navigation keeps it in
    // the shell and destroys otherwise; null refuses it (the page gets null).
    virtual std::shared_ptr<Window> on_page_window(Window& /*opener*/) { return nullptr; }
};

// A top-level window hosting one webview (webview()), both named by the
// window's label.
//
// Threads: every member function must be called on the main thread; off it,
// operations fail with "not on the main thread". Code on other threads posts
// to the event loop (platform/event_loop.h).
// Failures: operations on a window that has been destroyed fail with
// "window not found"; queries answer with an empty value; nothing is
// retried.
class Window : public std::enable_shared_from_this<Window> {
  public:
    // Pre: main thread. Creates the window and its webview, which loads `url`
    // (already resolved to an absolute URL). Shown at once when o.visible is
    // set; the webview is then made just after the window's first frame, or
    // at the first operation on it, whichever comes first.
    static Result<std::shared_ptr<Window>> create(const WindowSpec& o, const std::string& url,
                                                  const WebViewSetup& setup,
                                                  WindowObserver* observer);
    // Pre: main thread. A window for a page that `opener`'s page opened: made
    // hidden, its webview at once, related to the opener's (the same session
    // and web process, and window.opener for a page that keeps it), loading
    // nothing: the engine loads what the page asked for. The platform places,
    // styles and shows it, or destroys it, as its first real navigation
    // decides (see platform/window_openings.h).
    static Result<std::shared_ptr<Window>> create_for_page(const WindowSpec& o,
                                                           const WebViewSetup& setup,
                                                           WindowObserver* observer,
                                                           Window& opener);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const;
    bool alive() const;
    // Pre: main thread. Runs `work` on the main thread once the window has
    // drawn its first frame: start-up work that draws nothing waits for it.
    // Soon when the window is hidden, gone, or not drawn within a second.
    void after_first_frame(std::function<void()> work);

    // Presentation operations of the application shell.
    Result<void> unminimize();
    Result<void> show();
    Result<void> hide();
    // Shows a hidden window minimised: in the task bar, not in front.
    Result<void> show_minimized();
    Result<void> set_focus();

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
    // Keeps the window above `parent` (null: no parent).
    Result<void> set_parent(Window* parent);

    // Window state and decorations.
    Result<void> set_enabled(bool enabled);
    Result<void> set_resizable(bool resizable);
    // The window manager is asked to offer (or not) the maximize, minimize
    // and close actions; maximize() and minimize() stay available to code.
    Result<void> set_maximizable(bool maximizable);
    Result<void> set_minimizable(bool minimizable);
    Result<void> set_closable(bool closable);
    Result<void> set_decorations(bool decorations);
    Result<void> set_always_on_top(bool on_top);
    Result<void> set_always_on_bottom(bool on_bottom);
    Result<void> set_focusable(bool focusable);
    Result<void> set_skip_taskbar(bool skip);
    Result<void> set_visible_on_all_workspaces(bool visible);
    // Null asks for no attention any more.
    Result<void> request_user_attention(std::optional<Attention> attention);

    // Geometry, in logical pixels (physical = logical * scale_factor()).
    Result<void> set_size(LogicalSize size);
    Result<void> set_position(LogicalPosition position);
    // The limits the window manager keeps the window's size in; an absent
    // limit is no limit.
    struct SizeLimits {
        std::optional<double> min_width;
        std::optional<double> min_height;
        std::optional<double> max_width;
        std::optional<double> max_height;
    };
    Result<void> set_size_limits(SizeLimits limits);
    SizeLimits size_limits() const;

    // Colour behind the window's content; null returns to the theme's.
    Result<void> set_background_color(std::optional<Color> color);
    // The theme the window asks for; null follows the system.
    Result<void> set_theme(std::optional<Theme> theme);
    Theme theme() const;

    // The pointer over the window. `css_name` is a CSS cursor name
    // ("pointer", "ew-resize").
    Result<void> set_cursor_icon(std::string_view css_name);
    Result<void> set_cursor_visible(bool visible);
    // Confines the pointer to the window (a pointer grab) or lets it go.
    Result<void> set_cursor_grab(bool grab);
    // Moves the pointer to `position` in the window's content area.
    Result<void> set_cursor_position(LogicalPosition position);
    // Lets pointer events pass through the window to what is below it.
    Result<void> set_ignore_cursor_events(bool ignore);
    // Hand the pointer to the window manager for a move or a resize that
    // follows it until the button is released.
    Result<void> start_dragging();
    Result<void> start_resize_dragging(ResizeEdge edge);
    // Shows `menu` (a Menu or Submenu) as the window's menu bar, with its
    // shortcuts active while the window has the focus; null removes it.
    Result<void> set_menu_bar(std::shared_ptr<MenuItem> menu);
    std::shared_ptr<MenuItem> menu_bar() const;
    // Opens `menu` as a context menu at `at` (inside the window, physical
    // pixels from its top-left corner), or at the pointer when absent.
    Result<void> popup_menu(std::shared_ptr<MenuItem> menu, std::optional<PhysicalPosition> at);
    // Opens the find bar over the page (or focuses it, its text selected):
    // it searches the page as the user types and shows the number of
    // matches; Enter and Ctrl+G go to the next match, with Shift to the
    // previous; Escape closes it and gives the keyboard back to the page.
    Result<void> show_find_bar();

    std::string title() const;
    bool is_visible() const;
    bool is_minimized() const;
    bool is_maximized() const;
    bool is_fullscreen() const;
    bool is_focused() const;
    bool is_resizable() const;
    bool is_decorated() const;
    bool is_maximizable() const;
    bool is_minimizable() const;
    bool is_closable() const;
    bool is_enabled() const;
    bool is_always_on_top() const;
    double scale_factor() const;
    PhysicalSize inner_size() const;
    PhysicalSize outer_size() const;
    PhysicalPosition inner_position() const;
    PhysicalPosition outer_position() const;
    std::optional<Monitor> current_monitor() const;

    // The webview the window hosts; it lives as long as the window.
    Webview& webview() { return m_webview; }
    const Webview& webview() const { return m_webview; }

    struct Native;
    Native& native() { return *m_native; }

  private:
    friend class Webview;
    explicit Window(std::unique_ptr<Native> native);
    static Result<std::shared_ptr<Window>> make(const WindowSpec& o, WindowObserver* observer);
    std::unique_ptr<Native> m_native;
    Webview m_webview;
};

}  // namespace lv::platform
