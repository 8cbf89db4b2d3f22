#pragma once

#include <string_view>

namespace lv::config {

// The application identifier of the configuration record. Also read by the
// program's front end, which hands a later launch off before the
// configuration record exists.
inline constexpr std::string_view kIdentifier = "com.lumevarde.app";

// The file name of the desktop entry that packaging installs; docks know the
// application's launcher by it.
inline constexpr std::string_view kDesktopEntry = "lumevarde.desktop";

}  // namespace lv::config
