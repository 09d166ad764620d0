#pragma once
// Peers of the platform transport's tests on loopback: a scripted HTTP server and Debian's SOCKS server.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/commands/Proxy.h"

extern char** environ;

namespace ravlin::commands::testing {

using namespace std::chrono_literals;

// A listening socket on a loopback port of the kernel's choice.
inline int loopbackListener(int& port) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// An HTTP peer on a loopback port of the kernel's choice; each connection gets the handler on a thread of its own.
class ScriptedHTTP {
public:
    using Handler = std::function<void(int fd, const std::string& request)>;
    // With greet, the handler runs once at once, before anything is read, with an empty request.
    explicit ScriptedHTTP(Handler handler, bool greet = false) : handler_(std::move(handler)) {
        listener_ = loopbackListener(port_);
        acceptor_ = std::thread([this, greet] {
            while (true) {
                int c = ::accept(listener_, nullptr, nullptr);
                if (c < 0) return;
                ++connections_;
                {
                    std::lock_guard guard(lock_);
                    open_.push_back(c);
                }
                workers_.emplace_back([this, c, greet] {
                    if (greet) {
                        handler_(c, "");
                        std::lock_guard guard(lock_);
                        std::erase(open_, c);
                        ::close(c);
                        return;
                    }
                    // One request after another on the connection, while the handler keeps it open.
                    std::string pending;
                    char buffer[4096];
                    while (true) {
                        auto end = pending.find("\r\n\r\n");
                        if (end != std::string::npos) {
                            std::size_t length = 0;
                            auto at = pending.find("Content-Length: ");
                            if (at != std::string::npos && at < end) length = std::stoul(pending.substr(at + 16));
                            if (pending.size() >= end + 4 + length) {
                                std::string request = pending.substr(0, end + 4 + length);
                                pending.erase(0, end + 4 + length);
                                handler_(c, request);
                                if (closed(c)) break;
                                continue;
                            }
                        }
                        ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                        if (n <= 0) break;
                        pending.append(buffer, static_cast<std::size_t>(n));
                    }
                    std::lock_guard guard(lock_);
                    std::erase(open_, c);
                    ::close(c);
                });
            }
        });
    }
    ~ScriptedHTTP() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        // Pooled client connections stay open: end them so that their workers return.
        {
            std::lock_guard guard(lock_);
            for (int c : open_) ::shutdown(c, SHUT_RDWR);
        }
        for (auto& w : workers_) w.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int connections() const { return connections_; }

    static void reply(int fd, const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    static void hangUp(int fd) { ::shutdown(fd, SHUT_RDWR); }

private:
    static bool closed(int fd) {
        char byte;
        errno = 0;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0 || errno == ENOTCONN;
    }
    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<int> open_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// A server program from Debian on a loopback port, stopped with every process it started. Such programs take
// their port from a configuration file only: start writes it for a port and gives the command line; a port lost to
// another program makes the server exit, and another port is tried.
class LoopbackDaemon {
public:
    using Start = std::function<std::vector<std::string>(int port)>;
    LoopbackDaemon(const std::string& name, const Start& start) {
        for (int attempt = 0; attempt < 20 && !ready_; ++attempt) {
            port_ = ravlin::testing::freePort();
            std::vector<std::string> args = start(port_);
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            posix_spawnattr_t attr;
            posix_spawnattr_init(&attr);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
            int rc = posix_spawn(&pid_, argv[0], nullptr, &attr, argv.data(), environ);
            posix_spawnattr_destroy(&attr);
            if (rc != 0) throw std::runtime_error(name + " could not be started");
            // Ready once it accepts.
            auto until = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < until) {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                if (dialTCP("127.0.0.1", port_, std::chrono::steady_clock::now() + 1s)) {
                    ready_ = true;
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            // One that never answered goes before the next port is tried.
            if (!ready_ && pid_ > 0) stop();
        }
        if (!ready_) throw std::runtime_error(name + " did not start");
    }
    ~LoopbackDaemon() { stop(); }
    int port() const { return port_; }

private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // Children leave on their own once the parent is gone; wait for the whole group.
        auto until = std::chrono::steady_clock::now() + 20s;
        while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

// Debian's SOCKS server (SOCKS4 and SOCKS5, no authentication).
class Dante : public LoopbackDaemon {
public:
    explicit Dante(const std::string& dir)
        : LoopbackDaemon("danted", [dir](int port) {
              std::string conf = dir + "/danted.conf";
              std::ofstream(conf) << "logoutput: " << dir << "/danted.log\n"
                                  << "internal: 127.0.0.1 port = " << port << "\n"
                                  << "external: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                                  // Its listener stays root's, the test's own account: ravlin sends nothing to
                                  // another account's proxy.
                                  << (geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: root\n" : "")
                                  << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                  << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
              return std::vector<std::string>{"/usr/sbin/danted", "-f", conf, "-p", dir + "/danted.pid", "-N", "1"};
          }) {}
};

// Debian's small HTTP proxy; CONNECT is allowed to the one port given, refused with 403 to any other.
class TinyProxy : public LoopbackDaemon {
public:
    TinyProxy(const std::string& dir, int connectPort)
        : LoopbackDaemon("tinyproxy", [dir, connectPort](int port) {
              std::string conf = dir + "/tinyproxy.conf";
              // No "User": it stays the test's own account, whose proxy ravlin talks to.
              std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                                  << "Allow 127.0.0.1\nConnectPort " << connectPort << "\n";
              return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf};
          }) {}
};

}  // namespace ravlin::commands::testing
