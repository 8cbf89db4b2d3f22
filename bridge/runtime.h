#pragma once

// The runtime as the bridge, its commands and the extensions see it: a few
// small services that runtime/ implements. Nothing here knows how windows are
// made or how the event loop runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/error.h"
#include "base/thread_pool.h"
#include "base/url.h"
#include "bridge/channel.h"
#include "bridge/event.h"
#include "bridge/event_registry.h"
#include "bridge/resources.h"
#include "config/context.h"
#include "platform/menu.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace lv::bridge {

class Runtime;
class Extension;
class PageHub;

// The presentation requests that the application makes of a window.
enum class WindowRequest { Unminimize, Show, Hide, SetFocus, Minimize };

// Every window of this shell holds exactly one webview, made with it and
// labelled as the window: the page a call comes from is named by its window's
// label, and window and webview commands address the same thing. A platform
// with several webviews per window changes this one function and the
// commands that then tell them apart.
inline const std::string& webview_label_of(const std::string& window_label) {
    return window_label;
}

// The open windows, by label (a window and its webview share the label).
class Windows {
  public:
    virtual ~Windows() = default;

    // Main thread. The window with this label, or null.
    virtual platform::Window* find(std::string_view label) const = 0;
    // Main thread. Labels of the open windows, in creation order.
    virtual std::vector<std::string> labels() const = 0;
    // Main thread. Creates a window from a window record; fails on a label in
    // use or a parent that is not open.
    virtual Result<platform::Window*> create(const config::WindowOptions& options) = 0;

    // Any thread. Carries out a request on the window `label` on the main
    // thread: at once when called there, otherwise queued behind earlier
    // requests. Nobody waits for it: a window that is gone by then makes it a
    // no-op, and a failure is logged.
    virtual void request(const std::string& label, WindowRequest request) = 0;
    virtual void navigate(const std::string& label, std::string url) = 0;

    // Main thread. Whether the window `label` is one that a page opened
    // (window.open, a link with target=_blank): such windows close as a
    // browser's do, and the pages in them get no commands beyond what the
    // tables grant their label.
    virtual bool opened_by_page(std::string_view label) const = 0;
};

// Events between the runtime and the pages.
class Events {
  public:
    // The handler of one of the runtime's own listeners gets the payload as
    // JSON text; it runs on the thread that raises the event.
    using Handler = std::function<void(const std::string& payload)>;

    virtual ~Events() = default;

    // Any thread. Subscribes a listener of the runtime itself; returns its
    // event id (from the same counter as page listeners).
    virtual uint32_t listen(std::string event, EventTarget target, Handler handler) = 0;
    virtual void unlisten(uint32_t event_id) = 0;
    // Any thread. Raises `event` for every listener (emit) or for the
    // listeners that `target` reaches (emit_to): page listeners first, then
    // the runtime's own, synchronously on this thread.
    virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
    virtual Result<void> emit_to(const EventTarget& target, std::string_view event,
                                 const Json& payload) = 0;
    // Who listens to what.
    virtual EventRegistry& registry() = 0;
};

// The application menu and the tray icons.
class Menus {
  public:
    // A menu event carries the id of the item the user chose. Predefined items
    // raise none: the runtime carries out their standard action instead.
    using MenuEventHandler = std::function<void(Runtime&, const std::string& id)>;
    using TrayEventHandler =
        std::function<void(Runtime&, platform::TrayIcon&, const platform::TrayEvent&)>;

    virtual ~Menus() = default;

    // Main thread. The application menu, shown as the menu bar of every
    // window; null when there is none.
    virtual std::shared_ptr<platform::Menu> app_menu() const = 0;
    // Main thread. Makes `menu` (a Menu, or null) the application menu and
    // returns the previous one.
    virtual Result<std::shared_ptr<platform::Menu>> set_app_menu(
        std::shared_ptr<platform::Menu> menu) = 0;
    // Main thread. Adds a receiver of the menu events of every menu of the
    // application (menu bars, context menus, tray menus), called from inside
    // the event loop.
    virtual void on_menu_event(MenuEventHandler handler) = 0;
    // Main thread. Creates a tray icon kept until the exit clean-up or
    // remove_tray. Its events reach `on_event` from inside the event loop.
    // Fails on an id already in use, or as TrayIcon::create.
    virtual Result<std::shared_ptr<platform::TrayIcon>> add_tray(platform::TrayOptions options,
                                                                 TrayEventHandler on_event) = 0;
    // Main thread. The tray icon with this id, or null.
    virtual std::shared_ptr<platform::TrayIcon> tray(std::string_view id) const = 0;
    // Main thread. Drops the tray icon with this id; it leaves the tray unless
    // someone else still holds it. Returns it, or null.
    virtual std::shared_ptr<platform::TrayIcon> remove_tray(std::string_view id) = 0;
};

// Exit and restart of the process.
class Lifecycle {
  public:
    virtual ~Lifecycle() = default;

    // Any thread. Asks the event loop to end with `code`.
    virtual void exit(int code) = 0;
    // Any thread. The user's Quit (the menus, the tray): every window's page
    // is asked first, as a browser asks before it quits; the application
    // ends with status 0 unless the user keeps a page that asks (its
    // beforeunload), which cancels the quit.
    virtual void quit() = 0;
    // Any thread. Ends the application and starts it anew.
    virtual void restart() = 0;
    // The canonical path of the running executable, taken at start; empty
    // when it could not be determined.
    virtual const std::string& executable_path() const = 0;
    virtual void set_restart_on_exit() = 0;
    virtual bool restart_on_exit() const = 0;
};

// Requests of the system to open URLs (deep links).
class OpenUrls {
  public:
    // The handler gets the URLs of one request, as the system gave them.
    using Handler = std::function<void(const std::vector<std::string>& urls)>;

    virtual ~OpenUrls() = default;

    // Main thread, while the runtime is built. Subscribes to the requests.
    virtual void subscribe(Handler handler) = 0;
    // Any thread. The system asks the application to open `urls`. The
    // handlers run on the main thread, in request order; a request made before
    // the setup hook has run waits until it has.
    virtual void open(std::vector<std::string> urls) = 0;
};

// What the bridge needs to answer pages: the invoke key, the local origin and
// the per-webview tables.
class PageAccess {
  public:
    virtual ~PageAccess() = default;

    // The key every page request must carry; never logged or shown.
    virtual const std::string& invoke_key() const = 0;
    // The URL whose origin counts as local ("shell://localhost" here).
    virtual const Url& app_url() const = 0;
    // Custom schemes the application or its extensions registered.
    virtual const std::set<std::string, std::less<>>& custom_schemes() const = 0;
    // The page side: scripts into pages, channel data kept for them.
    virtual PageHub& hub() = 0;
    // Any thread. The resource table of webview `label`; a webview that is
    // gone gets an empty table of its own that nobody keeps.
    virtual std::shared_ptr<ResourceTable> resources(const std::string& label) = 0;
    // A channel to callback `callback_id` of the page in webview `label`.
    virtual Channel channel(const std::string& label, uint32_t callback_id) = 0;
};

// The runtime: its services, the configuration and the extensions, for the
// life of the process.
class Runtime {
  public:
    virtual ~Runtime() = default;

    virtual const config::Context& context() const = 0;
    // Worker threads for command bodies and long-running extension tasks.
    virtual ThreadPool& workers() = 0;
    // The extension registered under `name`, or null.
    virtual Extension* extension(std::string_view name) const = 0;

    virtual Windows& windows() = 0;
    virtual const Windows& windows() const = 0;
    virtual Events& events() = 0;
    virtual Menus& menus() = 0;
    virtual Lifecycle& lifecycle() = 0;
    virtual OpenUrls& open_urls() = 0;
    virtual PageAccess& pages() = 0;

    // Shared state of extensions, looked up by type.
    template <class T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(m_state_mutex);
        m_states[std::type_index(typeid(T))] = std::move(state);
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(m_state_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    // Stops the process when the state was never managed.
    template <class T>
    std::shared_ptr<T> state() const {
        auto s = try_state<T>();
        if (!s)
            missing_state(typeid(T));
        return s;
    }

    // The operating-system name the page scripts see ("linux", "macos").
    static const char* os_name();

  private:
    [[noreturn]] static void missing_state(const std::type_info& type);

    mutable std::mutex m_state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;
};

}  // namespace lv::bridge
