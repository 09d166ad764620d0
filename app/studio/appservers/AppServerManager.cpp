/*
 * Runs the app-server processes of sites and stops them when they fail to start, sit idle or
 * change their setup. session() is the way in: it looks a site up, reuses or replaces its
 * DevProcessSession, opens a relay to it and has state changes come back as writeState() calls. A
 * repeating tick on the manager's serial queue ends overdue sessions and forgets old refusals. The
 * site maps belong to that queue, while the ports and the relay's session table have locks of
 * their own, because sessions and relays ask for them through callbacks. The manager's queue may
 * wait for a session's queue, so session callbacks must not wait for the manager's.
 */
#include "app/studio/appservers/AppServerManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <cmath>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/base/SiteFolders.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/studio/appservers/AppServerSites.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "app/studio/appservers/Logging.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/ProxyRelay.h"
#include "platform/process/ChildProcessGroup.h"

namespace plix {
namespace {

using namespace std::chrono_literals;
using State = DevProcessSession::State;

// The bound given to every syncFor here. Many of those blocks write to the caller's locals by
// reference, so the wait has to outlast the block.
constexpr auto syncLimit = std::chrono::hours(1);

// A port the kernel hands out for 127.0.0.1, the socket closed again.
std::optional<int> freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<int> port;
    socklen_t length = sizeof address;
    // The port in the address is still 0, which lets the kernel choose one; getsockname then reads
    // back the number it chose. If either call fails the result stays empty.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

QMap<QString, QString> processEnvironment() {
    QMap<QString, QString> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys()) environment.insert(key, system.value(key));
    return environment;
}

void postSessionChange(const QString& site) {
    DefaultNotificationCenter::shared().post(AppServerManager::sessionDidChange, {}, site);
}

// The notices of one session. An app that prints a line a request would wake the main thread, and every view there,
// for each line: a change of its output alone is told at most once a spell, and the views read the lines that came
// meanwhile from the snapshot. A change of state or process is told at once.
struct SessionNotices : std::enable_shared_from_this<SessionNotices> {
    static constexpr auto spell = 100ms;
    const QString site;
    std::mutex lock;
    std::optional<State> state;
    std::optional<int> pid;
    bool holding = false;  // a notice went out less than a spell ago
    bool pending = false;  // and an output change came since

    explicit SessionNotices(QString site) : site(std::move(site)) {}

    // With output at 0, 30 and 60 ms, the first line is told at once, the other two only set
    // pending, and one notice at 100 ms covers both. If nothing comes by 200 ms the spell ends,
    // and the next line is again told at once.
    void changed(const DevProcessSession::Snapshot& snapshot) {
        bool spellBegins = false;
        {
            std::lock_guard guard(lock);
            // Both remembered values start empty, and an empty optional differs from any state, so
            // the first snapshot counts as a change.
            const bool stateChanged = snapshot.state != state || snapshot.pid != pid;
            state = snapshot.state;
            pid = snapshot.pid;
            if (holding && !stateChanged) {
                pending = true;
                return;
            }
            // The notice about to go out also covers output that was waiting, so the timer need
            // not tell it again.
            pending = false;
            // True only when no spell was running. A state change inside a spell is posted but
            // must not start a second timer beside the first.
            spellBegins = !std::exchange(holding, true);
        }
        // Outside the lock: a notice posted on the main thread reaches its observers at once.
        postSessionChange(site);
        if (spellBegins) holdSpell();
    }

    void holdSpell() {
        // The weak reference lets the chain of timers end with the session whose callback owns
        // this object. It works only while a shared_ptr holds the object.
        platform::dispatch::globalAsyncAfter(spell, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard guard(self->lock);
                if (!std::exchange(self->pending, false)) {
                    self->holding = false;
                    return;
                }
            }
            postSessionChange(self->site);
            self->holdSpell();
        });
    }
};

double seconds(std::chrono::system_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

AppServerManager& AppServerManager::shared() {
    // Never destroyed: its queue's thread would be joined after the application object is gone, and the quit
    // already stopped every app.
    static const auto* manager = new std::shared_ptr<AppServerManager>(create());
    return **manager;
}

// Instances have to be held by a shared_ptr: the tick, the quit handler and the session callbacks
// all reach the manager through weak_from_this(), which would otherwise be empty and leave them
// doing nothing.
std::shared_ptr<AppServerManager> AppServerManager::create(Lookup lookup) {
    return std::shared_ptr<AppServerManager>(new AppServerManager(std::move(lookup)));
}

AppServerManager::AppServerManager(Lookup lookup)
    : queue_(std::make_unique<platform::dispatch::SerialQueue>(QStringLiteral("de.tarvimox.plix.app-servers"))),
      lookup_(std::move(lookup)) {}

AppServerManager::~AppServerManager() {
    // The last reference may go on the queue's own thread (a tick), which cannot wait for itself to end.
    if (queue_ && queue_->isCurrent()) {
        // Released first, so that the member's own destructor finds nothing to delete and the
        // queue is ended from another thread.
        auto* queue = queue_.release();
        platform::dispatch::globalAsync([queue] { delete queue; });
    }
}

std::optional<AppServerSite> AppServerManager::lookup(const QString& site) const {
    return lookup_ ? lookup_(site) : AppServerSites::lookup(site);
}

double AppServerManager::setting() const {
    if (idleTimeoutSetting) return idleTimeoutSetting();
    return platform::UserDefaults::standard().real(QStringLiteral("appServerIdleTimeout"));
}

// Seconds. Zero, a negative number or NaN fails the comparison and gives the default.
double AppServerManager::idleLimit(double setting) { return setting > 0 ? setting : defaultIdleLimit; }

// Half the idle limit, so an idle app outlives its limit by about half of it at the most. A
// setting of 60 gives 30000 ms, provided 30 is below longestTick, whose count is compared as
// seconds.
std::chrono::milliseconds AppServerManager::tickInterval(double setting) {
    if (setting > 0 && setting / 2 < double(longestTick.count()))
        return std::chrono::milliseconds(qint64(std::llround(setting / 2 * 1000)));
    return longestTick;
}

// A command in the site's config wins over the driver's. Port 0 is passed because only the
// command's text is used here and nothing is launched.
std::optional<QString> AppServerManager::displayedCommand(const AppServerSite& site) {
    if (site.config && site.config->command) return *site.config->command;
    if (!site.driver) return std::nullopt;
    return site.driver->launch(site.directory, 0).command;
}

// 150 seconds is 2.5 and reads "3 minutes"; 80 seconds rounds to 1 and reads "a minute", as does
// anything shorter. The 5 for an unset setting is written apart from defaultIdleLimit, so changing
// one means checking the other.
QString AppServerManager::minuteText(double setting) {
    const long long minutes = setting > 0 ? std::llround(setting / 60) : 5;  // halves away from zero
    return minutes >= 2 ? QString::number(minutes) + QStringLiteral(" minutes") : QStringLiteral("a minute");
}

void AppServerManager::start() {
    AppServerWebConfig::accessLogFolder();
    queue_->syncFor(
        [this] {
            // A later call only writes the state again; a second pass would empty the logs of
            // running sites and start a second chain of ticks.
            if (timerStarted_) {
                writeState();
                return;
            }
            // Has to come before writeState(), because it reads the processes an earlier run left
            // in the state file.
            stopLeftoverProcesses();
            const QString folder = AppServerWebConfig::accessLogFolder();
            for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
                const QString path = folder + name;
                // isDir() follows links, so a link to a folder would pass for a folder. The second
                // test makes sure the link itself is removed and not the contents it points to.
                if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                    QDir(path).removeRecursively();
                else
                    QFile::remove(path);
            }
            writeState();
            timerStarted_ = true;
            // The interval is worked out once and kept for all later ticks. A changed setting
            // alters the limits at the next tick, but not the time between ticks.
            scheduleTick(tickInterval(setting()));
            if (QCoreApplication* app = QCoreApplication::instance()) {
                std::weak_ptr<AppServerManager> weak = weak_from_this();
                // The direct connection runs the handler inside the signal, so the quit waits
                // until the sessions have been stopped and killed.
                QObject::connect(
                    app, &QCoreApplication::aboutToQuit, app,
                    [weak] {
                        if (auto self = weak.lock()) self->queue_->syncFor([&] { self->stopAll(true); }, syncLimit);
                    },
                    Qt::DirectConnection);
            }
        },
        syncLimit);
}

// Each tick schedules the next after its own work, so ticks cannot overlap or pile up. The chain
// ends once the manager is gone.
void AppServerManager::scheduleTick(std::chrono::milliseconds interval) {
    std::weak_ptr<AppServerManager> weak = weak_from_this();
    queue_->asyncAfter(interval, [weak, interval] {
        auto self = weak.lock();
        if (!self) return;
        self->idleTick();
        self->scheduleTick(interval);
    });
}

void AppServerManager::writeState() {
    queue_->assertCurrent();
    // Checked again right before nginx is told: an upstream that is no longer this user's listener is not written,
    // and its session watches the port again.
    for (const auto& session : std::as_const(sessions_)) session->recheckListening();
    AppServerWebConfig::writeState(declined_, sessions_);
}

// Returns null when the lookup finds no site, or when it found none less than declineMemory ago.
// Waits on the manager's queue, so it must not be called from there.
std::shared_ptr<DevProcessSession> AppServerManager::session(const QString& name) {
    // Sessions are keyed by the host name the web server asks for: a folder with capitals is its lower-case name.
    const QString site = asciiLower(name);
    std::shared_ptr<DevProcessSession> result;
    queue_->syncFor(
        [&] {
            std::optional<AppServerSite> found;
            if (auto existing = sessions_.value(site)) {
                const State state = existing->snapshot().state;
                // A live session is handed out without a lookup, even if its setup has changed
                // since; checkSessions() stops a running one for that, and the next call here
                // replaces it.
                if (state == State::starting || state == State::running) {
                    result = existing;
                    return;
                }
                found = lookup(site);
                if (found && served_.contains(site) && served_[site].hasSameSetup(*found)) {
                    result = existing;
                    return;
                }
                bool retired = false;
                // Replacing needs the old session's consent, given on its own queue. If it
                // refuses, it stays in the map and is returned, so a site does not get two
                // sessions.
                existing->queue().syncFor([&] { retired = existing->retire(); }, syncLimit);
                if (!retired) {
                    result = existing;
                    return;
                }
                sessions_.remove(site);
                served_.remove(site);
            } else {
                // Repeated requests for an unknown name are answered from memory, without a lookup
                // each time. pruneDeclined() drops an entry at the same age at which it stops
                // counting here.
                const auto declinedAt = declined_.constFind(site);
                if (declinedAt != declined_.constEnd() && now() - *declinedAt < declineMemory) return;
                found = lookup(site);
            }
            if (!found) {
                declined_.insert(site, now());
                writeState();
                return;
            }
            declined_.remove(site);
            std::weak_ptr<AppServerManager> weak = weak_from_this();
            auto created = DevProcessSession::create(
                site, *found,
                [weak, site]() -> std::optional<int> {
                    auto self = weak.lock();
                    return self ? self->choosePort(site) : std::nullopt;
                },
                baseEnvironment ? baseEnvironment() : processEnvironment());
            created->onStateChange = [weak](const DevProcessSession::Snapshot&) {
                // Queued and not waited for: the manager may be waiting for this session's queue
                // at that moment, and waiting back would block both. The inner weak reference
                // keeps a queued block from prolonging the manager's life.
                if (auto self = weak.lock())
                    self->queue_->async([weak] {
                        if (auto manager = weak.lock()) manager->writeState();
                    });
            };
            // The callback is the lasting owner of the notices, so they go when the session lets
            // go of it.
            created->onChange = [notices = std::make_shared<SessionNotices>(site)](
                                    const DevProcessSession::Snapshot& snapshot) { notices->changed(snapshot); };
            sessions_.insert(site, created);
            served_.insert(site, *found);
            relayTo(site, created);
            postSessionChange(site);
            result = created;
        },
        syncLimit);
    return result;
}

// True means that a session exists and was asked to start, not that its app is running.
bool AppServerManager::performOnSession(const QString& site) {
    auto found = session(site);
    if (!found) return false;
    found->queue().syncFor([&] { found->startIfNeeded(); }, syncLimit);
    return true;
}

// Stops the session, fetches it again, since a changed setup may have put a new one in its place,
// stops that one too and then starts it. The ticket is checked after each stop. With two restarts
// holding tickets 1 and 2, the first finds 2 stored and gives up, so only the second starts the
// app.
bool AppServerManager::restart(const QString& name) {
    const QString site = asciiLower(name);
    std::shared_ptr<DevProcessSession> existing;
    quint64 ticket = 0;
    queue_->syncFor(
        [&] {
            existing = sessions_.value(site);
            if (existing) restarts_.insert(site, ticket = ++lastRestart_);
        },
        syncLimit);
    if (!existing) return false;
    std::weak_ptr<AppServerManager> weak = weak_from_this();
    existing->stop([weak, site, ticket] {
        // Moved off the callback's thread because restartWanted() and session() wait for the
        // manager's queue, which may itself be waiting for a session.
        platform::dispatch::globalAsync([weak, site, ticket] {
            auto self = weak.lock();
            if (!self || !self->restartWanted(site, ticket, false)) return;
            auto next = self->session(site);
            if (!next) return;
            std::weak_ptr<DevProcessSession> weakNext = next;
            next->stop([weak, site, ticket, weakNext] {
                // Decided on the manager's queue, where every stop takes the ticket away: a stop asked before this
                // reaches the session after the start, or takes the start away.
                auto self = weak.lock();
                if (!self) return;
                self->queue_->async([weak, site, ticket, weakNext] {
                    auto manager = weak.lock();
                    if (!manager || !manager->restartWanted(site, ticket, true)) return;
                    if (auto session = weakNext.lock()) session->start();
                });
            });
        });
    });
    return true;
}

// A missing entry reads as 0, so 0 must not be given out as a ticket. On the manager's queue the
// check runs directly, as waiting there would be waiting for itself.
bool AppServerManager::restartWanted(const QString& site, quint64 ticket, bool starting) {
    bool wanted = false;
    const auto check = [&] {
        wanted = restarts_.value(site) == ticket;
        // Used up by the start, so one ticket starts the app at most once.
        if (wanted && starting) restarts_.remove(site);
    };
    if (queue_->isCurrent())
        check();
    else
        queue_->syncFor(check, syncLimit);
    return wanted;
}

void AppServerManager::stop(const QString& name) {
    const QString site = asciiLower(name);
    const auto stopOnQueue = [&] {
        // Taken away before the stop, so a restart still under way cannot bring the app back.
        restarts_.remove(site);
        if (auto session = sessions_.value(site)) session->stop();
    };
    if (queue_->isCurrent())
        stopOnQueue();
    else
        queue_->syncFor(stopOnQueue, syncLimit);
}

void AppServerManager::relayTo(const QString& site, const std::shared_ptr<DevProcessSession>& session) {
    queue_->assertCurrent();
    {
        std::lock_guard guard(relaySessions_->lock);
        relaySessions_->sessions.insert(site, session);
    }
    // One relay serves a site across all its sessions. Replacing the table entry above is enough
    // to point it at a new one.
    if (relays_.contains(site)) return;
    std::weak_ptr<RelaySessions> sessions = relaySessions_;
    auto relay = AppServerWebConfig::listenRelay(site, [sessions, site]() -> std::optional<int> {
        const auto all = sessions.lock();
        if (!all) return std::nullopt;
        std::weak_ptr<DevProcessSession> current;
        {
            // Held only to copy the reference; the port is asked for after the lock is released.
            std::lock_guard guard(all->lock);
            current = all->sessions.value(site);
        }
        return AppServerWebConfig::runningPortOf(current)();
    });
    // A failure leaves no entry in relays_, so the next session created for the site tries to
    // listen again. The session itself is still handed out.
    if (!relay) {
        qCInfo(lcStudioAppservers).noquote()
            << QStringLiteral("The relay of the app-server site %1 could not listen: %2")
                   .arg(site, QString::fromStdString(relay.error().message()));
        return;
    }
    relays_.emplace(site, std::move(*relay));
}

std::shared_ptr<DevProcessSession> AppServerManager::existingSession(const QString& name) const {
    const QString site = asciiLower(name);
    queue_->assertCurrent();
    return sessions_.value(site);
}

QList<std::shared_ptr<DevProcessSession>> AppServerManager::allSessions() const {
    queue_->assertCurrent();
    return sessions_.values();
}

void AppServerManager::stopAll(bool force) {
    queue_->assertCurrent();
    // Cleared first, so that no pending restart starts an app after its session was stopped.
    restarts_.clear();
    for (const auto& session : std::as_const(sessions_)) {
        session->queue().syncFor([&] { session->stopNow(); }, syncLimit);
        if (force) session->queue().syncFor([&] { session->killNow(); }, syncLimit);
    }
    writeState();
}

// Uses a lock and not the manager's queue, because a session calls it and the manager may be
// waiting for that session.
std::optional<int> AppServerManager::choosePort(const QString& site) {
    std::lock_guard guard(portLock_);
    QList<int> taken;
    // The site's own earlier port may come again, but not one noted for another site. With a on
    // 40001 and b on 40002, a request for b rejects 40001 and tries again, while 40003 is stored
    // in place of 40002.
    for (auto it = ports_.constBegin(); it != ports_.constEnd(); ++it)
        if (it.key() != site) taken << it.value();
    for (int attempt = 0; attempt < portAttempts; ++attempt) {
        const auto port = freeLoopbackPort();
        if (!port || taken.contains(*port)) continue;
        ports_.insert(site, *port);
        return port;
    }
    return std::nullopt;
}

// Ends process groups still running from an earlier run. A missing or malformed state file ends
// the work quietly, and a malformed entry is skipped without affecting the others.
void AppServerManager::stopLeftoverProcesses() {
    queue_->assertCurrent();
    QFile file(AppServerWebConfig::stateFilePath());
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) return;
    const QJsonValue processes = document.object().value(QStringLiteral("processes"));
    if (!processes.isArray()) return;
    for (const QJsonValue& entry : processes.toArray()) {
        if (!entry.isObject()) continue;
        const QJsonValue pidValue = entry[QStringLiteral("pid")], startValue = entry[QStringLiteral("startedAt")];
        if (!pidValue.isDouble() || !startValue.isDouble()) continue;
        const double rawPid = pidValue.toDouble();
        // Only whole numbers that fit a pid; 0, 1 and below would signal every process or init.
        if (rawPid != std::floor(rawPid) || rawPid <= 1 || rawPid > double(std::numeric_limits<pid_t>::max())) continue;
        const pid_t pid = pid_t(rawPid);
        const double startedAt = startValue.toDouble();
        const auto running = platform::ChildProcessGroup::startTimeOfProcess(pid);
        // A pid can be reused, so the start time must match too. The tolerance absorbs rounding:
        // 100.2504 against 100.2500 is the same process, 100.26 is not. The negative pid below
        // signals the whole group.
        if (!running || std::fabs(*running - startedAt) >= 0.001) continue;
        ::kill(-pid, SIGTERM);
        platform::dispatch::globalAsyncAfter(
            leftoverKillDelay, [pid, startedAt] { platform::ChildProcessGroup::killLeftoverGroup(pid, startedAt); });
    }
}

void AppServerManager::idleTick() {
    checkSessions(now());
    pruneDeclined(now());
}

// Stopped sessions stay in the map, which keeps the loop's iterators valid; session() later reuses
// or replaces them.
void AppServerManager::checkSessions(TimePoint at) {
    const double limit = idleLimit(setting());
    const QString logFolder = AppServerWebConfig::accessLogFolder();
    for (auto it = sessions_.constBegin(); it != sessions_.constEnd(); ++it) {
        const QString& site = it.key();
        const std::shared_ptr<DevProcessSession>& session = it.value();
        const DevProcessSession::Snapshot snapshot = session->snapshot();
        if (snapshot.state == State::starting) {
            checkStartTimeout(*session, snapshot, at);
            continue;
        }
        if (snapshot.state != State::running || !snapshot.readyAt) continue;
        if (served_.contains(site)) {
            const auto found = lookup(site);
            if (!found || !served_[site].hasSameSetup(*found)) {
                session->stop();
                continue;
            }
        }
        const QString log = logFolder + site + QStringLiteral(".log");
        // The log's modification time stands for the last request, so the log's contents need not
        // be read.
        const QFileInfo info(log);
        if (info.exists()) {
            const QDateTime modified = info.lastModified();
            if (modified.isValid()) {
                const TimePoint mtime = Clock::from_time_t(0) + std::chrono::milliseconds(modified.toMSecsSinceEpoch());
                const auto earlier = lastRequests_.constFind(site);
                // Kept at the latest time seen, so a log that was removed or replaced cannot move
                // the last request back.
                lastRequests_.insert(site, earlier == lastRequests_.constEnd() ? mtime : std::max(*earlier, mtime));
            }
            // Only after its time has been noted, so trimming a large log does not make the site
            // look idle.
            if (info.size() > accessLogLimit) QFile::remove(log);
        }
        TimePoint reference = lastRequests_.value(site, *snapshot.readyAt);
        // A request from before this run does not count. With a limit of 300, ready at 1000 and a
        // last request at 900, idleness is counted from 1000 and the app is stopped at the first
        // tick after 1300.
        if (reference < *snapshot.readyAt) reference = *snapshot.readyAt;
        if (seconds(at - reference) > limit) {
            session->stop();
            lastRequests_.remove(site);
            QFile::remove(log);
        }
    }
}

// Two waits with different rules. Until the app itself is started, each output renews the time
// allowed, so a long but talkative preparation goes on. After that the time runs from
// appStartedAt, and output does not extend it.
void AppServerManager::checkStartTimeout(DevProcessSession& session, const DevProcessSession::Snapshot& snapshot,
                                         TimePoint at) {
    const double value = setting();
    const double limit = idleLimit(value);
    const QString minutes = minuteText(value);
    if (!snapshot.appStartedAt) {
        const auto reference = snapshot.lastOutputAt ? snapshot.lastOutputAt : snapshot.startedAt;
        // Neither output nor a start time is known yet, so there is nothing to measure from and a
        // later tick decides.
        if (!reference) return;
        if (seconds(at - *reference) > limit)
            session.abandon(QStringLiteral("Plix stopped the start: the command wrote nothing for ") + minutes + '.');
        return;
    }
    if (seconds(at - *snapshot.appStartedAt) > limit)
        session.abandon(QStringLiteral("Plix stopped the app: ") + minutes +
                        QStringLiteral(" after it was started nothing listened on port ") +
                        (snapshot.port ? QString::number(*snapshot.port) : QStringLiteral("it was given")) +
                        QStringLiteral(". It has to listen on the port in the PORT environment variable."));
}

void AppServerManager::pruneDeclined(TimePoint at) {
    bool removed = false;
    for (auto it = declined_.begin(); it != declined_.end();) {
        if (at - it.value() >= declineMemory) {
            it = declined_.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    // The state is written again only when a refusal was dropped, so most ticks need not touch it
    // here.
    if (removed) writeState();
}

}  // namespace plix
