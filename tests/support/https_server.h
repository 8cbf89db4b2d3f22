#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lv::test {

// A certificate authority and a server certificate signed by it, made with
// OpenSSL when constructed and written as PEM files into `dir`. The server
// certificate names `server_names` (IP addresses or DNS names).
class TestCertificates {
  public:
    explicit TestCertificates(const std::filesystem::path& dir,
                              const std::vector<std::string>& server_names = {"127.0.0.1",
                                                                              "localhost"});

    const std::filesystem::path& ca_file() const { return m_ca_file; }
    const std::filesystem::path& cert_file() const { return m_cert_file; }
    const std::filesystem::path& key_file() const { return m_key_file; }

  private:
    std::filesystem::path m_ca_file, m_cert_file, m_key_file;
};

// A request as the server read it.
struct ServedRequest {
    std::string method;
    std::string target;                                        // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent

    // The value of the first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    // Header names in order, lower-cased.
    std::vector<std::string> header_names() const;
};

// What the server answers to one request.
struct Response {
    enum class Framing {
        Length,   // Content-Length header (unless the headers already carry one)
        Chunked,  // Transfer-Encoding: chunked, one chunk per piece
        Close,    // no length: the body ends when the connection closes
    };
    enum class Stall {
        None,
        BeforeHead,       // read the request, then say nothing
        AfterFirstPiece,  // send the head and the first piece, then nothing more
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
    // Sizes of the pieces the body is written in (each flushed on its own);
    // empty means one piece. They must add up to the body size.
    std::vector<size_t> pieces;
    Framing framing = Framing::Length;
    Stall stall = Stall::None;
    // The body (in its pieces) is sent this many times; with
    // Framing::Length the Content-Length still says one body unless the
    // headers name their own. A huge count is a body that never ends; it
    // stops when the client goes away.
    size_t repeat = 1;

    static Response text(int status, std::string body,
                         std::string content_type = "application/json");
    static Response redirect(int status, std::string location);
};

// An HTTP/1.1 server on 127.0.0.1 (TLS with the test certificates, or plain),
// one thread per connection, one request per connection. It records every
// request it reads. Answers come from the exact-target routes, else from the
// handler, else 404.
class HttpsServer {
  public:
    explicit HttpsServer(const TestCertificates& certs);
    // A plain HTTP server.
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void route(std::string target, Response response);
    void set_handler(std::function<Response(const ServedRequest&)> handler);

    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:PORT" + target (or http:// for a plain server).
    std::string url(std::string_view target = "") const;
    std::vector<ServedRequest> requests() const;

  private:
    struct Tls;
    void start();
    void accept_loop();
    void serve(int fd);
    Response answer(const ServedRequest& request) const;

    std::unique_ptr<Tls> m_tls;
    int m_listen_fd = -1;
    int m_wake_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopped_cv;
    bool m_stopping = false;
    std::map<std::string, Response> m_routes;
    std::function<Response(const ServedRequest&)> m_handler;
    std::vector<ServedRequest> m_requests;
    std::vector<std::thread> m_connections;
    std::vector<int> m_open_fds;
};

// A plain HTTP proxy on 127.0.0.1 that tunnels CONNECT requests to ports on
// 127.0.0.1 (nothing else) and records each CONNECT target.
class ConnectProxy {
  public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url() const;  // "http://127.0.0.1:PORT"
    std::vector<std::string> connect_targets() const;

  private:
    void accept_loop();
    void serve(int fd);

    int m_listen_fd = -1;
    int m_wake_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    bool m_stopping = false;
    std::vector<std::string> m_targets;
    std::vector<std::thread> m_connections;
    std::vector<int> m_open_fds;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
std::uint16_t unused_port();

}  // namespace lv::test
