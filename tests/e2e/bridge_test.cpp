// The page bridge in the real webview: pages of the local origin and of a
// remote origin call commands, listen to events and receive channel streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "bridge/commands/core.h"
#include "bridge/page_hub.h"
#include "bridge/scripts.h"
#include "config/config.h"
#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/in_process.h"
#include "tests/support/main_thread.h"

namespace lv::test {
namespace {

using bridge::Body;
using bridge::Execution;
using bridge::Invocation;

config::Config local_page_config(const std::string& page = "/test.html") {
    auto config = config::make_config("http://127.0.0.1:9");
    config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                      "shell://localhost" + page};
    return config;
}

// The page sends two reports in a fixed order. It awaits the report of its collected answers
// before it emits `ping`, so the first `next()` gets the answers and the second gets the event.
// Any rejected call lands in the final catch and is reported as `error` instead.
TEST(Bridge, ALocalPageCallsAppAndEventCommands) {
    Reports reports;
    // The setup holds only a pointer to `reports`, so `reports` is declared first and outlives the
    // whole run.
    ShellSetup setup{.config = local_page_config(), .reports = &reports};
    setup.pages["/test.html"] = html_page(R"(
      (async () => {
        const out = {}
        for (const c of ['version', 'name', 'identifier', 'shell_version', 'bundle_type',
                         'supports_multiple_windows']) {
          out[c] = await invoke('plugin:app|' + c)
        }
        out.listenId = await invoke('plugin:event|listen', {
          event: 'ping', target: { kind: 'Any' },
          handler: window.__SHELL_INTERNALS__.transformCallback((e) => report({ heard: e }))
        })
        out.metadata = window.__SHELL_INTERNALS__.metadata
        out.pattern = window.__SHELL_INTERNALS__.__SHELL_PATTERN__
        out.path = window.__SHELL_INTERNALS__.plugins.path
        out.isShell = window.isShell
        out.ipcFrozen = Object.isFrozen(window.ipc)
        const d = Object.getOwnPropertyDescriptor(window, '__SHELL_INTERNALS__')
        out.attributes = [d.writable, d.enumerable, d.configurable]
        out.keyVisible = JSON.stringify(window.__SHELL_INTERNALS__).includes('KEY')
        await report(out)
        await invoke('plugin:event|emit', { event: 'ping', payload: { n: 1 } })
      })().catch((e) => report({ error: String(e) }))
    )");
    // The body waits for what the page sends, while the later tests use run_on_main to reach the
    // windows from such a body. Keep direct window work out of it.
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto first = reports.next();
        // An ASSERT in this lambda leaves only the lambda, not the test function. It has to stand
        // before the dereference, since `next()` can come back empty.
        ASSERT_TRUE(first);
        const auto& out = *first;
        EXPECT_EQ(out["version"], "0.1.0");
        EXPECT_EQ(out["name"], "Lumevarde");
        EXPECT_EQ(out["identifier"], "com.lumevarde.app");
        EXPECT_EQ(out["shell_version"], bridge::kShellVersion);
        EXPECT_TRUE(out["bundle_type"].is_null());
        EXPECT_EQ(out["supports_multiple_windows"], true);
        EXPECT_TRUE(out["listenId"].is_number_unsigned());
        EXPECT_EQ(
            out["metadata"],
            Json::parse(R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})"));
        EXPECT_EQ(out["pattern"], Json::parse(R"({"pattern":"brownfield"})"));
        EXPECT_EQ(out["path"], Json::parse(R"({"sep":"/","delimiter":":"})"));
        EXPECT_EQ(out["isShell"], true);
        EXPECT_EQ(out["ipcFrozen"], true);
        // The three flags are writable, enumerable and configurable, in that order. With all of
        // them false, page code can neither assign over the internals object nor delete or
        // redefine the property.
        EXPECT_EQ(out["attributes"], Json::parse("[false,false,false]"));
        // The page looks for the text KEY in the JSON form of the internals. JSON.stringify leaves
        // out functions and non-enumerable properties, so this covers only what plain
        // serialization reveals.
        EXPECT_EQ(out["keyVisible"], false);

        auto heard = reports.next();
        ASSERT_TRUE(heard);
        EXPECT_EQ((*heard)["heard"]["event"], "ping");
        EXPECT_EQ((*heard)["heard"]["payload"], Json::parse(R"({"n":1})"));
        // The number that `listen` returned is the same one the delivered event carries as `id`,
        // which ties an event to its registration.
        EXPECT_EQ((*heard)["heard"]["id"], out["listenId"]);
    });
}

// Remote pages run in a real process and report to the test's server.
const char* kRemoteScript = R"(
  const invoke = window.__SHELL_INTERNALS__.invoke
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }))
  ;(async () => {
    const out = {
      version: await settle(invoke('plugin:app|version')),
      listen: await settle(invoke('plugin:event|listen', { event: 'x', target: { kind: 'Any' }, handler: 1 })),
      restart: await settle(invoke('plugin:process|restart')),
      check: await settle(invoke('plugin:updater|check')),
      appCommand: await settle(invoke('my_command')),
      fetch: await settle(invoke('plugin:__SHELL_CHANNEL__|fetch', null))
    }
    await fetch('/report', { method: 'POST', body: JSON.stringify(out) })
  })()
)";

// The page calls one command after another and wraps each outcome as `ok` or `err`, so one refusal
// does not stop the calls that follow. The collected object is posted to the same server that
// delivered the page.
TEST(Bridge, ARemotePageIsRefusedEveryCommandWithTheAclText) {
    HttpServer origin([](const HttpServer::Request& r) {
        HttpServer::Response response;
        // Only /page gets a body. The POST to /report receives the default response, and its
        // content is read later from the recorded requests.
        if (r.target == "/page")
            response.body = std::string("<script>") + kRemoteScript + "</script>";
        return response;
    });
    auto app = start_app({.origin = origin.origin(), .main_url = origin.origin() + "/page"});
    // Waiting here guarantees that the loop below finds a report to parse; without one, `out`
    // would stay null.
    ASSERT_TRUE(origin.wait_for_request("/report")) << app->stderr_text();
    Json out;
    for (const auto& r : origin.requests()) {
        if (r.target == "/report")
            out = Json::parse(r.body);
    }
    // A call that succeeded would have only an `ok` member. Looking up `err` would then give null
    // and the comparison would fail, so each line checks both the refusal and its exact text.
    EXPECT_EQ(out["version"]["err"], "Command plugin:app|version not allowed by ACL");
    EXPECT_EQ(out["listen"]["err"], "Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(out["restart"]["err"], "Command plugin:process|restart not allowed by ACL");
    EXPECT_EQ(out["check"]["err"], "Command plugin:updater|check not allowed by ACL");
    EXPECT_EQ(out["appCommand"]["err"], "Command my_command not allowed by ACL");
    // The channel fetch is never refused by the access check.
    EXPECT_EQ(out["fetch"]["err"], "missing channel id header");
}

TEST(Bridge, ARequestWithAWrongInvokeKeyNeverSettlesAndPrintsOneLine) {
    HttpServer origin;
    // The unique suffix gives each run its own directory, so runs that overlap do not overwrite
    // each other's page.
    const auto dir = std::filesystem::temp_directory_path() / ("lv-key-" + unique_identifier());
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the app starts. In the URL, `%3A` is a colon and `%7C` a bar, so the hand-made
    // request names `plugin:app|version`, the same command the good call uses.
    std::ofstream(dir / "key.html")
        << "<script>\n"
           "let wrongSettled = false\n"
           "const headers = { 'Content-Type': 'application/json', 'Shell-Callback': '1', "
           "'Shell-Error': '2',\n"
           "                  'Shell-Invoke-Key': 'AAAAAAAAAAAAAAAAAAAA' }\n"
           "fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', headers, body: '{}' "
           "})\n"
           "  .finally(() => { wrongSettled = true })\n"
           "setTimeout(async () => {\n"
           "  const good = await window.__SHELL_INTERNALS__.invoke('plugin:app|version')\n"
           "  await fetch('" +
               origin.origin() +
               "/report?good=' + good + '&wrongSettled=' + wrongSettled)\n"
               "}, 0)\n"
               "</script>";
    // The page is read from `assets_dir` under the local origin, so the access check that refuses
    // remote pages does not interfere and the key is the only thing wrong with the request.
    auto app = start_app({.origin = origin.origin(),
                          .main_url = "shell://localhost/key.html",
                          .assets_dir = dir.string()});
    ASSERT_TRUE(app->wait_for_stderr("dropped an IPC request that carried a wrong invoke key\n"))
        << app->stderr_text();
    // The page puts its findings in the query string. `good=0.1.0` shows that a proper call still
    // works after the dropped one, and `wrongSettled=false` that the bad fetch had neither
    // resolved nor rejected by then.
    ASSERT_TRUE(origin.wait_for_request("/report?good=0.1.0&wrongSettled=false"))
        << app->stderr_text();
    const auto err = app->stderr_text();
    // The log line may say that a key was wrong but must not repeat the value that was sent.
    EXPECT_EQ(err.find("AAAAAAAAAAAAAAAAAAAA"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Bridge, AFailedSchemeRequestSwitchesThePageToScriptMessages) {
    Reports reports;
    ShellSetup setup{.config = local_page_config(), .reports = &reports};
    // The policy forbids fetching the ipc scheme, so the first request fails;
    // reports therefore travel by script message as well.
    setup.pages["/test.html"] =
        html_page(R"(
      let violations = 0, warnings = 0
      document.addEventListener('securitypolicyviolation', () => violations++)
      const warn = console.warn
      console.warn = (...a) => { warnings++; warn(...a) }
      ;(async () => {
        const results = []
        for (let i = 0; i < 3; i++) results.push(await invoke('plugin:app|name'))
        const refused = await invoke('nonexistent').catch((e) => e)
        const big = await invoke('plugin:test|big')
        await report({ results, violations, warnings, refused, bigLength: big.length, bigEnd: big[big.length - 1] })
      })().catch((e) => report({ error: String(e) }))
    )",
                  R"(<meta http-equiv="Content-Security-Policy" content="connect-src 'none'">)");
    setup.customize = [](runtime::ShellBuilder& b) {
        bridge::CommandTable commands;
        // The command runs under its own extension name, so the page reaches it as
        // `plugin:big|big`.
        commands.add("big", Execution::Main, [](Invocation&) -> Result<Body> {
            Json list = Json::array();
            // Each entry holds an apostrophe and a backslash, characters that need care when text
            // is embedded in a script. The shortest, for i = 0, takes 11 bytes as JSON with its
            // quotes and doubled backslash, plus a comma, so 5000 entries exceed 60000 bytes.
            for (int i = 0; i < 5000; ++i)
                list.push_back("it's \\ " + std::to_string(i));
            return list;  // well above 10240 bytes: delivered through JSON.parse
        });
        b.extension(std::make_unique<bridge::CoreExtension>("big", std::move(commands)));
    };
    setup.granted = {"plugin:test|big"};
    // The "test" extension name is taken by the report command, so "big"
    // lives in its own extension; grant it under its own name too.
    setup.granted.push_back("plugin:big|big");
    // 15 is the length of `plugin:test|big`. The edit must follow the assignment of the page
    // above, and the text must occur there: if `find` returned npos, `replace` would throw.
    setup.pages["/test.html"].replace(setup.pages["/test.html"].find("plugin:test|big"), 15,
                                      "plugin:big|big");
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto out = reports.next();
        ASSERT_TRUE(out);
        EXPECT_EQ((*out)["results"], Json::parse(R"(["Lumevarde","Lumevarde","Lumevarde"])"));
        // The page makes five calls before it reports: three for the name, one unknown and one
        // big. A single violation means that only the first tried the scheme and the rest went
        // straight to script messages.
        EXPECT_EQ((*out)["violations"], 1) << out->dump();
        // The page wraps console.warn before its first call, so the one warning that comes with
        // the switch is counted and still printed.
        EXPECT_EQ((*out)["warnings"], 1);
        // A local page learns that an unknown command does not exist, whereas the remote page
        // above gets the access text for `my_command`.
        EXPECT_EQ((*out)["refused"], "Command nonexistent not found");
        EXPECT_EQ((*out)["bigLength"], 5000);
        // The last entry comes back with its apostrophe and single backslash intact, so the
        // escaping survived the trip in both directions.
        EXPECT_EQ((*out)["bigEnd"], "it's \\ 4999");
    });
}

// A bare window with only some of the page scripts, to see the queue that
// holds calls made before `ipc` exists.
class Recorder final : public platform::WindowObserver {
  public:
    bool on_close_requested(platform::Window&) override { return false; }
    void on_destroyed(platform::Window&) override {}
    // Message bodies must be JSON text, since the parse throws on anything else. A page that wants
    // to send a plain string has to include the quotes itself.
    void on_script_message(platform::Window&, std::string body, std::string) override {
        reports.push(Json::parse(body));
    }
    Reports reports;
};

TEST(Bridge, InvokesMadeBeforeIpcExistsAreQueuedAndSentInOrder) {
    ASSERT_TRUE(platform::EventLoop::init());
    Recorder recorder;
    std::shared_ptr<platform::Window> window;
    std::thread driver;
    // `run` keeps this thread until `quit` is called and returns the code given there. The waiting
    // is therefore done on a second thread, started once the window exists.
    const int code = platform::EventLoop::run([&] {
        platform::WindowSpec options;
        options.label = "queue";
        platform::WebViewSetup setup;
        // With just these two scripts the internals have `invoke` but no `ipc`. The page adds
        // `ipc` itself after 200 ms, as a function that records each message's command and delay.
        setup.init_scripts = {std::string(bridge::embedded_script("globals")),
                              std::string(bridge::embedded_script("core"))};
        // A data URL loses its line breaks, so every statement ends with ";".
        const std::string page = R"(data:text/html,<script>
          const calls = [];
          const i = window.__SHELL_INTERNALS__;
          i.invoke('first'); i.invoke('second'); i.invoke('third');
          const start = performance.now();
          setTimeout(() => {
            Object.defineProperty(i, 'ipc', { value: (m) => {
              calls.push({ cmd: m.cmd, delay: performance.now() - start });
              if (calls.length === 3) window.ipc.postMessage(JSON.stringify(calls));
            }});
          }, 200);
        </script>)";
        // The window is stored in a variable outside the callback, so it stays alive after the
        // callback returns and while the loop runs.
        window = *platform::Window::create(options, page, setup, &recorder);
        driver = std::thread([&] {
            auto calls = recorder.reports.next();
            ASSERT_TRUE(calls);
            ASSERT_EQ(calls->size(), 3u);
            EXPECT_EQ((*calls)[0]["cmd"], "first");
            EXPECT_EQ((*calls)[1]["cmd"], "second");
            EXPECT_EQ((*calls)[2]["cmd"], "third");
            // Sent by the first poll after `ipc` appeared (every 50 ms).
            EXPECT_GE((*calls)[0]["delay"].get<double>(), 200);
            // The bound is 350 ms: the 200 ms timer, one 50 ms poll interval and 100 ms to spare.
            // It is applied to the third call, the last one sent.
            EXPECT_LT((*calls)[2]["delay"].get<double>(), 200 + 50 + 100);
            platform::EventLoop::quit(0);
        });
    });
    // The driver uses `recorder` by reference, so it must finish before the function's locals are
    // destroyed.
    driver.join();
    EXPECT_EQ(code, 0);
}

// A shown window makes its webview after its first frame. An operation on the
// webview before then makes it at once, and wins over the window's own load.
TEST(Bridge, AWebviewOperationBeforeTheFirstFrameMakesTheWebviewAndWins) {
    ASSERT_TRUE(platform::EventLoop::init());
    Recorder recorder;
    std::shared_ptr<platform::Window> window;
    std::thread driver;
    std::optional<Json> page;
    const int code = platform::EventLoop::run([&] {
        platform::WindowSpec options;
        options.label = "early";
        // The inner quotes make the message valid JSON: for the name "created" the page posts
        // `"created"`, quotes included, which Recorder parses into a string.
        const auto reporting = [](const std::string& name) {
            return "data:text/html,<script>window.ipc.postMessage('\"" + name + "\"')</script>";
        };
        window = *platform::Window::create(options, reporting("created"), {}, &recorder);
        // This follows `create` directly in the same callback, so that it comes before the
        // window's first frame.
        EXPECT_TRUE(window->webview().navigate(reporting("navigated")));
        driver = std::thread([&] {
            // Only the first message is taken. Had the window's own page loaded first, this would
            // hold "created" and the final comparison would fail.
            page = recorder.reports.next();
            platform::EventLoop::quit(0);
        });
    });
    // `page` is written on the driver thread, so it may be read only after this join.
    driver.join();
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, "navigated");
}

// The page registers three listeners for `to-page`, one per target kind, and one for the deep
// link. Each adds its name and the payload to a shared list, which is reported once, after the
// payload "done".
TEST(Bridge, EventsTravelBothWaysAndFollowTheirTargets) {
    Reports reports;
    ShellSetup setup{.config = local_page_config(), .reports = &reports};
    setup.pages["/test.html"] = html_page(R"(
      const seen = []
      let reported = false
      const listen = (event, target, name) => invoke('plugin:event|listen', {
        event, target, handler: window.__SHELL_INTERNALS__.transformCallback((e) => {
          seen.push(name + ':' + JSON.stringify(e.payload))
          // One dispatch serves every matching listener; report after it.
          if (e.payload === 'done' && !reported) {
            reported = true
            setTimeout(() => report(seen), 0)
          }
        })
      })
      ;(async () => {
        await listen('to-page', { kind: 'Any' }, 'any')
        await listen('to-page', { kind: 'Window', label: 'main' }, 'window')
        await listen('to-page', { kind: 'Webview', label: 'main' }, 'webview')
        await listen('deep-link://new-url', { kind: 'Any' }, 'deeplink')
        const bad = await invoke('plugin:event|listen', { event: 'has space', target: { kind: 'Any' }, handler: 1 }).catch((e) => e)
        await report({ bad })
        await invoke('plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' }, event: 'to-shell', payload: [1, 2] })
      })()
    )");
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // The shell's listener and the check further down both touch `shell_heard`, possibly on
        // different threads, so each takes this lock.
        std::mutex mutex;
        std::vector<std::string> shell_heard;
        shell.events().listen("to-shell", bridge::EventTarget::any(),
                              [&](const std::string& payload) {
                                  std::lock_guard lock(mutex);
                                  shell_heard.push_back(payload);
                              });
        auto bad = reports.next();
        ASSERT_TRUE(bad);
        EXPECT_EQ((*bad)["bad"],
                  "invalid args `event` for command `listen`: Event name must include only "
                  "alphanumeric characters, `-`, `/`, `:` and `_`.");
        // The page emits `to-shell` only after its first report has been answered, so the payload
        // may still be on its way and has to be waited for. It arrives as compact JSON text, hence
        // "[1,2]" without a space.
        ASSERT_TRUE(eventually_on_main([&] {
            std::lock_guard lock(mutex);
            return shell_heard == std::vector<std::string>{"[1,2]"};
        }));
        // Every emit carries its own letter, so the list below shows which target kind reached
        // which listener.
        ASSERT_TRUE(
            shell.events().emit_to(bridge::EventTarget::window("main"), "to-page", Json("w")));
        ASSERT_TRUE(
            shell.events().emit_to(bridge::EventTarget::webview("main"), "to-page", Json("v")));
        ASSERT_TRUE(
            shell.events().emit_to(bridge::EventTarget::any_label("main"), "to-page", Json("l")));
        // No window is labelled "other", yet the call still succeeds and the listener for any
        // target hears it.
        ASSERT_TRUE(
            shell.events().emit_to(bridge::EventTarget::window("other"), "to-page", Json("o")));
        ASSERT_TRUE(shell.events().emit("deep-link://new-url", Json::array({"lumevarde://x"})));
        // This must be the last emit, because its payload triggers the page's report and later
        // events would be missing from the list.
        ASSERT_TRUE(shell.events().emit("to-page", Json("done")));
        auto seen = reports.next();
        ASSERT_TRUE(seen);
        // Listeners of one event run in the order they were registered. A window target reaches
        // `any` and `window`, a webview target `any` and `webview`, and a label target all three,
        // as does the untargeted "done".
        EXPECT_EQ(*seen, Json::parse(R"([
          "any:\"w\"", "window:\"w\"",
          "any:\"v\"", "webview:\"v\"",
          "any:\"l\"", "window:\"l\"", "webview:\"l\"",
          "any:\"o\"",
          "deeplink:[\"lumevarde://x\"]",
          "any:\"done\"", "window:\"done\"", "webview:\"done\""])"));
    });
}

TEST(Bridge, AChannelStreamsAThousandMixedMessagesCompleteAndOrderable) {
    Reports reports;
    ShellSetup setup{.config = local_page_config(), .reports = &reports};
    setup.customize = [](runtime::ShellBuilder& b) {
        bridge::CommandTable commands;
        commands.add("stream", Execution::Async, [](Invocation& call) -> Result<Body> {
            // The page passes the string `__CHANNEL__:` followed by its callback id under this
            // argument name. If that cannot be read, the error becomes the command's result.
            auto channel = call.channel_arg("onEvent");
            if (!channel)
                return std::unexpected(channel.error());
            // The remainder by 4 picks small JSON, large JSON, 10 raw bytes or 2000 raw bytes, 250
            // of each. Raw bytes repeat i % 256, which the page recomputes: message 999 is 2000
            // bytes of value 231. The page's checks mirror these sizes, so change both together.
            for (int i = 0; i < 1000; ++i) {
                switch (i % 4) {
                    case 0:
                        channel->send(Json{{"i", i}});
                        break;
                    case 1:
                        channel->send(Json{{"i", i}, {"pad", std::string(9000, 'p')}});
                        break;
                    case 2:
                        channel->send(Body::raw(std::string(10, static_cast<char>(i % 256))));
                        break;
                    case 3:
                        channel->send(Body::raw(std::string(2000, static_cast<char>(i % 256))));
                        break;
                }
            }
            // The command sends no closing message itself. The page still receives one marked
            // `end`, whose index is the number of messages sent.
            return Json();
        });
        b.extension(std::make_unique<bridge::CoreExtension>("stream", std::move(commands)));
    };
    setup.granted = {"plugin:stream|stream"};
    // Messages are stored by index and not by arrival, so they may come in any order, even after
    // the end mark. `check` runs on every delivery and reports only once the end is known and that
    // many messages are present.
    setup.pages["/test.html"] = html_page(R"(
      const got = new Map()
      let end = null
      const check = () => {
        if (end === null || got.size < end) return
        let ok = true
        for (let i = 0; i < end; i++) {
          const m = got.get(i)
          if (i % 4 < 2) ok = ok && m && m.i === i && (i % 4 === 0 || m.pad.length === 9000)
          else ok = ok && m instanceof ArrayBuffer && m.byteLength === (i % 4 === 2 ? 10 : 2000) &&
                   new Uint8Array(m)[0] === i % 256
        }
        report({ count: got.size, end, ok })
      }
      const onEvent = window.__SHELL_INTERNALS__.transformCallback((m) => {
        if (m.end) end = m.index
        else got.set(m.index, m.message)
        check()
      })
      invoke('plugin:stream|stream', { onEvent: '__CHANNEL__:' + onEvent })
    )");
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        auto out = reports.next(60s);
        ASSERT_TRUE(out);
        // `count` is the number of distinct indexes, so a repeated message cannot stand in for a
        // lost one. A lost message would mean no report at all and an empty `out`.
        EXPECT_EQ(*out, Json::parse(R"({"count":1000,"end":1000,"ok":true})"));
        // Every fetched message left the queue.
        EXPECT_TRUE(
            eventually_on_main([&] { return shell.pages().hub().queued_channel_data() == 0; }));
    });
}

TEST(Bridge, DragRegionsAcceptOnlyWhereTheAttributeSaysSo) {
    Reports reports;
    ShellSetup setup{.config = local_page_config(), .reports = &reports};
    // `press` sends a synthetic mousedown and returns whether its default was prevented, which is
    // the sign that the drag script took it. Dispatch is synchronous, so the flag can be read
    // right after it.
    setup.pages["/test.html"] = html_page(R"(
      document.body.innerHTML = `
        <div id="region" data-shell-drag-region="deep">
          <button id="plain">plain</button>
          <span id="span">text</span>
          <button id="marked" data-shell-drag-region>marked</button>
          <div data-shell-drag-region="false"><span id="off">off</span></div>
        </div>
        <div id="self" data-shell-drag-region="true"><span id="inside">in</span></div>`
      const press = (id, detail = 1, button = 0) => {
        const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true, composed: true, detail, button })
        document.getElementById(id).dispatchEvent(e)
        return e.defaultPrevented
      }
      report({
        plain: press('plain'), span: press('span'), marked: press('marked'), off: press('off'),
        self: press('self'), inside: press('inside'), right: press('span', 1, 2), triple: press('span', 3)
      })
    )");
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto out = reports.next();
        ASSERT_TRUE(out);
        // Inside the "deep" region the span counts but the plain button does not, unless it
        // carries the attribute itself; a "false" subtree is left out. A region marked "true"
        // accepts presses on itself and not on its child. The right button (2) and a third click
        // (detail 3) are refused even on the accepted span.
        EXPECT_EQ(*out, Json::parse(R"({"plain":false,"span":true,"marked":true,"off":false,
                                        "self":true,"inside":false,"right":false,"triple":false})"));
    });
}

TEST(Bridge, APageListeningForCloseRequestsGetsThemAndTheWindowIsOnlyHidden) {
    Reports reports;
    // This is the only setup here that turns `tray_host` on; the test expects the close request to
    // leave the window hidden.
    ShellSetup setup{.config = local_page_config(), .reports = &reports, .tray_host = true};
    setup.pages["/test.html"] = html_page(R"(
      invoke('plugin:event|listen', {
        event: 'shell://close-requested', target: { kind: 'Window', label: 'main' },
        handler: window.__SHELL_INTERNALS__.transformCallback((e) => report({ closeRequested: e.event }))
      }).then(() => report('listening'))
    )");
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // The page sends this once its listen call has resolved, so the close below cannot come
        // before the listener. A missing report compares unequal and also stops the body.
        ASSERT_EQ(reports.next(), Json("listening"));
        ASSERT_TRUE(test::run_on_main([&] { (void)shell.windows().find("main")->close(); }));
        auto out = reports.next();
        ASSERT_TRUE(out);
        EXPECT_EQ((*out)["closeRequested"], "shell://close-requested");
        // The window must still be found by its label and be invisible. A null result would mean
        // it was destroyed, which counts as failure here. The check is repeated because hiding may
        // come after the page's report.
        EXPECT_TRUE(eventually_on_main([&] {
            auto* w = shell.windows().find("main");
            return w && !w->is_visible();
        }));
    });
}

}  // namespace
}  // namespace lv::test
