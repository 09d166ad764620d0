/*
 * Writes each message as one line to standard error or, when a sink is set, hands it to the sink
 * instead; one mutex covers both, so lines from different threads do not mix.
 */
#include "helper/HelperLog.h"

#include <cstdio>
#include <mutex>

namespace plix::helper {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const QString&)>& logSink() {
    static std::function<void(const QString&)> sink;
    return sink;
}
}  // namespace

void helperLog(const QString& line) {
    std::lock_guard lock(logMutex());
    if (logSink()) {
        // The sink runs with the lock held, so it must not log or replace the sink itself.
        logSink()(line);
        return;
    }
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void setHelperLogSink(std::function<void(const QString&)> sink) {
    std::lock_guard lock(logMutex());
    logSink() = std::move(sink);
}

}  // namespace plix::helper
