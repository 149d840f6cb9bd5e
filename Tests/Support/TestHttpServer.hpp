#pragma once
// A tiny web server on 127.0.0.1 for one test: it answers each request through
// the test's handler, over plain HTTP or over TLS with a throwaway certificate
// made at start. It never reaches beyond the loopback address, serves one
// request per connection, and stops by itself after a few seconds even if the
// test forgets it; the destructor stops it at once.

#include <arpa/inet.h>
#include <cctype>
#include <ctime>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvo::test {

// A self-signed certificate for 127.0.0.1 and its key, made with OpenSSL for one
// test; `certificateFile` is what a client trusts to reach the server.
class TestCertificate {
public:
    explicit TestCertificate(const std::filesystem::path& certificateFile) : file_(certificateFile) {
        key_.reset(EVP_EC_gen("P-256"));
        certificate_.reset(X509_new());
        if (!key_ || !certificate_) throw std::runtime_error("no test key");
        X509* x = certificate_.get();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::time(nullptr)));
        X509_gmtime_adj(X509_getm_notBefore(x), -60);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, key_.get());
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            if (!extension) throw std::runtime_error("no test certificate extension");
            X509_add_ext(x, extension, -1);
            X509_EXTENSION_free(extension);
        }
        if (X509_sign(x, key_.get(), EVP_sha256()) == 0) throw std::runtime_error("test certificate not signed");
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(file_.c_str(), "w"), &BIO_free);
        if (!out || PEM_write_bio_X509(out.get(), x) != 1) throw std::runtime_error("test certificate not written");
    }

    const std::filesystem::path& certificateFile() const { return file_; }
    X509* certificate() const { return certificate_.get(); }
    EVP_PKEY* key() const { return key_.get(); }

private:
    std::filesystem::path file_;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> certificate_{nullptr, &X509_free};
};

class TestHttpServer {
public:
    struct Request {
        std::string method;
        std::string target; // "/feed.json"
        std::map<std::string, std::string> headers; // names in lowercase
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // The Content-Length sent: the body's size unless given here; none at
        // all when `declareLength` is off, the body then ending with the connection.
        bool declareLength = true;
        std::optional<std::uint64_t> declaredLength;
        // A body of hundreds of megabytes, sent in place of `body` and shared
        // rather than copied with the reply: copying it before the first byte
        // went out could keep a client on a busy machine waiting past its
        // time-out for a reply to begin.
        std::shared_ptr<const std::string> largeBody;
    };
    using Handler = std::function<Reply(const Request&)>;

    // Plain HTTP when `certificate` is null, else TLS with it.
    explicit TestHttpServer(Handler handler, const TestCertificate* certificate = nullptr,
                            std::chrono::seconds lifetime = std::chrono::seconds(120))
        : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0)
            throw std::runtime_error("test server can't listen");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (certificate) {
            tls_.reset(SSL_CTX_new(TLS_server_method()));
            if (!tls_ || SSL_CTX_use_certificate(tls_.get(), certificate->certificate()) != 1 ||
                SSL_CTX_use_PrivateKey(tls_.get(), certificate->key()) != 1)
                throw std::runtime_error("test server has no TLS");
        }
        const auto deadline = std::chrono::steady_clock::now() + lifetime;
        thread_ = std::thread([this, deadline] { serve(deadline); });
    }

    ~TestHttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& target) const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target;
    }
    // The requests served so far.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve(std::chrono::steady_clock::time_point deadline) {
        // A client that hangs up mid-reply makes a write fail here rather than end
        // the test program: the signal stays pending on this thread alone.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Limits that keep one stuck client from holding the server for good,
            // well beyond what a client on a busy machine takes to ask or to read
            // a large reply.
            timeval asking{10, 0}, reading{60, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &asking, sizeof asking);
            ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &reading, sizeof reading);
            answer(client);
            ::close(client);
        }
    }

    void answer(int client) {
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
        if (tls_) {
            ssl.reset(SSL_new(tls_.get()));
            SSL_set_fd(ssl.get(), client);
            if (SSL_accept(ssl.get()) != 1) {
                ERR_clear_error();
                return; // the client refused our certificate
            }
        }
        auto receive = [&](char* buffer, int size) {
            return ssl ? SSL_read(ssl.get(), buffer, size) : static_cast<int>(::recv(client, buffer, size, 0));
        };
        // Whether all of `bytes` went out.
        auto send = [&](std::string_view bytes) {
            if (ssl) return SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
            return ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        };
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            int got = receive(buffer, sizeof buffer);
            if (got <= 0) return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        Request request;
        std::size_t lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        std::size_t first = line.find(' '), second = line.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos) return;
        request.method = line.substr(0, first);
        request.target = line.substr(first + 1, second - first - 1);
        for (std::size_t at = lineEnd + 2; at < head.size();) {
            std::size_t end = head.find("\r\n", at);
            if (end == std::string::npos || end == at) break;
            std::string header = head.substr(at, end - at);
            std::size_t colon = header.find(':');
            if (colon != std::string::npos) {
                std::string name = header.substr(0, colon);
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::size_t value = header.find_first_not_of(' ', colon + 1);
                request.headers[name] = value == std::string::npos ? "" : header.substr(value);
            }
            at = end + 2;
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        Reply reply = handler_(request);
        const std::string& body = reply.largeBody ? *reply.largeBody : reply.body;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        // A 204 or 304 carries no body, and says nothing of its length.
        if (reply.status != 204 && reply.status != 304 && reply.declareLength)
            out += "Content-Length: " + std::to_string(reply.declaredLength.value_or(body.size())) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (reply.status != 204 && reply.status != 304 && !reply.largeBody) out += body;
        bool sent = send(out);
        // A large body goes out a block at a time from where it is, the head first.
        if (reply.status != 204 && reply.status != 304 && reply.largeBody)
            for (std::size_t at = 0; sent && at < body.size(); at += largeBlock)
                sent = send(std::string_view(body).substr(at, largeBlock));
        if (ssl) SSL_shutdown(ssl.get());
    }

    static constexpr std::size_t largeBlock = 1 << 20;

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, &SSL_CTX_free};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

} // namespace orvo::test
