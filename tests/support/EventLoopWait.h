#pragma once
// A wait that keeps the event loop running, for tests whose work completes on the main thread.
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace plix::testing {

// Runs the event loop until the condition holds; false after the time limit.
// The condition is asked once before the loop starts, so a wait inside another wait's condition does not re-enter
// the outer one. It is not asked again once it held: a flapping one (old and new workers of a reloading server
// answering in turn) would otherwise be reported as never met.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 30000) {
    bool met = done();
    if (met) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!met && done()) {
            met = true;
            loop.quit();
        }
    });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    check.start(10);
    loop.exec();
    return met;
}

}  // namespace plix::testing
