// One message to the 20 widgets of a site, one of which has stopped reading: through a Studio session's fan-out on
// the orchestrator's queue, against the same writes on the bare sockets from the benchmark's thread. Each round
// ends when the 19 reading widgets have the message; printed as a ratio to the bare writes of the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <future>
#include <mutex>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/DevtoolsSession.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/StudioBench.h"
#include "tests/support/LoopbackPort.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Json = platform::json::Value;
using Stream = websocket::stream<asio::ip::tcp::socket>;

constexpr int widgetCount = 20;

// clients[i] and sockets[i] are the two ends of one connection, so the last entry of both lists
// belongs to the widget that never reads.
struct Widgets {
    std::vector<std::unique_ptr<Stream>> clients;  // the last one never reads
    QList<platform::http::WebSocketPtr> sockets;  // the server's side, in the same order
};

// Guards the list through which the server's callback hands new sockets to openWidgets.
std::mutex connectedLock;
QList<platform::http::WebSocketPtr> connected;

// Opens the widgets one by one and waits for the server's end of each before the next, which keeps
// both lists in the same order. The shared list must be empty at the start, as its size is
// compared with i + 1.
Widgets openWidgets(asio::io_context& ioc, std::uint16_t port) {
    Widgets widgets;
    for (int i = 0; i < widgetCount; ++i) {
        auto ws = std::make_unique<Stream>(ioc);
        // Opened apart from connect so that the small receive buffer below is in place before the
        // connection is made; unread messages then back up to the server sooner.
        ws->next_layer().open(asio::ip::tcp::v4());
        if (i == widgetCount - 1) {
            int size = 4096;
            ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        ws->handshake("127.0.0.1", "/ai/ws");
        // The client's handshake can return before the callback has added the socket. The guard is
        // released on each pass, so the callback can get the lock.
        for (;;) {
            std::lock_guard guard(connectedLock);
            if (connected.size() == i + 1) break;
        }
        widgets.clients.push_back(std::move(ws));
    }
    std::lock_guard guard(connectedLock);
    // Leaves the shared list empty for the next call, which counts from one again.
    widgets.sockets = std::exchange(connected, {});
    for (const auto& socket : widgets.sockets) plix::setSocketSendTimeout(10, *socket);
    return widgets;
}

// Takes the 19 reading clients in turn and drops messages until the one with this sequence, so it
// returns when the slowest has it. A failed read throws.
void readAll(Widgets& widgets, std::uint64_t sequence) {
    for (int i = 0; i < widgetCount - 1; ++i)
        for (;;) {
            beast::flat_buffer buffer;
            widgets.clients[i]->read(buffer);
            const Json message = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            // A message without a sequence counts as 0, which matches no round since the rounds
            // start at 1.
            if (message.is_object() && message.value("sequence", 0u) == sequence) break;
        }
}

Json message(std::uint64_t sequence) {
    static const std::string body(1024, 'm');
    return Json{{"type", "chat.message"}, {"sequence", sequence}, {"text", body}};
}

std::shared_ptr<plix::DevtoolsOrchestrator> host;
std::shared_ptr<plix::DevtoolsSession> session;
// Separate connections for the two benchmarks, so that what piles up at one stalled widget does
// not weigh on the other's writes.
Widgets sessionWidgets, bareWidgets;

void SessionFanOut(benchmark::State& state) {
    // The library may call the function several times, and each call starts at 1 again. That is
    // unambiguous because a round ends only when the 19 clients have read its message.
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        const Json sent = message(++sequence);
        // The session is used on the orchestrator's queue; the message is copied into the task, so
        // the task does not depend on the loop's local.
        host->queue().async([sent] { session->sendJSON(sent); });
        readAll(sessionWidgets, sequence);
    }
}
BENCHMARK(SessionFanOut)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BareWrites(benchmark::State& state) {
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        // Turned into text once per round, inside the measured time, and then written to the 20
        // sockets.
        const QString text = QString::fromStdString(message(++sequence).dump());
        // The result is dropped because the round is decided by what the 19 clients read, whatever
        // becomes of the write to the stalled one.
        for (const auto& socket : bareWidgets.sockets) (void)plix::writeWebSocketTextFrame(text, *socket);
        readAll(bareWidgets, sequence);
    }
}
BENCHMARK(BareWrites)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = plixbench::useStudioBenchHome("fanout");
    QCoreApplication application(argc, argv);
    plix::setDevtoolsSwitchCacheForTesting(false);

    platform::http::HttpServer server;
    const std::uint16_t port =
        plixbench::serveWidgetSockets(server, 64u << 20, [](const platform::http::WebSocketPtr& socket) {
            std::lock_guard guard(connectedLock);
            connected.append(socket);
        });

    plix::DevtoolsOrchestrator::Options options;
    options.port = plix::testing::freeLoopbackPort();
    // No sidecar takes part here, so the host is told that nothing was sent.
    options.sendToSidecar = [](const Json&) { return false; };
    options.makeSession = plix::makeDevtoolsSession;
    host = plix::DevtoolsOrchestrator::create(std::move(options));
    // Waits for the queue, so the session is set before the code below uses it.
    host->queue().syncFor(
        [] { session = std::dynamic_pointer_cast<plix::DevtoolsSession>(host->sessionForSite("shop")); },
        std::chrono::seconds(10));
    // Never run: the clients use blocking calls only, which need no event loop.
    asio::io_context ioc;
    sessionWidgets = openWidgets(ioc, port);
    bareWidgets = openWidgets(ioc, port);
    // Set on the queue before the first sendJSON is queued there, so the first round already
    // reaches the 20 widgets.
    host->queue().syncFor([] { session->subscribers = sessionWidgets.sockets; }, std::chrono::seconds(10));

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.times.find("SessionFanOut/real_time"),
               bare = reporter.times.find("BareWrites/real_time");
    // Guards against a benchmark left out by a filter and against division by zero; 90 µs against
    // 60 µs prints 1.50x.
    if (ours != reporter.times.end() && bare != reporter.times.end() && bare->second > 0)
        std::printf("SessionFanOut / BareWrites: %.2fx real time (%s)\n", ours->second / bare->second,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    // _Exit runs no destructors of the globals above and need not flush stdio, so the ratio has to
    // be flushed first.
    std::fflush(stdout);
    std::_Exit(0);
}
