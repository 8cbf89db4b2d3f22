/*
 * Builds and runs the application shell, the object that owns the windows, extensions, worker pool
 * and event listeners. ShellBuilder collects hooks and extensions, and build() moves them into a
 * Shell and prepares the event loop, URL schemes and extensions. run() then blocks in the event
 * loop, where on_ready() opens the configured windows and calls the setup hook, and cleans up
 * after the loop has ended. Window callbacks such as resize or focus become named events for pages
 * and shell listeners, then reach the window hooks. Much of the state is keyed by window label and
 * has to be dropped when that window is destroyed.
 */
#include "bridge/shell.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "base/random.h"
#include "base/z85.h"
#include "bridge/commands/core.h"
#include "bridge/dispatch.h"
#include "bridge/page_hub.h"
#include "bridge/process.h"
#include "bridge/scripts.h"
#include "config/assets.h"
#include "platform/event_loop.h"
#include "platform/scheme.h"
#include "platform/web_data.h"

namespace lv::bridge {
namespace {

std::string demangle(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, so it has to be released with free(), which
    // also accepts the null pointer of a failed call. On failure the raw type name is used
    // instead.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type.name();
    std::free(name);
    return out;
}

// The path of a request URL such as "shell://localhost/a/b?x#y": "/a/b".
std::string_view url_path(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return "/";
    const auto path_start = url.find('/', scheme_end + 3);
    if (path_start == std::string_view::npos)
        return "/";
    auto path = url.substr(path_start);
    // Without a query or fragment, find_first_of() gives npos and substr() keeps the whole path.
    path = path.substr(0, path.find_first_of("?#"));
    return path;
}

}  // namespace

// Ends the process without running destructors or atexit handlers. Streams would then lose their
// buffered output, which is why all of them are flushed by hand first.
[[noreturn]] void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(nullptr);
    std::_Exit(1);
}

// ---------------------------------------------------------------------------
// ShellBuilder

ShellBuilder& ShellBuilder::extension(std::unique_ptr<Extension> extension) {
    // A later extension replaces an earlier one of the same name and takes its place at the end of
    // the list, which is also the order of initialization. The name is read before the pointer is
    // moved away.
    const auto name = extension->name();
    std::erase_if(m_extensions, [&](const auto& e) { return e->name() == name; });
    m_extensions.push_back(std::move(extension));
    return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

ShellBuilder& ShellBuilder::on_window_event(WindowEventHook hook) {
    // Window hooks add up and run in the order they were added, whereas the setup, menu and error
    // page setters keep only the last value given.
    m_window_hooks.push_back(std::move(hook));
    return *this;
}

ShellBuilder& ShellBuilder::on_load_failed(LoadErrorPage page) {
    m_load_error_page = std::move(page);
    return *this;
}

ShellBuilder& ShellBuilder::on_web_process_ended(WebProcessEndPage page) {
    m_web_process_end_page = std::move(page);
    return *this;
}

ShellBuilder& ShellBuilder::menu(MenuProducer producer) {
    m_menu = std::move(producer);
    return *this;
}

// Moves the builder's hooks and extensions into the new shell, so one builder serves for one
// build. The order matters: the event loop is initialized before the schemes are registered, and
// the context, key and scripts are in place before extensions are initialized.
Result<std::unique_ptr<Shell>> ShellBuilder::build(config::Context context) {
    std::unique_ptr<Shell> shell(new Shell());
    shell->m_pages = std::make_shared<PageHub>(*shell);
    // hardware_concurrency() may return 0 when the number is unknown; the lower bound gives at
    // least four workers in that case too.
    shell->m_workers =
        std::make_unique<ThreadPool>(std::max(4u, std::thread::hardware_concurrency()));
    shell->m_context = std::make_shared<const config::Context>(std::move(context));
    shell->m_extensions = std::move(m_extensions);
    shell->m_setup = std::move(m_setup);
    shell->m_window_hooks = std::move(m_window_hooks);
    shell->m_load_error_page = std::move(m_load_error_page);
    shell->m_web_process_end_page = std::move(m_web_process_end_page);
    shell->m_executable_path = current_executable_path();

    if (auto loop = platform::EventLoop::init(); !loop) {
        return std::unexpected(loop.error());
    }
    // Website data lives with the application's other data, named by its
    // identifier; nothing is created before the first window.
    if (const auto& id = shell->m_context->config.identity.identifier; !id.empty()) {
        platform::set_web_data_location(platform::web_data_location(id));
    }

    // One invoke key per run, made before any window exists.
    uint8_t key[16];
    random_bytes(key);
    // Z85 turns each group of four bytes into five characters, so these 16 bytes fit without
    // padding and give a key of 20 characters. The result can therefore be dereferenced without a
    // check.
    shell->m_invoke_key = *z85_encode(key);
    shell->m_app_url = *Url::parse("shell://localhost");
    shell->m_scripts = std::make_unique<BridgeScripts>(BridgeScripts::Settings{
        .os_name = Shell::os_name(),
        .invoke_key = shell->m_invoke_key,
        .freeze_prototype = shell->m_context->config.app.freeze_prototype,
    });

    // The handler gets a bare pointer because it must not own the shell; it may only be called
    // while the shell exists.
    Shell* raw = shell.get();
    platform::register_scheme(
        "ipc", {.cors_enabled = true, .secure = true, .max_body_bytes = kMaxRawBodyBytes},
        [raw](platform::SchemeRequest request,
              std::unique_ptr<platform::SchemeResponder> responder) {
            handle_scheme_request(*raw, std::move(request), std::move(responder));
        });

    // The shell's own local origin: every path answers from the asset table.
    auto context_ref = shell->m_context;
    platform::register_scheme("shell", {.cors_enabled = false, .secure = true},
                              [context_ref](platform::SchemeRequest request,
                                            std::unique_ptr<platform::SchemeResponder> r) {
                                  // Only the path selects the asset; host, query and fragment play
                                  // no part. A failed lookup is answered with status 404 and the
                                  // error message as plain text.
                                  auto asset = config::serve_asset(context_ref->assets,
                                                                   url_path(request.url));
                                  if (!asset) {
                                      r->respond({.status = 404,
                                                  .headers = {{"Content-Type", "text/plain"}},
                                                  .body = asset.error().message});
                                      return;
                                  }
                                  r->respond({.status = 200,
                                              .headers = {{"Content-Type", asset->mime_type}},
                                              .body = std::move(asset->bytes)});
                              });

    // --- Menus and tray: the application menu, before the core extensions.
    if (auto menus = shell->install_menus(m_menu); !menus) {
        return std::unexpected(menus.error());
    }

    // Core extensions come after the application's own. As emplace() keeps an existing entry, a
    // name used by both leads extension() to the application's one, though both stay in the list
    // and are initialized.
    for (auto& core : core_extensions(Shell::os_name())) {
        shell->m_extensions.push_back(std::move(core));
    }
    // The index is complete before the first initialize() call, so an extension can look up
    // another one while it starts, even one that has not been initialized yet.
    for (const auto& extension : shell->m_extensions)
        shell->m_extension_index.emplace(extension->name(), extension.get());

    const auto& plugins = shell->m_context->config.plugins;
    for (size_t i = 0; i < shell->m_extensions.size(); ++i) {
        auto& extension = shell->m_extensions[i];
        const auto name = extension->name();
        // An extension without an entry in the configuration gets a null JSON value as its
        // settings, not an error.
        const Json settings = plugins.contains(name) ? plugins.at(name) : Json();
        // If the extension at index 2 fails, on_exit() is called for those at 0 and 1, but not for
        // the failed one or those after it.
        if (auto ok = extension->initialize(*shell, settings); !ok) {
            // Start-up ends here: the extensions set up so far stop their
            // work (and the worker pool can then be joined).
            for (size_t j = 0; j < i; ++j)
                shell->m_extensions[j]->on_exit(*shell);
            return std::unexpected(ok.error());
        }
    }
    return shell;
}

// ---------------------------------------------------------------------------
// Shell

// --- Menus and tray: no menu activation may reach a shell that is gone.
Shell::~Shell() {
    clean_up_menus();
}

const char* Shell::os_name() {
#if defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

ThreadPool& Shell::workers() {
    return *m_workers;
}

// An unknown label gets a fresh, empty table that is not stored, so callers need no null check.
// Anything put into it is seen by that caller alone and goes away with the last reference to it.
// The map itself is only changed under the same lock.
std::shared_ptr<ResourceTable> Shell::resources(const std::string& label) {
    std::lock_guard lock(m_resources_mutex);
    auto it = m_resources.find(label);
    if (it != m_resources.end())
        return it->second;
    return std::make_shared<ResourceTable>();
}

Channel Shell::channel(const std::string& label, uint32_t callback_id) {
    return Channel(m_pages, label, callback_id);
}

uint32_t Shell::listen(std::string event, EventTarget target, EventHandler handler) {
    return m_events.add_shell_listener(std::move(event), std::move(target), std::move(handler));
}

void Shell::unlisten(uint32_t event_id) {
    m_events.remove_shell_listener(event_id);
}

Result<void> Shell::emit(std::string_view event, const Json& payload) {
    return emit_to(EventTarget::any(), event, payload);
}

Result<void> Shell::emit_to(const EventTarget& target, std::string_view event,
                            const Json& payload) {
    // The payload is serialized once, and page scripts and shell handlers share this text.
    const std::string payload_json = Body::dump(payload);
    bool delivered = true;
    for (auto& delivery : m_events.page_scripts(event, payload_json, target)) {
        // evaluate() stands on the left of && so that it still runs after an earlier delivery has
        // failed; with the operands swapped, one failure would skip the remaining pages.
        delivered = m_pages->evaluate(delivery.webview, std::move(delivery.script)) && delivered;
    }
    // Shell handlers run right here on the calling thread, after the page scripts have been handed
    // over and even if a page could not be reached. The failure is reported only afterwards.
    for (const auto& handler : m_events.shell_handlers(event, target)) {
        handler(payload_json);
    }
    if (!delivered)
        return fail("the event loop has been closed");
    return {};
}

// Does not return to the caller, as fatal() ends the process.
void Shell::missing_state(const std::type_info& type) {
    fatal("state() called before manage() for " + demangle(type));
}

Extension* Shell::extension(std::string_view name) const {
    const auto it = m_extension_index.find(name);
    return it == m_extension_index.end() ? nullptr : it->second;
}

int Shell::run() {
    // Asked to end by the system: leave through the event loop like a quit,
    // so that extensions clean up (the single-instance socket goes away).
    platform::EventLoop::on_termination_signal([this](int signal) { exit(128 + signal); });
    const int code = platform::EventLoop::run([this] { on_ready(); });
    // Extensions leave before clean_up(), so windows and resource tables are still there in
    // on_exit(). A restart comes last, when the old instance has let go of its windows and its
    // extensions have stopped.
    for (auto& extension : m_extensions) {
        extension->on_exit(*this);
    }
    clean_up();
    if (m_restart) {
        start_new_instance(m_executable_path);
    }
    return code;
}

// Runs once the event loop has started. Windows are created before the setup hook, so the hook can
// already find them by label; those with `create` unset are skipped. A failure here ends the
// process, since the loop is already running and there is no caller to take an error.
void Shell::on_ready() {
    for (const auto& options : m_context->config.app.windows) {
        if (!options.create)
            continue;
        if (auto created = create_window(options); !created) {
            fatal("Failed to setup app: " + created.error().message);
        }
    }
    if (auto ok = m_setup(*this); !ok) {
        fatal("Failed to setup app: " + ok.error().message);
    }
    std::vector<std::vector<std::string>> held;
    {
        // Setting the flag and taking the held batches under one lock means that a batch from
        // another thread is either in `held` or sees the flag, and is never stranded. The handlers
        // run after the lock is released, so they may call open_urls() themselves without a
        // deadlock.
        std::lock_guard lock(m_open_urls_mutex);
        m_set_up = true;
        held.swap(m_held_open_urls);
    }
    for (const auto& urls : held)
        dispatch_open_urls(urls);
}

void Shell::on_open_urls(OpenUrlsHandler handler) {
    m_open_urls_handlers.push_back(std::move(handler));
}

// Until setup is complete, batches are held, because handlers may still be registered by
// extensions or the setup hook. Afterwards handlers are called on the main thread only: directly
// when already there, otherwise through a posted task that owns its copy of the list.
void Shell::open_urls(std::vector<std::string> urls) {
    {
        std::lock_guard lock(m_open_urls_mutex);
        if (!m_set_up) {
            m_held_open_urls.push_back(std::move(urls));
            return;
        }
    }
    if (platform::EventLoop::is_main_thread()) {
        dispatch_open_urls(urls);
        return;
    }
    platform::EventLoop::post([this, urls = std::move(urls)] { dispatch_open_urls(urls); });
}

void Shell::dispatch_open_urls(const std::vector<std::string>& urls) {
    for (const auto& handler : m_open_urls_handlers)
        handler(urls);
}

void Shell::clean_up() {
    clean_up_menus();
    {
        // Resources are released before the windows go, while their tables are still in the map.
        std::lock_guard lock(m_resources_mutex);
        for (auto& [label, table] : m_resources)
            table->clear();
    }
    // The windows are moved to a local list first, so code that runs while they are being
    // destroyed finds m_windows empty and does not touch a vector that is in the middle of being
    // cleared.
    auto windows = std::move(m_windows);
    m_windows.clear();
    windows.clear();
}

void Shell::exit(int code) {
    // A successful quit only asks the loop to end; run() then does the cleaning up. If the loop is
    // already closed, nothing would carry out the request, so the process ends at once with the
    // same code and without that work.
    if (platform::EventLoop::quit(code))
        return;
    log::error("failed to exit: the event loop has been closed");
    std::fflush(nullptr);
    std::_Exit(code);
}

void Shell::restart() {
    // The flag must be set before quit(), because run() reads it as soon as the loop has returned.
    // If the loop is already closed, the new instance is started from here instead.
    m_restart = true;
    if (platform::EventLoop::quit(2147483647))
        return;
    start_new_instance(m_executable_path);
}

std::string Shell::resolve_url(const platform::WindowUrl& url) const {
    using Kind = platform::WindowUrl::Kind;
    if (url.kind == Kind::App) {
        std::string_view path = url.value;
        while (!path.empty() && path.front() == '/')
            path.remove_prefix(1);
        return "shell://localhost/" + std::string(path);
    }
    return url.value;
}

// A window that is no longer alive counts as missing, even while it is still in the list. The
// pointer is borrowed and becomes invalid when the window is destroyed, so look it up again by
// label rather than keep it.
platform::Window* Shell::window(std::string_view label) const {
    for (const auto& w : m_windows) {
        if (w->label() == label && w->alive())
            return w.get();
    }
    return nullptr;
}

std::vector<std::string> Shell::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& w : m_windows) {
        if (w->alive())
            labels.push_back(w->label());
    }
    return labels;
}

// Creates a window and returns a borrowed pointer; the list in m_windows holds the ownership. The
// label and the parent are checked first, so a refused request leaves nothing behind.
Result<platform::Window*> Shell::create_window(const platform::WindowOptions& options) {
    if (window(options.label)) {
        return fail("a window with label `" + options.label + "` already exists");
    }
    platform::Window* parent = nullptr;
    if (options.parent) {
        parent = window(*options.parent);
        if (!parent)
            return fail("window not found");
    }
    platform::WebViewSetup setup;
    std::vector<std::string> extension_scripts;
    // Scripts are gathered in extension order, and extensions with an empty one are left out
    // rather than wrapped as empty functions.
    for (const auto& extension : m_extensions) {
        if (auto script = extension->init_script(); !script.empty()) {
            extension_scripts.push_back(std::move(script));
        }
    }
    // The window and its webview share one label here, so it is passed for both.
    setup.init_scripts = m_scripts->for_webview(options.label, options.label, extension_scripts, {},
                                                options.zoom_hotkeys_enabled);
    // A longer fallback message is refused anyway (each character is at
    // least one byte of its JSON text).
    setup.max_message_chars = kMaxJsonBytes;
    auto created =
        platform::Window::create(options, resolve_url(options.url), std::move(setup), this);
    if (!created)
        return std::unexpected(created.error());
    auto window = std::move(*created);
    // Parent, icon and menu bar are extras: if one cannot be applied, the window is still kept and
    // creation succeeds.
    if (parent)
        (void)window->set_parent(parent);
    if (m_context->default_window_icon) {
        (void)window->set_icon(*m_context->default_window_icon);
    }
    if (m_app_menu)
        (void)window->set_menu_bar(m_app_menu);  // --- Menus and tray
    // The window is listed and has its resource table before the two events are emitted, so a
    // handler of either event can already find both by label.
    m_windows.push_back(window);
    log::debug("window `" + options.label + "` created");
    {
        std::lock_guard lock(m_resources_mutex);
        // insert_or_assign() gives the window a new table even if one from an earlier window with
        // this label is still in the map.
        m_resources.insert_or_assign(options.label, std::make_shared<ResourceTable>());
    }
    (void)emit("shell://window-created", Json{{"label", options.label}});
    (void)emit("shell://webview-created", Json{{"label", options.label}});
    return window.get();
}

// Carries out the request at once on the main thread, or posts it there from another thread. In
// the second case success only means that it was queued: a missing window or a failed operation is
// no longer reported to the caller. Label and request are captured by value because the task can
// outlive this call.
Result<void> Shell::request(const std::string& label, WindowRequest request) {
    auto perform = [this, label, request]() -> Result<void> {
        // The window is looked up when the task runs, not when it is posted, since it may have
        // been destroyed in between.
        auto* w = window(label);
        if (log::enabled()) {
            // Indexed by the numeric value of the request, so the names must stay in the order of
            // the WindowRequest enumerators.
            static const char* const names[] = {"unminimize", "show", "hide", "set focus",
                                                "minimize"};
            log::debug("window `" + label + "`: " + names[static_cast<int>(request)] +
                       (w ? "" : " (no such window)"));
        }
        if (!w)
            return fail("window not found");
        switch (request) {
            case WindowRequest::Unminimize:
                return w->unminimize();
            case WindowRequest::Show:
                return w->show();
            case WindowRequest::Hide:
                return w->hide();
            case WindowRequest::SetFocus:
                return w->set_focus();
            case WindowRequest::Minimize:
                return w->minimize();
        }
        return {};
    };
    if (platform::EventLoop::is_main_thread())
        return perform();
    if (!platform::EventLoop::post([perform] { (void)perform(); })) {
        return fail("the event loop has been closed");
    }
    return {};
}

// Follows the same rule as request(): the caller learns the outcome only on the main thread,
// elsewhere only whether the task could be queued.
Result<void> Shell::navigate(const std::string& label, std::string url) {
    auto perform = [this, label, url = std::move(url)]() -> Result<void> {
        auto* w = window(label);
        if (log::enabled()) {
            log::debug("window `" + label + "`: navigate " + url + (w ? "" : " (no such window)"));
        }
        if (!w)
            return fail("window not found");
        return w->navigate(url);
    };
    if (platform::EventLoop::is_main_thread())
        return perform();
    if (!platform::EventLoop::post([perform] { (void)perform(); })) {
        return fail("the event loop has been closed");
    }
    return {};
}

void Shell::dispatch_window_event(const std::string& label, WindowEvent& event) {
    // The hooks share one event object, so what an earlier hook sets in it, such as
    // close_prevented, is visible to later ones and to the caller.
    for (const auto& hook : m_window_hooks) {
        hook(*this, label, event);
    }
}

// Returning true keeps the window open. Either a hook sets close_prevented, or a page listener for
// the event is enough by itself; the hooks are called in both cases.
bool Shell::on_close_requested(platform::Window& window) {
    const std::string label = window.label();
    const auto target = EventTarget::window(label);
    // A page that listens for the request decides itself; the window stays.
    const bool page_decides = m_events.page_listens("shell://close-requested", target);
    (void)emit_to(target, "shell://close-requested", Json());
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    dispatch_window_event(label, event);
    return event.close_prevented || page_decides;
}

// Common path of the window callbacks: the event goes first to pages and shell listeners, then to
// the window hooks. Failed delivery is ignored so that the hooks still run. `to_any_label` selects
// the wider any_label() target, which the drag events use.
void Shell::window_event(const std::string& label, WindowEvent::Kind kind, std::string_view name,
                         const Json& payload, bool to_any_label) {
    (void)emit_to(to_any_label ? EventTarget::any_label(label) : EventTarget::window(label), name,
                  payload);
    WindowEvent event{kind};
    dispatch_window_event(label, event);
}

void Shell::on_script_message(platform::Window& window, std::string body, std::string page_url) {
    handle_script_message(*this, window.label(), std::move(body), std::move(page_url));
}

void Shell::on_resized(platform::Window& window, platform::PhysicalSize size) {
    window_event(window.label(), WindowEvent::Kind::Resized, "shell://resize",
                 Json{{"width", size.width}, {"height", size.height}});
}

void Shell::on_moved(platform::Window& window, platform::PhysicalPosition position) {
    window_event(window.label(), WindowEvent::Kind::Moved, "shell://move",
                 Json{{"x", position.x}, {"y", position.y}});
}

void Shell::on_focus_changed(platform::Window& window, bool focused) {
    window_event(window.label(), focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Blurred,
                 focused ? "shell://focus" : "shell://blur", Json());
}

void Shell::on_scale_changed(platform::Window& window, double scale, platform::PhysicalSize size) {
    window_event(
        window.label(), WindowEvent::Kind::ScaleChanged, "shell://scale-change",
        Json{{"scaleFactor", scale}, {"size", {{"width", size.width}, {"height", size.height}}}});
}

void Shell::on_theme_changed(platform::Window& window, platform::Theme theme) {
    window_event(window.label(), WindowEvent::Kind::ThemeChanged, "shell://theme-changed",
                 Json(theme == platform::Theme::Dark ? "dark" : "light"));
}

void Shell::on_drag_enter(platform::Window& window, std::vector<std::string> paths,
                          platform::PhysicalPosition position) {
    window_event(window.label(), WindowEvent::Kind::DragEnter, "shell://drag-enter",
                 Json{{"paths", paths}, {"position", {{"x", position.x}, {"y", position.y}}}},
                 true);
}

void Shell::on_drag_over(platform::Window& window, platform::PhysicalPosition position) {
    window_event(window.label(), WindowEvent::Kind::DragOver, "shell://drag-over",
                 Json{{"position", {{"x", position.x}, {"y", position.y}}}}, true);
}

void Shell::on_drag_drop(platform::Window& window, std::vector<std::string> paths,
                         platform::PhysicalPosition position) {
    window_event(window.label(), WindowEvent::Kind::DragDrop, "shell://drag-drop",
                 Json{{"paths", paths}, {"position", {{"x", position.x}, {"y", position.y}}}},
                 true);
}

void Shell::on_drag_leave(platform::Window& window) {
    window_event(window.label(), WindowEvent::Kind::DragLeave, "shell://drag-leave", Json(), true);
}

void Shell::on_destroyed(platform::Window& window) {
    // The label is copied because erasing the window from the list at the end can destroy it, and
    // `window` must not be used after that.
    const std::string label = window.label();
    // Announced first, while the listeners and resources of this label still exist; once
    // forget_webview() has run, the page's own listeners are gone.
    window_event(label, WindowEvent::Kind::Destroyed, "shell://destroyed", Json());
    m_events.forget_webview(label);
    std::shared_ptr<ResourceTable> table;
    {
        std::lock_guard lock(m_resources_mutex);
        if (auto it = m_resources.find(label); it != m_resources.end()) {
            // The table is taken out under the lock but cleared after it is released, so a
            // resource that calls resources() while being closed does not deadlock.
            table = std::move(it->second);
            m_resources.erase(it);
        }
    }
    if (table)
        table->clear();
    m_pages->forget_webview(label);
    m_stalls.erase(label);
    m_ended_stalled.erase(label);
    // Compared by address rather than label, so exactly this window is removed.
    std::erase_if(m_windows, [&](const auto& w) { return w.get() == &window; });
}

void Shell::on_load(platform::Window& window, platform::LoadEvent event, std::string_view url) {
    if (event == platform::LoadEvent::Finished && log::enabled()) {
        log::debug("window `" + window.label() + "` loaded " + std::string(url));
    }
}

std::optional<std::string> Shell::on_load_failed(platform::Window& window, std::string_view url,
                                                 std::string_view error) {
    if (log::enabled()) {
        log::debug("window `" + window.label() + "` could not load " + std::string(url) + ": " +
                   std::string(error));
    }
    // Without a hook no replacement page is supplied; with one, its answer is passed on as it is.
    if (!m_load_error_page)
        return std::nullopt;
    return m_load_error_page(window.label(), url, error);
}

namespace {

// How long a web process may stop answering before the shell ends it and
// offers to load its page again: a busy page gets some seconds first.
constexpr auto kUnresponsiveGrace = std::chrono::seconds(10);

const char* describe(WebProcessEnd why) {
    switch (why) {
        case WebProcessEnd::Crashed:
            return "crashed";
        case WebProcessEnd::OutOfMemory:
            return "exceeded its memory limit";
        case WebProcessEnd::Unresponsive:
            return "stopped answering";
    }
    // Reached only for a value outside the enumerators above.
    return "ended";
}

}  // namespace

void Shell::on_web_process_ended(platform::Window& window, platform::WebProcessEnd end,
                                 std::string_view url) {
    const std::string label = window.label();
    m_stalls.erase(label);
    WebProcessEnd why = WebProcessEnd::Crashed;
    if (end == platform::WebProcessEnd::ExceededMemory)
        why = WebProcessEnd::OutOfMemory;
    // A terminated process counts as unresponsive only if the stall timer has marked this label.
    // erase() tests and removes the mark in one step, so it explains a single end; an unmarked
    // termination is reported as a crash.
    if (end == platform::WebProcessEnd::Terminated && m_ended_stalled.erase(label) > 0)
        why = WebProcessEnd::Unresponsive;
    log::debug("window `" + label + "`: web process ended (" + describe(why) + ") at " +
               std::string(url));
    // The page went with its process: its listeners, the scripts still
    // queued for it and the channel data it will never fetch go too.
    m_events.forget_webview(label);
    m_pages->forget_webview(label);
    // With no hook or no URL there is nothing to load in its place. The bookkeeping above is done
    // in either case.
    if (!m_web_process_end_page || url.empty())
        return;
    // The hook may decline by returning no page, which leaves the window as it is.
    if (auto page = m_web_process_end_page(label, url, why)) {
        log::debug("window `" + label + "`: shows the page for an ended web process");
        (void)window.load_html(*page, url);
    }
}

// Starts a grace period when the web process stops answering, and cancels it when it answers again
// by erasing the entry; the timer itself still fires but then finds nothing to do.
void Shell::on_web_process_responsive(platform::Window& window, bool responsive) {
    const std::string label = window.label();
    if (responsive) {
        m_stalls.erase(label);
        return;
    }
    log::debug("window `" + label + "`: web process does not answer");
    // The number tells one stall from the next. If stall 1 begins at 0 s, ends at 4 s and stall 2
    // begins at 6 s, the timer at 10 s finds number 2 and returns, and the one at 16 s acts, so
    // the second stall gets its full ten seconds.
    const uint64_t stall = ++m_stall_count;
    m_stalls.insert_or_assign(label, stall);
    platform::EventLoop::post_after(
        kUnresponsiveGrace, [this, lifetime = std::weak_ptr<bool>(m_lifetime), label, stall] {
            // Has to come before any use of `this`: the timer can fire after the shell is gone,
            // and an expired lifetime is how it finds out.
            if (!lifetime.lock())
                return;
            auto it = m_stalls.find(label);
            if (it == m_stalls.end() || it->second != stall)
                return;
            m_stalls.erase(it);
            // The window may have been destroyed or may have recovered during the wait, so both
            // are checked again before its process is ended.
            auto* w = this->window(label);
            if (!w || w->is_web_process_responsive())
                return;
            // The mark is set before terminating, so on_web_process_ended() finds it even if it is
            // called from within that call.
            m_ended_stalled.insert(label);
            (void)w->terminate_web_process();
        });
}

}  // namespace lv::bridge
