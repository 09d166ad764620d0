#pragma once
// A log viewer model on real log files, with a folder watcher the test fires itself.
#include <QSignalSpy>

#include <functional>

#include "app/logs/LogViewerViewModel.h"
#include "app/logs/tests/LogFixtures.h"

namespace plix::testing {

class FiredWatch : public LogFolderWatch {
public:
    FiredWatch(bool starts, LogFolderChangeHandler handler, LogFolderChangeHandler* slot)
        : starts_(starts), slot_(slot) {
        *slot_ = std::move(handler);
    }
    bool start() override { return starts_; }

private:
    bool starts_;
    LogFolderChangeHandler* slot_;
};

struct ModelFixture {
    LogViewerViewModel model;
    LogFolderChangeHandler fire;
    QString watchedFolder;
    bool watcherStarts = true;

    ModelFixture() {
        model.setFolderWatchFactory([this](const QString& folder, LogFolderChangeHandler onChange) {
            watchedFolder = folder;
            return std::make_unique<FiredWatch>(watcherStarts, std::move(onChange), &fire);
        });
    }

    // Runs the main loop until the condition holds, each turn waiting for the model to publish.
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
        QSignalSpy spy(&model, &LogViewerViewModel::changed);
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > timeoutMs) return false;
            spy.wait(200);
        }
        return true;
    }

    // Lets every reader command started so far run and its reply be applied.
    void settle() {
        model.drainFetchQueue();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QStringList messages() const {
        QStringList shown;
        for (const LogEntry& entry : model.fetchedLogs()) shown << entry.message;
        return shown;
    }
};

}  // namespace plix::testing
