// The main thread of a process running the application's internal API server on a large mail store, while a
// client asks the mail routes every 100 ms (the mailboxes and the newest 50 mails, as a tool that watches the
// inbox does). A 5 ms timer on the main thread measures how late it runs: its worst lateness with no client
// (the baseline, same run) and while the client polls, their ratio, the worst against the goal of 50 ms, and the
// routes' own times. Then the time the mailbox summary held the main thread when it was made there from every
// stored mail's values, for comparison; and the process's resident size after all that against its size with an
// empty store, which what it keeps per stored mail would grow. The machine's load is printed beside each figure.
// Run: build/default/bin/mailboxes_stall_bench [mails, 100000] [seconds a phase, 5]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <malloc.h>
#include <vector>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/PlixConfig.h"
#include "app/insights/InsightsPipeline.h"
#include "app/mail/PersistenceController.h"
#include "bench/support/Loopback.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/PrivateHome.h"

namespace {

using namespace plix;

void storeMails(int count) {
    auto& context = PersistenceController::shared().container.viewContext();
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QStringList mailboxes{"Default", "Orders", "Newsletter", "Support"};
    for (int i = 0; i < count; ++i) {
        auto mail = context.insert<CDMail>();
        mail->setId(QStringLiteral("id_%1").arg(i));
        mail->setMessageId(QStringLiteral("<%1@shop.test>").arg(i));
        mail->setMailbox(mailboxes[i % mailboxes.size()]);
        mail->setSubject(QStringLiteral("Order %1").arg(i));
        mail->setDate(start.addSecs(qint64(i) * 60));
        mail->setText(QString(500, 'x'));
        auto from = context.insert<CDMailAddress>();
        from->setType(QStringLiteral("from"));
        from->setAddress(QStringLiteral("shop@shop.test"));
        from->setMail(mail);
        // One transaction per 10,000: the view context keeps no more unsaved objects than that.
        if ((i + 1) % 10000 == 0 && !context.save()) std::abort();
    }
    if (!context.save()) std::abort();
}

// A field of the process's status in MiB: "VmRSS" its resident size, "RssAnon" the part that is its own memory
// rather than pages of files it maps.
double statusMiB(const QByteArray& field = "VmRSS") {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}
double residentMiB() { return statusMiB(); }

struct Lateness {
    std::vector<double> ms;
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double percentile(double p) const {
        if (ms.empty()) return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
    }
};

// Runs the main loop for the seconds given with a 5 ms timer, and gives how late each of its ticks came.
Lateness probeMainThread(int seconds) {
    constexpr int tickMs = 5;
    Lateness lateness;
    QElapsedTimer clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(tickMs);
    qint64 last = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.ms.push_back(std::max(0.0, double(now - last) / 1e6 - tickMs));
        last = now;
    });
    clock.start();
    timer.start();
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    return lateness;
}

void print(const char* what, const Lateness& l) {
    std::printf("%-34s median %7.2f ms  p99 %7.2f ms  worst %7.2f ms  (%s)\n", what, l.percentile(0.5),
                l.percentile(0.99), l.worst(), qPrintable(plixbench::machineLoad()));
}

}  // namespace

int main(int argc, char** argv) {
    const int mails = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
    InsightsPipeline insights;
    InternalAPIServer api(insights, nullptr);
    api.sendPortToHelper = [](quint16) {};
    api.start();
    if (api.status() != ServiceStatus::active) return 1;
    const std::uint16_t port = api.port();
    // The empty store opened, its first page read: the size the stored mails are weighed against.
    (void)PersistenceController::shared().container.viewContext().count({CDMail::entityName()});
    const double emptyMiB = residentMiB(), emptyOwnMiB = statusMiB("RssAnon");
    QElapsedTimer filling;
    filling.start();
    storeMails(mails);
    std::printf("%d mails stored in %.1f s (%s)\n", mails, double(filling.elapsed()) / 1000,
                qPrintable(plixbench::machineLoad()));

    const Lateness idle = probeMainThread(seconds);

    std::atomic<bool> polling{true};
    std::vector<double> routeMs;
    std::string checked;
    std::thread client([&] {
        const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        int fd = plixbench::connectTo(port);
        std::string buffer;
        while (polling && fd >= 0) {
            for (const char* path : {"/cli/mailboxes", "/cli/mail?limit=50"}) {
                QElapsedTimer one;
                one.start();
                if (!plixbench::roundTrip(fd, std::string("GET ") + path + head, buffer)) {
                    ::close(fd);
                    fd = -1;
                    break;
                }
                routeMs.push_back(double(one.nsecsElapsed()) / 1e6);
                if (checked.empty() && std::string(path) == "/cli/mailboxes") checked = buffer;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (fd >= 0) ::close(fd);
    });
    const Lateness polled = probeMainThread(seconds);
    polling = false;
    client.join();
    if (checked.find("\"count\":" + std::to_string(mails / 4)) == std::string::npos) {
        std::fprintf(stderr, "mailboxes_stall_bench: the mailboxes did not count the stored mails:\n%s\n",
                     checked.c_str());
        return 1;
    }

    // What the summary cost the main thread when it read every stored mail's mailbox and date there.
    const double heldMs = [] {
        QElapsedTimer held;
        held.start();
        QMap<QString, qint64> counts;
        auto rows = PersistenceController::shared().container.viewContext().fetchValues(
            {CDMail::entityName()}, {QStringLiteral("mailbox"), QStringLiteral("date")});
        for (const QVariantList& row : *rows) ++counts[row[0].toString()];
        return double(held.nsecsElapsed()) / 1e6;
    }();

    Lateness routes{routeMs};
    std::printf("main thread, %d mails stored:\n", mails);
    print("  no client (baseline)", idle);
    print("  client polling every 100 ms", polled);
    print("  the routes' replies", routes);
    std::printf("  worst lateness polled / idle: %.2fx; worst %.2f ms against the goal of 50 ms: %s (%s)\n",
                idle.worst() > 0 ? polled.worst() / idle.worst() : 0.0, polled.worst(),
                polled.worst() < 50 ? "met" : "missed", qPrintable(plixbench::machineLoad()));
    std::printf("  the summary made on the main thread from every mail's values held it %.2f ms (%s)\n", heldMs,
                qPrintable(plixbench::machineLoad()));
    const double afterMiB = residentMiB();
    // What the allocator keeps of memory freed since (it returns it to the system only when asked) is no more
    // than a high-water mark: the size after it gave back what it could is what the process still holds.
    ::malloc_trim(0);
    const double heldMiB = residentMiB(), heldOwnMiB = statusMiB("RssAnon");
    std::printf(
        "  resident size %.1f MiB with an empty store, %.1f MiB after (%.1f MiB once the allocator gave back "
        "what is free): %.2fx (%.2fx) against the aim of 1.1x (%s)\n",
        emptyMiB, afterMiB, heldMiB, emptyMiB > 0 ? afterMiB / emptyMiB : 0.0, emptyMiB > 0 ? heldMiB / emptyMiB : 0.0,
        qPrintable(plixbench::machineLoad()));
    std::printf("  of it the process's own memory (no file pages): %.1f MiB empty, %.1f MiB after: %.2fx (%s)\n",
                emptyOwnMiB, heldOwnMiB, emptyOwnMiB > 0 ? heldOwnMiB / emptyOwnMiB : 0.0,
                qPrintable(plixbench::machineLoad()));
    std::printf("  objects the store's view context still keeps track of: %lld\n",
                static_cast<long long>(PersistenceController::shared().container.viewContext().registeredObjects()));
    api.stop();
    return 0;
}
