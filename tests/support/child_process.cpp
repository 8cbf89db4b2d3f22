#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/process_tree.h"

extern char** environ;

namespace lv::test {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
        read = fds[0];
        write = fds[1];
    }
};

void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Reads what `fd` holds now; false once the writers are gone (or on error).
bool read_available(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

ChildProcess::ChildProcess(Options options) : m_input(std::move(options.input)) {
    Pipe in, out, err;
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
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    // A group of its own, so that what the child starts can be ended with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc = posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (rc != 0) {
        close_fd(in.write);
        close_fd(out.read);
        close_fd(err.read);
        throw std::runtime_error("cannot start " + options.args.at(0) + ": " + std::strerror(rc));
    }
    // Nobody else reaps the child, so its pidfd can be taken now even if it
    // has already ended.
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    if (m_pidfd < 0)
        throw std::runtime_error(std::string("pidfd_open failed: ") + std::strerror(errno));
    for (const int fd : {in.write, out.read, err.read})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (m_input.empty())
        close_fd(in.write);
    else
        signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    m_pump = std::thread([this, o = out.read, e = err.read, i = in.write] { pump(o, e, i); });
}

ChildProcess::~ChildProcess() {
    // Asked to end, the shell cleans up after itself (its single-instance
    // socket); one that does not end soon is killed.
    if (running()) {
        kill(SIGTERM);
        if (!wait(5s))
            kill(SIGKILL);
    }
    wait(10s);
    end_process_group();
    if (m_pump.joinable())
        m_pump.join();
    close_fd(m_pidfd);
}

// Moves input and output until both output streams end or the child ends.
// Once the child has ended, what it wrote is already in the pipes: that is
// read, and grandchildren that still hold the pipes are not waited for.
void ChildProcess::pump(int out, int err, int in) {
    size_t written = 0;
    bool ended = false;
    while ((out >= 0 || err >= 0) && !ended) {
        pollfd fds[4] = {
            {out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}, {m_pidfd, POLLIN, 0}};
        if (poll(fds, 4, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        ended = fds[3].revents != 0;
        for (int* fd : {&out, &err}) {
            const short events = fd == &out ? fds[0].revents : fds[1].revents;
            if (*fd < 0 || (events == 0 && !ended))
                continue;
            std::string chunk;
            const bool open = read_available(*fd, chunk);
            std::lock_guard lock(m_mutex);
            (fd == &out ? m_out : m_err) += chunk;
            if (!open)
                close_fd(*fd);
            m_changed.notify_all();
        }
        if (in >= 0 && (fds[2].revents != 0 || ended)) {
            const ssize_t n =
                ended ? -1 : write(in, m_input.data() + written, m_input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == m_input.size())
                close_fd(in);
        }
    }
    close_fd(in);
    close_fd(out);
    close_fd(err);
    std::lock_guard lock(m_mutex);
    m_streams_done = true;
    m_changed.notify_all();
}

bool ChildProcess::running() {
    std::lock_guard lock(m_reap_mutex);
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
    while (running()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{m_pidfd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    // The pump ends as soon as it has seen the child end; everything the
    // child wrote is read before its status is reported.
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 10s, [&] { return m_streams_done; });
    std::lock_guard reap_lock(m_reap_mutex);
    return m_status;
}

void ChildProcess::kill(int signal) {
    if (running())
        ::kill(m_pid, signal);
}

// What the child started (engine helpers, a restarted program) lives on in
// its group; it is asked to end, then killed. Orphans come back to the test
// process as their reaper (see adopt_orphaned_descendants) and are reaped
// here.
void ChildProcess::end_process_group() {
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (living_group_members(m_pid).empty())
            return;
        ::kill(-m_pid, signal);
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            while (waitpid(-m_pid, nullptr, WNOHANG) > 0) {
            }
            if (living_group_members(m_pid).empty())
                return;
            std::this_thread::sleep_for(20ms);
        }
    }
}

bool ChildProcess::wait_for(const std::string& text, bool from_stderr,
                            std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    const auto& s = from_stderr ? m_err : m_out;
    m_changed.wait_for(lock, deadline,
                       [&] { return s.find(text) != std::string::npos || m_streams_done; });
    return s.find(text) != std::string::npos;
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
