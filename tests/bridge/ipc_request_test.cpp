#include "bridge/ipc_request.h"

#include <gtest/gtest.h>

namespace lv::bridge {
namespace {

// Baseline that must keep parsing: the tests below rely on a failure coming from their own change.
// Callback 12 and error 34 differ so that swapping the two ids would show.
platform::SchemeRequest good_request() {
    return {
        .method = "POST",
        .url = "ipc://localhost/plugin%3Aapp%7Cversion",
        .headers = {{"Content-Type", "application/json"},
                    {"Shell-Invoke-Key", "abcdefghij0123456789"},
                    {"Origin", "shell://localhost"},
                    {"Shell-Callback", "12"},
                    {"Shell-Error", "34"}},
        .body = R"({"a":1})",
        .window_label = "main",
    };
}

// Replaces a header, or just removes it when value is nullopt. A new value lands at the end of the
// list, so header order changes too.
void set_header(platform::SchemeRequest& r, const std::string& name,
                std::optional<std::string> value) {
    // Erasing first keeps one entry per name; appending alone would leave the old value beside the
    // new one. The match is exact, including letter case.
    std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
    if (value)
        r.headers.emplace_back(name, *value);
}

TEST(SchemeRequest, ReadsAWellFormedCall) {
    auto parsed = parse_scheme_request(good_request());
    ASSERT_TRUE(parsed) << parsed.error().message;
    // The URL carries %3A and %7C, which decode to the colon and the bar.
    EXPECT_EQ(parsed->command, "plugin:app|version");
    EXPECT_EQ(parsed->callback, 12u);
    EXPECT_EQ(parsed->error, 34u);
    EXPECT_EQ(parsed->invoke_key, "abcdefghij0123456789");
    EXPECT_EQ(parsed->page_url, "shell://localhost");
    EXPECT_EQ(parsed->args, Json::parse(R"({"a":1})"));
    // raw_payload stays unset for a JSON body; the content goes to args instead.
    EXPECT_FALSE(parsed->raw_payload);
}

TEST(SchemeRequest, EveryHeaderRuleHasItsOwnText) {
    struct Case {
        const char* header;
        std::optional<std::string> value;
        const char* error;
    };
    // Values fail at successive stages: absent, then not printable ASCII (control bytes, \x7F,
    // UTF-8 bytes), then the wrong form. 4294967296 is 2^32, one past the largest uint32_t, and
    // gets the same text as "twelve" or "-1". A content type that is well formed but unsupported
    // is named in its error without its parameters, so the charset is dropped.
    const Case cases[] = {
        {"Content-Type", "application json", "unknown content type"},
        {"Content-Type", "text/\x01plain", "unknown content type"},
        {"Content-Type", "text/plain", "content type text/plain is not implemented"},
        {"Content-Type", "text/plain; charset=UTF-8", "content type text/plain is not implemented"},
        {"Shell-Invoke-Key", std::nullopt, "missing Shell-Invoke-Key header"},
        {"Shell-Invoke-Key", "caf\xC3\xA9", "Shell invoke key header value must be a string"},
        {"Origin", std::nullopt, "missing Origin header"},
        {"Origin", "http://\xC3\xA9", "Origin header value must be a string"},
        {"Origin", "not a url", "Origin header is not a valid URL"},
        {"Shell-Callback", std::nullopt, "missing Shell-Callback header"},
        {"Shell-Callback", "\x7F", "Shell callback header value must be a string"},
        {"Shell-Callback", "twelve", "Shell callback header value must be a numeric string"},
        {"Shell-Callback", "-1", "Shell callback header value must be a numeric string"},
        {"Shell-Callback", "4294967296", "Shell callback header value must be a numeric string"},
        {"Shell-Error", std::nullopt, "missing Shell-Error header"},
        {"Shell-Error", "\x01", "Shell error header value must be a string"},
        {"Shell-Error", "1.5", "Shell error header value must be a numeric string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.header) + ": " + c.value.value_or("(absent)"));
        // A fresh copy each time, so that one case's bad header cannot cause the next case's
        // error.
        auto request = good_request();
        set_header(request, c.header, c.value);
        auto parsed = parse_scheme_request(request);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.error);
    }
}

// Three headers are absent at once, yet the error names the invoke key, so that check comes ahead
// of Origin and Shell-Callback. The headers are removed in another order to show that this does
// not matter.
TEST(SchemeRequest, FieldsAreReadInOrderAndTheFirstFailureWins) {
    auto request = good_request();
    set_header(request, "Origin", std::nullopt);
    set_header(request, "Shell-Callback", std::nullopt);
    set_header(request, "Shell-Invoke-Key", std::nullopt);
    EXPECT_EQ(parse_scheme_request(request).error().message, "missing Shell-Invoke-Key header");
}

TEST(SchemeRequest, Bodies) {
    auto request = good_request();
    request.body = "";
    auto empty = parse_scheme_request(request);
    ASSERT_TRUE(empty);
    // An empty JSON body counts as a call without arguments and gives {}, although an empty text
    // is not valid JSON.
    EXPECT_EQ(empty->args, Json::object());

    request.body = "{\"a\":";
    auto malformed = parse_scheme_request(request);
    ASSERT_FALSE(malformed);
    EXPECT_NE(malformed.error().message.find("parse error"), std::string::npos);
    // The JSON library starts its messages with a bracketed exception tag; callers must get the
    // readable part without it.
    EXPECT_EQ(malformed.error().message.find("[json.exception"), std::string::npos);

    set_header(request, "Content-Type", std::nullopt);  // absent means octet-stream
    // The length is given because the first byte is NUL, which would otherwise end the literal and
    // leave an empty body.
    request.body = std::string("\x00\xFF", 2);
    auto raw = parse_scheme_request(request);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->raw_payload, std::string("\x00\xFF", 2));

    // A charset parameter does not stop the body from being read as JSON, and the top level may be
    // an array.
    set_header(request, "Content-Type", "application/json; charset=utf-8");
    request.body = "[1,2]";
    EXPECT_EQ(parse_scheme_request(request)->args, Json::parse("[1,2]"));
}

TEST(SchemeRequest, CommandNamesArePercentDecodedAndCallbacksAcceptAPlus) {
    auto request = good_request();
    request.url = "ipc://localhost/plugin%3A__SHELL_CHANNEL__%7Cfetch";
    // The number reader takes a leading plus, so "+7" gives 7, while "-1" is refused in the header
    // cases above.
    set_header(request, "Shell-Callback", "+7");
    auto parsed = parse_scheme_request(request);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->command, "plugin:__SHELL_CHANNEL__|fetch");
    EXPECT_EQ(parsed->callback, 7u);

    // %FF decodes to a byte that is not valid UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The
    // expected literal is split before "cmd" because c is a hex digit and would be taken into the
    // \xBD escape.
    request.url = "ipc://localhost/%FFcmd";
    EXPECT_EQ(parse_scheme_request(request)->command,
              "\xEF\xBF\xBD"
              "cmd");
}

TEST(SchemeRequest, TheUsualUrlFormReadsAsTheUrlParserWouldReadIt) {
    // The usual form skips the URL parser; these must all come out the same
    // as through it (the first few take the short way, the rest the long one).
    const std::pair<const char*, const char*> cases[] = {
        {"ipc://localhost/plugin%3Aapp%7Cversion", "plugin:app|version"},
        {"ipc://localhost/my_command", "my_command"},
        {"ipc://localhost/a!~*'()-_", "a!~*'()-_"},
        {"ipc://localhost/", ""},
        {"ipc://localhost/a.b", "a.b"},
        {"ipc://localhost/..", ""},
        {"ipc://localhost/%2e%2e", ""},
        {"ipc://localhost/%2E.", ""},
        {"ipc://localhost/a%2eb", "a.b"},
        {"ipc://localhost/a/../b", "b"},
        {"ipc://localhost/x?query#hash", "x"},
        {"ipc://LOCALHOST/x", "x"},
        {"ipc://other/plugin%3Aa%7Cb", "plugin:a|b"},
    };
    // Dot segments are resolved before decoding, and %2e counts as a dot there: "%2e%2e" acts as
    // ".." and leaves an empty command, while "a%2eb" is merely decoded to "a.b". Query and
    // fragment are cut off, and the host does not affect the command. An empty command still
    // parses.
    for (const auto& [url, command] : cases) {
        SCOPED_TRACE(url);
        auto request = good_request();
        request.url = url;
        auto parsed = parse_scheme_request(request);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->command, command);
    }
}

TEST(SchemeRequest, OverlongUrlsAndHeadersAreRefusedBeforeAnythingIsRead) {
    auto request = good_request();
    request.url = "ipc://localhost/" + std::string(kMaxUrlBytes, 'a');
    EXPECT_EQ(parse_scheme_request(request).error().message,
              "request URL is longer than 65536 bytes");
    request = good_request();
    // The value alone fills the header limit; the name and the other headers push the total past
    // it.
    request.headers.emplace_back("X-Big", std::string(kMaxHeaderBytes, 'a'));
    EXPECT_EQ(parse_scheme_request(request).error().message,
              "request headers are larger than 1048576 bytes");
    request = good_request();
    // 16 + (65536 - 16) is exactly 65536 bytes, which passes: the URL limit is inclusive. The
    // header value is half the header limit, leaving room for the rest.
    request.url = "ipc://localhost/" + std::string(kMaxUrlBytes - 16, 'a');
    request.headers.emplace_back("X-Big", std::string(kMaxHeaderBytes / 2, 'a'));
    EXPECT_TRUE(parse_scheme_request(request));
}

TEST(SchemeRequest, ABodyPastTheCapIsRefusedAtTheBodyStep) {
    auto request = good_request();
    request.body.clear();
    // The flag alone causes the refusal, since the body is empty; no 256 MiB string has to be
    // built.
    request.body_too_large = true;
    auto parsed = parse_scheme_request(request);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "request body is larger than 268435456 bytes");
    // Earlier steps still come first.
    set_header(request, "Shell-Error", std::nullopt);
    EXPECT_EQ(parse_scheme_request(request).error().message, "missing Shell-Error header");
}

// Nesting past the bound is refused before the JSON reader builds anything;
// up to the bound it reads as always. Brackets inside strings do not count.
TEST(PageJson, NestingAndSizeAreBoundedBeforeParsing) {
    // Writes depth opening marks, then depth closing ones. The marks may be longer than one
    // character, which lets a case below put a line break after each bracket.
    auto nested = [](size_t depth, std::string_view open = "[", std::string_view close = "]") {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += open;
        for (size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    EXPECT_TRUE(parse_page_json(nested(kMaxJsonDepth)));
    // Inside a string, 100,000 brackets add no depth.
    EXPECT_TRUE(parse_page_json("\"" + std::string(100000, '[') + "\""));
    EXPECT_TRUE(parse_page_json(R"(["\"[[[[", "\\"])"));

    struct Case {
        std::string text;
        const char* error;
    };
    std::string objects;
    // The <= gives 129 openings, one more than allowed. They are never closed, yet the depth error
    // is what gets reported. Each opening is 5 characters, so the 129th brace stands at column 128
    // * 5 + 1 = 641.
    for (size_t i = 0; i <= kMaxJsonDepth; ++i)
        objects += "{\"a\":";
    const Case cases[] = {
        {nested(kMaxJsonDepth + 1),
         "parse error at line 1, column 129: arrays and objects nested deeper than 128 levels"},
        {nested(300000),
         "parse error at line 1, column 129: arrays and objects nested deeper "
         "than 128 levels"},
        {objects,
         "parse error at line 1, column 641: arrays and objects nested deeper than "
         "128 levels"},
        {"[\n" + nested(kMaxJsonDepth, "[\n"),
         "parse error at line 129, column 1: arrays and objects nested deeper than 128 levels"},
        {std::string(kMaxJsonBytes + 1, ' '), "JSON text is larger than 67108864 bytes"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters because the longest text is over 64 MiB.
        SCOPED_TRACE(c.text.substr(0, 40));
        auto parsed = parse_page_json(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.error);
    }
}

// The crash once seen from outside: a fallback message whose payload nests
// 300,000 arrays and whose key is wrong. Both readers refuse it, with the
// same text, before anything walks it.
TEST(PageJson, TheDeeplyNestedMessageIsRefusedByBothReaders) {
    const std::string payload = std::string(300000, '[') + std::string(300000, ']');
    const std::string message = R"({"cmd":"plugin:app|version","callback":1,"error":2,"payload":)" +
                                payload + R"(,"__SHELL_INVOKE_KEY__":"wrong"})";
    // The text before the payload is 61 characters and its outer brace is already level 1. The
    // payload's 128th bracket is therefore level 129, at column 61 + 128 = 189.
    auto from_message = parse_script_message(message, "https://remote.example/");
    ASSERT_FALSE(from_message);
    EXPECT_EQ(from_message.error().message,
              "parse error at line 1, column 189: arrays and objects nested deeper than 128 "
              "levels");

    auto request = good_request();
    // As a body the payload has no object around it, so its own 129th bracket is the one refused.
    request.body = payload;
    auto from_body = parse_scheme_request(request);
    ASSERT_FALSE(from_body);
    EXPECT_EQ(from_body.error().message,
              "parse error at line 1, column 129: arrays and objects nested deeper than 128 "
              "levels");

    // Header values that are not strings are written out as JSON; that too
    // stays within the bound.
    std::string deep_header = R"({"cmd":"c","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k",)"
                              R"("options":{"headers":{"X":)" +
                              payload + "}}}";
    EXPECT_FALSE(parse_script_message(deep_header, "https://x"));
}

TEST(ScriptMessage, ReadsTheFallbackRecord) {
    auto parsed = parse_script_message(
        R"({"cmd":"plugin:app|name","callback":1,"error":2,"payload":{"x":true},)"
        R"("options":{"headers":{"X-Test":"yes"},"customProtocolIpcBlocked":true},)"
        R"("__SHELL_INVOKE_KEY__":"key"})",
        "https://app.example/page?q=1");
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->command, "plugin:app|name");
    EXPECT_EQ(parsed->callback, 1u);
    EXPECT_EQ(parsed->error, 2u);
    EXPECT_EQ(parsed->invoke_key, "key");
    // The page URL is the second argument, not a field of the record, and keeps its path and
    // query.
    EXPECT_EQ(parsed->page_url, "https://app.example/page?q=1");
    EXPECT_EQ(parsed->args, Json::parse(R"({"x":true})"));
    // Only entries under options.headers become headers; the flag beside them does not. ASSERT
    // stops the test before headers[0] is read from an empty list.
    ASSERT_EQ(parsed->headers.size(), 1u);
    EXPECT_EQ(parsed->headers[0], (std::pair<std::string, std::string>{"X-Test", "yes"}));
}

TEST(ScriptMessage, RefusesWhatItCannotRead) {
    const std::pair<const char*, const char*> cases[] = {
        {"nope", "parse error"},
        {R"({"callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})", "missing field `cmd`"},
        {R"({"cmd":"c","error":2,"__SHELL_INVOKE_KEY__":"k"})", "missing field `callback`"},
        {R"({"cmd":"c","callback":-1,"error":2,"__SHELL_INVOKE_KEY__":"k"})", "`callback`"},
        {R"({"cmd":"c","callback":1,"error":2})", "missing field `__SHELL_INVOKE_KEY__`"},
        {R"({"cmd":"c","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k","options":{"headers":{"bad name":"v"}}})",
         "invalid header `bad name` `v`"},
        {R"({"cmd":"c","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k","options":{"headers":{"X":"a\nb"}}})",
         "invalid header `X` `a\nb`"},
    };
    // Expected texts are searched for as substrings, because a parse error also carries position
    // details. In the last case the JSON escape \n has become a real line break, and the message
    // shows that decoded value.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse_script_message(text, "https://x");
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().message.find(expected), std::string::npos)
            << parsed.error().message;
    }
}

// The record has no payload either, so this also fixes its default: args becomes {}, as for an
// empty scheme body.
TEST(ScriptMessage, OptionsMayBeAbsent) {
    auto parsed = parse_script_message(
        R"({"cmd":"c","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})", "https://x");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->headers.empty());
    EXPECT_EQ(parsed->args, Json::object());
}

}  // namespace
}  // namespace lv::bridge
