// A 4 MiB file printed in a pseudo-terminal of the devtools sidecar companion, through its WebSocket, the Studio
// host and a session's output routing to one widget; against the same bytes written to a widget's bare socket in
// chunks of the same size. Each round ends when the widget has the last line; printed as a ratio to the bare
// relay of the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <mutex>
#include <thread>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/DevtoolsSession.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/StudioBench.h"
#include "companions/devtools-sidecar/DevtoolsSidecar.h"
#include "tests/support/LoopbackPort.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Json = platform::json::Value;
using Stream = websocket::stream<asio::ip::tcp::socket>;

constexpr std::size_t fileSize = 4u << 20;
// The file's 4,194,304 bytes make exactly 256 chunks of this size.
constexpr std::size_t chunkSize = 16384;

// Guards the list through which the server's callback hands each new socket to openWidget.
std::mutex connectedLock;
QList<platform::http::WebSocketPtr> connected;

// The two ends of one connection: the benchmark reads at the client, the session or the bare relay
// writes to the socket.
struct Widget {
    std::unique_ptr<Stream> client;
    platform::http::WebSocketPtr socket;
};

// Connects one client and takes the server's end of it from the list. Calls must follow one
// another, since the first socket in the list is taken as this client's own.
Widget openWidget(asio::io_context& ioc, std::uint16_t port) {
    Widget widget;
    widget.client = std::make_unique<Stream>(ioc);
    widget.client->next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    // Raises Beast's default limit of 16 MiB for one incoming message to 64 MiB; a message over
    // the limit fails the read.
    widget.client->read_message_max(64u << 20);
    widget.client->handshake("127.0.0.1", "/ai/ws");
    // The handshake can return before the callback has added the socket, so the list is polled,
    // with the lock released between passes.
    for (;;) {
        std::lock_guard guard(connectedLock);
        if (!connected.isEmpty()) {
            widget.socket = connected.takeFirst();
            break;
        }
    }
    return widget;
}

// Until a text holding the end marker arrives.
void readUntilEnd(Widget& widget) {
    for (;;) {
        // A new buffer for each message, so the text already looked through is dropped and does
        // not grow with the output.
        beast::flat_buffer buffer;
        widget.client->read(buffer);
        if (beast::buffers_to_string(buffer.data()).find("END-2") != std::string::npos) return;
    }
}

// The same bytes fill the file that the terminal prints and the chunks of the bare relay.
QByteArray contents;
std::shared_ptr<plix::DevtoolsOrchestrator> host;
std::shared_ptr<plix::DevtoolsSession> session;
Widget sessionWidget, bareWidget;
QString filePath;

void TerminalOutput(benchmark::State& state) {
    // The shell works out $((1+1)) and prints END-2, while an echo of the typed command shows only
    // the unevaluated form. readUntilEnd therefore cannot take the echo for the end of the output.
    // The newline makes the shell run the line.
    const std::string command = "cat '" + filePath.toStdString() + "'; echo END-$((1+1))\n";
    for (auto _ : state) {
        // The command is copied into the task, which runs on the orchestrator's queue; the output
        // comes back to sessionWidget as the session's subscriber.
        host->queue().async([command] {
            session->handleBrowserMessage(Json{{"type", "term.write"}, {"terminalId", "bench"}, {"data", command}},
                                          nullptr);
        });
        readUntilEnd(sessionWidget);
    }
    // Counts the file's bytes only, without the JSON around them or the marker, so the throughput
    // figures of the two benchmarks compare.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fileSize));
}
BENCHMARK(TerminalOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BareRelay(benchmark::State& state) {
    for (auto _ : state) {
        // Wrapping each chunk in JSON is part of the measured time; only the transport through
        // terminal, sidecar and session is left out.
        for (qsizetype at = 0; at < contents.size(); at += chunkSize)
            (void)plix::writeWebSocketTextFrame(
                QString::fromStdString(
                    Json{{"type", "term.data"}, {"data", contents.mid(at, chunkSize).toStdString()}}.dump()),
                *bareWidget.socket);
        (void)plix::writeWebSocketTextFrame(QStringLiteral(R"({"type":"term.data","data":"END-2"})"),
                                            *bareWidget.socket);
        // Reading starts only after the last write has returned, on the same thread, so the
        // connection has to take the whole 4 MiB and its JSON before anything is read. Keep this
        // in mind when raising fileSize.
        readUntilEnd(bareWidget);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fileSize));
}
BENCHMARK(BareRelay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = plixbench::useStudioBenchHome("terminal");
    QDir().mkpath(QString::fromStdString(folder + "/shop"));
    QCoreApplication application(argc, argv);
    plix::setDevtoolsSwitchCacheForTesting(true);

    // Printable lines, as a build log would be.
    QByteArray line(99, 'x');
    // Lines of 100 bytes: 41,944 of them pass the size and are cut to 4,194,304 bytes, which
    // leaves four characters without a newline at the end. The marker then follows on that same
    // line, which is fine for a search within the text.
    line += '\n';
    while (std::size_t(contents.size()) < fileSize) contents += line;
    contents.truncate(qsizetype(fileSize));
    filePath = QString::fromStdString(folder) + "/output.log";
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) return 1;
    // Closing writes out what is still buffered, before a shell reads the file by its path.
    file.close();
    const QString repository = QString::fromStdString(folder) + "/shop";
    QProcess::execute("git", {"-C", repository, "init", "-q"});
    // The identity is given on the command line, so the commit does not depend on the user's git
    // configuration; --allow-empty is needed as the repository has no files.
    QProcess::execute("git", {"-C", repository, "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q",
                              "--allow-empty", "-m", "one"});

    devtools::SidecarOptions sidecarOptions;
    // Port 0 lets the system pick a free one; start() gives back the port that the host connects
    // to below.
    sidecarOptions.port = 0;
    sidecarOptions.token = "bench-token";
    sidecarOptions.dataFolder = folder + "/sidecar";
    devtools::DevtoolsSidecar sidecar(sidecarOptions);
    const auto sidecarPort = sidecar.start();
    if (!sidecarPort) return 1;
    // Asked of the sidecar object directly, before the host is linked to it. The repository's id
    // from this answer goes into the next request, and the worktree's id from that one into the
    // session.
    const Json repo = sidecar.answer(Json{{"type", "repo.resolve"}, {"path", repository.toStdString()}});
    const Json worktree =
        sidecar.answer(Json{{"type", "worktree.create"}, {"repoId", repo["repo"]["id"]}, {"useRepoPath", true}});

    platform::http::HttpServer server;
    const std::uint16_t port =
        plixbench::serveWidgetSockets(server, 256u << 20, [](const platform::http::WebSocketPtr& socket) {
            std::lock_guard guard(connectedLock);
            connected.append(socket);
        });
    asio::io_context ioc;
    // The order of the two calls does not matter, but each must finish before the next so that the
    // sockets are not mixed up.
    sessionWidget = openWidget(ioc, port);
    bareWidget = openWidget(ioc, port);
    plix::setSocketSendTimeout(30, *sessionWidget.socket);
    plix::setSocketSendTimeout(30, *bareWidget.socket);

    plix::DevtoolsOrchestrator::Options options;
    options.port = *sidecarPort;
    // Must be the same text as the sidecar's own token above.
    options.token = QStringLiteral("bench-token");
    options.makeSession = plix::makeDevtoolsSession;
    host = plix::DevtoolsOrchestrator::create(std::move(options));
    host->queue().syncFor(
        [&] {
            session = std::dynamic_pointer_cast<plix::DevtoolsSession>(host->sessionForSite("shop"));
            session->worktreeId = QString::fromStdString(worktree["worktree"]["id"].get<std::string>());
            // The worktree and the subscriber are set before the link is opened, so they are in
            // place when the first output arrives.
            session->subscribers = {sessionWidget.socket};
            host->connectSidecar();
        },
        std::chrono::seconds(10));
    // Requests go out in order once the link has begun to open.
    for (bool open = false; !open; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        host->queue().syncFor(
            [&] {
                open = host->sendToSidecar(Json{{"type", "server.info"}});
            },
            std::chrono::seconds(10));
    // The terminal is open once its shell's first output reaches the widget.
    host->queue().async([] {
        session->handleBrowserMessage(
            Json{{"type", "term.spawn"}, {"terminalId", "bench"}, {"cols", 200}, {"rows", 50}}, nullptr);
    });
    // Turns off the terminal's echo, so the cat commands of the rounds are not sent back with the
    // output. The marker shows that the shell has started and dealt with this line.
    host->queue().async([] {
        session->handleBrowserMessage(
            Json{{"type", "term.write"}, {"terminalId", "bench"}, {"data", "stty -echo; echo END-$((1+1))\n"}},
            nullptr);
    });
    // Also uses up this END-2, which the first measured round would otherwise take for its own
    // end.
    readUntilEnd(sessionWidget);

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.times.find("TerminalOutput/real_time"),
               bare = reporter.times.find("BareRelay/real_time");
    // Nothing is printed when a filter left one benchmark out or the relay's time is zero; 30 ms
    // against 20 ms prints 1.50x.
    if (ours != reporter.times.end() && bare != reporter.times.end() && bare->second > 0)
        std::printf("TerminalOutput / BareRelay: %.2fx real time (%s)\n", ours->second / bare->second,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    // _Exit skips the destructors of the sidecar, the server and the globals, and need not flush
    // stdio, so the printed ratio is flushed here.
    std::fflush(stdout);
    std::_Exit(0);
}
