#pragma once
// Waits of the benches that run an event loop: for a while (a figure read at a set moment after a step) or until
// something came, checked between turns of the loop.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace plixbench {

inline void runEventsFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Until done, checked every `step` ms, for at most `milliseconds`; whether it came.
inline bool runEventsUntil(const std::function<bool()>& done, int milliseconds, int step = 50) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        runEventsFor(step);
    }
    return true;
}

}  // namespace plixbench
