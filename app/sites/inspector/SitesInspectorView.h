#pragma once
// The Applications window's inspector column. It shows one of three things, all read from the sites model: an
// empty state while nothing is selected, a light placeholder while the column opens (the site's content follows a
// quarter of a second later), and the content of the selected site. Each site gets a content view of its own, so
// nothing of one site's inspector carries over to another. Nothing here animates. Main thread.
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/ui/SettingsNavigator.h"

class QTimer;

namespace plix {

class DevtoolsOrchestrator;
class SiteInspectorGeneralView;
class SitesViewModel;
class TessikSite;

// The placeholder while the column opens: the static preview in its loading form, the site's URL and folder.
class SiteInspectorOpeningView : public QWidget {
    Q_OBJECT
public:
    explicit SiteInspectorOpeningView(std::shared_ptr<TessikSite> site, QWidget* parent = nullptr);
    const std::shared_ptr<TessikSite>& site() const { return site_; }

private:
    std::shared_ptr<TessikSite> site_;
};

// The selected site's inspector, across the whole column.
class SiteInspectorContentView : public QWidget {
    Q_OBJECT
public:
    SiteInspectorContentView(std::shared_ptr<TessikSite> site, SitesViewModel& viewModel,
                             platform::ui::SettingsNavigator& settings, DevtoolsOrchestrator& studio,
                             QWidget* parent = nullptr);
    SiteInspectorGeneralView* general() const { return general_; }

private:
    SiteInspectorGeneralView* general_;
};

class SitesInspectorView : public QWidget {
    Q_OBJECT
public:
    enum class Shown { nothing, empty, opening, content };

    // showInspector is the column's visibility, which the column itself does not read.
    // settings is what the sections lead to the settings panes with.
    SitesInspectorView(SitesViewModel& viewModel, platform::ui::SettingsNavigator& settings,
                       DevtoolsOrchestrator& studio, std::function<void(bool)> showInspector,
                       QWidget* parent = nullptr);

    Shown shown() const { return shown_; }
    // The id of the site shown in the placeholder or the content; empty otherwise.
    const QString& shownSiteID() const { return shownID_; }
    QWidget* current() const { return current_; }

    // How long the placeholder stays before the opening is finished.
    std::chrono::milliseconds openingDelay{250};

private:
    void refresh();
    void display(Shown shown, const QString& id, QWidget* widget);
    QWidget* makeEmptyState();

    SitesViewModel& viewModel_;
    platform::ui::SettingsNavigator& settings_;
    DevtoolsOrchestrator& studio_;
    std::function<void(bool)> showInspector_;
    Shown shown_ = Shown::nothing;
    QString shownID_;
    QWidget* current_ = nullptr;
};

}  // namespace plix
