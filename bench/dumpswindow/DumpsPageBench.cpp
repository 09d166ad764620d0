// The Insights page under a stream of payloads: 10,000 payloads of one web request posted to the internal API
// server's "/payloads" in batches of 100 (as the loader posts them) until the open page (the real web view with
// the page of the resources) shows the last, against a bare WebSocket client on "/ws" that takes the same frames
// and reads each record in them (the message and the payload's text, as the page does), with the page closed, in
// the same run. Each side reports wall time and the CPU time of this process and every
// process below it (the web engine's renderer and helpers), which other programs' load moves far less than the
// wall clock; the last lines give both as ratios of page to bare client. The machine's one-minute load is printed
// beside every figure: a wall time taken on a loaded machine says so.
// Run: build/default/bin/dumps_page_bench [rounds]
#include <QElapsedTimer>
#include <QWebEnginePage>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/DumpViewModel.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "app/dumps/views/web/DumpWebView.h"
#include "app/foundation/AppState.h"
#include "app/mail/PersistenceController.h"
#include "app/foundation/PlixConfig.h"
#include "bench/support/DumpsPageServer.h"
#include "bench/support/Loopback.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/PageScript.h"
#include "bench/support/ProcessStats.h"
#include "app/insights/InsightsPipeline.h"

namespace {

constexpr int payloadCount = 10000;
constexpr int perBatch = 100;

std::string batchBody(int batch) {
    plix::JsonValue payloads = plix::JsonValue::array();
    for (int i = 0; i < perBatch; ++i) {
        const int n = batch * perBatch + i;
        plix::JsonValue payload{
            {"payload_type", n % 3 ? "dump" : "executed_query"},
            {"payload_name", n % 3 ? "dump" : "query"},
            {"request_id", "bench"},
            {"site_path", "/home/dev/Sites/shop"},
            {"location", "/home/dev/Sites/shop/app/Orders.php:" + std::to_string(10 + i)},
            {"data",
             n % 3 ? plix::JsonValue{{"type", "array"},
                                     {"dump", "array:2 [\n  \"order\" => " + std::to_string(n) + "\n]"}}
                   : plix::JsonValue{{"sql", "select * from orders where id = ?"}, {"bindings", {n}}, {"time", 1.25}}}};
        payloads.push_back(payload.dump());
    }
    return plix::JsonValue{{"version", 1}, {"request_id", "bench"}, {"payloads", payloads}}.dump();
}

// Posts every batch on one kept-alive connection, off the main thread.
std::thread poster(quint16 port, const std::vector<std::string>& bodies, std::atomic<bool>& failed) {
    return std::thread([port, &bodies, &failed] {
        const int fd = plixbench::connectTo(port);
        std::string buffer;
        for (const std::string& body : bodies) {
            const std::string request =
                "POST /payloads HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body;
            if (!plixbench::roundTrip(fd, request, buffer)) failed = true;
        }
        ::close(fd);
    });
}

struct Figures {
    double wall = 0, cpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    plix::installDumpWebViews();
    plixbench::OffscreenApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    plix::InsightsPipeline insights;
    plix::InternalAPIServer server(insights, nullptr);
    const quint16 port = plixbench::serveDumpsPage(server, QStringLiteral(PLIX_DUMPS_PAGE_DIR));
    plix::AppState::shared().setHiddenDumpKinds({});
    plix::DumpViewModel model(plix::PersistenceController::shared().container.viewContext());
    plix::ServerInsightsLink link(server, plix::PersistenceController::shared());

    std::vector<std::string> bodies;
    for (int b = 0; b < payloadCount / perBatch; ++b) bodies.push_back(batchBody(b));
    std::printf("%d payloads in batches of %d, %d rounds (%s)\n", payloadCount, perBatch, rounds,
                qPrintable(plixbench::machineLoad()));

    Figures pageTotal, bareTotal;
    for (int round = 0; round < rounds; ++round) {
        // The page: open, connected and empty, then the stream until it shows the last payload.
        auto* view = new plix::DumpWebView(model, QStringLiteral("All"), plix::AppState::shared(), link);
        view->resize(800, 600);
        view->show();
        while (view->loadCount() < 3 ||
               !plixbench::evaluate(view->page(), "!!(window.plixPage && plixPage.connected())").toBool())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        server.clearAll();
        while (plixbench::evaluate(view->page(), "plixPage.entryCount()").toInt() != 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::atomic<bool> failed{false};
        QElapsedTimer clock;
        const double cpuBefore = plixbench::treeCpuSeconds();
        clock.start();
        std::thread post = poster(port, bodies, failed);
        while (plixbench::evaluate(view->page(), "plixPage.entryCount()").toInt() < payloadCount && !failed) {
            if (clock.elapsed() > 60000) {
                std::printf("round %d: the page showed %d of %d payloads after 60 s: nothing measured\n", round + 1,
                            plixbench::evaluate(view->page(), "plixPage.entryCount()").toInt(), payloadCount);
                post.join();
                delete view;
                server.stop();
                return 1;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        Figures page{double(clock.nsecsElapsed()) / 1e9, plixbench::treeCpuSeconds() - cpuBefore};
        const QString pageLoad = plixbench::machineLoad();
        post.join();
        delete view;
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        // The bare client: the same frames on the same socket, read and counted.
        namespace asio = boost::asio;
        asio::io_context ioc;
        boost::beast::websocket::stream<asio::ip::tcp::socket> ws(ioc);
        asio::connect(ws.next_layer(), std::vector{asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)});
        ws.handshake("127.0.0.1:" + std::to_string(port), "/ws?token=" + server.dumpsToken().toStdString());
        while (server.connectedSessions.snapshot().size() != 1)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::atomic<int> received{0};
        std::thread reader([&] {
            boost::beast::flat_buffer buffer;
            while (received < payloadCount) {
                boost::system::error_code ec;
                buffer.clear();
                ws.read(buffer, ec);
                if (ec) return;
                // Each record read as the page reads it: the message, then the payload's own text.
                const std::string frame = boost::beast::buffers_to_string(buffer.data());
                if (frame.rfind("{", 0) != 0) continue;
                const plix::JsonValue message = plix::JsonValue::parse(frame, nullptr, false);
                if (!message.is_object() || !message.contains("data") || !message["data"].is_string()) continue;
                if (plix::JsonValue::parse(message["data"].get_ref<const std::string&>(), nullptr, false).is_object())
                    ++received;
            }
        });
        const double bareCpuBefore = plixbench::treeCpuSeconds();
        clock.restart();
        post = poster(port, bodies, failed);
        while (received < payloadCount && !failed) {
            if (clock.elapsed() > 60000) {
                std::printf("round %d: the bare client read %d of %d payloads after 60 s: nothing measured\n",
                            round + 1, received.load(), payloadCount);
                post.join();
                boost::system::error_code ec;
                ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
                reader.join();
                server.stop();
                return 1;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        Figures bare{double(clock.nsecsElapsed()) / 1e9, plixbench::treeCpuSeconds() - bareCpuBefore};
        post.join();
        boost::system::error_code ec;
        ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        reader.join();
        while (!server.connectedSessions.snapshot().isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (failed) {
            std::printf("a post failed\n");
            return 1;
        }
        // CPU time only grows: a side that spent none, or less than none, was not measured.
        if (page.cpu <= 0 || bare.cpu <= 0) {
            std::printf(
                "round %d: the CPU time could not be measured (page %.3f s, bare client %.3f s): a process "
                "below this one ended where its time could not be read\n",
                round + 1, page.cpu, bare.cpu);
            return 1;
        }
        std::printf(
            "round %d: page %.3f s wall, %.3f s CPU (%s); bare client %.3f s wall, %.3f s CPU (%s); ratio "
            "wall %.2f, CPU %.2f\n",
            round + 1, page.wall, page.cpu, qPrintable(pageLoad), bare.wall, bare.cpu,
            qPrintable(plixbench::machineLoad()), page.wall / bare.wall, page.cpu / bare.cpu);
        pageTotal.wall += page.wall;
        pageTotal.cpu += page.cpu;
        bareTotal.wall += bare.wall;
        bareTotal.cpu += bare.cpu;
    }
    std::printf("page / bare client, all rounds: wall %.2f, CPU %.2f (%s)\n", pageTotal.wall / bareTotal.wall,
                pageTotal.cpu / bareTotal.cpu, qPrintable(plixbench::machineLoad()));
    server.stop();
    return 0;
}
