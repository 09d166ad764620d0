#pragma once
// Settings → Features: the Mail, Insights and Debugger pages, reached from an overview of three rows, through the
// settings window's back/forward history and its search.
#include <QHash>
#include <QWidget>

#include <functional>

#include "app/settings/SettingsNavigationLocation.h"
#include "app/settings/SettingsWindow.h"
#include "platform/ui/SettingsNavigator.h"

class QStackedWidget;

namespace plix {

class SettingsLinkRow;

struct FeatureSettingsDestinationInfo {
    FeatureSettingsPage page;
    QString rawValue, title, subtitle, icon;
};
// In case order: mail, dumps, debugger.
const QList<FeatureSettingsDestinationInfo>& featureSettingsDestinations();
// The destination of a raw value ("mail", "dumps", "debugger"); none for any other text.
std::optional<FeatureSettingsPage> featureSettingsDestination(const QString& rawValue);
void openFeatureDestination(FeatureSettingsPage page);

// The three rows on their card.
class FeatureSettingsOverview : public QWidget {
    Q_OBJECT
public:
    explicit FeatureSettingsOverview(QWidget* parent = nullptr);
    const QList<SettingsLinkRow*>& rows() const { return rows_; }
    // Whether a divider follows the row.
    bool hasDividerAfter(int row) const { return dividers_.value(row, false); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QList<SettingsLinkRow*> rows_;
    QHash<int, bool> dividers_;
};

class FeatureSettingsScreen : public QWidget {
    Q_OBJECT
public:
    using ContentFactory = std::function<QWidget*(FeatureSettingsPage)>;
    // The feature's own settings content; the application's unless given, whose pages lead to other panes through
    // settings.
    explicit FeatureSettingsScreen(platform::ui::SettingsNavigator& settings, ContentFactory content = {},
                                   QWidget* parent = nullptr);
    QWidget* currentPage() const;
    FeatureSettingsOverview* overview() const { return overview_; }
    bool showsOverview() const { return currentPage() == overviewPage_; }

private:
    void followRouter();

    ContentFactory content_;
    QStackedWidget* pages_;
    FeatureSettingsOverview* overview_;
    QWidget* overviewPage_;
    QHash<int, QWidget*> made_;
};

QWidget* featureSettingsContent(FeatureSettingsPage page, platform::ui::SettingsNavigator& settings);
SettingsPane makeFeatureSettingsPane(platform::ui::SettingsNavigator& settings);

}  // namespace plix
