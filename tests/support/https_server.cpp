/*
 * Makes a short-lived certificate authority with a server certificate, serves prepared responses
 * over TLS or plain HTTP, and offers a proxy that tunnels to loopback ports. Both servers work
 * alike: an accept thread polls the listener and an eventfd, lists each connection's descriptor
 * under m_mutex and starts a thread for it. Each connection carries one request head, which is
 * parsed, recorded and then answered or tunnelled. To stop, a destructor wakes and joins the
 * accept thread, sets m_stopping, shuts the listed sockets down and joins the connection threads.
 * Descriptors are closed by the threads that serve them.
 */
#include "tests/support/https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace lv::test {
namespace {

// Reports the oldest error in this thread's OpenSSL queue, which is usually the one nearest the
// cause.
[[noreturn]] void throw_openssl(const char* what) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(std::string(what) + ": " + buf);
}

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// The value is in the syntax of OpenSSL's configuration files. X509_add_ext stores a copy, so the
// extension made here is freed here.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (!ext)
        throw_openssl("X509V3_EXT_conf_nid");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by `issuer` (self-signed
// when null).
CertPtr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                         const std::vector<std::string>& names) {
    CertPtr cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial number fits eight bytes in DER; a set bit would need a
    // leading zero byte to keep the number positive.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour ago, so that a clock slightly behind still accepts it, until seven days
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 86400);
    X509_set_pubkey(cert.get(), key);
    // This points into the certificate, so the entries below are added in place and the name is
    // not freed separately.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Lumevarde tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // The name is copied, so a self-signed certificate needs its subject complete by this point.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    // The order matters for the self-signed case: the authority key identifier is taken from the
    // issuer, here the same certificate, which must already have its subject key identifier.
    add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    if (!issuer) {
        add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
        std::string san;
        for (const auto& n : names) {
            if (!san.empty())
                san += ',';
            const bool ip = !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':';
            });
            san += (ip ? "IP:" : "DNS:") + n;
        }
        add_extension(cert.get(), &ctx, NID_subject_alt_name, san);
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (!X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256())) {
        throw_openssl("X509_sign");
    }
    return cert;
}

// Writes the certificate if there is one and otherwise the key, so callers pass null for the
// other. The key is written without a passphrase.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        throw_errno("fopen");
    const bool ok = cert ? PEM_write_X509(f, cert) == 1
                         : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    if (!ok)
        throw_openssl("PEM_write");
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters because tolower() is undefined for negative values, which a plain char
    // above 127 can have.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Unknown";
    }
}

// A listening socket on 127.0.0.1 and an ephemeral port.
int listen_loopback(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw_errno("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw_errno("bind");
    if (listen(fd, 64) != 0)
        throw_errno("listen");
    socklen_t len = sizeof addr;
    // The port was left at 0, so the number the kernel chose has to be read back after binding.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Waits for a connection or for the wake-up pipe; -1 when woken.
int accept_or_wake(int listen_fd, int wake_fd) {
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Checked before the listener, so that stopping wins over a connection that is already
        // waiting.
        if (fds[1].revents)
            return -1;
        // A failed accept, for example because the client has already left, goes back to waiting.
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
}

// One connection's byte stream, over TLS or plain.
class Stream {
  public:
    // Takes ownership of ssl, which is null for a plain connection; the descriptor still belongs
    // to the caller.
    Stream(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    ~Stream() {
        if (m_ssl)
            SSL_free(m_ssl);
    }

    bool handshake() { return !m_ssl || SSL_accept(m_ssl) == 1; }

    long read(char* buf, size_t size) {
        if (m_ssl)
            return SSL_read(m_ssl, buf, static_cast<int>(size));
        return ::recv(m_fd, buf, size, 0);
    }

    bool write_all(std::string_view data) {
        while (!data.empty()) {
            // The limit of 256 KiB per call keeps the length within the int that SSL_write takes.
            // A partial write just shortens what remains.
            const size_t n = std::min<size_t>(data.size(), 256 * 1024);
            long w = 0;
            if (m_ssl) {
                w = SSL_write(m_ssl, data.data(), static_cast<int>(n));
            } else {
                w = ::send(m_fd, data.data(), n, MSG_NOSIGNAL);
            }
            if (w <= 0)
                return false;
            data.remove_prefix(static_cast<size_t>(w));
        }
        return true;
    }

    // Tells a TLS client that the data ended on purpose; without it the end looks like a broken
    // connection.
    void close_notify() {
        if (m_ssl)
            SSL_shutdown(m_ssl);
    }

  private:
    int m_fd;
    SSL* m_ssl;
};

// Reads up to the end of the request head; false when the peer went away.
bool read_head(Stream& stream, std::string& head) {
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        // Bounds the memory used for a client that never ends its head. The test comes before each
        // read, so the head can pass the limit by less than one buffer.
        if (head.size() > 256 * 1024)
            return false;
        const long n = stream.read(buf, sizeof buf);
        if (n <= 0)
            return false;
        head.append(buf, static_cast<size_t>(n));
    }
    // Cuts off the blank line and whatever followed it, so the start of a request body is dropped
    // too. The last header is left without a line break, which parse_head() relies on.
    head.resize(head.find("\r\n\r\n"));
    return true;
}

ServedRequest parse_head(const std::string& head) {
    ServedRequest req;
    size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    // The target lies between the first and the last space: in "GET /x HTTP/1.1" these are at 3
    // and 6, which leaves the two characters "/x".
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // pos is the line break before the next header. When none follows, the rest of the text is
    // taken as the last header and the loop ends; a head with only a request line skips it.
    while (pos != std::string::npos) {
        const size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string h =
            head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        const size_t colon = h.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = h.substr(colon + 1);
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t");
        // A value of nothing but blanks becomes empty instead of reaching substr() with npos.
        value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        // Headers stay in the order and spelling they were sent in, repeated ones included.
        req.headers.emplace_back(h.substr(0, colon), value);
    }
    return req;
}

}  // namespace

// Needs an existing directory and at least one server name: the first one also becomes the common
// name. The CA's private key is not written out, so no further certificates can be signed once
// this returns.
TestCertificates::TestCertificates(const std::filesystem::path& dir,
                                   const std::vector<std::string>& server_names)
    : m_ca_file(dir / "ca.pem"), m_cert_file(dir / "server.pem"), m_key_file(dir / "server.key") {
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key)
        throw_openssl("EVP_EC_gen");
    const auto ca = make_certificate(ca_key.get(), "Lumevarde test CA", nullptr, nullptr, {});
    const auto server = make_certificate(server_key.get(), server_names.front().c_str(), ca.get(),
                                         ca_key.get(), server_names);
    write_pem(m_ca_file, ca.get(), nullptr);
    write_pem(m_cert_file, server.get(), nullptr);
    write_pem(m_key_file, nullptr, server_key.get());
}

std::optional<std::string> ServedRequest::header(std::string_view name) const {
    // Both sides are lowered, as header names ignore case. If a name is repeated, the first value
    // is returned.
    const auto wanted = lower(name);
    for (const auto& [n, v] : headers) {
        if (lower(n) == wanted)
            return v;
    }
    return std::nullopt;
}

std::vector<std::string> ServedRequest::header_names() const {
    std::vector<std::string> out;
    for (const auto& h : headers)
        out.push_back(lower(h.first));
    return out;
}

Response Response::text(int status, std::string body, std::string content_type) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", std::move(content_type)}};
    // The body is shared and constant, so copying a response, as answer() does for a route, does
    // not copy its bytes.
    r.body = std::make_shared<const std::string>(std::move(body));
    return r;
}

Response Response::redirect(int status, std::string location) {
    Response r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}

// Owns the TLS context. A server without one speaks plain HTTP; url() and serve() decide by
// whether m_tls is set.
struct HttpsServer::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() {
        if (ctx)
            SSL_CTX_free(ctx);
    }
};

HttpsServer::HttpsServer(const TestCertificates& certs) : m_tls(std::make_unique<Tls>()) {
    m_tls->ctx = SSL_CTX_new(TLS_server_method());
    if (!m_tls->ctx)
        throw_openssl("SSL_CTX_new");
    if (SSL_CTX_use_certificate_chain_file(m_tls->ctx, certs.cert_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls->ctx, certs.key_file().c_str(), SSL_FILETYPE_PEM) != 1) {
        throw_openssl("loading the server certificate");
    }
    // The thread starts only once the certificate is loaded, so a constructor that throws before
    // this leaves no thread behind.
    start();
}

HttpsServer::HttpsServer() {
    start();
}

void HttpsServer::start() {
    // SSL_write has no counterpart to MSG_NOSIGNAL, so writing to a client that left would
    // otherwise end the process. This applies to the whole process and is not undone.
    signal(SIGPIPE, SIG_IGN);
    m_listen_fd = listen_loopback(m_port);
    m_wake_fd = eventfd(0, EFD_CLOEXEC);
    if (m_wake_fd < 0)
        throw_errno("eventfd");
    m_acceptor = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
    // Nothing reads the eventfd, so it stays readable and the accept thread sees it whenever it
    // next polls.
    const std::uint64_t one = 1;
    (void)!write(m_wake_fd, &one, sizeof one);
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex that wait_for_stop() holds while testing it, so a stalled connection
        // cannot miss the notification below.
        m_stopping = true;
        // Wakes connections blocked in a read or write; their descriptors stay
        // open until their threads take them off this list.
        for (int fd : m_open_fds)
            shutdown(fd, SHUT_RDWR);
        // The threads are joined outside the lock because serve() needs it to take its descriptor
        // off the list; joining while holding it would deadlock.
        connections.swap(m_connections);
    }
    m_stopped_cv.notify_all();
    for (auto& t : connections)
        t.join();
    close(m_listen_fd);
    close(m_wake_fd);
}

void HttpsServer::route(std::string target, Response response) {
    std::lock_guard lock(m_mutex);
    // The key is the whole target with its query, matched exactly; a second route for the same
    // target replaces the first.
    m_routes[std::move(target)] = std::move(response);
}

void HttpsServer::set_handler(std::function<Response(const ServedRequest&)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::string HttpsServer::url(std::string_view target) const {
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) +
           std::string(target);
}

std::vector<ServedRequest> HttpsServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpsServer::accept_loop() {
    for (;;) {
        const int fd = accept_or_wake(m_listen_fd, m_wake_fd);
        if (fd < 0)
            return;
        // Held over both additions, so the destructor sees a connection's descriptor and its
        // thread together or not at all.
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            close(fd);
            return;
        }
        m_open_fds.push_back(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

// A route wins over the handler, and with neither the answer is a 404. The handler is copied and
// called without the lock, so it may use route() or requests() itself, but it can run on several
// threads at once.
Response HttpsServer::answer(const ServedRequest& request) const {
    std::function<Response(const ServedRequest&)> handler;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_routes.find(request.target); it != m_routes.end())
            return it->second;
        handler = m_handler;
    }
    if (handler)
        return handler(request);
    return Response::text(404, "not found", "text/plain");
}

void HttpsServer::serve(int fd) {
    const int one = 1;
    // Small writes go out at once instead of waiting to be merged, so the pieces of a response
    // leave separately.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = nullptr;
    if (m_tls) {
        ssl = SSL_new(m_tls->ctx);
        SSL_set_fd(ssl, fd);
    }
    {
        // The inner scope ends the stream, and with it the SSL object, before the descriptor is
        // closed.
        Stream stream(fd, ssl);
        std::string head;
        if (stream.handshake() && read_head(stream, head)) {
            const ServedRequest request = parse_head(head);
            {
                std::lock_guard lock(m_mutex);
                // Recorded before it is answered, so requests() also lists those whose response is
                // stalled.
                m_requests.push_back(request);
            }
            const Response r = answer(request);
            const auto wait_for_stop = [this] {
                std::unique_lock lock(m_mutex);
                m_stopped_cv.wait(lock, [this] { return m_stopping; });
            };
            if (r.stall == Response::Stall::BeforeHead) {
                wait_for_stop();
            } else {
                // HTTP gives these statuses no body, so neither a framing header nor a piece is
                // sent for them.
                const bool bodyless = r.status == 204 || r.status == 304 || r.status < 200;
                std::string out =
                    "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) + "\r\n";
                bool has_length = false;
                for (const auto& [n, v] : r.headers) {
                    if (lower(n) == "content-length")
                        has_length = true;
                    out += n + ": " + v + "\r\n";
                }
                if (!bodyless) {
                    // A Content-Length among the response's own headers is used in place of the
                    // computed one, whatever the body's size. With neither framing, the closing of
                    // the connection marks the end.
                    if (r.framing == Response::Framing::Chunked) {
                        out += "Transfer-Encoding: chunked\r\n";
                    } else if (r.framing == Response::Framing::Length && !has_length) {
                        out += "Content-Length: " + std::to_string(r.body->size()) + "\r\n";
                    }
                }
                out += "Connection: close\r\n\r\n";
                bool ok = stream.write_all(out);
                std::vector<size_t> pieces = r.pieces;
                if (pieces.empty() && !r.body->empty())
                    pieces.push_back(r.body->size());
                for (size_t round = 0; ok && !bodyless && round < r.repeat; ++round) {
                    // Each round starts again at the front of the body. For "abcdef", pieces {2,
                    // 4} send "ab" and "cdef"; a last piece that is too long is cut to what is
                    // left.
                    size_t at = 0;
                    for (size_t i = 0; ok && !bodyless && i < pieces.size(); ++i) {
                        const std::string_view piece =
                            std::string_view(*r.body).substr(at, pieces[i]);
                        at += piece.size();
                        if (r.framing == Response::Framing::Chunked) {
                            char size[32];
                            // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
                            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                            ok = stream.write_all(size) && stream.write_all(piece) &&
                                 stream.write_all("\r\n");
                        } else {
                            ok = stream.write_all(piece);
                        }
                        if (ok && round == 0 && i == 0 &&
                            r.stall == Response::Stall::AfterFirstPiece) {
                            wait_for_stop();
                            // Clearing ok ends both loops and skips the final chunk and the close
                            // notification, so the client sees a body that broke off.
                            ok = false;
                        }
                    }
                }
                if (ok && !bodyless && r.framing == Response::Framing::Chunked) {
                    // The empty chunk marks a complete body, so it is sent only when every piece
                    // went out.
                    ok = stream.write_all("0\r\n\r\n");
                }
                if (ok)
                    stream.close_notify();
            }
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // Taken off the list before closing: a closed number can be reused at once, and the
        // destructor would then shut down an unrelated socket.
        m_open_fds.erase(std::find(m_open_fds.begin(), m_open_fds.end(), fd));
    }
    close(fd);
}

ConnectProxy::ConnectProxy() {
    signal(SIGPIPE, SIG_IGN);
    m_listen_fd = listen_loopback(m_port);
    m_wake_fd = eventfd(0, EFD_CLOEXEC);
    if (m_wake_fd < 0)
        throw_errno("eventfd");
    m_acceptor = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    const std::uint64_t one = 1;
    (void)!write(m_wake_fd, &one, sizeof one);
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Both ends of a tunnel are listed, so this wakes a relay loop that is blocked in poll or
        // send.
        for (int fd : m_open_fds)
            shutdown(fd, SHUT_RDWR);
        connections.swap(m_connections);
    }
    for (auto& t : connections)
        t.join();
    close(m_listen_fd);
    close(m_wake_fd);
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// Entries hold method and target, such as "CONNECT localhost:8443", and include requests that were
// refused.
std::vector<std::string> ConnectProxy::connect_targets() const {
    std::lock_guard lock(m_mutex);
    return m_targets;
}

void ConnectProxy::accept_loop() {
    for (;;) {
        const int fd = accept_or_wake(m_listen_fd, m_wake_fd);
        if (fd < 0)
            return;
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            close(fd);
            return;
        }
        m_open_fds.push_back(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

// Handles one tunnel: reads the request, connects to the port it names and relays bytes both ways
// until either side ends. upstream stays -1 when there is no tunnel, which selects the 502 answer
// and is skipped in the cleanup.
void ConnectProxy::serve(int fd) {
    Stream client(fd, nullptr);
    std::string head;
    int upstream = -1;
    if (read_head(client, head)) {
        const ServedRequest request = parse_head(head);
        {
            std::lock_guard lock(m_mutex);
            m_targets.push_back(request.method + " " + request.target);
        }
        // Only tunnels to this machine's loopback address.
        const size_t colon = request.target.rfind(':');
        const bool local = request.method == "CONNECT" && colon != std::string::npos &&
                           (request.target.substr(0, colon) == "127.0.0.1" ||
                            request.target.substr(0, colon) == "localhost");
        if (local) {
            upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // For "localhost:8443" the colon is at 9 and the port is 8443. The name itself is not
            // resolved; the connection goes to the loopback address either way.
            addr.sin_port =
                htons(static_cast<std::uint16_t>(std::stoi(request.target.substr(colon + 1))));
            if (connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                close(upstream);
                upstream = -1;
            }
        }
        if (upstream < 0) {
            client.write_all("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        } else {
            {
                std::lock_guard lock(m_mutex);
                m_open_fds.push_back(upstream);
            }
            client.write_all("HTTP/1.1 200 Connection established\r\n\r\n");
            char buf[65536];
            // An interrupted poll leaves revents at the zeros set here, so the pass below does
            // nothing and the loop polls again.
            for (bool open = true; open;) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 && errno != EINTR)
                    break;
                for (int i = 0; i < 2 && open; ++i) {
                    if (!fds[i].revents)
                        continue;
                    // Hang-ups and errors also arrive here and show up as n <= 0. Whatever is read
                    // from one side goes to the other, fds[1 - i], unchanged, so TLS passes
                    // through end to end.
                    const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                    if (n <= 0 ||
                        ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                        open = false;
                    }
                }
            }
        }
    }
    // Unlisting and closing happen under one lock, so the destructor cannot shut down a number
    // that has just been closed and reused.
    std::lock_guard lock(m_mutex);
    for (int f : {fd, upstream}) {
        if (f < 0)
            continue;
        m_open_fds.erase(std::find(m_open_fds.begin(), m_open_fds.end(), f));
        close(f);
    }
}

// Lets the kernel pick a port and releases it again, so connecting to it is refused as long as
// nothing else takes it.
std::uint16_t unused_port() {
    std::uint16_t port = 0;
    const int fd = listen_loopback(port);
    close(fd);
    return port;
}

}  // namespace lv::test
