/*
 * Checks how capability files become grants and command tables. Two tests work in process: they
 * give JSON text and the built-in manifests to parse_capabilities, then either pass the result on
 * to derive_tables or look for a phrase in the error message. The last one runs the build tool as
 * a child process on a bad file, so it also covers the exit status, the text on stderr and the
 * output file.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "config/permissions.h"
#include "tests/support/child_process.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace lv::config {
namespace {

// The argument goes in as raw JSON, not as a quoted string, so one call can hold several objects
// separated by commas, as the two-capability and duplicate-identifier inputs do.
std::string file_with(const std::string& capability) {
    return R"({"capabilities": [)" + capability + "]}";
}

TEST(Capabilities, ReadsLocalAndRemoteContexts) {
    const auto manifests = built_in_manifests();
    // One file holds both forms: "a" is local and names windows, "b" has a remote pattern and
    // names webviews.
    auto parsed =
        parse_capabilities(file_with(R"({"identifier": "a", "context": "local", "windows": ["main"],
                      "permissions": ["core:app:default"]},
                     {"identifier": "b", "context": {"remote": "https://app.example/app/*"},
                      "webviews": ["w*"], "permissions": ["deep-link:allow-get-current"]})"),
                           manifests);
    // Fatal, because the lines below dereference the result and index its first two entries.
    ASSERT_TRUE(parsed) << parsed.error().message;
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].context.kind, GrantContext::Kind::Local);
    EXPECT_EQ((*parsed)[1].context.kind, GrantContext::Kind::Remote);
    ASSERT_TRUE((*parsed)[1].context.pattern);
    EXPECT_EQ((*parsed)[1].context.pattern->pathname(), "/app/*");

    const auto tables = derive_tables(manifests, *parsed);
    // The count is exact, so a command added to core:app:default changes it too.
    EXPECT_EQ(tables.allowed.size(), 9u);  // 8 app commands and get_current
    ASSERT_TRUE(tables.allowed.contains("plugin:deep-link|get_current"));
    // A command maps to a list of grants. Only "b" grants this one, so the front entry must carry
    // the pattern and webviews of "b".
    const auto& grant = tables.allowed.at("plugin:deep-link|get_current").front();
    EXPECT_EQ(grant.context.url_pattern, "https://app.example/app/*");
    EXPECT_EQ(grant.webviews, std::vector<std::string>{"w*"});
}

TEST(Capabilities, ProblemsAreNamed) {
    const auto manifests = built_in_manifests();
    // Each row pairs a file's text with a phrase its error must contain. Capabilities are counted
    // from 0, so the duplicate is reported at the second one, as capability 1. The identifier
    // follows the number once it is known; the row without one shows the number alone.
    const std::pair<std::string, std::string> cases[] = {
        {"{", "the file: not valid JSON"},
        {R"({"capability": []})", "expected an object with a list \"capabilities\""},
        {R"({"capabilities": [], "extra": 1})", "unknown member \"extra\""},
        {file_with(R"({"context": "local", "windows": ["main"], "permissions": ["core:default"]})"),
         "capability 0: needs a non-empty \"identifier\""},
        {file_with(R"({"identifier": "a", "context": "local", "windws": ["main"],
                       "permissions": ["core:default"]})"),
         "capability 0 (\"a\"): unknown member \"windws\""},
        {file_with(R"({"identifier": "a", "context": "remote", "windows": ["main"],
                       "permissions": ["core:default"]})"),
         "\"context\" must be \"local\" or {\"remote\": \"<URL pattern>\"}"},
        {file_with(R"({"identifier": "a", "context": {"remote": "/app/*"}, "windows": ["main"],
                       "permissions": ["core:default"]})"),
         "the remote URL pattern \"/app/*\" is not valid"},
        {file_with(R"({"identifier": "a", "context": {"remote": "https://x/(a"},
                       "windows": ["main"], "permissions": ["core:default"]})"),
         "the remote URL pattern \"https://x/(a\" is not valid"},
        {file_with(R"({"identifier": "a", "context": "local", "permissions": ["core:default"]})"),
         "grants to no window and no webview"},
        {file_with(R"({"identifier": "a", "context": "local", "windows": "main",
                       "permissions": ["core:default"]})"),
         "\"windows\" must be a list of strings"},
        {file_with(R"({"identifier": "a", "context": "local", "windows": ["main"],
                       "permissions": ["core:window:allow-nothing"]})"),
         "unknown permission \"core:window:allow-nothing\""},
        {file_with(R"({"identifier": "a", "context": "local", "windows": ["main"],
                       "permissions": ["default"]})"),
         "unknown permission \"default\""},
        {file_with(R"({"identifier": "a", "context": "local", "windows": ["main"],
                       "permissions": []})"),
         "\"permissions\" is empty"},
        {file_with(R"({"identifier": "a", "context": "local", "windows": ["main"],
                       "permissions": ["core:default"]},
                      {"identifier": "a", "context": "local", "windows": ["main"],
                       "permissions": ["core:default"]})"),
         "capability 1 (\"a\"): the identifier is used twice"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse_capabilities(text, manifests);
        // Fatal, since a result that parsed has no error to read below. The phrase check is not,
        // so one wrong message does not hide the rows after it.
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().message.find(message), std::string::npos)
            << parsed.error().message;
    }
}

TEST(Capabilities, TheBuildStopsOnABadFileNamingTheFileAndTheProblem) {
    test::TempDir dir;
    const auto input = dir / "capabilities.json";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // tool opens the file.
    std::ofstream(input) << file_with(
        R"({"identifier": "web", "context": {"remote": "https://app.example/*"},
            "windows": ["main"], "permissions": ["updater:allow-chek"]})");
    // The second argument is the name used in messages. The expected text therefore shows that
    // name and not the temporary path given first.
    test::ChildProcess tool(
        {.args = {test::binary_dir() + "/tools/derive_permissions", input.string(),
                  "config/capabilities.json", (dir / "out.cpp").string(), "f"}});
    EXPECT_EQ(tool.wait(), 1);
    // Compares all of stderr, so an extra line fails as well.
    EXPECT_EQ(tool.stderr_text(),
              "config/capabilities.json: capability 0 (\"web\"): unknown permission "
              "\"updater:allow-chek\" (expected <manifest>:<set or permission>, as in "
              "\"core:default\" or \"updater:allow-check\")\n");
    // A failed run must leave no output file behind that a later build step could take for a good
    // one.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));
}

}  // namespace
}  // namespace lv::config
