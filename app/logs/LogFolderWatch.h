#pragma once
// What the log viewer needs of a folder watcher: started for one folder, it says whether watching began and hands
// each batch of changed paths to its handler on the main thread.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace plix {

class LogFolderWatch {
public:
    virtual ~LogFolderWatch() = default;
    // False when the folder cannot be watched; then nothing watches.
    virtual bool start() = 0;
};

using LogFolderChangeHandler = std::function<void(const QStringList& changedPaths)>;
// Makes a watcher for the folder without starting it; none when no watcher is available.
using LogFolderWatchFactory =
    std::function<std::unique_ptr<LogFolderWatch>(const QString& folder, LogFolderChangeHandler onChange)>;

}  // namespace plix
