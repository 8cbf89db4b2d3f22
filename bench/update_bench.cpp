// Download, verify and install of a 200 MB update archive served over HTTPS
// from 127.0.0.1, by the updater's code and by the pipeline an operator would
// write (curl to a file, minisign -V, tar xzf, then two renames of the old
// bundle for the new one), side by side in one run. The updater does more
// than the pipeline: it flushes the new bundle to disk before the swap.
//
// Each measured run happens in a fresh child process, so that its peak
// resident memory is its own. The server runs in another child process.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "tests/support/https_server.h"
#include "tests/support/minisign_key.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "update/download.h"
#include "update/install.h"

namespace fs = std::filesystem;
using namespace lv;

namespace {

struct Figures {
    double seconds = 0;
    double peak_mib = 0;
    bool ok = false;
};

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// A bundle of about 350 MB whose gzip tar is about 200 MB: executables and
// media that barely compress, and text that does.
void make_bundle(const fs::path& app) {
    std::mt19937_64 rng(42);
    fs::create_directories(app / "Contents" / "MacOS");
    const auto write_random = [&](const fs::path& p, size_t size) {
        std::string data(size, '\0');
        for (size_t i = 0; i + 8 <= size; i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(data.data() + i, &v, 8);
        }
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
    };
    const auto write_text = [&](const fs::path& p, size_t size) {
        static const char* words[] = {"lumevarde ", "window ",   "update ", "bundle ", "signature ",
                                      "{\"id\": ",  "function ", "return ", "const ",  "\n"};
        std::string data;
        data.reserve(size + 16);
        while (data.size() < size) {
            data += words[rng() % 10];
            data += std::to_string(rng() % 100000);
            data += ' ';
        }
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
    };
    write_random(app / "Contents" / "MacOS" / "lumevarde", 60u << 20);
    fs::permissions(app / "Contents" / "MacOS" / "lumevarde", fs::perms(0755));
    for (int d = 0; d < 20; ++d) {
        const fs::path dir = app / "Contents" / "Resources" / ("pack" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < 25; ++f) {
            const fs::path file = dir / ("item" + std::to_string(f));
            if (f % 5 == 0) {
                write_random(file.string() + ".bin", 900u << 10);
            } else {
                write_text(file.string() + ".js", 400u << 10);
            }
        }
    }
    fs::create_symlink("MacOS/lumevarde", app / "Contents" / "current");
}

// Runs `body` in a child process and reports its time and peak memory.
template <class F>
Figures in_child(F body, bool count_children) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(stdout);  // or the child would print the parent's buffered lines again
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = body();
        Figures f;
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage self{}, children{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        f.peak_mib =
            mib(count_children ? std::max(children.ru_maxrss, self.ru_maxrss) : self.ru_maxrss);
        f.ok = ok;
        (void)!write(fds[1], &f, sizeof f);
        _exit(0);
    }
    close(fds[1]);
    Figures f;
    if (read(fds[0], &f, sizeof f) != sizeof f)
        f.ok = false;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    test::TempDir dir("lv_update_bench");
    const fs::path src = dir / "src";
    std::printf("preparing a bundle, its archive and signature...\n");
    std::fflush(stdout);
    make_bundle(src / "Lumevarde.app");
    const fs::path archive = dir / "app.tar.gz";
    auto tar = test::run_process({"tar", "-C", src.string(), "--use-compress-program=gzip -1",
                                  "-cf", archive.string(), "Lumevarde.app"});
    if (tar.exit_status != 0) {
        std::fprintf(stderr, "tar failed: %s\n", tar.err.c_str());
        return 1;
    }
    test::MinisignKey key(dir.path(), "release");
    const std::string signature = key.sign_file(archive);
    const auto archive_size = fs::file_size(archive);
    test::TestCertificates certs(dir.path());

    // The server, in its own process.
    int port_pipe[2], stop_pipe[2];
    if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0)
        return 1;
    const pid_t server_pid = fork();
    if (server_pid == 0) {
        close(port_pipe[0]);
        close(stop_pipe[1]);
        test::HttpsServer server(certs);
        test::Response r;
        r.headers = {{"Content-Type", "application/octet-stream"}};
        r.body = std::make_shared<const std::string>(test::read_file(archive));
        server.route("/app.tar.gz", r);
        const std::uint16_t port = server.port();
        (void)!write(port_pipe[1], &port, sizeof port);
        char c;
        (void)!read(stop_pipe[0], &c, 1);
        _exit(0);
    }
    close(port_pipe[1]);
    close(stop_pipe[0]);
    std::uint16_t port = 0;
    if (read(port_pipe[0], &port, sizeof port) != sizeof port)
        return 1;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/app.tar.gz";

    const fs::path installed = dir / "Applications" / "Lumevarde.app";
    const fs::path work = dir / "work";
    const auto reset = [&] {
        fs::remove_all(dir / "Applications");
        fs::remove_all(work);
        fs::create_directories(work);
        // An installed bundle to replace.
        fs::create_directories(dir / "Applications");
        fs::copy(src / "Lumevarde.app", installed,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // What `make install` writes: the directory is the application's own.
        test::write_file(installed / "bundle-identity", "identifier=com.lumevarde.app\n");
        sync();
    };

    const auto ours = [&] {
        update::PendingUpdate u;
        u.download_url = url;
        u.signature = base64_encode(signature);
        u.pubkey = key.pubkey_setting();
        u.http.extra_ca_file = certs.ca_file();
        size_t events = 0;
        const auto start = std::chrono::steady_clock::now();
        // The archive goes to a file beside the bundle, hashed as it arrives.
        auto archive =
            update::download(u, [&](const lv::Json&) { ++events; }, {.bundle = installed});
        const auto downloaded = std::chrono::steady_clock::now();
        if (!archive) {
            std::fprintf(stderr, "download: %s\n", archive.error().message.c_str());
            return false;
        }
        const auto r =
            update::install(archive->fd(), installed,
                            {.identifier = "com.lumevarde.app",
                             .executable = installed / "Contents" / "MacOS" / "lumevarde"});
        if (!r)
            std::fprintf(stderr, "install: %s\n", r.error().message.c_str());
        const auto done = std::chrono::steady_clock::now();
        std::printf("           download + verify %.2f s (%zu progress messages), install %.2f s\n",
                    std::chrono::duration<double>(downloaded - start).count(), events,
                    std::chrono::duration<double>(done - downloaded).count());
        std::fflush(stdout);
        return r.has_value();
    };
    const std::string script =
        "set -e\n"
        "curl -sS --fail --cacert \"$1\" -o \"$2/app.tar.gz\" \"$3\"\n"
        "minisign -V -q -p \"$4\" -x \"$5\" -m \"$2/app.tar.gz\"\n"
        "mkdir \"$2/new\"\n"
        "tar -xzf \"$2/app.tar.gz\" -C \"$2/new\"\n"
        "mv \"$6\" \"$2/old\"\n"
        "mv \"$2/new/Lumevarde.app\" \"$6\"\n"
        "rm -rf \"$2/old\" \"$2/new\" \"$2/app.tar.gz\"\n";
    const fs::path sig_file = dir / "app.tar.gz.minisig";
    const auto pipeline = [&] {
        const auto r = test::run_process({"sh", "-c", script, "pipeline", certs.ca_file().string(),
                                          work.string(), url, key.public_file().string(),
                                          sig_file.string(), installed.string()});
        if (r.exit_status != 0)
            std::fprintf(stderr, "pipeline: %s\n", r.err.c_str());
        return r.exit_status == 0;
    };

    std::printf("archive: %.1f MiB, %d rounds\n", static_cast<double>(archive_size) / (1 << 20),
                rounds);
    std::vector<double> ours_s, pipe_s, ours_mem, pipe_mem;
    for (int i = 0; i < rounds; ++i) {
        for (int which = 0; which < 2; ++which) {
            const bool run_ours = (which == 0) == (i % 2 == 0);
            reset();
            const Figures f = run_ours ? in_child(ours, false) : in_child(pipeline, true);
            if (!f.ok) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
            std::printf("  round %d %-8s %6.2f s  peak %7.1f MiB\n", i + 1,
                        run_ours ? "updater" : "pipeline", f.seconds, f.peak_mib);
            (run_ours ? ours_s : pipe_s).push_back(f.seconds);
            (run_ours ? ours_mem : pipe_mem).push_back(f.peak_mib);
        }
    }
    close(stop_pipe[1]);
    waitpid(server_pid, nullptr, 0);

    const double o = median(ours_s), p = median(pipe_s);
    const double om = *std::max_element(ours_mem.begin(), ours_mem.end());
    const double pm = *std::max_element(pipe_mem.begin(), pipe_mem.end());
    std::printf(
        "updater  (download + verify + install, flushed): median %.2f s, peak memory %.1f MiB\n", o,
        om);
    std::printf(
        "pipeline (curl + minisign -V + tar xzf + swap): median %.2f s, peak memory %.1f MiB "
        "(largest process)\n",
        p, pm);
    std::printf("time ratio updater/pipeline: %.2f (goal: at most 1.00)\n", o / p);
    std::printf("memory ratio updater/pipeline: %.2f (goal: at most 2.00, and under 25 MiB)\n",
                om / pm);
    return 0;
}
