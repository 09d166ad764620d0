// The application's main thread and memory over a large store. A process runs the application's internal API
// server and mail store, the mail-server companion in front of it, with the Insights window's model made as the
// application's settings pages and windows make it, and a command of the scripting socket answered on
// its main thread. It runs twice in one run: on an empty store, and on one holding 100,000 mails and 100,000 dumps,
// written beforehand by a process of its own (what filling the store costs is not the application's). The host
// starts its notices as the application's start does. Each time: its resident size at rest after a first round of
// the mail routes, the command's latency with nothing else happening (the baseline), then while a client polls every
// mailbox route every 100 ms and a burst of 1,000 mails arrives over SMTP (4 connections), and its resident size
// after the burst. Each size is taken once the mail store has settled (it gives back its caches when the intake and
// the reads have been quiet a moment), with what the heap holds in use, free, and of it SQLite's. Printed: the
// latencies (median, p99, worst), the worst against the goal of 50 ms, the routes' own times, and side by side the
// resident size after the burst on the full store as a ratio to that at rest on the empty one (aim 1.1x), and after
// the burst on the full store to after the same burst on the empty one (what grows with the store). The machine's
// load is printed beside each figure. Each mail route's own time at rest is given on both stores, with the full
// store's median as a ratio to the empty one's (aim 2x), and the share of a CPU the mail reads' thread takes while
// the routes are polled every 100 ms with nothing arriving.
// Run: build/default/bin/mailboxes_stall_bench [mails and dumps stored, 100000] [mails of the burst, 1000]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/dumps/views/DumpViewModel.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/mail/PersistenceController.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/StoredDumps.h"
#include "bench/support/MailIntake.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/scripting/ScriptingSocket.h"

namespace {

using namespace plix;

constexpr int connections = 4;
constexpr double goalMs = 50;
constexpr double goalRatio = 1.1;
constexpr double goalRouteRatio = 2.0;
// The routes a client polls, in the order pollRoutes asks them.
constexpr std::array<const char*, 4> polledRoutes{"/cli/mailboxes", "/cli/mail?limit=50", "/cli/mail/",
                                                  "/cli/mail-config"};

// The host and companion of the phase running, ended on a failure too.
std::unique_ptr<plixbench::MailIntake> intake;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "mailboxes_stall_bench: %s\n", message.c_str());
    intake.reset();
    std::exit(1);
}

QString load() { return plixbench::machineLoad(); }

// The store filled as the application's intake leaves it (a mail with its sender, a dump with its request), through
// a context of its own, in transactions of 5,000.
int runFill(int mails, int dumps) {
    auto made = PersistenceController::shared().container.newBackgroundContext();
    if (!made) return 1;
    platform::store::Context& context = **made;
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QStringList mailboxes{"Default", "Orders", "Newsletter", "Support"};
    for (int i = 0; i < mails; ++i) {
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
        if ((i + 1) % 5000 == 0 && !context.save()) return 1;
    }
    return plixbench::insertDumps(context, dumps) ? 0 : 1;
}

// The application's side: the intake and the API server, the Insights model on the store's view context (made as
// the application makes it; it reads the store only once its records are asked for), and a command answered on the
// main thread.
int runHost(int argc, char** argv) {
    plixbench::MailIntakeHost host(argc, argv);
    // As at the application's start: the notices' categories, and with them the session bus, are there before
    // the first mail.
    PlixNotificationCenter::shared().registerCategories();
    if (!host.start()) return 1;
    (void)DumpViewModel::shared();
    const std::string socket = platform::scripting::scriptingSocketPath(qgetenv("XDG_RUNTIME_DIR").toStdString());
    auto server = platform::scripting::ScriptingServer::listen(socket);
    if (!server) return 2;
    (*server)->registerAsyncCommand(
        "ping", [](const platform::scripting::Json&, std::shared_ptr<platform::scripting::PendingReply> reply) {
            platform::dispatch::mainAsync([reply] { reply->resume(platform::scripting::Json("pong")); });
        });
    // What the heap holds, in bytes: in use, free in the arenas (not given back), and of the use SQLite's.
    (*server)->registerAsyncCommand(
        "memory", [](const platform::scripting::Json&, std::shared_ptr<platform::scripting::PendingReply> reply) {
            const struct mallinfo2 heap = ::mallinfo2();
            reply->resume(platform::scripting::Json{
                {"inUse", heap.uordblks + heap.hblkhd}, {"free", heap.fordblks}, {"sqlite", sqlite3_memory_used()}});
        });
    (*server)->start();
    host.announce(QString::fromStdString(socket));
    const int code = host.exec();
    (*server)->stop();
    return code;
}

// A round trip of the trivial command, in milliseconds; negative when it failed.
double ping(const std::string& socket) {
    platform::scripting::ClientOptions options;
    options.socketPath = socket;
    options.serverUid = ::getuid();
    options.timeout = std::chrono::milliseconds(120000);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = platform::scripting::sendScriptCommand(options, {"ping", platform::scripting::Json::object()});
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return answer && *answer == "pong" ? ms : -1;
}

struct HeapFigures {
    double inUseMiB = 0, freeMiB = 0, sqliteMiB = 0;
};

HeapFigures heapFigures(const std::string& socket) {
    platform::scripting::ClientOptions options;
    options.socketPath = socket;
    options.serverUid = ::getuid();
    options.timeout = std::chrono::milliseconds(120000);
    const auto answer =
        platform::scripting::sendScriptCommand(options, {"memory", platform::scripting::Json::object()});
    if (!answer || !answer->is_object()) fail("the host did not tell its heap");
    auto mib = [&](const char* key) { return answer->value(key, 0.0) / (1024 * 1024); };
    return {mib("inUse"), mib("free"), mib("sqlite")};
}

struct Latencies {
    std::vector<double> ms;
    double at(double p) const {
        if (ms.empty()) return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1,
                               static_cast<std::size_t>(std::lround(p * double(sorted.size() - 1))))];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void print(const char* what, const Latencies& l) {
    std::printf("    %-36s median %7.2f ms  p99 %7.2f ms  worst %7.2f ms  (%zu, %s)\n", what, l.at(0.5), l.at(0.99),
                l.worst(), l.ms.size(), qPrintable(load()));
}

// A field of a process's status in MiB: "VmRSS" its resident size, "RssAnon" the part that is its own memory
// rather than pages of files it maps.
double statusMiB(qint64 pid, const QByteArray& field = "VmRSS") {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// One SMTP connection sending `count` small mails; the mails accepted.
int smtpSendMany(int port, int first, int count) {
    plixbench::SmtpSession session(port);
    int accepted = 0;
    if (session.open()) {
        for (int i = first; i < first + count; ++i) {
            const std::string mail = "From: tests@example.test\r\nTo: dev@example.test\r\nSubject: Burst mail " +
                                     std::to_string(i) + "\r\n\r\nThe order " + std::to_string(i) + " shipped.\r\n";
            if (!session.deliver("tests@example.test", "dev@example.test", mail)) break;
            ++accepted;
        }
        session.quit();
    }
    return accepted;
}

// Every mailbox route once on the connection: the mailboxes, the newest 50, the newest mail in full (on an empty
// store an id no mail has), the settings. False when one could not be asked; the mailboxes' reply is kept, and
// each route's time in `byRoute` when given.
bool pollRoutes(int fd, std::uint16_t port, std::vector<double>& times, std::string& mailboxes,
                std::array<Latencies, polledRoutes.size()>* byRoute = nullptr) {
    const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::string buffer, newest;
    for (std::size_t r = 0; r < polledRoutes.size(); ++r) {
        std::string path = polledRoutes[r];
        if (path == "/cli/mail/") path += newest.empty() ? "id_none" : newest;
        QElapsedTimer one;
        one.start();
        std::string request = "GET " + path;
        request += head;
        // The id no mail has is answered as not found.
        if (!plixbench::roundTrip(fd, request, buffer) && !(newest.empty() && buffer.starts_with("HTTP/1.1 404")))
            return false;
        times.push_back(double(one.nsecsElapsed()) / 1e6);
        if (byRoute) (*byRoute)[r].ms.push_back(times.back());
        if (path == "/cli/mailboxes") mailboxes = buffer;
        if (const std::size_t at = buffer.find("\"id\":\""); path.starts_with("/cli/mail?") && at != std::string::npos)
            newest = buffer.substr(at + 6, buffer.find('"', at + 6) - at - 6);
    }
    return true;
}

// The sum of the mailboxes' counts in a reply of "/cli/mailboxes".
qint64 countedMails(const std::string& reply) {
    qint64 sum = 0;
    for (std::size_t at = reply.find("\"count\":"); at != std::string::npos; at = reply.find("\"count\":", at + 1))
        sum += std::atoll(reply.c_str() + at + 8);
    return sum;
}

struct Phase {
    double restMiB = 0, afterMiB = 0, restOwnMiB = 0, afterOwnMiB = 0;
    HeapFigures restHeap, afterHeap;
    QString restLoad, afterLoad;
    Latencies idle, loaded, routes;
    std::array<Latencies, polledRoutes.size()> atRest;  // each route alone, nothing arriving
    std::array<Latencies, polledRoutes.size()> afterBurst;  // the same once the burst's mails are stored too
    double readsShare = 0;  // of a CPU, the mail reads' thread while the routes are polled alone
    QString readsLoad;
    double burstSeconds = 0;
};

// The CPU seconds so far of the process's thread of that name, from /proc; negative when it has none.
double threadCpuSeconds(qint64 pid, const QByteArray& name) {
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name) continue;
        QFile stat(tasks.filePath(tid + "/stat"));
        if (!stat.open(QIODevice::ReadOnly)) return -1;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) return -1;
        return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    }
    return -1;
}

Phase runPhase(const QString& folder, int stored, int burst) {
    QDir().mkpath(folder + "/run");
    ::chmod(QFile::encodeName(folder + "/run").constData(), 0700);
    QProcessEnvironment environment = plixbench::mailHostEnvironment(folder);
    // The scripting socket's folder is the user's alone.
    environment.insert("XDG_RUNTIME_DIR", folder + "/run");
    if (stored > 0) {
        QElapsedTimer filling;
        filling.start();
        QProcess filler;
        filler.setProcessEnvironment(environment);
        filler.setProcessChannelMode(QProcess::ForwardedChannels);
        filler.start(QCoreApplication::applicationFilePath(), {"--fill", QString::number(stored)});
        if (!filler.waitForFinished(1800000) || filler.exitCode() != 0) fail("the store could not be filled");
        std::printf("  %d mails and %d dumps stored by a process of their own in %.1f s (%s)\n", stored, stored,
                    double(filling.elapsed()) / 1000, qPrintable(load()));
    }
    intake = std::make_unique<plixbench::MailIntake>();
    if (const QString error = intake->start(environment); !error.isEmpty() || intake->ready.size() != 4)
        fail(error.isEmpty() ? "the host named no scripting socket" : error.toStdString());
    const std::string socket = intake->ready[3].toStdString();
    const auto apiPort = std::uint16_t(intake->ready[1].toInt());
    const qint64 pid = intake->host.processId();

    Phase phase;
    std::string mailboxes;
    {
        std::vector<double> first;
        const int fd = plixbench::connectTo(apiPort);
        if (fd < 0 || !pollRoutes(fd, apiPort, first, mailboxes)) fail("the mail routes did not answer");
        ::close(fd);
        if (countedMails(mailboxes) != stored) fail("the mailboxes did not count the stored mails: " + mailboxes);
        // The Insights model's refetch after the store's first change, and the routes' first reads, have run.
        for (int i = 0; i < 20; ++i)
            if (ping(socket) < 0) fail("the command failed at rest");
    }
    // The routes' reads have settled too.
    if (!intake->waitForSettled(60000)) fail("the mail store did not settle at rest");
    phase.restMiB = statusMiB(pid);
    phase.restOwnMiB = statusMiB(pid, "RssAnon");
    phase.restHeap = heapFigures(socket);
    phase.restLoad = load();

    // Each route's own time, one request after another on one connection.
    auto timeRoutes = [&](std::array<Latencies, polledRoutes.size()>& byRoute) {
        const int fd = plixbench::connectTo(apiPort);
        std::vector<double> all;
        for (int i = 0; i < 40; ++i)
            if (fd < 0 || !pollRoutes(fd, apiPort, all, mailboxes, &byRoute)) fail("the mail routes did not answer");
        ::close(fd);
    };
    timeRoutes(phase.atRest);

    for (int i = 0; i < 200; ++i) {
        const double ms = ping(socket);
        if (ms < 0) fail("the command failed with nothing else happening");
        phase.idle.ms.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::atomic<bool> running{true}, failed{false};
    std::atomic<int> rounds{0};
    std::atomic<qint64> counted{stored};
    std::thread poller([&] {
        const int fd = plixbench::connectTo(apiPort);
        std::string reply;
        while (running && fd >= 0) {
            if (!pollRoutes(fd, apiPort, phase.routes.ms, reply)) {
                failed = true;
                break;
            }
            counted = countedMails(reply);
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (fd >= 0) ::close(fd);
        if (fd < 0) failed = true;
    });
    // Until the poller has made that many more rounds, or failed.
    auto pollRounds = [&](int more) {
        const int until = rounds + more;
        while (rounds < until && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::thread pinger([&] {
        while (running) {
            const double ms = ping(socket);
            if (ms < 0)
                failed = true;
            else
                phase.loaded.ms.push_back(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Rounds of polling alone, then the burst while the polling goes on.
    pollRounds(1);
    const double readsBefore = threadCpuSeconds(pid, "plix.mail-reads");
    QElapsedTimer polling;
    polling.start();
    pollRounds(30);  // long enough for the clock ticks of the thread's time to tell a share of 1 %
    const double readsAfter = threadCpuSeconds(pid, "plix.mail-reads");
    if (readsBefore < 0 || readsAfter < 0) fail("the host has no mail reads' thread");
    phase.readsShare = (readsAfter - readsBefore) / (double(polling.nsecsElapsed()) / 1e9);
    phase.readsLoad = load();
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int c = 0; c < connections; ++c) {
        const int share = burst / connections + (c < burst % connections ? 1 : 0);
        const int first = c * (burst / connections) + std::min(c, burst % connections);
        senders.emplace_back([&, first, share] { sent += smtpSendMany(intake->smtpPort, first, share); });
    }
    const int storedNow = intake->waitForStored(burst, 120000);
    phase.burstSeconds = double(clock.elapsed()) / 1000;
    for (std::thread& sender : senders) sender.join();
    // The polling goes on until it counts the burst's mails, and ten rounds more, so that what follows the burst
    // (the models' refetches) has run.
    QElapsedTimer counting;
    counting.start();
    while (counted != stored + burst && !failed && counting.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pollRounds(10);
    running = false;
    poller.join();
    pinger.join();
    if (failed) fail("a route or the command failed during the burst");
    if (storedNow < burst || sent < burst)
        fail("not every mail was stored: " + std::to_string(storedNow) + " of " + std::to_string(burst));
    if (counted != stored + burst)
        fail("the mailboxes counted " + std::to_string(counted) + " mails, not " + std::to_string(stored + burst));
    if (!intake->waitForSettled(60000)) fail("the mail store did not settle after the burst");
    phase.afterMiB = statusMiB(pid);
    phase.afterOwnMiB = statusMiB(pid, "RssAnon");
    phase.afterHeap = heapFigures(socket);
    phase.afterLoad = load();
    timeRoutes(phase.afterBurst);
    intake.reset();
    return phase;
}

void report(const char* title, const Phase& phase) {
    std::printf("  %s:\n", title);
    print("the command, nothing else happening", phase.idle);
    print("the command, polled and burst", phase.loaded);
    print("the mailbox routes' replies", phase.routes);
    for (std::size_t r = 0; r < polledRoutes.size(); ++r) {
        print(qPrintable(QStringLiteral("%1 at rest").arg(QLatin1String(polledRoutes[r]))), phase.atRest[r]);
        print(qPrintable(QStringLiteral("%1 after the burst").arg(QLatin1String(polledRoutes[r]))),
              phase.afterBurst[r]);
    }
    std::printf("    the mail reads' thread while polled every 100 ms: %.1f %% of a CPU (%s)\n", phase.readsShare * 100,
                qPrintable(phase.readsLoad));
    std::printf("    worst %.2f ms against the goal of %.0f ms: %s; polled and burst / idle worst %.2fx (%s)\n",
                phase.loaded.worst(), goalMs, phase.loaded.worst() < goalMs ? "met" : "missed",
                phase.idle.worst() > 0 ? phase.loaded.worst() / phase.idle.worst() : 0.0, qPrintable(load()));
    std::printf("    the burst stored in %.2f s (%s)\n", phase.burstSeconds, qPrintable(load()));
    std::printf("    resident size %.1f MiB at rest (%s), %.1f MiB after the burst (%s)\n", phase.restMiB,
                qPrintable(phase.restLoad), phase.afterMiB, qPrintable(phase.afterLoad));
    std::printf("    of it the process's own memory (no file pages): %.1f MiB at rest, %.1f MiB after the burst (%s)\n",
                phase.restOwnMiB, phase.afterOwnMiB, qPrintable(phase.afterLoad));
    for (const auto& [when, heap, at] : {std::tuple{"at rest", phase.restHeap, phase.restLoad},
                                         std::tuple{"after the burst", phase.afterHeap, phase.afterLoad}})
        std::printf("    the heap %s: %.2f MiB in use (of it SQLite %.2f MiB), %.2f MiB free in the arenas (%s)\n",
                    when, heap.inUseMiB, heap.sqliteMiB, heap.freeMiB, qPrintable(at));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--host") return runHost(argc, argv);
    if (argc > 2 && std::string(argv[1]) == "--fill") {
        QCoreApplication app(argc, argv);
        return runFill(std::atoi(argv[2]), std::atoi(argv[2]));
    }
    QCoreApplication app(argc, argv);
    const int stored = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int burst = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (burst < connections) fail("give a burst of at least 4 mails");
    QTemporaryDir home;
    if (!home.isValid()) fail("no temporary folder");
    std::printf("%d mails and %d dumps stored, a burst of %d mails while the mailbox routes are polled (%s)\n", stored,
                stored, burst, qPrintable(load()));
    const Phase empty = runPhase(home.path() + "/empty", 0, burst);
    report("empty store", empty);
    const Phase full = runPhase(home.path() + "/full", stored, burst);
    report(qPrintable(QStringLiteral("%1 mails and %1 dumps stored").arg(stored)), full);
    const double ratio = empty.restMiB > 0 ? full.afterMiB / empty.restMiB : 0;
    std::printf(
        "resident size after the burst on the full store / at rest on the empty one: %.1f / %.1f MiB = %.2fx against "
        "the aim of %.1fx: %s (%s)\n",
        full.afterMiB, empty.restMiB, ratio, goalRatio, ratio <= goalRatio ? "met" : "missed", qPrintable(load()));
    std::printf(
        "resident size after the burst on the full store / after the same burst on the empty one: %.1f / %.1f MiB = "
        "%.2fx, what grows with the store (%s)\n",
        full.afterMiB, empty.afterMiB, empty.afterMiB > 0 ? full.afterMiB / empty.afterMiB : 0.0, qPrintable(load()));
    // An empty store lists no mail and has none to show: those routes are weighed against the store of the
    // burst's mails alone, whose replies are the full store's in size.
    for (std::size_t r = 0; r < polledRoutes.size(); ++r) {
        const std::string route = polledRoutes[r];
        const bool listsMails = route.starts_with("/cli/mail?") || route == "/cli/mail/";
        const Latencies& small = listsMails ? empty.afterBurst[r] : empty.atRest[r];
        const double ratio = full.atRest[r].at(0.5) / small.at(0.5);
        std::printf(
            "%s at rest, %d mails / %s: median %.2f / %.2f ms = %.2fx against %.0fx: %s (empty store "
            "%.2f ms, %s)\n",
            route.c_str(), stored, listsMails ? qPrintable(QStringLiteral("%1 mails").arg(burst)) : "empty store",
            full.atRest[r].at(0.5), small.at(0.5), ratio, goalRouteRatio, ratio <= goalRouteRatio ? "met" : "missed",
            empty.atRest[r].at(0.5), qPrintable(load()));
    }
    std::printf(
        "the mail reads' thread while polled every 100 ms: %.1f %% of a CPU on the full store, %.1f %% on the "
        "empty one (%s)\n",
        full.readsShare * 100, empty.readsShare * 100, qPrintable(load()));
    std::printf("worst latency of the command on the full store: %.2f ms against %.0f ms: %s (%s)\n",
                full.loaded.worst(), goalMs, full.loaded.worst() < goalMs ? "met" : "missed", qPrintable(load()));
    return 0;
}
