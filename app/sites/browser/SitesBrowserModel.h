#pragma once
// The logic of the sites browser, without widgets: the sections by site group, the families, the sort order,
// the display mode and the linked-sites switch (user defaults), the navigation order, arrow keys, type-ahead,
// opening a site, and the state the views share (focus, expanded families, scroll target, grid width). Views
// are built from `sections()` on `contentChanged` and follow `selectionChanged` in place. Main thread only.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app/sites/browser/SiteFamily.h"
#include "app/sites/browser/SitesSortOrder.h"

namespace platform {
class UserDefaults;
}

namespace plix {

class AppState;
class AgentActivityStore;
class SitesViewModel;
class TessikSite;

struct SiteGroupSection {
    QString groupName;
    QList<SiteFamily> families;
    bool isExpanded = true;
};

class SitesBrowserModel : public QObject {
    Q_OBJECT
public:
    struct Environment {
        SitesViewModel& viewModel;
        AppState& appState;
        AgentActivityStore& agentActivity;
        platform::UserDefaults& defaults;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // The default browser by default (QDesktopServices).
        std::function<void(const QUrl&)> openUrl;
        std::function<void(const QString& event, const QMap<QString, QString>& properties)> track;
    };

    explicit SitesBrowserModel(Environment environment, QObject* parent = nullptr);

    SitesViewModel& viewModel() const { return env_.viewModel; }
    AppState& appState() const { return env_.appState; }

    // User defaults: "sites_display_mode", "sites_sort_order", "sites_show_links".
    SitesDisplayMode displayMode() const;
    void setDisplayMode(SitesDisplayMode mode);
    SitesSortOrder sortOrder() const;
    void setSortOrder(SitesSortOrder order);
    bool showLinkedApplications() const;
    void setShowLinkedApplications(bool on);

    bool listFocused() const { return listFocused_; }
    void setListFocused(bool focused);
    double gridContentWidth() const { return gridContentWidth_; }
    void setGridContentWidth(double width);
    // What the grid sections lay out in: the measured width less the padding, never negative.
    double gridAvailableWidth() const;
    const std::optional<QString>& scrollTargetSiteID() const { return scrollTargetSiteID_; }
    void clearScrollTarget() { scrollTargetSiteID_.reset(); }
    const QString& typeAheadBuffer() const { return typeAheadBuffer_; }
    const QSet<QString>& expandedSiteIDs() const { return expandedSiteIDs_; }

    bool isSearching() const;
    QList<SiteGroupSection> sections() const;
    QList<std::shared_ptr<TessikSite>> navigationOrder() const;
    QList<std::shared_ptr<TessikSite>> navigationOrder(const QList<SiteGroupSection>& sections) const;
    bool isAgentRunning(const TessikSite& site) const;
    bool isSelected(const TessikSite& site) const;

    // Actions the sections receive.
    void selectSite(const std::shared_ptr<TessikSite>& site);
    void openSite(const TessikSite& site);
    void toggleExpanded(const QString& groupName);
    void toggleLinkedSites(const SiteFamily& family);
    void moveSelection(int step);
    void typeAheadJump();
    // A key-down while the browser has the focus; false when it is left to others.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);

    // The URL Return opens: with Studio on, its Studio page, telling the page where it was opened from; with
    // Studio off the url as stored.
    static std::optional<QUrl> openURL(const TessikSite& site, bool studioEnabled,
                                       const QString& from = QStringLiteral("sites"));

signals:
    // The sections may differ: rebuild.
    void contentChanged();
    // The selection or agent state changed: restyle in place.
    void selectionChanged();
    void displayModeChanged();
    // The display mode, the sort order or the linked-sites switch was stored.
    void viewOptionsChanged();
    void listFocusedChanged(bool);
    void scrollTargetChanged(const QString& id);
    void gridAvailableWidthChanged(double);

private:
    void setScrollTarget(const QString& id);
    void showLinkedApplicationsDidChange(bool on);
    void searchTextDidChange(const QString& text);
    void addTypeAhead(const QString& character);

    Environment env_;
    bool listFocused_ = false;
    double gridContentWidth_ = 0;
    std::optional<QString> scrollTargetSiteID_;
    QString typeAheadBuffer_;
    QDateTime lastTypeAheadAt_;  // invalid: the distant past
    QSet<QString> expandedSiteIDs_;
};

// Opens the site's url in the default browser and counts the click; an invalid url does nothing.
void openSiteInBrowser(const TessikSite& site);
bool matchesSearchText(const QString& text, const QString& query);

}  // namespace plix
