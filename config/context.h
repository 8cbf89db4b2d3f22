#pragma once

#include <optional>

#include "base/error.h"
#include "config/assets.h"
#include "config/config.h"
#include "config/permissions.h"
#include "platform/types.h"

namespace lv::config {

// Everything built in, assembled once at start-up and read-only afterwards.
struct Context {
    Config config;
    PackageInfo package;
    PermissionTables permissions;
    std::optional<platform::ImageView> default_window_icon;
    AssetTable assets;
};

// Builds the context around `assets` for a configuration record. Fails when a
// built-in value does not parse (the window URL, the development server URL,
// the version).
Result<Context> build_context(AssetTable assets, Config config);

}  // namespace lv::config
