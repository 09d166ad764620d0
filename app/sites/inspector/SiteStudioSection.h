#pragma once
// The inspector's collapsible "Plix Studio" block: whether the dev server starts by itself for the site and
// whether the web server puts the Studio badge on its pages, each following the application-wide default, on or
// off. The choices are stored and applied by the Studio host and the application state; the section reads them.
#include <QWidget>

#include <memory>

#include "app/studio/badge/StudioBadgeMode.h"
#include "app/studio/host/DevServerAutoStart.h"

class QComboBox;

namespace plix {

class AppState;
class DevtoolsOrchestrator;
class InspectorDisclosureHeading;
class TessikSite;

class SiteStudioSection : public QWidget {
    Q_OBJECT
public:
    SiteStudioSection(std::shared_ptr<TessikSite> site, AppState& appState, DevtoolsOrchestrator& studio,
                      QWidget* parent = nullptr);

    static inline const QString expandedKey = QStringLiteral("inspectorStudioSectionExpanded");
    bool isExpanded() const;
    void setExpanded(bool expanded);

    DevServerAutoStartMode autoStartMode() const { return autoStartMode_; }
    void loadAutoStartMode();
    void setAutoStartMode(DevServerAutoStartMode mode);
    StudioBadgeMode badgeMode() const;
    void setBadgeMode(StudioBadgeMode mode);

    QComboBox* autoStartPicker() const { return autoStart_; }
    QComboBox* badgePicker() const { return badge_; }
    QWidget* body() const { return body_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::shared_ptr<TessikSite> site_;
    AppState& appState_;
    DevtoolsOrchestrator& studio_;
    DevServerAutoStartMode autoStartMode_ = DevServerAutoStartMode::followDefault;
    InspectorDisclosureHeading* heading_;
    QWidget* body_;
    QComboBox* autoStart_;
    QComboBox* badge_;
    bool loaded_ = false;
};

}  // namespace plix
