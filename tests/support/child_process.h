#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lv::test {

using namespace std::chrono_literals;

// A real child process with its standard output and error captured.
class ChildProcess {
  public:
    struct Options {
        std::vector<std::string> args;           // program path first
        std::map<std::string, std::string> env;  // added to (or replacing in) ours
        std::string cwd;
    };
    explicit ChildProcess(Options options);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_pid; }
    // Waits until the process ends; its exit status, or -signal when a signal
    // ended it, or nothing at the deadline.
    std::optional<int> wait(std::chrono::milliseconds deadline = 60s);
    bool running();
    void kill(int signal = 15);

    // Waits until standard error (or output) holds `text`; false at the
    // deadline or when the process ended without it.
    bool wait_for_stderr(const std::string& text, std::chrono::milliseconds deadline = 60s);
    bool wait_for_stdout(const std::string& text, std::chrono::milliseconds deadline = 60s);
    std::string stderr_text();
    std::string stdout_text();

  private:
    bool wait_for(const std::string& text, bool from_stderr, std::chrono::milliseconds deadline);
    void read_loop(int fd, bool is_stderr);

    int m_pid = -1;
    std::optional<int> m_status;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_out;
    std::string m_err;
    int m_open_streams = 2;
    std::thread m_out_reader;
    std::thread m_err_reader;
};

}  // namespace lv::test
