#include "platform/fswatch/FolderWatch.h"

#include <QDir>
#include <QHash>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/dispatch/Dispatch.h"

namespace platform::fswatch {

namespace {

constexpr uint32_t watchedEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// The watched folders by watch descriptor. Filled on the main thread by start, then owned by the watcher's thread.
struct Tree {
    int fd = -1;
    QHash<int, QString> folders;
    QSet<QString> ignored;
    std::function<void(const QString&)> onFull;
    bool recursive = true;

    // Watches the folder and every folder below it (symbolic links not followed); the paths of what it holds go to
    // found, since they may have been made before the watch was. False when a watch could not be made for want of
    // room (the limit) or, for the top folder, for any reason.
    bool add(const QString& path, QStringList* found, bool top) {
        if (!top && ignored.contains(path.section(QLatin1Char('/'), -1))) return true;
        const int wd = inotify_add_watch(fd, QFile::encodeName(path).constData(), watchedEvents);
        if (wd < 0 && !top && (errno == ENOSPC || errno == ENOMEM) && onFull) {
            onFull(path);
            return true;
        }
        if (wd < 0) return !top && errno != ENOSPC && errno != ENOMEM;
        folders.insert(wd, path);
        const QDir dir(path);
        const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& entry : entries) {
            if (found) found->append(entry.filePath());
            if (recursive && entry.isDir() && !entry.isSymLink() && !add(entry.filePath(), found, false)) return false;
        }
        return true;
    }
    // A folder moved away or removed: its watches and those below it go; a move within the tree is watched again
    // under its new path.
    void drop(const QString& path) {
        const QString below = path + QLatin1Char('/');
        for (auto it = folders.begin(); it != folders.end();) {
            if (it.value() == path || it.value().startsWith(below)) {
                inotify_rm_watch(fd, it.key());
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }
};

}  // namespace

// What a posted batch reaches: shared with the blocks on their way, so the watcher may go first.
struct FolderWatch::Delivery {
    Handler onChange;
    bool live = true;  // main thread
};

FolderWatch::FolderWatch(QString folder, Handler onChange, std::chrono::milliseconds latency, Options options)
    : folder_(QDir::cleanPath(std::move(folder))),
      latency_(latency),
      options_(std::move(options)),
      delivery_(std::make_shared<Delivery>(Delivery{std::move(onChange), true})) {}

FolderWatch::~FolderWatch() { stop(); }

bool FolderWatch::start() {
    if (used_) return false;
    used_ = true;
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return false;
    Tree tree{inotify_, {}, options_.ignoredNames, options_.onWatchTableFull, options_.recursive};
    if (!tree.add(folder_, nullptr, true) || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(inotify_);
        inotify_ = -1;
        return false;
    }
    std::function<void(std::function<void()>)> deliver = options_.deliver;
    if (!deliver) deliver = [](std::function<void()> work) { platform::dispatch::mainAsync(std::move(work)); };
    thread_ = std::thread([tree = std::move(tree), top = folder_, wake = wake_[0], latency = latency_,
                           delivery = delivery_, deliver = std::move(deliver)]() mutable {
        using Clock = std::chrono::steady_clock;
        QStringList batch;
        std::optional<Clock::time_point> due;
        auto note = [&](const QString& path) {
            // A busy file names itself once per write; one mention in a row is enough.
            if (batch.isEmpty() || batch.last() != path) batch.append(path);
        };
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            int timeout = -1;
            if (due)
                timeout =
                    int(std::max<qint64>(0, std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count()));
            pollfd fds[2] = {{tree.fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (fds[0].revents & POLLIN) {
                for (;;) {
                    const ssize_t n = read(tree.fd, buffer, sizeof buffer);
                    if (n <= 0) break;
                    for (ssize_t at = 0; at < n;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                        at += ssize_t(sizeof(inotify_event) + event->len);
                        if (event->mask & IN_Q_OVERFLOW) {
                            // Events were lost: the whole folder counts as changed.
                            note(top);
                            continue;
                        }
                        const auto folder = tree.folders.constFind(event->wd);
                        if (folder == tree.folders.cend()) continue;
                        const QString path =
                            event->len ? *folder + QLatin1Char('/') + QFile::decodeName(event->name) : *folder;
                        if (event->mask & IN_IGNORED) {
                            tree.folders.remove(event->wd);
                            continue;
                        }
                        note(path);
                        if (!(event->mask & IN_ISDIR) || !tree.recursive) continue;
                        if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                            QStringList found;
                            tree.add(path, &found, false);
                            for (const QString& inside : found) note(inside);
                        } else if (event->mask & IN_MOVED_FROM) {
                            tree.drop(path);
                        }
                    }
                }
                if (!batch.isEmpty() && !due) due = Clock::now() + latency;
            }
            if (due && Clock::now() >= *due) {
                deliver([delivery, paths = std::exchange(batch, {})] {
                    if (delivery->live && delivery->onChange) delivery->onChange(paths);
                });
                due.reset();
            }
        }
    });
    return true;
}

void FolderWatch::stop() {
    used_ = true;
    delivery_->live = false;
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (int* fd : {&inotify_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace platform::fswatch
