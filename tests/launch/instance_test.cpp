// The single-instance claim and listener with real processes: the test
// application's front end in its probe mode runs exactly the code of a launch
// (claim, hand-off, listener) without loading the shell, so that races of
// many launches can be repeated often. The shell's own use of it is covered
// by the end-to-end launch tests.
#include "launch/instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "tests/support/app_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace lv::launch {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using namespace std::chrono_literals;

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Polls `condition` until it holds or the deadline passes.
template <class F>
bool eventually(F condition, std::chrono::milliseconds deadline = 30s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class Instances : public testing::Test {
  protected:
    test::TempDir dir{"lv_instances"};
    std::string identifier = test::unique_identifier();
    std::string socket = socket_path(identifier).value();
    fs::path barrier = dir / "barrier";

    void SetUp() override { test::write_file(barrier, ""); }
    void TearDown() override {
        fs::remove(socket);
        fs::remove(lock_path(socket));
    }

    // A launch of the probe; it waits at the barrier unless the test holds
    // no lock on it.
    std::unique_ptr<ChildProcess> launch(std::vector<std::string> args,
                                         std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), test::testapp_path());
        env["LV_TEST_IDENTIFIER"] = identifier;
        env["LV_TEST_INSTANCE_PROBE"] = barrier.string();
        return std::make_unique<ChildProcess>(ChildProcess::Options{.args = args, .env = env});
    }

    // The running instance, listening.
    std::unique_ptr<ChildProcess> start_listener() {
        auto listener = launch({}, {{"LUMEVARDE_LOG", "debug"}});
        EXPECT_TRUE(listener->wait_for_stdout("listening\n")) << listener->stderr_text();
        return listener;
    }

    void stop(ChildProcess& listener) {
        listener.kill(SIGTERM);
        EXPECT_EQ(listener.wait(), 0) << listener.stderr_text();
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock_path(socket))));
    }
};

TEST_F(Instances, EightSimultaneousFirstLaunchesEndWithExactlyOneInstanceAHundredTimes) {
    constexpr int kRounds = 100, kLaunches = 8;
    for (int round = 0; round < kRounds; ++round) {
        const int gate = open(barrier.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(gate, LOCK_EX), 0);
        std::vector<std::unique_ptr<ChildProcess>> launches;
        for (int i = 0; i < kLaunches; ++i)
            launches.push_back(launch({"round" + std::to_string(round), std::to_string(i)}));
        for (auto& l : launches)
            ASSERT_TRUE(l->wait_for_stdout("ready\n")) << l->stderr_text();
        close(gate);  // all go at once

        ChildProcess* instance = nullptr;
        int handed_off = 0;
        for (auto& l : launches) {
            ASSERT_TRUE(eventually([&] {
                return !l->running() || l->stdout_text().find("listening\n") != std::string::npos;
            }));
            if (l->stdout_text().find("listening\n") != std::string::npos) {
                EXPECT_EQ(instance, nullptr) << "round " << round << ": a second instance";
                instance = l.get();
            } else {
                EXPECT_EQ(l->wait(), 0) << "round " << round << ": " << l->stderr_text();
                ++handed_off;
            }
        }
        ASSERT_NE(instance, nullptr) << "round " << round << ": no instance";
        EXPECT_EQ(handed_off, kLaunches - 1);
        ASSERT_TRUE(eventually([&] {
            return count(instance->stdout_text(), "handoff round" + std::to_string(round)) ==
                   kLaunches - 1;
        })) << instance->stdout_text();
        stop(*instance);
    }
}

// Out of descriptors, the listener backs off instead of spinning on the
// connection that waits, and serves it once descriptors are free again.
TEST_F(Instances, TheListenerSurvivesRunningOutOfDescriptors) {
    auto listener = start_listener();
    const pid_t pid = listener->pid();
    rlimit original{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
    // The lowest descriptor number not in use: a new descriptor gets it, and
    // with the limit there none can be made.
    std::set<int> used;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        used.insert(std::stoi(fd.path().filename().string()));
    int lowest_free = 0;
    while (used.contains(lowest_free))
        ++lowest_free;
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

    const int peer = connect_to(socket);
    ASSERT_GE(peer, 0);
    const std::string message = encode_hand_off("/", {"prog", "after-emfile"});
    ASSERT_EQ(send(peer, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
    close(peer);

    const std::string failure = "single_instance failed to be notified: Too many open files";
    ASSERT_TRUE(listener->wait_for_stderr(failure)) << listener->stderr_text();
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return count(listener->stderr_text(), failure) >= 4; }))
        << listener->stderr_text();
    // Waits of 100, 200 and 400 ms lie between the four tries; a loop that
    // spins would make them within moments.
    EXPECT_GE(std::chrono::steady_clock::now() - first, 300ms);

    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);
    EXPECT_TRUE(listener->wait_for_stdout("handoff after-emfile\n")) << listener->stderr_text();
    auto later = launch({"later"});
    EXPECT_EQ(later->wait(), 0) << later->stderr_text();
    EXPECT_TRUE(listener->wait_for_stdout("handoff later\n"));
    stop(*listener);
}

// A peer that connects and never writes, a flood of silent connections and
// one that sends too much: a later launch still hands off at once.
TEST_F(Instances, SilentPeersAndAFloodLeaveLaterHandOffsWorking) {
    auto listener = start_listener();
    std::vector<int> peers;
    for (size_t i = 0; i < 3 * InstanceListener::kMaxPeers; ++i) {
        const int fd = connect_to(socket);
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
    }
    const int flood = connect_to(socket);
    ASSERT_GE(flood, 0);
    std::thread flooding([flood] {
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 32; ++i) {
            if (send(flood, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        close(flood);
    });

    auto later = launch({"after", "peers"});
    EXPECT_EQ(later->wait(), 0) << later->stderr_text();
    EXPECT_TRUE(listener->wait_for_stdout("handoff after peers\n")) << listener->stderr_text();
    EXPECT_TRUE(listener->wait_for_stderr(
        "single_instance failed to be notified: the peer sent more than 1 MiB"));
    EXPECT_TRUE(listener->wait_for_stderr(
        "single_instance failed to be notified: too many hand-offs at once; dropped the one "
        "that waited longest"));
    EXPECT_TRUE(listener->wait_for_stderr(
        "single_instance failed to be notified: the peer did not finish its message within 2 "
        "seconds"));
    flooding.join();
    for (int fd : peers)
        close(fd);

    // Still serving once the silent ones are gone.
    auto last = launch({"last"});
    EXPECT_EQ(last->wait(), 0) << last->stderr_text();
    EXPECT_TRUE(listener->wait_for_stdout("handoff last\n"));
    stop(*listener);
}

// Arguments the running instance would not take end the launch with an error
// instead of a silent 0 (the real front end, not the probe).
TEST_F(Instances, AHandOffOverTheLimitFailsNonZero) {
    auto listener = start_listener();
    std::vector<std::string> args = {test::testapp_path()};
    for (int i = 0; i < 12; ++i)
        args.push_back(std::string(128 * 1024 - 1, 'a' + i));
    ChildProcess big({.args = args, .env = {{"LV_TEST_IDENTIFIER", identifier}}});
    EXPECT_EQ(big.wait(), 1);
    EXPECT_TRUE(big.stderr_text().starts_with(
        "cannot hand this launch to the running instance: the arguments are too long to hand to "
        "the running instance ("))
        << big.stderr_text();
    auto later = launch({"small"});
    EXPECT_EQ(later->wait(), 0);
    EXPECT_TRUE(listener->wait_for_stdout("handoff small\n"));
    EXPECT_EQ(count(listener->stdout_text(), "handoff"), 1);
    stop(*listener);
}

}  // namespace
}  // namespace lv::launch
