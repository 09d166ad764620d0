// Stopping and deleting the server while many clients have requests in flight: the handlers run on connection
// threads that outlive the server, and "/dumps" waits for the main thread that does the deleting.
#include "app/api/InternalAPIServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "app/api/tests/ApiTestSupport.h"
#include "app/foundation/PlixConfig.h"
#include "tests/support/TempHome.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace {

using namespace plix;

// What one exchange ended in.
enum : int {
    refused = -2,  // nothing listens any more
    timedOut = -1,
    cutOff = 0,  // the connection closed without an answer
};

// One request on a fresh connection: the answer's status, or how it ended without one. Told once the request
// is written.
int exchange(std::uint16_t port, const std::string& request, const std::function<void()>& sent) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return refused;
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return refused;
    }
    int outcome = cutOff;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        sent();
        std::string answer;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                answer.append(buffer, std::size_t(got));
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) outcome = timedOut;
            break;
        }
        if (outcome != timedOut && answer.starts_with("HTTP/1.1 ") && answer.size() >= 12)
            outcome = std::stoi(answer.substr(9, 3));
    }
    ::close(fd);
    return outcome;
}

std::size_t threadCount() {
    return std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

std::string request(const std::string& method, const std::string& target, std::uint16_t port,
                    const std::string& type = {}, const std::string& body = {}) {
    std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    if (!type.empty()) text += "Content-Type: " + type + "\r\n";
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// Clients that send their route's request again and again until told to stop or the server is gone, counting
// what came back. The "/dumps" clients can be held before their next request, so that the requests sent while the
// main thread does not turn are known.
struct Traffic {
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    bool holdingDumps = false;
    bool mainThreadIdle = false;
    int dumpsBusy = 0;  // past the hold, not yet counted
    int dumpsSentWhileIdle = 0;
    std::map<std::string, std::map<int, int>> outcomes;  // route → outcome → count
    std::map<int, int> idleDumpsOutcomes;  // of the "/dumps" requests sent while the main thread was idle
    std::vector<std::thread> clients;

    void run(const std::string& route, std::string text, std::uint16_t port) {
        const bool dumps = route == "/dumps";
        clients.emplace_back([this, dumps, route, text = std::move(text), port] {
            for (;;) {
                {
                    std::unique_lock guard(lock);
                    changed.wait(guard, [&] { return stopping || !(dumps && holdingDumps); });
                    if (stopping) return;
                    if (dumps) ++dumpsBusy;
                }
                bool sentWhileIdle = false;
                const int outcome = exchange(port, text, [&] {
                    std::lock_guard guard(lock);
                    if (!dumps || !mainThreadIdle) return;
                    sentWhileIdle = true;
                    ++dumpsSentWhileIdle;
                    changed.notify_all();
                });
                std::lock_guard guard(lock);
                ++outcomes[route][outcome];
                if (sentWhileIdle) ++idleDumpsOutcomes[outcome];
                if (dumps) --dumpsBusy;
                if (outcome == refused) return;  // the server is gone
            }
        });
    }
    void stop() {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread& client : clients) client.join();
        clients.clear();
    }
};

TEST(ServerTeardown, DeletingTheServerWithRequestsInFlightNeitherTouchesItAfterwardsNorWaitsForever) {
    apitest::RestoredSettings restoredSettings;
    qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
    PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
    const std::string form = "json=%7B%22payload_type%22%3A%22dump%22%7D&request_id=r";
    const std::string batch = R"({"version":1,"request_id":"r","payloads":["{\"payload_type\":\"dump\"}"]})";

    // The server lives in storage that is overwritten once it is gone, so a late touch reads garbage and crashes.
    alignas(InternalAPIServer) static unsigned char storage[sizeof(InternalAPIServer)];
    // The process's pipeline and its threads exist before the first round counts its threads.
    InsightsPipeline& pipeline = plix::testing::unreadInsightsPipeline();
    for (int round = 0; round < 16; ++round) {
        const std::size_t threadsBefore = threadCount();
        auto* server = new (storage) InternalAPIServer(pipeline, nullptr);
        server->sendPortToHelper = [](quint16) {};
        server->payloads().studioDumpRecorder = [](const std::vector<JsonValue>& objects, bool, bool) {
            return std::vector<std::optional<JsonValue>>(objects.size());
        };
        server->payloads().insightsSubmit = [](InsightsBatch, QDateTime) {};
        server->start();
        ASSERT_EQ(server->status(), ServiceStatus::active);
        const std::uint16_t port = server->port();
        const std::string dumps = "/dumps?token=" + server->dumpsToken().toStdString();

        Traffic traffic;
        for (int i = 0; i < 8; ++i) {
            traffic.run("/dumps", request("GET", dumps, port), port);
            traffic.run("/payload", request("POST", "/payload", port, "application/x-www-form-urlencoded", form), port);
            traffic.run("/payloads", request("POST", "/payloads", port, "application/json", batch), port);
        }
        // Served for a while with the main thread answering...
        ASSERT_TRUE(apitest::waitFor([&] {
            std::lock_guard guard(traffic.lock);
            return traffic.outcomes["/dumps"][200] >= 20 && traffic.outcomes["/payload"][200] >= 20 &&
                   traffic.outcomes["/payloads"][200] >= 20;
        }));
        // ...then the "/dumps" clients finish what they sent and wait, and the main thread stops turning: the
        // eight requests they send now wait for it in their handlers.
        {
            std::lock_guard guard(traffic.lock);
            traffic.holdingDumps = true;
        }
        ASSERT_TRUE(apitest::waitFor([&] {
            std::lock_guard guard(traffic.lock);
            return traffic.dumpsBusy == 0;
        }));
        {
            std::unique_lock guard(traffic.lock);
            traffic.mainThreadIdle = true;
            traffic.holdingDumps = false;
            traffic.changed.notify_all();
            ASSERT_TRUE(traffic.changed.wait_for(guard, std::chrono::seconds(20),
                                                 [&] { return traffic.dumpsSentWhileIdle == 8; }));
        }

        server->stop();
        server->~InternalAPIServer();
        std::memset(storage, 0xA5, sizeof storage);

        // Whatever the handlers left for the main thread runs now; the clients end.
        QCoreApplication::processEvents();
        std::atomic<bool> ended{false};
        std::thread stopper([&] {
            traffic.stop();
            ended = true;
        });
        const bool allEnded = apitest::waitFor([&] { return ended.load(); });
        stopper.join();
        ASSERT_TRUE(allEnded);
        // The connection threads end too: no handler is left waiting (for the main thread or anything else).
        EXPECT_TRUE(apitest::waitFor([&] { return threadCount() <= threadsBefore; }));

        // The "/dumps" requests that waited for the main thread were turned away, not answered by a server gone.
        int idleDumps = 0;
        for (const auto& [outcome, count] : traffic.idleDumpsOutcomes) idleDumps += count;
        EXPECT_GE(idleDumps, 8);
        EXPECT_EQ(traffic.idleDumpsOutcomes[503] + traffic.idleDumpsOutcomes[cutOff], idleDumps);
        // Served, refused by the ending server, or cut off by it; never a request left hanging or failing inside.
        for (const auto& [route, counts] : traffic.outcomes)
            for (const auto& [outcome, count] : counts)
                EXPECT_TRUE(outcome == 200 || outcome == 503 || outcome == cutOff || outcome == refused)
                    << route << " ended " << count << " times in " << outcome;
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
