// Run: build/default/bin/bench_site_pictures_at_rest
//
// What the application holds at rest once the pictures of 20 sites were taken, against the same application
// started with no site, in one run. This program is the application's end: the snapshot service wired to the Mail
// and Insights windows' process (the real one, this build's Plix) as the application wires it. First its tree
// (this process and every process below it) is weighed once it has settled with no picture asked; then 20 pages,
// each of its own colour, are taken from a loopback server outside the tree (the sites' server is not the
// application's); once the windows' process has ended on its own (its usual
// delay after the last picture) and the tree has settled again, it is weighed again. The pictures are held in
// memory while they are taken, as an open Applications window holds them, and let go once they are all in, as its
// close does. Printed beside each figure: the machine's load; then the ratio (aim: at most 1.10x), the decoded
// pictures kept for the cards while they were held and the part they take of the tree at rest, and how much of
// what the application grew is anonymous memory (its heap) and how much the pages of code it ran for the pictures.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <map>
#include <optional>

#include "app/WebWindows.h"
#include "app/shell/WebWindowsProcess.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "bench/support/EventWaits.h"
#include "bench/support/Loopback.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/ProcessMemory.h"
#include "tests/support/LoopbackPort.h"

namespace {

constexpr int siteCount = 20;

// The pages' server, started detached so that it is no part of the weighed tree; ended on every way out.
qint64 pageServer = 0;

void endPageServer() {
    if (pageServer > 0) ::kill(pid_t(pageServer), SIGTERM);
    pageServer = 0;
}

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "bench_site_pictures_at_rest: %s\n", message);
    endPageServer();
    std::exit(1);
}

struct Tree {
    double rssMiB = 0;
    double anonymousMiB = 0;  // of the application alone: its heap
    int processes = 0;
    bool webEngineHere = false;
};

// This process and everything below it.
Tree weighTree() {
    const qint64 self = QCoreApplication::applicationPid();
    const plixbench::TreeMemory memory = plixbench::treeMemory(self);
    return {memory.rssMiB, std::max(0.0, plixbench::fieldMiB(plixbench::readProc(self, "smaps_rollup"), "Anonymous")),
            memory.processes, plixbench::readProc(self, "maps").contains("libQt6WebEngineCore")};
}

using plixbench::runEventsFor;
using plixbench::runEventsUntil;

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
    std::printf(
        "%-34s tree RSS %7.1f MiB (the application's anonymous pages %5.1f)  processes %2d  web engine in "
        "the application: %-3s  (%s)\n",
        when, tree.rssMiB, tree.anonymousMiB, tree.processes, tree.webEngineHere ? "yes" : "no",
        qPrintable(plixbench::machineLoad()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QDir pages(application.homePath() + QStringLiteral("/pages"));
    pages.mkpath(QStringLiteral("."));
    for (int site = 0; site < siteCount; ++site) {
        const QString colour =
            QStringLiteral("#%1").arg(qlonglong((site * 0x0b3d91 + 0x204060) & 0xffffff), 6, 16, QChar(u'0'));
        QFile page(pages.filePath(QStringLiteral("site%1.html").arg(site)));
        if (!page.open(QIODevice::WriteOnly)) fail("a page could not be written");
        page.write(QStringLiteral("<html><body style=\"margin:0;background:%1\"><h1>Site %2</h1><p>Its start page.</p>"
                                  "</body></html>")
                       .arg(colour)
                       .arg(site)
                       .toUtf8());
    }
    const int port = plix::testing::freeLoopbackPort();
    QProcess server;
    server.setProgram(QStringLiteral("python3"));
    server.setArguments({QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                         pages.path()});
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    if (!server.startDetached(&pageServer)) fail("the pages' server did not start");
    int probe = -1;
    for (QElapsedTimer clock; (probe = plixbench::connectTo(std::uint16_t(port))) < 0;) {
        if (!clock.isValid()) clock.start();
        if (clock.elapsed() > 30000) fail("the pages' server did not listen");
        runEventsFor(20);
    }
    ::close(probe);
    plix::SitePreviewSnapshotService service(QDir(application.homePath()).filePath(QStringLiteral("SitePreviews")));
    plix::WebWindowsProcess process;
    process.program = QStringLiteral(PLIX_BUILD_DIR "/bin/Plix");
    int ended = 0;
    QObject::connect(&process, &plix::WebWindowsProcess::ended, [&ended] { ++ended; });
    plix::takePicturesInWebWindowsProcess(service, process);

    const Tree atStart = settledTree();
    print("at rest, no site:", atStart);

    // Whether each picture came; the cards that showed them are gone with the window.
    std::map<int, bool> answers;
    std::shared_ptr<void> shown = service.holdPictures();
    for (int site = 0; site < siteCount; ++site) {
        const QString page = QStringLiteral("http://127.0.0.1:%1/site%2.html").arg(port).arg(site);
        const plix::SitePreviewRequest request{QStringLiteral("local"),
                                               QStringLiteral("%1").arg(qlonglong(site), 64, 16, QChar(u'0')),
                                               plix::SitePreviewSnapshotService::previewPageURL(page)};
        service.snapshot(request, true, nullptr,
                         [&answers, site](const std::optional<QImage>& image) { answers[site] = image.has_value(); });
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
    for (const auto& [site, came] : answers) taken += came;
    print("while the pictures were taken:", busiest);
    std::printf("pictures taken: %d of %d, %.1f MiB of them in memory for the cards while shown (%s)\n", taken,
                siteCount, service.cache.totalCost() / 1024.0, qPrintable(plixbench::machineLoad()));
    shown.reset();
    if (!runEventsUntil([&] { return ended > 0; }, plix::WebWindowsProcess::endDelayMs + 60000))
        fail("the windows' process did not end after the pictures");
    const Tree afterwards = settledTree();
    print("at rest, after 20 pictures:", afterwards);
    endPageServer();
    const double cardsMiB = service.cache.totalCost() / 1024.0;
    const double ratio = afterwards.rssMiB / atStart.rssMiB;
    std::printf(
        "after the pictures: %.2fx the tree with no site (aim 1.10x: %s); of the %.1f MiB more, %.1f MiB are "
        "the decoded pictures kept for the cards (%s)\n",
        ratio, ratio <= 1.10 ? "met" : "missed", afterwards.rssMiB - atStart.rssMiB, cardsMiB,
        qPrintable(plixbench::machineLoad()));
    const double heapMiB = afterwards.anonymousMiB - atStart.anonymousMiB;
    std::printf(
        "of the %.1f MiB more, %.1f MiB are anonymous memory (%.2fx the tree with that alone) and %.1f MiB "
        "pages of code and files first run for the pictures (%s)\n",
        afterwards.rssMiB - atStart.rssMiB, heapMiB, (atStart.rssMiB + heapMiB) / atStart.rssMiB,
        afterwards.rssMiB - atStart.rssMiB - heapMiB, qPrintable(plixbench::machineLoad()));
    return taken == siteCount ? 0 : 1;
}
