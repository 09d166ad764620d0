#pragma once
// The application's URL scheme: "plix://oauth…", "plix://create-site?starter-kit=…&name=…",
// "plix://settings?pane=ai" (or "plix://settings/ai") and "plix://applications". Links come from browsers and
// other programs, so they are parsed strictly and what a link would run is shown before it runs.
#include <QString>
#include <QUrl>

#include <optional>

namespace plix {

// What the routing reaches in the shell; the delegate implements it, tests record it.
class ShellActions {
public:
    virtual ~ShellActions() = default;
    virtual void handleOAuthCallback(const QUrl& url) = 0;
    // Asks the user before a starter kit is set up; false leaves everything as it was.
    virtual bool confirmCreateSite(const QString& starterKit, const std::optional<QString>& name) = 0;
    virtual void showSiteWizard(const std::optional<QString>& starterKit, const std::optional<QString>& name) = 0;
    virtual void showSettingsPane(const QString& pane) = 0;
    virtual void showSitesWindow(bool track, bool recentre) = 0;
};

enum class UrlRoute { ignored, oauth, createSite, createSiteDeclined, settings, applications };

// Routes one address as given on a command line or by another start. The scheme and the host are compared as
// written ("PLIX://…" and "plix://Settings" are not ours); query items are found by their exact key and
// percent-decoded.
UrlRoute handleURL(const QString& text, ShellActions& actions);

// Whether a process argument is an address of the scheme.
bool isPlixUrl(const QString& text);

}  // namespace plix
