#pragma once
// A link to the internal API server that records each call as one line ("sendColor dumps red") and answers the
// window's queries with what the test put in.
#include <QHash>
#include <QStringList>

#include "app/dumps/views/InsightsServerLink.h"

namespace plix::dumptest {

class RecordingInsightsLink : public InsightsServerLink {
public:
    QStringList calls;
    QHash<QString, int> counts;
    bool visible = false;
    QString token;

    int payloadCount(const QString& kindLabel) const override { return counts.value(kindLabel); }
    bool hasVisiblePayloads() const override { return visible; }
    QString dumpsToken() const override { return token; }
    void sendColor(const QString& kind, const QString& color) override { calls << "sendColor " + kind + ' ' + color; }
    void sendPayloadFilter(const QString& text) override { calls << "sendPayloadFilter " + text; }
    void sendReverse() override { calls << "sendReverse"; }
    void preserveLogs() override { calls << "preserveLogs"; }
    void clearAll() override { calls << "clearAll"; }
    void setMinimumQueryDuration(double seconds) override {
        calls << "setMinimumQueryDuration " + QString::number(seconds);
    }
    void sendMinQueryDuration(double seconds) override { calls << "sendMinQueryDuration " + QString::number(seconds); }
};

}  // namespace plix::dumptest
