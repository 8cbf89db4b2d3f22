/*
 * Checks the status, headers and body that scheme_response and scheme_failure produce. The first
 * turns a command's outcome, result or error, into an answer; the second reports a request that
 * was not carried out, with a status and a plain text. Each case builds its answer in the table,
 * and one loop compares it whole.
 */
#include <gtest/gtest.h>

#include "bridge/dispatch.h"

namespace lv::bridge {
namespace {

using Headers = platform::Headers;

// Every answer of the ipc scheme can be read by a page of another origin,
// which also sees "Shell-Response".
TEST(SchemeResponse, AnswersCarryTheirTypeTheirVerdictAndTheCorsHeaders) {
    struct Case {
        const char* name;
        platform::SchemeResponse response;
        int status;
        Headers headers;
        std::string body;
    };
    const Headers cors = {{"Access-Control-Allow-Origin", "*"},
                          {"Access-Control-Expose-Headers", "Shell-Response"}};
    // Adds the shared headers after the answer's own. The lists are compared in order, so this
    // position is part of what is checked.
    auto with_cors = [&](Headers h) {
        h.insert(h.end(), cors.begin(), cors.end());
        return h;
    };
    // A failed command still answers 200: the verdict is in Shell-Response, and the body is the
    // message as a JSON string, quotes included. The scheme_failure answers carry a 4xx or 5xx
    // status and no Shell-Response.
    const Case cases[] = {
        {"JSON result", scheme_response(Body(Json{{"a", 1}})), 200,
         with_cors({{"Content-Type", "application/json"}, {"Shell-Response", "ok"}}), R"({"a":1})"},
        {"raw result", scheme_response(Body::raw(std::string("\x00\x01", 2))), 200,
         with_cors({{"Content-Type", "application/octet-stream"}, {"Shell-Response", "ok"}}),
         std::string("\x00\x01", 2)},
        {"error", scheme_response(fail("Command x not found")), 200,
         with_cors({{"Content-Type", "application/json"}, {"Shell-Response", "error"}}),
         R"("Command x not found")"},
        {"unreadable", scheme_failure(500, "missing Origin header"), 500,
         with_cors({{"Content-Type", "text/plain"}}), "missing Origin header"},
        {"method", scheme_failure(405, "only POST and OPTIONS are allowed"), 405,
         with_cors({{"Content-Type", "text/plain"}}), "only POST and OPTIONS are allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.response.status, c.status);
        EXPECT_EQ(c.response.headers, c.headers);
        EXPECT_EQ(c.response.body, c.body);
    }
}

}  // namespace
}  // namespace lv::bridge
