// Start-up time (process start to the main frame's finished load of a page)
// and resident memory after the load, for the shell and for a bare WebKitGTK
// window loading the same page, measured alternately in one run.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/app_process.h"
#include "tests/support/child_process.h"
#include "tests/support/display.h"
#include "tests/support/http_server.h"
#include "tests/support/paths.h"

using namespace lv::test;
using Clock = std::chrono::steady_clock;

namespace {

long status_kib(int pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    }
    return 0;
}

// The process and every descendant (the web engine's helper processes).
std::vector<int> process_tree(int root) {
    std::map<int, std::vector<int>> children;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* e = readdir(dir)) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string s;
            std::getline(stat, s);
            const auto close = s.rfind(')');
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
    for (size_t i = 0; i < tree.size(); ++i) {
        for (int c : children[tree[i]])
            tree.push_back(c);
    }
    return tree;
}

long pss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0)
            return std::atol(line.c_str() + 4);
    }
    return 0;
}

struct Sample {
    double ms = 0;
    long rss_main = 0;  // KiB, the program's own process
    long pss_tree = 0;  // KiB, with the engine's processes
};

Sample measure(std::vector<std::string> args, std::map<std::string, std::string> env,
               const std::string& loaded_line) {
    const auto start = Clock::now();
    ChildProcess child({.args = std::move(args), .env = std::move(env)});
    Sample s;
    if (!child.wait_for_stderr(loaded_line, std::chrono::seconds(60))) {
        std::fprintf(stderr, "no load seen: %s\n", child.stderr_text().c_str());
        return s;
    }
    s.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Let the engine settle after the load before reading memory.
    usleep(500 * 1000);
    s.rss_main = status_kib(child.pid(), "VmRSS:");
    for (int pid : process_tree(child.pid()))
        s.pss_tree += pss_kib(pid);
    child.kill(9);
    child.wait();
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::unique_ptr<VirtualDisplay> display;
    if (!std::getenv("DISPLAY"))
        display = VirtualDisplay::start({.window_manager = false});
    HttpServer server([](const HttpServer::Request&) {
        HttpServer::Response r;
        r.body =
            "<!doctype html><html><head><title>page</title></head><body><h1>Lumevarde</h1>"
            "<p>A page of the local origin.</p></body></html>";
        return r;
    });
    const std::string url = server.origin() + "/page.html";
    const std::string bare = binary_dir() + "/bench/bare_window";

    std::vector<double> shell_ms, bare_ms, shell_rss, bare_rss, shell_pss, bare_pss;
    for (int i = 0; i < runs; ++i) {
        for (int which = 0; which < 2; ++which) {
            const bool shell_first = i % 2 == 0;
            const bool is_shell = (which == 0) == shell_first;
            Sample s = is_shell ? measure({testapp_path()},
                                          {{"LUMEVARDE_LOG", "debug"},
                                           {"LV_TEST_MAIN_URL", url},
                                           {"LV_TEST_ORIGIN", server.origin()},
                                           {"LV_TEST_IDENTIFIER", unique_identifier()}},
                                          "window `main` loaded " + url)
                                : measure({bare, url}, {}, "loaded " + url);
            (is_shell ? shell_ms : bare_ms).push_back(s.ms);
            (is_shell ? shell_rss : bare_rss).push_back(static_cast<double>(s.rss_main));
            (is_shell ? shell_pss : bare_pss).push_back(static_cast<double>(s.pss_tree));
        }
    }
    const double sm = median(shell_ms), bm = median(bare_ms);
    const double sr = median(shell_rss), br = median(bare_rss);
    const double sp = median(shell_pss), bp = median(bare_pss);
    std::printf(
        "start-up to loaded (median of %d): shell %.0f ms, bare window %.0f ms, ratio %.2f\n", runs,
        sm, bm, sm / bm);
    std::printf(
        "resident memory, own process:     shell %.1f MiB, bare window %.1f MiB, ratio %.2f\n",
        sr / 1024, br / 1024, sr / br);
    std::printf(
        "proportional memory, with engine: shell %.1f MiB, bare window %.1f MiB, ratio %.2f\n",
        sp / 1024, bp / 1024, sp / bp);
    return 0;
}
