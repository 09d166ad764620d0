#pragma once
// The shell's actions as the routing and the scripting commands reach them, recorded as lines: "oauth <url>",
// "confirm <kit>|<name>", "wizard <kit>|<name>", "settings <pane>", "sites <track> <recentre>" ("<none>" for an
// absent kit or name). A confirmation gives accept.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include "app/shell/UrlRouting.h"

namespace plix::testing {

struct RecordingShellActions : ShellActions {
    QStringList calls;
    bool accept = true;
    void handleOAuthCallback(const QUrl& url) override { calls << "oauth " + url.toString(); }
    bool confirmCreateSite(const QString& kit, const std::optional<QString>& name) override {
        calls << "confirm " + kit + "|" + name.value_or("<none>");
        return accept;
    }
    void showSiteWizard(const std::optional<QString>& kit, const std::optional<QString>& name) override {
        calls << "wizard " + kit.value_or("<none>") + "|" + name.value_or("<none>");
    }
    void showSettingsPane(const QString& pane) override { calls << "settings " + pane; }
    void showSitesWindow(bool track, bool recentre) override {
        calls << QString("sites %1 %2").arg(track).arg(recentre);
    }
};

}  // namespace plix::testing
