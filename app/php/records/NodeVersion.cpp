/*
 * Keeps the observable state of one Node.js version and runs nvm to install it or look for
 * updates. Setters signal only real changes. An installation starts nvm in a shell, whose events
 * come back to one handler that updates output, version and the busy, failed and finished flags.
 * An update check copies what it needs, asks nvm on a background thread and returns to the main
 * thread before it touches the record again. The parser at the end turns a listing from nvm into
 * such records, one for each release line.
 */
#include "app/php/records/NodeVersion.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include "app/php/records/NodeVersionManager.h"
#include "app/php/records/NodeInstallation.h"
#include "app/process/Shell.h"
#include "platform/dispatch/Dispatch.h"
#include "app/php/records/Logging.h"

namespace plix {

bool isNodeVersionText(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^v?[0-9]+(\\.[0-9]+){0,2}$"));
    return pattern.match(text).hasMatch() && !text.contains(QLatin1Char('\n'));
}

namespace {
// The field is written before the signal goes out, so a slot that reads the record sees the new
// value. Returning early on an equal value also ends loops in which two sides set each other.
template <typename T, typename Signal>
void assign(NodeVersion* self, T& field, const T& value, Signal changed) {
    if (field == value) return;
    field = value;
    emit(self->*changed)(value);
}
}  // namespace

NodeVersion::NodeVersion(QString version, QObject* parent) : QObject(parent), version_(std::move(version)) {}

NodeVersion::~NodeVersion() = default;

void NodeVersion::setVersion(const QString& v) { assign(this, version_, v, &NodeVersion::versionChanged); }
void NodeVersion::setIsBusy(bool v) { assign(this, isBusy_, v, &NodeVersion::isBusyChanged); }
void NodeVersion::setCheckingForUpdates(bool v) {
    assign(this, checkingForUpdates_, v, &NodeVersion::checkingForUpdatesChanged);
}
void NodeVersion::setOutput(const QString& v) { assign(this, output_, v, &NodeVersion::outputChanged); }
void NodeVersion::setWasStopped(bool v) { assign(this, wasStopped_, v, &NodeVersion::wasStoppedChanged); }
void NodeVersion::setInstallFailed(bool v) { assign(this, installFailed_, v, &NodeVersion::installFailedChanged); }
// The one setter here that sends no signal: observers do not learn of a new path by themselves.
void NodeVersion::setSystemPath(const QString& path) { systemPath_ = path; }
void NodeVersion::setIsFinished(bool v) { assign(this, isFinished_, v, &NodeVersion::isFinishedChanged); }
void NodeVersion::setIsInstalled(bool v) { assign(this, isInstalled_, v, &NodeVersion::isInstalledChanged); }
void NodeVersion::setUpdateAvailable(bool v) {
    assign(this, updateAvailable_, v, &NodeVersion::updateAvailableChanged);
}
void NodeVersion::setHasCheckedForUpdates(bool v) {
    assign(this, hasCheckedForUpdates_, v, &NodeVersion::hasCheckedForUpdatesChanged);
}
void NodeVersion::setInstallTimeInSeconds(double v) {
    assign(this, installTimeInSeconds_, v, &NodeVersion::installTimeInSecondsChanged);
}

// Gives the release line that nvm is asked for: "22.3.0" becomes "22" and "0.12.18" becomes
// "0.12", as each 0.x counts as a line of its own. A number without a dot, such as "22", gives an
// empty text. The version is expected without its "v".
QString NodeVersion::shortVersionOf(const QString& version) {
    const QStringList pieces = version.split(QLatin1Char('.'));
    if (pieces.first() != QLatin1String("0")) return pieces.size() >= 2 ? pieces.first() : QString();
    // The single piece "0" never comes from a listing; it reads as "0." like any 0.x line without a minor.
    return QStringLiteral("0.") + (pieces.size() >= 2 ? pieces[1] : QString());
}

QString NodeVersion::shortVersion() const { return shortVersionOf(version_); }

void NodeVersion::refresh(const NodeVersion& other) {
    // Compared before anything is assigned; afterwards the difference would be gone and an old
    // update result would stay.
    if (isInstalled_ != other.isInstalled_ || version_ != other.version_) {
        setHasCheckedForUpdates(false);
        setUpdateAvailable(false);
    }
    setIsInstalled(other.isInstalled_);
    systemPath_ = other.systemPath_;
    // A running installation or check sets the version itself, so the listed one must not replace
    // it meanwhile.
    if (checkingForUpdates_ || isBusy_) return;
    setVersion(other.version_);
}

// Returns a reference to one shared function, so assigning to it changes how later checks run nvm.
// A run without a result becomes an empty text, which checkForUpdate treats as no answer.
NodeVersion::NvmRunner& NodeVersion::nvmRunner() {
    static NvmRunner runner = [](const QString& command) {
        Shell shell;
        return shell.runMarkedCapturingOutput(NodeInstallation::nvmCommandLine(command)).value_or(QString());
    };
    return runner;
}

Shell& NodeVersion::process() {
    if (!process_) setProcess(std::make_unique<Shell>());
    return *process_;
}

void NodeVersion::setProcess(std::unique_ptr<Shell> shell) {
    // Cuts the old shell's connection first, so that none of its late events reach this record
    // once the new shell is in place.
    disconnect(cancellable_);
    process_ = std::move(shell);
    // Output arrives on the main thread and is handled at once; the end, published on the runner's thread, is
    // queued behind it, so the record sees the events in the order they happened.
    cancellable_ = connect(process_.get(), &Shell::publisher, this, &NodeVersion::handleShellEvent);
}

std::function<void(const QString&)>& NodeVersion::pasteboardWriter() {
    static std::function<void(const QString&)> writer = [](const QString& text) {
        // The clipboard exists only with a GUI application; in a console program the call does
        // nothing.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    return writer;
}

void NodeVersion::appendOutput(const QString& text) {
    QString joined = output_ + text;
    // Drops the oldest text: if the joined output is 5 characters over the limit, its first 5 go
    // and the newest lines stay.
    if (joined.size() > maximumOutputSize) joined.remove(0, joined.size() - maximumOutputSize);
    setOutput(joined);
}

void NodeVersion::install() {
    platform::dispatch::assertMainThread();
    setIsBusy(true);
    setWasStopped(false);
    setInstallFailed(false);
    setHasCheckedForUpdates(false);
    setInstallTimeInSeconds(0);
    const QString command = QStringLiteral("nvm install ") + shortVersion();
    auto* timer = new QTimer(this);
    timer->setInterval(1000);
    // The timer ends itself at its first tick after the busy flag has fallen, so no event handler
    // needs to know of it. deleteLater is used because this code runs inside the timer's own
    // signal. As a child of the record it also goes when the record does.
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (!isBusy_) {
            setUpdateAvailable(false);
            timer->stop();
            timer->deleteLater();
        }
        setInstallTimeInSeconds(installTimeInSeconds_ + 1);
    });
    timer->start();
    if (auto launched = process().runWithShellRc(NodeInstallation::nvmCommandLine(command)); !launched) {
        // No event follows a launch that failed: the run ends here as a failed one, so the record is not left busy.
        appendOutput(QStringLiteral("Could not start nvm: ") + launched.error().message + QLatin1Char('\n'));
        handleShellEvent(ShellEvent::failed(launched.error().code));
        handleShellEvent(ShellEvent::stopped());
    }
}

void NodeVersion::handleShellEvent(const ShellEvent& event) {
    // "Now using node v22.3.0 (npm v10.8.1)" captures "22.3.0" first. The "v" stays outside the
    // group because the record keeps its version without it.
    static const QRegularExpression installerVersion(QStringLiteral("Now using node v(.*) \\(npm v(.*)\\)"));
    switch (event.kind) {
    case ShellEvent::Kind::output: {
        qCInfo(lcPhpRecords).noquote() << QStringLiteral("Installer output: ") + event.text;
        appendOutput(event.text);
        if (!event.text.contains(QLatin1String("Now using node"))) break;
        for (auto it = installerVersion.globalMatch(event.text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            if (!match.hasCaptured(1)) continue;
            setVersion(match.captured(1));
            setIsInstalled(true);
            setUpdateAvailable(false);
            break;
        }
        break;
    }
    case ShellEvent::Kind::error:
        qCInfo(lcPhpRecords).noquote() << QStringLiteral("Installer error: ") + event.text;
        appendOutput(event.text);
        break;
    case ShellEvent::Kind::failed:
        qCInfo(lcPhpRecords).noquote() << QStringLiteral("Installer failed with exit code: ") +
                                              QString::number(event.status);
        // Stopping a run can also end it with a failure code; that is not shown as a failed
        // installation.
        if (!wasStopped_) setInstallFailed(true);
        setIsBusy(false);
        break;
    case ShellEvent::Kind::started: qCInfo(lcPhpRecords, "started nvm"); break;
    case ShellEvent::Kind::stopped:
        qCInfo(lcPhpRecords, "stopped nvm");
        setIsBusy(false);
        setIsFinished(true);
        // Reached after failed and stopped runs too. install() has cleared the checked flag, so a
        // check without force is not skipped for this record.
        NodeVersionManager::shared().checkForUpdates();
        break;
    }
}

void NodeVersion::stopInstall() {
    // Set before the shell is stopped, because the failure event that may follow reads this flag.
    setWasStopped(true);
    if (process_) process_->forceStop();
}

void NodeVersion::copyOutputToPasteboard() { pasteboardWriter()(output_); }

void NodeVersion::checkForUpdate(bool force, std::function<void(bool)> done) {
    auto finish = [&done](bool flag) {
        if (done) done(flag);
    };
    // In these cases the known result is handed over at once, before this method returns. force
    // overrides only the last condition: a record that is not installed, belongs to the system or
    // is being checked is not checked again.
    if (!isInstalled_ || !systemPath_.isEmpty() || checkingForUpdates_ || (!force && hasCheckedForUpdates_))
        return finish(updateAvailable_);
    setCheckingForUpdates(true);
    const QString major = shortVersion();
    if (major.isEmpty()) {
        setCheckingForUpdates(false);
        setHasCheckedForUpdates(true);
        return finish(false);
    }
    // The record may be destroyed while nvm runs. The background part uses only copies, and the
    // pointer is tested on the main thread; if the record is gone, the callback still gets its
    // answer, false.
    QPointer<NodeVersion> self(this);
    NvmRunner runner = nvmRunner();
    platform::dispatch::globalAsync([self, major, runner, done = std::move(done)] {
        qCInfo(lcPhpRecords).noquote() << QStringLiteral("nvm version ") + major;
        QString installed = runner(QStringLiteral("nvm version ") + major).trimmed();
        // nvm answers "v22.3.0" or "N/A". The first loses its "v" to match version_, the second is
        // kept whole so that it can be recognised below.
        if (!installed.isEmpty() && installed != QLatin1String("N/A")) installed.remove(0, 1);
        QString remote = runner(QStringLiteral("nvm version-remote ") + major).trimmed();
        if (remote.startsWith(QLatin1Char('v'))) remote.remove(0, 1);
        platform::dispatch::mainAsync([self, installed, remote, done] {
            if (!self) {
                if (done) done(false);
                return;
            }
            // Has to precede the comparison, which reads version_. With 22.3.0 installed and
            // 22.11.0 remote the update flag becomes true; with no remote answer or "N/A" it
            // becomes false.
            if (!installed.isEmpty() && installed != QLatin1String("N/A")) self->setVersion(installed);
            const bool update = !remote.isEmpty() && remote != QLatin1String("N/A") && remote != self->version_;
            self->setUpdateAvailable(update);
            self->setCheckingForUpdates(false);
            self->setHasCheckedForUpdates(true);
            if (done) done(update);
        });
    });
}

NodeVersions parseNvmLsOutput(const QString& text) {
    NodeVersions found;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // nvm lists versions in ascending order, so going from the bottom up meets the newest of each
    // release line first. With v20.1.0, v22.3.0 and v22.11.0 the result is 22.11.0, then 20.1.0.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        QString line = it->trimmed();
        if (line == QLatin1String("system")) continue;
        if (line.endsWith(QLatin1Char('*'))) line = line.chopped(1).trimmed();
        if (line.startsWith(QLatin1String("->"))) line = line.mid(3).trimmed();
        // By now "-> v22.3.0 *" has been reduced to "v22.3.0". Alias lines such as "default -> 22"
        // do not begin with "v" and drop out here.
        if (!line.startsWith(QLatin1Char('v'))) continue;
        auto record = std::make_shared<NodeVersion>(line.mid(1).trimmed());
        record->setIsInstalled(true);
        const QString major = record->shortVersion();
        const bool known =
            std::any_of(found.cbegin(), found.cend(), [&major](const auto& v) { return v->shortVersion() == major; });
        if (known) continue;
        // An object can be moved only from the thread it lives in, so a record made on a
        // background thread has to be handed to the application's thread here, before the caller
        // gets it.
        if (QCoreApplication::instance()) record->moveToThread(QCoreApplication::instance()->thread());
        found << record;
    }
    return found;
}

}  // namespace plix
