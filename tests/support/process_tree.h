#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lv::test {

using namespace std::chrono_literals;

// Makes this process the reaper of every orphan among its descendants, so that
// a grandchild whose parent ended (a bus-activated service, an engine helper
// of a killed shell) stays in this process's tree and can be ended with it.
void adopt_orphaned_descendants();

// Every living descendant of `root` (children, their children, ...), found by
// walking the parent links of the whole process table.
std::vector<pid_t> descendants(pid_t root);

// The processes of a process group that have not ended.
std::vector<pid_t> living_group_members(pid_t group);

// Asks every descendant of this process except those in `keep` (and their
// own descendants) to end, kills what has not ended after `grace`, and reaps
// them all. Returns the command lines of those that had to be killed.
std::vector<std::string> end_descendants(const std::vector<pid_t>& keep = {},
                                         std::chrono::milliseconds grace = 5s);

// Waits for child `pid` to end and reaps it: its exit status, or -signal when
// a signal ended it. At the deadline the child is killed and nothing is
// returned.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds deadline = 60s);

// The command line of a process, arguments joined by spaces; empty when it
// is gone.
std::string command_line(pid_t pid);

}  // namespace lv::test
