#pragma once
// Both sides of the mail benchmarks: the host (the benchmark's own executable run again with --host), a process
// running the application's internal API server and mail store that prints "stored" for every stored mail; the
// mail-server companion in front of it, as the mail service starts it; and an SMTP client's session with it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/api/InternalAPIServer.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "bench/support/Loopback.h"
#include "tests/support/LoopbackPort.h"
#include "app/insights/InsightsPipeline.h"

namespace plixbench {

// The host's side. Once started, `announce` prints "port <API port> <base folder>" and the words given, which the
// benchmark waits for; then "settled" each time the mail store gave back its caches.
class MailIntakeHost {
public:
    MailIntakeHost(int& argc, char** argv) : app_(argc, argv) {
        plix::PlixConfig::update([](plix::PlixConfig& config) { config.apiPort = 0; });
        api.sendPortToHelper = [](quint16) {};
        QObject::connect(&api, &plix::InternalAPIServer::mailReceived, [](const QVariantMap&) {
            std::printf("stored\n");
            std::fflush(stdout);
        });
        QObject::connect(&api, &plix::InternalAPIServer::mailStoreSettled, [] {
            std::printf("settled\n");
            std::fflush(stdout);
        });
    }
    bool start() {
        api.start();
        return api.status() == plix::ServiceStatus::active;
    }
    void announce(const QString& words = {}) {
        std::printf("port %d %s%s\n", int(api.port()), qPrintable(plix::Paths::shared().baseDir),
                    words.isEmpty() ? "" : qPrintable(' ' + words));
        std::fflush(stdout);
    }
    int exec() { return app_.exec(); }

private:
    QCoreApplication app_;

public:
    plix::InsightsPipeline insights;
    plix::InternalAPIServer api{insights, nullptr};
};

// The environment of a host whose files lie in `home`, its runtime folder among them.
inline QProcessEnvironment mailHostEnvironment(const QString& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.insert("XDG_RUNTIME_DIR", home);
    environment.insert("PLIX_RESOURCES_DIR", home + "/resources");
    return environment;
}

// A line of a child's output that starts with `prefix`, waiting up to 30 s; empty when none came.
inline QByteArray lineStartingWith(QProcess& process, const QByteArray& prefix) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        while (process.canReadLine())
            if (const QByteArray line = process.readLine().trimmed(); line.startsWith(prefix)) return line;
        if (process.state() == QProcess::NotRunning) break;
        process.waitForReadyRead(200);
    }
    return {};
}

// The host and the companion in front of it, both ended with this object.
class MailIntake {
public:
    ~MailIntake() {
        for (QProcess* process : {&companion, &host}) {
            process->kill();
            process->waitForFinished();
        }
    }
    // Starts the host (this executable with --host) and the companion on a free SMTP port; the error when either
    // did not come up.
    QString start(const QProcessEnvironment& environment) {
        host.setProcessEnvironment(environment);
        host.start(QCoreApplication::applicationFilePath(), {"--host"});
        ready = lineStartingWith(host, "port ").split(' ');
        if (ready.size() < 3) return "the host did not start";
        smtpPort = plix::testing::freeLoopbackPort();
        companion.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        companion.start(MAILSERVER_BINARY, {"--port=" + QString::number(smtpPort),
                                            "--attachmentStorage=" + QString::fromUtf8(ready[2]) + "/Log/mail/",
                                            "--websocketPort=" + QString::fromUtf8(ready[1])});
        int probe = -1;
        for (int i = 0; i < 500 && (probe = connectTo(std::uint16_t(smtpPort))) < 0; ++i)
            companion.waitForReadyRead(10);
        if (probe < 0) return "the mail companion did not listen";
        ::close(probe);
        return {};
    }
    // Counts the host's "stored" lines until `mails` came or nothing came for `quietMs`.
    int waitForStored(int mails, int quietMs) {
        QElapsedTimer quiet;
        quiet.start();
        while (stored < mails && quiet.elapsed() < quietMs) {
            if (host.waitForReadyRead(200)) quiet.restart();
            takeLines();
        }
        return stored;
    }
    // Whether a "settled" came after the lines the host wrote so far, within `limitMs`.
    bool waitForSettled(int limitMs) {
        while (host.waitForReadyRead(0)) {}
        takeLines();
        const int before = settled;
        QElapsedTimer clock;
        clock.start();
        while (settled == before && clock.elapsed() < limitMs && host.state() == QProcess::Running) {
            host.waitForReadyRead(200);
            takeLines();
        }
        return settled > before;
    }

    QProcess host, companion;
    QList<QByteArray> ready;  // the host's "port" line, split at its blanks
    int smtpPort = 0;
    int stored = 0, settled = 0;

private:
    void takeLines() {
        while (host.canReadLine()) {
            const QByteArray line = host.readLine().trimmed();
            stored += line == "stored";
            settled += line == "settled";
        }
    }
};

// An SMTP client's session on a connection without delay, as a mail library has.
class SmtpSession {
public:
    explicit SmtpSession(int port) : fd_(connectTo(std::uint16_t(port))) {}
    ~SmtpSession() {
        if (fd_ >= 0) ::close(fd_);
    }
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // The greeting and EHLO answered.
    bool open() { return fd_ >= 0 && reply() == "220" && send("EHLO bench\r\n") && reply() == "250"; }
    // One mail from `from` to `to`; `data` ends with a line break, the closing dot is added.
    bool deliver(const std::string& from, const std::string& to, std::string_view data) {
        return send("MAIL FROM:<" + from + ">\r\n") && reply() == "250" && send("RCPT TO:<" + to + ">\r\n") &&
               reply() == "250" && send("DATA\r\n") && reply() == "354" && send(data, ".\r\n") && reply() == "250";
    }
    void quit() { send("QUIT\r\n"); }

    // The code of the next reply (the last line of a reply has a blank after its code); empty when it ended.
    std::string reply() {
        std::string text;
        char c;
        while (::read(fd_, &c, 1) == 1) {
            text += c;
            if (c != '\n') continue;
            const std::size_t start = text.rfind('\n', text.size() - 2);
            const std::string last = text.substr(start == std::string::npos ? 0 : start + 1);
            if (last.size() > 3 && last[3] == ' ') return last.substr(0, 3);
        }
        return {};
    }
    // The texts written one after the other, in one call where the socket takes them.
    bool send(std::string_view text, std::string_view more = {}) {
        iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>(more.data()), more.size()}};
        iovec* next = parts;
        int count = 2;
        for (std::size_t written = 0;;) {
            // The parts the last call wrote go; the one it stopped in keeps its rest.
            for (; count > 0 && written >= next->iov_len; --count) written -= (next++)->iov_len;
            if (count == 0) return true;
            next->iov_base = static_cast<char*>(next->iov_base) + written;
            next->iov_len -= written;
            const ssize_t n = ::writev(fd_, next, count);
            if (n <= 0) return false;
            written = std::size_t(n);
        }
    }

private:
    int fd_ = -1;
};

}  // namespace plixbench
