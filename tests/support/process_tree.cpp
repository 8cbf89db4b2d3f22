#include "tests/support/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

namespace lv::test {
namespace {

// The whole of a small /proc file, or nothing once the process is gone. (A
// stream would throw from its buffer when the process vanishes mid-read.)
std::string read_proc_file(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

struct ProcessEntry {
    pid_t parent = 0;
    pid_t group = 0;
    bool zombie = false;
};

// The whole process table: each process's parent and whether it has ended.
// The kernel here offers no per-task children lists, so the table is read
// from each process's stat line.
std::map<pid_t, ProcessEntry> process_table() {
    std::map<pid_t, ProcessEntry> table;
    DIR* proc = opendir("/proc");
    if (!proc)
        return table;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string line = read_proc_file("/proc/" + std::string(entry->d_name) + "/stat");
        // The command name in parentheses may hold anything, spaces and
        // parentheses included; the fields after its last ')' are plain.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size())
            continue;
        const char state = line[close + 2];
        char* next = nullptr;
        const long parent = std::strtol(line.c_str() + close + 4, &next, 10);
        const long group = std::strtol(next, nullptr, 10);
        table[static_cast<pid_t>(pid)] = {
            .parent = static_cast<pid_t>(parent),
            .group = static_cast<pid_t>(group),
            .zombie = state == 'Z' || state == 'X',
        };
    }
    closedir(proc);
    return table;
}

std::set<pid_t> tree_of(const std::map<pid_t, ProcessEntry>& table, const std::vector<pid_t>& roots,
                        bool include_roots) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, entry] : table)
        children.emplace(entry.parent, pid);
    std::set<pid_t> found;
    std::vector<pid_t> pending(roots);
    if (include_roots)
        found.insert(roots.begin(), roots.end());
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (found.insert(it->second).second)
                pending.push_back(it->second);
        }
    }
    return found;
}

// Reaps this process's ended children among `pids`, so that they leave the
// process table.
void reap(const std::map<pid_t, ProcessEntry>& table, const std::set<pid_t>& pids) {
    for (const pid_t pid : pids) {
        const auto it = table.find(pid);
        if (it != table.end() && it->second.zombie && it->second.parent == getpid())
            waitpid(pid, nullptr, WNOHANG);
    }
}

}  // namespace

void adopt_orphaned_descendants() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

std::vector<pid_t> descendants(pid_t root) {
    const auto table = process_table();
    std::vector<pid_t> living;
    for (const pid_t pid : tree_of(table, {root}, false)) {
        if (!table.at(pid).zombie)
            living.push_back(pid);
    }
    return living;
}

std::vector<pid_t> living_group_members(pid_t group) {
    std::vector<pid_t> living;
    for (const auto& [pid, entry] : process_table()) {
        if (entry.group == group && !entry.zombie)
            living.push_back(pid);
    }
    return living;
}

std::vector<std::string> end_descendants(const std::vector<pid_t>& keep,
                                         std::chrono::milliseconds grace) {
    std::set<pid_t> signalled;
    std::map<pid_t, std::string> names;
    // Polls the process table: ended processes are reaped and new arrivals
    // (a child of one that just ended is handed to us) get the signal too.
    // Returns whether any process remains to be ended.
    const auto sweep = [&](int signal) {
        const auto table = process_table();
        const auto kept = tree_of(table, keep, true);
        auto targets = tree_of(table, {getpid()}, false);
        std::erase_if(targets, [&](pid_t pid) { return kept.contains(pid); });
        reap(table, targets);
        bool remaining = false;
        for (const pid_t pid : targets) {
            if (table.at(pid).zombie)
                continue;
            remaining = true;
            if (signal == SIGKILL || !signalled.contains(pid)) {
                if (signal == SIGKILL)
                    names.emplace(pid, command_line(pid));
                kill(pid, signal);
                signalled.insert(pid);
            }
        }
        return remaining;
    };
    const auto wait_until_gone = [&](int signal, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (sweep(signal)) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };
    if (!wait_until_gone(SIGTERM, grace))
        wait_until_gone(SIGKILL, 5s);
    std::vector<std::string> killed;
    for (const auto& [pid, name] : names)
        killed.push_back(name.empty() ? std::to_string(pid) : name);
    return killed;
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds deadline) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (poll(&p, 1, static_cast<int>(deadline.count())) < 0 && errno == EINTR) {
        }
        close(pidfd);
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string command_line(pid_t pid) {
    std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

}  // namespace lv::test
