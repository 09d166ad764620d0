/*
 * Puts a folder watch behind the LogFolderWatch interface: the factory moves the handler into a
 * new watcher, which the caller still has to start with start().
 */
#include "app/logs/LogFolderWatcher.h"

namespace plix {

LogFolderWatcher::LogFolderWatcher(const QString& folderPath, LogFolderChangeHandler onChange)
    : watch_(folderPath, std::move(onChange), latency) {}

bool LogFolderWatcher::start() { return watch_.start(); }

LogFolderWatchFactory LogFolderWatcher::factory() {
    return [](const QString& folder, LogFolderChangeHandler onChange) -> std::unique_ptr<LogFolderWatch> {
        return std::make_unique<LogFolderWatcher>(folder, std::move(onChange));
    };
}

}  // namespace plix
