/*
 * Pins the values that make_config builds around a web origin: the main window, the identity, the
 * application settings and the plugin settings. It also checks the package information, the
 * built-in origin, the icon and the finished context. The tests pass in a made-up origin and
 * expect to find it again in the window URL and the updater endpoint. The icon is judged by
 * counting kinds of pixels, and the context must point at the same icon bytes.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "config/context.h"
#include "config/icon.h"

namespace lv::config {
namespace {

TEST(Config, TheMainWindowRecord) {
    const auto c = make_config("https://origin.test");
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(c.app.windows.size(), 1u);
    const auto& w = c.app.windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url.kind, config::WindowUrl::Kind::External);
    // Exactly one slash after the origin.
    EXPECT_EQ(w.url.value, "https://origin.test/");
    EXPECT_TRUE(w.center);
    EXPECT_EQ(w.width, 1440);
    EXPECT_EQ(w.height, 900);
    EXPECT_EQ(w.min_width, 1024);
    EXPECT_EQ(w.min_height, 640);
    EXPECT_FALSE(w.max_width);
    EXPECT_FALSE(w.max_height);
    EXPECT_EQ(w.title, "Lumevarde");
    // Fields other Parts depend on being at their defaults.
    EXPECT_TRUE(w.visible && w.focus && w.resizable && w.maximizable && w.closable &&
                w.decorations);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.incognito);
    EXPECT_EQ(w.title_bar_style, config::TitleBarStyle::Visible);
    EXPECT_TRUE(w.allow_link_preview && w.general_autofill_enabled);
}

TEST(Config, IdentityAndApplicationSettings) {
    const auto c = make_config("https://origin.test");
    EXPECT_EQ(c.identity.product_name, "Lumevarde");
    EXPECT_EQ(c.identity.version, "0.1.0");
    EXPECT_EQ(c.identity.identifier, "com.lumevarde.app");
    EXPECT_FALSE(c.app.csp);
    EXPECT_FALSE(c.app.freeze_prototype);
    EXPECT_EQ(c.app.pattern.kind, PatternSetting::Kind::Brownfield);
    EXPECT_FALSE(c.app.global_api_object);
    EXPECT_FALSE(c.app.tray_icon);
    EXPECT_TRUE(c.app.capabilities.empty());
    // Must be set before the two lines below dereference it.
    ASSERT_TRUE(c.build.frontend_dist);
    EXPECT_EQ(c.build.frontend_dist->kind, FrontendDist::Kind::Directory);
    EXPECT_EQ(c.build.frontend_dist->directory, "../dist");
    // Only the first icon is pinned; the rest of the list may change without failing here.
    EXPECT_EQ(c.bundle.icons.front(), "icons/32x32.png");
}

TEST(Config, ExtensionSettings) {
    const auto c = make_config("https://origin.test");
    // Comparing the dumped text covers the whole object, so an added member fails too.
    EXPECT_EQ(c.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["lumevarde"]}})");
    const auto& updater = c.plugins.at("updater");
    // The names in double braces must come through unchanged; only the origin in front of them is
    // filled in.
    EXPECT_EQ(
        updater.at("endpoints"),
        Json::array(
            {"https://origin.test/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}"}));
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 32u);
    EXPECT_EQ(updater.at("active"), false);
    EXPECT_EQ(updater.at("dialog"), true);
    // These two have no entry at all, which is not the same as an empty one.
    EXPECT_FALSE(c.plugins.contains("single-instance"));
    EXPECT_FALSE(c.plugins.contains("process"));
}

TEST(Config, PackageInformation) {
    const auto p = make_package_info(make_config("https://origin.test"));
    EXPECT_EQ(p.name, "Lumevarde");
    EXPECT_EQ(p.version, "0.1.0");
    EXPECT_EQ(p.authors, "Lumevarde");
    EXPECT_EQ(p.description, "Lumevarde desktop shell");
    EXPECT_EQ(p.package_name, "lumevarde-desktop");
}

TEST(Config, TheBuiltInOriginHasNoTrailingSlash) {
    // The other tests give make_config an origin without a trailing slash, and paths are joined on
    // with their own slash. The built-in origin has to keep the same form.
    const auto origin = built_in_web_origin();
    // Checked first because back() on an empty string is undefined.
    ASSERT_FALSE(origin.empty());
    EXPECT_NE(origin.back(), '/');
    EXPECT_EQ(origin.substr(0, 8), "https://");
}

TEST(Icon, IsThirtyTwoSquareRgbaWithTransparentEdges) {
    const auto icon = default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    EXPECT_EQ(icon.rgba.size(), 4096u);
    // 32 * 32 pixels of 4 bytes make 4096. The loop below relies on whole pixels when it reads
    // p[3].
    EXPECT_EQ(icon.rgba.size(), icon.width * icon.height * 4);
    // These count pixels, of which there are 1024, so more than 600 transparent ones are over half
    // of the icon.
    int transparent = 0, partial = 0, amber = 0, cyan = 0;
    for (size_t i = 0; i < icon.rgba.size(); i += 4) {
        const auto* p = &icon.rgba[i];
        if (p[3] == 0)
            ++transparent;
        if (p[3] > 0 && p[3] < 255)
            ++partial;
        // Only solid pixels of exactly this colour count. An edge pixel blended with transparency
        // has a lower alpha and lands in `partial`.
        if (p[3] == 255 && p[0] == 255 && p[1] == 193 && p[2] == 49)
            ++amber;
        if (p[3] == 255 && p[0] == 36 && p[1] == 200 && p[2] == 219)
            ++cyan;
    }
    // Mostly transparent, antialiased edges, both colours present.
    EXPECT_GT(transparent, 600);
    EXPECT_GT(partial, 20);
    EXPECT_GT(amber, 30);
    EXPECT_GT(cyan, 30);
    // Straight alpha: the top-left corner is fully transparent black.
    EXPECT_EQ(icon.rgba[3], 0);
}

TEST(Context, HoldsTheIconAndTheAssets) {
    auto context = build_context(built_in_assets(), make_config("https://origin.test"));
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->default_window_icon);
    // Compares addresses, not contents: an equal copy of the bytes would fail.
    EXPECT_EQ(context->default_window_icon->rgba.data(), default_window_icon().rgba.data())
        << "the icon bytes are constant data, never copied";
    EXPECT_TRUE(context->assets.contains("/index.html"));
    EXPECT_EQ(context->package.name, "Lumevarde");
}

}  // namespace
}  // namespace lv::config
