/*
 * Checks how results, channel messages and events turn into scripts that run in a page. The
 * channel tests use a recording delivery in place of a page: sending evaluates a script, or first
 * stores a large body for the page to fetch, and destroying the last copy of a channel sends an
 * end script. For that reason those tests put the channel in an inner scope and look at the
 * recording after it. The event tests check which listeners a target reaches, and that the
 * registry gives one script for a page and handlers for the shell.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "bridge/channel.h"
#include "bridge/delivery_script.h"
#include "bridge/event.h"
#include "bridge/event_registry.h"
#include "bridge/scripts.h"

namespace lv::bridge {
namespace {

TEST(Delivery, JsonUpTo10240BytesIsALiteralAndLargerContainersAreParsed) {
    const std::string small = "[" + std::string(10237, '1') + "]";  // 10239 bytes
    ASSERT_EQ(small.size(), 10239u);
    // The size is 2 + 10236 + 2 = 10240 bytes, the largest that is still written as a literal.
    const std::string exact = "[\"" + std::string(10236, 'a') + "\"]";
    ASSERT_EQ(exact.size(), 10240u);
    // The tail is five bytes, a quote, two backslashes, a double quote and a bracket, so the size
    // is 2 + 10234 + 5 = 10241, one over the limit. The quote and backslashes are there to test
    // the escaping inside JSON.parse.
    const std::string over = "[\"" + std::string(10234, 'a') + "'\\\\\"]";
    ASSERT_EQ(over.size(), 10241u);
    const std::string long_string = "\"" + std::string(20000, 'a') + "\"";

    EXPECT_EQ(deliver_json_script(7, exact),
              "window.__SHELL_INTERNALS__.runCallback(7, " + exact + ")");
    // A top-level string stays a literal even at 20002 bytes. Only arrays and objects switch to
    // JSON.parse.
    EXPECT_EQ(deliver_json_script(7, long_string),
              "window.__SHELL_INTERNALS__.runCallback(7, " + long_string + ")");
    // Inside the single-quoted literal the quote gains a backslash and each of the two backslashes
    // is doubled, giving four.
    const std::string escaped = "[\"" + std::string(10234, 'a') + "\\'\\\\\\\\\"]";
    EXPECT_EQ(deliver_json_script(7, over),
              "window.__SHELL_INTERNALS__.runCallback(7, JSON.parse('" + escaped + "'))");
    const std::string object = "{\"k\":\"" + std::string(10240, 'b') + "\"}";
    EXPECT_NE(deliver_json_script(1, object).find("JSON.parse('{"), std::string::npos);
}

TEST(Delivery, ScriptValuesAreSafeForAnyString) {
    // Tries to end the string literal early with a quote, and adds a backslash, a newline, the
    // U+2028 line separator and a closing script tag.
    const std::string hostile = "');alert(1);('\\\n\u2028</script>";
    const auto script = render_script("const v = __TEMPLATE_v__", {{"v", hostile}});
    // Every quote and backslash of the JSON text is escaped, so the text stays
    // one string literal.
    const auto body = script.substr(std::string("const v = JSON.parse('").size());
    // The bound leaves out the last two bytes, the `')` that closes the call, since that quote is
    // meant to be unescaped. Writing it as `i + 2 <` also avoids unsigned wraparound when the body
    // is short.
    for (size_t i = 0; i + 2 < body.size(); ++i) {
        if (body[i] == '\'') {
            // Counts the run of backslashes just before the quote. An odd run means the quote is
            // escaped. In an even run the backslashes escape one another, so after two of them the
            // quote would end the literal.
            size_t backslashes = 0;
            for (size_t j = i; j > 0 && body[j - 1] == '\\'; --j)
                ++backslashes;
            EXPECT_EQ(backslashes % 2, 1u) << "unescaped quote at " << i;
        }
    }
    EXPECT_EQ(script.substr(script.size() - 2), "')");
}

// Plays the part of the page: it keeps each script and stored body in order instead of running or
// serving them. Both vectors are written under the mutex.
struct RecordingDelivery final : PageDelivery {
    std::mutex mutex;
    std::vector<std::string> scripts;
    std::vector<Body> stored;
    bool evaluate(const std::string&, std::string script) override {
        std::lock_guard lock(mutex);
        scripts.push_back(std::move(script));
        return true;
    }
    uint32_t store_channel_data(const std::string&, Body body) override {
        std::lock_guard lock(mutex);
        stored.push_back(std::move(body));
        // The id is the position in `stored`, so the first body is 0 and the second 1. The tests
        // look for these numbers in the Shell-Channel-Id header.
        return static_cast<uint32_t>(stored.size() - 1);
    }
    uint64_t page_generation(const std::string&) const override { return generation; }
    // Tests raise this number to act out the page being replaced. It is atomic because it is read
    // without taking the mutex.
    std::atomic<uint64_t> generation{0};
};

TEST(Channel, FallsSilentOnceThePageItWasMadeForIsGone) {
    auto delivery = std::make_shared<RecordingDelivery>();
    {
        // The channel is made while the generation is 0 and belongs to that page. Once the number
        // changes, nothing more goes out, not even the end message when the scope closes.
        Channel channel(delivery, "main", 5);
        channel.send(Json("before"));
        delivery->generation = 1;  // the page's web process ended
        channel.send(Json("after"));
        // At 9002 bytes this message would be stored for fetching, so the empty `stored` below
        // shows that a silent channel does not leave data behind either.
        channel.send(Body::json_text("\"" + std::string(9000, 'x') + "\""));
    }
    ASSERT_EQ(delivery->scripts.size(), 1u);
    EXPECT_NE(delivery->scripts[0].find("\"before\""), std::string::npos);
    EXPECT_TRUE(delivery->stored.empty());

    // A channel made for the page that came after it delivers as usual.
    {
        Channel channel(delivery, "main", 6);
        channel.send(Json("again"));
    }
    // One script from the first channel, then the message and the end of the second. The new
    // channel counts from 0 again, so its end has index 1.
    ASSERT_EQ(delivery->scripts.size(), 3u);
    EXPECT_NE(delivery->scripts[2].find("{ end: true, index: 1 }"), std::string::npos);
}

TEST(Channel, SmallMessagesTravelInlineAndLargeOnesAreFetched) {
    auto delivery = std::make_shared<RecordingDelivery>();
    {
        Channel channel(delivery, "main", 99);
        // JSON text is sent inline below 8192 bytes. With the two quotes, 8189 + 2 = 8191 stays
        // inline and 8190 + 2 = 8192 is fetched.
        const std::string json_8191 = "\"" + std::string(8189, 'x') + "\"";
        const std::string json_8192 = "\"" + std::string(8190, 'x') + "\"";
        channel.send(Body::json_text(json_8191));
        channel.send(Body::json_text(json_8192));
        // Raw bytes have a lower limit: 1023 go inline as a Uint8Array and 1024 are fetched.
        channel.send(Body::raw(std::string(1023, '\x01')));
        channel.send(Body::raw(std::string(1024, '\x01')));
    }
    // Four messages, and the end script sent when the channel leaves its scope.
    ASSERT_EQ(delivery->scripts.size(), 5u);
    // `rfind` with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(
        delivery->scripts[0].rfind("window.__SHELL_INTERNALS__.runCallback(99, { message: \"x", 0),
        0u);
    EXPECT_NE(delivery->scripts[0].find(", index: 0 }"), std::string::npos);
    EXPECT_NE(
        delivery->scripts[1].find("invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { "
                                  "'Shell-Channel-Id': '0' } })"),
        std::string::npos);
    // A fetched message still carries its own index, 1 here, because the response may arrive after
    // later inline messages.
    EXPECT_NE(delivery->scripts[1].find("runCallback(99, { message: response, index: 1 })"),
              std::string::npos);
    EXPECT_NE(delivery->scripts[2].find("message: new Uint8Array([1,1,"), std::string::npos);
    EXPECT_NE(delivery->scripts[2].find(").buffer, index: 2 }"), std::string::npos);
    EXPECT_NE(delivery->scripts[3].find("'Shell-Channel-Id': '1'"), std::string::npos);
    // The index of the end is the number of messages sent, inline and fetched alike.
    EXPECT_EQ(delivery->scripts[4],
              "window.__SHELL_INTERNALS__.runCallback(99, { end: true, index: 4 })");
    // Only the two messages at their limits were stored, and each kept its kind, JSON text first
    // and raw bytes second.
    ASSERT_EQ(delivery->stored.size(), 2u);
    EXPECT_FALSE(delivery->stored[0].is_raw());
    EXPECT_TRUE(delivery->stored[1].is_raw());
}

TEST(Channel, AChannelThatSentNothingEndsAtIndexZeroAndCopiesShareOneStream) {
    auto delivery = std::make_shared<RecordingDelivery>();
    {
        Channel a(delivery, "main", 5);
        // Copies share the message counter and the end: after one send through each copy the end
        // has index 2, and it is sent once, when the last copy is gone.
        Channel b = a;
        b.send(Json(1));
        a.send(Json(2));
    }
    EXPECT_EQ(delivery->scripts.back(),
              "window.__SHELL_INTERNALS__.runCallback(5, { end: true, index: 2 })");
    EXPECT_EQ(delivery->scripts.size(), 3u);

    auto quiet = std::make_shared<RecordingDelivery>();
    { Channel c(quiet, "main", 6); }
    EXPECT_EQ(quiet->scripts,
              std::vector<std::string>{
                  "window.__SHELL_INTERNALS__.runCallback(6, { end: true, index: 0 })"});
}

TEST(Channel, ValuesOutsideTheFormatAreRefused) {
    EXPECT_EQ(Channel::parse_id("__CHANNEL__:42"), 42u);
    // Besides a wrong or missing part, these cover a sign, a leading space, trailing text and
    // 4294967296, which is 2^32 and one more than a 32-bit id can hold.
    for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__:4294967296", "CHANNEL:1",
                            "__CHANNEL__:1x", "__CHANNEL__: 1"}) {
        auto id = Channel::parse_id(bad);
        ASSERT_FALSE(id) << bad;
        EXPECT_EQ(id.error().message, "invalid channel value `" + std::string(bad) +
                                          "`, expected a string in the `__CHANNEL__:ID` format");
    }
}

TEST(Events, MatchingTable) {
    using T = EventTarget;
    struct Case {
        T emitted;
        T listener;
        bool reaches;
    };
    // Any on either side matches. An AnyLabel target matches windows, webviews and webview windows
    // by label alone, but not the app, which has none. Otherwise both kind and label must agree,
    // so a window `main` does not reach a webview `main`.
    const Case cases[] = {
        {T::window("main"), T::any(), true},
        {T::any(), T::webview("main"), true},
        {T::any_label("main"), T::window("main"), true},
        {T::any_label("main"), T::webview("main"), true},
        {T::any_label("main"), T::webview_window("main"), true},
        {T::any_label("main"), T::any_label("main"), true},
        {T::any_label("main"), T::app(), false},
        {T::any_label("main"), T::window("other"), false},
        {T::window("main"), T::any_label("main"), true},
        {T::window("main"), T::window("main"), true},
        {T::window("main"), T::webview("main"), false},
        {T::webview("main"), T::webview("main"), true},
        {T::webview("main"), T::window("main"), false},
        {T::webview_window("main"), T::webview_window("main"), true},
        {T::webview_window("main"), T::window("main"), false},
        {T::app(), T::app(), true},
        {T::app(), T::window("main"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reaches(c.emitted, c.listener), c.reaches)
            << c.emitted.to_json().dump() << " -> " << c.listener.to_json().dump();
    }
}

TEST(Events, NamesAndTargets) {
    // The empty name is valid, and so are letters outside ASCII when they are proper UTF-8. The
    // lone byte FF below is not UTF-8 and is refused.
    for (const char* good :
         {"deep-link://new-url", "a_b:c/d-e", "", "\xC3\xA9v\xC3\xA9nement", "x1"}) {
        EXPECT_TRUE(is_valid_event_name(good)) << good;
    }
    for (const char* bad : {"has space", "quote'", "a.b", "\xFF", "semi;colon"}) {
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
    }
    EXPECT_EQ(EventTarget::from_json(Json::parse(R"({"kind":"Window","label":"main"})")),
              EventTarget::window("main"));
    EXPECT_EQ(EventTarget::from_json(Json::parse(R"({"kind":"Any"})")), EventTarget::any());
    // A Window target needs a label, while Any above is complete without one.
    EXPECT_FALSE(EventTarget::from_json(Json::parse(R"({"kind":"Window"})")));
    EXPECT_FALSE(EventTarget::from_json(Json::parse(R"({"kind":"Nope"})")));
    EXPECT_EQ(EventTarget::window("w").to_json().dump(), R"({"kind":"Window","label":"w"})");
}

TEST(Events, RegistryServesPagesAndTheShellInOnePass) {
    EventRegistry registry;
    // The caller takes an id first and then registers with it. The first id is 0, which is why the
    // script below lists `[0]`.
    const auto a = registry.next_id();
    registry.add_page_listener("main", "e", a, EventTarget::any());
    const auto b = registry.next_id();
    registry.add_page_listener("main", "e", b, EventTarget::webview("main"));
    std::vector<std::string> heard;
    registry.add_shell_listener("e", EventTarget::any(),
                                [&](const std::string& p) { heard.push_back(p); });

    // Both listeners are on the same page and event, but the emission is for the window `main`.
    // Listener a accepts any target, while b asks for the webview `main` and is left out of the id
    // list.
    auto scripts = registry.page_scripts("e", "{\"x\":1}", EventTarget::window("main"));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(
        scripts[0].script,
        "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && "
        "fn({event: 'e', payload: {\"x\":1}}, [0]) })()");
    // The registry only hands back the matching handlers, and the caller runs them.
    for (const auto& h : registry.shell_handlers("e", EventTarget::window("main")))
        h("{\"x\":1}");
    EXPECT_EQ(heard, std::vector<std::string>{"{\"x\":1}"});

    registry.remove_page_listener("main", "e", a);
    registry.remove_page_listener("main", "e", 12345);  // unknown ids are no error
    // With a removed only b is left, and a window target does not reach it. The page therefore
    // gets no script at all, not one with an empty list, and `page_listens` agrees for both kinds
    // of target.
    EXPECT_TRUE(registry.page_scripts("e", "null", EventTarget::window("main")).empty());
    EXPECT_TRUE(registry.page_listens("e", EventTarget::webview("main")));
    EXPECT_FALSE(registry.page_listens("e", EventTarget::window("main")));
}

}  // namespace
}  // namespace lv::bridge
