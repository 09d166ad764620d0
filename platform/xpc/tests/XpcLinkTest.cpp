#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/xpc/XpcClient.h"
#include "platform/xpc/XpcEnvelope.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/TempHome.h"

using namespace platform::xpc;

namespace {

struct Text {
    static constexpr const char* typeName = "Text";
    std::string text;
    Value encode() const { return Value{{"text", text}}; }
    static std::expected<Text, DecodingError> decode(const Value& v) {
        auto d = KeyedDecoder::open(v, typeName);
        if (!d) return std::unexpected(d.error());
        auto t = d->decodeString("text");
        if (!t) return std::unexpected(t.error());
        return Text{*t};
    }
};

struct Failure {
    static constexpr const char* typeName = "Failure";
    std::string reason;
    Value encode() const { return encodeVariant(reason); }
    static std::expected<Failure, DecodingError> decode(const Value& v) {
        auto variant = decodeVariant(v, typeName, {"denied"});
        if (!variant) return std::unexpected(variant.error());
        return Failure{variant->name};
    }
};

const Route<Text, Text, Failure> echoRoute{"echo"};

class XpcLink : public ::testing::Test {
protected:
    void SetUp() override { startServer(); }
    // A server on a fresh socket; the previous one is stopped first.
    void startServer(ServerOptions options = {}) {
        if (server) server->stop();
        socketPath = plix::testing::makeTempDir("xpc") + "/s.sock";
        auto fd = listenOnPath(socketPath);
        ASSERT_TRUE(fd) << describe(fd.error());
        server = std::make_unique<XpcServer>(
            *fd,
            [this](const PeerCredentials& peer) -> std::expected<void, std::string> {
                ++checked;
                if (refuseAll) return std::unexpected("not wanted");
                if (peer.pid != getpid()) return std::unexpected("other process");
                return {};
            },
            options);
        server->setErrorHandler([this](const XpcError& e) {
            std::lock_guard lock(mutex);
            errors.push_back(e);
        });
        server->registerRoute(
            echoRoute, [this](const Text& m, const PeerCredentials&) -> std::expected<Text, HandlerError> {
                ++handled;
                if (m.text == "deny")
                    return std::unexpected(HandlerError{"Failure", Failure{"denied"}.encode(), "denied"});
                return Text{"echo " + m.text};
            });
        server->start();
    }
    void TearDown() override { server->stop(); }

    XpcClient client() const { return XpcClient(ClientOptions{socketPath, getuid(), 10000}); }

    // A send of `text` that goes through another server at the same path, as a restarted helper: the kept connection
    // ended with the first one, the next is made to the new server, and that server's refusal is what arrives.
    void followsARestartedServerAndItsRefusal(
        const std::function<std::expected<Text, XpcError>(const std::string&)>& send) {
        ASSERT_TRUE(send("before"));
        const std::string path = socketPath;
        server->stop();
        ::unlink(path.c_str());
        auto fd = listenOnPath(path);
        ASSERT_TRUE(fd);
        std::atomic<int> checks{0};
        XpcServer again(*fd, [&](const PeerCredentials&) -> std::expected<void, std::string> {
            ++checks;
            return {};
        });
        again.registerRoute(echoRoute, [](const Text& m, const PeerCredentials&) -> std::expected<Text, HandlerError> {
            return Text{"again " + m.text};
        });
        again.start();
        for (int i = 0; i < 3; ++i) {
            auto reply = send("after");
            ASSERT_TRUE(reply) << describe(reply.error());
            EXPECT_EQ(reply->text, "again after");
        }
        EXPECT_EQ(checks, 1) << "one check for the one new connection";

        // A server that refuses the next connection: the refusal is what the request gets, and nothing runs.
        again.stop();
        ::unlink(path.c_str());
        auto third = listenOnPath(path);
        ASSERT_TRUE(third);
        XpcServer refusing(
            *third, [](const PeerCredentials&) -> std::expected<void, std::string> { return std::unexpected("no"); });
        std::atomic<int> ran{0};
        refusing.registerRoute(echoRoute,
                               [&](const Text& m, const PeerCredentials&) -> std::expected<Text, HandlerError> {
                                   ++ran;
                                   return m;
                               });
        refusing.start();
        for (int i = 0; i < 3; ++i) {
            auto refused = send("x");
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind, XpcErrorKind::refused) << describe(refused.error());
        }
        EXPECT_EQ(ran, 0);
        refusing.stop();
        server = nullptr;
        startServer();
    }

    int rawConnection() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    }

    std::string socketPath;
    std::unique_ptr<XpcServer> server;
    std::atomic<int> handled{0};
    std::atomic<int> checked{0};  // connections the server's client check saw
    std::atomic<bool> refuseAll{false};
    std::mutex mutex;
    std::vector<XpcError> errors;
};

std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(tasks);
    }
    return count;
}

}  // namespace

TEST_F(XpcLink, TypedRequestGetsItsReplyOrTheDeclaredError) {
    auto reply = client().send(echoRoute, Text{"hi"});
    ASSERT_TRUE(reply) << describe(reply.error());
    EXPECT_EQ(reply->text, "echo hi");

    auto denied = client().send(echoRoute, Text{"deny"});
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind, XpcErrorKind::handler);
    ASSERT_TRUE(denied.error().as<Failure>());
    EXPECT_EQ(denied.error().as<Failure>()->reason, "denied");
    EXPECT_FALSE(denied.error().as<Text>());
}

TEST_F(XpcLink, AsynchronousSendCallsTheHandlerOnce) {
    std::promise<std::expected<Text, XpcError>> done;
    client().send(echoRoute, Text{"later"}, [&](std::expected<Text, XpcError> r) { done.set_value(std::move(r)); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get()->text, "echo later");
}

TEST_F(XpcLink, AsynchronousSendWritesWhatTheSocketCannotTakeAtOnceOnItsThread) {
    // Far more than a socket buffer holds: the caller writes what fits, the sending thread the rest.
    const std::string large(4 * 1024 * 1024, 'x');
    std::promise<std::expected<Text, XpcError>> done;
    client().send(echoRoute, Text{large}, [&](std::expected<Text, XpcError> r) { done.set_value(std::move(r)); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto reply = future.get();
    ASSERT_TRUE(reply) << describe(reply.error());
    EXPECT_EQ(reply->text, "echo " + large);
}

TEST(XpcClientQueue, AsynchronousSendToAFullListenQueueReturnsAtOnceAndConnectsOnItsThread) {
    const std::string path = plix::testing::makeTempDir("xpc-queue") + "/s.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    // Connections nobody accepts fill the queue until a connect that must not wait finds it full.
    std::vector<int> fillers;
    for (bool full = false; !full && fillers.size() < 8;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        full = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno == EAGAIN;
        fillers.push_back(fd);
    }
    ASSERT_LT(fillers.size(), 8u) << "the listen queue never filled";

    const XpcClient queued(ClientOptions{path, getuid(), 10000});
    std::promise<std::expected<Text, XpcError>> done;
    auto answered = done.get_future();
    queued.send(echoRoute, Text{"waited"}, [&](std::expected<Text, XpcError> r) { done.set_value(std::move(r)); });
    // Back before anything was accepted: a send that waited on the connect would only return with its failure.
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // The server takes its connections in order; the request arrives on the last one.
    std::optional<std::string> frame;
    int served = -1;
    for (std::size_t i = 0; i <= fillers.size() && !frame; ++i) {
        served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(served, 0);
        if (i < fillers.size() - 1) {
            ::close(served);
            continue;
        }
        auto read = readFrame(served, kDefaultMaxMessageSize, 10000);
        if (read)
            frame = *read;
        else
            ::close(served);
    }
    ASSERT_TRUE(frame);
    auto request = decodeRequest(*frame);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->route.name, "echo");
    ASSERT_TRUE(writeFrame(served, encodeReply(request->id, Text{"echo waited"}.encode())));
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto reply = answered.get();
    ASSERT_TRUE(reply) << describe(reply.error());
    EXPECT_EQ(reply->text, "echo waited");
    ::close(served);
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST_F(XpcLink, AsynchronousSendsRunSideBySideAndReuseTheirThreads) {
    // Two sends whose handlers each wait for the other to start: they only finish when neither queues behind the other.
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    std::promise<bool> first, second;
    auto handler = [&](std::promise<bool>& done) {
        return [&](std::expected<Text, XpcError> r) {
            std::unique_lock lock(m);
            ++inside;
            cv.notify_all();
            done.set_value(r.has_value() && cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 2; }));
        };
    };
    client().send(echoRoute, Text{"a"}, handler(first));
    client().send(echoRoute, Text{"b"}, handler(second));
    EXPECT_TRUE(first.get_future().get());
    EXPECT_TRUE(second.get_future().get());

    // One send after another: the threads that ran the earlier ones run the later ones, none is started per send
    // (the kernel's thread numbers are not reused soon, as the library's thread ids may be). Under load a send can
    // come before the thread of the one before it is back among the idle ones, so a few more than the pool's idle
    // threads may run them; a thread per send would be a hundred.
    std::set<pid_t> threads;
    for (int i = 0; i < 100; ++i) {
        std::promise<pid_t> ran;
        client().send(echoRoute, Text{"next"}, [&](std::expected<Text, XpcError>) { ran.set_value(::gettid()); });
        threads.insert(ran.get_future().get());
    }
    EXPECT_LE(threads.size(), 25u);
}

TEST_F(XpcLink, UnknownRouteMismatchAndUndecodableBodyRunNoHandler) {
    struct Case {
        RouteDeclaration route;
        Value body;
        XpcErrorKind kind;
    };
    const Case cases[] = {
        {{"nothing", "Text", "Text"}, Value{{"text", "x"}}, XpcErrorKind::unknownRoute},
        {{"echo", "Other", "Text"}, Value{{"text", "x"}}, XpcErrorKind::routeMismatch},
        {{"echo", "Text", "Other"}, Value{{"text", "x"}}, XpcErrorKind::routeMismatch},
        {{"echo", "Text", "Text"}, Value{{"text", 5}}, XpcErrorKind::decoding},
        {{"echo", "Text", "Text"}, Value::array(), XpcErrorKind::decoding},
    };
    for (const auto& c : cases) {
        auto result = client().request(c.route, c.body);
        ASSERT_FALSE(result) << c.route.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.route.name << " " << c.body.dump();
    }
    EXPECT_EQ(handled, 0);
}

TEST_F(XpcLink, RefusedClientGetsARefusalAndReachesNoRoute) {
    refuseAll = true;
    auto result = client().send(echoRoute, Text{"x"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, XpcErrorKind::refused);
    EXPECT_EQ(handled, 0);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().description.find("not wanted"), std::string::npos);
}

TEST_F(XpcLink, ServerOfAnotherUserIsNotTrusted) {
    XpcClient wary(ClientOptions{socketPath, getuid() + 1, 10000});
    auto result = wary.send(echoRoute, Text{"x"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, XpcErrorKind::serverNotTrusted);
    EXPECT_EQ(handled, 0);
}

TEST_F(XpcLink, MalformedFrameGetsAnErrorAndTheConnectionServesOn) {
    int fd = rawConnection();
    ASSERT_TRUE(writeFrame(fd, "{not json"));
    auto reply = decodeReply(*readFrame(fd, kDefaultMaxMessageSize, 10000));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result.error().kind, XpcErrorKind::decoding);

    Request good{7, echoRoute.declaration(), Text{"again"}.encode()};
    ASSERT_TRUE(writeFrame(fd, encodeRequest(good)));
    reply = decodeReply(*readFrame(fd, kDefaultMaxMessageSize, 10000));
    ASSERT_TRUE(reply && reply->result);
    EXPECT_EQ(reply->id, 7);
    EXPECT_EQ(Text::decode(*reply->result)->text, "echo again");
    ::close(fd);
}

TEST_F(XpcLink, OversizedFrameIsAnsweredThenClosedAndTheServerKeepsServing) {
    int fd = rawConnection();
    const unsigned char header[4] = {0x7f, 0xff, 0xff, 0xff};
    ASSERT_EQ(::send(fd, header, 4, MSG_NOSIGNAL), 4);
    auto reply = decodeReply(*readFrame(fd, kDefaultMaxMessageSize, 10000));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result.error().kind, XpcErrorKind::messageTooLarge);
    EXPECT_EQ(readFrame(fd, kDefaultMaxMessageSize, 10000).error(), FrameError::closed);
    ::close(fd);

    EXPECT_EQ(client().send(echoRoute, Text{"still here"})->text, "echo still here");
}

TEST_F(XpcLink, ClientRefusesToSendAnOversizedMessage) {
    XpcClient small(ClientOptions{socketPath, getuid(), 10000, 64});
    auto result = small.send(echoRoute, Text{std::string(100, 'x')});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, XpcErrorKind::messageTooLarge);
    EXPECT_EQ(handled, 0);
}

TEST_F(XpcLink, NoServerIsAConnectionError) {
    XpcClient nowhere(ClientOptions{socketPath + ".missing", getuid(), 1000});
    EXPECT_EQ(nowhere.send(echoRoute, Text{"x"}).error().kind, XpcErrorKind::connectionInvalid);
}

TEST_F(XpcLink, RequestsOnOneConnectionRunAtTheSameTime) {
    // Two requests on one connection: the first handler waits for the second to start, which only works when
    // handlers do not queue behind each other.
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    const Route<Text, Text, Failure> waitRoute{"wait"};
    server->registerRoute(waitRoute, [&](const Text& t, const PeerCredentials&) -> std::expected<Text, HandlerError> {
        std::unique_lock lock(m);
        ++inside;
        cv.notify_all();
        bool both = cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 2; });
        return Text{both ? t.text : "alone"};
    });
    int fd = rawConnection();
    ASSERT_TRUE(writeFrame(fd, encodeRequest({1, waitRoute.declaration(), Text{"a"}.encode()})));
    ASSERT_TRUE(writeFrame(fd, encodeRequest({2, waitRoute.declaration(), Text{"b"}.encode()})));
    std::map<std::int64_t, std::string> answers;
    for (int i = 0; i < 2; ++i) {
        auto reply = decodeReply(*readFrame(fd, kDefaultMaxMessageSize, 20000));
        ASSERT_TRUE(reply && reply->result && reply->id);
        answers[*reply->id] = Text::decode(*reply->result)->text;
    }
    EXPECT_EQ(answers[1], "a");
    EXPECT_EQ(answers[2], "b");
    ::close(fd);
}

TEST_F(XpcLink, DeeplyNestedFrameIsRefusedWhileParsingAndTheServerServesOn) {
    const std::size_t depth = 100000;
    const std::string deep = R"({"id":3,"route":"echo","message":"Text","reply":"Text","body":{"text":)" +
                             std::string(depth, '[') + std::string(depth, ']') + "}}";
    int fd = rawConnection();
    ASSERT_TRUE(writeFrame(fd, deep));
    auto reply = decodeReply(*readFrame(fd, kDefaultMaxMessageSize, 10000));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result.error().kind, XpcErrorKind::decoding);
    ::close(fd);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(client().send(echoRoute, Text{"still here"})->text, "echo still here");

    // Within the bound, nesting parses as before.
    EXPECT_FALSE(parseBounded(std::string(64, '[') + std::string(64, ']')).is_discarded());
    EXPECT_TRUE(parseBounded(std::string(65, '[') + std::string(65, ']')).is_discarded());
    EXPECT_TRUE(parseBounded(std::string(depth, '{')).is_discarded());
}

TEST_F(XpcLink, SilentClientsAreClosedAndOneUserCannotTakeEveryPlace) {
    ServerOptions options;
    options.maxConnectionsPerUser = 3;
    options.firstFrameTimeoutMilliseconds = 300;
    startServer(options);
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(rawConnection());
    // The user's places are taken: a fourth connection is closed unread, and reported.
    int extra = rawConnection();
    EXPECT_EQ(readFrame(extra, kDefaultMaxMessageSize, 10000).error(), FrameError::closed);
    ::close(extra);
    // Without a first request in time, the silent ones are closed and their places come free.
    for (int fd : silent) {
        EXPECT_EQ(readFrame(fd, kDefaultMaxMessageSize, 10000).error(), FrameError::closed);
        ::close(fd);
    }
    auto reply = client().send(echoRoute, Text{"served"});
    ASSERT_TRUE(reply) << describe(reply.error());
    EXPECT_EQ(reply->text, "echo served");
    std::lock_guard lock(mutex);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const XpcError& e) {
        return e.description.find("too many connections") != std::string::npos;
    }));
}

TEST_F(XpcLink, ALargeAnnouncedFrameTakesOnlyTheMemoryOfWhatArrives) {
    // Twelve connections announcing 16 MiB each, with a few bytes sent: the server holds what arrived.
    auto resident = [] {
        const std::string status = plix::testing::readFile("/proc/self/status");
        const auto at = status.find("VmRSS:");
        return std::stol(status.substr(at + 6));
    };
    const long before = resident();
    std::vector<int> fds;
    for (int i = 0; i < 12; ++i) {
        int fd = rawConnection();
        const unsigned char header[] = {0x00, 0xff, 0xff, 0xff, '{', '"'};
        ASSERT_EQ(::send(fd, header, sizeof header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof header));
        fds.push_back(fd);
    }
    // A request after them is served, so the server has read every header by now.
    ASSERT_TRUE(client().send(echoRoute, Text{"after"}));
    EXPECT_LT(resident() - before, 64 * 1024) << "kB grown";
    for (int fd : fds) ::close(fd);
}

TEST_F(XpcLink, RefusedConnectionsAreReportedAtABoundedRate) {
    ServerOptions options;
    options.refusalReportsPerWindow = 3;
    options.refusalWindow = std::chrono::milliseconds(200);
    startServer(options);
    refuseAll = true;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(client().send(echoRoute, Text{"x"}).error().kind, XpcErrorKind::refused);
    auto reports = [&] {
        std::lock_guard lock(mutex);
        return errors;
    };
    EXPECT_EQ(reports().size(), 3u);
    // After the window the count of the silent ones comes with the next report.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(client().send(echoRoute, Text{"x"}).error().kind, XpcErrorKind::refused);
    const auto later = reports();
    ASSERT_EQ(later.size(), 5u);
    EXPECT_EQ(later[3].description, "47 more connections were refused without a report");
    EXPECT_NE(later[4].description.find("not wanted"), std::string::npos);
}

// Thousands of pipelined requests whose handlers block: the handlers that run at once are bounded by the pool or
// by each connection's share, and so are the threads; once released, every request is answered.
TEST_F(XpcLink, APipelinedFloodRunsOnABoundedNumberOfThreads) {
    struct Case {
        std::size_t handlerThreads, perConnection, expectedRunning;
    };
    constexpr int connections = 3, perConnectionRequests = 1000;
    for (const Case c : {Case{5, 100, 5}, Case{64, 4, 12}}) {
        ServerOptions options;
        options.handlerThreads = c.handlerThreads;
        options.maxRequestsInFlightPerConnection = c.perConnection;
        startServer(options);
        std::mutex m;
        std::condition_variable cv;
        std::size_t running = 0, peak = 0;
        bool released = false;
        const Route<Text, Text, Failure> holdRoute{"hold"};
        server->registerRoute(holdRoute,
                              [&](const Text& t, const PeerCredentials&) -> std::expected<Text, HandlerError> {
                                  std::unique_lock lock(m);
                                  peak = std::max(peak, ++running);
                                  cv.notify_all();
                                  cv.wait(lock, [&] { return released; });
                                  --running;
                                  return t;
                              });
        const std::size_t before = threadCount();
        std::vector<int> fds;
        std::vector<std::thread> clients;
        std::atomic<int> answered{0};
        for (int k = 0; k < connections; ++k) {
            const int fd = rawConnection();
            fds.push_back(fd);
            // The writes block while the server leaves the requests unread, so each side has a thread.
            clients.emplace_back([fd, k, &holdRoute] {
                for (int i = 0; i < perConnectionRequests; ++i)
                    if (!writeFrame(fd, encodeRequest({k * perConnectionRequests + i, holdRoute.declaration(),
                                                       Text{"x"}.encode()})))
                        return;
            });
            clients.emplace_back([fd, &answered] {
                for (int i = 0; i < perConnectionRequests; ++i) {
                    if (!readFrame(fd, kDefaultMaxMessageSize, 30000)) return;
                    ++answered;
                }
            });
        }
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return running >= c.expectedRunning; }));
        }
        // A request on another connection is answered meanwhile when the pool has room (on a worker and a reader of
        // its own); the flood's readers have had that long to read on.
        const bool roomLeft = c.handlerThreads > c.expectedRunning;
        if (roomLeft) {
            ASSERT_TRUE(client().send(echoRoute, Text{"meanwhile"}));
        }
        const std::size_t during = threadCount();
        {
            std::lock_guard lock(m);
            EXPECT_EQ(running, c.expectedRunning);
            released = true;
        }
        cv.notify_all();
        for (auto& t : clients) t.join();
        for (int fd : fds) ::close(fd);
        EXPECT_EQ(answered, connections * perConnectionRequests);
        EXPECT_EQ(peak, c.expectedRunning);
        // The test's own two threads per connection, a reader per connection, and the pool.
        EXPECT_LE(during, before + 3 * connections + c.expectedRunning + (roomLeft ? 2 : 0)) << c.handlerThreads;
    }
}

TEST_F(XpcLink, RequestsShareOneKeptConnectionCheckedOnceAndEachGetsItsOwnReply) {
    for (int i = 0; i < 20; ++i) {
        auto reply = client().send(echoRoute, Text{std::to_string(i)});
        ASSERT_TRUE(reply) << describe(reply.error());
        EXPECT_EQ(reply->text, "echo " + std::to_string(i));
    }
    EXPECT_EQ(checked, 1) << "every request on the one connection";

    // Side by side, synchronous and asynchronous, with replies in another order than the requests: the handler
    // of each holds its reply back by the number it was sent. (Fewer at once than the server lets one user
    // connect: those beyond the kept connection's room take connections of their own.)
    const Route<Text, Text, Failure> slowRoute{"slow"};
    server->registerRoute(slowRoute, [](const Text& t, const PeerCredentials&) -> std::expected<Text, HandlerError> {
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (6 - std::stoi(t.text) % 6)));
        return Text{"slow " + t.text};
    });
    std::vector<std::thread> senders;
    std::mutex m;
    std::map<int, std::string> answers;
    std::vector<std::promise<void>> asynchronous(6);
    for (int i = 0; i < 6; ++i) {
        senders.emplace_back([&, i] {
            auto reply = client().send(slowRoute, Text{std::to_string(i)});
            std::lock_guard lock(m);
            answers[i] = reply ? reply->text : describe(reply.error());
        });
        client().send(slowRoute, Text{std::to_string(100 + i)}, [&, i](std::expected<Text, XpcError> reply) {
            {
                std::lock_guard lock(m);
                answers[100 + i] = reply ? reply->text : describe(reply.error());
            }
            asynchronous[i].set_value();
        });
    }
    for (auto& t : senders) t.join();
    for (auto& done : asynchronous)
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answers.size(), 12u);
    for (const auto& [i, answer] : answers) EXPECT_EQ(answer, "slow " + std::to_string(i));
    EXPECT_TRUE(errors.empty());
    // Once they are all answered, the next requests are back on the one kept connection.
    const int connections = checked;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client().send(echoRoute, Text{"again"}));
    EXPECT_EQ(checked, connections);
}

TEST_F(XpcLink, AServerThatWentAwayIsConnectedToAgainAndItsRefusalStillArrives) {
    followsARestartedServerAndItsRefusal([&](const std::string& text) { return client().send(echoRoute, Text{text}); });
}

TEST_F(XpcLink, RequestsThatWaitLongLeaveTheKeptConnectionToOthersAndALateReplyIsDropped) {
    // Three requests held in their handlers take the kept connection's room: a fourth goes on a connection of its
    // own and is answered while they wait.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int holding = 0;
    const Route<Text, Text, Failure> holdRoute{"hold"};
    server->registerRoute(holdRoute, [&](const Text& t, const PeerCredentials&) -> std::expected<Text, HandlerError> {
        std::unique_lock lock(m);
        ++holding;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        return Text{"held " + t.text};
    });
    std::vector<std::future<std::expected<Text, XpcError>>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::async(std::launch::async,
                                  [this, holdRoute, i] { return client().send(holdRoute, Text{std::to_string(i)}); }));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return holding == 3; }));
    }
    const int connectionsBefore = checked;
    auto meanwhile = client().send(echoRoute, Text{"meanwhile"});
    ASSERT_TRUE(meanwhile) << describe(meanwhile.error());
    EXPECT_EQ(meanwhile->text, "echo meanwhile");
    EXPECT_EQ(checked, connectionsBefore + 1);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    for (int i = 0; i < 3; ++i) {
        auto reply = held[i].get();
        ASSERT_TRUE(reply) << describe(reply.error());
        EXPECT_EQ(reply->text, "held " + std::to_string(i));
    }

    // A request that gives up waiting: its reply comes later and goes to nobody; the next request gets its own.
    const Route<Text, Text, Failure> lateRoute{"late"};
    server->registerRoute(lateRoute, [](const Text& t, const PeerCredentials&) -> std::expected<Text, HandlerError> {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return Text{"late " + t.text};
    });
    const XpcClient impatient(ClientOptions{socketPath, getuid(), 200});
    auto gaveUp = impatient.send(lateRoute, Text{"x"});
    ASSERT_FALSE(gaveUp);
    EXPECT_EQ(gaveUp.error().kind, XpcErrorKind::timedOut);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    auto next = client().send(echoRoute, Text{"next"});
    ASSERT_TRUE(next) << describe(next.error());
    EXPECT_EQ(next->text, "echo next");
}

TEST_F(XpcLink, AKeptConnectionIsCheckedAgainOnceWhatTheCheckReadHasChanged) {
    const std::string path = plix::testing::makeTempDir("xpc-epoch") + "/s.sock";
    auto fd = listenOnPath(path);
    ASSERT_TRUE(fd);
    std::atomic<int> checks{0};
    std::atomic<bool> refuse{false};
    std::atomic<std::uint64_t> epoch{1};
    std::atomic<bool> told{true};  // whether the epoch can be told at all
    XpcServer watched(*fd, [&](const PeerCredentials&) -> std::expected<void, std::string> {
        ++checks;
        if (refuse) return std::unexpected("the record no longer names this client");
        return {};
    });
    watched.setCheckEpoch([&]() -> std::optional<std::uint64_t> {
        if (!told) return std::nullopt;
        return epoch.load();
    });
    watched.registerRoute(echoRoute, [](const Text& m, const PeerCredentials&) -> std::expected<Text, HandlerError> {
        return Text{"watched " + m.text};
    });
    watched.start();
    const XpcClient kept(ClientOptions{path, getuid(), 10000});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(kept.send(echoRoute, Text{"a"}));
    EXPECT_EQ(checks, 1) << "nothing changed: checked when accepted only";

    // A change the check must see: the very next request is refused before its route runs, and so is the
    // connection that follows.
    refuse = true;
    ++epoch;
    for (int i = 0; i < 2; ++i) {
        auto refused = kept.send(echoRoute, Text{"b"});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, XpcErrorKind::refused) << describe(refused.error());
    }
    refuse = false;
    ++epoch;
    ASSERT_TRUE(kept.send(echoRoute, Text{"c"}));
    const int afterChange = checks;
    ASSERT_TRUE(kept.send(echoRoute, Text{"d"}));
    EXPECT_EQ(checks, afterChange);

    // An epoch that cannot be told: every request is checked.
    told = false;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(kept.send(echoRoute, Text{"e"}));
    EXPECT_EQ(checks, afterChange + 3);
    watched.stop();
}

namespace {

// Sends asynchronously and waits for the handler, which must run once on a thread other than the caller's.
std::expected<Text, XpcError> sentAsynchronously(const XpcClient& client, const Route<Text, Text, Failure>& route,
                                                 const std::string& text) {
    std::promise<std::pair<std::expected<Text, XpcError>, pid_t>> done;
    auto answered = done.get_future();
    client.send(route, Text{text}, [&](std::expected<Text, XpcError> r) {
        done.set_value({std::move(r), ::gettid()});
    });
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return std::unexpected(XpcError{XpcErrorKind::timedOut, "the handler never ran", {}});
    auto [reply, thread] = answered.get();
    EXPECT_NE(thread, ::gettid()) << "the handler ran on the caller's stack";
    return reply;
}

}  // namespace

TEST_F(XpcLink, AsynchronousRepliesReachTheirHandlersWhateverTheOtherHandlersDo) {
    // One after another on the kept connection: checked once, each its own reply.
    for (int i = 0; i < 20; ++i) {
        auto reply = sentAsynchronously(client(), echoRoute, std::to_string(i));
        ASSERT_TRUE(reply) << describe(reply.error());
        EXPECT_EQ(reply->text, "echo " + std::to_string(i));
    }
    EXPECT_EQ(checked, 1);

    // A handler that waits for the reply of a request it sends itself: the thread that took its reply is busy in
    // it, so another has to read for the second.
    std::promise<std::expected<Text, XpcError>> nested;
    client().send(echoRoute, Text{"outer"}, [&](std::expected<Text, XpcError> outer) {
        if (!outer) return nested.set_value(std::move(outer));
        nested.set_value(sentAsynchronously(client(), echoRoute, "inner of " + outer->text));
    });
    auto inner = nested.get_future();
    ASSERT_EQ(inner.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto innerReply = inner.get();
    ASSERT_TRUE(innerReply) << describe(innerReply.error());
    EXPECT_EQ(innerReply->text, "echo inner of echo outer");

    // A request that runs out of time gets the time-out while the server still works on it; its late reply goes
    // to nobody, and the next request on the connection gets its own.
    const Route<Text, Text, Failure> lateRoute{"late"};
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    server->registerRoute(lateRoute, [&](const Text& t, const PeerCredentials&) -> std::expected<Text, HandlerError> {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        return Text{"late " + t.text};
    });
    const XpcClient impatient(ClientOptions{socketPath, getuid(), 200});
    auto gaveUp = sentAsynchronously(impatient, lateRoute, "x");
    ASSERT_FALSE(gaveUp);
    EXPECT_EQ(gaveUp.error().kind, XpcErrorKind::timedOut);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    for (const char* text : {"next", "after"}) {
        auto reply = sentAsynchronously(client(), echoRoute, text);
        ASSERT_TRUE(reply) << describe(reply.error());
        EXPECT_EQ(reply->text, std::string("echo ") + text);
    }
    EXPECT_EQ(checked, 1) << "every request on the one kept connection";
}

TEST_F(XpcLink, AsynchronousSendsFollowARestartedServerAndGetItsRefusal) {
    followsARestartedServerAndItsRefusal(
        [&](const std::string& text) { return sentAsynchronously(client(), echoRoute, text); });
}
