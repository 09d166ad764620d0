#pragma once
// The 2.1 page: what the Studio settings are, with their three switches to set on the spot (Studio itself, the
// dev-server auto-start default and the Studio badge default), and "Done". Only the Studio switch's row shows
// while Studio is off. The switches write AppState at once and follow it when it changes elsewhere.
#include <QWidget>

#include "app/base/RequiredFunction.h"
#include "app/onboarding/whatsnew/pages/WhatsNewPageFrame.h"
#include "app/studio/ai/views/StudioSwitch.h"

class QVBoxLayout;

namespace plix {

class AppState;
class WhatsNewSwitch;

class StudioWhatsNewSettingRow : public QWidget {
    Q_OBJECT
public:
    StudioWhatsNewSettingRow(const QString& title, const QString& subtitle, QWidget* control,
                             QWidget* parent = nullptr);
};

class StudioWhatsNewView : public WhatsNewPageFrame {
    Q_OBJECT
public:
    // finish ("Done") closes the window and opens the Applications window.
    StudioWhatsNewView(AppState& appState, StudioSwitch::RunningWork runningWork, RequiredFunction<void()> finish,
                       QWidget* parent = nullptr);

    StudioSwitch* studioSwitch() const { return studio_; }
    // The auto-start and badge switches while Studio is on; none while it is off.
    WhatsNewSwitch* autoStartSwitch() const { return autoStart_; }
    WhatsNewSwitch* badgeSwitch() const { return badge_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppState& appState_;
    QVBoxLayout* card_;
    StudioSwitch* studio_;
    QWidget* studioRows_ = nullptr;
    WhatsNewSwitch* autoStart_ = nullptr;
    WhatsNewSwitch* badge_ = nullptr;
};

// The close-time report "whats_new_studio_settings": the three switches as they are now, and whether the badge
// default was off when the window opened.
void trackStudioWhatsNewSettings(bool developerToolsWasOff);

}  // namespace plix
