#pragma once
// Watches one project folder for a Studio session: inotify on every folder below it except the ignored ones
// (dependency, build and cache folders), folders that appear watched as they appear, changes gathered for 0.5 s
// and reported as one call per batch on the owner's queue. A lost event queue, or the root moved or removed,
// counts as one change.
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace platform::dispatch {
class SerialQueue;
}
namespace platform::fswatch {
class FolderWatch;
}

namespace plix {

// The folder names every Studio walk of a project skips, at any depth, and the file names.
const QSet<QString>& studioIgnoredDirectoryNames();
const QSet<QString>& studioIgnoredFileNames();
// The Studio's 13 folder names shared by its features, plus "storage".
const QSet<QString>& studioIgnoredFolderNames();

// realpath(3) of the path, or the path unchanged when it cannot be resolved.
QString resolvedRealPath(const QString& path);

class DevtoolsFileWatcher {
public:
    DevtoolsFileWatcher(QString root, platform::dispatch::SerialQueue& queue, QSet<QString> ignoredComponents,
                        std::function<void()> onChange);
    ~DevtoolsFileWatcher();

    const QString root;
    const QSet<QString> ignoredComponents;

    // Starts watching; nothing when already watching. A failed start leaves it silent until the next one.
    void start();
    bool isWatching() const;
    bool isRelevant(const QString& path) const;
    // One batch of changed paths: onChange once when any counts.
    void handleEvents(const QStringList& paths);

private:
    platform::dispatch::SerialQueue& queue_;
    std::function<void()> onChange_;
    std::unique_ptr<platform::fswatch::FolderWatch> stream_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace plix
