// Run: build/default/bin/mail_window_open_bench
//
// The Mail window opened by the windows' process (the real one, this build's Plix) over a store of 1,000 mails and,
// in the same run, one of 100,000: the time from the request to the window on screen, the CPU the process used in
// its first seconds, and its resident size once it has settled with the newest mail shown, each the median of five
// openings. Each store has a data folder of its own and the openings alternate between them, so that a change of
// the machine's load during the run weighs on both sizes alike.
// Printed beside each figure: the machine's load; then the ratios of the large store to the small one (aim: at
// most 1.20x for the open time and the memory).
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "app/base/Paths.h"
#include "app/mail/PersistenceController.h"
#include "app/shell/WebWindowsProcess.h"
#include "bench/support/EventWaits.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/ProcessMemory.h"

namespace {

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "mail_window_open_bench: %s\n", message);
    std::exit(1);
}

using plixbench::readProc;

double rssMiB(qint64 pid) {
    for (const QByteArray& line : readProc(pid, "smaps_rollup").split('\n'))
        if (line.startsWith("Rss:")) return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// User and system time of the process itself.
double cpuSeconds(qint64 pid) {
    const QByteArray stat = readProc(pid, "stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

using plixbench::runEventsFor;
using plixbench::runEventsUntil;

// Mails in four mailboxes, a minute apart, newest last, each with short bodies and its sender, saved 10,000 at a
// time, into the store of the data folder.
void storeMails(const QString& dataHome, int count) {
    using namespace plix;
    const QString base = dataHome + '/' + QFileInfo(Paths::shared().baseDir).fileName();
    if (!QDir().mkpath(base)) fail("the data folder could not be made");
    platform::store::PersistentContainer container(QStringLiteral("PlixCoreData"),
                                                   PersistenceController::managedObjectModel(), base);
    if (!container.loadPersistentStores()) fail("the store could not be opened");
    auto& context = container.viewContext();
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QStringList mailboxes{"Default", "Orders", "Newsletter", "Support"};
    for (int i = 0; i < count; ++i) {
        auto mail = context.insert<CDMail>();
        mail->setId(QStringLiteral("id_%1").arg(i));
        mail->setMessageId(QStringLiteral("<%1@shop.test>").arg(i));
        mail->setMailbox(mailboxes[i % mailboxes.size()]);
        mail->setSubject(QStringLiteral("Order %1 received").arg(i));
        mail->setDate(start.addSecs(qint64(i) * 60));
        mail->setText(QStringLiteral("Thank you for order %1.\n").arg(i).repeated(8));
        mail->setHtml(QStringLiteral("<p>Thank you for order <b>%1</b>.</p>").arg(i).repeated(8));
        auto sender = context.insert<CDMailAddress>();
        sender->setType(QStringLiteral("from"));
        sender->setAddress(QStringLiteral("shop%1@shop.test").arg(i % 50));
        sender->setMail(mail);
        auto recipient = context.insert<CDMailAddress>();
        recipient->setType(QStringLiteral("to"));
        recipient->setAddress(QStringLiteral("customer%1@mail.test").arg(i % 500));
        recipient->setMail(mail);
        if ((i + 1) % 10000 == 0 || i + 1 == count)
            if (!context.save()) fail("the mails could not be stored");
    }
}

struct Opening {
    double openMs = 0, cpuFirstSeconds = 0, rssMiB = 0;
};

// Settled: the resident size held within 1 % for three readings half a second apart.
double settledRss(qint64 pid) {
    double last = rssMiB(pid);
    for (int reading = 0, steady = 0; reading < 120 && steady < 3; ++reading) {
        runEventsFor(500);
        const double now = rssMiB(pid);
        steady = std::abs(now - last) <= last * 0.01 ? steady + 1 : 0;
        last = now;
    }
    return last;
}

// The process reads the store of the data folder it is started with.
Opening openMailWindow(const QString& dataHome, int mails) {
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    plix::WebWindowsProcess process;
    process.program = QStringLiteral(PLIX_BUILD_DIR "/bin/Plix");
    bool shown = false, ended = false;
    QObject::connect(&process, &plix::WebWindowsProcess::windowShown, [&shown](const QString& window) {
        if (window == plix::webWindows::mail) shown = true;
    });
    QObject::connect(&process, &plix::WebWindowsProcess::ended, [&ended] { ended = true; });
    Opening opening;
    QElapsedTimer clock;
    clock.start();
    process.open(plix::webWindows::mail, true);
    if (!runEventsUntil([&] { return shown; }, 120000, 5)) fail("the Mail window was not shown");
    opening.openMs = double(clock.nsecsElapsed()) / 1e6;
    const qint64 pid = process.processId();
    // The first seconds: the list, the selected mail's detail and body.
    runEventsFor(std::max(0, 5000 - int(clock.elapsed())));
    opening.cpuFirstSeconds = cpuSeconds(pid);
    opening.rssMiB = settledRss(pid);
    std::printf("%6d mails: shown after %8.1f ms, CPU %5.2f s in its first 5 s, RSS %6.1f MiB settled (%s)\n", mails,
                opening.openMs, opening.cpuFirstSeconds, opening.rssMiB, qPrintable(plixbench::machineLoad()));
    std::fflush(stdout);
    process.stop();
    if (!runEventsUntil([&] { return ended; }, 30000, 5)) fail("the windows' process did not end");
    return opening;
}

constexpr int openings = 5;

Opening median(std::array<Opening, openings> measured) {
    Opening middle;
    for (double Opening::*figure : {&Opening::openMs, &Opening::cpuFirstSeconds, &Opening::rssMiB}) {
        std::array<double, openings> values;
        for (int i = 0; i < openings; ++i) values[i] = measured[i].*figure;
        std::sort(values.begin(), values.end());
        middle.*figure = values[openings / 2];
    }
    return middle;
}

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    constexpr int small = 1000, large = 100000;
    const QString smallHome = application.homePath() + "/data-small",
                  largeHome = application.homePath() + "/data-large";
    storeMails(smallHome, small);
    storeMails(largeHome, large);
    // A first opening of each warms the disk cache and the web engine's files for the measured ones.
    std::printf("warm-up: ");
    openMailWindow(smallHome, small);
    std::printf("warm-up: ");
    openMailWindow(largeHome, large);
    std::array<Opening, openings> fewOpenings, manyOpenings;
    for (int i = 0; i < openings; ++i) {
        fewOpenings[i] = openMailWindow(smallHome, small);
        manyOpenings[i] = openMailWindow(largeHome, large);
    }
    const Opening few = median(fewOpenings), many = median(manyOpenings);
    const double openRatio = many.openMs / few.openMs, rssRatio = many.rssMiB / few.rssMiB;
    std::printf(
        "%d / %d mails: open %.2fx (aim 1.20x: %s), RSS %.2fx (aim 1.20x: %s), CPU in the first 5 s %.2fx "
        "(%s)\n",
        large, small, openRatio, openRatio <= 1.2 ? "met" : "missed", rssRatio, rssRatio <= 1.2 ? "met" : "missed",
        many.cpuFirstSeconds / std::max(few.cpuFirstSeconds, 0.01), qPrintable(plixbench::machineLoad()));
    return openRatio <= 1.2 && rssRatio <= 1.2 ? 0 : 1;
}
