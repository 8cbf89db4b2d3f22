#include "update/download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "tests/support/https_server.h"
#include "tests/support/minisign_key.h"
#include "tests/support/temp_dir.h"

namespace lv::update {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;
using test::Response;

std::string contents(const DownloadedArchive& archive) {
    std::string out(archive.size(), '\0');
    EXPECT_EQ(pread(archive.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
}

// Descriptors of this process on files in `dir`, an unnamed file's included.
int files_open_in(const fs::path& dir) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && target.starts_with(dir.string() + "/"))
            ++n;
    }
    return n;
}

// The resident memory of this process in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

class Download : public ::testing::Test {
  protected:
    test::TempDir dir{"lv_download"};
    test::TestCertificates certs{dir.path()};
    HttpsServer server{certs};
    test::MinisignKey key{dir.path(), "release"};
    test::MinisignKey other_key{dir.path(), "other"};
    const std::string body =
        std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c');

    PendingUpdate update_for(const std::string& signed_body, const test::MinisignKey& signer) {
        PendingUpdate u;
        u.current_version = "0.1.0";
        u.version = "0.2.0";
        u.download_url = server.url("/app.tar.gz");
        u.signature = base64_encode(signer.sign(signed_body));
        u.pubkey = key.pubkey_setting();
        u.headers.set("X-Check", "1");
        u.http.extra_ca_file = certs.ca_file();
        return u;
    }

    struct Run {
        Result<DownloadedArchive> result;
        std::vector<std::string> events;
        long peak_growth_kib = 0;  // resident memory, sampled at each message
    };

    // Where the downloads go: the temporary directory of these tests.
    fs::path downloads = dir / "downloads";

    Run run(const PendingUpdate& u, const DownloadOptions& options = {},
            const DownloadLimits& limits = {}) {
        fs::create_directories(downloads);
        Run r{fail(ErrorCode::Transport, "not run"), {}};
        auto prepared = prepare_download(u, options);
        if (!prepared) {
            r.result = fail(prepared.error());
            return r;
        }
        const long before = resident_kib();
        r.result = download(*prepared,
                            [&](const Json& e) {
                                if (r.events.size() < 64)
                                    r.events.push_back(e.dump());
                                r.peak_growth_kib =
                                    std::max(r.peak_growth_kib, resident_kib() - before);
                            },
                            {.temp_dir = downloads, .limits = limits});
        return r;
    }
};

TEST_F(Download, ReportsProgressInOrderAndVerifies) {
    for (auto framing : {Response::Framing::Length, Response::Framing::Chunked}) {
        Response reply = Response::text(200, body, "application/octet-stream");
        reply.pieces = {1000, 1000, 1000};
        reply.framing = framing;
        server.route("/app.tar.gz", reply);
        const auto r = run(update_for(body, key));
        ASSERT_TRUE(r.result) << r.result.error().message;
        EXPECT_EQ(contents(*r.result), body);
        EXPECT_EQ(r.result->dir(), downloads);

        ASSERT_GE(r.events.size(), 3u);
        EXPECT_EQ(r.events.front(), framing == Response::Framing::Length
                                        ? R"({"event":"Started","data":{"contentLength":3000}})"
                                        : R"({"event":"Started","data":{"contentLength":null}})");
        EXPECT_EQ(r.events.back(), R"({"event":"Finished"})");
        size_t total = 0;
        for (size_t i = 1; i + 1 < r.events.size(); ++i) {
            const auto e = Json::parse(r.events[i]);
            ASSERT_EQ(e["event"], "Progress") << r.events[i];
            EXPECT_EQ(r.events[i], Json({{"event", "Progress"},
                                         {"data", {{"chunkLength", e["data"]["chunkLength"]}}}})
                                       .dump());
            total += e["data"]["chunkLength"].get<size_t>();
        }
        EXPECT_EQ(total, body.size());
    }
}

TEST_F(Download, SendsItsOwnHeadersWhenGiven) {
    server.route("/app.tar.gz", Response::text(200, body));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        bool given;
        Pairs headers;   // the page's, when given
        Pairs expected;  // what the server saw beyond Host and User-Agent
    };
    const Case cases[] = {
        {"the check's headers",
         false,
         {},
         {{"x-check", "1"}, {"accept", "application/octet-stream"}}},
        {"replaced",
         true,
         {{"X-Channel", "beta"}},
         {{"x-channel", "beta"}, {"accept", "application/octet-stream"}}},
        {"repeated names add values",
         true,
         {{"X-A", "1"}, {"X-A", "2"}},
         {{"x-a", "1"}, {"x-a", "2"}, {"accept", "application/octet-stream"}}},
        {"an Accept of the page", true, {{"accept", "*/*"}}, {{"accept", "*/*"}}},
        {"a User-Agent of the page",
         true,
         {{"User-Agent", "page/1"}},
         {{"accept", "application/octet-stream"}}},
    };
    for (const auto& c : cases) {
        const size_t before = server.requests().size();
        DownloadOptions options;
        if (c.given)
            options.headers = c.headers;
        const auto r = run(update_for(body, key), options);
        ASSERT_TRUE(r.result) << c.name << ": " << r.result.error().message;
        const auto seen = server.requests().at(before);
        Pairs got;
        for (const auto& [n, v] : seen.headers) {
            std::string lower;
            for (char ch : n)
                lower += static_cast<char>(std::tolower(ch));
            if (lower != "host" && lower != "user-agent")
                got.emplace_back(lower, v);
        }
        EXPECT_EQ(got, c.expected) << c.name;
        const bool page_agent = c.given && c.headers.at(0).first == "User-Agent";
        EXPECT_EQ(seen.header("user-agent"), page_agent ? "page/1" : "shell-plugin-updater/2.11.0");
    }
}

TEST_F(Download, FailsWithoutSendingProgress) {
    server.route("/404", Response::text(404, "missing"));
    server.route("/599", Response::text(599, "odd"));
    Response bad_length = Response::text(200, body);
    bad_length.headers.push_back({"Content-Length", "abc"});
    bad_length.framing = Response::Framing::Close;
    server.route("/bad-length", bad_length);
    struct Case {
        const char* target;
        std::vector<std::pair<std::string, std::string>> headers;  // the page's, when any
        ErrorCode kind;
        const char* message;
    };
    const Case cases[] = {
        {"/404",
         {},
         ErrorCode::DownloadFailed,
         "`Download request failed with status: 404 Not Found`"},
        {"/599",
         {},
         ErrorCode::DownloadFailed,
         "`Download request failed with status: 599 <unknown status code>`"},
        // The HTTP client refuses a malformed length as a broken response.
        {"/bad-length", {}, ErrorCode::Transport, nullptr},
        {"/404", {{"X Channel", "beta"}}, ErrorCode::HeaderNameInvalid, "invalid HTTP header name"},
        {"/404",
         {{"X-Channel", "be\rta"}},
         ErrorCode::HeaderValueInvalid,
         "failed to parse header value"},
    };
    for (const auto& c : cases) {
        auto u = update_for(body, key);
        u.download_url = server.url(c.target);
        DownloadOptions options;
        if (!c.headers.empty())
            options.headers = c.headers;
        const size_t before = server.requests().size();
        const auto r = run(u, options);
        ASSERT_FALSE(r.result) << c.target;
        EXPECT_EQ(r.result.error().code, c.kind) << r.result.error().message;
        if (c.message) {
            EXPECT_EQ(r.result.error().message, c.message);
        }
        EXPECT_TRUE(r.events.empty()) << c.target;
        if (c.kind == ErrorCode::HeaderNameInvalid || c.kind == ErrorCode::HeaderValueInvalid) {
            EXPECT_EQ(server.requests().size(), before);
        }
    }
}

TEST_F(Download, VerifiesAfterTheWholeBody) {
    struct Case {
        const char* name;
        std::string served;
        std::string signature_text;  // base64 of the signature file
        std::string pubkey;
        std::vector<std::string> events;
        ErrorCode kind;
        std::string message;
    };
    const std::string started = R"({"event":"Started","data":{"contentLength":3000}})";
    const std::string progress = R"({"event":"Progress","data":{"chunkLength":3000}})";
    const std::string finished = R"({"event":"Finished"})";
    const Case cases[] = {
        {"the shipped placeholder key",
         body,
         base64_encode(key.sign(body)),
         "PUT_THE_RELEASE_PUBLIC_KEY_HERE!",
         {started, progress, finished},
         ErrorCode::Base64Invalid,
         "Invalid symbol 95, offset 3."},
        {"another key",
         body,
         base64_encode(other_key.sign(body)),
         key.pubkey_setting(),
         {started, progress, finished},
         ErrorCode::SignatureInvalid,
         "The signature was created with a different key than the one provided"},
        {"tampered bytes",
         body + "!",
         base64_encode(key.sign(body)),
         key.pubkey_setting(),
         {R"({"event":"Started","data":{"contentLength":3001}})",
          R"({"event":"Progress","data":{"chunkLength":3001}})", finished},
         ErrorCode::SignatureInvalid,
         "The signature verification failed"},
        {"an empty body",
         "",
         base64_encode(key.sign(body)),
         key.pubkey_setting(),
         {finished},
         ErrorCode::SignatureInvalid,
         "The signature verification failed"},
        {"a signature that is not base64",
         body,
         "%%%",
         key.pubkey_setting(),
         {started, progress, finished},
         ErrorCode::Base64Invalid,
         "Invalid symbol 37, offset 0."},
    };
    for (const auto& c : cases) {
        Response reply = Response::text(200, c.served);
        server.route("/app.tar.gz", reply);
        auto u = update_for(body, key);
        u.signature = c.signature_text;
        u.pubkey = c.pubkey;
        const auto r = run(u);
        ASSERT_FALSE(r.result) << c.name;
        EXPECT_EQ(r.result.error().code, c.kind) << c.name;
        EXPECT_EQ(r.result.error().message, c.message) << c.name;
        EXPECT_EQ(r.events, c.events) << c.name;
    }
}

TEST_F(Download, AcceptsLegacySignaturesAndRedirects) {
    server.route("/old", Response::redirect(302, "/app.tar.gz"));
    server.route("/app.tar.gz", Response::text(200, body));
    auto u = update_for(body, key);
    u.signature = base64_encode(key.sign(body, test::MinisignKey::Form::Legacy));
    u.download_url = server.url("/old");
    const auto r = run(u);
    ASSERT_TRUE(r.result) << r.result.error().message;
    EXPECT_EQ(contents(*r.result), body);
}

TEST_F(Download, AFailingProgressSinkDoesNotFailTheDownload) {
    server.route("/app.tar.gz", Response::text(200, body));
    const auto prepared = prepare_download(update_for(body, key), {});
    int calls = 0;
    const auto r = download(*prepared, [&](const Json&) {
        ++calls;
        throw std::runtime_error("the page has gone");
    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_GE(calls, 3);
    EXPECT_TRUE(download(*prepared, nullptr));
}

TEST_F(Download, TheTimeoutCoversTheBody) {
    Response stall = Response::text(200, body);
    stall.pieces = {1000, 2000};
    stall.stall = Response::Stall::AfterFirstPiece;
    server.route("/app.tar.gz", stall);
    auto u = update_for(body, key);
    u.http.timeout = std::chrono::hours(1);
    const auto r = run(u, {.timeout_ms = 500});
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().code, ErrorCode::Transport);
    EXPECT_NE(r.result.error().message.find("Timeout was reached"), std::string::npos);
    ASSERT_FALSE(r.events.empty());
    EXPECT_NE(r.events.back(), R"({"event":"Finished"})");
    // The stored update keeps its own timeout.
    EXPECT_EQ(u.http.timeout, std::chrono::hours(1));
}

// Servers are hostile: each of these ends with a clear error, in bounded
// memory, and leaves no file behind (the download's file has no name, and
// its descriptor is gone with the failure).
TEST_F(Download, HostileServersFailClearlyInBoundedMemoryAndLeaveNoFile) {
    const std::string piece(64 * 1024, 'z');
    const auto reply = [&](Response::Framing framing, size_t repeat,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
        Response r;
        r.body = std::make_shared<const std::string>(piece);
        r.framing = framing;
        r.repeat = repeat;
        r.headers = std::move(headers);
        return r;
    };
    Response stall_after_first = reply(Response::Framing::Length, 1);
    stall_after_first.pieces = {1024, piece.size() - 1024};
    stall_after_first.stall = Response::Stall::AfterFirstPiece;
    Response stall_before_head = reply(Response::Framing::Length, 1);
    stall_before_head.stall = Response::Stall::BeforeHead;
    constexpr std::uint64_t kSmallLimit = 96ull << 20;

    struct Case {
        const char* name;
        Response response;
        DownloadLimits limits;
        std::string message;  // the whole message, or its start when it ends in "..."
        bool progress;        // Started and Progress were sent (never Finished)
    };
    const Case cases[] = {
        {"a Content-Length of 10 GB",
         reply(Response::Framing::Length, SIZE_MAX, {{"Content-Length", "10000000000"}}),
         {},
         "the update archive is too large: 10000000000 bytes, more than the limit of 2147483648 "
         "bytes",
         false},
        {"a body that never ends",
         reply(Response::Framing::Chunked, SIZE_MAX),
         {.max_bytes = kSmallLimit},
         "the update archive is too large: ...",
         true},
        {"a body longer than its Content-Length",
         reply(Response::Framing::Chunked, 4, {{"Content-Length", "100000"}}),
         {},
         "the server sent more than the 100000 bytes it announced",
         true},
        {"a body shorter than its Content-Length",
         reply(Response::Framing::Length, 1, {{"Content-Length", "100000"}}),
         {},
         "error sending request for url (" + server.url("/app.tar.gz") +
             "): Transferred a "
             "partial file...",
         true},
        {"a body that stalls",
         stall_after_first,
         {.stall_timeout = std::chrono::milliseconds(700)},
         "error sending request for url (" + server.url("/app.tar.gz") +
             "): the transfer stalled: nothing arrived for 700 ms",
         true},
        {"a server that never answers",
         stall_before_head,
         {.stall_timeout = std::chrono::seconds(1)},
         "error sending request for url (" + server.url("/app.tar.gz") +
             "): the transfer stalled: nothing arrived for 1 second",
         false},
    };
    for (const auto& c : cases) {
        server.route("/app.tar.gz", c.response);
        const auto r = run(update_for(body, key), {}, c.limits);
        ASSERT_FALSE(r.result) << c.name;
        EXPECT_EQ(r.result.error().code, ErrorCode::Transport) << c.name;
        const std::string& got = r.result.error().message;
        if (c.message.ends_with("...")) {
            EXPECT_TRUE(got.starts_with(c.message.substr(0, c.message.size() - 3)))
                << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.message) << c.name;
        }
        EXPECT_EQ(!r.events.empty(), c.progress) << c.name;
        if (!r.events.empty()) {
            EXPECT_NE(r.events.back(), R"({"event":"Finished"})") << c.name;
        }
        // Far less than the 96 MiB the endless body brought before it failed.
        EXPECT_LT(r.peak_growth_kib, 32 * 1024) << c.name;
        EXPECT_TRUE(fs::is_empty(downloads)) << c.name;
        EXPECT_EQ(files_open_in(downloads), 0) << c.name;
    }
}

TEST_F(Download, TheFileGoesBesideTheBundleAndIsGoneWithTheArchive) {
    server.route("/app.tar.gz", Response::text(200, body));
    const fs::path apps = dir / "Apps";
    fs::create_directories(apps / "Lumevarde");
    auto u = update_for(body, key);
    u.install_path = apps / "Lumevarde";
    auto prepared = prepare_download(u, {});
    {
        auto archive = download(*prepared, nullptr, {.temp_dir = downloads});
        ASSERT_TRUE(archive) << archive.error().message;
        EXPECT_EQ(archive->dir(), apps);
        EXPECT_EQ(contents(*archive), body);
        EXPECT_EQ(files_open_in(apps), 1);
        // No name: nothing but the bundle in its directory.
        EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(files_open_in(apps), 0);
}

TEST(ContentLength, OnlyPlainDecimalNumbersCount) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"3000", 3000},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"5 ", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parse_content_length(text), value) << text;
}

}  // namespace
}  // namespace lv::update
