/*
 * Filters the changes a FolderWatch reports below one root and turns each batch with a relevant
 * path into a single callback. start() builds the watch, whose deliver hook posts its work to the
 * owner's serial queue; there handleEvents asks isRelevant path by path. A shared flag, cleared by
 * the destructor, turns work still queued at that moment into a no-op.
 */
#include "app/studio/host/DevtoolsFileWatcher.h"

#include <QFile>

#include <atomic>
#include <cstdlib>

#include "platform/dispatch/Dispatch.h"
#include "platform/fswatch/FolderWatch.h"
#include "app/studio/host/Logging.h"

namespace plix {

const QSet<QString>& studioIgnoredDirectoryNames() {
    static const QSet<QString> names = {
        QStringLiteral("node_modules"),  QStringLiteral("vendor"),   QStringLiteral(".git"),
        QStringLiteral("dist"),          QStringLiteral("build"),    QStringLiteral(".next"),
        QStringLiteral(".nuxt"),         QStringLiteral(".turbo"),   QStringLiteral(".cache"),
        QStringLiteral(".parcel-cache"), QStringLiteral("coverage"), QStringLiteral("bower_components"),
        QStringLiteral("__pycache__")};
    return names;
}

const QSet<QString>& studioIgnoredFileNames() {
    static const QSet<QString> names = {QStringLiteral(".DS_Store"), QStringLiteral("Thumbs.db")};
    return names;
}

const QSet<QString>& studioIgnoredFolderNames() {
    static const QSet<QString> names = studioIgnoredDirectoryNames() + QSet<QString>{QStringLiteral("storage")};
    return names;
}

QString resolvedRealPath(const QString& path) {
    // With a null buffer realpath allocates the result itself, so it has to be released with free
    // and not delete.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) return path;
    const QString result = QString::fromUtf8(resolved);
    std::free(resolved);
    return result;
}

// The root is kept as given. isRelevant compares plain strings, so it must have the form the watch
// reports and no trailing slash: with "/p/" the prefix tested would be "/p//".
DevtoolsFileWatcher::DevtoolsFileWatcher(QString root_, platform::dispatch::SerialQueue& queue, QSet<QString> ignored,
                                         std::function<void()> onChange)
    : root(std::move(root_)), ignoredComponents(std::move(ignored)), queue_(queue), onChange_(std::move(onChange)) {}

// The flag goes down before the stream, so work already posted to the queue finds it false and
// never reaches the members. It is a plain bool without a lock, so destruction belongs on the
// queue that reads it.
DevtoolsFileWatcher::~DevtoolsFileWatcher() {
    *alive_ = false;
    stream_.reset();
}

bool DevtoolsFileWatcher::isWatching() const { return stream_ && stream_->isWatching(); }

void DevtoolsFileWatcher::start() {
    if (stream_) return;
    // Held weakly, so queued work does not prolong the flag's life: a failed lock means the
    // watcher is gone, a false value that it is going.
    std::weak_ptr<bool> alive = alive_;
    platform::fswatch::FolderWatch::Options options;
    options.ignoredNames = ignoredComponents;
    options.deliver = [this, alive, &queue = queue_](std::function<void()> work) {
        queue.async([alive, work = std::move(work)] {
            if (auto live = alive.lock(); live && *live) work();
        });
    };
    options.onWatchTableFull = [](const QString& folder) {
        // Every watcher of the process meets the same limit; once in the log is enough.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            qCInfo(lcStudioHost).noquote()
                << QStringLiteral("[PlixDevtools] file watch: the inotify watch table is full; changes below ") +
                       folder + QStringLiteral(" go unseen (raise fs.inotify.max_user_watches)");
    };
    auto stream = std::make_unique<platform::fswatch::FolderWatch>(
        root, [this](const QStringList& paths) { handleEvents(paths); }, std::chrono::milliseconds(500),
        std::move(options));
    // The stream is stored only once it runs. After a failure stream_ stays null, so isWatching()
    // is false and a later start() tries again.
    if (!stream->start()) return;
    stream_ = std::move(stream);
}

bool DevtoolsFileWatcher::isRelevant(const QString& given) const {
    QString path = given;
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    // The root counts whatever its own name is, because only the parts below it are checked
    // against the ignored names.
    if (path == root) return true;
    // The added slash keeps siblings out: for root "/p", "/p2/a" shares the letters but is not
    // below it.
    if (!path.startsWith(root + QLatin1Char('/'))) return false;
    const QStringList pieces = path.mid(root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // One ignored part at any depth rules the path out: below "/p", "/p/src/vendor/a.js" splits
    // into src, vendor and a.js and fails at vendor.
    for (const QString& piece : pieces)
        if (ignoredComponents.contains(piece)) return false;
    return true;
}

void DevtoolsFileWatcher::handleEvents(const QStringList& paths) {
    for (const QString& path : paths) {
        if (isRelevant(path)) {
            if (onChange_) onChange_();
            return;
        }
    }
}

}  // namespace plix
