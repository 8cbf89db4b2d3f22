#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace lv::config {

// How this platform answers a command of the page API.
enum class Serving {
    Served,     // a handler does the work
    Ignored,    // a handler checks the arguments and the window, then does nothing
    NotServed,  // no handler: calls get "Command <name> not found"
};

struct PageCommand {
    std::string key;  // "plugin:<extension>|<command>"
    Serving serving = Serving::Served;
};

// Every command pages may call, in the order of the permission manifests,
// which derive from the same table (built_in_manifests()).
const std::vector<PageCommand>& page_commands();

// The members of a window record (as pages and the configuration write them)
// that are read, their types checked, and then ignored on this platform: they
// name macOS, Windows or mobile features, or choices this shell makes for
// every window (one persistent data store, no proxy of its own).
inline constexpr std::array<std::string_view, 26> kIgnoredWindowFields = {
    "preventOverflow",
    "transparent",
    "contentProtected",
    "windowClassname",
    "titleBarStyle",
    "trafficLightPosition",
    "hiddenTitle",
    "acceptFirstMouse",
    "tabbingIdentifier",
    "additionalBrowserArgs",
    "shadow",
    "windowEffects",
    "incognito",
    "proxyUrl",
    "browserExtensionsEnabled",
    "useHttpsScheme",
    "backgroundThrottling",
    "allowLinkPreview",
    "disableInputAccessoryView",
    "dataDirectory",
    "dataStoreIdentifier",
    "scrollBarStyle",
    "activityName",
    "createdByActivityName",
    "requestedBySceneIdentifier",
    "generalAutofillEnabled",
};

}  // namespace lv::config
