#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/types.h"

namespace lv::platform {

class Window;

// Settings of the webview that a window hosts, beside the window's own.
struct WebViewSetup {
    // Scripts run in the main frame at document start, on every page load,
    // before the page's own scripts, in this order.
    std::vector<std::string> init_scripts;
    // Give pages `window.ipc`, the script-message channel `ipc`; it is
    // defined before the init scripts run.
    bool ipc_channel = true;
    // A message longer than this many characters reaches the observer cut
    // to one character more, so that the observer can still refuse it as
    // too long while no more than that travels or is held.
    size_t max_message_chars = SIZE_MAX;
};

// The webview of a window (Window::webview()): the page it shows and where it
// sits in the window. Its events reach the window's observer.
//
// Threads and failures as for Window: main thread only; once the window is
// destroyed operations fail with "window not found" and queries answer with
// an empty value.
class Webview {
  public:
    Webview(const Webview&) = delete;
    Webview& operator=(const Webview&) = delete;

    Result<void> navigate(std::string_view url);
    // Shows `html` as the document at `url`: of that origin and with that
    // base, in place of what the webview shows.
    Result<void> load_html(std::string_view html, std::string_view url);
    // The URL of the page shown.
    std::string url() const;
    // Runs `script` in the page's main frame; fire and forget.
    Result<void> evaluate_script(std::string_view script);
    // Runs an editing command (copy, cut, paste, select all, undo, redo) on
    // the page's focused element.
    Result<void> execute_editing_command(std::string_view command);

    // Whether the webview's web process answers the webview.
    bool is_web_process_responsive() const;
    // Ends the webview's web process; on_web_process_ended follows.
    Result<void> terminate_web_process();

    // Position in the window's content area and size, in physical pixels.
    PhysicalPosition position() const;
    PhysicalSize size() const;
    Result<void> set_visible(bool visible);
    Result<void> focus();
    // 1 is 100 %.
    Result<void> set_zoom(double zoom);
    // Colour shown where the page draws nothing; null returns to white.
    Result<void> set_background_color(std::optional<Color> color);
    // The webview fills the window unless given a size or position of its
    // own; auto-resize returns it to filling the window, and turning it off
    // keeps the current bounds.
    Result<void> set_size(LogicalSize size);
    Result<void> set_position(LogicalPosition position);
    Result<void> set_auto_resize(bool auto_resize);

    // Opens the print dialog for the page; printing follows the user's
    // answer without blocking the event loop.
    Result<void> print();
    // Asks the page whether it may go, as a browser does before it quits:
    // its beforeunload handlers run, and where one asks, the user chooses
    // between staying and leaving. `answer` runs once, on the main thread:
    // true when the page may go (no handler asked, the user chose to leave,
    // the page has no live process or does not answer within seconds), false
    // when the user chose to stay. A webview not made yet answers true at
    // once. The page stays as it is either way.
    void ask_to_leave(std::function<void(bool leave)> answer);
    // Removes every kind of website data of the webview's data store (shared
    // by all windows); `done` runs on the main thread when it is finished.
    void clear_browsing_data(std::function<void(Result<void>)> done);

  private:
    friend class Window;
    explicit Webview(Window& window) : m_window(window) {}
    Window& m_window;
};

}  // namespace lv::platform
