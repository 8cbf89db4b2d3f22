/*
 * Windows from the configuration, the application and pages are all built by one private function,
 * which also registers and announces them. The list keeps creation order and holds shared
 * ownership; lookups by label skip windows that are no longer alive. Show, hide, navigate and
 * similar requests are carried to the main thread and look their window up only there, so a window
 * that has closed meanwhile is no error. Asking pages to leave is a chain of callbacks, one page
 * at a time.
 */
#include "runtime/windows.h"

#include <algorithm>

#include "base/log.h"
#include "bridge/dispatch.h"
#include "bridge/ipc_request.h"
#include "platform/event_loop.h"

namespace lv::runtime {
namespace {

std::string resolve_url(const config::WindowUrl& url) {
    using Kind = config::WindowUrl::Kind;
    if (url.kind == Kind::App) {
        std::string_view path = url.value;
        while (!path.empty() && path.front() == '/')
            path.remove_prefix(1);
        return "shell://localhost/" + std::string(path);
    }
    return url.value;
}

// Runs `perform` on the main thread, at once when called there, otherwise
// queued behind earlier requests; what goes wrong is logged, since nobody
// waits for the answer.
void on_main(const std::string& what, std::function<Result<void>()> perform) {
    // The task owns copies of its text and action, since it may run after the caller has returned.
    const bool queued = platform::EventLoop::run_or_post([what, perform = std::move(perform)] {
        if (auto done = perform(); !done)
            log::warn(what + ": " + done.error().message);
    });
    if (!queued)
        log::debug(what + ": the event loop has been closed");
}

}  // namespace

// A dead window can still be in the list, so both conditions count: its label is already free for
// a new one. The pointer is borrowed and is good only while the registry holds the window.
platform::Window* WindowRegistry::find(std::string_view label) const {
    for (const auto& w : m_windows) {
        if (w->label() == label && w->alive())
            return w.get();
    }
    return nullptr;
}

std::vector<std::string> WindowRegistry::labels() const {
    std::vector<std::string> labels;
    for (const auto& w : m_windows) {
        if (w->alive())
            labels.push_back(w->label());
    }
    return labels;
}

// Stops at the first failure and returns it; windows created before that stay open.
Result<void> WindowRegistry::create_configured() {
    for (const auto& options : m_parts.runtime.context().config.app.windows) {
        if (!options.create)
            continue;
        LV_TRY(create(options));
    }
    return {};
}

// Label and parent are checked before anything is built, so a refusal leaves no half-made window
// behind.
Result<platform::Window*> WindowRegistry::create(const config::WindowOptions& options) {
    if (find(options.label)) {
        return fail("a window with label `" + options.label + "` already exists");
    }
    platform::Window* parent = nullptr;
    if (options.parent) {
        // The parent must be open already, so a configured parent has to be listed before its
        // children.
        parent = find(*options.parent);
        if (!parent)
            return fail(ErrorCode::WindowNotFound);
    }
    LV_TRY_ASSIGN(auto window, make(options, nullptr));
    if (parent)
        (void)window->set_parent(parent);
    // The raw pointer outlives the local shared one because make() has stored another owner in the
    // list.
    return window.get();
}

std::shared_ptr<platform::Window> WindowRegistry::create_for_page(platform::Window& opener) {
    config::WindowOptions options;
    // The counter only goes up, so numbers are not handed out again after a window closes. If
    // "page_1" is already taken by an open window, the loop moves on to "page_2".
    do {
        options.label = "page_" + std::to_string(++m_page_windows_made);
    } while (find(options.label));
    // The platform gives it its place, size and title when it shows.
    options.title = m_parts.runtime.context().package.name;
    options.visible = false;
    auto window = make(options, &opener);
    if (!window) {
        log::warn("window `" + options.label + "` for a page of `" + opener.label() +
                  "`: " + window.error().message);
        return nullptr;
    }
    m_opened_by_pages.insert(options.label);
    return *window;
}

// With an `opener` the platform creates the window for that page and options.url is not used;
// without one the window loads its resolved URL. An error returns before the window is listed, so
// nothing has to be undone.
Result<std::shared_ptr<platform::Window>> WindowRegistry::make(const config::WindowOptions& options,
                                                               platform::Window* opener) {
    platform::WebViewSetup setup;
    std::vector<std::string> extension_scripts;
    // Scripts are gathered in extension order, and empty ones are left out.
    for (const auto& extension : m_parts.extensions) {
        if (auto script = extension->init_script(); !script.empty()) {
            extension_scripts.push_back(std::move(script));
        }
    }
    setup.init_scripts =
        m_parts.scripts.for_webview(options.label, bridge::webview_label_of(options.label),
                                    extension_scripts, {}, options.zoom_hotkeys_enabled);
    // A longer fallback message is refused anyway (each character is at
    // least one byte of its JSON text).
    setup.max_message_chars = bridge::kMaxJsonBytes;
    const auto spec = config::window_spec(options);
    LV_TRY_ASSIGN(auto window, opener ? platform::Window::create_for_page(
                                            spec, setup, &m_parts.observer, *opener)
                                      : platform::Window::create(spec, resolve_url(options.url),
                                                                 setup, &m_parts.observer));
    // Icon and menu bar are extras: when setting one fails, the window is still kept.
    if (const auto& icon = m_parts.runtime.context().default_window_icon) {
        (void)window->set_icon(*icon);
    }
    if (auto menu = m_parts.runtime.menus().app_menu())
        (void)window->set_menu_bar(menu);
    // Listed before the events below go out, so that whoever reacts to them can already find the
    // window by its label.
    m_windows.push_back(window);
    log::debug("window `" + options.label + "` created");
    m_parts.pages.add_webview(options.label);
    auto& events = m_parts.runtime.events();
    (void)events.emit("shell://window-created", bridge::Json{{"label", options.label}});
    (void)events.emit("shell://webview-created", bridge::Json{{"label", options.label}});
    return window;
}

bool WindowRegistry::opened_by_page(std::string_view label) const {
    return m_opened_by_pages.contains(label);
}

void WindowRegistry::ask_pages_to_leave(std::function<void(bool all_may_go)> done) {
    // Works on a snapshot of the labels: a window opened while the questions run is not asked.
    ask_page_to_leave(labels(), 0, std::move(done));
}

// Labels are carried instead of pointers because windows may close between two answers. With
// "main", "page_1" and "b", if "page_1" has closed by the time "main" agrees, `next` goes from 1
// to 2 and "b" is asked. An empty list, or one whose remaining windows are gone, ends in
// done(true).
void WindowRegistry::ask_page_to_leave(std::vector<std::string> labels, size_t next,
                                       std::function<void(bool)> done) {
    while (next < labels.size() && !find(labels[next]))
        ++next;
    if (next == labels.size()) {
        done(true);
        return;
    }
    auto* window = find(labels[next]);
    // The lambda is mutable so that it can move the list and `done` on to the next question; each
    // answer callback is therefore good for one call.
    window->webview().ask_to_leave(
        [this, labels = std::move(labels), next, done = std::move(done)](bool leave) mutable {
            if (!leave) {
                log::info("window `" + labels[next] + "`: the user stays on its page");
                done(false);
                return;
            }
            ask_page_to_leave(std::move(labels), next + 1, std::move(done));
        });
}

void WindowRegistry::request(const std::string& label, bridge::WindowRequest request) {
    // Indexed by the enumerator's value, so the texts must keep the order of
    // bridge::WindowRequest; a new request needs an entry here as well as a case below.
    static const char* const names[] = {"unminimize", "show", "hide", "set focus", "minimize"};
    const std::string what = "window `" + label + "`: " + names[static_cast<int>(request)];
    on_main(what, [this, label, request, what]() -> Result<void> {
        // The lookup happens inside the task, since the window may go while the request is queued;
        // in that case the request counts as done.
        auto* w = find(label);
        log::debug(what + (w ? "" : " (no such window)"));
        if (!w)
            return {};
        switch (request) {
            case bridge::WindowRequest::Unminimize:
                return w->unminimize();
            case bridge::WindowRequest::Show:
                return w->show();
            case bridge::WindowRequest::Hide:
                return w->hide();
            case bridge::WindowRequest::SetFocus:
                return w->set_focus();
            case bridge::WindowRequest::Minimize:
                return w->minimize();
        }
        return {};
    });
}

void WindowRegistry::navigate(const std::string& label, std::string url) {
    // Built before the capture below moves `url` away.
    const std::string what = "window `" + label + "`: navigate " + url;
    on_main(what, [this, label, url = std::move(url), what]() -> Result<void> {
        auto* w = find(label);
        log::debug(what + (w ? "" : " (no such window)"));
        if (!w)
            return {};
        return w->webview().navigate(url);
    });
}

// Null is an ordinary result, for instance while another program has the focus.
platform::Window* WindowRegistry::key_window() const {
    for (const auto& w : m_windows) {
        if (w->alive() && w->is_focused())
            return w.get();
    }
    return nullptr;
}

void WindowRegistry::set_menu_bars(const std::shared_ptr<platform::Menu>& menu) {
    for (const auto& w : m_windows) {
        if (w->alive())
            (void)w->set_menu_bar(menu);
    }
}

// The label is read first, because erasing may free `window`. The list is matched by address,
// since a dead window and its successor can share a label.
void WindowRegistry::forget(const platform::Window& window) {
    m_opened_by_pages.erase(window.label());
    std::erase_if(m_windows, [&](const auto& w) { return w.get() == &window; });
}

void WindowRegistry::close_all() {
    // Moved to a local first, so that a callback into the registry while the windows are being
    // destroyed meets an empty list and not one that is being cleared.
    auto windows = std::move(m_windows);
    m_windows.clear();
    windows.clear();
}

}  // namespace lv::runtime
