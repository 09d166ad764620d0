/*
 * Runs one site's app as a child process and keeps a snapshot of it that other threads can read.
 * The steps that change the process run one after another on the session's serial queue; the
 * snapshot has its own lock and changes through publish, which then tells the listeners. A start
 * picks a port, launches the driver's command and probes the loopback port until a listener of an
 * accepted owner answers, and that makes the app running. The end of the process is where stops
 * finish, waiting starts go ahead and lost ports lead to another try. Queued steps hold the
 * session weakly, so pending work does not keep it alive.
 */
#include "app/studio/appservers/DevProcessSession.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/studio/appservers/Logging.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"
#include "platform/process/ChildProcessGroup.h"

namespace plix {
namespace {

using namespace std::chrono_literals;
constexpr auto firstProbe = 100ms;
// Counted from the end of a pass, because a pass queues its own successor: two passes of one probe
// do not overlap.
constexpr auto probeInterval = 150ms;
// The wait blocks the session's queue, so this also bounds how long one connection attempt holds
// up the steps queued behind it.
constexpr auto connectLimit = 100ms;

// Whether something already holds the IPv4 loopback port, so that an app told to listen there cannot: any socket
// bound to it, also a connection of another program that the kernel gave it as its own end.
bool boundOnLoopback(int port) {
    // SO_REUSEADDR stays unset: with it on both sockets, Linux would let this bind succeed beside
    // a socket that is bound but not listening, and the port would look free.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Other errors do not count as taken: a refused privileged port gives EACCES, for example.
    // errno is read before close, which may change it.
    const bool taken =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

// Whose listener accepts a connection to the loopback address of the family at the port, as the kernel knows the
// socket that took it.
DevProcessSession::Listener probe(int family, int port) {
    // Non-blocking, so that connect returns at once and the wait below is limited by connectLimit
    // instead of the kernel's own, much longer timeout.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return DevProcessSession::Listener::none;
    // Large enough and suitably aligned for the address of either family.
    sockaddr_storage address{};
    socklen_t size;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(quint16(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(port));
        v6->sin6_addr = in6addr_loopback;
        size = sizeof *v6;
    }
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
    if (!connected && errno == EINPROGRESS) {
        // A listener whose queue is full leaves the handshake waiting: that is no answer, and the queue moves on.
        pollfd done{fd, POLLOUT, 0};
        // poll reports a socket writable after a failed handshake too, so SO_ERROR has to say
        // whether the connection stands. A timeout makes poll return 0 and counts as not
        // connected.
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::poll(&done, 1, int(connectLimit.count())) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    // Asked while the connection is still open, since the owner is looked up through this very
    // socket.
    const std::optional<uid_t> owner = connected ? platform::net::connectedServerOwner(fd) : std::nullopt;
    ::close(fd);
    // A server end gone before the kernel was asked tells nothing: the next pass asks again.
    if (!owner) return DevProcessSession::Listener::none;
    return platform::net::isOwnOrRoot(*owner) ? DevProcessSession::Listener::own : DevProcessSession::Listener::foreign;
}

// Serves as the abandon reason, so processEnded prints it in place of the line with the exit code.
QString heldPortLine(int port) {
    return QStringLiteral(
               "Port %1 is held by another account: Plix stopped the app and sends the site's requests "
               "nowhere else. A new start takes another port.")
        .arg(port);
}

}  // namespace

QString DevProcessSession::stateName(State state) {
    switch (state) {
    case State::stopped: return QStringLiteral("stopped");
    case State::starting: return QStringLiteral("starting");
    case State::running: return QStringLiteral("running");
    case State::failed: return QStringLiteral("failed");
    }
    return {};
}

// Searches through stateName, so both directions share one set of spellings. A new state has to
// join this list as well, or its name is not read back; an unknown name gives none.
std::optional<DevProcessSession::State> DevProcessSession::stateFromName(const QString& name) {
    for (State state : {State::stopped, State::starting, State::running, State::failed})
        if (stateName(state) == name) return state;
    return std::nullopt;
}

DevProcessSession::DevProcessSession(const QString& site, const AppServerSite& appServerSite, PortChooser choosePort,
                                     QMap<QString, QString> baseEnvironment)
    : site(site),
      sitePath(appServerSite.directory),
      driver(appServerSite.driver),
      queue_(std::make_unique<platform::dispatch::SerialQueue>(QStringLiteral("de.tarvimox.plix.app-server.") + site)),
      choosePort_(std::move(choosePort)),
      baseEnvironment_(std::move(baseEnvironment)) {}

// The session has to belong to a shared_ptr before anything is queued: the steps take
// weak_from_this(), which would be empty otherwise, and they would silently do nothing.
std::shared_ptr<DevProcessSession> DevProcessSession::create(const QString& site, const AppServerSite& appServerSite,
                                                             PortChooser choosePort,
                                                             QMap<QString, QString> baseEnvironment) {
    return std::shared_ptr<DevProcessSession>(
        new DevProcessSession(site, appServerSite, std::move(choosePort), std::move(baseEnvironment)));
}

DevProcessSession::~DevProcessSession() {
    // The process group was started with a reference to the queue, so it goes first, while the
    // queue still exists.
    process_.reset();
    // The last reference may go on the queue's own thread, which cannot wait for itself to end.
    if (queue_ && queue_->isCurrent()) {
        auto* queue = queue_.release();
        platform::dispatch::globalAsync([queue] { delete queue; });
    }
}

DevProcessSession::Snapshot DevProcessSession::snapshot() const {
    std::lock_guard guard(lock_);
    return current_;
}

// The port alone says too little: it is set at launch, before anything listens, and stays in the
// snapshot after the process has ended. State and upstream decide.
std::optional<int> DevProcessSession::runningPort() const {
    std::lock_guard guard(lock_);
    if (current_.state != State::running || !current_.upstream) return std::nullopt;
    return current_.port;
}

// The change runs with lock_ held and works on the Snapshot it is given; the listeners are called
// after the lock is released, so they can call snapshot(). onStateChange needs a new state or pid:
// going from starting to running fires it, a changed phase fires onChange alone. With outputOnly
// set, onStateChange is left out altogether.
void DevProcessSession::publish(const std::function<void(Snapshot&)>& change, bool outputOnly) {
    Snapshot after;
    State stateBefore;
    std::optional<int> pidBefore;
    {
        // Only what is compared is kept from before: a whole copy would share the output, and the line appended
        // next would copy all of it.
        std::lock_guard guard(lock_);
        stateBefore = current_.state;
        pidBefore = current_.pid;
        change(current_);
        after = current_;
    }
    if (!outputOnly && onStateChange && (stateBefore != after.state || pidBefore != after.pid)) onStateChange(after);
    if (onChange) onChange(after);
}

// Drops the oldest lines beyond the limit, while outputCount goes on growing, also across a clear
// of the output. With a limit of 3, adding d to a, b, c leaves b, c, d and a count of 4, so a
// reader notices new lines although the size stays the same.
void DevProcessSession::append(Snapshot& snapshot, const QString& line) {
    snapshot.output << line;
    ++snapshot.outputCount;
    if (snapshot.output.size() > outputLimit) snapshot.output.remove(0, snapshot.output.size() - outputLimit);
}

// Forced: a start asked for here does not wait out the pause after a failure.
void DevProcessSession::start() {
    std::weak_ptr<DevProcessSession> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->startStep(true);
    });
}

// The callback runs on the queue, at once when no process exists, otherwise after the process has
// ended. It is not called if the session is gone before the step runs.
void DevProcessSession::stop(std::function<void()> then) {
    std::weak_ptr<DevProcessSession> weak = weak_from_this();
    queue_->async([weak, then = std::move(then)] {
        if (auto self = weak.lock()) self->stopStep(then);
    });
}

// Ends an app that is still starting and gives the reason as its last words. The conditions are
// checked on the queue, since the app may have begun to run or been stopped since the call. No
// stop is marked as requested, so the session ends as failed, and the set reason keeps
// processEnded from looking for a lost port.
void DevProcessSession::abandon(const QString& reason) {
    std::weak_ptr<DevProcessSession> weak = weak_from_this();
    queue_->async([weak, reason] {
        auto self = weak.lock();
        if (!self || !self->process_ || self->stopRequested_) return;
        if (self->snapshot().state != State::starting) return;
        self->abandonReason_ = reason;
        self->process_->terminate();
    });
}

// Runs the step in place instead of queueing it, so the caller has to be on the session's queue:
// the step uses process_ and the flags without a lock.
void DevProcessSession::startIfNeeded() { startStep(false); }

// Shows a start that never got a process. Everything from an earlier run is cleared, so no old
// pid, port or exit code stands beside the new message; endedAt is set, so the pause before an
// unforced start applies here too.
void DevProcessSession::refuse(const QStringList& lines) {
    const TimePoint at = now();
    publish([&](Snapshot& s) {
        s.state = State::failed;
        s.phase.reset();
        s.port.reset();
        s.upstream.reset();
        s.pid.reset();
        s.exitCode.reset();
        s.startedAt.reset();
        s.readyAt.reset();
        s.lastOutputAt.reset();
        s.appStartedAt.reset();
        s.endedAt = at;
        s.output.clear();
        for (const QString& line : lines) append(s, line);
    });
}

// The launch's variables win over the base ones. Its search paths then go in front of whatever
// PATH results: "/a/bin" with a PATH of "/usr/bin" gives "/a/bin:/usr/bin".
QMap<QString, QString> DevProcessSession::childEnvironment(QMap<QString, QString> environment,
                                                           const AppServerLaunch& launch) {
    for (auto it = launch.environment.begin(); it != launch.environment.end(); ++it)
        environment.insert(it.key(), it.value());
    if (!launch.searchPaths.isEmpty()) {
        const QString path = environment.value(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
        environment.insert(QStringLiteral("PATH"), (launch.searchPaths + QStringList{path}).join(':'));
    }
    return environment;
}

void DevProcessSession::startStep(bool force) {
    if (retired_) return;
    // One process at a time. If it is being stopped, the start is remembered and processEnded
    // carries it out; if it is not, the app is already starting or running and nothing is left to
    // do.
    if (process_) {
        if (stopRequested_) {
            startAfterStop_ = true;
            publish([](Snapshot& s) {
                s.state = State::starting;
                s.phase.reset();
            });
        }
        return;
    }
    // Without this pause, an app that fails right away would be launched again with each unforced
    // start.
    if (!force) {
        const Snapshot s = snapshot();
        if (s.state == State::failed && s.endedAt && now() - *s.endedAt < failedRestartPause) return;
    }
    if (auto problem = driver->problem()) {
        refuse({*problem});
        return;
    }
    // A session without a port chooser ends in the same refusal as one whose chooser finds
    // nothing.
    const auto port = choosePort_ ? choosePort_() : std::nullopt;
    if (!port) {
        refuse({QStringLiteral("Plix found no free port for the app to listen on.")});
        return;
    }
    const AppServerLaunch launch = driver->launch(sitePath, *port);
    const QMap<QString, QString> environment = childEnvironment(baseEnvironment_, launch);
    // These describe a single process; left over from the last one, they would make processEnded
    // misjudge how the new one ended or suppress its warnings.
    stopRequested_ = false;
    abandonReason_.reset();
    lostPortRace_ = false;
    warnedAboutPort_ = false;
    warnedAboutFamily_ = false;

    std::weak_ptr<DevProcessSession> weak = weak_from_this();
    // The callbacks hold the session weakly because the session owns the group: a strong reference
    // would form a cycle and neither would be freed.
    auto group = platform::ChildProcessGroup::start(
        launch.command, sitePath, environment, *queue_,
        [weak](const QString& line) {
            if (auto self = weak.lock()) self->outputLine(line);
        },
        [weak](int status) {
            if (auto self = weak.lock()) self->processEnded(status);
        });
    // Shown as the first line of the output whether or not the launch succeeds, so that a failure
    // can be read next to the command that caused it.
    const QString commandLine = QStringLiteral("$ ") + launch.command;
    if (!group) {
        refuse({commandLine, QStringLiteral("Plix could not start the command: ") + group.error().text()});
        return;
    }
    process_ = *group;
    const TimePoint at = now();
    const int pid = process_->pid();
    publish([&](Snapshot& s) {
        s.state = State::starting;
        s.phase.reset();
        s.port = *port;
        s.upstream.reset();
        s.pid = pid;
        s.exitCode.reset();
        s.startedAt = at;
        s.readyAt.reset();
        s.lastOutputAt.reset();
        s.appStartedAt.reset();
        s.endedAt.reset();
        // A start again after a lost port keeps what the earlier ones said.
        if (portRaces_ == 0) s.output.clear();
        append(s, commandLine);
    });
    startProbe(*port);
}

void DevProcessSession::startProbe(int port) {
    // Outdates passes still waiting in the queue. If the app ends and starts again within one
    // interval, a pass carrying generation 4 finds 5 and drops out, instead of probing the old
    // port.
    const quint64 generation = ++probeGeneration_;
    probing_ = true;
    std::weak_ptr<DevProcessSession> weak = weak_from_this();
    queue_->asyncAfter(firstProbe, [weak, generation, port] {
        if (auto self = weak.lock()) self->probePass(generation, port);
    });
}

void DevProcessSession::probePass(quint64 generation, int port) {
    if (generation != probeGeneration_ || !probing_) return;
    std::weak_ptr<DevProcessSession> weak = weak_from_this();
    auto again = [&] {
        queue_->asyncAfter(probeInterval, [weak, generation, port] {
            if (auto self = weak.lock()) self->probePass(generation, port);
        });
    };
    // While a stop is under way the passes idle without connecting; processEnded finishes them by
    // raising the generation.
    if (!process_ || stopRequested_) {
        again();
        return;
    }
    switch (probeAddress(port)) {
    case Listener::own: {
        probing_ = false;
        rechecking_ = false;
        // Cleared when the app really listens, so the limit counts lost ports in a row.
        portRaces_ = 0;
        const TimePoint at = now();
        publish([&](Snapshot& s) {
            s.state = State::running;
            s.phase.reset();
            s.upstream = appAddress + ':' + QString::number(port);
            s.readyAt = at;
        });
        return;
    }
    case Listener::foreign:
        // The app has been running before and its process still lives, so it is not terminated: it
        // may get the port back, and the probe keeps waiting for that.
        if (rechecking_) {
            holderWarning(port);
            again();
            return;
        }
        // The app cannot have that address any more: whatever answers there is not sent the site's requests.
        probing_ = false;
        // Reason and flag are set before the process is told to end, because processEnded reads
        // both: the flag makes the end count as a lost port and so allows another try.
        abandonReason_ = heldPortLine(port);
        lostPortRace_ = true;
        process_->terminate();
        return;
    case Listener::none: break;
    }
    familyWarning(port);
    portWarning(port);
    again();
}

// Reached when nothing answered on IPv4. The flag is tested first, which spares the second
// connection in later passes. The app stays in the starting state, as requests are not sent to the
// IPv6 address.
void DevProcessSession::familyWarning(int port) {
    if (warnedAboutFamily_ || probe(AF_INET6, port) != Listener::own) return;
    warnedAboutFamily_ = true;
    const QString number = QString::number(port);
    publish(
        [&](Snapshot& s) {
            append(s, QStringLiteral("Plix: the app listens on [::1]:") + number +
                          QStringLiteral(", but the site is served only from ") + appAddress + ':' + number +
                          QStringLiteral(", the address in the HOST environment variable."));
        },
        true);
}

// Said once per recheck: recheckListening clears the flag, while the passes come back here for as
// long as the other account holds the port.
void DevProcessSession::holderWarning(int port) {
    if (warnedAboutHolder_) return;
    warnedAboutHolder_ = true;
    const QString line = QStringLiteral(
                             "Port %1 is held by another account: the site gets nothing from it and shows that the "
                             "app is not running until the app listens on the port again.")
                             .arg(port);
    qCInfo(lcStudioAppservers).noquote() << site + QStringLiteral(": ") + line;
    publish(
        [&](Snapshot& s) {
            s.phase = QStringLiteral("Port %1 is held by another account").arg(port);
            append(s, QStringLiteral("Plix: ") + line);
        },
        true);
}

// The delay counts from the output line in which the driver recognised the app's start, not from
// the launch. A long build before that line therefore brings no warning, and without such a line
// there is none at all.
void DevProcessSession::portWarning(int port) {
    if (warnedAboutPort_) return;
    const auto appStarted = snapshot().appStartedAt;
    if (!appStarted || now() - *appStarted <= portWarningDelay) return;
    warnedAboutPort_ = true;
    const QString number = QString::number(port);
    publish(
        [&](Snapshot& s) {
            s.phase = QStringLiteral("Waiting for the app to listen on port ") + number;
            append(s, QStringLiteral("Plix: the app was started, but nothing listens on port ") + number +
                          QStringLiteral(". It has to listen on the port in the PORT environment variable."));
        },
        true);
}

void DevProcessSession::outputLine(const QString& line) {
    const TimePoint at = now();
    publish(
        [&](Snapshot& s) {
            append(s, line);
            s.lastOutputAt = at;
            // A phase is taken up only while starting: becoming running clears it, and a later
            // matching line would otherwise set one that nothing removes while the app runs.
            if (s.state == State::starting)
                if (auto phase = driver->phase(line)) s.phase = *phase;
            // The first matching line counts, so repeated ones do not push the port warning back.
            if (!s.appStartedAt && driver->signalsAppStart(line)) s.appStartedAt = at;
        },
        true);
}

// Callbacks of several stops gather in afterStop_ and are called together when the process ends.
void DevProcessSession::stopStep(std::function<void()> then) {
    startAfterStop_ = false;
    if (!process_) {
        publish([](Snapshot& s) { s.state = State::stopped; });
        if (then) then();
        return;
    }
    if (then) afterStop_.push_back(std::move(then));
    stopNow();
}

// Shows the app as stopped and takes its upstream away before the process is told to end; the pid
// stays until processEnded. The latest request wins: a stop, a start and another stop leave no
// start waiting.
void DevProcessSession::stopNow() {
    queue_->assertCurrent();
    startAfterStop_ = false;
    if (!process_) return;
    // Set before terminate, so that processEnded takes the exit for a requested one and not for a
    // failure.
    stopRequested_ = true;
    publish([](Snapshot& s) {
        s.state = State::stopped;
        s.phase.reset();
        s.upstream.reset();
    });
    process_->terminate();
}

// Closes the session to further starts, which then return without effect. It refuses while a
// process exists, so the app has to be stopped and its end handled first.
bool DevProcessSession::retire() {
    queue_->assertCurrent();
    if (process_) return false;
    retired_ = true;
    return true;
}

// True means that no process is left. False means that SIGKILL was sent, through the negative pid
// to the whole process group; process_ stays set until processEnded has run.
bool DevProcessSession::killNow() {
    queue_->assertCurrent();
    if (!process_) return true;
    ::kill(-process_->pid(), SIGKILL);
    return false;
}

// Checks a running app again and returns true when it no longer answers under an accepted owner.
// The session then goes back to starting with the same process and port, and the probe makes it
// running again once the app listens.
bool DevProcessSession::recheckListening() {
    bool restart = false;
    queue_->syncFor(
        [&] {
            const Snapshot s = snapshot();
            if (s.state != State::running || !process_ || stopRequested_ || !s.port) return;
            if (probeListening(*s.port)) return;
            warnedAboutPort_ = false;
            rechecking_ = true;
            warnedAboutHolder_ = false;
            publish([](Snapshot& s) {
                s.state = State::starting;
                s.phase = QStringLiteral("Restarting the app");
                s.upstream.reset();
                s.readyAt.reset();
                // With the old time kept, the port warning could appear at once; now it waits for
                // a new start line from the app.
                s.appStartedAt.reset();
            });
            startProbe(*s.port);
            restart = true;
        },
        std::chrono::hours(1));
    return restart;
}

void DevProcessSession::processEnded(int status) {
    process_.reset();
    probing_ = false;
    rechecking_ = false;
    ++probeGeneration_;
    const bool startWaited = std::exchange(startAfterStop_, false);
    // Decodes the wait status as a shell does: a process killed by signal 9 gives 128 + 9 = 137,
    // while a status of 0x0300 is a normal exit with code 3.
    const int code = (status & 0x7f) != 0 ? 128 + (status & 0x7f) : (status >> 8) & 0xff;
    const TimePoint at = now();
    const bool requested = stopRequested_;
    const QString endLine =
        abandonReason_.value_or(QStringLiteral("The process exited with code ") + QString::number(code) + '.');
    // An app that could not listen because another account took its port first says only that it failed.
    const std::optional<int> port = snapshot().port;
    const bool portHeld = !requested && !abandonReason_ && port && portHeldByAnotherAccount(*port);
    // A port chosen free can be taken before the app binds it, by another account or by any program the kernel gives
    // it to (a connection's own end comes from the same range): an app that ended before it listened, on a port
    // something now holds, is started again too.
    const bool portTaken = !requested && !abandonReason_ && !portHeld && port && snapshot().state == State::starting &&
                           boundOnLoopback(*port);
    const bool byAnotherAccount = lostPortRace_ || portHeld;
    // The port was taken before the app listened: a few starts on other ports, then the reason.
    const bool raced = !requested && !startWaited && (byAnotherAccount || portTaken);
    // The counter rises only when a port was lost. With a limit of 3, the first two losses give 1
    // and 2 and start again; the third gives 3, and the session fails.
    const bool raceAgain = raced && ++portRaces_ < portRaceStarts;
    if (!raced) portRaces_ = 0;
    publish([&](Snapshot& s) {
        s.state = startWaited || raceAgain ? State::starting : requested ? State::stopped : State::failed;
        s.phase.reset();
        s.upstream.reset();
        s.pid.reset();
        s.exitCode = code;
        s.endedAt = at;
        if (!requested) append(s, endLine);
        if (portHeld)
            append(s,
                   QStringLiteral("Port %1 is held by another account, so the app could not listen on it.").arg(*port));
        if (portTaken) append(s, QStringLiteral("Port %1 was taken before the app listened on it.").arg(*port));
        if (raceAgain)
            append(s, QStringLiteral("Plix starts the app again on another port."));
        else if (raced && byAnotherAccount)
            append(s, QStringLiteral("Another account took each of the %1 ports Plix gave the app before it listened "
                                     "there; Plix stopped trying. Start the app again to try more ports.")
                          .arg(portRaces_));
        else if (raced)
            append(s, QStringLiteral("Each of the %1 ports Plix gave the app was taken before it listened there; Plix "
                                     "stopped trying. Start the app again to try more ports.")
                          .arg(portRaces_));
    });
    // Cleared after the message above has used the number, so the next start has all its tries
    // again and begins with empty output.
    if (raced && !raceAgain) portRaces_ = 0;
    // Taken out before the calls, so that a callback which registers a new one does not change the
    // list being walked.
    auto callbacks = std::exchange(afterStop_, {});
    for (auto& callback : callbacks) callback();
    // Comes last: the stop callbacks run while no process exists, and if one of them retires the
    // session, this start does nothing.
    if (startWaited || raceAgain) startStep(true);
}

DevProcessSession::Listener DevProcessSession::probeAddress(int port) { return probe(AF_INET, port); }

// A foreign listener counts like no listener at all, so recheckListening leaves the running state
// in both cases.
std::optional<QString> DevProcessSession::probeListening(int port) {
    if (probeAddress(port) == Listener::own) return appAddress;
    return std::nullopt;
}

bool DevProcessSession::portHeldByAnotherAccount(int port) {
    if (probeAddress(port) == Listener::foreign) return true;
    // On either address: one on [::1] beside the app's own on 127.0.0.1 is found too.
    return platform::net::LoopbackListen::forBind().heldByAnotherAccount(std::uint16_t(port)).has_value();
}

}  // namespace plix
