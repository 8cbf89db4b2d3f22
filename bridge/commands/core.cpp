/*
 * Builds the list of the shell's own extensions, making each one afresh on every call. The list
 * order is the order in which they are added, and only the window extension depends on os_name.
 */
#include "bridge/commands/core.h"

namespace lv::bridge {

std::vector<std::unique_ptr<Extension>> core_extensions(const std::string& os_name) {
    std::vector<std::unique_ptr<Extension>> list;
    list.push_back(path_extension());
    list.push_back(event_extension());
    list.push_back(window_extension(os_name));
    list.push_back(webview_extension());
    list.push_back(app_extension());
    list.push_back(resources_extension());
    list.push_back(image_extension());
    list.push_back(menu_extension());
    list.push_back(tray_extension());
    list.push_back(channel_extension());
    return list;
}

}  // namespace lv::bridge
