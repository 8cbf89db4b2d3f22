#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lv::test {

using namespace std::chrono_literals;

// A small plain-HTTP/1.1 server on 127.0.0.1 (a free port) that stands in for
// the web origin in tests. It records every request it serves.
class HttpServer {
  public:
    struct Request {
        std::string method;
        std::string target;                          // path and query as sent
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    struct Response {
        int status = 200;
        std::string content_type = "text/html; charset=utf-8";
        std::string body;
        std::map<std::string, std::string> headers;
        // Sends only this many bytes of the body (Content-Length still
        // promises all of it), then closes the connection, as a server that
        // drops it halfway.
        std::optional<size_t> send_only;
        // After the part sent, holds the connection open, sending nothing,
        // until the server goes away.
        bool hold = false;
    };
    using Handler = std::function<Response(const Request&)>;

    // Serves `handler`; by default a small page titled after the path.
    explicit HttpServer(Handler handler = {}, int port = 0);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;

    std::vector<Request> requests();
    // Waits until a request for `target` (path and query) has been served.
    bool wait_for_request(const std::string& target, std::chrono::milliseconds deadline = 30s);

  private:
    void serve();
    void handle(int fd);

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections;  // touched by the accept thread only
    std::mutex m_mutex;
    std::condition_variable m_served;
    std::vector<Request> m_requests;
};

}  // namespace lv::test
