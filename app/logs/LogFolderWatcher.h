#pragma once
// The log viewer's watcher of the folder that holds the shown log file: every change below it, in batches of
// 0.5 s, handed to the handler on the main thread.
#include "app/logs/LogFolderWatch.h"
#include "platform/fswatch/FolderWatch.h"

namespace plix {

class LogFolderWatcher : public LogFolderWatch {
public:
    static constexpr std::chrono::milliseconds latency{500};

    LogFolderWatcher(const QString& folderPath, LogFolderChangeHandler onChange);
    bool start() override;
    void stop() { watch_.stop(); }
    const QString& folderPath() const { return watch_.folder(); }
    bool isWatching() const { return watch_.isWatching(); }

    // What the model makes its watchers with.
    static LogFolderWatchFactory factory();

private:
    platform::fswatch::FolderWatch watch_;
};

}  // namespace plix
