#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace lv::test {

ChildProcess::ChildProcess(Options options) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : options.env)
        env[k] = v;
    std::vector<std::string> env_entries;
    for (const auto& [k, v] : env)
        env_entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : options.args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }
    m_out_reader = std::thread([this, fd = out[0]] { read_loop(fd, false); });
    m_err_reader = std::thread([this, fd = err[0]] { read_loop(fd, true); });
}

ChildProcess::~ChildProcess() {
    // Asked to end, the shell cleans up after itself (its single-instance
    // socket); one that does not end soon is killed.
    if (running()) {
        kill(SIGTERM);
        if (!wait(5s)) kill(SIGKILL);
    }
    wait(10s);
    if (m_out_reader.joinable())
        m_out_reader.join();
    if (m_err_reader.joinable())
        m_err_reader.join();
}

void ChildProcess::read_loop(int fd, bool is_stderr) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        std::lock_guard lock(m_mutex);
        (is_stderr ? m_err : m_out).append(buffer, static_cast<size_t>(n));
        m_changed.notify_all();
    }
    close(fd);
    std::lock_guard lock(m_mutex);
    --m_open_streams;
    m_changed.notify_all();
}

bool ChildProcess::running() {
    if (m_status)
        return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return false;
    }
    return r == 0;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    if (running()) {
        // A pidfd becomes readable when the child ends.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        while (running()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
        if (pidfd >= 0)
            close(pidfd);
        if (!m_status)
            return std::nullopt;
    }
    // Everything the child wrote is read before its status is reported; a
    // grandchild holding the pipes open is not waited for long.
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 5s, [&] { return m_open_streams == 0; });
    return m_status;
}

void ChildProcess::kill(int signal) {
    if (running())
        ::kill(m_pid, signal);
}

bool ChildProcess::wait_for(const std::string& text, bool from_stderr,
                            std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] {
        const auto& s = from_stderr ? m_err : m_out;
        return s.find(text) != std::string::npos || m_open_streams == 0;
    }) && (from_stderr ? m_err : m_out).find(text) != std::string::npos;
}

bool ChildProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds deadline) {
    return wait_for(text, true, deadline);
}

bool ChildProcess::wait_for_stdout(const std::string& text, std::chrono::milliseconds deadline) {
    return wait_for(text, false, deadline);
}

std::string ChildProcess::stderr_text() {
    std::lock_guard lock(m_mutex);
    return m_err;
}

std::string ChildProcess::stdout_text() {
    std::lock_guard lock(m_mutex);
    return m_out;
}

}  // namespace lv::test
