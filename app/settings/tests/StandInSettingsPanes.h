#pragma once
// A full table of panes whose pages are plain widgets named "StandIn-<pane>", for tests that put the settings
// window together around the few panes they look at.
#include <QWidget>

#include "app/settings/SettingsWindow.h"

namespace plix::testing {

inline SettingsPaneMaker standInSettingsPane(const QString& identifier) {
    return [identifier] {
        SettingsPane pane = knownSettingsPane(identifier);
        pane.content = [identifier] {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("StandIn-") + identifier);
            return page;
        };
        return pane;
    };
}

inline SettingsPaneMakers standInSettingsPanes() {
    return {.general = standInSettingsPane(QStringLiteral("general")),
            .runtimes = standInSettingsPane(QStringLiteral("runtimes")),
            .ai = standInSettingsPane(QStringLiteral("ai")),
            .ravlin = standInSettingsPane(QStringLiteral("ravlin")),
            .mails = standInSettingsPane(QStringLiteral("mails")),
            .dumps = standInSettingsPane(QStringLiteral("dumps")),
            .debug = standInSettingsPane(QStringLiteral("debug")),
            .services = standInSettingsPane(QStringLiteral("services")),
            .features = standInSettingsPane(QStringLiteral("features")),
            .shortcuts = standInSettingsPane(QStringLiteral("shortcuts")),
            .advanced = standInSettingsPane(QStringLiteral("advanced")),
            .about = standInSettingsPane(QStringLiteral("about"))};
}

}  // namespace plix::testing
