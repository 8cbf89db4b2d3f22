// Start-up time from process start to the window's first frame, to the
// page's first contentful paint and to the main frame's finished load, and
// resident memory after the load, for the shell and for a bare WebKitGTK
// window loading the same page, measured alternately in one run.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/app_process.h"
#include "tests/support/child_process.h"
#include "tests/support/display.h"
#include "tests/support/http_server.h"
#include "tests/support/paths.h"
#include "tests/support/session_bus.h"

using namespace lv::test;
using Clock = std::chrono::steady_clock;

namespace {

// Launches the shell and a bare window in turn on the same local page and compares how soon they
// show something and how much memory they hold. main gives every launch its own run key in the
// URL, and measure() follows the child's stderr for the frame and load lines. The first paint
// takes another path: the page posts it to the local server, whose handler stores it in Paints
// under that key, where measure() picks it up. Memory is read from /proc while the child is still
// alive, and only then is it killed. The samples collect in one series for each program, from
// which medians and 90th percentiles are printed.
long status_kib(int pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 is a prefix test. The field name includes its colon, and atol
        // skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    }
    return 0;
}

// The process and every descendant (the web engine's helper processes).
std::vector<int> process_tree(int root) {
    // Built in a single pass over /proc, keyed by parent pid, so the tree is a snapshot. A helper
    // whose parent has already exited has been given another parent and is not found under the
    // root.
    std::map<int, std::vector<int>> children;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* e = readdir(dir)) {
            const int pid = std::atoi(e->d_name);
            // Entries that are not processes, such as "self" or ".", convert to 0 and are skipped.
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string s;
            std::getline(stat, s);
            // The process name stands in parentheses and may itself contain spaces or ")", so
            // parsing starts after the last one. From "42 (a) b) S 7" the scan reads "S 7": state
            // S, parent 7.
            const auto close = s.rfind(')');
            // A process that ended after its directory entry was read leaves an empty line, and is
            // passed over here.
            if (close == std::string::npos)
                continue;
            int ppid = 0;
            char state;
            std::sscanf(s.c_str() + close + 2, "%c %d", &state, &ppid);
            children[ppid].push_back(pid);
        }
        closedir(dir);
    }
    std::vector<int> tree = {root};
    // Walks by index because the vector grows during the loop; each child added is visited later
    // in turn, which brings in the grandchildren.
    for (size_t i = 0; i < tree.size(); ++i) {
        for (int c : children[tree[i]])
            tree.push_back(c);
    }
    return tree;
}

// Pss charges a shared page to each process in proportion to how many map it, so the values of a
// process tree can be added up without counting shared libraries several times, as summed Rss
// would. A process that has gone or cannot be read counts as 0.
long pss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0)
            return std::atol(line.c_str() + 4);
    }
    return 0;
}

// A field stays 0 when its stage was not reached, for instance paint_ms when no paint was
// reported.
struct Sample {
    double frame_ms = 0;  // the window's first frame drawn
    double paint_ms = 0;  // the page's first contentful paint
    double load_ms = 0;   // the main frame's load finished
    long rss_main = 0;    // KiB, the program's own process
    long pss_tree = 0;    // KiB, with the engine's processes
};

// First paints the pages reported, by run: milliseconds since the epoch.
struct Paints {
    // Guards `at`, which the server's request handler fills while measure() waits on it.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, double> at;

    // The predicate is tested before the first sleep, so a paint reported before this call is
    // found at once. Gives nullopt once the deadline has passed.
    std::optional<double> wait(const std::string& run, std::chrono::seconds deadline) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, deadline, [&] { return at.count(run) > 0; }))
            return std::nullopt;
        return at[run];
    }
};

double epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// The two lines are what the program under test writes to stderr for its first frame and its
// finished load; `run` must be the key in the page URL, or the paint is never matched.
Sample measure(std::vector<std::string> args, std::map<std::string, std::string> env,
               const std::string& frame_line, const std::string& loaded_line, Paints& paints,
               const std::string& run) {
    // Two clocks are needed: the steady one times what this process sees itself, while the wall
    // clock shares its epoch with the page's timestamp. Both are read before the spawn, so process
    // creation is included.
    const auto wall_start = std::chrono::system_clock::now();
    const auto start = Clock::now();
    ChildProcess child({.args = std::move(args), .env = std::move(env)});
    const auto since_start = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    Sample s;
    if (!child.wait_for_stderr(frame_line, std::chrono::seconds(60))) {
        std::fprintf(stderr, "no first frame seen: %s\n", child.stderr_text().c_str());
        return s;
    }
    s.frame_ms = since_start();
    if (!child.wait_for_stderr(loaded_line, std::chrono::seconds(60))) {
        std::fprintf(stderr, "no load seen: %s\n", child.stderr_text().c_str());
        return s;
    }
    // Read only after the frame wait has returned, so load_ms is never below frame_ms, even if the
    // load finished first.
    s.load_ms = since_start();
    // The page supplies the moment itself, so waiting for it after the load does not distort it: a
    // start at 1000.0 and a paint at 1450.5 give 450.5 ms.
    if (const auto painted = paints.wait(run, std::chrono::seconds(60)))
        s.paint_ms = *painted - epoch_ms(wall_start);
    else
        std::fprintf(stderr, "no first paint reported by run %s\n", run.c_str());
    // Let the engine settle after the load before reading memory.
    usleep(500 * 1000);
    s.rss_main = status_kib(child.pid(), "VmRSS:");
    for (int pid : process_tree(child.pid()))
        s.pss_tree += pss_kib(pid);
    // Signal 9 is SIGKILL, which the program cannot handle or delay; the wait then collects it
    // before the next launch.
    child.kill(9);
    child.wait();
    return s;
}

// Nearest rank on a sorted copy, without interpolation: with 20 values, 0.9 gives ceil(18) - 1 =
// index 17, the 18th smallest. An empty series gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(at, v.size() - 1)];
}

// With an even count this is the lower of the two middle values, index 9 of 20, not their mean.
double median(const std::vector<double>& v) {
    return percentile(v, 0.5);
}

// The page both programs load: it reports its first contentful paint, in
// milliseconds since the epoch, to /painted on its own origin.
constexpr const char* kPage = R"(<!doctype html><html><head><title>page</title>
<script>
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    if (entry.name !== 'first-contentful-paint') continue
    const at = performance.timeOrigin + entry.startTime
    fetch('/painted' + location.search + '&at=' + at, { method: 'POST' })
  }
}).observe({ type: 'paint', buffered: true })
</script></head><body><h1>Lumevarde</h1>
<p>A page of the local origin.</p></body></html>)";

// "run=7&at=1234.5" from a target "/painted?run=7&at=1234.5".
std::string query_value(const std::string& target, const std::string& key) {
    const auto at = target.find(key + "=");
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size() + 1;
    // For "run" the value ends at the next "&", giving "7". For "at" no "&" follows, and the huge
    // count that results is cut by substr to the end of the string, giving "1234.5".
    return target.substr(from, target.find('&', from) - from);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    std::unique_ptr<VirtualDisplay> display;
    if (!std::getenv("DISPLAY"))
        display = VirtualDisplay::start({.window_manager = false});
    // Both programs meet the same session bus, a private one unless the
    // caller gives one; nothing asks for the accessibility bus.
    std::unique_ptr<SessionBus> bus;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        bus = std::make_unique<SessionBus>();
        bus->use_for_this_process();
    }
    setenv("NO_AT_BRIDGE", "1", 1);
    // Declared before the server, whose handler refers to it, so that it is destroyed after it.
    Paints paints;
    HttpServer server([&](const HttpServer::Request& request) {
        HttpServer::Response r;
        if (request.target.starts_with("/painted?")) {
            std::lock_guard lock(paints.mutex);
            paints.at[query_value(request.target, "run")] =
                std::atof(query_value(request.target, "at").c_str());
            paints.changed.notify_all();
            return r;
        }
        // Any other target gets the page, whatever its query; the page passes its own query on to
        // /painted, which is how the run key comes back.
        r.body = kPage;
        return r;
    });
    const std::string bare = binary_dir() + "/bench/bare_window";

    struct Series {
        std::vector<double> frame, paint, load, rss, pss;
    } shell, base;
    for (int i = 0; i < runs; ++i) {
        for (int which = 0; which < 2; ++which) {
            const bool shell_first = i % 2 == 0;
            // Even rounds start with the shell, odd ones with the bare window, so neither gains
            // from always going first.
            const bool is_shell = (which == 0) == shell_first;
            // Round 3 gives "3s" and "3b", so a paint cannot be credited to the other program or
            // to another round.
            const std::string run = std::to_string(i) + (is_shell ? "s" : "b");
            const std::string url = server.origin() + "/page.html?run=" + run;
            Sample s = is_shell
                           ? measure({testapp_path()},
                                     {{"LUMEVARDE_LOG", "debug"},
                                      {"LV_TEST_MAIN_URL", url},
                                      {"LV_TEST_ORIGIN", server.origin()},
                                      {"LV_TEST_IDENTIFIER", unique_identifier()}},
                                     "window `main` first frame", "window `main` loaded " + url,
                                     paints, run)
                           : measure({bare, url}, {}, "first frame", "loaded " + url, paints, run);
            Series& series = is_shell ? shell : base;
            series.frame.push_back(s.frame_ms);
            series.paint.push_back(s.paint_ms);
            series.load.push_back(s.load_ms);
            series.rss.push_back(static_cast<double>(s.rss_main));
            series.pss.push_back(static_cast<double>(s.pss_tree));
        }
    }
    std::printf("start-up, %d alternating runs each; ms from process start (median / p90)\n", runs);
    // `a` is the shell and `b` the bare window, so a ratio above 1 means the shell is slower: 330
    // against 300 ms prints 1.100. The second ratio divides the two 90th percentiles, not paired
    // runs.
    const auto line = [](const char* what, const std::vector<double>& a,
                         const std::vector<double>& b) {
        std::printf("%-28s shell %6.0f / %6.0f   bare window %6.0f / %6.0f   ratio %.3f / %.3f\n",
                    what, median(a), percentile(a, 0.9), median(b), percentile(b, 0.9),
                    median(a) / median(b), percentile(a, 0.9) / percentile(b, 0.9));
    };
    line("first frame of the window", shell.frame, base.frame);
    line("first paint of the page", shell.paint, base.paint);
    line("load finished", shell.load, base.load);
    // The series are in KiB; dividing by 1024 when printing gives MiB, while the ratios use the
    // undivided values.
    const double sr = median(shell.rss), br = median(base.rss);
    const double sp = median(shell.pss), bp = median(base.pss);
    std::printf(
        "resident memory, own process:     shell %.1f MiB, bare window %.1f MiB, ratio %.2f\n",
        sr / 1024, br / 1024, sr / br);
    std::printf(
        "proportional memory, with engine: shell %.1f MiB, bare window %.1f MiB, ratio %.2f\n",
        sp / 1024, bp / 1024, sp / bp);
    return 0;
}
