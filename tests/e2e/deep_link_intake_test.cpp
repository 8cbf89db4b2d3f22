// The deep-link extension inside a running shell: deliveries of the system's
// open-URLs requests, the event, the current links and the page commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/command.h"
#include "launch/deep_link.h"
#include "launch/handoff.h"
#include "launch/single_instance.h"
#include "tests/support/app_process.h"
#include "tests/support/in_process.h"

namespace lv::test {
namespace {

using lv::Json;

// Runs the command's handler directly, without a page or the bridge in between. `command` must be
// one the extension registers: `find` gives a null pointer for other names, and the result is
// dereferenced unchecked. Without `args` the handler sees an empty object, which the tests use for
// a missing key.
Result<bridge::Body> call(bridge::Runtime& shell, const std::string& command,
                          Json args = Json::object()) {
    bridge::Invocation invocation(shell);
    invocation.extension = "deep-link";
    invocation.command = command;
    invocation.args = std::move(args);
    return shell.extension("deep-link")->commands()->find(command)->handler(invocation);
}

// The links as `get_current` answers them, parsed from the body's JSON text: null until the first
// delivery, an array after it.
Json current(bridge::Runtime& shell) {
    return Json::parse(call(shell, "get_current")->data);
}

ShellSetup with_deep_link() {
    return {
        .config = config::make_config("http://127.0.0.1:9"),
        .customize = [](runtime::ShellBuilder& b) { b.extension(launch::deep_link_extension()); }};
}

TEST(DeepLinkIntake, DeliveriesRaiseTheEventBeforeReplacingTheCurrentLinks) {
    struct Seen {
        Json payload;
        Json current_then;
        bool on_main_thread;
    };
    // Guards `seen`, which the listener fills and the test body polls.
    std::mutex mutex;
    std::vector<Seen> seen;
    // Takes the mutex itself, so it must not be called while the caller holds it: `std::mutex` is
    // not recursive.
    auto seen_count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    const int code = run_shell(with_deep_link(), [&](bridge::Runtime& shell) {
        // Null, not an empty array: this tells "nothing was ever delivered" from "a delivery held
        // no usable link", which the third delivery below produces.
        EXPECT_EQ(current(shell), Json());
        shell.events().listen(
            launch::kDeepLinkEvent, bridge::EventTarget::any(), [&](const std::string& payload) {
                std::lock_guard lock(mutex);
                // Asks for the current links from inside the listener, so `current_then` records
                // what a page would be told while it handles the event.
                seen.push_back(
                    {Json::parse(payload), current(shell), platform::EventLoop::is_main_thread()});
            });

        // Serialised by the URL standard; what does not parse is dropped.
        shell.open_urls().open(
            {"lumevarde://a/B?c#d", "LUMEVARDE://Projects/X", "not a url", "lumevarde://x/a b"});
        ASSERT_TRUE(eventually_on_main([&] { return seen_count() == 1; }));
        // Four strings go in and three links come out, in their order. The scheme is lowercased,
        // but `Projects` keeps its capital because URL hosts are only lowercased for special
        // schemes such as http. The space in the path becomes `%20`.
        const Json first =
            Json::array({"lumevarde://a/B?c#d", "lumevarde://Projects/X", "lumevarde://x/a%20b"});
        EXPECT_EQ(current(shell), first);

        // The next delivery replaces the links, not adds to them.
        shell.open_urls().open({"lumevarde://next"});
        ASSERT_TRUE(eventually_on_main([&] { return seen_count() == 2; }));
        EXPECT_EQ(current(shell), Json::array({"lumevarde://next"}));

        // Nothing parses: an empty delivery, and the current links are empty.
        shell.open_urls().open({"::", ""});
        // The count reaching 3 shows that the event is raised even when no link is left to report.
        ASSERT_TRUE(eventually_on_main([&] { return seen_count() == 3; }));
        EXPECT_EQ(current(shell), Json::array());

        // Held to the end of the body, so `seen_count` cannot be used from here on.
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].payload, first);
        // Each `current_then` equals the payload of the delivery before it: null, then `first`,
        // then the single `next` link. Were the links replaced before the event, each would equal
        // its own payload instead.
        EXPECT_EQ(seen[0].current_then, Json());
        EXPECT_EQ(seen[1].payload, Json::array({"lumevarde://next"}));
        EXPECT_EQ(seen[1].current_then, first);
        EXPECT_EQ(seen[2].payload, Json::array());
        EXPECT_EQ(seen[2].current_then, Json::array({"lumevarde://next"}));
        for (const auto& s : seen)
            EXPECT_TRUE(s.on_main_thread);
    });
    EXPECT_EQ(code, 0);
}

TEST(DeepLinkIntake, RegistrationCommandsAnswerUnsupportedPlatformAfterCheckingTheirArgument) {
    const int code = run_shell(with_deep_link(), [&](bridge::Runtime& shell) {
        for (const std::string command : {"register", "unregister", "is_registered"}) {
            SCOPED_TRACE(command);
            // A valid argument gets past the check, so the platform error is the answer. The two
            // calls below fail earlier, on the argument itself, which fixes the order of the
            // checks.
            auto result = call(shell, command, {{"protocol", "lumevarde"}});
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, "unsupported platform");
            result = call(shell, command);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, "invalid args `protocol` for command `" + command +
                                                  "`: command " + command +
                                                  " missing required key protocol");
            result = call(shell, command, {{"protocol", 5}});
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message,
                      "invalid args `protocol` for command `" + command +
                          "`: invalid type: integer `5`, expected a string");
        }
        // A name that is not registered is found as null, so a page has no `open` command to call
        // here.
        EXPECT_EQ(shell.extension("deep-link")->commands()->find("open"), nullptr);
    });
    EXPECT_EQ(code, 0);
}

TEST(DeepLinkIntake, MalformedSettingsStopStartUp) {
    // `desktop` is a bare string here, a shape the settings do not accept. A real process is
    // started because the outcome to check is its exit status and its last words on stderr.
    auto app = start_app({.env = {{"LV_TEST_DEEP_LINK", R"({"desktop": "lumevarde"})"}}});
    EXPECT_EQ(app->wait(), 1);
    const std::string line =
        "error while running shell application: Error deserializing 'plugins.deep-link' within "
        "your Shell "
        "configuration: data did not match any variant of untagged enum DesktopProtocol\n";
    const auto err = app->stderr_text();
    // Compares only the end, since other diagnostic lines may come before the error.
    EXPECT_TRUE(err.ends_with(line)) << err;
    // The single-instance extension, set up before, took its socket away.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(app.socket_path())));
    std::filesystem::remove(app.socket_path());
}

TEST(SingleInstanceInProcess, AnInstanceWithoutListenerLeavesTheFileAtThePathAlone) {
    auto config = config::make_config("http://127.0.0.1:9");
    // The socket path is derived from the identifier, so a fresh one keeps this test apart from
    // other instances on the machine.
    config.identity.identifier = unique_identifier();
    const auto path = launch::socket_path(config.identity.identifier).value();
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the shell starts.
    std::ofstream(path) << "not a socket";
    LogLines log;
    ShellSetup setup{
        .config = std::move(config), .customize = [](runtime::ShellBuilder& b) {
            b.extension(launch::single_instance_extension([](bridge::Runtime&, auto, auto) {}));
        }};
    EXPECT_EQ(run_shell(std::move(setup), [](bridge::Runtime&) {}), 0);
    // Compares the whole list, so a second notice of the same kind would fail as well.
    EXPECT_EQ(log.starting_with("single_instance failed to notify - launching normally: "),
              std::vector<std::string>{"single_instance failed to notify - launching normally: " +
                                       path + " is not a socket"});
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    std::filesystem::remove(path);
}

TEST(SingleInstanceInProcess, TheListenerCallsTheCallbackOnAWorkerAndRemovesItsSocketOnExit) {
    auto config = config::make_config("http://127.0.0.1:9");
    config.identity.identifier = unique_identifier();
    const auto path = launch::socket_path(config.identity.identifier).value();
    std::mutex mutex;
    // Each hand-off, with whether its callback ran on the main thread.
    std::vector<std::pair<launch::HandOffMessage, bool>> calls;
    ShellSetup setup{.config = std::move(config)};
    setup.customize = [&](runtime::ShellBuilder& b) {
        b.extension(launch::single_instance_extension(
            [&](bridge::Runtime&, std::vector<std::string> args, std::string cwd) {
                std::lock_guard lock(mutex);
                calls.push_back(
                    {{std::move(args), std::move(cwd)}, platform::EventLoop::is_main_thread()});
            }));
    };
    const int code = run_shell(std::move(setup), [&](bridge::Runtime&) {
        EXPECT_TRUE(std::filesystem::is_socket(path));
        using namespace std::string_literals;
        // The `s` suffix keeps the embedded zero bytes; as a plain C string the message would end
        // after `/w`. The first pair of zeros ends the working directory, and single zeros
        // separate the arguments after it.
        EXPECT_EQ(launch::hand_off(path, "/w\0\0prog\0\0lumevarde://x"s).outcome,
                  launch::HandOffResult::Outcome::HandedOff);
        // The outcome speaks for the delivery, not for the content: a message without the
        // separator is still handed off.
        EXPECT_EQ(launch::hand_off(path, "no separator"s).outcome,
                  launch::HandOffResult::Outcome::HandedOff);
        // The callback runs on another thread, so `hand_off` returning does not mean that the call
        // has been recorded yet.
        EXPECT_TRUE(eventually_on_main([&] {
            std::lock_guard lock(mutex);
            return calls.size() == 2;
        }));
    });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, (launch::HandOffMessage{{"prog", "", "lumevarde://x"}, "/w"}));
    // Without a separator the text is discarded: one empty argument and an empty directory remain.
    EXPECT_EQ(calls[1].first, (launch::HandOffMessage{{""}, ""}));
    EXPECT_FALSE(calls[0].second);
    // `symlink_status` looks at the path itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

}  // namespace
}  // namespace lv::test
