#pragma once
// Usage analytics: a client that records named events with text properties and posts them in batches to the
// collector whose address is a setting; without an address nothing is recorded or sent. The settings pages
// report through trackAnalyticsEvent, which drops quick repeats of a name.
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <mutex>

namespace platform {
class UserDefaults;
}

namespace plix {

// User-defaults key of the collector's address (http or https).
inline const QString analyticsCollectorKey = QStringLiteral("analyticsCollectorURL");

struct AnalyticsEvent {
    QString name;
    QMap<QString, QString> properties;
    QDateTime timestamp;  // UTC
};

class AnalyticsClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        QUrl collector;  // empty or not http(s): the client records nothing
        int batchSize = 20;  // a full batch goes out at once
        std::chrono::milliseconds flushInterval{30000};  // a partial batch waits at most this long
        int maxQueued = 500;  // the oldest events go when the collector is away
        QString appVersion;
    };

    // Lives on the thread that first touches it (the main thread in the application).
    static AnalyticsClient& shared();
    AnalyticsClient();
    ~AnalyticsClient() override;

    void start(Options options);
    bool isStarted() const;
    // Records one event; any thread. Ignored while not started.
    void capture(const QString& name, const QMap<QString, QString>& properties = {});
    // Sends what is queued now (one request at a time; a batch the collector refused is kept for the next one).
    void flush();
    int queuedCount() const;
    // The events waiting to be sent, oldest first.
    QList<AnalyticsEvent> queuedEvents() const;

    // The body of one batch request.
    static QByteArray encodeBatch(const QList<AnalyticsEvent>& events, const QString& appVersion);

signals:
    // After each request: the number of events it carried and whether the collector took them (2xx).
    void batchFinished(int count, bool delivered);

private:
    void sendNext();

    mutable std::mutex mutex_;
    Options options_;
    bool started_ = false;
    bool inFlight_ = false;
    QList<AnalyticsEvent> queue_;
    QTimer timer_;
    // Counts the batches sent, on the client's thread: an answer to an earlier one than the last is dropped.
    quint64 batch_ = 0;
};

// Starts the shared client with the collector address kept in the user defaults.
void startAnalytics(platform::UserDefaults& defaults);

// The repeat table of trackAnalyticsEvent: a name is admitted unless it was admitted less than 10 s before
// (a stored time ahead of the clock suppresses until 10 s after it). Only admitted times are stored.
class AnalyticsRepeatFilter {
public:
    using Clock = std::chrono::system_clock;
    bool admit(const QString& name, Clock::time_point now);

private:
    QMap<QString, Clock::time_point> lastSent_;
};

// Sends the event with no properties unless the same name was sent less than 10 s earlier. Main thread only.
void trackAnalyticsEvent(const QString& name);

}  // namespace plix
