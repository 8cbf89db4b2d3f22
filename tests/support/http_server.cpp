/*
 * Accepts loopback connections on one thread and gives each its own thread, which reads a single
 * request, asks the handler for a response, sends it and closes. Finished requests are collected
 * under m_mutex, and m_served announces them to wait_for_request(). A pipe ends all the waiting:
 * the destructor writes one byte that nobody reads, so it stays readable for every thread that
 * polls it.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace lv::test {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// A send may take only part of the data, so this goes on from where it stopped. When the client
// has gone it gives up without telling the caller, and MSG_NOSIGNAL keeps SIGPIPE from ending the
// process.
void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

HttpServer::HttpServer(Handler handler, int port) : m_handler(std::move(handler)) {
    if (!m_handler) {
        m_handler = [](const Request& r) {
            Response response;
            response.body = "<!doctype html><html><head><title>" + r.target +
                            "</title></head><body>served " + r.target + "</body></html>";
            return response;
        };
    }
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 64) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    // With port 0 the kernel chooses one at bind, and this is how it becomes known.
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (pipe(m_wake) != 0)
        throw std::runtime_error("pipe failed");
    m_thread = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
    m_stop = true;
    (void)!write(m_wake[1], "x", 1);
    // The accept thread is joined first, since it is the one that adds to m_connections; after
    // that the list can be walked without a lock.
    m_thread.join();
    for (auto& t : m_connections)
        t.join();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::string HttpServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<HttpServer::Request> HttpServer::requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool HttpServer::wait_for_request(const std::string& target, std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    // The condition is tested before waiting, so a request served before this call counts too.
    return m_served.wait_for(lock, deadline, [&] {
        return std::any_of(m_requests.begin(), m_requests.end(),
                           [&](const Request& r) { return r.target == target; });
    });
}

void HttpServer::serve() {
    while (!m_stop) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0)
            continue;
        if (fds[1].revents)
            break;
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Each connection on its own thread: the webview may open one ahead
        // of time and send nothing on it.
        m_connections.emplace_back([this, client] {
            handle(client);
            close(client);
        });
    }
}

void HttpServer::handle(int fd) {
    std::string data;
    char buffer[8192];
    size_t header_end = std::string::npos;
    // Waits for the client, or for the server to stop.
    auto readable = [&] {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        return poll(p, 2, 10000) > 0 && !(p[1].revents & POLLIN) &&
               (p[0].revents & (POLLIN | POLLHUP));
    };
    while (header_end == std::string::npos) {
        if (!readable())
            return;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        data.append(buffer, static_cast<size_t>(n));
        header_end = data.find("\r\n\r\n");
    }
    Request request;
    const auto line_end = data.find("\r\n");
    const std::string line = data.substr(0, line_end);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which leaves the 6 characters "/a?b=1"
    // as the target.
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end + 2;
    // header_end is where the last header's own line break starts, so that header is still parsed
    // and the loop then ends. Without headers pos is already past it. A repeated name keeps its
    // last value.
    while (pos < header_end) {
        const auto end = data.find("\r\n", pos);
        const std::string header = data.substr(pos, end - pos);
        const auto colon = header.find(':');
        if (colon != std::string::npos) {
            std::string value = header.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[lower(header.substr(0, colon))] = value;
        }
        pos = end + 2;
    }
    // Without a Content-Length the body is just what arrived together with the head.
    size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        length = std::stoul(it->second);
    }
    request.body = data.substr(header_end + 4);
    while (request.body.size() < length) {
        if (!readable())
            return;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.body.append(buffer, static_cast<size_t>(n));
    }

    // Called on the connection's thread without a lock, so a handler can be running for several
    // requests at once.
    Response response = m_handler(request);
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
        "\r\nContent-Type: " + response.content_type +
        "\r\nContent-Length: " + std::to_string(response.body.size()) +
        "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    // A send_only beyond the end of the body is cut to what there is.
    out.append(response.body, 0, response.send_only.value_or(response.body.size()));
    write_all(fd, out);
    {
        // Recorded only after sending, so a successful wait_for_request() means the send has been
        // attempted, and before the hold, so that held requests are seen as well.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    m_served.notify_all();
    if (response.hold) {
        // Waits without a time limit for the destructor's byte; a signal merely restarts the wait.
        pollfd wake{m_wake[0], POLLIN, 0};
        while (poll(&wake, 1, -1) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace lv::test
