#pragma once
// The shared analytics client started once per test process, recording what the Studio sends; nothing leaves the
// machine (no flush within a test).
#include <QStringList>
#include <QUrl>

#include <chrono>

#include "app/foundation/Analytics.h"

namespace plix::studiotest {

class Recorded {
public:
    Recorded() {
        static bool started = false;
        if (!started) {
            AnalyticsClient::Options options;
            options.collector = QUrl("http://127.0.0.1:9/collect");
            options.batchSize = 1'000'000;
            options.flushInterval = std::chrono::hours(24);
            options.maxQueued = 1'000'000;
            AnalyticsClient::shared().start(options);
            started = true;
        }
        before_ = AnalyticsClient::shared().queuedCount();
    }
    QList<AnalyticsEvent> events() const { return AnalyticsClient::shared().queuedEvents().mid(before_); }
    QStringList names() const {
        QStringList all;
        for (const AnalyticsEvent& event : events()) all << event.name;
        return all;
    }

private:
    int before_ = 0;
};

}  // namespace plix::studiotest
