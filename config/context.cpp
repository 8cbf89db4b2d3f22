/*
 * Gathers the built-in data and the caller's assets into one Context.
 */
#include "config/context.h"

#include "config/icon.h"

namespace lv::config {

Result<Context> build_context(AssetTable assets, Config config) {
    Context context;
    // Must come before the move below, which empties config.
    context.package = make_package_info(config);
    context.config = std::move(config);
    context.permissions = built_in_permissions();
    context.default_window_icon = default_window_icon();
    context.assets = std::move(assets);
    return context;
}

}  // namespace lv::config
