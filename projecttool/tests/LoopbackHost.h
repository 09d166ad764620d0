#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quandor::testing {

// A code host on a loopback port chosen by the system: fixed answers by path, 404 for the rest, plain HTTP or
// TLS with a self-signed certificate for 127.0.0.1 (whose PEM file curl is pointed at).
class LoopbackHost {
public:
    struct Answer {
        int status = 200;
        std::string location;
        std::string body;
    };

    explicit LoopbackHost(bool tls = false);
    ~LoopbackHost();
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;

    void answer(const std::string& path, Answer answer);
    // "http://127.0.0.1:PORT" or "https://…".
    std::string base() const;
    // How often the path was asked for.
    int hits(const std::string& path);
    // The certificate to trust (TLS only).
    const std::string& certificate_file() const { return certificate_file_; }

private:
    void serve();
    void handle(int fd);

    int listener_ = -1;
    int port_ = 0;
    bool tls_ = false;
    void* context_ = nullptr;  // SSL_CTX
    std::string certificate_file_;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> hits_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quandor::testing
