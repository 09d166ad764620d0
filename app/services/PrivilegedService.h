#pragma once
// Services whose process the privileged helper starts and supervises under the service's name: the web server and
// the DNS resolver. The application keeps only the PID (in the PID file) and the displayed status.
#include <QFuture>
#include <QMap>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>

#include "app/helperclient/HelperClient.h"
#include "app/services/Service.h"

namespace plix {

// What the helper is given as the process's environment: HOME, LANG and LC_* of the application, and a fixed PATH.
QMap<QString, QString> privilegedServiceEnvironment();

// Whether the helper refused the service because another account's Plix runs it.
bool isRunByAnotherAccount(const XpcError& error, const QString& serviceName);
// "Nginx is run by another account on this computer": the service's status reason then.
QString runByAnotherAccountText(const QString& serviceName);
// While the web server here is another account's (the Nginx service's start was refused so), what that means for
// this account's sites, as their lists and cards say it; empty while it is not.
QString webServerOfAnotherAccountNote(const QList<Service*>& services);

class PrivilegedService : public Service {
    Q_OBJECT
public:
    using Service::Service;
    using StopResult = std::expected<helper::MonitorProcessReply, XpcError>;

    // The complete command line the helper runs; set by each kind in its launch.
    QString command;

    // Hands the command to the helper; the reply sets the status and the PID file.
    void launch() override;
    // Asks the helper to stop the process this application launched; one it never launched (a quit during the
    // onboarding) or that another account runs is left alone.
    void stop() override;
    // `force` is ignored: the helper stops the process, then the start sequence runs whatever the reply.
    void restart(bool force) override;

    // Sends the stop message; changes no status. The completion gets the raw result on the reply thread.
    virtual void stopMonitoredProcess(std::function<void(StopResult)> completion);
    using Service::writePidFile;
    // The PID the helper reported, unless a PID file of this service already exists.
    virtual void writePidFile(qint32 processIdentifier);
    // The helper's collected output of this service's process; "" (and a printed line) when the helper fails.
    virtual QFuture<QString> fetchLogs();

    // The helper's report that the process ended; `failed` when it ended by itself with an error (its log says
    // how). Such an end of a process this application launched and did not stop sets the error status with what
    // the helper's log says ("Nginx was ended by signal 1 (Hangup)", and the process's last line before it), and
    // the start is tried again as a refused one is. Any other end makes the service inactive.
    void helperReportedEnd(bool failed);

    // The first pause before a start that did not happen (refused by the helper as another account's service, kept
    // off its port, or ended by itself) is tried again; each later one doubles, up to 30 s. A stop, or a start of
    // the user's, ends the retries.
    std::chrono::milliseconds retryDelay{1000};

protected:
    // Sets the error status with the reason, adds the sentence and "<name> tries again in <s> s" to the log and
    // starts the service again after the pause.
    void retryLater(const QString& reason, const QString& sentence);
    // At each launch: a start of the user's (or of the application's) begins the pauses anew, a retry's keeps
    // counting them; a retry still due then does nothing.
    void countStart();

private:
    // Each launch and stop is one request; a reply of an older request no longer sets the status.
    quint64 lastRequest_ = 0;
    // A launch went to the helper and was not refused as another account's: only then does a stop ask it.
    bool launchSent_ = false;
    // The request whose process the helper reported ended by itself: its launch reply, if later, sets nothing.
    quint64 endedRequest_ = 0;
    // How many retries in a row were scheduled; a start of the user's, or a run that held for a while, starts anew.
    int retries_ = 0;
    // The retry that is due; a later one, a stop or a start of the user's makes it do nothing.
    quint64 retryRun_ = 0;
    bool retrying_ = false;
    qint64 launchedAt_ = 0;
};

// Debian's web server, run with the configuration in <base>/config/nginx/nginx.conf.
class Nginx : public PrivilegedService {
    Q_OBJECT
public:
    explicit Nginx(QObject* parent = nullptr) : PrivilegedService(QStringLiteral("Nginx"), parent) {}
    static QString executablePath();
    // executable -g "daemon off; env HOME;" -c "<base>/config/nginx/nginx.conf"
    static QString launchCommand();
    // Not while another account's listener holds its http or https port on a loopback address (every server
    // block listens on both): "Nginx is not started: Port <port> is in use by another account" is logged, the
    // status is red with that reason, and the start is tried again (retryLater) until the port is free or the
    // service is stopped or started again. The Studio's files are written with each start, so that it comes back
    // with the server.
    void launch() override;
    QString expectedExecutable() const override { return executablePath(); }
};

// Debian's dnsmasq, answering the names under the local domain on 127.0.0.1.
class DnsMasq : public PrivilegedService {
    Q_OBJECT
public:
    explicit DnsMasq(QObject* parent = nullptr) : PrivilegedService(QStringLiteral("DNSMasq"), parent) {}
    static QString executablePath();
    // executable --keep-in-foreground --conf-file="<base>/config/dnsmasq/dnsmasq.conf"
    static QString launchCommand();
    void launch() override;
    QString expectedExecutable() const override { return executablePath(); }
};

// Whether "nginx -v" names a version of at least 1.25.1, where "http2 on;" replaces the listen flag.
bool nginxHasHttp2Directive(const QString& executable);
// A site file's push-preload form written as such an nginx wants it; a file without that form is left as it is.
QString withHttp2Directive(QString siteFile);

}  // namespace plix
