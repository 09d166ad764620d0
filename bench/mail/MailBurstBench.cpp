// What a burst of caught mails does to the application's other work: 1,000 mails over 4 SMTP connections reach a
// process running the application's internal API server and mail store (the mail-server companion in front),
// on a session bus whose notification server takes a while for each notice (as a desktop's does: about 0.28 s a
// notice was measured), while a trivial command goes through the application's scripting socket to its main
// thread every 20 ms. Printed: the command's latency with no mails arriving (the baseline, same run) and while they
// arrive (median, 99th percentile, worst), their ratios, the worst against the goal of 50 ms, the mails per second
// and how many notices reached the notification server. The same mails are then sent to two bare SMTP receivers
// over the same connections, each writing every mail to a file of its own: one of Python's asyncio (one process, one
// thread, as a small receiver of the kind is written) and one of threads in this process. The mails per second of
// the application (until the last is stored) as a ratio to each, against the goal of 0.6 to the asyncio one; and
// the CPU time the application's process and the companion spent a mail, which the machine's load sways less.
// Run: build/default/bin/mail_burst_bench [mails, 1000] [notification server's milliseconds a notice, 280]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/DesktopRun.h"
#include "bench/support/MailIntake.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/ScriptingCommand.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/scripting/ScriptingSocket.h"

namespace {

constexpr int connections = 4;
constexpr double goalMs = 50;
constexpr double goalRate = 0.6;

// The asyncio receiver: prints its port, then serves until its standard input closes.
constexpr const char* asyncioReceiver = R"(import asyncio, os, sys
folder = sys.argv[1]
count = 0
async def serve(reader, writer):
    global count
    writer.write(b"220 bare\r\n")
    data = None
    while True:
        line = await reader.readline()
        if not line:
            break
        if data is not None:
            if line == b".\r\n":
                count += 1
                with open(os.path.join(folder, "%d.eml" % count), "wb") as out:
                    out.write(b"".join(data))
                data = None
                writer.write(b"250 stored\r\n")
            else:
                data.append(line)
            continue
        command = line.strip().upper()
        if command == b"DATA":
            data = []
            writer.write(b"354 go on\r\n")
        elif command == b"QUIT":
            writer.write(b"221 bye\r\n")
            await writer.drain()
            break
        else:
            writer.write(b"250 ok\r\n")
        await writer.drain()
    writer.close()
async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
asyncio.run(main())
)";

// The CPU seconds a process has used so far, from /proc.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12
               ? double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK))
               : 0;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "mail_burst_bench: %s\n", message.c_str());
    std::exit(1);
}

// The desktop's notification server, answering one notice at a time after `delayMs`.
class SlowNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    int delayMs = 0;
    uint shown = 0;
public slots:
    uint Notify(const QString&, uint replacesId, const QString&, const QString&, const QString&, const QStringList&,
                const QVariantMap&, int) {
        QThread::msleep(static_cast<unsigned long>(delayMs));
        ++shown;
        std::printf("notice\n");
        std::fflush(stdout);
        return replacesId != 0 ? replacesId : shown;
    }
signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

int runNotificationServer(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SlowNotificationServer server;
    server.delayMs = std::atoi(argv[2]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// The application's side: mail intake and notices as the application runs them, and a command of the scripting
// socket that is answered on the main thread, as most of the application's commands are.
int runHost(int argc, char** argv) {
    plixbench::MailIntakeHost host(argc, argv);
    if (!host.start()) return 1;
    const std::string socket = platform::scripting::scriptingSocketPath(qgetenv("XDG_RUNTIME_DIR").toStdString());
    auto server = platform::scripting::ScriptingServer::listen(socket);
    if (!server) return 2;
    (*server)->registerAsyncCommand(
        "ping", [](const platform::scripting::Json&, std::shared_ptr<platform::scripting::PendingReply> reply) {
            platform::dispatch::mainAsync([reply] { reply->resume(platform::scripting::Json("pong")); });
        });
    (*server)->start();
    host.announce(QString::fromStdString(socket));
    const int code = host.exec();
    (*server)->stop();
    return code;
}

// One SMTP connection sending `count` small mails one after another; the mails accepted.
int smtpSendMany(int port, int first, int count) {
    plixbench::SmtpSession session(port);
    int accepted = 0;
    if (session.open()) {
        for (int i = first; i < first + count; ++i) {
            const std::string mail = "From: tests@example.test\r\nTo: dev@example.test\r\nSubject: Test mail " +
                                     std::to_string(i) + "\r\n\r\nThe order " + std::to_string(i) + " shipped.\r\n";
            if (!session.deliver("tests@example.test", "dev@example.test", mail)) break;
            ++accepted;
        }
        session.quit();
    }
    return accepted;
}

// The baseline receiver: SMTP's replies and each mail's data written to a file, nothing else.
class BareReceiver {
public:
    explicit BareReceiver(std::string folder) : folder_(std::move(folder)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0)
            fail("the bare receiver cannot listen");
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                sessions_.emplace_back([this, client] { serve(client); });
            }
        });
    }
    ~BareReceiver() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
        for (std::thread& session : sessions_) session.join();
    }
    int port() const { return port_; }
    int received() const { return received_; }

private:
    void serve(int client) {
        std::string in, data;
        bool inData = false;
        auto reply = [&](const char* text) { return ::write(client, text, std::strlen(text)) > 0; };
        reply("220 bare\r\n");
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            in.append(buffer, std::size_t(n));
            for (std::size_t end; (end = in.find("\r\n")) != std::string::npos;) {
                const std::string line = in.substr(0, end);
                in.erase(0, end + 2);
                if (inData) {
                    if (line != ".") {
                        data += line + "\r\n";
                        continue;
                    }
                    inData = false;
                    const std::string file = folder_ + "/" + std::to_string(++received_) + ".eml";
                    if (FILE* out = std::fopen(file.c_str(), "wb")) {
                        std::fwrite(data.data(), 1, data.size(), out);
                        std::fclose(out);
                    }
                    data.clear();
                    reply("250 stored\r\n");
                } else if (line == "DATA") {
                    inData = true;
                    reply("354 go on\r\n");
                } else if (line == "QUIT") {
                    reply("221 bye\r\n");
                    ::close(client);
                    return;
                } else {
                    reply("250 ok\r\n");
                }
            }
        }
        ::close(client);
    }
    std::string folder_;
    int fd_ = -1, port_ = 0;
    std::atomic<int> received_{0};
    std::thread acceptor_;
    std::vector<std::thread> sessions_;
};

// The mails over the connections at once; the seconds until every sender is done, or negative.
double sendBurst(int port, int mails) {
    std::atomic<int> sent{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> senders;
    for (int c = 0; c < connections; ++c) {
        const int share = mails / connections + (c < mails % connections ? 1 : 0);
        const int first = c * (mails / connections) + std::min(c, mails % connections);
        senders.emplace_back([&, first, share] { sent += smtpSendMany(port, first, share); });
    }
    for (std::thread& sender : senders) sender.join();
    return sent == mails ? double(clock.nsecsElapsed()) / 1e9 : -1;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

// A round trip of the trivial command, in milliseconds; negative when it failed.
double ping(const std::string& socket) {
    return plixbench::commandRoundTripMs(socket, "ping", plixbench::Json::object(),
                                         [](const plixbench::Json& answer) { return answer == "pong"; });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--host") return runHost(argc, argv);
    if (argc > 2 && std::string(argv[1]) == "--notification-server") return runNotificationServer(argc, argv);
    QCoreApplication app(argc, argv);
    const int mails = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int delayMs = argc > 2 ? std::atoi(argv[2]) : 280;
    if (mails < connections) fail("give at least 4 mails");

    QTemporaryDir home;
    if (!home.isValid()) fail("no temporary folder");
    QProcess bus;
    const QString address = plixbench::startSessionBus(bus, {"--address=unix:dir=" + home.path()});
    if (address.isEmpty()) fail("dbus-daemon printed no address");
    QProcessEnvironment environment = plixbench::mailHostEnvironment(home.path());
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    // The scripting socket's folder is the user's alone.
    environment.insert("XDG_RUNTIME_DIR", home.path() + "/run");
    QDir().mkpath(home.path() + "/run");
    ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);

    QProcess notifier;
    notifier.setProcessEnvironment(environment);
    notifier.start(QCoreApplication::applicationFilePath(), {"--notification-server", QString::number(delayMs)});
    if (plixbench::lineStartingWith(notifier, "ready").isEmpty()) fail("the notification server did not start");

    auto intake = std::make_unique<plixbench::MailIntake>();
    auto stop = [&] {
        intake.reset();
        for (QProcess* process : {&notifier, &bus}) {
            process->kill();
            process->waitForFinished();
        }
    };
    if (const QString error = intake->start(environment); !error.isEmpty() || intake->ready.size() != 4) {
        stop();
        fail(error.isEmpty() ? "the host named no scripting socket" : error.toStdString());
    }
    const std::string socket = intake->ready[3].toStdString();
    const int smtpPort = intake->smtpPort;

    // The baseline: the same command with no mail arriving.
    std::vector<double> idle;
    for (int i = 0; i < 100; ++i) {
        const double ms = ping(socket);
        if (ms < 0) {
            stop();
            fail("the command failed with no load");
        }
        idle.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // The burst, with the command every 20 ms until the last mail is stored.
    std::atomic<int> sent{0};
    std::atomic<bool> storedAll{false};
    std::vector<double> loaded;
    bool failedPing = false;
    std::thread pinger([&] {
        while (!storedAll) {
            const double ms = ping(socket);
            if (ms < 0)
                failedPing = true;
            else
                loaded.push_back(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const qint64 hostPid = intake->host.processId(), companionPid = intake->companion.processId();
    const double hostCpuBefore = processCpuSeconds(hostPid), companionCpuBefore = processCpuSeconds(companionPid);
    QElapsedTimer burst;
    burst.start();
    std::vector<std::thread> senders;
    for (int c = 0; c < connections; ++c) {
        const int share = mails / connections + (c < mails % connections ? 1 : 0);
        const int first = c * (mails / connections) + std::min(c, mails % connections);
        senders.emplace_back([&, first, share] { sent += smtpSendMany(smtpPort, first, share); });
    }
    const int stored = intake->waitForStored(mails, 120000);
    int notices = 0;
    const double burstSeconds = double(burst.elapsed()) / 1000.0;
    const double hostCpu = processCpuSeconds(hostPid) - hostCpuBefore,
                 companionCpu = processCpuSeconds(companionPid) - companionCpuBefore;
    storedAll = true;
    for (std::thread& sender : senders) sender.join();
    pinger.join();
    // The notices the server was still showing when the last mail was stored.
    QThread::msleep(static_cast<unsigned long>(3 * delayMs + 2500));
    while (notifier.waitForReadyRead(100) || notifier.canReadLine())
        while (notifier.canReadLine())
            if (notifier.readLine().trimmed() == "notice") ++notices;
    stop();
    if (stored < mails || sent < mails)
        fail("not every mail was stored: " + std::to_string(stored) + " of " + std::to_string(mails) + ", " +
             std::to_string(sent) + " accepted");
    if (failedPing || loaded.empty()) fail("the command failed while the mails arrived");

    // The bare receiver, the same mails over the same connections.
    QTemporaryDir bareFolder;
    double bareSeconds = -1;
    {
        BareReceiver bare(bareFolder.path().toStdString());
        bareSeconds = sendBurst(bare.port(), mails);
        if (bare.received() != mails) bareSeconds = -1;
    }
    if (bareSeconds <= 0) fail("the bare receiver did not take every mail");
    QTemporaryDir asyncioFolder;
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(asyncioReceiver), asyncioFolder.path()});
    const QByteArray asyncioPort = plixbench::lineStartingWith(python, "");
    const double asyncioSeconds = asyncioPort.isEmpty() ? -1 : sendBurst(asyncioPort.toInt(), mails);
    python.closeWriteChannel();
    if (!python.waitForFinished(10000)) python.kill();
    python.waitForFinished();
    if (asyncioSeconds <= 0 || QDir(asyncioFolder.path()).entryList(QDir::Files).size() != mails)
        fail("the asyncio receiver did not take every mail");

    const double base = percentile(idle, 0.5);
    const double median = percentile(loaded, 0.5), p99 = percentile(loaded, 0.99),
                 worst = *std::max_element(loaded.begin(), loaded.end());
    std::printf("mails %d over %d connections in %.2f s (%.0f mails/s), notification server %d ms a notice (%s)\n",
                mails, connections, burstSeconds, mails / burstSeconds, delayMs, plixbench::machineLoadText().c_str());
    std::printf("command, no mails:       median %.2f ms  p99 %.2f ms  (%zu commands, %s)\n", base,
                percentile(idle, 0.99), idle.size(), plixbench::machineLoadText().c_str());
    std::printf("command, mails arriving: median %.2f ms  p99 %.2f ms  worst %.2f ms  (%zu commands, %s)\n", median,
                p99, worst, loaded.size(), plixbench::machineLoadText().c_str());
    std::printf("ratio to no mails: median %.2fx  p99 %.2fx  worst %.2fx (%s)\n", median / base, p99 / base,
                worst / base, plixbench::machineLoadText().c_str());
    std::printf("worst %.2f ms: %.2fx the goal of %.0f ms (%s, %s)\n", worst, worst / goalMs, goalMs,
                worst < goalMs ? "met" : "missed", plixbench::machineLoadText().c_str());
    std::printf("notices shown: %d for %d mails (%s)\n", notices, mails, plixbench::machineLoadText().c_str());
    const double rate = mails / burstSeconds, bareRate = mails / bareSeconds, asyncioRate = mails / asyncioSeconds;
    std::printf("CPU a mail: the application's process %.0f us, the mail companion %.0f us (%s)\n",
                hostCpu / mails * 1e6, companionCpu / mails * 1e6, plixbench::machineLoadText().c_str());
    std::printf("mails/s: Plix %.0f (until stored), bare threaded receiver %.0f: %.2fx (%s)\n", rate, bareRate,
                rate / bareRate, plixbench::machineLoadText().c_str());
    std::printf("mails/s: Plix %.0f (until stored), bare asyncio receiver %.0f: %.2fx (goal %.1fx, %s, %s)\n", rate,
                asyncioRate, rate / asyncioRate, goalRate, rate / asyncioRate >= goalRate ? "met" : "missed",
                plixbench::machineLoadText().c_str());
    return 0;
}

#include "MailBurstBench.moc"
