/*
 * Drives HttpClient against a local HTTPS server, checking both what reaches the server and what
 * comes back, then checks the header and status helpers without a network. Requests go through
 * fetch(), which makes a client from an HttpSetup, runs one GET and gathers the outcome in a
 * Fetched. Routes are registered before the fetch, and the server's recorded requests are read
 * after it. The fixture's setup names the server's own CA; a test that needs a timeout or a proxy
 * changes a copy of it.
 */
#include "update/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace lv::update {
namespace {

using test::HttpsServer;
using test::Response;

// head holds either the final response head or the error. body and heads_seen are filled by the
// callbacks while the transfer runs, so they can hold data even when head is an error.
struct Fetched {
    Result<HttpResponseHead> head;
    std::string body;
    int heads_seen = 0;
};

Fetched fetch(const HttpSetup& setup, const std::string& url, const HeaderMap& headers = {},
              BodyAction action = BodyAction::Read) {
    auto client = HttpClient::create(setup);
    EXPECT_TRUE(client) << client.error().message;
    // head holds a placeholder error until get() returns and its result is assigned.
    Fetched f{fail("not run"), {}, 0};
    // The head callback's return value decides whether the body is read, which is how the action
    // parameter reaches the client. The body callback appends, so a body arriving in several
    // chunks ends up as one string.
    f.head = client->get(
        url, headers,
        [&](const HttpResponseHead&) {
            ++f.heads_seen;
            return action;
        },
        [&](std::span<const std::uint8_t> chunk) {
            f.body.append(chunk.begin(), chunk.end());
            return true;
        });
    return f;
}

// The members depend on their order: the certificates are written into dir, the server uses them,
// and setup takes the CA file from them. Destruction runs backwards, so the server goes before the
// directory does.
class HttpClientTest : public ::testing::Test {
  protected:
    test::TempDir dir{"lv_http"};
    test::TestCertificates certs{dir.path()};
    HttpsServer server{certs};
    HttpSetup setup{.extra_ca_file = certs.ca_file()};
};

TEST_F(HttpClientTest, SendsTheHeadersAndReadsTheBody) {
    Response r = Response::text(200, std::string(100000, 'b'));
    r.framing = Response::Framing::Chunked;
    // The pieces add up to the whole body, 1 + 49999 + 50000 = 100000, so the comparison below
    // notices a lost or repeated chunk.
    r.pieces = {1, 49999, 50000};
    r.headers.push_back({"X-Reply", "yes"});
    server.route("/a?q=1", r);

    HeaderMap headers;
    headers.set("Accept", "application/json");
    headers.set("X-Empty", "");
    // add() keeps both entries although the names differ only in case; set() would have replaced
    // the first.
    headers.add("X-Twice", "1");
    headers.add("x-twice", "2");
    const auto f = fetch(setup, server.url("/a?q=1"), headers);
    ASSERT_TRUE(f.head) << f.head.error().message;
    EXPECT_EQ(f.head->status, 200);
    EXPECT_EQ(f.head->headers.get("x-reply"), "yes");
    EXPECT_EQ(f.heads_seen, 1);
    EXPECT_EQ(f.body, std::string(100000, 'b'));

    // at(0) throws when no request arrived, which fails the test instead of reading past the end.
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/a?q=1");
    EXPECT_EQ(seen.header("user-agent"), "shell-plugin-updater/2.11.0");
    EXPECT_EQ(seen.header("accept"), "application/json");
    EXPECT_EQ(seen.header("x-empty"), "");
    // Either spelling counts, so the case sent does not matter, but two values joined into one
    // header would give 1.
    int twice = 0;
    for (const auto& [n, v] : seen.headers)
        twice += (n == "X-Twice" || n == "x-twice");
    EXPECT_EQ(twice, 2);
}

TEST_F(HttpClientTest, AGivenUserAgentWins) {
    HeaderMap headers;
    headers.set("user-agent", "mine/1");
    fetch(setup, server.url("/"), headers);
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.header("User-Agent"), "mine/1");
    // A count of one shows that the caller's value took the place of the default agent instead of
    // being sent beside it.
    int agents = 0;
    for (const auto& name : seen.header_names())
        agents += name == "user-agent";
    EXPECT_EQ(agents, 1);
}

TEST_F(HttpClientTest, FollowsRedirectsAndReportsTheFinalResponse) {
    // The first hop gives a relative location and the second an absolute one, so both forms must
    // be resolved.
    server.route("/one", Response::redirect(302, "/two"));
    server.route("/two", Response::redirect(307, server.url("/three")));
    server.route("/three", Response::text(200, "done"));
    const auto f = fetch(setup, server.url("/one"));
    ASSERT_TRUE(f.head) << f.head.error().message;
    EXPECT_EQ(f.head->status, 200);
    EXPECT_EQ(f.body, "done");
    // Headers of the earlier hops must not leak into the final head.
    EXPECT_FALSE(f.head->headers.contains("location"));
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[2].target, "/three");

    // This route leads back to itself, so only the client giving up ends the chain. It comes after
    // the count of three, because it adds requests of its own.
    server.route("/loop", Response::redirect(302, "/loop"));
    const auto loop = fetch(setup, server.url("/loop"));
    ASSERT_FALSE(loop.head);
    EXPECT_NE(loop.head.error().message.find("redirect"), std::string::npos)
        << loop.head.error().message;
}

TEST_F(HttpClientTest, SkippingTheBodyReadsNoneOfIt) {
    server.route("/big", Response::text(404, std::string(1 << 20, 'x')));
    const auto f = fetch(setup, server.url("/big"), {}, BodyAction::Skip);
    ASSERT_TRUE(f.head) << f.head.error().message;
    // A 404 is a response, not an error: head holds a value and the caller judges the status.
    EXPECT_EQ(f.head->status, 404);
    EXPECT_TRUE(f.body.empty());
    EXPECT_EQ(f.heads_seen, 1);
}

TEST_F(HttpClientTest, EmptyBodiesStillGiveTheHead) {
    // A 204 carries no body, so a client that reported the head on the first body chunk would not
    // report it here.
    server.route("/none", Response::text(204, ""));
    const auto f = fetch(setup, server.url("/none"));
    ASSERT_TRUE(f.head) << f.head.error().message;
    EXPECT_EQ(f.head->status, 204);
    EXPECT_EQ(f.heads_seen, 1);
}

TEST_F(HttpClientTest, RefusesAServerOfAnUntrustedAuthority) {
    test::TempDir other_dir{"lv_http_other"};
    test::TestCertificates other_ca{other_dir.path()};
    HttpsServer untrusted{other_ca};

    const auto f = fetch(setup, untrusted.url("/"));
    ASSERT_FALSE(f.head);
    EXPECT_NE(f.head.error().message.find("SSL certificate problem"), std::string::npos)
        << f.head.error().message;
    // The handshake fails before any response, so the head callback has not run.
    EXPECT_EQ(f.heads_seen, 0);

    // The system trust store alone does not know the test CA.
    const auto g = fetch(HttpSetup{}, server.url("/"));
    ASSERT_FALSE(g.head);
}

TEST_F(HttpClientTest, RefusesACertificateForAnotherHost) {
    test::TempDir named_dir{"lv_http_named"};
    // The CA of this certificate is passed to the client below, which leaves the host name as the
    // one thing wrong: the certificate names example.test, the URL 127.0.0.1.
    test::TestCertificates named{named_dir.path(), {"example.test"}};
    HttpsServer misnamed{named};
    const auto f = fetch({.extra_ca_file = named.ca_file()}, misnamed.url("/"));
    ASSERT_FALSE(f.head);
    EXPECT_NE(f.head.error().message.find("127.0.0.1"), std::string::npos)
        << f.head.error().message;
}

TEST_F(HttpClientTest, FailsForARefusedConnection) {
    const auto f = fetch(setup, "https://127.0.0.1:" + std::to_string(test::unused_port()) + "/");
    ASSERT_FALSE(f.head);
    EXPECT_NE(f.head.error().message.find("Couldn't connect to server"), std::string::npos)
        << f.head.error().message;
}

TEST_F(HttpClientTest, TheTimeoutBoundsTheWholeExchange) {
    Response stall_head = Response::text(200, "never");
    stall_head.stall = Response::Stall::BeforeHead;
    Response stall_body = Response::text(200, std::string(2000, 'x'));
    stall_body.pieces = {1000, 1000};
    // The head and 1000 of 2000 bytes arrive before the stall. The result must still be an error,
    // so a head callback that ran does not mean success.
    stall_body.stall = Response::Stall::AfterFirstPiece;
    server.route("/head", stall_head);
    server.route("/body", stall_body);
    HttpSetup timed = setup;
    timed.timeout = std::chrono::milliseconds(300);
    for (const char* target : {"/head", "/body"}) {
        const auto f = fetch(timed, server.url(target));
        ASSERT_FALSE(f.head) << target;
        EXPECT_NE(f.head.error().message.find("Timeout was reached"), std::string::npos)
            << f.head.error().message;
    }
}

TEST_F(HttpClientTest, GoesThroughAnExplicitProxy) {
    test::ConnectProxy proxy;
    server.route("/p", Response::text(200, "via proxy"));
    HttpSetup proxied = setup;
    proxied.proxy = proxy.url();
    // An explicit proxy is used even for hosts that no_proxy names.
    setenv("no_proxy", "127.0.0.1", 1);
    const auto f = fetch(proxied, server.url("/p"));
    // Unset before the assertions: a failing ASSERT returns at once and would leave the variable
    // to later tests.
    unsetenv("no_proxy");
    ASSERT_TRUE(f.head) << f.head.error().message;
    EXPECT_EQ(f.body, "via proxy");
    EXPECT_EQ(proxy.connect_targets(),
              std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(server.port())});
    // Inside the tunnel the server sees a plain path, not the absolute URL that an untunnelled
    // proxy request carries.
    EXPECT_EQ(server.requests().at(0).target, "/p");
}

TEST_F(HttpClientTest, UsesTheProxyOfTheEnvironmentWithoutAnExplicitOne) {
    test::ConnectProxy proxy;
    setenv("https_proxy", proxy.url().c_str(), 1);
    const auto f = fetch(setup, server.url("/env"));
    unsetenv("https_proxy");
    ASSERT_TRUE(f.head) << f.head.error().message;
    // The fetch would also succeed directly, so this count is what shows that the proxy was used.
    EXPECT_EQ(proxy.connect_targets().size(), 1u);
}

TEST_F(HttpClientTest, ASetUpWithAnUnusableProxyFails) {
    for (const char* proxy : {"ftp://127.0.0.1:1", "not a url"}) {
        // The proxy is judged in create(), before any request is made.
        const auto client = HttpClient::create({.proxy = proxy});
        EXPECT_FALSE(client) << proxy;
    }
}

TEST(HttpHeaders, ValidatesNamesAndValues) {
    for (const char* name : {"Accept", "X-Channel", "a!#$%&'*+-.^_`|~z", "0"}) {
        EXPECT_TRUE(is_header_name(name)) << name;
    }
    for (const char* name : {"", "X Channel", "X:Y", "Ä", "a\tb", "(x)", "a/b", "a\"b"}) {
        EXPECT_FALSE(is_header_name(name)) << name;
    }
    for (const char* value : {"", "beta", "a\tb", "x y", "\xC3\xA4", "\x80\xff"}) {
        EXPECT_TRUE(is_header_value(value)) << value;
    }
    // A line break would end the header and let the value start another one; other control
    // characters are refused too, though a tab is allowed above.
    for (const char* value : {"a\nb", "a\rb", "\x01", "\x7f", "\x1f"}) {
        EXPECT_FALSE(is_header_value(value)) << value;
    }
}

TEST(HttpHeaders, SetReplacesAndAddKeepsCaseInsensitively) {
    HeaderMap h;
    h.set("Accept", "a");
    h.set("ACCEPT", "b");
    h.add("X", "1");
    h.add("x", "2");
    // set() replaces the name's spelling along with its value, hence ACCEPT, while add() keeps
    // duplicates in the order they came.
    EXPECT_EQ(h.entries(),
              (std::vector<HeaderMap::Entry>{{"ACCEPT", "b"}, {"X", "1"}, {"x", "2"}}));
    EXPECT_EQ(h.get("accept"), "b");
    EXPECT_FALSE(h.contains("user-agent"));
}

TEST(HttpStatus, ReasonPhrases) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(200), "200 OK");
    // A code without a known phrase keeps its number, even inside a familiar class such as 2xx or
    // 5xx.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace lv::update
