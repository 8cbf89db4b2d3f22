// The window-record members listed as ignored on this platform are read (a
// wrong type is refused) and change nothing about the window that is made.
#include "bridge/commands/window_values.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/page_api.h"
#include "config/window_options.h"

namespace lv::bridge {
namespace {

// A value for each ignored member that differs from its default.
const std::map<std::string, Json>& non_default_values() {
    static const std::map<std::string, Json> values = {
        {"preventOverflow", true},
        {"transparent", true},
        {"contentProtected", true},
        {"windowClassname", "custom"},
        {"titleBarStyle", "Overlay"},
        {"trafficLightPosition", Json::parse(R"({"x": 5, "y": 6})")},
        {"hiddenTitle", true},
        {"acceptFirstMouse", true},
        {"tabbingIdentifier", "tabs"},
        {"additionalBrowserArgs", "--flag"},
        {"shadow", false},
        {"windowEffects", Json{{"effects", Json::array({"blur"})}}},
        {"incognito", true},
        {"proxyUrl", "http://proxy.example:8080"},
        {"browserExtensionsEnabled", true},
        {"useHttpsScheme", true},
        {"backgroundThrottling", "suspend"},
        {"allowLinkPreview", false},
        {"disableInputAccessoryView", true},
        {"dataDirectory", "elsewhere"},
        // As a page sends it: numbers read from JSON text.
        {"dataStoreIdentifier", Json::parse("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]")},
        {"scrollBarStyle", "fluentOverlay"},
        {"activityName", "activity"},
        {"createdByActivityName", "creator"},
        {"requestedBySceneIdentifier", "scene"},
        {"generalAutofillEnabled", false},
    };
    return values;
}

// What of a window record this platform uses.
struct Used {
    platform::WindowSpec window;
    bool create;
    config::WindowUrl url;
    std::optional<std::string> parent;
    bool zoom_hotkeys_enabled;
    friend bool operator==(const Used&, const Used&) = default;
};

Used used(const config::WindowOptions& o) {
    return {config::window_spec(o), o.create, o.url, o.parent, o.zoom_hotkeys_enabled};
}

TEST(IgnoredWindowFields, AreReadAndChangeNothingAboutTheWindow) {
    std::set<std::string> listed(config::kIgnoredWindowFields.begin(),
                                 config::kIgnoredWindowFields.end());
    std::set<std::string> tested;
    for (const auto& [name, value] : non_default_values())
        tested.insert(name);
    ASSERT_EQ(listed, tested);

    const Json base = {{"label", "w"}, {"title", "T"}, {"width", 500}};
    const auto plain = ArgReader<config::WindowOptions>::read(base);
    ASSERT_TRUE(plain) << plain.error().message;
    for (const auto& [name, value] : non_default_values()) {
        Json record = base;
        record[name] = value;
        const auto read = ArgReader<config::WindowOptions>::read(record);
        ASSERT_TRUE(read) << name << ": " << read.error().message;
        EXPECT_EQ(used(*read), used(*plain)) << name;
        // Read, not skipped: a value of the wrong type is refused.
        record[name] = 12345;
        EXPECT_FALSE(ArgReader<config::WindowOptions>::read(record)) << name;
    }
}

}  // namespace
}  // namespace lv::bridge
