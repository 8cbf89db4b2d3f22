#include "bridge/resources.h"
#include "bridge/commands/core.h"

namespace lv::bridge {

std::unique_ptr<Extension> resources_extension() {
    CommandTable commands;
    commands.add("close", Execution::Direct, [](Invocation& call) -> Result<Body> {
        auto rid = call.arg<uint32_t>("rid");
        if (!rid)
            return std::unexpected(rid.error());
        if (auto closed = call.resources().close(*rid); !closed)
            return std::unexpected(closed.error());
        return Json();
    });
    return std::make_unique<CoreExtension>("resources", std::move(commands));
}

}  // namespace lv::bridge
