/*
 * The constructor opens a listening socket on a port the system picks and starts one thread, which
 * accepts connections and handles them one after another until the destructor shuts the socket
 * down. Request bodies and request lines go into two lists filled together under one mutex, so
 * equal indexes belong to the same request. Tests read copies of them from their own thread.
 */
#pragma once
// A loopback HTTP server standing in for the crash-report collector: records every request body and answers
// each with the status set at the time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

class FakeCollector {
public:
    FakeCollector() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so the port is 0 and the kernel picks a free one; tests running side
        // by side do not collide. getsockname() below then tells which port it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the socket is listening and port_ is set. A client that connects
        // before the thread reaches accept4() waits in the listen queue.
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeCollector() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // The shutdown above makes a blocked accept4() fail, which ends serve(). Without the join,
        // destroying a running std::thread would terminate the process.
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/events"; }
    void setStatus(int status) { status_ = status; }

    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<std::string> targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    void serve() {
        for (;;) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            handle(connection);
            ::close(connection);
        }
    }

    // Reads one request whole, records it, then answers. A client that hangs up early is neither
    // recorded nor answered.
    void handle(int connection) {
        std::string request;
        char buffer[4096];
        size_t headerEnd = std::string::npos;
        size_t contentLength = 0;
        for (;;) {
            ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            request.append(buffer, n);
            // Searches everything received so far, as the blank line may be split between two
            // reads. Once it is found the headers are not parsed again.
            if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
                std::string headers = request.substr(0, headerEnd);
                for (auto& c : headers) {
                    c = static_cast<char>(::tolower(c));
                }
                if (size_t at = headers.find("content-length:"); at != std::string::npos) {
                    contentLength = std::stoul(headers.substr(at + 15));
                }
            }
            // The 4 is the blank line's "\r\n\r\n". With headerEnd 120 and a content length of 50,
            // the request is complete at 174 bytes.
            if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + contentLength) {
                break;
            }
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply is written, so once a client has its answer, bodies()
            // already contains the request.
            bodies_.push_back(request.substr(headerEnd + 4, contentLength));
            targets_.push_back(request.substr(0, request.find("\r\n")));
        }
        std::string reply =
            "HTTP/1.1 " + std::to_string(status_.load()) + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::write(connection, reply.data(), reply.size());
    }

    int listener_ = -1;
    int port_ = 0;
    // Set by the test's thread and read by the server's, hence atomic.
    std::atomic<int> status_ = 200;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::vector<std::string> targets_;
    std::thread thread_;
};

}  // namespace platform::testing
