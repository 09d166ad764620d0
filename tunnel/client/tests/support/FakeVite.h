#pragma once
// A stand-in for a Vite dev server on a loopback port: its client script (which names the "vite-hmr" protocol),
// other module files, and the hot-reload WebSocket, which greets with {"type":"connected"} and echoes text frames.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ravlin::testing {

class FakeVite {
public:
    enum class Mode { vite, notFound, plain, silent };
    explicit FakeVite(Mode mode = Mode::vite);
    ~FakeVite();
    int port() const { return port_; }
    // Bodies by path; "/@vite/client" has one from the start.
    void serve(const std::string& path, std::string body);
    // The request heads received, in order.
    std::vector<std::string> requests();
    // Waits until n requests have arrived.
    bool waitForRequests(std::size_t n);

private:
    void accept();
    void handle(int fd);
    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::string> bodies_;
    std::vector<std::string> requests_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
};

}  // namespace ravlin::testing
