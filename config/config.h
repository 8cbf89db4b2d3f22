#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "config/window_options.h"

namespace lv::config {

struct Identity {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::optional<std::string> schema;
    std::optional<std::string> main_binary_name;
};

struct PatternSetting {
    enum class Kind { Brownfield, Isolation };
    Kind kind = Kind::Brownfield;
    std::string isolation_dir;  // only for Isolation
};

struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> scope;
};

struct TrayIconSetting {
    std::string icon_path;
    std::optional<std::string> tooltip;
};

struct AppSection {
    std::vector<config::WindowOptions> windows;
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    PatternSetting pattern;
    AssetProtocol asset_protocol;
    // Either a flag or a list of directive names; the flag form is used here.
    std::variant<bool, std::vector<std::string>> dangerous_disable_asset_csp_modification = false;
    std::optional<std::map<std::string, std::string>> headers;
    std::vector<std::string> capabilities;
    std::optional<TrayIconSetting> tray_icon;
    bool global_api_object = false;
    bool macos_private_api = false;
    bool enable_gtk_app_id = false;
};

// Where the pages of the application come from: a directory of files, a list
// of files, or a URL.
struct FrontendDist {
    enum class Kind { Directory, Files, Url };
    Kind kind = Kind::Directory;
    std::string directory;
    std::vector<std::string> files;
    std::string url;
};

struct BuildSection {
    std::optional<FrontendDist> frontend_dist;
    std::optional<std::string> dev_url;
};

struct BundleSection {
    bool active = true;
    std::string targets = "all";
    std::vector<std::string> icons;
    bool create_updater_artifacts = false;
    bool use_local_tools_dir = false;
    std::string macos_minimum_system_version = "10.13";
    std::string ios_minimum_system_version = "14.0";
};

// Every built-in setting of the program: constant data, built once at start-up
// and only read afterwards.
struct Config {
    Identity identity;
    AppSection app;
    BuildSection build;
    BundleSection bundle;
    // Extension settings, keyed by extension name.
    Json plugins = Json::object();

    const config::WindowOptions* window(std::string_view label) const;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// The web origin compiled into this build, without a trailing slash.
std::string_view built_in_web_origin();

// The configuration record for a given web origin (no trailing slash). The
// shipped program uses built_in_web_origin(); tests point it elsewhere.
Config make_config(std::string_view web_origin);

PackageInfo make_package_info(const Config& config);

}  // namespace lv::config
