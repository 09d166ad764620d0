/*
 * Runs a helper program and its coding agent as one service, and asks the helper over HTTP how it
 * is doing. A launch ends leftover agents, reads PATH from the login shell off the main thread,
 * then starts the process on the main thread; each of these waits ends in a check of the start
 * request number, so a superseded start goes no further. Settings are read afresh from the user
 * defaults by whoever needs them, and the port given to the helper is the one its default
 * addresses are built from. Once active, the service also watches who owns that port.
 */
#include "app/services/PlixDevtools.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <memory>
#include <mutex>

#include "app/process/LoginShell.h"
#include "app/base/ResourceFiles.h"
#include "app/base/Paths.h"
#include "app/foundation/ServiceSignals.h"
#include "app/process/Shell.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"
#include "app/services/Logging.h"
#include "platform/netaccess/CheckedNetworkAccess.h"

namespace plix {

namespace {

// Callers append file names directly to the result, so they count on its trailing slash.
QString toolsFolder() {
    return Paths::ensuredFolder(QStringLiteral("tools"),
                                Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir));
}

// A stored empty text counts as not set, so clearing a default brings the fallback back.
QString setting(const char* key, const QString& fallback) {
    const QString value = platform::UserDefaults::standard().string(QLatin1String(key)).value_or(QString());
    return value.isEmpty() ? fallback : value;
}

// One GET with its own time limit; the answer gets the HTTP status, or none when no HTTP answer came.
void get(const QString& url, std::chrono::milliseconds timeout,
         std::function<void(std::optional<int> status, QByteArray body)> answer) {
    // Each request has a manager of its own, which is also the context of the connection below: it
    // has to live until the reply finishes, and is released there.
    auto* network = new platform::netaccess::CheckedNetworkAccess();
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(int(timeout.count()));
    QNetworkReply* reply = network->get(request);
    QObject::connect(reply, &QNetworkReply::finished, network, [network, reply, answer = std::move(answer)] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Any HTTP answer has a status, a 404 included; a refused, lost or timed-out request has none.
        const bool answered = status.isValid();
        // The body is read before the answer runs, and only for an HTTP answer; without one the
        // caller gets no status and an empty body.
        const QByteArray body = answered ? reply->readAll() : QByteArray();
        // Both objects are still in use while the signal is delivered, so their deletion is left
        // to the event loop.
        reply->deleteLater();
        network->deleteLater();
        answer(answered ? std::optional<int>(status.toInt()) : std::nullopt, body);
    });
}

// One round of the health wait: it asks, and on anything but 200 pauses and calls itself again.
// The settings travel along by value, so a default changed meanwhile does not redirect a running
// wait.
void waitStep(std::chrono::steady_clock::time_point deadline, DevtoolsSettings settings,
              std::function<void(bool)> answer) {
    // The deadline is checked only before a request, so one begun just in time may still answer
    // after it. With a limit of 1 s, a pause of 500 ms and requests refused at once, it asks at
    // about 0 and 0.5 s, then answers false at about 1 s.
    if (std::chrono::steady_clock::now() >= deadline) return answer(false);
    get(settings.healthUrl, settings.healthTimeout,
        [deadline, settings, answer = std::move(answer)](std::optional<int> status, const QByteArray&) mutable {
            if (status == 200) return answer(true);
            QTimer::singleShot(settings.healthRetryPause, [deadline, settings, answer = std::move(answer)]() mutable {
                waitStep(deadline, settings, std::move(answer));
            });
        });
}

}  // namespace

std::optional<DevtoolsHelperStatus> DevtoolsHelperStatus::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    DevtoolsHelperStatus status;
    // Collects type errors from all the keys, so that one wrong key discards the whole record at
    // the end.
    bool typed = true;
    auto integer = [&](const char* key) -> std::optional<qint64> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) return std::nullopt;
        const double number = value.toDouble();
        // JSON numbers are doubles, so a whole number is recognised by surviving the round trip:
        // 3.0 gives 3, while 3.5 becomes 3 and differs. A text such as "2" reads as 0 here and
        // fails on its type.
        if (!value.isDouble() || number != double(qint64(number))) typed = false;
        return qint64(number);
    };
    status.ptys = integer("ptys").value_or(0);
    status.runningAgents = integer("runningAgents").value_or(0);
    status.pendingPrompts = integer("pendingPrompts").value_or(0);
    status.clients = integer("clients").value_or(0);
    // Kept optional, unlike the counts above: a helper that names no protocol version stays
    // distinct from one that says 0.
    status.protocolVersion = integer("protocolVersion");
    if (const QJsonValue version = object.value("version"); version.isString())
        status.version = version.toString();
    else if (!version.isUndefined() && !version.isNull())
        typed = false;
    if (const QJsonValue runs = object.value("sessionRuns"); runs.isBool())
        status.sessionRuns = runs.toBool();
    else if (!runs.isUndefined() && !runs.isNull())
        typed = false;
    if (!typed) return std::nullopt;
    return status;
}

DevtoolsSettings DevtoolsSettings::current() {
    DevtoolsSettings settings;
    const QString tools = toolsFolder();
    settings.executable = setting("devtoolsHelperExecutable", tools + QStringLiteral("plix-devtools-helper"));
    // The agent is looked for beside the configured executable, so a changed executable setting
    // moves both.
    settings.codingAgent = QFileInfo(settings.executable).absolutePath() + QStringLiteral("/opencode");
    settings.host = setting("devtoolsHelperHost", QStringLiteral("127.0.0.1"));
    settings.port = setting("devtoolsHelperPort", QStringLiteral("4421"));
    const QString origin = QStringLiteral("http://") + settings.host + QLatin1Char(':') + settings.port;
    settings.statusUrl = setting("devtoolsHelperStatusURL", origin + QStringLiteral("/api/status"));
    settings.healthUrl = setting("devtoolsHelperHealthURL", origin + QStringLiteral("/health"));
    return settings;
}

PlixDevtools::PlixDevtools(RequiredFunction<void()> closeStudioSessions, QObject* parent)
    : Service(QStringLiteral("Plix Devtools"), parent), closeStudioSessions_(std::move(closeStudioSessions)) {
    // Each change to active starts the port check, whichever path set the status.
    connect(this, &Service::statusChanged, this, [this](ServiceStatus status) {
        if (status == ServiceStatus::active) followItsPort();
    });
}

// Compares the port's present owner with the shown status. It ends quietly when an active service
// has no foreign listener on its port, turns active again when this account or root holds it, and
// otherwise reports the error and looks again later.
void PlixDevtools::followItsPort() {
    bool valid = false;
    const uint port = DevtoolsSettings::current().port.toUInt(&valid);
    // The range is checked before the narrowing to 16 bits, which would turn 65537 into port 1.
    if (!valid || port == 0 || port > 65535 || !isStarted()) return;
    // Another account's listener on either address counts, also [::1] beside the sidecar's own on 127.0.0.1.
    const std::optional<uid_t> foreign = platform::net::LoopbackListen::forBind().heldByAnotherAccount(quint16(port));
    const std::optional<uid_t> owner = foreign ? foreign : platform::net::loopbackListenerOwner(quint16(port));
    if (status() == ServiceStatus::active && (!owner || platform::net::isOwnOrRoot(*owner))) return;
    if (owner && platform::net::isOwnOrRoot(*owner)) {
        setStatus(ServiceStatus::active);
        postServiceChange();
        return;
    }
    const QString reason = QStringLiteral("Port %1 is in use by another account").arg(port);
    // The error is set and posted once, not at every check. A port that nobody holds at the moment
    // leaves the error standing, and the checks go on until an own listener appears.
    if (owner && statusReason() != reason) {
        setStatus(ServiceStatus::error, reason);
        postServiceChange();
    }
    // A new start request, another status or another reason ends this chain of checks, so an old
    // timer cannot overrule a later start or stop.
    QTimer::singleShot(portCheckInterval, this, [this, request = startRequest(), reason] {
        if (request == startRequest() && status() == ServiceStatus::error && statusReason() == reason) followItsPort();
    });
}

QString PlixDevtools::pidFileName() const { return pid.isEmpty() ? QStringLiteral("plix-devtools") : pid; }

// Symbolic links are resolved, so the path names the real file; it is empty when the program is
// missing.
QString PlixDevtools::expectedExecutable() const {
    return QFileInfo(DevtoolsSettings::current().executable).canonicalFilePath();
}

bool PlixDevtools::isInstalled() { return QFileInfo(DevtoolsSettings::current().executable).isExecutable(); }

bool PlixDevtools::isVisible() const { return isInstalled(); }

void PlixDevtools::launch() {
    // Nothing to run yet: no failure either.
    if (!isInstalled()) {
        qCInfo(lcServices).noquote() << QStringLiteral("Plix Devtools is not installed: ") +
                                            DevtoolsSettings::current().executable;
        return;
    }
    // Taken before the agents are ended, because that finishes later: the callback starts the
    // helper only if the service still exists and no other start request has replaced this one.
    const quint64 request = startRequest();
    killCodingAgent([self = QPointer<PlixDevtools>(this), request] {
        if (self && request == self->startRequest()) self->startHelper();
    });
}

// The application's own folders come first, so its copy of a tool wins over one the user
// installed. The login shell's PATH replaces the fallback folders rather than joining them:
// "/usr/bin:/bin" gives tools, bin, /usr/bin, /bin.
QString PlixDevtools::toolSearchPath(const std::optional<QString>& loginShellPath, const QString& homePath) {
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    QString path = toolsFolder() + QLatin1Char(':') + bin;
    if (loginShellPath && !loginShellPath->isEmpty()) return path + QLatin1Char(':') + *loginShellPath;
    for (const QString& folder :
         {homePath + QStringLiteral("/.local/bin"), QStringLiteral("/opt/homebrew/bin"),
          QStringLiteral("/opt/homebrew/sbin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
          QStringLiteral("/bin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
        path += QLatin1Char(':') + folder;
    return path;
}

QMap<QString, QString> PlixDevtools::helperEnvironment(const DevtoolsSettings& settings,
                                                       const std::optional<QString>& loginPath) {
    // Starts from the inherited environment; each insert below replaces an entry of the same name.
    QMap<QString, QString> environment = processEnvironmentDictionary();
    environment.insert(QStringLiteral("PATH"), toolSearchPath(loginPath, QDir::homePath()));
    // Set only when the agent's file exists, so the helper is not pointed at a missing program.
    if (QFileInfo::exists(settings.codingAgent))
        environment.insert(QStringLiteral("FERROMYST_OPENCODE_PATH"), settings.codingAgent);
    const QString data = Paths::ensuredFolder(QStringLiteral("devtools"), Paths::shared().baseDir);
    environment.insert(QStringLiteral("OPENCODE_DB"), data + QStringLiteral("opencode.db"));
    environment.insert(QStringLiteral("FERROMYST_PORT"), settings.port);
    environment.insert(QStringLiteral("FERROMYST_HOST"), settings.host);
    environment.insert(QStringLiteral("FERROMYST_DISABLE_RELAY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("FERROMYST_DATA_DIR"), data);
    environment.insert(QStringLiteral("FERROMYST_HOST_PROFILE"), QStringLiteral("plix"));
    environment.insert(QStringLiteral("FERROMYST_SESSION_RUNS"), QStringLiteral("1"));
    // Without a storable token the environment is still built and the start goes on, just without
    // this entry.
    if (const std::optional<QString> token = accessToken())
        environment.insert(QStringLiteral("PLIX_DEVTOOLS_TOKEN"), *token);
    environment.insert(QStringLiteral("BUN_PTY_LIB"), Paths::resourcesDir() + QStringLiteral("/librust_pty.so"));
    return environment;
}

std::optional<QString> PlixDevtools::accessToken() {
    // Serialises callers within this process: two first calls at once could otherwise each write a
    // token, leaving one caller with a value the file no longer holds.
    static std::mutex lock;
    std::lock_guard guard(lock);
    const QString folder = Paths::shared().baseDir + QStringLiteral("/config/studio-auth");
    const QString path = folder + QStringLiteral("/devtools-token");
    static const QRegularExpression wellFormed(QStringLiteral("^[0-9a-f]{64}$"));
    if (QFile file(path); file.open(QIODevice::ReadOnly)) {
        // A stored token is 64 characters, so 128 bytes leave room for surrounding white space,
        // which is trimmed, while longer contents fail the pattern.
        const QString stored = QString::fromLatin1(file.read(128)).trimmed();
        // Only a file no one else can read is trusted; a looser one is replaced.
        if (wellFormed.match(stored).hasMatch() && (file.permissions() & (QFile::ReadGroup | QFile::ReadOther)) == 0)
            return stored;
    }
    // The folder is closed to other accounts before the token is written into it. An existing
    // folder passes mkpath and has its permissions set again.
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        qCInfo(lcServices).noquote() << QStringLiteral("[PlixDevtools] Could not create ") + folder;
        return std::nullopt;
    }
    // 32 random bytes become 64 lower-case hexadecimal digits, the form the pattern above accepts
    // on the next read.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    const QByteArray token = bytes.toHex();
    // A token is handed out only once stored; otherwise the next call would make a different one.
    if (!replaceFile(path, token, QFile::ReadOwner | QFile::WriteOwner)) {
        qCInfo(lcServices).noquote() << QStringLiteral("[PlixDevtools] Could not write ") + path;
        return std::nullopt;
    }
    return QString::fromLatin1(token);
}

void PlixDevtools::startHelper() {
    const DevtoolsSettings settings = DevtoolsSettings::current();
    // Remembered before leaving the main thread and compared after the return to it, since a stop
    // or another start may come while the shell runs.
    const quint64 request = startRequest();
    // The login shell may take up to 10 s: it is asked off the main thread, and the start goes on there.
    platform::dispatch::globalAsync([self = QPointer<PlixDevtools>(this), settings, request] {
        std::optional<QString> loginPath =
            loginShellEnvironmentValue(QStringLiteral("PATH"), QStringLiteral("/bin/zsh"));
        if (!loginPath || loginPath->isEmpty()) {
            qCInfo(lcServices).noquote() << QStringLiteral(
                "[PlixDevtools] Could not read PATH from the login shell; starting plix-devtools-helper "
                "with the fallback PATH");
            // An empty PATH is treated as none, which makes toolSearchPath use its fallback
            // folders.
            loginPath.reset();
        }
        platform::dispatch::mainAsync([self, settings, request, loginPath] {
            if (!self || request != self->startRequest()) return;
            // The quotes keep a path with spaces together as one word of the command.
            const QString command = QLatin1Char('"') + settings.executable + QLatin1Char('"');
            if (auto ran = self->process->run(command, false, helperEnvironment(settings, loginPath)); !ran) {
                qCInfo(lcServices).noquote()
                    << QStringLiteral("Failed to start ") + self->name + QStringLiteral(": ") + ran.error().message;
            }
            self->writePidFile();
        });
    });
}

void PlixDevtools::stop() {
    // A launch may still be waiting for the agents' end or the login shell, so it is cancelled
    // before anything is shut down.
    cancelPendingLaunch();
    closeStudioSessions_();
    // The agent's turn comes in the callback, after the helper's termination, not beside it.
    process->terminate([] { killCodingAgent({}); }, stopGraceSeconds);
}

void PlixDevtools::forceKill(Completion completion) {
    Service::forceKill([completion = std::move(completion)]() mutable { killCodingAgent(std::move(completion)); });
}

void PlixDevtools::killCodingAgent(Completion completion) {
    // Only this user's processes of the coding agent's executable itself, any of its versions, or a replaced one:
    // a process that merely names the path in its arguments is not the agent.
    const QString agent = DevtoolsSettings::current().codingAgent;
    const QString folder = QFileInfo(agent).absolutePath();
    // Empty when the agent's file is missing, hence the emptiness test before the comparison
    // below.
    const QString canonical = QFileInfo(agent).canonicalFilePath();
    const QString versions = folder + QStringLiteral("/versions/opencode/");
    killOwnProcessesRunning(
        [agent, canonical, versions](const QString& executable) {
            if (executable == agent || (!canonical.isEmpty() && executable == canonical)) return true;
            // Accepts exactly one folder between the versions folder and the program:
            // "1.2.3/opencode" has one slash and matches, "1.2.3/lib/opencode" has two and does
            // not.
            return executable.startsWith(versions) && executable.endsWith(QStringLiteral("/opencode")) &&
                   executable.mid(versions.size()).count(QLatin1Char('/')) == 1;
        },
        [completion = std::move(completion)] {
            // The completion may be empty, as stop passes it.
            if (completion) completion();
        });
}

void PlixDevtools::probeHelperStatus(std::function<void(DevtoolsHelperProbe)> answer,
                                     const DevtoolsSettings& settings) {
    get(settings.statusUrl, settings.statusTimeout,
        [answer = std::move(answer)](std::optional<int> status, const QByteArray& body) {
            // Offline means that no HTTP answer came at all. A helper that answers with another
            // status than 200, or with a body that decode rejects, is running but counts as
            // unsupported.
            if (!status) return answer({DevtoolsHelperProbe::Kind::offline, std::nullopt});
            if (*status != 200) return answer({DevtoolsHelperProbe::Kind::unsupported, std::nullopt});
            auto decoded = DevtoolsHelperStatus::decode(body);
            answer(decoded ? DevtoolsHelperProbe{DevtoolsHelperProbe::Kind::status, decoded}
                           : DevtoolsHelperProbe{DevtoolsHelperProbe::Kind::unsupported, std::nullopt});
        });
}

void PlixDevtools::waitUntilHealthy(double timeoutSeconds, std::function<void(bool)> answer,
                                    const DevtoolsSettings& settings) {
    // The steady clock keeps the limit independent of changes to the system time, and the cast
    // keeps fractions: 2.5 gives 2500 ms.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    // For a limit of 0 or less the answer runs inside this call; otherwise it comes later, from
    // the event loop.
    waitStep(deadline, settings, std::move(answer));
}

}  // namespace plix
