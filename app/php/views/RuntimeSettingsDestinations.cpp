/*
 * Keeps one table entry per runtime page and translates names into destinations. Both lookups end
 * in the same table: a pane name is first sorted out, then compared as a raw value. The lists are
 * built on first use and live until the program ends, so the references handed out stay valid.
 */
#include "app/php/views/RuntimeSettingsDestinations.h"

#include "app/settings/SettingsPanel.h"

namespace plix {

// A destination left out here gets no row in the overview and cannot be found by its raw value.
const QList<RuntimeSettingsDestination>& allRuntimeDestinations() {
    static const QList<RuntimeSettingsDestination> all{RuntimeSettingsDestination::php,
                                                       RuntimeSettingsDestination::rust, RuntimeSettingsDestination::go,
                                                       RuntimeSettingsDestination::node};
    return all;
}

// The entries must stand in the order of the enumeration's values, because the value itself is the
// index.
const RuntimeDestinationInfo& runtimeDestinationInfo(RuntimeSettingsDestination destination) {
    static const QList<RuntimeDestinationInfo> infos = [] {
        // The result is dereferenced unchecked, so each literal must be a readable colour.
        auto hex = [](const char* text) { return *colorFromHexString(QString::fromLatin1(text)); };
        return QList<RuntimeDestinationInfo>{
            {QStringLiteral("php"),
             QStringLiteral("PHP"),
             QStringLiteral("Install and switch between PHP versions, and configure PHP."),
             QStringLiteral("PHPIcon"),
             {},
             {hex("#505D91"), hex("#505D91")}},
            {QStringLiteral("rust"),
             QStringLiteral("Rust"),
             QStringLiteral("Install and update Rust for the Rust apps Plix serves."),
             std::nullopt,
             QStringLiteral("gearshape.2.fill"),
             {hex("#D9703C"), hex("#A8431D")}},
            {QStringLiteral("go"),
             QStringLiteral("Go"),
             QStringLiteral("Install and update Go for the Go apps Plix serves."),
             QStringLiteral("GoIcon"),
             {},
             {hex("#00ADD8"), hex("#007D9C")}},
            {QStringLiteral("node"),
             QStringLiteral("JavaScript"),
             QStringLiteral("Install and switch between Node.js versions with nvm."),
             std::nullopt,
             QStringLiteral("hexagon.fill"),
             {QColor::fromRgbF(0.4078f, 0.6275f, 0.3882f), QColor::fromRgbF(0.2353f, 0.5294f, 0.2275f)}},
        };
    }();
    return infos[int(destination)];
}

// Compares exactly, including case: "php" is found, "PHP" is not.
std::optional<RuntimeSettingsDestination> runtimeDestinationFromRawValue(const QString& rawValue) {
    for (RuntimeSettingsDestination destination : allRuntimeDestinations())
        if (runtimeDestinationInfo(destination).rawValue == rawValue) return destination;
    return std::nullopt;
}

std::optional<RuntimeSettingsDestination> runtimeDestinationFromPaneName(const QString& paneName) {
    if (paneName == QStringLiteral("nvm")) return RuntimeSettingsDestination::node;
    // Needed because the raw value "node" would otherwise match in the call below.
    if (paneName == QStringLiteral("node")) return std::nullopt;
    return runtimeDestinationFromRawValue(paneName);
}

}  // namespace plix
