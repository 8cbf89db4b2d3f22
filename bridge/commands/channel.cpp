#include <charconv>

#include "bridge/commands/core.h"
#include "bridge/page_hub.h"
#include "bridge/runtime.h"

namespace lv::bridge {

// "plugin:__SHELL_CHANNEL__|fetch": hands the page a channel message that was
// too large to travel inside a script, and forgets it.
std::unique_ptr<Extension> channel_extension() {
    CommandTable commands;
    commands.add("fetch", Execution::Main, [](Invocation& call) -> Result<Body> {
        const auto header = call.header("Shell-Channel-Id");
        uint32_t id = 0;
        if (!header)
            return fail("missing channel id header");
        const auto [end, error] =
            std::from_chars(header->data(), header->data() + header->size(), id);
        if (header->empty() || error != std::errc() || end != header->data() + header->size()) {
            return fail("missing channel id header");
        }
        auto body = call.shell.pages().hub().take_channel_data(id, call.webview_label);
        if (!body)
            return fail("data not found");
        return std::move(*body);
    });
    return std::make_unique<CoreExtension>("__SHELL_CHANNEL__", std::move(commands));
}

}  // namespace lv::bridge
