/*
 * Works out whether a project has a Vite dev server to run and whether the one named in its
 * public/hot file is answering. The manifest and lock files settle the first question. For the
 * second, a hot URL becomes a list of endpoints, tried in turn by a chain of socket attempts on a
 * serial queue; isHotURLReachable puts a blocking wait around that chain. The session's own fields
 * change around a stop: beginStop records the request and finishRequestedStop consumes it.
 */
#include "app/studio/handlers/ViteSession.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/base/ResourceFiles.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/SocketOwner.h"

namespace plix {

namespace {

// Read in both directions, so a name written out by rawValue is found again on the way in. An
// enumerator left out of its table would come out as an empty string.
const std::pair<ViteState, const char*> stateNames[] = {{ViteState::notApplicable, "not_applicable"},
                                                        {ViteState::stopped, "stopped"},
                                                        {ViteState::runningOwned, "running_owned"},
                                                        {ViteState::runningExternal, "running_external"},
                                                        {ViteState::failed, "failed"}};
const std::pair<VitePackageManager, const char*> managerNames[] = {{VitePackageManager::npm, "npm"},
                                                                   {VitePackageManager::pnpm, "pnpm"},
                                                                   {VitePackageManager::yarn, "yarn"},
                                                                   {VitePackageManager::bun, "bun"}};

template <typename E, std::size_t N>
QString nameIn(const std::pair<E, const char*> (&table)[N], E value) {
    for (const auto& [each, name] : table)
        if (each == value) return QString::fromLatin1(name);
    return {};
}

// Exactly one of the names, case and all.
template <typename E, std::size_t N>
std::optional<E> valueIn(const std::pair<E, const char*> (&table)[N], const QString& text) {
    for (const auto& [each, name] : table)
        if (text == QLatin1String(name)) return each;
    return std::nullopt;
}

// The whole file when it exists and is no larger than the limit.
std::optional<QByteArray> readCapped(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Asking for one byte beyond the limit tells a full file from an oversized one: with a limit
    // of 4096, 4096 bytes pass and 4097 mean too large. The error test catches a read that broke
    // off early and would otherwise look like a short file.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit || file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

QString hotFilePath(const QString& projectFolder) { return projectFolder + QStringLiteral("/public/hot"); }

// One attempt after another; the chain's state lives on the probe queue.
struct ProbeChain {
    QList<ViteSession::Endpoint> targets;
    platform::dispatch::SerialQueue* queue;
    std::chrono::milliseconds timeout;
    std::function<void(bool)> completion;
};

void attemptFrom(const std::shared_ptr<ProbeChain>& chain, qsizetype index) {
    // Unusable ports are stepped over before the cast to quint16 can wrap them; 70000 would become
    // 4464.
    while (index < chain->targets.size() && (chain->targets[index].second < 1 || chain->targets[index].second > 65535))
        ++index;
    if (index >= chain->targets.size()) return chain->completion(false);
    const auto [host, port] = chain->targets[index];
    auto* socket = new QTcpSocket();
    // Connection, error and timeout can each call finish for the same attempt. The shared flag
    // lets the first one through and turns later ones into no-ops, so an attempt moves the chain
    // on once.
    auto finished = std::make_shared<bool>(false);
    auto finish = [chain, index, socket, finished](bool alive) {
        if (std::exchange(*finished, true)) return;
        socket->abort();
        // Deletion is deferred because finish can be running inside a signal of this very socket.
        socket->deleteLater();
        // The next step runs as work of its own, outside the socket's signal.
        chain->queue->async([chain, index, alive] {
            if (alive)
                chain->completion(true);
            else
                attemptFrom(chain, index + 1);
        });
    };
    // A listener is the dev server only when it is this user's: another account can hold the hot file's port.
    QObject::connect(socket, &QTcpSocket::connected, socket, [finish, socket] {
        finish(platform::net::connectedServerIsOwnUser(int(socket->socketDescriptor())));
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish] { finish(false); });
    QTimer::singleShot(chain->timeout, socket, [finish] { finish(false); });
    // Started last, when the handlers are in place, so that an early failure is not missed.
    socket->connectToHost(host, quint16(port));
}

}  // namespace

QString rawValue(ViteState state) { return nameIn(stateNames, state); }
std::optional<ViteState> viteStateFromRawValue(const QString& text) { return valueIn(stateNames, text); }
QString rawValue(VitePackageManager manager) { return nameIn(managerNames, manager); }
std::optional<VitePackageManager> vitePackageManagerFromRawValue(const QString& text) {
    return valueIn(managerNames, text);
}

// A manifest that cannot be read or parsed gives none, while a readable one without Vite gives
// (false, npm), where npm is a mere filler. With a "dev" script, "vite" under devDependencies and
// a yarn.lock as the one lock file, the result is (true, yarn).
std::optional<std::pair<bool, VitePackageManager>> ViteSession::detectVite(const QString& projectFolder) {
    const QString path = projectFolder + QStringLiteral("/package.json");
    if (!QFileInfo::exists(path)) return std::nullopt;
    const auto bytes = readCapped(path, manifestLimit);
    if (!bytes) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject manifest = document.object();
    const auto member = [&](const char* key) { return manifest.value(QLatin1String(key)).toObject(); };
    const bool hasVite = member("dependencies").contains(QStringLiteral("vite")) ||
                         member("devDependencies").contains(QStringLiteral("vite"));
    const bool hasDevScript = member("scripts").contains(QStringLiteral("dev"));
    if (!hasDevScript || !hasVite) return std::pair{false, VitePackageManager::npm};
    return std::pair{true, detectPackageManager(projectFolder)};
}

VitePackageManager ViteSession::detectPackageManager(const QString& projectFolder) {
    // The order settles projects with several lock files: bun.lock beside yarn.lock gives bun. No
    // npm lock file is looked for, as npm is the fallback.
    const std::pair<const char*, VitePackageManager> locks[] = {{"/bun.lockb", VitePackageManager::bun},
                                                                {"/bun.lock", VitePackageManager::bun},
                                                                {"/pnpm-lock.yaml", VitePackageManager::pnpm},
                                                                {"/yarn.lock", VitePackageManager::yarn}};
    for (const auto& [file, manager] : locks)
        if (QFileInfo::exists(projectFolder + QLatin1String(file))) return manager;
    return VitePackageManager::npm;
}

bool ViteSession::hotFileExists(const std::optional<QString>& projectFolder) {
    return projectFolder && QFileInfo::exists(hotFilePath(*projectFolder));
}

std::optional<QString> ViteSession::readHotURL(const std::optional<QString>& projectFolder) {
    if (!projectFolder) return std::nullopt;
    const auto bytes = readCapped(hotFilePath(*projectFolder), hotFileLimit);
    if (!bytes) return std::nullopt;
    const auto text = decodeValidUtf8(*bytes);
    if (!text) return std::nullopt;
    // Trimming matters to the probe: probeCandidates refuses whitespace anywhere, so a final
    // newline in the file would rule out the URL.
    const QString url = text->trimmed();
    if (url.isEmpty()) return std::nullopt;
    return url;
}

void ViteSession::removeHotFile(const std::optional<QString>& projectFolder) {
    if (projectFolder) QFile::remove(hotFilePath(*projectFolder));
}

QList<ViteSession::Endpoint> ViteSession::probeCandidates(const QString& hotURL) {
    // The file is the project's: only what names one web server is worth a connection.
    for (const QChar c : hotURL)
        if (c.isSpace()) return {};
    const QUrl url(hotURL, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) return {};
    QString host = url.host();
    while (host.startsWith(QLatin1Char('['))) host.remove(0, 1);
    while (host.endsWith(QLatin1Char(']'))) host.chop(1);
    if (host.isEmpty()) return {};
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    if (port < 0 || port > 65535) return {};
    QStringList hosts{host};
    if (host == QLatin1String("::1"))
        hosts << QStringLiteral("127.0.0.1");
    else if (host == QLatin1String("127.0.0.1"))
        hosts << QStringLiteral("::1");
    else if (host == QLatin1String("localhost"))
        hosts << QStringLiteral("127.0.0.1") << QStringLiteral("::1");
    QList<Endpoint> targets;
    for (const QString& each : hosts) targets.append({each, port});
    return targets;
}

void ViteSession::probeEndpoints(const QList<Endpoint>& targets, qsizetype startIndex,
                                 platform::dispatch::SerialQueue& queue, std::chrono::milliseconds timeout,
                                 std::function<void(bool)> completion) {
    attemptFrom(std::make_shared<ProbeChain>(ProbeChain{targets, &queue, timeout, std::move(completion)}), startIndex);
}

bool ViteSession::isHotURLReachable(const QString& hotURL, std::chrono::milliseconds timeout) {
    const QList<Endpoint> targets = probeCandidates(hotURL);
    // Nothing to probe is no proof of a dead server, so it counts as reachable.
    if (targets.isEmpty()) return true;
    // Shared, since the completion may still write to it after this function has given up waiting.
    struct Cell {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false, alive = true;
    };
    auto cell = std::make_shared<Cell>();
    platform::dispatch::SerialQueue queue(QStringLiteral("de.tarvimox.plix.vite-hot-probe"));
    queue.async([&queue, targets, timeout, cell] {
        probeEndpoints(targets, 0, queue, timeout, [cell](bool alive) {
            std::lock_guard guard(cell->lock);
            cell->alive = alive;
            cell->done = true;
            cell->changed.notify_all();
        });
    });
    std::unique_lock guard(cell->lock);
    // probeCandidates gives at most three endpoints, so a chain needs about three timeouts and the
    // fourth is slack: at 250 ms, 750 ms against a wait of 1000 ms. The predicate covers spurious
    // wake-ups and a completion that came before the wait.
    cell->changed.wait_for(guard, 4 * timeout, [&] { return cell->done; });
    // A chain that outlives the wait counts as alive.
    return cell->done ? cell->alive : true;
}

// The flag and the ticket go together: a watchdog that fires later finds its ticket gone.
void ViteSession::clearStopRequest() {
    stopRequested = false;
    stopWatchdog.reset();
}

void ViteSession::beginStop(bool suppressAutoStart) {
    stopRequested = true;
    // Set here but not cleared: a later call with false leaves an earlier suppression standing.
    if (suppressAutoStart) autoStartSuppressed = true;
    startupWatchdog.reset();
}

// True just for an owned run that was asked to stop; otherwise nothing changes, and a pending
// request stays pending. After beginStop(true) on an owned run, the first call returns true and a
// second one false, because both flags are then down. Old failure and probe results are wiped so
// they do not carry over, but autoStartSuppressed is kept.
bool ViteSession::finishRequestedStop() {
    if (!stopRequested || !ownsRunningInstance) return false;
    clearStopRequest();
    ownsRunningInstance = false;
    lastFailureExitCode.reset();
    startupTimedOut = false;
    hotProbeFailures = 0;
    hotFileIsStale = false;
    return true;
}

}  // namespace plix
