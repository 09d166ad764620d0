#pragma once
// A site's Vite dev server as its Studio session keeps it: the record of the session's own run and of a foreign
// public/hot, what the widget is shown of it, and the project files and liveness probe the decisions rest on.
// Every field is read and written on the Studio host's queue only; the timers are tickets that a fire compares.
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace platform::dispatch {
class SerialQueue;
}

namespace plix {

enum class ViteState { notApplicable, stopped, runningOwned, runningExternal, failed };
QString rawValue(ViteState state);
std::optional<ViteState> viteStateFromRawValue(const QString& text);

enum class VitePackageManager { npm, pnpm, yarn, bun };
QString rawValue(VitePackageManager manager);
std::optional<VitePackageManager> vitePackageManagerFromRawValue(const QString& text);

struct ViteSnapshot {
    ViteState state = ViteState::notApplicable;
    std::optional<VitePackageManager> packageManager;
    std::optional<qint64> exitCode;
    bool operator==(const ViteSnapshot&) const = default;
};

class ViteSession {
public:
    using Endpoint = QPair<QString, int>;
    using Ticket = std::optional<std::uint64_t>;

    // Project files are read up to these sizes; a larger one counts as unreadable.
    static constexpr qint64 manifestLimit = 4 << 20;
    static constexpr qint64 hotFileLimit = 4096;

    std::optional<ViteSnapshot> lastSnapshot;
    bool ownsRunningInstance = false;
    Ticket graceTimer;
    Ticket pollTimer;
    std::optional<qint64> lastFailureExitCode;
    bool startupTimedOut = false;
    Ticket startupWatchdog;
    bool stopRequested = false;
    Ticket stopWatchdog;
    bool autoStartSuppressed = false;
    qint64 hotProbeFailures = 0;
    bool hotFileIsStale = false;
    bool hotProbeInFlight = false;

    // None when there is no readable manifest; (true, manager) only for a project with a Vite dependency and a
    // "dev" script.
    static std::optional<std::pair<bool, VitePackageManager>> detectVite(const QString& projectFolder);
    static VitePackageManager detectPackageManager(const QString& projectFolder);
    static bool hotFileExists(const std::optional<QString>& projectFolder);
    // The trimmed content of public/hot; none when missing, unreadable, too large or blank.
    static std::optional<QString> readHotURL(const std::optional<QString>& projectFolder);
    static void removeHotFile(const std::optional<QString>& projectFolder);
    // The endpoints of one http or https URL with a host; anything else gives none, and is not probed.
    static QList<Endpoint> probeCandidates(const QString& hotURL);
    // Tries the endpoints one after another from the index, each a plain TCP connection bounded by the timeout,
    // on the queue; the completion runs once, on the queue, or in the call when no usable endpoint is left.
    // Call it on that queue.
    static void probeEndpoints(const QList<Endpoint>& targets, qsizetype startIndex,
                               platform::dispatch::SerialQueue& queue, std::chrono::milliseconds timeout,
                               std::function<void(bool alive)> completion);
    // Blocks at most 4 × the timeout on a queue of its own; true unless every endpoint failed within that wait.
    static bool isHotURLReachable(const QString& hotURL, std::chrono::milliseconds timeout);

    void clearStopRequest();
    void beginStop(bool suppressAutoStart);
    bool finishRequestedStop();
};

}  // namespace plix
