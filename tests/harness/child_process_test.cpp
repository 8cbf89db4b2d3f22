// The test support's own processes: a test that starts a process never hangs
// on it and never leaves it running.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/child_process.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/process_tree.h"

namespace lv::test {
namespace {

// Every process these tests start stays below the test program, which
// reaps orphans.
bool alive(pid_t pid) {
    const auto living = descendants(getpid());
    return std::find(living.begin(), living.end(), pid) != living.end();
}

pid_t first_number(const std::string& text) {
    return static_cast<pid_t>(std::stol(text));
}

// A grandchild that keeps the output pipes open must not keep the test
// waiting for their end: the child's end is what counts.
TEST(ChildProcess, EndsWithTheChildWhileAGrandchildHoldsItsOutput) {
    pid_t grandchild = 0;
    {
        ChildProcess child(
            {.args = {"/bin/sh", "-c", "sleep 600 & echo $!; echo done >&2; exit 3"}});
        ASSERT_EQ(child.wait(30s), 3);
        EXPECT_EQ(child.stderr_text(), "done\n");
        grandchild = first_number(child.stdout_text());
        EXPECT_TRUE(alive(grandchild));
    }
    // The grandchild was in the child's process group and ended with it.
    EXPECT_FALSE(alive(grandchild));
}

TEST(ChildProcess, WaitingForTextEndsWhenTheChildEndsWithoutIt) {
    ChildProcess child({.args = {"/bin/sh", "-c", "sleep 600 & echo other; exit 0"}});
    EXPECT_FALSE(child.wait_for_stdout("never written", 60s));
    EXPECT_EQ(child.wait(30s), 0);
}

TEST(ChildProcess, ReportsTheSignalThatEndedIt) {
    ChildProcess child({.args = {"/bin/sleep", "600"}});
    EXPECT_FALSE(child.wait(0ms));
    child.kill(SIGKILL);
    EXPECT_EQ(child.wait(30s), -SIGKILL);
}

// A grandchild that left the group (a daemon in a session of its own) is
// ended by the test program's final sweep, since orphans come back to it.
TEST(ChildProcess, AGrandchildThatLeftTheGroupIsEndedWithTheTestProgram) {
    ChildProcess child({.args = {"/bin/sh", "-c", "setsid sleep 600 & echo $!"}});
    ASSERT_EQ(child.wait(30s), 0);
    const pid_t daemon = first_number(child.stdout_text());
    EXPECT_TRUE(alive(daemon));
    end_descendants();
    EXPECT_FALSE(alive(daemon));
}

TEST(RunProcess, FeedsInputAndCollectsBothOutputs) {
    std::string input(1 << 20, 'x');
    for (size_t i = 0; i < input.size(); i += 97)
        input[i] = '\n';
    const auto r = run_process({"sh", "-c", "cat; echo warning >&2; exit 5"}, input);
    EXPECT_EQ(r.exit_status, 5);
    EXPECT_EQ(r.out, input);
    EXPECT_EQ(r.err, "warning\n");
}

TEST(RunProcess, EndsWithTheChildAndKillsWhatOutlivesTheDeadline) {
    const auto held = run_process({"sh", "-c", "sleep 600 & echo out; exit 4"});
    EXPECT_EQ(held.exit_status, 4);
    EXPECT_EQ(held.out, "out\n");

    const auto stuck = run_process({"sleep", "600"}, {}, {}, 200ms);
    EXPECT_EQ(stuck.exit_status, -1);
    EXPECT_NE(stuck.err.find("did not end within the deadline"), std::string::npos);
}

// The run's last check finds a process that carries the run's marker, fails,
// and ends it.
TEST(LeftoverCheck, FailsOnAProcessOfTheRunAndEndsIt) {
    const std::string marker = "leftover-check-" + std::to_string(getpid());
    ChildProcess straggler({.args = {"/bin/sleep", "600"}, .env = {{"LV_TEST_RUN", marker}}});
    const auto check =
        run_process({"bash", source_dir() + "/tests/check_leftover_processes.sh", marker, "1"});
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_NE(check.out.find(std::to_string(straggler.pid()) + " /bin/sleep 600"),
              std::string::npos)
        << check.out;
    EXPECT_EQ(straggler.wait(30s), -SIGKILL);

    const auto clean =
        run_process({"bash", source_dir() + "/tests/check_leftover_processes.sh", marker, "1"});
    EXPECT_EQ(clean.exit_status, 0) << clean.out;
}

}  // namespace
}  // namespace lv::test
