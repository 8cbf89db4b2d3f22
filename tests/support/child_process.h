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

// A real child process with its standard output and error captured. The child
// leads a process group of its own, and whatever of that group is still
// running when the object goes away is ended with it. Reading its output ends
// when the child ends, however long a grandchild keeps the pipes open.
class ChildProcess {
  public:
    struct Options {
        std::vector<std::string> args;           // program (path, or looked up in PATH) first
        std::map<std::string, std::string> env;  // added to (or replacing in) ours
        std::string cwd;
        std::string input;  // written to standard input, which is then closed
    };
    explicit ChildProcess(Options options);
    ~ChildProcess();  // ends the child and its process group if they still run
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
    void pump(int out, int err, int in);
    void end_process_group();

    int m_pid = -1;
    int m_pidfd = -1;  // readable once the child has ended
    std::string m_input;
    std::mutex m_reap_mutex;  // guards reaping and m_status
    std::optional<int> m_status;
    std::mutex m_mutex;  // guards the captured text and m_streams_done
    std::condition_variable m_changed;
    std::string m_out;
    std::string m_err;
    bool m_streams_done = false;
    std::thread m_pump;
};

}  // namespace lv::test
