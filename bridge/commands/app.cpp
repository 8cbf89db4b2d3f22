#include <set>

#include "bridge/commands/command_state.h"
#include "bridge/commands/core.h"
#include "bridge/commands/image_value.h"
#include "bridge/commands/window_target.h"
#include "bridge/commands/window_values.h"
#include "bridge/runtime.h"

namespace lv::bridge {
namespace {

// The windows that app_hide hid, so that app_show brings back those and not
// the ones hidden on their own. Main thread only.
struct HiddenByApp {
    std::set<std::string> labels;
};

std::shared_ptr<HiddenByApp> hidden_by_app(Runtime& shell) {
    return command_state<HiddenByApp>(shell);
}

// Main thread. Runs `fn(window)` for every window.
template <class F>
Result<Body> for_every_window(Runtime& shell, F&& fn) {
    for (const auto& label : shell.windows().labels()) {
        auto* window = shell.windows().find(label);
        if (!window)
            continue;
        auto keep = window->shared_from_this();
        LV_TRY(fn(*window));
    }
    return Json();
}

}  // namespace

std::unique_ptr<Extension> app_extension() {
    CommandTable commands;
    commands.add("version", Execution::Main, [](Invocation& call) -> Result<Body> {
        return Json(call.shell.context().package.version);
    });
    commands.add("name", Execution::Main, [](Invocation& call) -> Result<Body> {
        return Json(call.shell.context().package.name);
    });
    commands.add("identifier", Execution::Main, [](Invocation& call) -> Result<Body> {
        return Json(call.shell.context().config.identity.identifier);
    });
    commands.add("shell_version", Execution::Main,
                 [](Invocation&) -> Result<Body> { return Json(kShellVersion); });
    // The executable carries no packager's mark.
    commands.add("bundle_type", Execution::Main,
                 [](Invocation&) -> Result<Body> { return Json(); });
    commands.add("supports_multiple_windows", Execution::Main,
                 [](Invocation&) -> Result<Body> { return Json(true); });

    commands.add("app_hide", Execution::Main, [](Invocation& call) -> Result<Body> {
        auto& shell = call.shell;
        return for_every_window(shell, [&](platform::Window& w) -> Result<void> {
            if (!w.is_visible())
                return {};
            hidden_by_app(shell)->labels.insert(w.label());
            return w.hide();
        });
    });
    commands.add("app_show", Execution::Main, [](Invocation& call) -> Result<Body> {
        auto& shell = call.shell;
        auto hidden = std::move(hidden_by_app(shell)->labels);
        hidden_by_app(shell)->labels.clear();
        for (const auto& label : hidden) {
            if (auto* w = shell.windows().find(label))
                (void)w->show();
        }
        return Json();
    });
    commands.add("default_window_icon", Execution::Main, [](Invocation& call) -> Result<Body> {
        const auto& icon = call.shell.context().default_window_icon;
        if (!icon)
            return Json();
        return Json(
            call.resources().add(std::make_shared<ImageResource>(platform::Image::copy_of(*icon))));
    });
    commands.add("set_app_theme", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto theme, call.optional_arg<platform::Theme>("theme"));
        return for_every_window(call.shell,
                                [&](platform::Window& w) { return w.set_theme(theme); });
    });
    // The Linux form of the dock icon: the windows' taskbar entries.
    commands.add("set_dock_visibility", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto visible, call.arg<bool>("visible"));
        return for_every_window(call.shell,
                                [&](platform::Window& w) { return w.set_skip_taskbar(!visible); });
    });
    // Every webview here uses the application's one persistent data store,
    // which has no identifier: there is nothing to list and nothing that can
    // be removed by identifier (clear_all_browsing_data empties it).
    commands.add("fetch_data_store_identifiers", Execution::Async,
                 [](Invocation&) -> Result<Body> { return Json::array(); });
    commands.add("remove_data_store", Execution::Async, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(const auto uuid, call.arg<std::vector<uint8_t>>("uuid"));
        if (uuid.size() != 16) {
            return call.arg_error("uuid", "invalid length " + std::to_string(uuid.size()) +
                                              ", expected an array of length 16");
        }
        return fail("failed to remove data store");
    });
    // register_listener and remove_listener have no handler on this
    // platform: calls get "not found".
    return std::make_unique<CoreExtension>("app", std::move(commands));
}

}  // namespace lv::bridge
