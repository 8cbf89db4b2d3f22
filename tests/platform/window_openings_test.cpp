/*
 * Checks the decisions taken when a page asks for a new window: whether it is admitted, where its
 * URL goes, whether it is still blank, how many windows may be open, and what is handed outside
 * the shell. admit carries state from call to call, so its cases form one timeline on a single
 * object and their order matters. fate is called on const objects and the remaining checks are
 * static, so those cases stand on their own.
 */
#include "platform/window_openings.h"

#include <gtest/gtest.h>

namespace lv::platform {
namespace {

using namespace std::chrono_literals;

TEST(WindowOpenings, NeedTheUsersGestureAndComeAFewAtATimeForTheWholeProcess) {
    WindowOpenings openings("https://app.example.test");
    // Times are passed in as offsets from a fixed point, so the ten-second window is tested
    // without sleeping and does not depend on the speed of the machine.
    const RateLimit::Clock::time_point t0{};
    struct Case {
        UserGesture gesture;
        RateLimit::Clock::duration at;
        const char* refusal;  // empty: admitted
    };
    // Rows must stay in order of time, as each depends on the openings admitted before it. At 4s
    // the openings of 1s, 2s and 3s fill the limit of three. At 11s the one of 1s is ten seconds
    // old and no longer counts, which leaves two and room for another.
    const Case cases[] = {
        // A script's click, a timer: nothing opens, and nothing is counted.
        {UserGesture::No, 0s, "not asked for by a click or key of the user"},
        {UserGesture::Yes, 1s, ""},
        {UserGesture::Yes, 2s, ""},
        {UserGesture::No, 2s, "not asked for by a click or key of the user"},
        {UserGesture::Yes, 3s, ""},
        {UserGesture::Yes, 4s, "more than 3 openings within 10 seconds"},
        {UserGesture::Yes, 11s, ""},
    };
    for (const auto& c : cases) {
        const auto admitted = openings.admit(c.gesture, t0 + c.at);
        // Looks at the first character of the text: an empty string starts with the terminating
        // zero, which means the case expects to be admitted.
        if (*c.refusal) {
            // Has to be an ASSERT: the next line reads the error, which exists only when the
            // opening was refused.
            ASSERT_FALSE(admitted) << "at " << c.at.count();
            EXPECT_EQ(admitted.error().message, c.refusal);
        } else {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // touched on an admitted opening.
            EXPECT_TRUE(admitted) << "at " << c.at.count() << ": " << admitted.error().message;
        }
    }
}

TEST(WindowOpenings, TheApplicationsPagesAndScriptPopupsStayInTheShellTheRestGoesOutside) {
    const WindowOpenings openings("https://app.example.test");
    struct Case {
        const char* url;
        bool popup;
        NewWindowFate fate;
    };
    // Origins are compared by meaning, not as text: upper-case letters and the default port 443
    // still match the configured origin, while port 8443 does not. The popup flag changes the
    // result for http and https URLs: the identity provider stays in the shell as a popup, yet a
    // plain link to another host goes outside.
    const Case cases[] = {
        {"https://app.example.test/notebooks/1", false, NewWindowFate::Window},
        {"HTTPS://APP.example.test:443/files?x", false, NewWindowFate::Window},
        {"https://app.example.test/compose", true, NewWindowFate::Popup},
        // A report the application made in the page.
        {"blob:https://app.example.test/0b7e0b4a-aa2b-4c1c", false, NewWindowFate::Window},
        // Another port, scheme or host is another origin.
        {"https://app.example.test:8443/", false, NewWindowFate::Outside},
        {"http://app.example.test/", false, NewWindowFate::Outside},
        {"https://evil.app.example.test/", false, NewWindowFate::Outside},
        {"https://help.example.test/guide", false, NewWindowFate::Outside},
        // Sign-in with an identity provider.
        {"https://idp.example.test/authorize?client=1", true, NewWindowFate::Popup},
        {"http://idp.example.test/", true, NewWindowFate::Popup},
        // Nothing but the web opens in a popup of the shell.
        {"mailto:a@example.test", true, NewWindowFate::Outside},
        {"file:///etc/passwd", true, NewWindowFate::Outside},
        {"lumevarde://projects/1", false, NewWindowFate::Outside},
        {"data:text/html,<p>x", true, NewWindowFate::Outside},
        {"blob:https://idp.example.test/0b7e", false, NewWindowFate::Outside},
        {"not a url", false, NewWindowFate::Outside},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openings.fate(c.url, c.popup), c.fate) << c.url << " popup " << c.popup;

    // Without an origin of its own, only popups stay.
    const WindowOpenings none;
    EXPECT_EQ(none.fate("https://app.example.test/", false), NewWindowFate::Outside);
    // Here even a URL that would match a configured origin is judged by the popup flag alone.
    EXPECT_EQ(none.fate("https://app.example.test/", true), NewWindowFate::Popup);
}

TEST(WindowOpenings, BlankWindowsHaveGoneNowhereYet) {
    for (const char* url : {"", "about:blank"})
        EXPECT_TRUE(WindowOpenings::is_blank(url)) << url;
    // The match is on the whole text: a fragment after about:blank is enough to make it count as a
    // real destination.
    for (const char* url : {"about:srcdoc", "https://app.example.test/", "about:blank#x"})
        EXPECT_FALSE(WindowOpenings::is_blank(url)) << url;
}

TEST(WindowOpenings, AtMostTwentyWindowsOpenedByPages) {
    EXPECT_TRUE(WindowOpenings::admit_window(0));
    // The argument is the number of windows already open, so 19 still admits the twentieth and 20
    // is the first value refused.
    EXPECT_TRUE(WindowOpenings::admit_window(19));
    const auto refused = WindowOpenings::admit_window(20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "20 windows opened by pages are open already");
}

TEST(WindowOpenings, OnlyWebAndMailLinksGoOutsideAndMailKeepsItsMessageAlone) {
    struct Case {
        const char* url;
        const char* opened;  // null: refused
    };
    // An accepted web URL comes back exactly as written, with its upper-case scheme and its %20
    // untouched. The mailto case keeps subject and loses attach, which would otherwise name a
    // local file to the mail program.
    const Case cases[] = {
        {"file:///etc/passwd", nullptr},
        {"lumevarde://projects/1", nullptr},
        {"javascript:alert(1)", nullptr},
        {"no scheme at all", nullptr},
        {"HTTPS://help.example.test/", "HTTPS://help.example.test/"},
        {"http://docs.example.test/a%20b", "http://docs.example.test/a%20b"},
        {"mailto:a@example.test?subject=Hi&attach=/home/u/.ssh/id_rsa",
         "mailto:a@example.test?subject=Hi"},
    };
    for (const auto& c : cases) {
        const auto url = WindowOpenings::outside_url(c.url);
        if (c.opened) {
            ASSERT_TRUE(url) << c.url << ": " << url.error().message;
            EXPECT_EQ(*url, c.opened);
        } else {
            ASSERT_FALSE(url) << c.url;
            EXPECT_EQ(url.error().message, "only http, https and mailto open outside");
        }
    }
}

}  // namespace
}  // namespace lv::platform
