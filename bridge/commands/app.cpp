#include "bridge/commands/core.h"
#include "bridge/shell.h"

namespace lv::bridge {

std::unique_ptr<Extension> app_extension() {
    CommandTable commands;
    commands.add("version", Execution::Direct,
                 [](Invocation& call) -> Result<Body> { return Json(call.shell.context().package.version); });
    commands.add("name", Execution::Direct,
                 [](Invocation& call) -> Result<Body> { return Json(call.shell.context().package.name); });
    commands.add("identifier", Execution::Direct, [](Invocation& call) -> Result<Body> {
        return Json(call.shell.context().config.identity.identifier);
    });
    commands.add("shell_version", Execution::Direct,
                 [](Invocation&) -> Result<Body> { return Json(kShellVersion); });
    // The executable carries no packager's mark.
    commands.add("bundle_type", Execution::Direct, [](Invocation&) -> Result<Body> { return Json(); });
    commands.add("supports_multiple_windows", Execution::Direct,
                 [](Invocation&) -> Result<Body> { return Json(true); });
    return std::make_unique<CoreExtension>("app", std::move(commands));
}

}  // namespace lv::bridge
