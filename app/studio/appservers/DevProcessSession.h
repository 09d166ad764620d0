#pragma once
// The development process of one app-server site: asks its driver how to launch the app, runs the command in a
// process group of its own on a free port, probes the port until the app (the user's own listener, on 127.0.0.1)
// listens, and publishes every change as an immutable snapshot (state, upstream, the last 400 lines of output).
//
// Every field but the snapshot lives on the session's own serial queue; the snapshot is read anywhere under its
// lock. The callbacks run on the queue, outside the lock.
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/sites/drivers/AppServerSite.h"

namespace platform {
class ChildProcessGroup;
namespace dispatch {
class SerialQueue;
}
}  // namespace platform

namespace plix {

class DevProcessSession : public std::enable_shared_from_this<DevProcessSession> {
public:
    enum class State { stopped, starting, running, failed };
    static QString stateName(State state);
    static std::optional<State> stateFromName(const QString& name);

    using Clock = std::chrono::system_clock;
    using TimePoint = Clock::time_point;

    struct Snapshot {
        State state = State::stopped;
        std::optional<QString> phase;
        std::optional<int> port;
        std::optional<QString> upstream;  // "127.0.0.1:8123", only while running
        std::optional<int> pid;
        std::optional<int> exitCode;  // the exit code, or 128 plus the signal
        std::optional<TimePoint> startedAt;
        std::optional<TimePoint> readyAt;
        std::optional<TimePoint> endedAt;
        std::optional<TimePoint> lastOutputAt;
        std::optional<TimePoint> appStartedAt;
        QStringList output;  // the last 400 lines of the current launch
        qint64 outputCount = 0;  // lines ever appended, across launches

        bool operator==(const Snapshot&) const = default;
    };
    using Observer = std::function<void(const Snapshot&)>;
    using PortChooser = std::function<std::optional<int>()>;

    static constexpr qsizetype outputLimit = 400;
    static constexpr std::chrono::milliseconds failedRestartPause{2000};
    static constexpr std::chrono::seconds portWarningDelay{10};
    static constexpr int portRaceStarts = 3;

    // The queue is labelled "de.tarvimox.plix.app-server." and the site name.
    static std::shared_ptr<DevProcessSession> create(const QString& site, const AppServerSite& appServerSite,
                                                     PortChooser choosePort, QMap<QString, QString> baseEnvironment);
    ~DevProcessSession();

    const QString site;
    const QString sitePath;
    const std::shared_ptr<const AppServerDriver> driver;
    // Set before the first start.
    Observer onStateChange;
    Observer onChange;
    // The clock of the 2-second rule, the port warning and the snapshot's times.
    std::function<TimePoint()> now = [] { return Clock::now(); };

    platform::dispatch::SerialQueue& queue() const { return *queue_; }
    Snapshot snapshot() const;
    // The port of the app while it runs with an upstream: what a relay asks on every connection, without a copy of
    // the output.
    std::optional<int> runningPort() const;

    // These hop onto the queue by themselves.
    void start();
    void stop(std::function<void()> then = {});
    void abandon(const QString& reason);
    // A running app whose port stopped answering, or that another account's listener holds now, is watched again
    // as starting until its own listener is back; true then. Not on the queue.
    bool recheckListening();

    // These run on the queue.
    void startIfNeeded();
    void stopNow();
    // False while a process exists; a retired session never starts again.
    bool retire();
    // SIGKILL to the process group; true when there is no process.
    bool killNow();

    // The address every app is told to listen on (HOST), the only one probed: another account can hold the same
    // port on another address first, and it never gets the site's requests.
    static inline const QString& appAddress = AppServerLaunch::listenAddress;
    enum class Listener { none, own, foreign };
    // Who accepts a connection to the app's address at the port: nobody, a listener of this user, or another
    // account's (the kernel's owner of the socket).
    static Listener probeAddress(int port);
    // The app's address when this user's listener accepts there.
    static std::optional<QString> probeListening(int port);
    // Another account listens where the port's app would: on the app's address, or on any loopback or wildcard one.
    static bool portHeldByAnotherAccount(int port);
    // PATH of the child: the search folders, then the environment's PATH or the system folders.
    static QMap<QString, QString> childEnvironment(QMap<QString, QString> base, const AppServerLaunch& launch);

private:
    DevProcessSession(const QString& site, const AppServerSite& appServerSite, PortChooser choosePort,
                      QMap<QString, QString> baseEnvironment);

    void startStep(bool force);
    void stopStep(std::function<void()> then);
    void refuse(const QStringList& lines);
    void startProbe(int port);
    void probePass(quint64 generation, int port);
    void portWarning(int port);
    // Once per recheck: another account holds the port of the app that ran.
    void holderWarning(int port);
    // Once per launch: the app listens on ::1, which is never used in its stead.
    void familyWarning(int port);
    void outputLine(const QString& line);
    void processEnded(int status);
    // Changes the snapshot under the lock, then tells the observers; output-only changes skip onStateChange.
    void publish(const std::function<void(Snapshot&)>& change, bool outputOnly = false);
    static void append(Snapshot& snapshot, const QString& line);

    std::unique_ptr<platform::dispatch::SerialQueue> queue_;
    PortChooser choosePort_;
    QMap<QString, QString> baseEnvironment_;
    mutable std::mutex lock_;
    Snapshot current_;
    std::shared_ptr<platform::ChildProcessGroup> process_;
    bool stopRequested_ = false;
    bool startAfterStop_ = false;
    std::optional<QString> abandonReason_;
    // Starts in a row whose port another account took before the app listened on it: each takes another port,
    // up to portRaceStarts, so that racing the chosen port cannot keep the site down.
    int portRaces_ = 0;
    bool lostPortRace_ = false;
    bool warnedAboutPort_ = false;
    bool warnedAboutFamily_ = false;
    bool retired_ = false;
    quint64 probeGeneration_ = 0;  // a pass of an older generation is a cancelled probe
    bool probing_ = false;
    // The probe of an app that ran and stopped answering: another account's listener on its port is waited out,
    // not a reason to stop the app, whose own server may listen there again.
    bool rechecking_ = false;
    bool warnedAboutHolder_ = false;
    std::vector<std::function<void()>> afterStop_;
};

}  // namespace plix
