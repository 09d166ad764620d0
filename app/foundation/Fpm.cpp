#include "app/foundation/Fpm.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <chrono>

#include "app/foundation/Paths.h"
#include "app/foundation/Plix.h"
#include "app/foundation/ResourceFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/process/Task.h"

namespace plix {

namespace {
constexpr int gracePeriodMilliseconds = 5000;

QString digitsOf(const QString& version) {
    QString digits = version;
    return digits.remove(QLatin1Char('.'));
}
// Waits for the process to end, at most the time given; true when it has ended.
bool waitForEnd(int pid, int milliseconds) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    pollfd ended{pidfd, POLLIN, 0};
    const bool done = ::poll(&ended, 1, milliseconds) == 1;
    ::close(pidfd);
    return done;
}

// Ends the FPM master a PID file names, when that process still is an FPM; a reused number is left alone.
void endStalePool(const QString& pidFile) {
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly)) return;
    bool ok = false;
    const int pid = file.read(32).trimmed().toInt(&ok);
    file.close();
    QFile::remove(pidFile);
    if (!ok || pid <= 1 || pid == ::getpid()) return;
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!QFileInfo(executable).fileName().contains(QLatin1String("fpm"))) return;
    printLine(QStringLiteral("Ending stale PHP-FPM process %1").arg(pid));
    ::kill(pid, SIGTERM);
    if (!waitForEnd(pid, gracePeriodMilliseconds)) {
        ::kill(pid, SIGKILL);
        waitForEnd(pid, gracePeriodMilliseconds);
    }
}

}  // namespace

Fpm::Fpm(QString version, bool debugPool, QObject* parent)
    : Service("FPM-" + version + (debugPool ? QStringLiteral(" (Debug)") : QString()), parent),
      phpVersion(std::move(version)),
      debug(debugPool) {}

Fpm::~Fpm() { stopWithin(0); }

QString Fpm::executablePath() const { return Paths::shared().baseDir + "/bin/php" + digitsOf(phpVersion) + "-fpm"; }

QString Fpm::pidFilePath() const {
    return Paths::shared().baseDir + "/Log/php" + digitsOf(phpVersion) + (debug ? "-fpm-debug.pid" : "-fpm.pid");
}

QStringList Fpm::arguments() const {
    const QString base = Paths::shared().baseDir;
    QStringList args{"-F", "-g", pidFilePath(), "-y", base + "/config/fpm/" + phpVersion + (debug ? "-fpm-debug.conf" : "-fpm.conf"), "-c",
                     base + "/config/php/" + digitsOf(phpVersion) + "/php.ini"};
    // The pool runs as the user; as root FPM wants to be told that this is meant.
    if (geteuid() == 0) args << "-R";
    return args;
}

int Fpm::processIdentifier() const { return task_ && task_->isRunning() ? task_->processIdentifier() : 0; }

void Fpm::start() {
    if (task_ && task_->isRunning()) return;
    // The pool's error log lives there; FPM refuses to start without it.
    Paths::ensuredFolder(QStringLiteral("Log"), Paths::shared().baseDir);
    endStalePool(pidFilePath());
    auto task = platform::Task::create();
    task->launchPath = executablePath();
    task->arguments = arguments();
    task->standardInput = platform::NullDevice{};
    task->standardOutput = platform::NullDevice{};
    task->standardError = platform::NullDevice{};
    // The handler runs on the termination thread; the status is published on the service's own thread. The
    // destructor waits for the handler, and a call queued to a deleted object is dropped.
    task->setTerminationHandler([this](platform::Task& ended) {
        const bool failed = ended.terminationReason() == platform::TerminationReason::exit && ended.terminationStatus() != 0;
        QMetaObject::invokeMethod(this, [this, failed] { setStatus(failed ? ServiceStatus::error : ServiceStatus::inactive); },
                                  Qt::QueuedConnection);
    });
    if (auto launched = task->launch(); !launched) {
        printLine("Failed to start " + name + ": " + launched.error().message);
        setStatus(ServiceStatus::error);
        return;
    }
    task_ = std::move(task);
    setStatus(ServiceStatus::active);
}

void Fpm::stop() { stopWithin(gracePeriodMilliseconds); }

void Fpm::stopWithin(int graceMilliseconds) {
    if (!task_) return;
    auto task = std::move(task_);
    if (task->isRunning()) {
        if (graceMilliseconds > 0) {
            task->signalProcessGroup(SIGTERM);
            if (task->waitUntilExit(std::chrono::milliseconds(graceMilliseconds))) return;
        }
        task->signalProcessGroup(SIGKILL);
    }
    task->waitUntilExit();
}

void Fpm::restart(bool force) {
    stopWithin(force ? 0 : gracePeriodMilliseconds);
    start();
}

QStringList phpVersionsInUse() {
    const QString global = platform::UserDefaults::standard().string(QStringLiteral("activeVersion")).value_or(QString());
    const QStringList isolated = isolatedSitePhpVersions ? isolatedSitePhpVersions() : QStringList();
    QStringList inUse;
    for (const PhpVersion* version : Plix::phpVersions()) {
        if (!version->isInstalled()) continue;
        if (version->version() == global || isolated.contains(version->version())) inUse << version->version();
    }
    return inUse;
}

}  // namespace plix
