/*
 * Each window callback becomes a page event sent through the bridge and then a run of the
 * application's hooks, mostly by way of one shared helper. A close request also collects a verdict
 * from both, and destruction clears what is kept under the window's label. Stall handling spans
 * two callbacks that share state: a missing answer starts a timer, the timer marks the label and
 * ends the web process, and the callback for the ended process reads that mark to tell a stall
 * from a crash. State is keyed by label, so it has to be cleared before a label is used again.
 */
#include "runtime/window_events.h"

#include <chrono>

#include "base/log.h"
#include "bridge/dispatch.h"
#include "platform/event_loop.h"

namespace lv::runtime {
namespace {

using bridge::EventTarget;
using bridge::Json;

// How long a web process may stop answering before the runtime ends it and
// offers to load its page again: a busy page gets some seconds first.
constexpr auto kUnresponsiveGrace = std::chrono::seconds(10);

// The switch has no default, so a compiler can warn when an enumerator is added without a text;
// the last return serves values that no case names.
const char* describe(WebProcessEnd why) {
    switch (why) {
        case WebProcessEnd::Crashed:
            return "crashed";
        case WebProcessEnd::OutOfMemory:
            return "exceeded its memory limit";
        case WebProcessEnd::Unresponsive:
            return "stopped answering";
    }
    return "ended";
}

}  // namespace

// Hooks run in list order on the same event object, and none is skipped after another has
// prevented a close.
void WindowEventRelay::run_hooks(const std::string& label, WindowEvent& event) {
    for (const auto& hook : m_hooks.window_events) {
        hook(m_runtime, label, event);
    }
}

// Returns true when the window has to stay. The listener check comes before the event goes out, so
// a page that stops listening while handling it still counts. With a listening page and no hook
// that objects, the result is false || true, and the window stays until the page acts.
bool WindowEventRelay::on_close_requested(platform::Window& window) {
    // A copy: the hooks and pages may destroy the window, and its label with it.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::string label = window.label();
    const auto target = EventTarget::window(label);
    auto& events = m_runtime.events();
    // A page that listens for the request decides itself; the window stays.
    const bool page_decides = events.registry().page_listens("shell://close-requested", target);
    (void)events.emit_to(target, "shell://close-requested", Json());
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    // The hooks run even when a page has already taken the decision, so they see each close
    // request.
    run_hooks(label, event);
    return event.close_prevented || page_decides;
}

// Pages are told first, then the hooks. A failed emit is ignored so that the hooks still run.
// Hooks get the kind without the payload, and since the event object ends here, setting its
// close_prevented has no effect for these kinds.
void WindowEventRelay::window_event(const std::string& label, WindowEvent::Kind kind,
                                    std::string_view name, const Json& payload, Reach reach) {
    (void)m_runtime.events().emit_to(
        reach == Reach::AnyLabel ? EventTarget::any_label(label) : EventTarget::window(label), name,
        payload);
    WindowEvent event{kind};
    run_hooks(label, event);
}

void WindowEventRelay::on_script_message(platform::Window& window, std::string body,
                                         std::string page_url) {
    // The sender's label is taken from the window that delivered the message, not from the body,
    // so a page cannot speak under another window's label by writing one into its message.
    bridge::handle_script_message(m_runtime, window.label(), body, std::move(page_url));
}

void WindowEventRelay::on_resized(platform::Window& window, platform::PhysicalSize size) {
    window_event(window.label(), WindowEvent::Kind::Resized, "shell://resize",
                 Json{{"width", size.width}, {"height", size.height}});
}

void WindowEventRelay::on_moved(platform::Window& window, platform::PhysicalPosition position) {
    window_event(window.label(), WindowEvent::Kind::Moved, "shell://move",
                 Json{{"x", position.x}, {"y", position.y}});
}

// One platform callback feeds two separate page events, so a page that tracks focus has to listen
// for both.
void WindowEventRelay::on_focus_changed(platform::Window& window, bool focused) {
    window_event(window.label(), focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Blurred,
                 focused ? "shell://focus" : "shell://blur", Json());
}

void WindowEventRelay::on_scale_changed(platform::Window& window, double scale,
                                        platform::PhysicalSize size) {
    // Scale and size travel in one event, so a page never has to pair two: {"scaleFactor": 2.0,
    // "size": {"width": 1600, "height": 1200}}.
    window_event(
        window.label(), WindowEvent::Kind::ScaleChanged, "shell://scale-change",
        Json{{"scaleFactor", scale}, {"size", {{"width", size.width}, {"height", size.height}}}});
}

void WindowEventRelay::on_theme_changed(platform::Window& window, platform::Theme theme) {
    // The payload is a bare string rather than an object, and any theme other than Dark is
    // reported as light.
    window_event(window.label(), WindowEvent::Kind::ThemeChanged, "shell://theme-changed",
                 Json(theme == platform::Theme::Dark ? "dark" : "light"));
}

void WindowEventRelay::on_drag_enter(platform::Window& window, std::vector<std::string> paths,
                                     platform::PhysicalPosition position) {
    window_event(window.label(), WindowEvent::Kind::DragEnter, "shell://drag-enter",
                 Json{{"paths", paths}, {"position", {{"x", position.x}, {"y", position.y}}}},
                 Reach::AnyLabel);
}

// Carries the position alone; a page that needs the paths while the drag moves must keep those
// from the enter event.
void WindowEventRelay::on_drag_over(platform::Window& window, platform::PhysicalPosition position) {
    window_event(window.label(), WindowEvent::Kind::DragOver, "shell://drag-over",
                 Json{{"position", {{"x", position.x}, {"y", position.y}}}}, Reach::AnyLabel);
}

void WindowEventRelay::on_drag_drop(platform::Window& window, std::vector<std::string> paths,
                                    platform::PhysicalPosition position) {
    window_event(window.label(), WindowEvent::Kind::DragDrop, "shell://drag-drop",
                 Json{{"paths", paths}, {"position", {{"x", position.x}, {"y", position.y}}}},
                 Reach::AnyLabel);
}

void WindowEventRelay::on_drag_leave(platform::Window& window) {
    window_event(window.label(), WindowEvent::Kind::DragLeave, "shell://drag-leave", Json(),
                 Reach::AnyLabel);
}

void WindowEventRelay::on_destroyed(platform::Window& window) {
    // A copy: the hooks and pages may destroy the window, and its label with it.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::string label = window.label();
    log::debug("window `" + label + "` destroyed");
    // The event has to go out before the clean-up below, while the listeners under this label are
    // still registered.
    window_event(label, WindowEvent::Kind::Destroyed, "shell://destroyed", Json());
    m_runtime.events().registry().forget_webview(label);
    m_pages.forget_webview(label);
    // With the entry gone, a grace timer still pending for this label finds nothing and ends no
    // process of a later window with the same label.
    m_stalls.erase(label);
    // A mark left behind would make a later window of this label report an ordinary termination as
    // a stall.
    m_ended_stalled.erase(label);
    // Comes last because it may drop the final reference to the window; `window` must not be used
    // after it.
    m_windows.forget(window);
}

void WindowEventRelay::on_load(platform::Window& window, platform::LoadEvent event,
                               std::string_view url) {
    // Checking whether logging is on first avoids building the text for nothing.
    if (event == platform::LoadEvent::Finished && log::enabled()) {
        log::debug("window `" + window.label() + "` loaded " + std::string(url));
    }
}

std::optional<std::string> WindowEventRelay::on_load_failed(platform::Window& window,
                                                            std::string_view url,
                                                            std::string_view error) {
    if (log::enabled()) {
        log::debug("window `" + window.label() + "` could not load " + std::string(url) + ": " +
                   std::string(error));
    }
    if (!m_hooks.load_error_page)
        return std::nullopt;
    return m_hooks.load_error_page(window.label(), url, error);
}

void WindowEventRelay::on_web_process_ended(platform::Window& window, platform::WebProcessEnd end,
                                            std::string_view url) {
    // A copy: the hooks and pages may destroy the window, and its label with it.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::string label = window.label();
    // The stalled process is gone, so its pending timer must not end the process that replaces it.
    m_stalls.erase(label);
    WebProcessEnd why = WebProcessEnd::Crashed;
    if (end == platform::WebProcessEnd::ExceededMemory)
        why = WebProcessEnd::OutOfMemory;
    // erase both tests and consumes the mark: with the label in the set it returns 1 and the
    // reason is Unresponsive; without it, 0, and a termination from elsewhere stays Crashed.
    if (end == platform::WebProcessEnd::Terminated && m_ended_stalled.erase(label) > 0)
        why = WebProcessEnd::Unresponsive;
    log::debug("window `" + label + "`: web process ended (" + describe(why) + ") at " +
               std::string(url));
    // The page went with its process: its listeners, the scripts still
    // queued for it and the channel data it will never fetch go too.
    m_runtime.events().registry().forget_webview(label);
    // Only the page's state goes, since the webview remains and can load again; on_destroyed drops
    // the webview's state as a whole.
    m_pages.forget_page(label);
    if (!m_hooks.web_process_end_page || url.empty())
        return;
    if (auto page = m_hooks.web_process_end_page(label, url, why)) {
        log::debug("window `" + label + "`: shows the page for an ended web process");
        (void)window.webview().load_html(*page, url);
    }
}

// Example: stall 1 begins at 0 s, an answer at 4 s erases it, and stall 2 begins at 6 s. The first
// timer fires at 10 s, finds 2 instead of 1 and does nothing; the second fires at 16 s and ends
// the process if it still does not answer.
void WindowEventRelay::on_web_process_responsive(platform::Window& window, bool responsive) {
    // A copy: the hooks and pages may destroy the window, and its label with it.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::string label = window.label();
    if (responsive) {
        m_stalls.erase(label);
        return;
    }
    log::debug("window `" + label + "`: web process does not answer");
    // One counter serves all labels and is not reset, so an old timer cannot match a newer stall.
    const uint64_t stall = ++m_stall_count;
    m_stalls.insert_or_assign(label, stall);
    platform::EventLoop::post_after(
        kUnresponsiveGrace, [this, lifetime = std::weak_ptr<bool>(m_lifetime), label, stall] {
            // `this` may be gone by the time the task runs, so no member may be touched before
            // this check.
            if (!lifetime.lock())
                return;
            auto it = m_stalls.find(label);
            if (it == m_stalls.end() || it->second != stall)
                return;
            m_stalls.erase(it);
            // Looked up again by label, because the window may have closed during the grace period
            // and a captured pointer would dangle.
            auto* w = m_windows.find(label);
            if (!w || w->webview().is_web_process_responsive())
                return;
            // Marked before the call, so that the mark is there however soon the end of the
            // process is reported.
            m_ended_stalled.insert(label);
            (void)w->webview().terminate_web_process();
        });
}

}  // namespace lv::runtime

namespace lv::runtime {

std::shared_ptr<platform::Window> WindowEventRelay::on_page_window(platform::Window& opener) {
    return m_windows.create_for_page(opener);
}

}  // namespace lv::runtime
