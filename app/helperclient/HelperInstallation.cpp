#include "app/helperclient/HelperInstallation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/helperclient/HelperSetup.h"
#include "app/helperclient/HelperClient.h"
#include "helper/messages/EmbeddedPropertyList.h"
#include "platform/dispatch/Dispatch.h"
#include "app/helperclient/Logging.h"
#include "platform/process/StandardStreamsOnly.h"

namespace plix {

const QString HelperPrompt::install = QStringLiteral(
    "Plix requires a background helper to manage nginx and dnsmasq in a secure way. Please enter your password to install it.");
const QString HelperPrompt::update =
    QStringLiteral("Plix needs to update the background helper. Please enter your password to install it.");

std::expected<helper::SharedConstants, helper::IdentityError> applicationHelperConstants() {
    auto info = helper::ownEmbeddedPropertyList(helper::kInfoPropertyListSection);
    if (!info) return std::unexpected(info.error());
    return helper::SharedConstants::forApplication(*info, QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                                                   helper::SystemRoot::fromEnvironment());
}

bool systemdManagesHelper() {
    return helper::SystemRoot::fromEnvironment().isRealRoot() &&
           QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

namespace {

// Whether something accepts connections on the socket: the directly run helper when systemd does not run.
bool socketAnswers(const QString& path) {
    const QByteArray raw = path.toLocal8Bit();
    sockaddr_un address{};
    if (raw.size() >= qsizetype(sizeof address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, raw.constData(), raw.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

double systemUptime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct BlessFailure {
    HelperBlessError error;
    QString reason;  // why the prompt could not be shown, or why the installation failed
};

// The last words of the prompt and the installer: the installer ends with why it failed, pkexec with why it
// would not run it.
QString failureReason(const QString& output, int exitCode) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!line->trimmed().isEmpty()) return line->trimmed();
    }
    return QStringLiteral("the administrator prompt ended with status %1").arg(exitCode);
}

// A helper installed for another copy of Plix, or by another account alone, turns this one away before any route
// runs: the reason, or none when it serves this copy (any answer but the refusal, an error of the route included).
std::optional<QString> helperRefusal(const helper::SharedConstants& constants) {
    platform::xpc::ClientOptions options = HelperClient::clientOptions(constants);
    options.timeoutMilliseconds = kRefusalCheckTimeLimitMs;
    const auto reply = platform::xpc::XpcClient(options).send(helper::processLogRoute, processLogMessage(QString()));
    if (!reply && reply.error().kind == platform::xpc::XpcErrorKind::refused) {
        return QString::fromStdString(reply.error().description);
    }
    return std::nullopt;
}

// pkexec's own words when it could not ask at all, as against a user who was asked and refused.
QString promptUnavailableReason(const QString& output) {
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Debian 12's pkexec, with no agent of the desktop running and no terminal to ask on, says the third.
        if (line.contains(QStringLiteral("Error getting authority")) ||
            line.contains(QStringLiteral("No authentication agent found")) ||
            line.contains(QStringLiteral("Error creating textual authentication agent"))) {
            return line.trimmed();
        }
    }
    return {};
}

// Runs the installer through the prompt command and waits: the prompt blocks the caller as the platform's does.
std::expected<void, BlessFailure> authorizeAndBless(bool update) {
    QProcess prompt;
    platform::process::passOnlyStandardStreams(prompt);
    prompt.setProcessChannelMode(QProcess::MergedChannels);
    prompt.start(HelperSetup::helperPromptCommand(),
                 {HelperSetup::helperInstallerPath(), update ? QStringLiteral("update") : QStringLiteral("install")});
    if (!prompt.waitForStarted(-1)) {
        return std::unexpected(
            BlessFailure{HelperBlessError::promptUnavailable,
                         HelperSetup::helperPromptCommand() + QStringLiteral(": ") + prompt.errorString()});
    }
    if (!prompt.waitForFinished(-1)) {
        qCInfo(lcHelperclient).noquote() << QStringLiteral("Failed to run the administrator prompt: ") +
                                                prompt.errorString();
        return std::unexpected(BlessFailure{HelperBlessError::failed, prompt.errorString()});
    }
    const QString output = QString::fromUtf8(prompt.readAll());
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        qCInfo(lcHelperclient).noquote() << line;
    if (prompt.exitStatus() != QProcess::NormalExit) {
        return std::unexpected(
            BlessFailure{HelperBlessError::failed, QStringLiteral("the administrator prompt crashed")});
    }
    // pkexec: 126 when the user dismissed the dialog, 127 when authorization failed or no agent runs.
    if (prompt.exitCode() == 126) return std::unexpected(BlessFailure{HelperBlessError::canceled, {}});
    if (prompt.exitCode() == 127) {
        if (QString reason = promptUnavailableReason(output); !reason.isEmpty()) {
            return std::unexpected(BlessFailure{HelperBlessError::promptUnavailable, reason});
        }
        // pkexec's words for an answered prompt that polkit did not accept.
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line.contains(QStringLiteral("Not authorized")))
                return std::unexpected(BlessFailure{HelperBlessError::refused, line.trimmed()});
    }
    if (prompt.exitCode() != 0) {
        return std::unexpected(BlessFailure{HelperBlessError::failed, failureReason(output, prompt.exitCode())});
    }
    return {};
}

// One decision for both callers; the outcome goes to done (true when the helper is current afterwards).
// The alert on the main thread, also when asked from another.
void showAlert(const HelperDialogs& dialogs, const QString& title, const QString& message, int style) {
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        platform::dispatch::mainAsync([alert = dialogs.alert, title, message, style] { alert(title, message, style); });
    } else {
        dialogs.alert(title, message, style);
    }
}

void ensureHelper(const HelperDialogs& dialogs, const std::function<void(bool)>& done) {
    auto& cache = HelperInstallationCache::shared();
    if (cache.status(false).upToDate) {
        done(true);
        return;
    }
    qCInfo(lcHelperclient, "Helper tool is not installed or outdated. Installing.");
    const bool installed = cache.status(false).installed;
    const QString& prompt = installed ? HelperPrompt::update : HelperPrompt::install;
    auto blessed = authorizeAndBless(installed);
    if (blessed) {
        cache.invalidate();
        done(true);
        return;
    }
    if (blessed.error().error == HelperBlessError::canceled) {
        qCInfo(lcHelperclient, "Authorization was canceled.");
        // Asking again until the user gives in would hold the launch forever: they may go on without the helper.
        if (!dialogs.askRetry(prompt)) {
            qCInfo(lcHelperclient, "Continuing without the helper.");
            done(false);
            cache.invalidate();
            return;
        }
        ensureHelper(dialogs, done);
        cache.invalidate();
        return;
    }
    // Nobody was asked: the launch goes on without the helper, but not as if it had been installed.
    if (blessed.error().error == HelperBlessError::promptUnavailable) {
        const QString message = QStringLiteral("The administrator prompt to install the helper could not be shown (") +
                                blessed.error().reason +
                                QStringLiteral("). Plix runs without its helper until it is installed.");
        qCInfo(lcHelperclient).noquote() << message;
        showAlert(dialogs, QStringLiteral("Error"), message, int(AlertStyle::warning));
        done(false);
        cache.invalidate();
        return;
    }
    // The user said yes and the installation failed: they are told why and choose, as after a cancelled prompt.
    const QString message = QStringLiteral("The background helper could not be installed: ") + blessed.error().reason;
    qCInfo(lcHelperclient).noquote() << message;
    if (dialogs.askRetry(message)) {
        ensureHelper(dialogs, done);
        cache.invalidate();
        return;
    }
    qCInfo(lcHelperclient, "Continuing without the helper.");
    done(false);
    cache.invalidate();
}

}  // namespace

HelperToolMonitor::InstallationStatus HelperToolMonitor::installationStatus() const {
    InstallationStatus status;
    if (systemdManagesHelper()) {
        status.registeredWithLaunchd = QProcess::execute(QStringLiteral("/usr/bin/systemctl"),
                                                         {QStringLiteral("is-enabled"), QStringLiteral("--quiet"),
                                                          constants_.helperToolLabel + QStringLiteral(".socket")}) == 0;
    } else {
        status.registeredWithLaunchd = socketAnswers(constants_.messageSocketLocation);
    }
    status.registrationPropertyListExists = QFileInfo::exists(constants_.blessedPropertyListLocation);
    if (auto info = helper::HelperToolInfoPropertyList::fromExecutable(constants_.blessedLocation)) {
        status.helperToolExecutable = info->version;
    }
    return status;
}

HelperInstallationCache::Status probeHelperInstallation() {
    auto constants = applicationHelperConstants();
    if (!constants) return {};
    const auto status = HelperToolMonitor(*constants).installationStatus();
    if (!status.registeredWithLaunchd || !status.registrationPropertyListExists || !status.helperToolExecutable)
        return {};
    const helper::HelperVersion& installed = *status.helperToolExecutable;
    if (const auto refusal = helperRefusal(*constants)) {
        qCInfo(lcHelperclient).noquote() << QStringLiteral(
                                                "Helper tool is installed but does not accept this copy of Plix (") +
                                                *refusal + QStringLiteral("): it needs installing again for ") +
                                                QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        return {};
    }
    qCInfo(lcHelperclient).noquote() << QStringLiteral("Helper tool is installed and running. Version: ") +
                                            installed.description();
    if (installed < constants->helperToolVersion) {
        qCInfo(lcHelperclient).noquote() << QStringLiteral(
                                                "Helper tool is installed but is not using the latest version: ") +
                                                installed.description();
        return {true, false};
    }
    return {true, true};
}

HelperInstallationCache& HelperInstallationCache::shared() {
    static HelperInstallationCache* instance = new HelperInstallationCache(systemUptime, probeHelperInstallation);
    return *instance;
}

HelperInstallationCache::Status HelperInstallationCache::status(bool force) {
    std::lock_guard guard(lock);
    if (!force && cached && clock() < expiresAt) return *cached;
    cached = probe();
    expiresAt = clock() + lifetime;
    return *cached;
}

void HelperInstallationCache::invalidate() {
    std::lock_guard guard(lock);
    cached.reset();
}

bool isVersionLower(const QString& first, const QString& second) {
    auto numbers = [](const QString& text) {
        QList<qint64> values;
        for (const QString& piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
            qsizetype digits = 0;
            while (digits < piece.size() && piece[digits] >= QLatin1Char('0') && piece[digits] <= QLatin1Char('9'))
                ++digits;
            bool ok = false;
            const qint64 value = piece.left(digits).toLongLong(&ok);
            values.append(ok ? value : 0);
        }
        return values;
    };
    const QList<qint64> a = numbers(first), b = numbers(second);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

void HelperSetup::ensureHelperTool(const HelperDialogs& dialogs, const std::function<void(bool current)>& done) {
    ensureHelper(dialogs, done);
}

QString helperInstallFailureText(HelperBlessError error, const QString& reason) {
    switch (error) {
    case HelperBlessError::canceled:
        return QStringLiteral(
            "The administrator prompt was cancelled, so the helper is not installed. Click Grant Access to try again.");
    case HelperBlessError::refused:
        return QStringLiteral(
            "The administrator prompt did not accept the password, or this account may not administer this "
            "computer (it must be in the sudo group). Click Grant Access to try again, or ask an administrator.");
    case HelperBlessError::promptUnavailable:
        return QStringLiteral("The administrator prompt could not be shown (") + reason +
               QStringLiteral("). Start your desktop's authentication agent, then click Grant Access again.");
    case HelperBlessError::failed:
        return QStringLiteral("The helper could not be installed: ") + reason +
               QStringLiteral(". Click Grant Access to try again.");
    }
    return {};
}

void installHelperForOnboarding(const HelperInstallCompletion& completion) {
    // The prompt blocks its caller: on a worker, so that the onboarding window keeps drawing meanwhile.
    platform::dispatch::globalAsync([completion] {
        auto& cache = HelperInstallationCache::shared();
        const HelperInstallationCache::Status status = cache.status(false);
        bool installed = status.upToDate;
        QString failure;
        if (!installed) {
            qCInfo(lcHelperclient, "Helper tool is not installed or outdated. Installing.");
            const auto blessed = authorizeAndBless(status.installed);
            cache.invalidate();
            installed = bool(blessed);
            if (!blessed) {
                switch (blessed.error().error) {
                case HelperBlessError::canceled: qCInfo(lcHelperclient, "Authorization was canceled."); break;
                case HelperBlessError::refused: qCInfo(lcHelperclient, "Authorization was refused."); break;
                case HelperBlessError::promptUnavailable:
                    qCInfo(lcHelperclient).noquote()
                        << QStringLiteral("The administrator prompt to install the helper could not be shown (") +
                               blessed.error().reason + QStringLiteral(").");
                    break;
                case HelperBlessError::failed:
                    qCInfo(lcHelperclient).noquote()
                        << QStringLiteral("The background helper could not be installed: ") + blessed.error().reason;
                    break;
                }
                failure = helperInstallFailureText(blessed.error().error, blessed.error().reason);
            }
        }
        platform::dispatch::mainAsync([completion, installed, failure] { completion(installed, failure); });
    });
}

QString HelperSetup::helperPromptCommand() {
    const QString configured = qEnvironmentVariable("PLIX_PROMPT_COMMAND");
    return configured.isEmpty() ? QStringLiteral("pkexec") : configured;
}

}  // namespace plix

namespace plix {

std::function<QString()> HelperSetup::helperInstallerPath = [] {
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath() + QLatin1Char('/') +
           QString::fromLatin1(kHelperInstallerName);
};

}  // namespace plix
