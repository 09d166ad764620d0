// One sidecar message's way to a site's browser widget: injected into the devtools sidecar companion, read by the
// sidecar client, dispatched on the orchestrator's queue to the session of its worktree and written to the widget's
// socket, while another site's browser has stopped reading and is fed a stream of messages of its own. Against a
// bare Beast WebSocket relay that reads the companion's message and writes it to the widget; printed as a ratio to
// the relay from the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <future>
#include <thread>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/tests/QuietSession.h"
#include "bench/support/RatioReporter.h"
#include "companions/devtools-sidecar/DevtoolsSidecar.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using Json = platform::json::Value;
using Stream = websocket::stream<asio::ip::tcp::socket>;

const std::string token = "bench";
int sidecarPort = 0;

// A session that relays the messages of its worktree to its browsers and does nothing else.
class RelaySession : public plix::QuietSession {
public:
    using QuietSession::QuietSession;
    Json makeSiteInfoMessage() override { return {{"type", "site.info"}}; }
    void handleSidecarMessage(const Json& message) override { sendJSON(message); }
};

void inject(asio::io_context& ioc, const Json& events) {
    beast::tcp_stream stream(ioc);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::uint16_t(sidecarPort)));
    http::request<http::string_body> request{http::verb::post, "/test/events?token=" + token, 11};
    request.set(http::field::host, "127.0.0.1");
    request.body() = events.dump();
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
}

std::unique_ptr<Stream> openWidget(asio::io_context& ioc, std::uint16_t port, const std::string& target, bool stalled) {
    auto ws = std::make_unique<Stream>(ioc);
    ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    if (stalled) {
        int size = 4096;
        ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ws->handshake("127.0.0.1", target);
    return ws;
}

// Measures one message: injected, then read by the widget.
void roundTrip(benchmark::State& state, Stream& widget, const std::string& worktree) {
    asio::io_context ioc;
    const std::string noise(16 * 1024, 'n');
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        // The stalled site's browser gets its own traffic on every round.
        inject(ioc, Json::array({{{"type", "noise"}, {"worktreeId", "wt-stalled"}, {"data", noise}},
                                 {{"type", "ping"}, {"worktreeId", worktree}, {"sequence", ++sequence}}}));
        for (;;) {
            beast::flat_buffer buffer;
            widget.read(buffer);
            const Json message = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            if (message.is_object() && message.value("type", "") == "ping" && message.value("sequence", 0u) == sequence)
                break;
        }
    }
}

std::shared_ptr<plix::DevtoolsOrchestrator> host;
std::unique_ptr<Stream> hostWidget, hostStalled;

void OrchestratorPath(benchmark::State& state) { roundTrip(state, *hostWidget, "wt-shop"); }
BENCHMARK(OrchestratorPath)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::unique_ptr<Stream> relayWidget;
void BareRelay(benchmark::State& state) { roundTrip(state, *relayWidget, "wt-shop"); }
BENCHMARK(BareRelay)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = QDir::tempPath().toStdString() + "/plix-bench-relay-" + std::to_string(::getpid());
    QDir().mkpath(QString::fromStdString(folder));
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
    QCoreApplication application(argc, argv);
    plix::setDevtoolsSwitchCacheForTesting(true);

    devtools::SidecarOptions options;
    options.port = 0;
    options.token = token;
    options.dataFolder = folder + "/sidecar";
    devtools::DevtoolsSidecar sidecar(options);
    sidecarPort = *sidecar.start();

    // The widgets' server: each socket handed to the orchestrator (or to the relay) by its site.
    platform::http::HttpServer widgets;
    std::promise<platform::http::WebSocketPtr> relayTarget;
    bool relayTargetSet = false;
    widgets.router().add("GET", "/ai/ws", [&](platform::http::Request& request) {
        const std::string site = request.queryValue("site") ? *request.queryValue("site") : std::string();
        auto handlers = std::make_shared<platform::http::WebSocketHandlers>();
        handlers->sendQueueLimit = 1u << 30;
        handlers->connected = [&, site](const platform::http::WebSocketPtr& socket) {
            if (site == "relay") {
                if (!relayTargetSet) relayTarget.set_value(socket);
                relayTargetSet = true;
                return;
            }
            host->attachBrowser(socket, QString::fromStdString(site), plix::StudioPower::window);
        };
        handlers->disconnected = [&](const platform::http::WebSocketPtr& socket) { host->detachBrowser(socket); };
        platform::http::Response response;
        response.upgrade = handlers;
        return response;
    });
    const std::uint16_t widgetPort = [&] {
        (void)widgets.start(0);
        return *widgets.boundPort();
    }();

    plix::DevtoolsOrchestrator::Options hostOptions;
    hostOptions.port = sidecarPort;
    hostOptions.token = QString::fromStdString(token);
    hostOptions.makeSession = [](const QString& key, std::weak_ptr<plix::DevtoolsOrchestrator>) {
        auto session = std::make_shared<RelaySession>(key);
        session->worktreeId = "wt-" + key;
        return session;
    };
    host = plix::DevtoolsOrchestrator::create(std::move(hostOptions));
    asio::io_context ioc;
    hostStalled = openWidget(ioc, widgetPort, "/ai/ws?site=stalled.test", true);
    hostWidget = openWidget(ioc, widgetPort, "/ai/ws?site=shop.test", false);
    while (host->client().status().kind != plix::DevtoolsClient::ConnectionStatus::Kind::open)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The bare relay: a Beast client of the companion writing every message it reads to one widget socket.
    relayWidget = openWidget(ioc, widgetPort, "/ai/ws?site=relay", false);
    platform::http::WebSocketPtr relayOut = relayTarget.get_future().get();
    std::thread relay([&] {
        asio::io_context relayContext;
        Stream in(relayContext);
        in.next_layer().connect({asio::ip::make_address("127.0.0.1"), std::uint16_t(sidecarPort)});
        in.handshake("127.0.0.1", "/ws?token=" + token);
        for (;;) {
            beast::flat_buffer buffer;
            boost::system::error_code ec;
            in.read(buffer, ec);
            if (ec) return;
            const std::string text = beast::buffers_to_string(buffer.data());
            // Only the reading site's messages, as the orchestrator routes them.
            if (text.find("\"wt-shop\"") != std::string::npos) relayOut->writeText(text);
        }
    });

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.times.find("OrchestratorPath/real_time"),
               bare = reporter.times.find("BareRelay/real_time");
    if (ours != reporter.times.end() && bare != reporter.times.end() && bare->second > 0)
        std::printf("OrchestratorPath / BareRelay: %.2fx real time (%s)\n", ours->second / bare->second,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    sidecar.stop();
    relay.join();
    widgets.stop();
    std::fflush(stdout);
    std::_Exit(0);
}
