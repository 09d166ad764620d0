// Run: build/default/bin/bench_site_pictures_at_rest
//
// What the application holds at rest once the pictures of 20 sites were taken, against the same application
// started with no site, in one run. This program is the application's end: the snapshot service wired to the Mail
// and Insights windows' process (the real one, this build's Plix) as the application wires it. First its tree
// (this process and every process below it) is weighed once it has settled with no picture asked; then 20 pages of
// a loopback server, each of its own colour, are taken; once the windows' process has ended on its own (its usual
// delay after the last picture) and the tree has settled again, it is weighed again. Printed beside each figure:
// the machine's load; then the ratio (aim: at most 1.10x), and the part the decoded pictures kept for the cards
// take of it.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTimer>

#include <cstdio>
#include <map>
#include <optional>

#include "app/WebWindows.h"
#include "app/shell/WebWindowsProcess.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/ProcessMemory.h"
#include "platform/http/HttpServer.h"

namespace {

constexpr int siteCount = 20;

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "bench_site_pictures_at_rest: %s\n", message);
    std::exit(1);
}

struct Tree {
    double rssMiB = 0;
    int processes = 0;
    bool webEngineHere = false;
};

// This process and everything below it.
Tree weighTree() {
    const qint64 self = QCoreApplication::applicationPid();
    const plixbench::TreeMemory memory = plixbench::treeMemory(self);
    return {memory.rssMiB, memory.processes, plixbench::readProc(self, "maps").contains("libQt6WebEngineCore")};
}

void runEventsFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runEventsUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        runEventsFor(50);
    }
    return true;
}

// Once the tree's size has held within 1 % for three readings a second apart.
Tree settledTree() {
    runEventsFor(3000);
    Tree last = weighTree();
    for (int second = 0, steady = 0; second < 60 && steady < 3; ++second) {
        runEventsFor(1000);
        const Tree now = weighTree();
        steady = std::abs(now.rssMiB - last.rssMiB) <= last.rssMiB * 0.01 ? steady + 1 : 0;
        last = now;
    }
    return last;
}

void print(const char* when, const Tree& tree) {
    std::printf("%-34s tree RSS %7.1f MiB  processes %2d  web engine in the application: %-3s  (%s)\n", when,
                tree.rssMiB, tree.processes, tree.webEngineHere ? "yes" : "no", qPrintable(plixbench::machineLoad()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    platform::http::HttpServer server(std::make_shared<platform::http::Router>());
    for (int site = 0; site < siteCount; ++site) {
        const std::string colour = QStringLiteral("#%1")
                                       .arg(qlonglong((site * 0x0b3d91 + 0x204060) & 0xffffff), 6, 16, QChar(u'0'))
                                       .toStdString();
        server.router().add("GET", "/site" + std::to_string(site), [site, colour](platform::http::Request&) {
            platform::http::Response r;
            r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            r.body = "<html><body style=\"margin:0;background:" + colour + "\"><h1>Site " + std::to_string(site) +
                     "</h1><p>Its start page.</p></body></html>";
            return r;
        });
    }
    if (!server.start(0)) fail("the loopback server did not start");
    plix::SitePreviewSnapshotService service(QDir(application.homePath()).filePath(QStringLiteral("SitePreviews")));
    plix::WebWindowsProcess process;
    process.program = QStringLiteral(PLIX_BUILD_DIR "/bin/Plix");
    int ended = 0;
    QObject::connect(&process, &plix::WebWindowsProcess::ended, [&ended] { ++ended; });
    plix::takePicturesInWebWindowsProcess(service, process);

    const Tree atStart = settledTree();
    print("at rest, no site:", atStart);

    std::map<int, std::optional<QImage>> answers;
    for (int site = 0; site < siteCount; ++site) {
        const QString page = QStringLiteral("http://127.0.0.1:%1/site%2").arg(*server.boundPort()).arg(site);
        const plix::SitePreviewRequest request{QStringLiteral("local"),
                                               QStringLiteral("%1").arg(qlonglong(site), 64, 16, QChar(u'0')),
                                               plix::SitePreviewSnapshotService::previewPageURL(page)};
        service.snapshot(request, true, nullptr,
                         [&answers, site](std::optional<QImage> image) { answers[site] = std::move(image); });
    }
    Tree busiest;
    if (!runEventsUntil(
            [&] {
                const Tree now = weighTree();
                if (now.rssMiB > busiest.rssMiB) busiest = now;
                return int(answers.size()) == siteCount;
            },
            600000))
        fail("the pictures were not all answered");
    int taken = 0;
    for (const auto& [site, image] : answers) taken += image.has_value();
    print("while the pictures were taken:", busiest);
    std::printf("pictures taken: %d of %d (%s)\n", taken, siteCount, qPrintable(plixbench::machineLoad()));
    if (!runEventsUntil([&] { return ended > 0; }, plix::WebWindowsProcess::endDelayMs + 60000))
        fail("the windows' process did not end after the pictures");
    const Tree afterwards = settledTree();
    print("at rest, after 20 pictures:", afterwards);
    const double cardsMiB = service.cache.totalCost() / 1024.0;
    const double ratio = afterwards.rssMiB / atStart.rssMiB;
    std::printf(
        "after the pictures: %.2fx the tree with no site (aim 1.10x: %s); of the %.1f MiB more, %.1f MiB are "
        "the decoded pictures kept for the cards (%s)\n",
        ratio, ratio <= 1.10 ? "met" : "missed", afterwards.rssMiB - atStart.rssMiB, cardsMiB,
        qPrintable(plixbench::machineLoad()));
    return taken == siteCount ? 0 : 1;
}
