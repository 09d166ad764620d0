#pragma once
// Watches a folder and everything below it through inotify: folders that appear are watched as they appear, and
// each change (a file or folder created, written, removed, moved, or its metadata changed) is reported by its full
// path. Changes are gathered on the watcher's own thread for the latency after the first one and handed over as one
// batch on the main thread. Nothing that happened before `start` is reported.
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace platform::fswatch {

// What a watch leaves out and where it reports (FolderWatch::Options). Outside the class, so that its defaults
// can stand in the constructor's default argument.
struct FolderWatchOptions {
    // Folders of these names are not watched, nor anything below them.
    QSet<QString> ignoredNames;
    // Where a batch is handed over; unset: the main thread.
    std::function<void(std::function<void()>)> deliver;
    // Set: a full watch table leaves the folders beyond it unwatched (and is reported here, on any thread)
    // instead of failing the start.
    std::function<void(const QString& folder)> onWatchTableFull;
    // Off: only the folder itself, its entries appearing, going and changing, not what lies below them.
    bool recursive = true;
};

class FolderWatch {
public:
    using Handler = std::function<void(const QStringList& paths)>;
    using Options = FolderWatchOptions;

    FolderWatch(QString folder, Handler onChange, std::chrono::milliseconds latency = std::chrono::milliseconds(500),
                Options options = {});
    // Stops; a batch still on its way is then dropped.
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Main thread, once. False when inotify or one of the watches cannot be made (the watch limit reached
    // included); nothing is watched then.
    bool start();
    // Main thread. Ends the watching for good; the handler is never called again. Does nothing when not watching.
    void stop();
    bool isWatching() const { return thread_.joinable(); }
    const QString& folder() const { return folder_; }

private:
    struct Delivery;

    QString folder_;
    std::chrono::milliseconds latency_;
    Options options_;
    std::shared_ptr<Delivery> delivery_;
    bool used_ = false;
    int inotify_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace platform::fswatch
