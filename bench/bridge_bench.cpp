// Page bridge throughput in the real webview, beside the floor of the same
// engine measured in the same run:
//   - invoke round trips (small JSON command) against a bare custom-scheme
//     fetch that its handler answers at once;
//   - 1 MB and 16 MB raw payloads page -> shell and shell -> page against the
//     same bare scheme carrying the same bytes;
//   - the script-message transport against a bare postMessage + evaluate
//     round trip;
//   - channel messages per second against bare evaluations of a page function.
// Prints each figure and its ratio to the floor (higher is better).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bridge/commands/core.h"
#include "bridge/runtime.h"
#include "bridge/scripts.h"
#include "platform/event_loop.h"
#include "platform/scheme.h"
#include "platform/window.h"
#include "tests/support/display.h"
#include "tests/support/in_process.h"
#include "tests/support/main_thread.h"

using namespace lv;
using bridge::Body;
using bridge::Execution;
using bridge::Invocation;
using test::Json;

namespace {

const char* kPage = R"(
const api = window.__SHELL_INTERNALS__
const now = () => performance.now()
const stats = (times) => {
  times.sort((a, b) => a - b)
  const total = times.reduce((a, b) => a + b, 0)
  return { perSecond: 1000 * times.length / total, p50: times[Math.floor(times.length * 0.5)],
           p99: times[Math.floor(times.length * 0.99)] }
}
// The page clock has a resolution of about 1 ms, so latencies are taken as
// the mean of batches of 20 sequential calls. The two calls compared are
// measured side by side: batches alternate between them (and which one goes
// first), so that both see the same machine load.
async function pairedRoundTrips(n, a, b) {
  for (let i = 0; i < 50; i++) { await a(); await b() }
  const ta = [], tb = []
  for (let batch = 0; batch < n / 20; batch++) {
    const order = batch % 2 === 0 ? [[a, ta], [b, tb]] : [[b, tb], [a, ta]]
    for (const [call, times] of order) {
      const t = now()
      for (let i = 0; i < 20; i++) await call()
      times.push((now() - t) / 20)
    }
  }
  // Also the median over batch pairs of b's time over a's: what a costs
  // against b when both meet the same moment's load.
  const pairs = ta.map((t, i) => tb[i] / t).sort((x, y) => x - y)
  const result = [stats(ta), stats(tb)]
  result[0].pairedMedianRatio = pairs[Math.floor(pairs.length / 2)]
  return result
}
async function throughput(bytes, call) {
  await call()
  const reps = bytes > 4e6 ? 5 : 20
  const t = now()
  for (let i = 0; i < reps; i++) await call()
  return (bytes * reps / 1e6) / ((now() - t) / 1000)
}
const floorFetch = (body) => fetch('floor://localhost/x', { method: 'POST', body, headers: { 'Content-Type': 'application/octet-stream' } })
  .then((r) => r.arrayBuffer())
;(async () => {
  const out = {}
  ;[out.invoke, out.floorFetch] = await pairedRoundTrips(2000,
    () => api.invoke('plugin:bench|echo', { n: 1 }), () => floorFetch('{}'))
  // "?invoke" measures the round trips only.
  for (const size of location.search === '?invoke' ? [] : [1 << 20, 16 << 20]) {
    const payload = new Uint8Array(size)
    out['upFloor' + size] = await throughput(size, () => floorFetch(payload))
    out['up' + size] = await throughput(size, () => api.invoke('plugin:bench|take', payload))
    out['down' + size] = await throughput(size, () => api.invoke('plugin:bench|give', { size }))
    out['downFloor' + size] = await throughput(size, () => fetch('floor://localhost/' + size, { method: 'POST' }).then((r) => r.arrayBuffer()))
  }
  const n = location.search === '?invoke' ? 0 : 20000
  let t = now()
  await new Promise((resolve) => {
    let seen = 0
    const cb = api.transformCallback((m) => { if (m.end) resolve(); else seen++ })
    api.invoke('plugin:bench|stream', { n, onEvent: '__CHANNEL__:' + cb })
  })
  out.channel = n / ((now() - t) / 1000)
  await api.invoke('plugin:test|report', { value: out })
})().catch((e) => api.invoke('plugin:test|report', { value: { error: String(e) } }))
)";

// The floor of the script-message path: the page posts, the observer
// evaluates a reply at once.
const char* kMessageFloorPage = R"(data:text/html,<script>
  const times = []; let t = 0; let left = 2050;
  window.__pong = () => {
    if (left-- < 2000) times.push(performance.now() - t);
    if (left > 0) { t = performance.now(); window.ipc.postMessage('p'); return; }
    times.sort((a, b) => a - b); const total = times.reduce((a, b) => a + b, 0);
    window.ipc.postMessage(JSON.stringify({ perSecond: 1000 * times.length / total,
      p50: times[1000], p99: times[1980] }));
  };
  t = performance.now(); window.ipc.postMessage('p');
</script>)";

// The floor of channel messages: bare evaluations of a page function.
const char* kEvaluateFloorPage = R"(data:text/html,<script>
  let seen = 0; let start = 0;
  window.__message = (m) => {
    if (seen === 0) start = performance.now();
    if (++seen === 20000) window.ipc.postMessage(JSON.stringify({ perSecond: 20000 / ((performance.now() - start) / 1000) }));
  };
  window.ipc.postMessage('ready');
</script>)";

// Answers the script messages of a bare floor window, without commands or channels in between. The
// mode must match the page loaded: a control word belonging to the other mode falls through to the
// JSON parser, and neither "p" nor "ready" is valid JSON.
class Floor final : public platform::WindowObserver {
  public:
    enum class Mode { Pong, Evaluate };
    explicit Floor(Mode mode) : m_mode(mode) {}
    bool on_close_requested(platform::Window&) override { return false; }
    void on_destroyed(platform::Window&) override {}
    void on_script_message(platform::Window& w, std::string body, std::string) override {
        // One evaluation for each "p" keeps the page's loop going. It makes 2050 round trips:
        // `left` must have dropped below 2000 before a time is kept, so the first 51 serve as
        // warm-up and 1999 samples remain.
        if (m_mode == Mode::Pong && body == "p") {
            (void)w.webview().evaluate_script("window.__pong()");
            return;
        }
        if (m_mode == Mode::Evaluate && body == "ready") {
            // The count must equal the 20000 in kEvaluateFloorPage. That page starts its clock at
            // the first message and reports only at the 20000th, so a shorter loop would leave the
            // waiting side to run into its deadline. For i = 7 the script is window.__message({
            // message: {"i":7}, index: 7 }), which carries the same {"i":7} that the stream
            // command sends.
            for (int i = 0; i < 20000; ++i) {
                (void)w.webview().evaluate_script(
                    "window.__message({ message: {\"i\":" + std::to_string(i) +
                    "}, index: " + std::to_string(i) + " })");
            }
            return;
        }
        // Whatever is not a control word for the current mode is taken as the page's final
        // figures.
        reports.push(Json::parse(body));
    }
    test::Reports reports;

  private:
    Mode m_mode;
};

// Bridge rate over floor rate, so 900 against 1200 gives 0.75. A floor of zero yields 0 instead of
// an infinite or undefined quotient.
double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

}  // namespace

int main() {
    std::unique_ptr<test::VirtualDisplay> display;
    // The display has to exist before EventLoop::init looks for one. Being the first local of
    // main, it is also destroyed last, after everything declared below it.
    if (!std::getenv("DISPLAY"))
        display = test::VirtualDisplay::start({.window_manager = false});
    if (!platform::EventLoop::init()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    platform::register_scheme(
        "floor", {.cors_enabled = true, .secure = true},
        [](platform::SchemeRequest r, std::unique_ptr<platform::SchemeResponder> responder) {
            const auto size =
                std::strtoul(r.url.c_str() + std::string("floor://localhost/").size(), nullptr, 10);
            responder->respond({.status = 200,
                                .headers = {{"Content-Type", "application/octet-stream"},
                                            {"Access-Control-Allow-Origin", "*"}},
                                .body = std::string(size ? size : 2, 'x')});
        });

    // The setup holds only a pointer to this queue, so it must outlive the run_shell call.
    test::Reports reports;
    test::ShellSetup setup{.config = config::make_config("http://127.0.0.1:9"),
                           .reports = &reports};
    // The "?invoke" suffix reaches the page as location.search, where it empties the list of
    // payload sizes and sets the number of channel messages to 0.
    setup.config.app.windows.front().url = {
        config::WindowUrl::Kind::External,
        std::string("shell://localhost/bench.html") +
            (std::getenv("LV_BENCH_INVOKE_ONLY") ? "?invoke" : "")};
    // The key must be the path of the window URL set above.
    setup.pages["/bench.html"] = "<!doctype html><script>" + std::string(kPage) + "</script>";
    // Each name joins the extension name "bench" to a command of the table below and is also the
    // string the page passes to invoke, so renaming a command means changing all three places.
    setup.granted = {"plugin:bench|echo", "plugin:bench|take", "plugin:bench|give",
                     "plugin:bench|stream"};
    setup.customize = [](runtime::ShellBuilder& b) {
        bridge::CommandTable commands;
        commands.add("echo", Execution::Main,
                     [](Invocation& call) -> Result<Body> { return call.args; });
        // Replies with the byte count alone, so that the timed cost is the upload. A call without
        // a raw payload answers 0.
        commands.add("take", Execution::Main, [](Invocation& call) -> Result<Body> {
            return Json(call.raw_payload ? call.raw_payload->size() : 0);
        });
        // The mirror image of `take`: a tiny JSON request, then `size` raw bytes back. Without a
        // size the body is empty.
        commands.add("give", Execution::Main, [](Invocation& call) -> Result<Body> {
            return Body::raw(std::string(call.args.value("size", 0u), 'y'));
        });
        // `onEvent` arrives as "__CHANNEL__:" plus the page's callback id; if it cannot be turned
        // into a channel, the error becomes the command's result. The page stops its clock at a
        // message with `end` set, not at the reply to this invoke, and the loop below sends no
        // such message itself.
        commands.add("stream", Execution::Async, [](Invocation& call) -> Result<Body> {
            auto channel = call.channel_arg("onEvent");
            if (!channel)
                return std::unexpected(channel.error());
            const int n = call.args.value("n", 0);
            for (int i = 0; i < n; ++i)
                channel->send(Json{{"i", i}});
            return Json();
        });
        b.extension(std::make_unique<bridge::CoreExtension>("bench", std::move(commands)));
    };

    // Must follow the same variable as the URL above: when the page skipped the payload runs, the
    // size keys read further down do not exist.
    const bool invoke_only = std::getenv("LV_BENCH_INVOKE_ONLY") != nullptr;
    // These start as JSON null, and null stays the mark for "no report arrived in time".
    Json shell, message_floor, evaluate_floor;
    test::run_shell(std::move(setup), [&](bridge::Runtime&) {
        // The five minutes cover the page's whole run, since it reports once, after its last
        // measurement or on its first error.
        shell = reports.next(std::chrono::minutes(5)).value_or(Json());
        if (invoke_only)
            return;
        for (auto mode : {Floor::Mode::Pong, Floor::Mode::Evaluate}) {
            // Declared before the window, which is given its address as observer, so the observer
            // is still there when the window is released. Each mode gets a fresh observer and an
            // empty queue.
            Floor floor(mode);
            std::shared_ptr<platform::Window> window;
            (void)test::run_on_main([&] {
                platform::WindowSpec options;
                options.label = "floor";
                platform::WebViewSetup webview;
                webview.init_scripts = {std::string(bridge::embedded_script("globals"))};
                window = *platform::Window::create(
                    options, mode == Floor::Mode::Pong ? kMessageFloorPage : kEvaluateFloorPage,
                    webview, &floor);
            });
            (mode == Floor::Mode::Pong ? message_floor : evaluate_floor) =
                floor.reports.next(std::chrono::minutes(2)).value_or(Json());
            (void)test::run_on_main([&] { window.reset(); });
        }
    });
    // An exception in the page arrives as {"error": "..."} through its final catch; a timeout
    // shows up as null and is printed as such.
    if (shell.contains("error") || shell.is_null()) {
        std::fprintf(stderr, "benchmark page failed: %s\n", shell.dump().c_str());
        return 1;
    }
    if (std::getenv("LV_BENCH_RAW"))
        std::printf("%s\n", shell.dump().c_str());
    const auto& inv = shell["invoke"];
    const auto& fl = shell["floorFetch"];
    // The percentiles are over batch means, not single calls: 2000 calls in batches of 20 make 100
    // samples, so p99 is index 99, the slowest batch.
    std::printf("invoke round trip (small JSON):  %8.0f /s  p50 %.3f ms  p99 %.3f ms\n",
                inv["perSecond"].get<double>(), inv["p50"].get<double>(), inv["p99"].get<double>());
    std::printf(
        "floor: bare scheme fetch:        %8.0f /s  p50 %.3f ms  p99 %.3f ms   ratio %.2f\n",
        fl["perSecond"].get<double>(), fl["p50"].get<double>(), fl["p99"].get<double>(),
        ratio(inv["perSecond"], fl["perSecond"]));
    // For each pair of batches the page divides floor time by invoke time, so this reads in the
    // same direction as the ratio of rates: 0.4 ms against 0.8 ms gives 0.50.
    std::printf("invoke against the floor, median of paired batches: ratio %.2f\n",
                inv["pairedMedianRatio"].get<double>());
    if (invoke_only)
        return 0;
    // These strings are the page's 1 << 20 and 16 << 20 as JavaScript writes them into the keys; a
    // size changed there must be changed here.
    for (const char* size : {"1048576", "16777216"}) {
        // MB means 10^6 bytes: 20 calls of 1048576 bytes in 0.1 s come out as 209.7 MB/s.
        const double up = shell[std::string("up") + size],
                     up_floor = shell[std::string("upFloor") + size];
        const double down = shell[std::string("down") + size],
                     down_floor = shell[std::string("downFloor") + size];
        std::printf("raw %s bytes page->shell: %8.1f MB/s  floor %8.1f MB/s  ratio %.2f\n", size,
                    up, up_floor, ratio(up, up_floor));
        std::printf("raw %s bytes shell->page: %8.1f MB/s  floor %8.1f MB/s  ratio %.2f\n", size,
                    down, down_floor, ratio(down, down_floor));
    }
    // A timed-out message floor is null and has no such key, so its line is left out. Its
    // percentiles are over single round trips, unlike the batch means of the invoke lines.
    if (message_floor.contains("perSecond")) {
        std::printf("floor: bare postMessage+evaluate: %8.0f /s  p50 %.3f ms  p99 %.3f ms\n",
                    message_floor["perSecond"].get<double>(), message_floor["p50"].get<double>(),
                    message_floor["p99"].get<double>());
    }
    const double channel = shell["channel"];
    const double channel_floor = evaluate_floor.value("perSecond", 0.0);
    std::printf(
        "channel messages:                %8.0f /s  floor (bare evaluations) %8.0f /s  ratio "
        "%.2f\n",
        channel, channel_floor, ratio(channel, channel_floor));
    return 0;
}
