// Run as root: build/default/bin/bench_site_pictures_at_rest
//
// What the launched application holds at rest once the pictures its cards show of 20 sites were taken, against the same run of
// it before any picture, in one run. On a desktop of its own (see bench/support/LaunchedPlix.h) this build's Plix
// serves 20 parked sites, each a page of its own colour, with its own web stack (the sites' names resolve to the
// loopback address in the bench's own mount namespace). It is started once and quit (the first start installs the
// helper), then started again; once it has settled its tree (the application and every process below it) is
// weighed: the baseline, no picture asked yet. Then the Applications window is opened over the scripting socket;
// its cards ask for the sites' pictures, which the windows' process takes; once the pictures have stopped coming
// the window is closed as a window manager asks, and once the windows' process has ended on its own (its usual
// delay after the last picture) and the tree has settled again, it is weighed again. Printed beside each figure:
// the machine's load; then the ratio (aim: at most 1.10x), the pictures taken, and the mappings of the
// application that grew or shrank most.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

#include "app/shell/WebWindowsProcess.h"
#include "bench/support/LaunchedPlix.h"

namespace {

constexpr int siteCount = 20;
constexpr int settleSeconds = 10;

[[noreturn]] void fail(const QString& message) { plixbench::failRun("bench_site_pictures_at_rest", message); }

void print(const char* when, const plixbench::TreeMemory& tree, const plixbench::Footprint& application) {
    std::printf(
        "%-30s tree RSS %6.1f MiB  PSS %6.1f MiB  processes %2d; the application RSS %6.1f MiB, anonymous %5.1f  "
        "(%s)\n",
        when, tree.rssMiB, tree.pssMiB, tree.processes, application.rssMiB, application.anonymousMiB,
        qPrintable(plixbench::machineLoad()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) fail(QStringLiteral("run as root: the launch installs and runs the real helper"));
    QCoreApplication application(argc, argv);
    // The sites' names resolve to the loopback address for this process and its children only.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail(QStringLiteral("no mount namespace: ") + QString::fromLocal8Bit(std::strerror(errno)));
    std::string hosts = "127.0.0.1 localhost\n";
    for (int site = 0; site < siteCount; ++site) hosts += "127.0.0.1 site" + std::to_string(site) + ".test\n";
    const QString hostsFile = QString::fromStdString(plix::testing::makeTempDir("hosts")) + QStringLiteral("/hosts");
    plix::testing::writeFile(hostsFile.toStdString(), hosts);
    if (::mount(QFile::encodeName(hostsFile).constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        fail(QStringLiteral("/etc/hosts not replaced: ") + QString::fromLocal8Bit(std::strerror(errno)));
    plixbench::PlixDesktop desktop(QStringLiteral(PLIX_BUILD_DIR), fail);
    plixbench::parkColouredSites(desktop.base(), siteCount);
    {
        plixbench::Launched first;
        desktop.launch(first);
        first.readFor(settleSeconds * 1000);
        desktop.end(first);
    }
    plixbench::Launched app;
    desktop.launch(app);
    const qint64 pid = app.process.processId();
    const plixbench::TreeMemory atStart = plixbench::settledTree(app, settleSeconds);
    const plixbench::Footprint applicationAtStart = plixbench::footprintOf(pid);
    const plixbench::Mappings baseline = plixbench::mappingsOf(pid);
    print("at rest, no picture:", atStart, applicationAtStart);

    const QDir pictures(desktop.base() + QStringLiteral("/SitePreviews"));
    const auto taken = [&] { return int(pictures.entryList({QStringLiteral("*.card.png")}, QDir::Files).size()); };
    plixbench::TreeMemory busiest;
    QElapsedTimer took;
    const QString error = plixbench::openAndCloseApplications(app, desktop, [&] {
        took.start();
        // Until every site's picture is in, or none more came for 30 s after the first: the dashboard pictures the
        // sites it shows cards of. A loaded machine may take minutes for the first, as the web engine starts.
        int last = 0;
        QElapsedTimer quiet;
        quiet.start();
        app.readUntil(
            [&] {
                const plixbench::TreeMemory now = plixbench::treeMemory(pid);
                if (now.rssMiB > busiest.rssMiB) busiest = now;
                const int count = taken();
                if (count != last) quiet.restart();
                last = count;
                return count >= siteCount || (count > 0 && quiet.elapsed() > 30000);
            },
            300000, 500);
    });
    if (!error.isEmpty()) fail(error);
    std::printf(
        "pictures taken: %d (of %d sites parked) in %.1f s; the tree at most %.1f MiB while they were taken (%s)\n",
        taken(), siteCount, double(took.elapsed()) / 1000, busiest.rssMiB, qPrintable(plixbench::machineLoad()));
    if (!app.waitFor(QStringLiteral("[web windows] process ended"), plix::WebWindowsProcess::endDelayMs + 90000))
        fail(QStringLiteral("the windows' process did not end after the pictures:\n") + app.output.right(3000));
    const plixbench::TreeMemory afterwards = plixbench::settledTree(app, settleSeconds);
    const plixbench::Footprint applicationAfterwards = plixbench::footprintOf(pid);
    print("at rest, after the pictures:", afterwards, applicationAfterwards);
    plixbench::printGrowth("the application after the pictures against before them", baseline,
                           plixbench::mappingsOf(pid));
    const double ratio = afterwards.rssMiB / atStart.rssMiB;
    std::printf(
        "after the pictures: %.2fx the tree before them (aim 1.10x: %s), %+.1f MiB; the application %.2fx "
        "(%s)\n",
        ratio, ratio <= 1.10 ? "met" : "missed", afterwards.rssMiB - atStart.rssMiB,
        applicationAfterwards.rssMiB / applicationAtStart.rssMiB, qPrintable(plixbench::machineLoad()));
    const bool pictured = taken() > 0;
    desktop.end(app);
    desktop.run().end();
    return pictured ? 0 : 1;
}
