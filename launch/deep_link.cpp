/*
 * Turns URLs the application is asked to open into an event and a stored list that pages can
 * query. At initialisation the extension registers its state, subscribes to the shell's open-URL
 * requests and then opens the launch arguments whose scheme is configured. Each request goes
 * through deliver_urls(), which emits the event and replaces the list; get_current reads that list
 * under the state's mutex.
 */
#include "launch/deep_link.h"

#include <algorithm>

#include "base/process_info.h"
#include "base/url.h"
#include "bridge/command.h"
#include "bridge/runtime.h"

namespace lv::launch {
namespace {

bool is_scheme_character(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme an argument starts with ("lumevarde" of "lumevarde://x"), or empty.
std::string_view scheme_of(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    // Rejects options and plain text that merely contain a colon: "--url=a:b" fails at its first
    // character, since a scheme must begin with a letter.
    for (size_t i = 0; i < colon; ++i) {
        if (!is_scheme_character(text[i], i == 0))
            return {};
    }
    return text.substr(0, colon);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(x) == lower(y);
    });
}

Result<bridge::Body> unsupported(bridge::Invocation& invocation) {
    // The argument is read first, so a call without a usable protocol gets that error instead of
    // the platform one.
    LV_TRY(invocation.arg<std::string>("protocol"));
    return fail("unsupported platform");
}

class DeepLink final : public bridge::Extension {
  public:
    DeepLink() {
        using bridge::Execution;
        m_commands.add("get_current", Execution::Async,
                       [](bridge::Invocation& invocation) -> Result<bridge::Body> {
                           const auto current = invocation.shell.state<DeepLinkState>()->current();
                           // Null means no delivery so far; a delivery in which no URL parsed
                           // gives an empty list instead.
                           if (!current)
                               return bridge::Body(Json());
                           return bridge::Body(Json(*current));
                       });
        m_commands.add("register", Execution::Async, unsupported);
        m_commands.add("unregister", Execution::Async, unsupported);
        m_commands.add("is_registered", Execution::Async, unsupported);
    }

    std::string name() const override { return "deep-link"; }
    const bridge::CommandTable* commands() const override { return &m_commands; }

    Result<void> initialize(bridge::Runtime& shell, const Json& settings) override {
        auto read = read_deep_link_settings(settings);
        if (!read) {
            return fail(
                "Error deserializing 'plugins.deep-link' within your Shell configuration: " +
                read.error().message);
        }
        auto state = std::make_shared<DeepLinkState>(shell, std::move(*read));
        shell.manage(state);
        // Subscribed before the launch URLs are opened below, so that this handler is in place for
        // them. The lambda's shared pointer keeps the state alive as long as the subscription
        // holds it.
        shell.open_urls().subscribe(
            [state](const std::vector<std::string>& urls) { deliver_urls(*state, urls); });

        auto args = current_arguments();
        if (!args.empty())
            args.erase(args.begin());
        if (auto urls = launch_urls(args, state->settings().desktop_schemes()); !urls.empty()) {
            shell.open_urls().open(std::move(urls));
        }
        return {};
    }

  private:
    bridge::CommandTable m_commands;
};

}  // namespace

std::optional<std::vector<std::string>> DeepLinkState::current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

void DeepLinkState::set_current(std::vector<std::string> urls) {
    std::lock_guard lock(m_mutex);
    m_current = std::move(urls);
}

void deliver_urls(DeepLinkState& state, const std::vector<std::string>& urls) {
    std::vector<std::string> delivery;
    for (const auto& text : urls) {
        // Listeners get the parser's text of the URL, not necessarily the text that came in.
        if (auto url = Url::parse(text))
            delivery.emplace_back(url->href());
    }
    (void)state.shell().events().emit(kDeepLinkEvent, Json(delivery));
    // Moved only now because the event above still needed the list; a failed emit does not stop
    // the update.
    state.set_current(std::move(delivery));
}

std::vector<std::string> launch_urls(const std::vector<std::string>& args,
                                     const std::vector<std::string>& schemes) {
    std::vector<std::string> urls;
    for (const auto& arg : args) {
        const auto scheme = scheme_of(arg);
        if (scheme.empty())
            continue;
        if (std::ranges::any_of(schemes,
                                [&](const auto& s) { return equal_ignoring_case(scheme, s); })) {
            // Kept whole and unparsed; deliver_urls() parses it later and drops it if that fails.
            urls.push_back(arg);
        }
    }
    return urls;
}

std::unique_ptr<bridge::Extension> deep_link_extension() {
    return std::make_unique<DeepLink>();
}

}  // namespace lv::launch
