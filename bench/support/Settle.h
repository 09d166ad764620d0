#pragma once
// What the user waits for after a change: every event it causes (layout passes, widgets made as they come into
// view, deferred deletions, the paint of the window) until the event loop has nothing left to do.
#include <QCoreApplication>
#include <QObject>

#include <ctime>

namespace plixbench {

// Counts every event the application delivers; install it on the application before timing.
class EventCounter : public QObject {
public:
    qint64 count = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        ++count;
        return false;
    }
};

inline void settle(const EventCounter& events) {
    for (int i = 0; i < 50; ++i) {
        const qint64 before = events.count;
        QCoreApplication::processEvents();
        if (events.count == before) break;
    }
}

// The CPU time of the whole process (every thread), which the load of other processes does not stretch as it
// stretches the wall clock.
inline double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace plixbench
