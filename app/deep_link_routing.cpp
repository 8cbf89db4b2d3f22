/*
 * Turns deep links into page loads in the main window. An event payload is parsed into URLs, each
 * is checked for the prefix, and what follows the prefix is joined to the main window's configured
 * URL. The result goes to one task that drives the window; the functions that work on text alone
 * touch no window.
 */
#include "app/deep_link_routing.h"

#include "app/main_window.h"
#include "base/url.h"
#include "launch/deep_link.h"
#include "platform/event_loop.h"

namespace lv::app {

std::string deep_link_base(const config::Config& config) {
    const auto* main = config.window(kMainWindow);
    if (!main)
        return {};
    // Only one slash goes: a value ending in "//" keeps one, and a path in the configured URL
    // stays part of the base.
    std::string base = main->url.value;
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::optional<std::string> deep_link_target(std::string_view base, std::string_view text) {
    if (text.size() < kDeepLinkPrefix.size() || !text.starts_with(kDeepLinkPrefix))
        return std::nullopt;
    const std::string_view rest = text.substr(kDeepLinkPrefix.size());
    // With base B, the bare prefix gives "B/", the prefix plus "docs/1?x=2" gives "B/docs/1?x=2",
    // and a rest that already starts with "/" gets no second one.
    std::string target(base);
    if (rest.empty()) {
        target += '/';
    } else {
        if (rest.front() != '/')
            target += '/';
        target += rest;
    }
    return target;
}

void handle_deep_link(bridge::Runtime& shell, std::string_view text) {
    // The target is worked out before the task is made and moved into it as an owned string,
    // because `text` is only a view and may be gone when a posted task runs.
    auto target = deep_link_target(deep_link_base(shell.context().config), text);
    if (!target)
        return;
    // One task on the main thread, so that the window looked up is the one
    // the requests reach.
    auto route = [&shell, target = std::move(*target)] {
        if (!shell.windows().find(kMainWindow))
            return;
        shell.windows().request(kMainWindow, bridge::WindowRequest::Unminimize);
        shell.windows().request(kMainWindow, bridge::WindowRequest::Show);
        if (auto url = Url::parse(target))
            shell.windows().navigate(kMainWindow, std::string(url->href()));
        shell.windows().request(kMainWindow, bridge::WindowRequest::SetFocus);
    };
    (void)platform::EventLoop::run_or_post(std::move(route));
}

std::optional<std::vector<std::string>> deep_link_event_urls(std::string_view payload) {
    // The last argument turns parse exceptions off, so malformed JSON comes back as a discarded
    // value.
    const auto json = bridge::Json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return std::nullopt;
    std::vector<std::string> urls;
    for (const auto& item : json) {
        // One bad element rejects the whole array, so no link of such a payload is routed. An
        // empty array gives an empty list, not nullopt.
        if (!item.is_string())
            return std::nullopt;
        auto url = Url::parse(item.get<std::string>());
        if (!url)
            return std::nullopt;
        urls.emplace_back(url->href());
    }
    return urls;
}

void subscribe_deep_link_routing(bridge::Runtime& shell) {
    (void)shell.state<launch::DeepLinkState>();
    shell.events().listen(launch::kDeepLinkEvent, bridge::EventTarget::any(),
                          [&shell](const std::string& payload) {
                              auto urls = deep_link_event_urls(payload);
                              if (!urls)
                                  return;
                              // handle_deep_link tests the prefix again, so a valid URL of another
                              // scheme is dropped there.
                              for (const auto& url : *urls)
                                  handle_deep_link(shell, url);
                          });
}

}  // namespace lv::app
