/*
 * Keeps versioned copies of the bundled tools on disk and points one symbolic link per tool at the
 * version that runs. At launch, each tool is first seeded from its archive in the application's
 * resources, then moved to a version staged earlier, then stripped of the versions it no longer
 * names. Every change of version goes through the same switch, which swaps the link, updates and
 * stores the tool's state, prunes, and announces the helper's pending update on the main thread.
 * The helper's probes turn its status into a yes/no or a reason for waiting. Background tasks
 * share a liveness flag and a counter with the destructor, which waits until the counter reaches
 * zero.
 */
#include "app/studio/updates/BundledToolUpdater.h"
#include "app/studio/updates/WidgetUpdater.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/services/PlixDevtools.h"
#include "app/services/ServicesManager.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/updates/ToolLog.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/UserNotificationCenter.h"
#include "app/studio/updates/Logging.h"

namespace plix::updates {

namespace {

// Only success matters: readlink fails on a plain file or a missing path and cuts off a long
// target, so eight bytes are enough. A link whose target is gone still counts as a link here,
// whereas QFileInfo::exists follows the link and reports false.
bool isSymbolicLink(const QString& path) {
    char buffer[8];
    return ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer) >= 0;
}

class SystemClock : public UpdaterClock {
public:
    double now() override { return referenceSecondsNow(); }
    // Called on the main thread, where the timer lives.
    std::function<void()> schedule(double seconds, bool repeating, std::function<void()> fire) override {
        // The timer has no parent; it is freed by its own one-shot firing or by the returned
        // cancel function.
        auto* timer = new QTimer();
        timer->setSingleShot(!repeating);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, fire = std::move(fire)] {
            // deleteLater only takes effect back in the event loop, so the closure that is
            // running, and the `fire` it holds, outlive the call below.
            if (!repeating) timer->deleteLater();
            fire();
        });
        // QTimer counts milliseconds in an int, so long delays are capped before the conversion.
        // One day is 86,400,000 ms and passes unchanged; 30 days would be 2.592e9 and become
        // 2.0e9, about 23 days.
        timer->start(int(std::min(seconds * 1000.0, 2.0e9)));
        // The QPointer turns null once the timer is deleted, so cancelling a one-shot timer that
        // has already fired and gone does nothing.
        return [guarded = QPointer<QTimer>(timer)] {
            if (guarded) guarded->deleteLater();
        };
    }
};

// A local event loop of the calling thread until `start` has called its answer.
template <typename T>
T awaitAnswer(const std::function<void(std::function<void(T)>)>& start) {
    QEventLoop loop;
    std::optional<T> result;
    start([&](T value) {
        result = std::move(value);
        loop.quit();
    });
    // `start` may answer before it returns. A quit() sent before exec() has no effect, so entering
    // the loop then would wait for an answer that has already come.
    if (!result) loop.exec();
    return *result;
}

}  // namespace

std::shared_ptr<UpdaterClock> UpdaterClock::system() { return std::make_shared<SystemClock>(); }

bool isToolUpdateCheckEnabled(platform::UserDefaults& defaults) {
    const QVariant value = defaults.object(QStringLiteral("check_devtools_updates"));
    // Only a stored boolean false turns the check off. A missing value or one of another type,
    // such as the number 0, leaves it on.
    return value.typeId() != QMetaType::Bool || value.toBool();
}

ToolUpdaterHost ToolUpdaterHost::application(DevtoolsOrchestrator& studio) {
    // The entries added below hold `studio` by reference, so the orchestrator must outlive every
    // copy of this host.
    ToolUpdaterHost host = applicationServices();
    host.hasAgentWork = [&studio] { return studio.hasAgentWork(); };
    host.hasAttachedSessions = [&studio] { return studio.hasAttachedSessions(); };
    host.closeAllSessions = [&studio] { studio.closeAllSessions(); };
    host.broadcastToolUpdate = [&studio](const QString& tool, const QString& version, const QString& state) {
        studio.broadcastToolUpdate(tool, version, state);
    };
    return host;
}

ToolUpdaterHost ToolUpdaterHost::applicationServices() {
    ToolUpdaterHost host;
    host.devtoolsSwitchOn = [] { return devtoolsSwitchEnabled(); };
    host.findDevtoolsService = []() -> Service* {
        for (Service* service : ServicesManager::shared().services())
            if (qobject_cast<PlixDevtools*>(service)) return service;
        return nullptr;
    };
    host.postNotification = [](const platform::notify::Request& request) {
        auto& center = platform::notify::UserNotificationCenter::current();
        // The delegate is set before the request is added, so it is in place for the first
        // notification too.
        center.setDelegate(&PlixNotificationCenter::shared());
        center.add(request);
    };
    host.stopCodingAgent = [](std::function<void()> completion) {
        PlixDevtools::killCodingAgent(std::move(completion));
    };
    host.probeHelperStatus = [] {
        // Turns the callback interface into a blocking call; events of the calling thread are
        // still handled while it waits.
        const DevtoolsHelperProbe probe =
            awaitAnswer<DevtoolsHelperProbe>([](std::function<void(DevtoolsHelperProbe)> answer) {
                PlixDevtools::probeHelperStatus(std::move(answer));
            });
        ProbeOutcome outcome;
        // The kind is carried over by its number, so the enumerators on both sides must keep the
        // same order: status, offline, unsupported.
        outcome.kind = ProbeOutcome::Kind(int(probe.kind));
        // Without a status the counters stay at zero, so callers must look at the kind before they
        // trust the numbers.
        if (probe.status)
            outcome.counters = {probe.status->ptys, probe.status->runningAgents, probe.status->pendingPrompts};
        return outcome;
    };
    host.waitUntilHealthy = [](double seconds) {
        return awaitAnswer<bool>([seconds](std::function<void(bool)> answer) {
            PlixDevtools::waitUntilHealthy(seconds, std::move(answer));
        });
    };
    return host;
}

BundledToolUpdater::Options BundledToolUpdater::applicationOptions(DevtoolsOrchestrator& studio,
                                                                   WidgetUpdater& widget) {
    Options options;
    options.base = Paths::shared().baseDir;
    options.resources = Paths::resourcesDir();
    options.defaults = &platform::UserDefaults::standard();
    options.host = ToolUpdaterHost::application(studio);
    // The widget updater is held by reference and must outlive the updater built from these
    // options.
    options.checkWidget = [&widget] { return widget.checkForWidgetUpdate(); };
    return options;
}

// Members are initialised in the order of their declaration, so options_ must stay declared before
// layout_, which reads the base folder from it.
BundledToolUpdater::BundledToolUpdater(Options options)
    : options_(std::move(options)),
      layout_(ToolLayout::forBase(options_.base)),
      queue_(std::make_unique<platform::dispatch::SerialQueue>(QStringLiteral("de.tarvimox.plix.tool-updater"))) {
    if (!options_.defaults) options_.defaults = &platform::UserDefaults::standard();
}

BundledToolUpdater::~BundledToolUpdater() {
    *alive_ = false;
    // A running task still uses the updater and may wait for the main thread.
    while (*tasks_ > 0) {
        // On the main thread, sleeping would deadlock with a task that waits for a main-thread
        // call; handling events for up to 10 ms a turn lets such calls finish.
        if (platform::dispatch::isMainThread() && QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (cancelDaily_) cancelDaily_();
    if (cancelRetry_) cancelRetry_();
    // The queue goes last, once no background task can hand it work any more.
    queue_.reset();
}

void BundledToolUpdater::spawn(std::function<void()> work) {
    // Counted before the task is handed over, so the destructor also waits for one that has not
    // begun. The flag and the counter are captured as shared pointers because the closure may
    // touch them after the updater is gone; the count drops even when the work is skipped.
    ++*tasks_;
    platform::dispatch::globalAsync([alive = alive_, tasks = tasks_, work = std::move(work)] {
        if (*alive) work();
        --*tasks;
    });
}

void BundledToolUpdater::onQueue(const std::function<void()>& work) {
    // Work already on the queue runs in place, since waiting there for the serial queue would mean
    // waiting for itself.
    if (queue_->isCurrent()) return work();
    queue_->syncFor(work, std::chrono::hours(1));
}

std::optional<BundledTool> BundledToolUpdater::toolNamed(const QString& executableName) const {
    for (const BundledTool& tool : options_.tools)
        if (tool.executableName == executableName) return tool;
    return std::nullopt;
}

// Layout and state.

BundledToolState BundledToolUpdater::readState(const BundledTool& tool) const {
    QFile file(layout_.stateFile(tool));
    // A file that is absent or cannot be opened reads as a default state, with no active, previous
    // or pending version. At most 1 MiB is read.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return BundledToolState::decode(file.read(1 << 20));
}

void BundledToolUpdater::persistState(const BundledTool& tool, const BundledToolState& state) const {
    QString error;
    // A failed write is only logged; the caller goes on with the state it holds in memory.
    if (!replaceFile(layout_.stateFile(tool), state.encode(), &error))
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("Failed to persist state for ") + tool.executableName +
                              QStringLiteral(": ") + error));
}

ToolResult<> BundledToolUpdater::switchActiveVersion(const BundledTool& tool, const QString& version,
                                                     BundledToolState& state) {
    // The name becomes part of paths and of the link's target, so it is checked before any path is
    // built from it. Each failure up to the rename returns with `state` untouched.
    if (!isSafeFolderName(version))
        return std::unexpected(ToolError::file(QStringLiteral("refused version name ") + version));
    if (!QFileInfo::exists(layout_.installedExecutable(tool, version)))
        return std::unexpected(
            ToolError::file(QStringLiteral("no such file: ") + layout_.installedExecutable(tool, version)));
    const QString temporary = layout_.temporaryLink(tool);
    const QByteArray temporaryPath = QFile::encodeName(temporary);
    // A leftover from an interrupted switch would make symlink() fail. The second test catches a
    // leftover link whose target is gone, which exists() does not see.
    if ((QFileInfo::exists(temporary) || isSymbolicLink(temporary)) && ::unlink(temporaryPath.constData()) != 0)
        return std::unexpected(
            ToolError::file(QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + temporary));
    // The target is relative to the link's own folder: for a tool `t` at version 1.2.0 it is
    // versions/t/1.2.0/t. The link therefore keeps working if the whole folder is moved.
    const QByteArray content = QFile::encodeName(QStringLiteral("versions/%1/%2/%1").arg(tool.executableName, version));
    if (::symlink(content.constData(), temporaryPath.constData()) != 0)
        return std::unexpected(
            ToolError::file(QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + temporary));
    // rename() replaces the old link in one step, so a process starting the tool finds either the
    // old version or the new one, never a missing path.
    if (::rename(temporaryPath.constData(), QFile::encodeName(layout_.link(tool)).constData()) != 0) {
        // Saved first because the unlink below may overwrite errno.
        const int error = errno;
        ::unlink(temporaryPath.constData());
        return std::unexpected(ToolError{QStringLiteral("POSIX"), error, QString::fromLocal8Bit(std::strerror(error))});
    }
    // Going from 1.0 to 1.1 records 1.0 as previous for a tool that waits for idle devtools; other
    // tools keep no previous version. Switching to 1.1 again skips this block, or 1.1 would
    // replace 1.0 as the version to go back to.
    if (state.active != version) {
        if (tool.activation == BundledToolActivation::whenDevtoolsIdle)
            state.previous = state.active;
        else
            state.previous.reset();
    }
    state.active = version;
    // A pending version other than the one just activated stays pending.
    if (state.pending == version) {
        state.pending.reset();
        state.pendingSince.reset();
    }
    // The internal number noted at staging becomes part of the stored state only now that a switch
    // has succeeded, and is used once.
    if (auto staged = stagedInternalVersions_.find(tool.executableName); staged != stagedInternalVersions_.end()) {
        state.remoteInternalVersion = *staged;
        stagedInternalVersions_.erase(staged);
    }
    persistState(tool, state);
    // Pruning relies on the fields set above: whatever is no longer active, previous or pending is
    // deleted from disk.
    pruneVersions(tool, state);
    refreshPendingDevtoolsUpdate();
    return {};
}

void BundledToolUpdater::pruneVersions(const BundledTool& tool, const BundledToolState& state) const {
    QSet<QString> kept;
    // With active 1.2, previous 1.1 and nothing pending, a folder 1.0 is removed and the other two
    // stay.
    for (const auto& version : {state.active, state.previous, state.pending})
        if (version) kept.insert(*version);
    QDir folder(layout_.versionsFolder(tool));
    for (const QString& entry :
         folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (kept.contains(entry)) continue;
        const QString path = folder.filePath(entry);
        // A link to a folder is removed as a link; recursing through it would delete files outside
        // the versions folder.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

void BundledToolUpdater::refreshPendingDevtoolsUpdate() {
    const auto helper = BundledTool::devtoolsHelper(options_.tools);
    // The state file is read on the calling thread; only the comparison and the announcement move
    // to the main thread, where the cached value lives.
    const std::optional<QString> pending = helper ? readState(*helper).pending : std::nullopt;
    platform::dispatch::mainAsync([this, alive = alive_, pending, name = helper ? helper->executableName : QString()] {
        // The flag is tested before any member is touched, because this closure can run after the
        // updater has been destroyed. An unchanged value ends here, so repeated refreshes announce
        // nothing.
        if (!*alive || pending == pendingDevtoolsUpdate_) return;
        pendingDevtoolsUpdate_ = pending;
        emit pendingDevtoolsUpdateChanged(pending);
        // A cleared pending version emits the signal with no value but is not broadcast.
        if (pending && options_.host.broadcastToolUpdate)
            options_.host.broadcastToolUpdate(name, *pending, QStringLiteral("pending"));
    });
}

// Launch preparation.

void BundledToolUpdater::seedFromResources(const BundledTool& tool) {
    const QString key = QStringLiteral("installed_resource_internal_") + tool.executableName;
    const qint64 recorded = options_.defaults->integer(key);
    BundledToolState state = readState(tool);
    const QString path = layout_.link(tool);
    // These are separate facts: a link whose target is gone has isLink true and exists false, and
    // is then seeded like a missing tool.
    const bool isLink = isSymbolicLink(path);
    const bool exists = QFileInfo::exists(path);
    const QString archive = options_.resources + '/' + tool.resourceName + QStringLiteral(".zip");
    if (recorded == tool.bundledInternalVersion && exists) {
        // A plain file at the link's path is the flat layout; it is moved into a version folder
        // and replaced by a link.
        if (!isLink) {
            migrateFlatLayout(tool, tool.bundledVersion, state);
        } else if (!state.active) {
            // The link works but the state names no active version, so the bundled one is assumed.
            // Without an entry, pruning would not keep the folder the link points to.
            state.active = tool.bundledVersion;
            persistState(tool, state);
        }
        // The recorded numbers stay while a build changes what it carries: the bundled version that runs must have
        // this build's bytes. A version downloaded later is the user's and stays.
        const QString bundled = layout_.installedExecutable(tool, tool.bundledVersion);
        // Seeding again needs all three: the link resolves to the bundled version, the archive is
        // there, and the archive does not match the installed file. Otherwise the installation
        // stands.
        if (QFileInfo(path).canonicalFilePath() != QFileInfo(bundled).canonicalFilePath() ||
            !QFileInfo::exists(archive) || archiveSignsFile(archive, tool, bundled))
            return;
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("Installed %1 %2 is not the app bundle's; seeding it again")
                                  .arg(tool.executableName, tool.bundledVersion)));
    }
    if (!QFileInfo::exists(archive)) {
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("Missing bundled archive ") + tool.resourceName + QStringLiteral(".zip")));
        return;
    }
    // With 2.1.0 active and 2.0.0 in the bundle, the newer version stays. The bundle's number is
    // recorded all the same, so the next launch takes the branch for an up-to-date installation.
    if (isLink && exists && state.active && isVersionNewer(*state.active, tool.bundledVersion)) {
        options_.defaults->set(key, tool.bundledInternalVersion);
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("Keeping %1 %2; bundle %3 is older")
                                  .arg(tool.executableName, *state.active, tool.bundledVersion)));
        return;
    }
    auto seeded = installArchive(layout_, tool, tool.bundledVersion, archive, std::nullopt, true, options_.trustedKeys);
    // The switch requires the executable to be in its version folder, so it follows a successful
    // install; an error from either step is reported below.
    if (seeded) seeded = switchActiveVersion(tool, tool.bundledVersion, state);
    if (!seeded) {
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("Failed to seed ") + tool.executableName + QStringLiteral(": ") +
                              describe(seeded.error())));
        return;
    }
    // Reset after the switch, which may have filled it from a staged number, and then stored a
    // second time. The default is written last, so a seeding that failed is tried again at the
    // next launch.
    state.remoteInternalVersion = 0;
    persistState(tool, state);
    options_.defaults->set(key, tool.bundledInternalVersion);
    qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
           qUtf8Printable(
               QStringLiteral("Seeded %1 %2 from the app bundle").arg(tool.executableName, tool.bundledVersion)));
}

void BundledToolUpdater::activateStagedAtLaunch(const BundledTool& tool) {
    BundledToolState state = readState(tool);
    if (!state.pending) return;
    // A copy is needed: the switch takes the version by reference and clears state.pending, and
    // the message below still uses it.
    const QString pending = *state.pending;
    // A failed switch leaves the pending version in the stored state, so the next launch tries it
    // again.
    if (auto switched = switchActiveVersion(tool, pending, state); switched)
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("Activated staged %1 %2 at launch").arg(tool.executableName, pending)));
    else
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("Failed to activate staged %1 %2: %3")
                                  .arg(tool.executableName, pending, describe(switched.error()))));
}

void BundledToolUpdater::migrateFlatLayout(const BundledTool& tool, const QString& version, BundledToolState& state) {
    auto fail = [&](const QString& why) {
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("Failed to migrate ") + tool.executableName +
                              QStringLiteral(" into the versioned layout: ") + why));
    };
    const QString destination = layout_.installedExecutable(tool, version);
    if (!QDir().mkpath(layout_.versionFolder(tool, version)))
        return fail(QStringLiteral("could not create ") + layout_.versionFolder(tool, version));
    // QFile::rename does not overwrite an existing file, so an earlier copy has to go first.
    if (QFileInfo::exists(destination) && !QFile::remove(destination))
        return fail(QStringLiteral("could not remove ") + destination);
    // The file moves before the switch because the switch refuses a version whose executable is
    // not in place, and the link takes over the path freed here.
    if (!QFile::rename(layout_.link(tool), destination))
        return fail(QStringLiteral("could not move ") + layout_.link(tool));
    if (auto switched = switchActiveVersion(tool, version, state); !switched) return fail(describe(switched.error()));
    qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
           qUtf8Printable(QStringLiteral("Migrated flat %1 into versions/%2").arg(tool.executableName, version)));
}

void BundledToolUpdater::prepareAllAtLaunch() {
    for (const BundledTool& tool : options_.tools) {
        // Seeding comes before activation so that a staged version ends up active over the one
        // just seeded.
        seedFromResources(tool);
        activateStagedAtLaunch(tool);
        BundledToolState state = readState(tool);
        // Only tools that wait for idle devtools keep a version to go back to. Clearing it here
        // also lets the pruning below delete its folder.
        if (tool.activation != BundledToolActivation::whenDevtoolsIdle && state.previous) {
            state.previous.reset();
            persistState(tool, state);
        }
        pruneVersions(tool, state);
        QDir(layout_.staging()).removeRecursively();
    }
}

// The devtools helper's status.

namespace {

// The services list lives on the main thread.
bool devtoolsServiceActive(const ToolUpdaterHost& host) {
    bool active = false;
    // Both the lookup and the status read happen inside the call, so the service pointer never
    // leaves the main thread. An unset lookup counts as inactive.
    platform::dispatch::mainSync([&] {
        Service* service = host.findDevtoolsService ? host.findDevtoolsService() : nullptr;
        active = service && service->status() == ServiceStatus::active;
    });
    return active;
}

}  // namespace

bool BundledToolUpdater::noAgentRunInFlight() {
    const ToolUpdaterHost& host = options_.host;
    const bool active = devtoolsServiceActive(host);
    if (!active || !host.probeHelperStatus) return true;
    const ProbeOutcome probe = host.probeHelperStatus();
    // A helper that does not answer is taken to have no runs, and the Studio host is not asked.
    if (probe.kind == ProbeOutcome::Kind::offline) return true;
    if (probe.kind == ProbeOutcome::Kind::status && probe.counters.runningAgents != 0) return false;
    // Reached with zero reported runs or with a helper that cannot report them; the Studio host's
    // own view then decides, and an unset entry means no work.
    return !(host.hasAgentWork && host.hasAgentWork());
}

BusySummary BundledToolUpdater::devtoolsBusySummary() {
    const ToolUpdaterHost& host = options_.host;
    const bool active = devtoolsServiceActive(host);
    if (!active) return {BusySummary::Kind::notRunning, {}};
    // An unset probe yields the default outcome, which is offline, and so reads as busy below.
    // This is stricter than noAgentRunInFlight, which lets an offline helper pass.
    const ProbeOutcome probe = host.probeHelperStatus ? host.probeHelperStatus() : ProbeOutcome{};
    if (probe.kind == ProbeOutcome::Kind::offline)
        return {BusySummary::Kind::busy, QStringLiteral("not answering on 4421")};
    if (probe.kind == ProbeOutcome::Kind::unsupported)
        return {BusySummary::Kind::busy, QStringLiteral("running sidecar predates /api/status")};
    const DevtoolsCounters& counters = probe.counters;
    // The first match gives the reason: two terminals and one agent run report "2 terminal(s)
    // open". Idle needs all three counters at zero and no attached session.
    if (counters.ptys >= 1)
        return {BusySummary::Kind::busy, QString::number(counters.ptys) + QStringLiteral(" terminal(s) open")};
    if (counters.runningAgents >= 1)
        return {BusySummary::Kind::busy, QString::number(counters.runningAgents) + QStringLiteral(" agent run(s)")};
    if (counters.pendingPrompts >= 1)
        return {BusySummary::Kind::busy,
                QString::number(counters.pendingPrompts) + QStringLiteral(" queued prompt(s)")};
    if (host.hasAttachedSessions && host.hasAttachedSessions())
        return {BusySummary::Kind::busy, QStringLiteral("Studio sessions attached")};
    return {BusySummary::Kind::idle, {}};
}

std::optional<QJsonObject> BundledToolUpdater::pendingDevtoolsUpdateMessage() const {
    const auto helper = BundledTool::devtoolsHelper(options_.tools);
    if (!helper) return std::nullopt;
    // Read from the state file rather than from pendingDevtoolsUpdate_, which belongs to the main
    // thread.
    const BundledToolState state = readState(*helper);
    if (!state.pending) return std::nullopt;
    return QJsonObject{{"type", "devtools.update"},
                       {"tool", helper->executableName},
                       {"version", *state.pending},
                       {"state", "pending"}};
}

void BundledToolUpdater::onPrepareForSleep(bool sleeping) {
    // The signal comes both before sleep and after it; only the second, with false, is a wake.
    if (!sleeping) handleWake();
}

}  // namespace plix::updates
