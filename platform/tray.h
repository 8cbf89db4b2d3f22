#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/menu.h"
#include "platform/types.h"

namespace lv::platform {

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayRect {
    PhysicalPosition position;
    PhysicalSize size;
};

// What happened at a tray icon. `button` is meaningful for clicks and double
// clicks, `button_state` for clicks only.
struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    std::string id;             // the tray icon's id
    PhysicalPosition position;  // of the pointer, on the screen
    TrayRect rect;              // of the icon, where the host tells it
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
};

std::string_view to_string(TrayEvent::Kind kind);    // "Click", "DoubleClick", ...
std::string_view to_string(MouseButton button);      // "Left", "Right", "Middle"
std::string_view to_string(MouseButtonState state);  // "Up", "Down"

struct TrayOptions {
    std::string id;                  // empty: a generated id
    std::shared_ptr<MenuItem> menu;  // a Menu or Submenu, or none
    std::optional<Image> icon;
    std::optional<std::string> tooltip;
    // Text beside the icon where the desktop shows one.
    std::optional<std::string> title;
    // Kept for the page commands; icons are shown in their own colours here.
    bool icon_as_template = false;
    // Open the menu on a left click instead of raising the click alone.
    bool show_menu_on_left_click = true;
    // Kept for the page commands; no icon files are ever written here.
    std::optional<std::string> temp_dir_path;
};

// A status icon in the desktop's tray, with a menu and click events.
//
// Linux: a StatusNotifierItem on the session bus, with its menu exported
// over the dbusmenu protocol; where no StatusNotifierWatcher runs (or none is
// reachable, or it has no host that shows items) an XEmbed status icon
// stands in, and is dropped again once a watcher with a host takes the item.
//
// Threads: main thread only. Events come on the main thread, from inside the
// event loop. The icon disappears when the object is destroyed.
class TrayIcon {
  public:
    using EventHandler = std::function<void(const TrayEvent&)>;

    // Fails when the icon data does not match its size or the menu is not a
    // Menu or Submenu.
    static Result<std::shared_ptr<TrayIcon>> create(TrayOptions options, EventHandler on_event);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    const std::string& id() const;
    std::shared_ptr<MenuItem> menu() const;
    // Whether a tray host shows the icon now: a StatusNotifierWatcher with a
    // registered host took it, or an XEmbed tray embedded its stand-in.
    bool is_shown() const;

    Result<void> set_icon(std::optional<Image> icon);
    Result<void> set_menu(std::shared_ptr<MenuItem> menu);
    Result<void> set_tooltip(std::optional<std::string> tooltip);
    Result<void> set_title(std::optional<std::string> title);
    Result<void> set_visible(bool visible);
    Result<void> set_icon_as_template(bool as_template);
    Result<void> set_show_menu_on_left_click(bool on_left);
    Result<void> set_temp_dir_path(std::optional<std::string> path);

    struct Native;

  private:
    explicit TrayIcon(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

// Whether any tray icon of the process is shown by a tray host now; without
// one, a hidden window could not be brought back. Main thread only.
bool any_tray_icon_shown();
// Calls `handler` (main thread) whenever any_tray_icon_shown() changes while
// the icons live: a tray host appeared or went away. One handler; a later
// call replaces it.
void on_tray_presence_change(std::function<void(bool shown)> handler);

}  // namespace lv::platform
