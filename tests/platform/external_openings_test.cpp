/*
 * Runs one table of links through a single ExternalOpenings object, which decides whether a link
 * may leave the application and in what form. The rows share its count of recent openings, so
 * their order and times are part of the test. Times are passed in as offsets from a fixed start,
 * so nothing waits for a real clock.
 */
#include "platform/external_openings.h"

#include <gtest/gtest.h>

namespace lv::platform {
namespace {

using namespace std::chrono_literals;

TEST(ExternalOpenings, OpensWebAndMailLinksTheUserAskedForAFewAtATime) {
    ExternalOpenings openings;
    const RateLimit::Clock::time_point t0{};
    struct Case {
        const char* uri;
        UserGesture gesture;
        RateLimit::Clock::duration at;
        const char* opened;   // null: dropped
        const char* refusal;  // why, when dropped
    };
    // The openings at 1, 2 and 3 seconds fill the limit, so the one at 4 is refused. At 11 seconds
    // the first is exactly 10 seconds old and no longer counts. The refused one must not count
    // either: 2, 3 and 4 would fill the limit again.
    const Case cases[] = {
        {"file:///etc/passwd", UserGesture::Yes, 0s, nullptr,
         "only http, https and mailto open outside"},
        {"lumevarde://projects/1", UserGesture::Yes, 0s, nullptr,
         "only http, https and mailto open outside"},
        {"javascript:alert(1)", UserGesture::Yes, 0s, nullptr,
         "only http, https and mailto open outside"},
        {"no scheme at all", UserGesture::Yes, 0s, nullptr,
         "only http, https and mailto open outside"},
        // A script's click, a timer: nothing opens, and nothing is counted.
        {"https://help.example.test/", UserGesture::No, 0s, nullptr,
         "not asked for by a click or key of the user"},
        {"HTTPS://help.example.test/", UserGesture::Yes, 1s, "HTTPS://help.example.test/", ""},
        {"mailto:a@example.test?subject=Hi&attach=/home/u/.ssh/id_rsa", UserGesture::Yes, 2s,
         "mailto:a@example.test?subject=Hi", ""},
        {"http://docs.example.test/", UserGesture::Yes, 3s, "http://docs.example.test/", ""},
        {"https://fourth.example.test/", UserGesture::Yes, 4s, nullptr,
         "more than 3 openings within 10 seconds"},
        {"https://later.example.test/", UserGesture::Yes, 11s, "https://later.example.test/", ""},
    };
    for (const auto& c : cases) {
        // What is returned is the link to open, which can differ from the one given: the mailto
        // row loses its attach parameter, which names a local file.
        const auto admitted = openings.admit(c.uri, c.gesture, t0 + c.at);
        if (c.opened) {
            ASSERT_TRUE(admitted) << c.uri << ": " << admitted.error().message;
            EXPECT_EQ(*admitted, c.opened);
        } else {
            ASSERT_FALSE(admitted) << c.uri;
            EXPECT_EQ(admitted.error().message, c.refusal) << c.uri;
        }
    }
}

}  // namespace
}  // namespace lv::platform
