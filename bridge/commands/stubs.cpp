#include "bridge/commands/core.h"

namespace lv::bridge {

// Extensions whose commands come later.
std::unique_ptr<Extension> menu_extension() {
    return std::make_unique<CoreExtension>("menu", CommandTable{});
}
std::unique_ptr<Extension> tray_extension() {
    return std::make_unique<CoreExtension>("tray", CommandTable{});
}

}  // namespace lv::bridge
