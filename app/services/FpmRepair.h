#pragma once
// Brings an unhealthy FPM layer back without the user: kills every FPM process, clears their PID files and stale
// sockets, restarts the installed versions' pools, and when the active pool's socket still does not accept, reloads
// and then restarts the web server. One repair at a time; the outcome is kept for the internal API's status routes
// and a failure is notified.
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace plix {

class FpmRepair {
public:
    using Clock = std::chrono::steady_clock;
    using Work = std::function<void()>;

    // What the repair reaches outside itself; the defaults are the application's, tests put in their own clock
    // and recorders.
    struct Environment {
        std::function<Clock::time_point()> now;
        // Runs the work after the delay, on a background thread.
        std::function<void(std::chrono::milliseconds, Work)> after;
        std::function<void(const QString& event, const QMap<QString, QString>& properties)> sendEvent;
        std::function<void(const QString& title, const QString& body)> notify;
        // The texts whose processes the repair ends (killProcessesByName).
        QStringList killNames;
    };
    static Environment applicationEnvironment();

    static inline constexpr std::chrono::milliseconds poolRestartWait{10000};
    static inline constexpr std::chrono::milliseconds failFastAfter{4000};
    static inline constexpr std::chrono::milliseconds webServerWait{5000};
    static inline constexpr std::chrono::milliseconds probeInterval{500};
    static inline const QString defaultFailure =
        QStringLiteral("PHP-FPM did not come back up. Check Plix's Services panel and the php-fpm log.");

    static FpmRepair& shared();
    explicit FpmRepair(Environment environment);

    // Starts a repair unless one runs; returns at once.
    void repair();

    enum class Outcome { started, alreadyRepairing, answering, tooSoon };
    // The repair a web page asks for, which any account of the machine can ask for through the web server: it
    // starts only when the active pool's socket does not answer, and at most once per requestInterval.
    Outcome repairIfNotAnswering();
    static inline constexpr std::chrono::seconds requestInterval{30};

    struct State {
        bool repairing = false;
        std::optional<QString> lastRepairError;
    };
    // What the status routes read; consistent as a pair.
    State state() const;

    // <base>/plix.sock: the link to the active version's pool socket.
    static QString healthSocketPath();
    // The last 4 non-empty lines of the log, trimmed of spaces and tabs, joined by "\n".
    static QString recentLogExcerpt(const QString& logs);
    // The failing FPM pools' names and excerpts, in list order, joined by a blank line; empty for none.
    static QString collectDiagnosis();
    // Deletes <base>/.pid/fpm-*.pid, and every plix*.sock directly in <base> that is not a symbolic link.
    static void deleteFpmPidFiles();
    static void removeStaleSockets();
    // Whether the active version's registered pool is in error. Main thread; from elsewhere it waits for it.
    static bool activeFpmIsFailing();

private:
    void restartFpmPools();
    void waitForHealthySocket(Clock::time_point deadline, std::optional<Clock::time_point> failFastPoint,
                              std::function<void(bool)> completion);
    void handleFpmRestartResult(bool healthy);
    void handleReloadResult(bool healthy);
    void finish(bool healthy);
    void finishFailed(const QString& diagnosis);

    Environment environment_;
    mutable std::mutex stateMutex_;
    State state_;
    std::optional<Clock::time_point> lastRequested_;  // when repairIfNotAnswering last started one
};

}  // namespace plix
