#pragma once
// The Studio's own usage events and the browser widget's, sent straight to the analytics client (not through
// trackAnalyticsEvent, whose repeat rule would drop legitimate repeats). The widget's events pass an allow-list:
// known names only, listed keys only, short values of a small character set.
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

#include "platform/json/JsonEncoder.h"

namespace plix {

// Event name → the property keys it may carry (besides the common ones).
const QMap<QString, QStringList>& studioTelemetryAllowList();
// Keys every listed event may carry.
const QStringList& studioTelemetryCommonKeys();

// The value when it has 1 to 48 characters, each an ASCII letter, digit, "_", ".", ":" or "-"; else nothing.
std::optional<QString> sanitiseStudioTelemetryValue(const QString& value);

struct StudioTelemetryEvent {
    QString name;
    QMap<QString, QString> properties;
    friend bool operator==(const StudioTelemetryEvent&, const StudioTelemetryEvent&) = default;
};
// Nothing for an unknown event; else the event with its allowed string properties whose values pass.
std::optional<StudioTelemetryEvent> filterStudioTelemetryEvent(const QString& event,
                                                               const platform::json::Value& properties);

// The value when it has 1 to 64 characters of letters, digits and "_.:/@+-"; else nothing.
std::optional<QString> sanitiseAnalyticsValue(const QString& value);
// (provider, model) of a model identifier as the analytics report them.
std::pair<QString, QString> modelProviderForAnalytics(const std::optional<QString>& model);

// One prompt in ten is reported; `draw` gives a number from 0 to 9 (uniform unless a test fixes it).
void trackPromptSent(const QString& agent, const std::optional<QString>& model, bool hasImages, bool planMode);
void trackPromptSent(const QString& agent, const std::optional<QString>& model, bool hasImages, bool planMode,
                     int draw);
void trackServiceSet(const QString& category, const QString& kind);
void trackServiceInstall(const QString& category, const QString& serviceType);
void trackWorkspaceCreate(bool withPrompt, const std::optional<QString>& database);
// A browser's "analytics.track" message: its "event" and "props" through the allow-list.
void forwardBrowserAnalytics(const platform::json::Value& message);

// Hands one Studio event to the analytics client.
void sendStudioEvent(const QString& event, const QMap<QString, QString>& properties);

}  // namespace plix
