/*
 * Answers the Help menu item with either the web application's help page or the about panel. The
 * URL is derived at once, a worker makes the request that may block, and its outcome is posted
 * back to the event loop, where the browser or the panel is opened. An empty URL, a refused job, a
 * failed request or a failed browser launch each lead to the about panel.
 */
#include "app/help.h"

#include <chrono>

#include "app/main_window.h"
#include "base/log.h"
#include "base/url.h"
#include "platform/desktop.h"
#include "platform/event_loop.h"
#include "platform/menu.h"
#include "update/http_client.h"

namespace lv::app {
namespace {

// Long enough for a slow connection, short enough that the user still
// connects the page or panel to the click.
constexpr auto kHelpTimeout = std::chrono::seconds(5);

// Whether the origin answers for `url` with a page (after redirects).
bool page_exists(const std::string& url) {
    auto client = update::HttpClient::create({.timeout = kHelpTimeout});
    if (!client)
        return false;
    // Stays 0 if no response head is seen, which the range test below counts as a failure.
    long status = 0;
    const auto head = client->get(
        url, {},
        [&](const update::HttpResponseHead& response) {
            status = response.status;
            // The status alone decides, so the body is not wanted.
            return update::BodyAction::Skip;
        },
        [](std::span<const std::uint8_t>) { return true; });
    if (!head) {
        log::info("help: " + url + " cannot be reached: " + head.error().message);
        return false;
    }
    if (status < 200 || status >= 300) {
        log::info("help: " + url + " answers " + update::status_text(status));
        return false;
    }
    return true;
}

void show_about(bridge::Runtime& shell) {
    const auto& package = shell.context().package;
    platform::show_about_panel({package.name, package.version});
}

}  // namespace

std::string help_url(const config::Config& config) {
    const auto* main = config.window(kMainWindow);
    if (!main || main->url.kind != config::WindowUrl::Kind::External)
        return {};
    const auto url = Url::parse(main->url.value);
    if (!url || (url->scheme() != "https" && url->scheme() != "http"))
        return {};
    // Built from the origin, so a path in the configured URL is dropped: a window set to host/app/
    // still asks for host/help.
    return url->origin() + "/help";
}

void open_help(bridge::Runtime& shell) {
    const std::string url = help_url(shell.context().config);
    if (url.empty()) {
        show_about(shell);
        return;
    }
    // Both lambdas copy `url`, since this function may return before they run; `shell` is a
    // reference and has to outlive them.
    const bool queued = shell.workers().submit([&shell, url] {
        const bool exists = page_exists(url);
        platform::EventLoop::post([&shell, url, exists] {
            if (!exists || !platform::open_in_default_handler(url))
                show_about(shell);
        });
    });
    if (!queued)
        show_about(shell);
}

}  // namespace lv::app
