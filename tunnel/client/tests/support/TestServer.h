#pragma once
// Test drivers of the tunnel connection: the loopback tunnel server (a Go program driven by JSON lines) and an
// Asio executor on a thread of its own.
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tunnel/client/dial/Conn.h"

namespace ravlin::testing {

using json = nlohmann::json;

class TestServer {
public:
    TestServer();
    ~TestServer();
    int port() const { return port_; }
    int pid() const { return pid_; }
    // A backend that answers 101 and echoes what follows.
    int echoPort() const { return echoPort_; }
    void command(const json& c);
    // How the next connections' upgrades are answered ("ok", "noproto", "badaccept", ...), in force on return.
    void upgradeMode(const std::string& mode);
    // The first event (in arrival order) that matches, removed from the waiting events; fails the test when
    // none arrives within the limit.
    json waitFor(const std::function<bool(const json&)>& match, std::chrono::seconds limit = std::chrono::seconds(30));
    json waitEvent(const std::string& event, int conn = -1);
    // Whether a matching event has arrived, without waiting.
    bool has(const std::function<bool(const json&)>& match);

private:
    void readEvents(int fd);
    int pid_ = -1;
    int in_ = -1;
    int port_ = 0;
    int echoPort_ = 0;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<json> events_;
    bool ended_ = false;
};

// An io_context running on its own thread; tasks are started on it and awaited from the test thread.
class IoThread {
public:
    IoThread();
    ~IoThread();
    boost::asio::io_context& context() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        boost::asio::co_spawn(io_, std::move(task), [promise](std::exception_ptr e, auto... value) {
            if (e)
                promise->set_exception(e);
            else
                promise->set_value(std::move(value)...);
        });
        return future.get();
    }
    void run(boost::asio::awaitable<void> task) {
        auto promise = std::make_shared<std::promise<void>>();
        auto future = promise->get_future();
        boost::asio::co_spawn(io_, std::move(task), [promise](std::exception_ptr e) {
            if (e)
                promise->set_exception(e);
            else
                promise->set_value();
        });
        future.get();
    }
    // Stops the loop and joins its thread; pending tasks are dropped.
    void stop();
    // Runs a function on the executor and waits for it.
    void sync(const std::function<void()>& f);

private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
};

std::string base64Encode(std::string_view bytes);
std::string base64Decode(std::string_view text);
std::string sha256Hex(std::string_view bytes);

}  // namespace ravlin::testing
