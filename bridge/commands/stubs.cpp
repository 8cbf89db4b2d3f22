/*
 * Builds extensions with empty command tables, so each one exists under its name without handling
 * a command; path, window and webview also carry a page script.
 */
#include "bridge/commands/core.h"
#include "bridge/scripts.h"

namespace lv::bridge {

// Extensions whose commands come later; their page scripts are in place.
std::unique_ptr<Extension> path_extension() {
    return std::make_unique<CoreExtension>("path", CommandTable{}, path_extension_script());
}
// The page script is built for the operating system name the caller passes in, so this factory
// takes an argument where the others here need none.
std::unique_ptr<Extension> window_extension(const std::string& os_name) {
    return std::make_unique<CoreExtension>("window", CommandTable{}, window_extension_script(os_name));
}
std::unique_ptr<Extension> webview_extension() {
    return std::make_unique<CoreExtension>("webview", CommandTable{}, webview_extension_script());
}
std::unique_ptr<Extension> image_extension() {
    return std::make_unique<CoreExtension>("image", CommandTable{});
}
std::unique_ptr<Extension> menu_extension() {
    return std::make_unique<CoreExtension>("menu", CommandTable{});
}
std::unique_ptr<Extension> tray_extension() {
    return std::make_unique<CoreExtension>("tray", CommandTable{});
}

}  // namespace lv::bridge
