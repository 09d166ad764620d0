/*
 * Checks the filter that holds back repeated event names and the client that queues events and
 * posts them in batches. The filter takes its times as arguments, so ten seconds pass without
 * waiting. The sending cases point the client at a collector inside the test and choose batch size
 * and interval so that one of the two triggers the post. They then wait for batchFinished, which
 * carries the number of events and whether the batch was accepted, before they look at what
 * arrived.
 */
#include "app/foundation/Analytics.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "platform/crashreport/tests/FakeCollector.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

using namespace plix;
using namespace std::chrono_literals;
using platform::testing::FakeCollector;

namespace {

QJsonObject body(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

// Keeps the order of sending; an event without a name shows up as an empty text and does not
// vanish from the comparison.
QStringList eventNames(const QJsonObject& batch) {
    QStringList names;
    for (const auto& event : batch[u"events"].toArray()) {
        names << event.toObject()[u"event"].toString();
    }
    return names;
}

AnalyticsClient::Options options(const FakeCollector& collector, int batchSize, std::chrono::milliseconds interval) {
    AnalyticsClient::Options result;
    result.collector = QUrl(QString::fromStdString(collector.url()));
    result.batchSize = batchSize;
    result.flushInterval = interval;
    result.appVersion = QStringLiteral("1.2.3");
    return result;
}

}  // namespace

TEST(AnalyticsRepeatFilter, SuppressesRepeatsWithinTenSecondsOfTheLastSentTime) {
    using Clock = AnalyticsRepeatFilter::Clock;
    const Clock::time_point t0 = Clock::now();
    struct Step {
        const char* name;
        std::chrono::milliseconds at;
        bool admitted;
    };
    // Suppressed requests leave the stored time alone: 6 s does not push the next send beyond 10 s.
    const Step steps[] = {
        {"open_php_settings", 0ms, true},       {"open_php_settings", 9900ms, false},
        {"open_mail_settings", 9900ms, true},   {"open_php_settings", 10000ms, true},
        {"open_mail_settings", 15000ms, false}, {"open_php_settings", 19999ms, false},
        {"open_mail_settings", 19900ms, true},  {"open_php_settings", 20000ms, true},
    };
    AnalyticsRepeatFilter filter;
    // Each name has its own stored time. open_php_settings is sent at 0, refused at 9900, sent at
    // 10000, refused at 19999 (9999 ms later) and sent at 20000. open_mail_settings is sent at
    // 9900, refused at 15000 and sent at 19900. Exactly ten seconds are therefore enough.
    for (const auto& step : steps) {
        EXPECT_EQ(filter.admit(QString::fromLatin1(step.name), t0 + step.at), step.admitted)
            << step.name << " at " << step.at.count();
    }
}

TEST(AnalyticsRepeatFilter, ClockMovedBackSuppressesUntilTenSecondsAfterTheStoredTime) {
    using Clock = AnalyticsRepeatFilter::Clock;
    const Clock::time_point t0 = Clock::now();
    AnalyticsRepeatFilter filter;
    EXPECT_TRUE(filter.admit(QStringLiteral("open_go_settings"), t0));
    // The refused request must not store its own earlier time. Had it stored t0 - 1h, the request
    // at t0 + 9s would be more than an hour later and pass; it is refused because t0 still counts.
    EXPECT_FALSE(filter.admit(QStringLiteral("open_go_settings"), t0 - 1h));
    EXPECT_FALSE(filter.admit(QStringLiteral("open_go_settings"), t0 + 9s));
    EXPECT_TRUE(filter.admit(QStringLiteral("open_go_settings"), t0 + 10s));
}

TEST(AnalyticsClient, WithoutCollectorAddressNothingIsRecordedOrSent) {
    FakeCollector collector;
    platform::UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("d")) + "/d.plist");
    AnalyticsClient client;
    client.start({});
    client.capture(QStringLiteral("open_php_settings"));
    EXPECT_FALSE(client.isStarted());
    EXPECT_EQ(client.queuedCount(), 0);

    // A collector address of another scheme counts as none.
    defaults.set(analyticsCollectorKey, QStringLiteral("file:///tmp/collector"));
    startAnalytics(defaults);
    EXPECT_FALSE(AnalyticsClient::shared().isStarted());
    AnalyticsClient::shared().capture(QStringLiteral("open_php_settings"));
    AnalyticsClient::shared().flush();
    // Gives anything the client may have posted to the event loop a chance to run before the
    // check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(collector.bodies().empty());
}

TEST(AnalyticsClient, FullBatchGoesOutAtOnceWithNamesPropertiesAndNothingElse) {
    FakeCollector collector;
    AnalyticsClient client;
    // With an interval of an hour the timer cannot fire during the case, so only the third event
    // can send the batch.
    client.start(options(collector, 3, 1h));
    QSignalSpy finished(&client, &AnalyticsClient::batchFinished);
    client.capture(QStringLiteral("open_php_settings"));
    client.capture(
        QStringLiteral("studio_badge_site_set"),
        {{QStringLiteral("mode"), QStringLiteral("off")}, {QStringLiteral("source"), QStringLiteral("notification")}});
    QCoreApplication::processEvents();
    EXPECT_EQ(client.queuedCount(), 2);
    EXPECT_TRUE(collector.bodies().empty());
    client.capture(QStringLiteral("open_go_settings"));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished[0][0].toInt(), 3);
    EXPECT_TRUE(finished[0][1].toBool());

    ASSERT_EQ(collector.bodies().size(), 1u);
    EXPECT_EQ(collector.targets()[0], "POST /api/events HTTP/1.1");
    QJsonObject batch = body(collector.bodies()[0]);
    // QJsonObject lists its keys sorted, so comparing the whole list also shows that no further
    // field is sent.
    EXPECT_EQ(batch.keys(), (QStringList{"app", "events", "version"}));
    EXPECT_EQ(batch[u"version"].toString(), "1.2.3");
    EXPECT_EQ(eventNames(batch), (QStringList{"open_php_settings", "studio_badge_site_set", "open_go_settings"}));
    QJsonObject second = batch[u"events"].toArray()[1].toObject();
    EXPECT_EQ(second.keys(), (QStringList{"event", "properties", "timestamp"}));
    EXPECT_EQ(second[u"properties"].toObject(), (QJsonObject{{"mode", "off"}, {"source", "notification"}}));
    EXPECT_TRUE(QDateTime::fromString(second[u"timestamp"].toString(), Qt::ISODateWithMs).isValid());
    EXPECT_EQ(client.queuedCount(), 0);
}

TEST(AnalyticsClient, PartialBatchWaitsForTheIntervalAndARefusedBatchIsSentAgain) {
    FakeCollector collector;
    collector.setStatus(503);
    AnalyticsClient client;
    client.start(options(collector, 20, 50ms));
    QSignalSpy finished(&client, &AnalyticsClient::batchFinished);
    client.capture(QStringLiteral("open_mail_settings"));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(finished[0][1].toBool());
    // The refused event is back in the queue, or still in it, when batchFinished arrives.
    EXPECT_EQ(client.queuedCount(), 1);

    collector.setStatus(200);
    // No event loop runs between the refusal and this capture, so the retry finds both events
    // queued. They go out as one batch, the older one first.
    client.capture(QStringLiteral("open_node_settings"));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(finished[1][1].toBool());
    ASSERT_EQ(collector.bodies().size(), 2u);
    EXPECT_EQ(eventNames(body(collector.bodies()[1])), (QStringList{"open_mail_settings", "open_node_settings"}));
    EXPECT_EQ(client.queuedCount(), 0);
}

TEST(AnalyticsClient, TrackAnalyticsEventSendsARepeatedNameOnce) {
    FakeCollector collector;
    AnalyticsClient::shared().start(options(collector, 20, 50ms));
    QSignalSpy finished(&AnalyticsClient::shared(), &AnalyticsClient::batchFinished);
    // The second call falls within ten seconds of the first and is dropped by name; the third has
    // another name and passes. Two events are far below the batch size of 20, so the interval
    // sends them together.
    trackAnalyticsEvent(QStringLiteral("open_shortcuts_settings"));
    trackAnalyticsEvent(QStringLiteral("open_shortcuts_settings"));
    trackAnalyticsEvent(QStringLiteral("open_integrations_settings"));
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(collector.bodies().size(), 1u);
    EXPECT_EQ(eventNames(body(collector.bodies()[0])),
              (QStringList{"open_shortcuts_settings", "open_integrations_settings"}));
}
