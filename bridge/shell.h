#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
#include "bridge/extension.h"
#include "bridge/resources.h"
#include "config/context.h"
#include "platform/menu.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace lv::bridge {

class Shell;
class PageHub;
class BridgeScripts;

struct WindowEvent {
    enum class Kind {
        CloseRequested,
        Destroyed,
        Resized,
        Moved,
        Focused,
        Blurred,
        ScaleChanged,
        ThemeChanged,
        DragEnter,
        DragOver,
        DragDrop,
        DragLeave,
    };
    Kind kind;
    // CloseRequested only: a hook sets it to keep the window.
    bool close_prevented = false;
};

using SetupHook = std::function<Result<void>(Shell&)>;
using WindowEventHook = std::function<void(Shell&, const std::string& label, WindowEvent&)>;
// Builds the page shown in place of one the main frame could not load.
using LoadErrorPage = std::function<std::optional<std::string>(
    std::string_view label, std::string_view url, std::string_view error)>;

// Why the page of a webview is gone with the process that ran it.
enum class WebProcessEnd { Crashed, OutOfMemory, Unresponsive };
// Builds the page shown in place of one whose web process ended (`url` was
// its address); nothing leaves the webview blank.
using WebProcessEndPage = std::function<std::optional<std::string>(
    std::string_view label, std::string_view url, WebProcessEnd why)>;

// Makes the application menu while the shell is built; the shell's default
// menu is used when the builder has none.
using MenuProducer = std::function<Result<std::shared_ptr<platform::Menu>>(Shell&)>;

// The presentation requests that the application makes of a window.
enum class WindowRequest { Unminimize, Show, Hide, SetFocus, Minimize };

// Collects what the shell is built from. The extension list keeps
// registration order; registering a name again removes the earlier entry and
// appends the new one.
class ShellBuilder {
  public:
    ShellBuilder& extension(std::unique_ptr<Extension> extension);
    ShellBuilder& setup(SetupHook hook);
    ShellBuilder& on_window_event(WindowEventHook hook);
    ShellBuilder& on_load_failed(LoadErrorPage page);
    ShellBuilder& on_web_process_ended(WebProcessEndPage page);
    ShellBuilder& menu(MenuProducer producer);

    const std::vector<std::unique_ptr<Extension>>& extensions() const { return m_extensions; }

    // Main thread. Creates the event loop and initialises the extensions in
    // list order. The error text is the failure's message.
    Result<std::unique_ptr<Shell>> build(config::Context context);

  private:
    std::vector<std::unique_ptr<Extension>> m_extensions;
    SetupHook m_setup = [](Shell&) -> Result<void> { return {}; };
    std::vector<WindowEventHook> m_window_hooks;
    LoadErrorPage m_load_error_page;
    WebProcessEndPage m_web_process_end_page;
    MenuProducer m_menu;
};

// The webview shell: owns the windows, the extensions and the event loop for
// the life of the process. The application looks windows up by label and
// keeps no handles of its own.
class Shell : private platform::WindowObserver {
  public:
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const config::Context& context() const { return *m_context; }

    // Main thread. Runs the event loop: creates the configured windows, runs
    // the setup hook, then serves events until an exit is requested. Returns
    // the exit status after the exit event and the clean-up; with a restart
    // requested it starts the new instance instead and does not return.
    int run();

    // Any thread. Asks the event loop to end with `code`.
    void exit(int code);
    // Any thread. Ends the application and starts it anew.
    void restart();

    // Any thread. Carries out a request on the window `label` on the main
    // thread: at once when called there, otherwise queued behind earlier
    // requests. From another thread the result only says whether the request
    // was queued; a window that is gone by then makes the request a no-op.
    Result<void> request(const std::string& label, WindowRequest request);
    Result<void> navigate(const std::string& label, std::string url);

    // Main thread. The window with this label, or null.
    platform::Window* window(std::string_view label) const;
    // Main thread. Labels of the open windows, in creation order.
    std::vector<std::string> window_labels() const;
    // Main thread. Creates a window from a window record.
    Result<platform::Window*> create_window(const platform::WindowOptions& options);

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

    Extension* extension(std::string_view name) const;

    // --- Events -----------------------------------------------------------
    // The handler of one of the shell's own listeners gets the payload as JSON
    // text; it runs on the thread that raises the event.
    using EventHandler = std::function<void(const std::string& payload)>;

    // Any thread. Subscribes a listener of the shell itself; returns its
    // event id (from the same counter as page listeners).
    uint32_t listen(std::string event, EventTarget target, EventHandler handler);
    void unlisten(uint32_t event_id);
    // Any thread. Raises `event` for every listener (emit) or for the
    // listeners that `target` reaches (emit_to): page listeners first, then
    // the shell's own, synchronously on this thread.
    Result<void> emit(std::string_view event, const Json& payload);
    Result<void> emit_to(const EventTarget& target, std::string_view event, const Json& payload);

    EventRegistry& events() { return m_events; }

    // --- Requests of the system to open URLs ------------------------------
    // The handler gets the URLs of one request, as the system gave them.
    using OpenUrlsHandler = std::function<void(const std::vector<std::string>& urls)>;
    // Main thread, while the shell is built. Subscribes to the requests.
    void on_open_urls(OpenUrlsHandler handler);
    // Any thread. The system asks the application to open `urls`. The
    // handlers run on the main thread, in request order; a request made before
    // the setup hook has run waits until it has.
    void open_urls(std::vector<std::string> urls);

    PageHub& pages() { return *m_pages; }

    // --- Bridge -----------------------------------------------------------
    // The key every page request must carry; never logged or shown.
    const std::string& invoke_key() const { return m_invoke_key; }
    // The URL whose origin counts as local ("shell://localhost" here).
    const Url& app_url() const { return *m_app_url; }
    // Custom schemes the application or its extensions registered.
    const std::set<std::string, std::less<>>& custom_schemes() const { return m_custom_schemes; }
    // The operating-system name the page scripts see ("linux", "macos").
    static const char* os_name();

    // --- Pages ------------------------------------------------------------
    // Any thread. The resource table of webview `label`; a webview that is
    // gone gets an empty table of its own that nobody keeps.
    std::shared_ptr<ResourceTable> resources(const std::string& label);
    // A channel to callback `callback_id` of the page in webview `label`.
    Channel channel(const std::string& label, uint32_t callback_id);
    // Worker threads for command bodies and long-running extension tasks.
    ThreadPool& workers();

    // --- Menus and tray -----------------------------------------------------
    // A menu event carries the id of the item the user chose. Predefined items
    // raise none: the shell carries out their standard action instead.
    using MenuEventHandler = std::function<void(Shell&, const std::string& id)>;
    using TrayEventHandler =
        std::function<void(Shell&, platform::TrayIcon&, const platform::TrayEvent&)>;

    // Main thread. The application menu, shown as the menu bar of every window
    // the shell shows; null when there is none.
    std::shared_ptr<platform::Menu> app_menu() const { return m_app_menu; }
    // Main thread. Makes `menu` (a Menu, or null) the application menu and
    // returns the previous one.
    Result<std::shared_ptr<platform::Menu>> set_app_menu(std::shared_ptr<platform::Menu> menu);
    // Main thread. Adds a receiver of the menu events of every menu of the
    // application (menu bars, context menus, tray menus), called from inside
    // the event loop.
    void on_menu_event(MenuEventHandler handler);
    // Main thread. Creates a tray icon that the shell keeps until the exit
    // clean-up or remove_tray. Its events reach `on_event` from inside the
    // event loop. Fails on an id already in use, or as TrayIcon::create.
    Result<std::shared_ptr<platform::TrayIcon>> add_tray(platform::TrayOptions options,
                                                         TrayEventHandler on_event);
    // Main thread. The tray icon with this id, or null.
    std::shared_ptr<platform::TrayIcon> tray(std::string_view id) const;
    // Main thread. Drops the tray icon with this id; it leaves the tray unless
    // someone else still holds it. Returns it, or null.
    std::shared_ptr<platform::TrayIcon> remove_tray(std::string_view id);

    // The canonical path of the running executable, taken at start; empty
    // when it could not be determined.
    const std::string& executable_path() const { return m_executable_path; }
    void set_restart_on_exit() { m_restart = true; }
    bool restart_on_exit() const { return m_restart; }

  private:
    friend class ShellBuilder;
    Shell() = default;

    [[noreturn]] static void missing_state(const std::type_info& type);
    std::string resolve_url(const platform::WindowUrl& url) const;
    void on_ready();
    void clean_up();
    void dispatch_open_urls(const std::vector<std::string>& urls);

    // platform::WindowObserver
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
    void window_event(const std::string& label, WindowEvent::Kind kind, std::string_view name,
                      const Json& payload, bool to_any_label = false);
    std::optional<std::string> on_load_failed(platform::Window& window, std::string_view url,
                                              std::string_view error) override;
    void on_web_process_ended(platform::Window& window, platform::WebProcessEnd end,
                              std::string_view url) override;
    void on_web_process_responsive(platform::Window& window, bool responsive) override;
    void dispatch_window_event(const std::string& label, WindowEvent& event);

    // Menus and tray (shell_menus.cpp).
    Result<void> install_menus(const MenuProducer& producer);
    void clean_up_menus();
    void on_menu_activated(const std::shared_ptr<platform::MenuItem>& item);
    void run_standard_action(const platform::MenuItem& item);
    // The window that has the keyboard focus, or null.
    platform::Window* key_window() const;

    std::shared_ptr<const config::Context> m_context;
    std::vector<std::unique_ptr<Extension>> m_extensions;
    // By name, the first of each name; fixed once built (every call looks up
    // its extension here).
    std::map<std::string, Extension*, std::less<>> m_extension_index;
    SetupHook m_setup;
    std::vector<WindowEventHook> m_window_hooks;
    LoadErrorPage m_load_error_page;
    WebProcessEndPage m_web_process_end_page;

    std::vector<std::shared_ptr<platform::Window>> m_windows;  // main thread only
    // Web processes that stopped answering (main thread only): the webview's
    // label and the count that tells a later stall from this one; and the
    // webviews whose process the shell ended for not answering.
    std::map<std::string, uint64_t, std::less<>> m_stalls;
    uint64_t m_stall_count = 0;
    std::set<std::string, std::less<>> m_ended_stalled;
    // Lets tasks queued for later find out whether the shell is still there.
    std::shared_ptr<bool> m_lifetime = std::make_shared<bool>(true);

    mutable std::mutex m_state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;

    std::string m_executable_path;
    std::atomic<bool> m_restart{false};

    std::vector<OpenUrlsHandler> m_open_urls_handlers;  // fixed once built
    std::mutex m_open_urls_mutex;
    bool m_set_up = false;
    std::vector<std::vector<std::string>> m_held_open_urls;

    std::shared_ptr<PageHub> m_pages;
    std::string m_invoke_key;
    std::optional<Url> m_app_url;
    std::set<std::string, std::less<>> m_custom_schemes;
    std::unique_ptr<BridgeScripts> m_scripts;
    EventRegistry m_events;
    std::unique_ptr<ThreadPool> m_workers;
    std::mutex m_resources_mutex;
    std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> m_resources;

    // Menus and tray: main thread only.
    std::shared_ptr<platform::Menu> m_app_menu;
    std::vector<MenuEventHandler> m_menu_handlers;
    std::vector<std::shared_ptr<platform::TrayIcon>> m_trays;
};

// Writes `message` and a line feed to standard error and ends the process.
[[noreturn]] void fatal(std::string_view message);

}  // namespace lv::bridge
