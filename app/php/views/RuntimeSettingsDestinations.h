#pragma once
// What each page of the runtimes pane is called and how its badge looks, in the order of the overview's rows.
#include <QColor>
#include <QList>
#include <QString>

#include <optional>

#include "app/settings/SettingsNavigationLocation.h"

namespace plix {

struct RuntimeDestinationInfo {
    QString rawValue;
    QString title;
    QString subtitle;
    std::optional<QString> badgeImage;  // an artwork of ours
    QString badgeSymbol;  // the system symbol, when there is no artwork
    QList<QColor> gradientColors;  // top, bottom
};

const QList<RuntimeSettingsDestination>& allRuntimeDestinations();
const RuntimeDestinationInfo& runtimeDestinationInfo(RuntimeSettingsDestination destination);
// Exactly the four raw values.
std::optional<RuntimeSettingsDestination> runtimeDestinationFromRawValue(const QString& rawValue);
// The settings pane names "php", "rust", "go" and "nvm"; any other name, "node" included, gives none.
std::optional<RuntimeSettingsDestination> runtimeDestinationFromPaneName(const QString& paneName);

// The geometry of a badge of the given edge length.
struct RuntimeBadgeMetrics {
    qreal cornerRadius;
    qreal imageSize;
    qreal symbolPointSize;
    static RuntimeBadgeMetrics forSize(qreal size) { return {size * 3 / 14, size * 4 / 7, size * 13 / 28}; }
};

}  // namespace plix
