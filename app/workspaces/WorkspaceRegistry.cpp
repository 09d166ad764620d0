/*
 * Reads, edits and watches the registry file shared with the command-line tool. Queries use no
 * cache: each loads and decodes the whole file, so two lookups in a row may see different states.
 * removeWorkspace takes the tool's lock, then loads, filters and saves before letting go.
 * Separately, startWatching remembers the last bytes seen, and folderDidChange compares against
 * them to decide whether onChange runs.
 */
#include "app/workspaces/WorkspaceRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "app/base/OwnFiles.h"
#include "app/base/Paths.h"
#include "platform/fswatch/FolderWatch.h"
#include "platform/json/JsonEncoder.h"
#include "app/workspaces/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// The registry is a short list; anything this large is not one.
constexpr qint64 largestRegistry = 16 * 1024 * 1024;

// None covers a missing file, one that cannot be opened and one over the limit, so the watcher can
// compare a vanished file like any other content.
std::optional<QByteArray> readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestRegistry) return std::nullopt;
    return file.readAll();
}

// The lock the command-line tool holds while it changes the site-tool folder; waited for a few seconds at most,
// since the tool may itself be waiting on this application meanwhile.
class ToolLock {
public:
    ToolLock() {
        const QByteArray path =
            QFile::encodeName(QFileInfo(WorkspaceRegistry::filePath()).absolutePath() + "/.plix.lock");
        // O_CLOEXEC matters for the lock: flock belongs to the open file, so a child process that
        // inherited the descriptor could keep the lock held after this object closes its own.
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = QString::fromLocal8Bit(path) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls every 20 ms, since a blocking flock has no time limit of its own. A busy lock or
        // an interrupting signal is tried again until the deadline; another error ends the wait at
        // once.
        while (!held_) {
            held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
            if (held_ || (errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!held_) error_ = QString::fromLocal8Bit(path) + QStringLiteral(" is held by another program");
    }
    ~ToolLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return held_; }
    // Why the lock is not held.
    const QString& error() const { return error_; }

private:
    int fd_ = -1;
    bool held_ = false;
    QString error_;
};

}  // namespace

WorkspaceRegistry::WorkspaceRegistry() = default;

WorkspaceRegistry::~WorkspaceRegistry() { *alive_ = false; }

QString WorkspaceRegistry::filePath() {
    // The parts are joined without a separator, so ensuredFolder has to return a path that ends in
    // a slash.
    const QString config = Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir);
    return Paths::ensuredFolder(QStringLiteral("tessik"), config) + QStringLiteral("workspaces.json");
}

std::optional<QList<SiteWorkspace>> WorkspaceRegistry::load() {
    const QString path = filePath();
    if (!QFile::exists(path)) return QList<SiteWorkspace>{};
    const std::optional<QByteArray> bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

std::optional<SiteWorkspace> WorkspaceRegistry::workspace(const QString& site) {
    if (const auto records = load())
        for (const SiteWorkspace& record : *records)
            if (record.site == site) return record;
    return std::nullopt;
}

QSet<QString> WorkspaceRegistry::allSites() {
    QSet<QString> sites;
    if (const auto records = load())
        for (const SiteWorkspace& record : *records) sites.insert(record.site);
    return sites;
}

QList<SiteWorkspace> WorkspaceRegistry::workspaces(const QString& parentSite) {
    QList<SiteWorkspace> found;
    if (const auto records = load())
        for (const SiteWorkspace& record : *records)
            if (record.parentSite == parentSite) found.append(record);
    return found;
}

bool WorkspaceRegistry::save(const QList<SiteWorkspace>& records) {
    const QByteArray bytes = encode(records);
    // Empty bytes mean that encoding failed; writing them would replace a good registry with an
    // empty file.
    if (bytes.isEmpty()) return false;
    const auto written = replaceFileAtomically(filePath(), bytes);
    if (!written)
        qCInfo(lcWorkspaces).noquote() << QStringLiteral("[PlixDevtools] failed to write workspace registry: ") +
                                              written.error();
    return bool(written);
}

bool WorkspaceRegistry::removeWorkspace(const QString& site) {
    // Held until the function returns, so the save at the end is covered too. The calling thread
    // may block here for about 5 seconds.
    const ToolLock lock;
    if (!lock.held()) {
        // The record stays: the user is told why, rather than the removal looking done.
        qCInfo(lcWorkspaces).noquote() << QStringLiteral(
                                              "[PlixDevtools] failed to write workspace registry: cannot lock ") +
                                              lock.error();
        return false;
    }
    // Read under the lock: what the tool wrote up to now is in it, and it writes nothing until we are done.
    const std::optional<QList<SiteWorkspace>> records = load();
    if (!records) return false;
    QList<SiteWorkspace> kept = *records;
    // Duplicates go together: removing a from the sites a, b, a leaves b. A count of 0 returns
    // before the write.
    if (kept.removeIf([&](const SiteWorkspace& record) { return record.site == site; }) == 0) return false;
    return save(kept);
}

bool WorkspaceRegistry::startWatching() {
    directoryWatcher_.reset();
    // Taken before the watch starts: a write that lands in between still differs from this
    // baseline at the next folder event, whereas a later reading would absorb it unseen.
    lastKnownContents_ = readBytes(filePath());
    auto watch = std::make_unique<platform::fswatch::FolderWatch>(
        QFileInfo(filePath()).absolutePath(),
        [this, alive = std::weak_ptr<bool>(alive_)](const QStringList&) {
            if (alive.lock()) folderDidChange();
        },
        std::chrono::milliseconds(100));
    if (!watch->start()) return false;
    directoryWatcher_ = std::move(watch);
    return true;
}

bool WorkspaceRegistry::isWatching() const { return directoryWatcher_ != nullptr; }

void WorkspaceRegistry::folderDidChange() {
    std::optional<QByteArray> bytes = readBytes(filePath());
    // The folder also holds other files, such as the lock file, so an event need not concern the
    // registry. Equal bytes, or a file that is unreadable both times, end here.
    if (bytes == lastKnownContents_) return;
    lastKnownContents_ = std::move(bytes);
    if (onChange) onChange();
}

}  // namespace plix
