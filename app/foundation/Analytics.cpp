/*
 * Queues usage events under a mutex and posts them as JSON batches to the collector set in the
 * options. capture may run on any thread: it appends to the queue, then hands over to the client's
 * thread, which owns the timer, the batch counter and the requests. sendNext moves a batch out of
 * the queue and marks a request in flight; the answer either lets the rest follow or puts the
 * batch back in front. start has to come first, since events captured before it are dropped.
 */
#include "app/foundation/Analytics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

#include "PlixBuildInfo.h"
#include "app/foundation/ChildFetch.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

// The collector answers with a status; a body this large is no answer.
constexpr qint64 maximumAnswerBytes = 1 << 20;

}  // namespace

AnalyticsClient& AnalyticsClient::shared() {
    static AnalyticsClient* client = new AnalyticsClient;  // kept until the process ends
    return *client;
}

AnalyticsClient::AnalyticsClient() {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &AnalyticsClient::sendNext);
}

AnalyticsClient::~AnalyticsClient() = default;

void AnalyticsClient::start(Options options) {
    std::unique_lock lock(mutex_);
    // Read before options is moved from; QUrl gives schemes in lower case, so the plain comparison
    // is enough.
    QString scheme = options.collector.scheme();
    started_ = options.collector.isValid() && (scheme == u"http" || scheme == u"https");
    options_ = std::move(options);
    if (!started_) {
        queue_.clear();
    }
    const bool stopped = !started_;
    // Unlocked before invokeMethod: on the client's own thread the call runs at once, and its
    // lambda takes the same non-recursive mutex.
    lock.unlock();
    if (stopped) {
        // A stopped client waits for no request: the answer of one in flight is dropped when it comes.
        QMetaObject::invokeMethod(this, [this] {
            // A request sent as batch 5 finds the counter at 6 when its answer comes, and returns
            // without touching the queue.
            ++batch_;
            std::lock_guard guard(mutex_);
            inFlight_ = false;
        });
    }
}

bool AnalyticsClient::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

int AnalyticsClient::queuedCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

QList<AnalyticsEvent> AnalyticsClient::queuedEvents() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

void AnalyticsClient::capture(const QString& name, const QMap<QString, QString>& properties) {
    bool full = false;
    std::chrono::milliseconds interval;
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            return;
        }
        queue_.append({name, properties, QDateTime::currentDateTimeUtc()});
        // With maxQueued at 500, the 501st event pushes out the oldest.
        while (queue_.size() > options_.maxQueued) {
            queue_.removeFirst();
        }
        full = queue_.size() >= options_.batchSize;
        interval = options_.flushInterval;
    }
    // The timer and the network belong to the client's thread.
    QMetaObject::invokeMethod(this, [this, full, interval] {
        // While a request is in flight this returns at once; the answer's handler then sends the
        // next full batch.
        if (full) {
            sendNext();
        } else if (!timer_.isActive()) {
            // A running timer is left alone, so a steady trickle of events cannot keep putting off
            // the flush.
            timer_.start(interval);
        }
    });
}

void AnalyticsClient::flush() { QMetaObject::invokeMethod(this, &AnalyticsClient::sendNext); }

void AnalyticsClient::sendNext() {
    QList<AnalyticsEvent> batch;
    QUrl collector;
    QString version;
    {
        std::lock_guard lock(mutex_);
        if (!started_ || inFlight_ || queue_.isEmpty()) {
            return;
        }
        // mid stops at the end of the list: 7 queued events with a batchSize of 20 give a batch of
        // 7.
        batch = queue_.mid(0, options_.batchSize);
        queue_.remove(0, batch.size());
        inFlight_ = true;
        collector = options_.collector;
        version = options_.appVersion;
    }
    timer_.stop();
    // In the fetch child: a collector on https leaves no TLS library or proxy lookup behind in the application.
    const ChildRequest request{.url = collector.toString(QUrl::FullyEncoded),
                               .transferTimeoutMs = 10000,
                               .limit = maximumAnswerBytes,
                               .postBody = encodeBatch(batch, version),
                               .contentType = "application/json"};
    fetchInChildAsync(request, this,
                      [this, batch, sent = ++batch_](const std::expected<ChildAnswer, QString>& fetched) {
                          if (sent != batch_) return;
                          const std::expected<int, QString> status = answeredStatus(fetched);
                          // A fetch that failed has no status and counts as undelivered, like a
                          // refusal.
                          const bool delivered = status && isSuccessStatus(*status);
                          bool more = false;
                          {
                              std::lock_guard lock(mutex_);
                              inFlight_ = false;
                              if (!delivered && started_) {
                                  // Kept in front for the next flush; the newest events win when the queue is full.
                                  queue_ = batch + queue_;
                                  // Trimming starts with the refused batch: 20 returned before 490
                                  // waiting make 510, and the 10 oldest go.
                                  while (queue_.size() > options_.maxQueued) {
                                      queue_.removeFirst();
                                  }
                              }
                              // A failure leaves this false, so a collector that is away is not
                              // asked again in a tight loop.
                              more = delivered && !queue_.isEmpty();
                              // With batches of 20, 45 waiting events go out as 20, then 20, and
                              // the last 5 wait for the timer.
                              if (more && queue_.size() < options_.batchSize) {
                                  more = false;
                                  if (!timer_.isActive()) {
                                      timer_.start(options_.flushInterval);
                                  }
                              }
                          }
                          // Emitted after the lock is released, so a slot may call capture or
                          // queuedCount.
                          emit batchFinished(batch.size(), delivered);
                          if (more) {
                              sendNext();
                          }
                      });
}

QByteArray AnalyticsClient::encodeBatch(const QList<AnalyticsEvent>& events, const QString& appVersion) {
    QJsonArray list;
    for (const auto& event : events) {
        QJsonObject properties;
        for (auto it = event.properties.cbegin(); it != event.properties.cend(); ++it) {
            properties.insert(it.key(), it.value());
        }
        list.append(QJsonObject{{QStringLiteral("event"), event.name},
                                {QStringLiteral("properties"), properties},
                                {QStringLiteral("timestamp"), event.timestamp.toString(Qt::ISODateWithMs)}});
    }
    QJsonObject body{{QStringLiteral("app"), QStringLiteral(PLIX_DISPLAY_NAME)},
                     {QStringLiteral("version"), appVersion},
                     {QStringLiteral("events"), list}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void startAnalytics(platform::UserDefaults& defaults) {
    AnalyticsClient::Options options;
    // A missing address becomes an empty URL, with which start leaves the client stopped.
    options.collector = QUrl(defaults.string(analyticsCollectorKey).value_or(QString()));
    options.appVersion = QStringLiteral(PLIX_VERSION);
    AnalyticsClient::shared().start(options);
}

bool AnalyticsRepeatFilter::admit(const QString& name, Clock::time_point now) {
    auto it = lastSent_.find(name);
    if (it != lastSent_.end() && now - it.value() < std::chrono::seconds(10)) {
        return false;
    }
    // A refused call does not move the stored time: calls every 4 s are admitted at 0, 12 and 24
    // s.
    lastSent_.insert(name, now);
    return true;
}

void trackAnalyticsEvent(const QString& name) {
    // The static filter below has no lock of its own.
    platform::dispatch::assertMainThread();
    static AnalyticsRepeatFilter filter;
    if (filter.admit(name, AnalyticsRepeatFilter::Clock::now())) {
        AnalyticsClient::shared().capture(name);
    }
}

}  // namespace plix
