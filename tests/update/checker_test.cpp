/*
 * Runs the updater's check against local HTTPS servers and tests the readers of manifests,
 * settings and bundle paths directly. The fixture builds a checker from endpoints, a current
 * version and options, then checks once. Three outcomes matter throughout: an error, success with
 * an empty optional (no update), and success with a pending update. Tests script the servers'
 * answers first, and several then read back the recorded requests, so that what was asked counts
 * as much as what was decided. The dl.example addresses are only compared as text.
 */
#include "update/checker.h"

#include <gtest/gtest.h>

#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace lv::update {
namespace {

using test::HttpsServer;
using test::Response;

// Fixed instead of taken from the host, so the expected paths and manifest keys are the same on
// every machine. It leads to the keys "darwin-aarch64-app" and then "darwin-aarch64".
const Platform kMacPlatform{"darwin", "aarch64", "app"};
// Need not exist: the install path is worked out from the text of this path.
constexpr const char* kExecutable = "/Applications/Lumevarde.app/Contents/MacOS/lumevarde";
constexpr const char* kShippedPath = "/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}";

// Takes the parsed value without a check, so it is only for literals known to be valid versions.
Version v(std::string_view text) {
    return *Version::parse(text);
}

// Both arguments are pasted into the JSON without escaping, so platforms must be the text of a
// whole object. The default has one entry, under the most specific key of kMacPlatform.
std::string manifest(std::string_view version, std::string_view platforms = R"({
    "darwin-aarch64-app": {"url": "https://dl.example/app.tar.gz", "signature": "c2ln"}})") {
    return std::string(R"({"version":")") + std::string(version) +
           R"(","notes":"Notes","pub_date":"2024-06-01T10:00:00+02:00","platforms":)" +
           std::string(platforms) + "}";
}

// The order of the members matters: the certificates are made in the directory and the servers use
// the certificates. Members are destroyed in reverse, so the directory goes last.
class Checker : public ::testing::Test {
  protected:
    test::TempDir dir{"lv_checker"};
    test::TestCertificates certs{dir.path()};
    HttpsServer server{certs};
    HttpsServer second{certs};

    // Fills the settings directly instead of through from_json, so the rules that function applies
    // to endpoints play no part here. Endpoints must be valid URLs, as the parse result is used
    // unchecked.
    UpdaterSettings settings_for(const std::vector<std::string>& endpoints) {
        UpdaterSettings s;
        for (const auto& e : endpoints)
            s.endpoints.push_back(*Url::parse(e));
        // Any text will do, since the check passes the key on to the found update without using it
        // to verify anything.
        s.pubkey = "key text";
        return s;
    }

    // The extra CA file is what lets the checker accept the certificates of the test servers.
    CheckerEnvironment environment() const {
        return {
            .platform = kMacPlatform, .executable = kExecutable, .extra_ca_file = certs.ca_file()};
    }

    // A failure to build and a failure to check come back as the same kind of error. Tests that
    // need another executable or stall limit build the checker themselves.
    Result<std::optional<PendingUpdate>> run(const std::vector<std::string>& endpoints,
                                             std::string_view current = "0.1.0",
                                             const CheckOptions& options = {}) {
        auto checker =
            UpdateChecker::build(settings_for(endpoints), v(current), options, environment());
        if (!checker)
            return std::unexpected(checker.error());
        return checker->check();
    }
};

TEST_F(Checker, TheShippedEndpointAsksForThisPlatformAndVersion) {
    // Answers on every path, so a wrongly filled placeholder shows up as a wrong target below and
    // not as a 404.
    server.set_handler([](const test::ServedRequest&) { return Response::text(204, ""); });
    const auto r = run({server.url(kShippedPath)});
    ASSERT_TRUE(r) << r.error().message;
    // The outer result succeeded; this looks at the optional inside it, which a 204 leaves empty.
    EXPECT_FALSE(*r);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/desktop/updates/darwin/aarch64/0.1.0");
    // Compares the complete list in order, so an extra header from the HTTP library would fail the
    // test.
    EXPECT_EQ(seen[0].header_names(), (std::vector<std::string>{"host", "user-agent", "accept"}));
    EXPECT_EQ(seen[0].header("accept"), "application/json");
    EXPECT_EQ(seen[0].header("user-agent"), "shell-plugin-updater/2.11.0");
}

TEST_F(Checker, FillsThePlaceholdersOfTheEndpoint) {
    struct Case {
        const char* endpoint_path;
        const char* current;
        std::optional<std::string> target;
        const char* requested;
    };
    // The plus sign of build metadata has to arrive as %2B, since many servers read a bare plus in
    // a query as a space. The target option replaces {{target}} alone and leaves {{arch}} as it
    // was. Placeholders also work in the query, and one that occurs twice is filled twice.
    const Case cases[] = {
        {kShippedPath, "0.1.0+5", std::nullopt, "/api/desktop/updates/darwin/aarch64/0.1.0%2B5"},
        {kShippedPath, "0.1.0", "darwin-universal",
         "/api/desktop/updates/darwin-universal/aarch64/0.1.0"},
        {"/u/{{bundle_type}}?t={{target}}&v={{current_version}}&a={{arch}}", "1.0.0-rc.1",
         std::nullopt, "/u/app?t=darwin&v=1.0.0-rc.1&a=aarch64"},
        {"/{{target}}/{{target}}", "0.1.0", std::nullopt, "/darwin/darwin"},
    };
    for (const auto& c : cases) {
        // A new server for each row, so the single recorded request belongs to that row.
        HttpsServer s{certs};
        s.set_handler([](const test::ServedRequest&) { return Response::text(204, ""); });
        const auto r = run({s.url(c.endpoint_path)}, c.current, {.target = c.target});
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(s.requests().size(), 1u);
        EXPECT_EQ(s.requests()[0].target, c.requested) << c.endpoint_path;
    }
    // The parsed endpoint holds the braces of the path encoded.
    EXPECT_EQ(Url::parse("https://h/{{target}}?q={{arch}}")->href(),
              "https://h/%7B%7Btarget%7D%7D?q={{arch}}");
}

TEST_F(Checker, DecidesByVersion) {
    struct Case {
        const char* current;
        const char* release;
        bool allow_downgrades;
        std::optional<std::string> reported;  // none: no update
    };
    // Leading letters v are dropped, and a pre-release is older than its release. Unlike in SemVer
    // precedence, build metadata breaks ties: 0.1.0+2 is newer than 0.1.0+1, which is newer than
    // 0.1.0. With downgrades allowed any different version is reported, so 0.1.0+1 to 0.1.0
    // counts, but an equal one still does not.
    const Case cases[] = {
        {"0.1.0", "0.2.0", false, "0.2.0"},          {"0.1.0", "v0.2.0", false, "0.2.0"},
        {"0.1.0", "vv0.2.0", false, "0.2.0"},        {"0.1.0", "0.1.0", false, std::nullopt},
        {"0.1.0", "0.0.9", false, std::nullopt},     {"0.1.0", "0.1.0-rc.1", false, std::nullopt},
        {"0.1.0", "0.1.0+1", false, "0.1.0+1"},      {"0.1.0+1", "0.1.0+2", false, "0.1.0+2"},
        {"0.1.0+2", "0.1.0+1", false, std::nullopt}, {"0.1.0", "0.0.9", true, "0.0.9"},
        {"0.1.0", "0.1.0", true, std::nullopt},      {"0.1.0+1", "0.1.0", true, "0.1.0"},
    };
    for (const auto& c : cases) {
        // Sets the same path again in each round; the new answer takes the place of the last one.
        server.route("/m", Response::text(200, manifest(c.release)));
        const auto r = run({server.url("/m")}, c.current, {.allow_downgrades = c.allow_downgrades});
        ASSERT_TRUE(r) << c.release << ": " << r.error().message;
        // Stops the test on a mismatch, so that the expected version below is read only when the
        // row has one.
        ASSERT_EQ(r->has_value(), c.reported.has_value()) << c.current << " -> " << c.release;
        if (*r) {
            EXPECT_EQ((*r)->version, *c.reported);
        }
    }
}

TEST_F(Checker, ChoosesTheDownloadForThisPlatform) {
    const std::string a = R"({"url":"https://dl.example/a.tgz","signature":"A"})";
    const std::string b = R"({"url":"https://dl.example/b.tgz","signature":"B"})";
    struct Case {
        std::string body;
        std::optional<std::string> target;
        std::string result;  // download URL, or the error message
    };
    // Without a target option the key with the bundle type is tried first, then the one without
    // it. A target option names the only key that counts: there is no falling back, even when the
    // platform's own key is present. A manifest without platforms has a single download, which is
    // taken whatever the target says.
    const Case cases[] = {
        {manifest("0.2.0", R"({"darwin-aarch64-app":)" + a + R"(,"darwin-aarch64":)" + b + "}"),
         std::nullopt, "https://dl.example/a.tgz"},
        {manifest("0.2.0", R"({"darwin-aarch64":)" + b + "}"), std::nullopt,
         "https://dl.example/b.tgz"},
        {manifest("0.2.0", R"({"darwin-x86_64":)" + a + "}"), std::nullopt,
         "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were "
         "found in the response `platforms` object"},
        // The choice fails even without an update.
        {manifest("0.1.0", R"({"darwin-x86_64":)" + a + "}"), std::nullopt,
         "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were "
         "found in the response `platforms` object"},
        {manifest("0.2.0", R"({"darwin-universal":)" + a + R"(,"darwin-aarch64":)" + b + "}"),
         "darwin-universal", "https://dl.example/a.tgz"},
        {manifest("0.2.0", R"({"darwin-aarch64-app":)" + a + "}"), "darwin-universal",
         "the platform `darwin-universal` was not found in the response `platforms` object"},
        {R"({"version":"0.2.0","url":"https://dl.example/flat.tgz","signature":"F"})", "anything",
         "https://dl.example/flat.tgz"},
        // Top-level url and signature are ignored beside platforms.
        {R"({"version":"0.2.0","url":"https://dl.example/flat.tgz","signature":"F","platforms":{"darwin-aarch64":)" +
             b + "}}",
         std::nullopt, "https://dl.example/b.tgz"},
    };
    for (const auto& c : cases) {
        server.route("/m", Response::text(200, c.body));
        const auto r = run({server.url("/m")}, "0.1.0", {.target = c.target});
        // Folds the three outcomes into one string so that one column can hold them. No row
        // expects "none", so a check that finds no update fails its row.
        const std::string got = r ? (*r ? (*r)->download_url : "none") : r.error().message;
        EXPECT_EQ(got, c.result) << c.body;
    }
}

TEST_F(Checker, TriesTheEndpointsInOrder) {
    const std::string good = manifest("0.2.0");
    // Nobody listens on this port, so connecting fails at once. The URL is kept because the error
    // message quotes it.
    const std::string refused = "https://127.0.0.1:" + std::to_string(test::unused_port()) + "/x";
    struct Case {
        const char* name;
        std::optional<Response> first;  // none: connection refused
        std::optional<Response> second;
        std::string result;  // "update", "none", or the error message's start
        // Requests the second server saw. It is 0 when the first answer ends the check, and also
        // when the second endpoint is the refused address, which does not lead to that server.
        size_t second_asked;
    };
    // A 204, a good manifest or a body that is not JSON ends the check. An error status, a refused
    // connection or JSON that is no valid manifest moves on to the next endpoint. When all fail,
    // the last recorded error is reported, and an error status records none: a bad manifest
    // followed by 500 gives the manifest's error, a bad manifest followed by a refusal gives the
    // refusal, and 500 twice leaves only the general message.
    const Case cases[] = {
        {"204 ends the check", Response::text(204, ""), Response::text(200, good), "none", 0},
        {"500 then a manifest", Response::text(500, "oops"), Response::text(200, good), "update",
         1},
        {"500 everywhere", Response::text(500, ""), Response::text(500, ""),
         "Could not fetch a valid release JSON from the remote", 1},
        {"refused then 404", std::nullopt, Response::text(404, ""),
         "error sending request for url (" + refused + "): Couldn't connect to server", 1},
        {"refused then 204", std::nullopt, Response::text(204, ""), "none", 1},
        {"not JSON ends the check", Response::text(200, "<html>"), Response::text(200, good),
         "error decoding response body: ", 0},
        {"bad manifest then 500", Response::text(200, R"({"versions":"1"})"),
         Response::text(500, ""), "missing field `version`", 1},
        {"bad manifest then refused", Response::text(200, R"({"version":"x"})"), std::nullopt,
         "error sending request for url", 0},
        {"bad manifest then a good one", Response::text(200, "{}"), Response::text(200, good),
         "update", 1},
    };
    for (const auto& c : cases) {
        // Created for each row so that the request counts start from zero.
        HttpsServer one{certs}, two{certs};
        if (c.first)
            one.route("/x", *c.first);
        if (c.second)
            two.route("/x", *c.second);
        const auto r = run({c.first ? one.url("/x") : refused, c.second ? two.url("/x") : refused});
        const std::string got = r ? (*r ? "update" : "none") : r.error().message;
        // Compares the beginning only, because parser and transport details may follow.
        EXPECT_TRUE(got.starts_with(c.result)) << c.name << ": " << got;
        EXPECT_EQ(two.requests().size(), c.second_asked) << c.name;
    }
}

TEST_F(Checker, FollowsRedirectsAndGoesThroughAProxy) {
    test::ConnectProxy proxy;
    server.route("/old", Response::redirect(301, "/new"));
    server.route("/new", Response::text(200, manifest("0.2.0")));
    const auto r = run({server.url("/old")}, "0.1.0", {.proxy = proxy.url()});
    ASSERT_TRUE(r && *r) << (r ? "no update" : r.error().message);
    // One tunnel for /old and one for /new: the request after the redirect goes through the proxy
    // too, although it stays on the same host.
    EXPECT_EQ(proxy.connect_targets().size(), 2u);
    // The found update keeps the proxy in its HTTP settings. The slash is there because the
    // address has been through URL parsing, which gives an empty path as "/".
    EXPECT_EQ((*r)->http.proxy, proxy.url() + "/");
}

TEST_F(Checker, TheTimeoutBoundsEachRequest) {
    Response stall = Response::text(200, manifest("0.2.0"));
    // The server takes the request but sends not even a status line, so only the time limit can
    // end the wait.
    stall.stall = Response::Stall::BeforeHead;
    server.route("/slow", stall);
    const auto r = run({server.url("/slow")}, "0.1.0", {.timeout_ms = 1500});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Transport);
    // This is libcurl's own text for an expired time limit; it tells a timeout from other
    // transport errors with the same code.
    EXPECT_NE(r.error().message.find("Timeout was reached"), std::string::npos)
        << r.error().message;

    // A request that fails before an answer moves on to the next endpoint; a
    // 2xx answer whose body breaks off ends the check.
    Response broken_body = Response::text(200, manifest("0.2.0"));
    // Ten bytes of the body arrive and the rest does not, so the checker has seen a 200 before the
    // time runs out.
    broken_body.pieces = {10, broken_body.body->size() - 10};
    broken_body.stall = Response::Stall::AfterFirstPiece;
    server.route("/broken", broken_body);
    second.route("/m", Response::text(200, manifest("0.2.0")));
    // The limit applies to each request: the first endpoint uses up its 300 ms, and the second
    // still gets its own.
    const auto moved_on =
        run({server.url("/slow"), second.url("/m")}, "0.1.0", {.timeout_ms = 300});
    EXPECT_TRUE(moved_on && *moved_on) << (moved_on ? "no update" : moved_on.error().message);
    const auto ended = run({server.url("/broken"), second.url("/m")}, "0.1.0", {.timeout_ms = 300});
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().code, ErrorCode::Transport);
    // The one request comes from the run before; the run with the broken body must not have asked
    // the second server.
    EXPECT_EQ(second.requests().size(), 1u);

    // Zero means no time at all, not no limit.
    const auto zero = run({server.url("/slow")}, "0.1.0", {.timeout_ms = 0});
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().code, ErrorCode::Transport);
}

TEST_F(Checker, KeepsTheFoundUpdateAndDescribesIt) {
    server.route("/m", Response::text(200, manifest("v0.2.0")));
    // The two names differ only in case and so mean the same header: the later value replaces the
    // earlier, and the name is kept in lower case.
    const auto r = run({server.url("/m")}, "0.1.0",
                       {.headers = {{{"X-Token", "a"}, {"x-token", "b"}}}, .timeout_ms = 30000});
    ASSERT_TRUE(r && *r) << (r ? "no update" : r.error().message);
    const PendingUpdate& u = **r;
    EXPECT_EQ(server.requests().at(0).header("x-token"), "b");
    // The Accept header belonged to the request only.
    EXPECT_EQ(u.headers.entries(), (std::vector<HeaderMap::Entry>{{"x-token", "b"}}));
    // The time limit given for the check stays with the update, in the same settings as the proxy.
    EXPECT_EQ(u.http.timeout, std::chrono::milliseconds(30000));
    // Derived from kExecutable: the directory that holds Contents/MacOS.
    EXPECT_EQ(u.install_path, "/Applications/Lumevarde.app");
    EXPECT_EQ(u.pubkey, "key text");
    EXPECT_EQ(u.signature, "c2ln");

    const auto meta = UpdateMetadata::describe(u);
    ASSERT_TRUE(meta);
    // The number is the caller's resource id, passed straight through. The version is shown
    // without its v, while rawJson keeps the manifest as it was served, with "v0.2.0". Comparing
    // the dumped text fixes the order of the keys as well.
    EXPECT_EQ(
        meta->to_json(42).dump(),
        R"({"rid":42,"currentVersion":"0.1.0","version":"0.2.0","date":"2024-06-01T10:00:00+02:00","body":"Notes","rawJson":{"version":"v0.2.0","notes":"Notes","pub_date":"2024-06-01T10:00:00+02:00","platforms":{"darwin-aarch64-app":{"url":"https://dl.example/app.tar.gz","signature":"c2ln"}}}})");

    // The form without platforms, with a null date and no notes at all. Both must come out as
    // explicit nulls instead of missing keys, and rawJson must not gain a notes field.
    server.route(
        "/bare",
        Response::text(
            200,
            R"({"version":"0.3.0","pub_date":null,"url":"https://dl.example/x","signature":"s"})"));
    const auto bare = run({server.url("/bare")});
    ASSERT_TRUE(bare && *bare);
    EXPECT_EQ(
        UpdateMetadata::describe(**bare)->to_json(1).dump(),
        R"({"rid":1,"currentVersion":"0.1.0","version":"0.3.0","date":null,"body":null,"rawJson":{"version":"0.3.0","pub_date":null,"url":"https://dl.example/x","signature":"s"}})");

    PendingUpdate odd = u;
    // Set by hand because a manifest with month 13 is already refused when it is read; this is the
    // way to reach the failure in describe.
    odd.date->month = 13;
    EXPECT_EQ(UpdateMetadata::describe(odd).error().message, "Failed to format date");
}

TEST_F(Checker, RejectsBadOptionsBeforeAnyRequest) {
    struct Case {
        CheckOptions options;
        std::vector<std::string> endpoints;
        // Varied by the last rows, whose paths give no directory to install into.
        const char* executable;
        ErrorCode kind;
        std::string message;
    };
    // A valid endpoint for the rows that test something else, so that the missing-endpoints error
    // cannot hide theirs.
    const std::vector<std::string> one = {server.url("/m")};
    // Each header is checked, not only the first, and headers come before the proxy: the row where
    // both are wrong reports the header value. An empty message means that only the code is
    // compared. The bare program name has no directory, and two levels above the relative
    // directory Contents/MacOS nothing is left, so both leave the install path unknown.
    const Case cases[] = {
        {{.headers = {{{"X Channel", "beta"}}}},
         one,
         kExecutable,
         ErrorCode::HeaderNameInvalid,
         "invalid HTTP header name"},
        {{.headers = {{{"X-Ok", "fine"}, {"", "x"}}}},
         one,
         kExecutable,
         ErrorCode::HeaderNameInvalid,
         "invalid HTTP header name"},
        {{.headers = {{{"X-Channel", "a\nb"}}}},
         one,
         kExecutable,
         ErrorCode::HeaderValueInvalid,
         "failed to parse header value"},
        {{.headers = {{{"X-Channel", "\x7f"}}}, .proxy = "::"},
         one,
         kExecutable,
         ErrorCode::HeaderValueInvalid,
         "failed to parse header value"},
        {{.proxy = "not a url"}, one, kExecutable, ErrorCode::UrlInvalid, ""},
        {{.proxy = "ftp://127.0.0.1:1"}, one, kExecutable, ErrorCode::Transport, ""},
        {{}, {}, kExecutable, ErrorCode::NoEndpoints, "Updater does not have any endpoints set."},
        {{},
         one,
         "lumevarde",
         ErrorCode::InstallPathUnknown,
         "Failed to determine updater package extract path."},
        {{},
         one,
         "Contents/MacOS/lumevarde",
         ErrorCode::InstallPathUnknown,
         "Failed to determine updater package extract path."},
    };
    for (const auto& c : cases) {
        auto env = environment();
        env.executable = c.executable;
        auto checker = UpdateChecker::build(settings_for(c.endpoints), v("0.1.0"), c.options, env);
        // The error may come from building or from checking; either will do, as long as no request
        // went out.
        Result<std::optional<PendingUpdate>> r =
            checker ? checker->check() : std::unexpected(checker.error());
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().code, c.kind) << r.error().message;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    // All rows share this server, so a single request from any of them would show here.
    EXPECT_TRUE(server.requests().empty());
}

TEST(InstalledBundlePath, FollowsTheExecutable) {
    // Normally the result is the executable's own directory. Under Contents/MacOS it is two levels
    // further up, which gives the .app directory. The third row shows that this also holds for a
    // name that merely begins the same way: from /x/Contents/MacOSX/bin two levels up is
    // /x/Contents. An executable directly in the root gives the root.
    const std::pair<const char*, const char*> cases[] = {
        {"/Applications/Lumevarde.app/Contents/MacOS/lumevarde", "/Applications/Lumevarde.app"},
        {"/opt/lumevarde/lumevarde", "/opt/lumevarde"},
        {"/x/Contents/MacOSX/bin/app", "/x/Contents"},
        {"/lumevarde", "/"},
    };
    for (const auto& [exe, bundle] : cases) {
        const auto r = installed_bundle_path(exe);
        ASSERT_TRUE(r) << exe;
        EXPECT_EQ(*r, bundle) << exe;
    }
}

TEST(Manifest, ReadsBothFormsAndExplainsFailures) {
    struct Case {
        const char* json;
        const char* error;  // empty: valid
    };
    // The field name is an alias of version, so having both is a duplicate even with equal values.
    // Unknown fields are ignored, and notes and pub_date may be null. With platforms present the
    // top level needs no url or signature, and an empty object is valid, since choosing a platform
    // happens later. Without platforms both are required, and url is reported first when both are
    // missing.
    const Case cases[] = {
        {R"({"version":"1.0.0","platforms":{}})", ""},
        {R"({"name":"v1.0.0","url":"https://h/a","signature":"s"})", ""},
        {R"({"version":"1.0.0","notes":null,"pub_date":null,"url":"https://h/a","signature":"s","extra":1})",
         ""},
        {R"({"version":"1.0.0","name":"1.0.0","url":"https://h/a","signature":"s"})",
         "duplicate field `version`"},
        {R"({"url":"https://h/a","signature":"s"})", "missing field `version`"},
        {R"({"version":1,"url":"https://h/a","signature":"s"})",
         "invalid type: number, expected a string for `version`"},
        {R"({"version":"1.0","url":"https://h/a","signature":"s"})",
         "unexpected end of input after the minor version number of `1.0`, expected '.'"},
        {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"https://h/a"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","pub_date":"2024-13-01T00:00:00Z","url":"https://h/a","signature":"s"})",
         "invalid value for `pub_date`: month 13 is out of range (01 to 12) in "
         "`2024-13-01T00:00:00Z`"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})",
         "missing field `signature`"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "missing field `url`"},
        {R"([1])", "invalid type: array, expected a release manifest object"},
    };
    for (const auto& c : cases) {
        // Each text here is well-formed JSON, so the errors are about the manifest's fields and
        // not its syntax.
        const auto r = read_manifest(Json::parse(c.json));
        if (*c.error == '\0') {
            EXPECT_TRUE(r) << c.json << ": " << r.error().message;
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_EQ(r.error().message, c.error);
        }
    }
    // The url has to parse as a URL. Only the failure is checked, not its wording.
    EXPECT_FALSE(read_manifest(Json::parse(R"({"version":"1.0.0","url":"nope","signature":"s"})")));
}

TEST(Settings, ReadsEndpointsAndKey) {
    // The keys active and dialog are not needed by the reader and must not make it fail.
    const auto ok = UpdaterSettings::from_json(Json::parse(
        R"({"endpoints":["https://app.example/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}"],"pubkey":"k","active":false,"dialog":true})"));
    ASSERT_TRUE(ok) << ok.error().message;
    // Parsing has encoded the braces of the path, so the code that fills placeholders must
    // recognise them in this form too.
    EXPECT_EQ(ok->endpoints.at(0).href(),
              "https://app.example/api/desktop/updates/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
              "%7B%7Bcurrent_version%7D%7D");
    EXPECT_EQ(ok->pubkey, "k");

    // Every endpoint has to use https, in any letter case: in the second row the first endpoint
    // passes and the second one fails the whole list. The row with a numeric key has no endpoints
    // either, and the complaint is about the key alone.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"endpoints":["http://app.example/u"],"pubkey":"k"})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"endpoints":["HTTPS://ok.example/", "ftp://x/"],"pubkey":"k"})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"endpoints":["https://app.example/u"]})", "missing field `pubkey`"},
        {R"({"pubkey":7})", "invalid type: number, expected a string for `pubkey`"},
        {R"(null)", "invalid type: null, expected the updater settings object"},
    };
    for (const auto& [json, message] : bad) {
        const auto r = UpdaterSettings::from_json(Json::parse(json));
        ASSERT_FALSE(r) << json;
        EXPECT_EQ(r.error().message, message);
    }
    // Text that is no URL at all fails as well; the wording is left open.
    EXPECT_FALSE(
        UpdaterSettings::from_json(Json::parse(R"({"endpoints":["no url"],"pubkey":"k"})")));
}

// The server is not trusted to stop: a manifest that never ends, one nested
// past any manifest's shape, and a server that stops sending each end the
// check with an error, without waiting for the overall timeout.
TEST_F(Checker, AHostileManifestEndsTheCheckWithAnError) {
    Response endless = Response::text(200, "[" + std::string(64 * 1024, ' '));
    // Chunked framing announces no length, so the size limit has to work by counting what arrives.
    // The body has 65537 bytes, so about 64 repeats pass the limit of 4194304.
    endless.framing = Response::Framing::Chunked;
    endless.repeat = size_t{1} << 30;
    server.route("/endless", endless);
    // At 200000 bytes this stays far below the size limit, so it must be the depth limit that ends
    // it. With 64 levels allowed, the bracket in column 65 is the first one refused.
    server.route("/deep", Response::text(200, std::string(100000, '[') + std::string(100000, ']')));
    Response stalled = Response::text(200, manifest("0.2.0"));
    // A good status and ten bytes of the body, then silence.
    stalled.pieces = {10, stalled.body->size() - 10};
    stalled.stall = Response::Stall::AfterFirstPiece;
    server.route("/stalled", stalled);

    struct Case {
        const char* path;
        std::string message;
    } const cases[] = {
        {"/endless", "the update manifest is larger than 4194304 bytes"},
        {"/deep",
         "error decoding response body: parse error at line 1, column 65: arrays and objects "
         "nested deeper than 64 levels"},
        {"/stalled", "the transfer stalled: nothing"},
    };
    for (const auto& c : cases) {
        auto environment_with_stall = environment();
        // Short, to keep the test quick. No time limit is set in the options, and the expected
        // message is the one for a stall, not the one for an expired timeout.
        environment_with_stall.stall_timeout = std::chrono::milliseconds(500);
        auto checker = UpdateChecker::build(settings_for({server.url(c.path)}), v("0.1.0"), {},
                                            environment_with_stall);
        ASSERT_TRUE(checker);
        const auto r = checker->check();
        ASSERT_FALSE(r) << c.path;
        // Even the nesting error, which comes from parsing, is reported under the transport code.
        EXPECT_EQ(r.error().code, ErrorCode::Transport) << c.path;
        if (std::string_view(c.path) == "/stalled") {
            // The full message goes on after the expected words, so this row looks for a part
            // while the others compare the whole text.
            EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
        } else {
            EXPECT_EQ(r.error().message, c.message) << c.path;
        }
    }
}

}  // namespace
}  // namespace lv::update
