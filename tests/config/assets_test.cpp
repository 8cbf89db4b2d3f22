/*
 * Checks how a page path becomes bytes and a MIME type through serve_asset and an AssetTable of
 * compressed entries. The built-in table holds one page, so other paths reach it through a chain
 * of fallback keys, and log lines captured by LogCapture show the order of that chain. Hand-made
 * tables cover the failures.
 */
#include "config/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "config/config.h"

namespace lv::config {
namespace {

// Collects log lines while it is in scope. The sink holds a pointer to this object, so the
// destructor must unset it before lines goes away.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        log::set_sink([this](log::Level, std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() { log::set_sink(nullptr); }
};

TEST(Assets, TheLoadingPageIsTheOnlyEntry) {
    const auto table = built_in_assets();
    EXPECT_EQ(table.size(), 1u);
    ASSERT_TRUE(table.contains("/index.html"));
    const auto page = table.get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<title>Lumevarde</title>"), std::string::npos);
    // The three escaped bytes are the UTF-8 form of the ellipsis character.
    EXPECT_NE(page->find("Loading Lumevarde\xE2\x80\xA6"), std::string::npos);
    EXPECT_NE(page->find("window.location.replace(\"" + std::string(built_in_web_origin()) + "\")"),
              std::string::npos);
    // The compressed form is what the program carries.
    EXPECT_LT(table.compressed("/index.html").size(), page->size());
}

TEST(Assets, EveryPathIsAnsweredWithTheLoadingPage) {
    const auto table = built_in_assets();
    const auto page = *table.get("/index.html");
    // Deep paths, encoded slashes and bytes that are not UTF-8 all end at the same page, and the
    // type is text/html even when the path has no extension.
    for (const char* path : {"/", "", "/index.html", "/settings", "/settings/", "/%2Findex.html",
                             "/a/b/c", "/%FF%FE", "/index"}) {
        SCOPED_TRACE(path);
        auto asset = serve_asset(table, path);
        ASSERT_TRUE(asset) << asset.error().message;
        EXPECT_EQ(asset->bytes, page);
        EXPECT_EQ(asset->mime_type, "text/html");
    }
}

TEST(Assets, FallbacksAreTriedInOrderAndLogged) {
    LogCapture log;
    auto asset = serve_asset(built_in_assets(), "/settings");
    ASSERT_TRUE(asset);
    // Each line names the key tried next, so three lines mean three misses before index.html is
    // found. The leading slash is gone from the reported name.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Asset `settings` not found; fallback to settings.html",
                             "Asset `settings` not found; fallback to settings/index.html",
                             "Asset `settings` not found; fallback to index.html",
                         }));
}

TEST(Assets, APercentEncodedSlashIsDecodedBeforeTheLookup) {
    LogCapture log;
    ASSERT_TRUE(serve_asset(built_in_assets(), "/%2Findex.html"));
    // "/%2Findex.html" decodes to "//index.html"; one leading slash is dropped
    // and the key "/" + "/index.html" misses, so the fallbacks find the page.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.front(), "Asset `/index.html` not found; fallback to /index.html.html");
}

TEST(Assets, ATableWithoutIndexReportsTheMissingPath) {
    AssetTable empty;
    // The error shows the path after its leading slash is dropped and %20 is decoded.
    auto asset = serve_asset(empty, "/x%20y");
    ASSERT_FALSE(asset);
    EXPECT_EQ(asset.error().message, "asset not found: x y");
}

TEST(Assets, BytesThatDoNotDecompressReadAsMissing) {
    static const uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
    AssetTable table;
    table.insert("/index.html", garbage);
    // An entry that is present but cannot be decompressed reads as absent, so serve_asset returns
    // an error instead of the raw bytes.
    EXPECT_FALSE(table.get("/index.html"));
    EXPECT_FALSE(serve_asset(table, "/"));
}

}  // namespace
}  // namespace lv::config
