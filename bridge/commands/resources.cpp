/*
 * Lets a page release an entry of its resource table by id; a bad id argument or a failed close is
 * the command's error, success is null.
 */
#include "bridge/resources.h"
#include "bridge/commands/core.h"

namespace lv::bridge {

std::unique_ptr<Extension> resources_extension() {
    CommandTable commands;
    commands.add("close", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto rid, call.arg<uint32_t>("rid"));
        LV_TRY(call.resources().close(rid));
        return Json();
    });
    return std::make_unique<CoreExtension>("resources", std::move(commands));
}

}  // namespace lv::bridge
