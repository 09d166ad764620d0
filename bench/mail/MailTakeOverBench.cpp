// What a large caught mail costs the application: the mail-server companion hands 1 and 4 mails of 50 MiB (each
// mostly one base64 attachment) to a process running the application's internal API server and mail store, and
// the benchmark reads that process's peak resident size from /proc before (idle, same run) and after the mails are
// stored. Counters: idle and peak MiB, their ratio, and the MiB the mails added per mail.
// Run: build/default/bin/mail_takeover_bench
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/api/InternalAPIServer.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "bench/support/PrivateHome.h"

namespace {

constexpr std::size_t mailMiB = 50;

// The host: the application's mail intake, telling the benchmark its port, its base folder and every stored mail.
int runHost(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    plix::PlixConfig::update([](plix::PlixConfig& config) { config.apiPort = 0; });
    plix::InternalAPIServer api;
    api.sendPortToHelper = [](quint16) {};
    QObject::connect(&api, &plix::InternalAPIServer::mailReceived, [](const QVariantMap&) {
        std::printf("stored\n");
        std::fflush(stdout);
    });
    api.start();
    if (api.status() != plix::ServiceStatus::active) return 1;
    std::printf("port %d %s\n", int(api.port()), qPrintable(plix::Paths::shared().baseDir));
    std::fflush(stdout);
    return app.exec();
}

double residentMiB(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// A mail of about `mailMiB` MiB: a short text part and one attachment in base64 lines of 76 characters.
std::string largeMail(int n) {
    std::string mail = "From: shop@example.test\r\nTo: dev@example.test\r\nSubject: Large " + std::to_string(n) +
                       "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                       "The report is attached.\r\n--b\r\nContent-Type: application/pdf; name=report.pdf\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n";
    std::string line(76, 'Q');
    line += "\r\n";
    while (mail.size() < (mailMiB << 20)) mail += line;
    return mail + "--b--\r\n";
}

bool smtpSend(int port, const std::string& mail) {
    int fd = connectTo(port);
    if (fd < 0) return false;
    auto readReply = [&] {
        std::string reply;
        char c;
        // The last line of a reply has a blank after its code.
        while (::read(fd, &c, 1) == 1) {
            reply += c;
            if (c == '\n') {
                const std::size_t start = reply.rfind('\n', reply.size() - 2);
                const std::string last = reply.substr(start == std::string::npos ? 0 : start + 1);
                if (last.size() > 3 && last[3] == ' ') return last.substr(0, 3);
            }
        }
        return std::string();
    };
    auto send = [&](const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            ssize_t n = ::write(fd, text.data() + at, text.size() - at);
            if (n <= 0) return false;
            at += std::size_t(n);
        }
        return true;
    };
    bool ok = readReply() == "220" && send("EHLO bench\r\n") && readReply() == "250" &&
              send("MAIL FROM:<shop@example.test>\r\n") && readReply() == "250" &&
              send("RCPT TO:<dev@example.test>\r\n") && readReply() == "250" && send("DATA\r\n") &&
              readReply() == "354" && send(mail) && send(".\r\n") && readReply() == "250";
    send("QUIT\r\n");
    ::close(fd);
    return ok;
}

void BM_MailTakeOver(benchmark::State& state) {
    const int mails = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.path() + "/data");
        environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
        environment.insert("XDG_RUNTIME_DIR", home.path());
        environment.insert("PLIX_RESOURCES_DIR", home.path() + "/resources");
        host.setProcessEnvironment(environment);
        host.start(QCoreApplication::applicationFilePath(), {"--host"});
        // Its log lines come first.
        QList<QByteArray> ready;
        while (ready.isEmpty() && (host.canReadLine() || host.waitForReadyRead(30000)))
            while (ready.isEmpty() && host.canReadLine())
                if (const QByteArray line = host.readLine().trimmed(); line.startsWith("port "))
                    ready = line.split(' ');
        if (ready.size() != 3) {
            state.SkipWithError("the host did not start");
            return;
        }
        const QString attachments = QString::fromUtf8(ready[2]) + "/Log/mail/";
        const int smtpPort = freePort();
        QProcess companion;
        companion.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        companion.start(MAILSERVER_BINARY, {"--port=" + QString::number(smtpPort), "--attachmentStorage=" + attachments,
                                            "--websocketPort=" + QString::fromUtf8(ready[1])});
        int probe = -1;
        for (int i = 0; i < 500 && (probe = connectTo(smtpPort)) < 0; ++i) companion.waitForReadyRead(10);
        if (probe < 0) {
            state.SkipWithError("the companion did not listen");
            return;
        }
        ::close(probe);
        const double idle = residentMiB(host.processId(), "VmHWM:");

        std::vector<std::string> bodies;
        for (int i = 0; i < mails; ++i) bodies.push_back(largeMail(i));
        std::vector<std::thread> senders;
        std::atomic<int> sent{0};
        for (int i = 0; i < mails; ++i)
            senders.emplace_back([&, i] { sent += smtpSend(smtpPort, bodies[std::size_t(i)]) ? 1 : 0; });
        int stored = 0;
        while (stored < mails && host.waitForReadyRead(120000))
            while (host.canReadLine())
                if (host.readLine().trimmed() == "stored") ++stored;
        for (std::thread& sender : senders) sender.join();
        const double peak = residentMiB(host.processId(), "VmHWM:");
        companion.kill();
        companion.waitForFinished();
        host.kill();
        host.waitForFinished();
        if (stored < mails || sent < mails) {
            state.SkipWithError("not every mail was stored");
            return;
        }
        state.counters["idle_MiB"] = idle;
        state.counters["peak_MiB"] = peak;
        state.counters["ratio"] = peak / idle;
        state.counters["added_MiB_per_mail"] = (peak - idle) / mails;
        state.counters["mail_MiB"] = double(mailMiB);
    }
}

BENCHMARK(BM_MailTakeOver)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--host") return runHost(argc, argv);
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
