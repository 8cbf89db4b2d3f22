/*
 * Builds the settings record in code and reads parts of it back. make_config fills a Config for
 * one web origin and leaves the other fields at their struct defaults. window then searches the
 * window list of such a record, and make_package_info copies out its name and version with
 * fallbacks.
 */
#include "config/config.h"

#include "config/identifier.h"
#include "config/release.h"

namespace lv::config {

// Labels must match exactly, and the first match wins; null means no such window. The pointer
// reaches into app.windows, so it dies with the Config or when that list changes.
const config::WindowOptions* Config::window(std::string_view label) const {
    for (const auto& w : app.windows) {
        if (w.label == label)
            return &w;
    }
    return nullptr;
}

std::string_view built_in_web_origin() {
    return LUMEVARDE_WEB_ORIGIN;
}

Config make_config(std::string_view web_origin) {
    const std::string origin(web_origin);
    Config c;
    c.identity.product_name = "Lumevarde";
    c.identity.version = std::string(kVersion);
    c.identity.identifier = std::string(kIdentifier);

    config::WindowOptions main;
    main.label = "main";
    // The slash is added here and again in the updater path, so an origin ending in one would
    // double it.
    main.url = {config::WindowUrl::Kind::External, origin + "/"};
    main.center = true;
    main.width = 1440;
    main.height = 900;
    main.min_width = 1024;
    main.min_height = 640;
    main.title = "Lumevarde";
    c.app.windows.push_back(std::move(main));

    c.build.frontend_dist =
        FrontendDist{.kind = FrontendDist::Kind::Directory, .directory = "../dist"};
    c.build.dev_url = "http://localhost:3000/";

    c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};

    // The updater's public key (LUMEVARDE_UPDATER_PUBKEY) is a placeholder
    // until a release key exists; downloads then fail verification and
    // nothing can be installed.
    c.plugins = Json{
        {"deep-link", {{"desktop", {{"schemes", {"lumevarde"}}}}}},
        {"updater",
         {{"endpoints", {origin + "/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}"}},
          {"pubkey", std::string(kUpdaterPubkey)},
          {"active", false},
          {"dialog", true}}},
    };
    return c;
}

PackageInfo make_package_info(const Config& config) {
    return {
        .name = config.identity.product_name.value_or("Lumevarde"),
        .version = config.identity.version.value_or("0.0.0"),
        .authors = "Lumevarde",
        .description = "Lumevarde desktop shell",
        .package_name = "lumevarde-desktop",
    };
}

}  // namespace lv::config
