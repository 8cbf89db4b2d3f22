// Second launch to navigation: the time from starting a second launch with a
// deep link to the running instance's navigation request, over 50 launches
// each of
//   - the program (its front end hands off before the shell is loaded),
//   - a minimal C program that connects to the same socket and writes the
//     same message (the floor: process start plus one socket write),
//   - for comparison, the shell module started without the front end (the
//     hand-off then happens in the single-instance extension),
// taken in turns in one run. The navigation request is seen as the running
// instance's diagnostic line "window `main`: navigate <url>".
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/app_process.h"
#include "tests/support/display.h"
#include "tests/support/http_server.h"
#include "tests/support/paths.h"

extern char** environ;

using namespace lv::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLaunches = 50;

// A prepared command line and environment, so that nothing but the spawn
// itself happens between the start of the clock and the new process.
class Launch {
  public:
    Launch(std::vector<std::string> args, const std::map<std::string, std::string>& extra_env)
        : m_args(std::move(args)) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos)
                env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : extra_env)
            env[k] = v;
        for (const auto& [k, v] : env)
            m_env.push_back(k + "=" + v);
    }

    // Starts the launch with `url` as its last argument; waits for the
    // running instance's navigation to `target`. Milliseconds, or a negative
    // number when the launch failed.
    double run(const std::string& url, AppProcess& first, const std::string& target) {
        auto args = m_args;
        args.push_back(url);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : m_env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

        pid_t pid = 0;
        const auto start = Clock::now();
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        const bool seen = first->wait_for_stderr("window `main`: navigate " + target + "\n", 30s);
        const auto end = Clock::now();
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!seen || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        return std::chrono::duration<double, std::milli>(end - start).count();
    }

  private:
    std::vector<std::string> m_args;
    std::vector<std::string> m_env;
};

struct Figures {
    double median, mean, p10, p90;
};

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
    };
    return {at(0.5), std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()),
            at(0.1), at(0.9)};
}

}  // namespace

int main() {
    auto display = VirtualDisplay::start();
    HttpServer origin;
    auto first = start_app({.origin = origin.origin()});
    if (!first->wait_for_stderr("single_instance listening on " + first.socket_path()) ||
        !first->wait_for_stderr("window `main` loaded " + origin.origin() + "/")) {
        std::fprintf(stderr, "the running instance did not start:\n%s\n",
                     first->stderr_text().c_str());
        return 1;
    }
    const std::map<std::string, std::string> env = {
        {"LV_TEST_IDENTIFIER", first.identifier},
        {"LV_TEST_ORIGIN", origin.origin()},
        {"LV_BENCH_MODULE", binary_dir() + "/tests/lumevarde-testapp-shell.so"}};

    struct Variant {
        const char* name;
        Launch launch;
        std::vector<double> ms;
    };
    std::vector<Variant> variants;
    variants.push_back({"program (front end)", Launch({testapp_path()}, env), {}});
    variants.push_back(
        {"floor (C, connect + write)",
         Launch({binary_dir() + "/bench/handoff_floor", first.socket_path(), testapp_path()}, env),
         {}});
    variants.push_back({"shell module without front end",
                        Launch({binary_dir() + "/bench/handoff_direct"}, env),
                        {}});

    int serial = 0;
    for (int i = 0; i < kLaunches; ++i) {
        // Alternate the order so that no variant always follows the same one.
        for (size_t k = 0; k < variants.size(); ++k) {
            auto& v = variants[(k + static_cast<size_t>(i)) % variants.size()];
            const std::string path = "/projects/" + std::to_string(serial++);
            const double ms = v.launch.run("lumevarde:/" + path, first, origin.origin() + path);
            if (ms < 0) {
                std::fprintf(stderr, "%s: launch %d failed\n%s\n", v.name, i,
                             first->stderr_text().c_str());
                first->kill();
                return 1;
            }
            v.ms.push_back(ms);
            // Let the page load finish before the next launch is timed.
            first->wait_for_stderr("window `main` loaded " + origin.origin() + path + "\n", 30s);
        }
    }
    first->kill();

    std::printf("second launch to navigation request, %d launches each (ms)\n", kLaunches);
    std::printf("%-34s %8s %8s %8s %8s\n", "", "median", "mean", "p10", "p90");
    std::vector<Figures> all;
    for (auto& v : variants) {
        all.push_back(figures(v.ms));
        std::printf("%-34s %8.2f %8.2f %8.2f %8.2f\n", v.name, all.back().median, all.back().mean,
                    all.back().p10, all.back().p90);
    }
    std::printf("ratio program / floor:            median %.2fx, mean %.2fx (goal: within 1.5x)\n",
                all[0].median / all[1].median, all[0].mean / all[1].mean);
    std::printf("ratio without front end / floor:  median %.2fx, mean %.2fx\n",
                all[2].median / all[1].median, all[2].mean / all[1].mean);
    return 0;
}
