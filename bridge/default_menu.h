#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "platform/menu.h"

namespace lv::bridge {

inline constexpr const char* kWindowMenuId = "__shell_window_menu__";
inline constexpr const char* kHelpMenuId = "__shell_help_menu__";

// The shell's default application menu: the application submenu (titled
// `app_name`), File, Edit, View, Window and Help, made of standard items.
// `app_name` and `version` also fill the about panel.
Result<std::shared_ptr<platform::Menu>> default_app_menu(std::string_view app_name,
                                                         std::string_view version);

}  // namespace lv::bridge
