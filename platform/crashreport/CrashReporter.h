#pragma once
// Crash reporting: every event is first written to a spool folder, then posted as JSON to the collector in the
// background and removed once the collector has taken it. Without a collector address nothing is sent and the
// events stay on disk; so do events the collector did not take, which go out with the next event or start.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>

namespace platform::dispatch {
class SerialQueue;
}

namespace platform::crashreport {

enum class Level { debug, info, warning, error, fatal };

struct Event {
    QString message;
    Level level = Level::error;
    QStringList fingerprint;  // events with the same fingerprint are grouped by the collector
    QMap<QString, QString> tags;  // searchable
    QVariantMap extra;  // any JSON-compatible values
};

struct Options {
    QString spoolFolder;
    QUrl collector;  // http or https; empty: nothing is sent
    QString release;
};

enum class CaptureError { notStarted, notWritten };

class CrashReporter {
public:
    static CrashReporter& shared();
    CrashReporter();
    ~CrashReporter();

    // (Re)starts with these options; events kept from earlier runs are sent when a collector is set.
    void start(Options options);
    bool isStarted() const;
    // Writes the event to the spool folder before returning, then sends it in the background; gives its id.
    std::expected<QString, CaptureError> capture(const Event& event);
    // Waits until the sends queued so far have been tried; false when the limit passed first.
    bool flush(std::chrono::milliseconds limit);

    // The JSON document of one event as the collector receives it.
    static QByteArray encode(const Event& event, const QString& id, const QDateTime& timestamp, const QString& release);
    static QString levelName(Level level);

private:
    void requestSend();
    void runSends();
    void sendSpooled();

    mutable std::mutex mutex_;
    Options options_;
    bool started_ = false;
    // Sends asked for and not yet tried; a send waits in a nested event loop, in which further requests are only
    // counted (deferred_) and served by the running one.
    int pending_ = 0;
    int deferred_ = 0;
    bool sending_ = false;
    std::condition_variable idle_;
    std::unique_ptr<dispatch::SerialQueue> queue_;
};

}  // namespace platform::crashreport
