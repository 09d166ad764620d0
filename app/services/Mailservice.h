#pragma once
// The mail-server companion, run as the user: it accepts SMTP on the configured port, keeps attachments in the
// log folder and reports received mail to the internal API server.
#include <QString>

#include <atomic>
#include <chrono>

#include "app/base/RequiredFunction.h"
#include "app/services/OwnPorts.h"
#include "app/services/Service.h"

namespace plix {

class Mailservice : public Service {
    Q_OBJECT
public:
    // apiServerProblem: why the companion may not run now, empty when it may. It hands every mail, and the token of
    // the dumps socket, to the internal API server, so it runs only while that server listens.
    explicit Mailservice(RequiredFunction<QString()> apiServerProblem, QObject* parent = nullptr);
    ~Mailservice() override { setWaitsForApiServer(false); }

    // <base>/bin/tools/mailserver
    static QString executablePath();
    // "<exe>" --port=<smtpPort> --attachmentStorage="<base>/Log/mail/" --websocketPort=<apiPort>
    static QString launchCommand();
    // <base>/Log/mail/, made when missing.
    static QString attachmentFolder();
    // The companion as the sendmail program of PHP's mail(), for the shell that mail() runs it with:
    // '<exe>' --sendmail '--attachmentStorage=<base>/Log/mail/' -t -i
    static QString sendmailCommand();

    // Runs the command; without the companion program, or without the API server, the start fails at once with a
    // line saying why.
    void launch() override;
    void stop() override;
    QString expectedExecutable() const override { return executablePath(); }

    // Its last start was refused because the API server did not listen, and nobody stopped it since: the API
    // server starts it once it listens after all.
    bool waitsForApiServer() const { return waitsForApiServer_; }
    // Whether any mail service waits so: the API server asks for the services only then.
    static bool anyWaitsForApiServer() { return waitingForApiServer_ > 0; }

    // A start refused because another account's listener holds the mail port, or a run that ended while one did
    // (it took the port first), is tried again after this pause (each later one doubles, up to 30 s) until the port
    // is free, or the service is stopped or started again.
    std::chrono::milliseconds portRetryDelay{1000};
    // The usual ports: a start that another account kept off the mail server's usual port (or off one Plix moved
    // it to) moves it on to a free one and starts there, as the application's start does.
    UsualPorts usualPorts;

signals:
    // The companion of this start listens on the port, on both loopback addresses, and nothing of another account
    // does: only now may a site's settings name the port.
    void listens(quint16 port);

private:
    // A start that lost the port: moved on (and started again there), or waits for the port.
    void portTaken(const QString& reason, quint64 request);
    void noteListening(const QString& logs);
    void failLaunch(const QString& reason, const QString& statusReason = {});
    // "Port <port> is in use by another account", or empty while no other account's listener holds the mail port.
    static QString portTakenReason();
    void retryOnceThePortIsFree(quint64 request);
    void setWaitsForApiServer(bool waits) {
        if (waitsForApiServer_.exchange(waits) != waits) waitingForApiServer_ += waits ? 1 : -1;
    }

    static inline std::atomic<int> waitingForApiServer_{0};

    const RequiredFunction<QString()> apiServerProblem_;
    // The port of the running start, 0 once it was said to listen there (or before any start).
    quint16 announcing_ = 0;
    std::atomic<bool> waitsForApiServer_{false};
    int portRetries_ = 0;
};

}  // namespace plix
