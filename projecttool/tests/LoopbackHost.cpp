#include "projecttool/tests/LoopbackHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "tests/support/TempHome.h"

namespace quandor::testing {
namespace {

// The certificate stands as both issuer and subject because it signs itself. X509_add_ext stores a
// copy, so the extension is freed here.
void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A self-signed certificate for 127.0.0.1, written as PEM for curl to trust.
SSL_CTX* make_context(const std::string& pem_path) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the one that has extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    // Points into the certificate, so it isn't freed separately.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
    // TLS clients match an IP address in a URL against this entry.
    add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
    X509_sign(cert, key, EVP_sha256());
    FILE* out = std::fopen(pem_path.c_str(), "w");
    PEM_write_X509(out, cert);
    std::fclose(out);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to certificate and key, so the local ones can be
    // released below.
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}

}  // namespace

LoopbackHost::LoopbackHost(bool tls) : tls_(tls) {
    if (tls_) {
        certificate_file_ = plix::testing::makeTempDir("cert") + "/host.pem";
        context_ = make_context(certificate_file_);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one, which getsockname reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Comes last, since serve uses the listener and the TLS context at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHost::~LoopbackHost() {
    // Set before the shutdown, so that serve finds it when accept fails and returns instead of
    // retrying.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    if (context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void LoopbackHost::answer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

std::string LoopbackHost::base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

int LoopbackHost::hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Looking up a path nobody asked for adds it with a count of zero.
    return hits_[path];
}

void LoopbackHost::serve() {
    while (!stopping_) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        handle(fd);
        ::close(fd);
    }
}

void LoopbackHost::handle(int fd) {
    SSL* ssl = nullptr;
    if (tls_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(context_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    auto receive = [&](char* buffer, int size) {
        return ssl != nullptr ? SSL_read(ssl, buffer, size) : static_cast<int>(::read(fd, buffer, size));
    };
    auto send_all = [&](const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            // A write may take just part of the data, so the next one continues after it.
            int n = ssl != nullptr ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                                   : static_cast<int>(::write(fd, data.data() + done, data.size() - done));
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    };
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers; a request body isn't waited for.
    while (request.find("\r\n\r\n") == std::string::npos) {
        int n = receive(buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t first_space = request.find(' ');
    std::size_t second_space = request.find(' ', first_space + 1);
    // `GET /a HTTP/1.1` has its spaces at 3 and 6, so this takes two characters from 4: `/a`.
    std::string path =
        first_space == std::string::npos ? "" : request.substr(first_space + 1, second_space - first_space - 1);
    Answer answer{404, "", "Not Found\n"};
    {
        // The hit is counted before anything is sent, so a client that has its response also finds
        // it counted.
        std::lock_guard lock(mutex_);
        ++hits_[path];
        if (auto found = answers_.find(path); found != answers_.end()) answer = found->second;
    }
    std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    if (!answer.location.empty()) response += "Location: " + answer.location + "\r\n";
    response += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    response += answer.body;
    send_all(response);
    if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

}  // namespace quandor::testing
