#pragma once
// The settings popover of the Insights window's gear button: whether entries of earlier requests stay, which kinds
// the window shows (with the minimum query duration under "Queries"), whether dump() output also reaches the page
// or terminal, and the way to the AI settings. Each control writes AppState at once; the minimum duration is saved
// and sent to the page 0.5 s after the slider last moved, even when the popover has closed by then.
#include <QCheckBox>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QTimer>

#include <functional>

#include "app/dumps/kinds/DumpDisplayKind.h"
#include "platform/ui/SettingsNavigator.h"

class QPushButton;

namespace plix {

class AppState;
class InsightsServerLink;

// "Dumps", "Queries", "Jobs", "Outgoing HTTP", "Logs", "Cache".
QString popoverLabel(DumpDisplayKind kind);
// The caption under the slider.
QString minimumDurationCaption(double seconds);

class DumpSettingsPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int saveDelayMs = 500;
    // The slider moves in tenths of a second, from none to this.
    static constexpr int maximumDurationTenths = 30;
    // settings opens the AI pane from "AI Settings…".
    DumpSettingsPopover(AppState& appState, InsightsServerLink& link, platform::ui::SettingsNavigator& settings,
                        QWidget* parent = nullptr);

    QCheckBox* preserveToggle() const { return preserve_; }
    QCheckBox* kindToggle(DumpDisplayKind kind) const { return kinds_.value(kind); }
    QWidget* durationBlock() const { return durationBlock_; }
    QSlider* durationSlider() const { return slider_; }
    QLabel* durationCaption() const { return caption_; }
    QCheckBox* dumpsInPageToggle() const { return inPage_; }
    QLabel* runtimeContextText() const { return runtimeText_; }
    QPushButton* aiSettingsButton() const { return aiSettings_; }
    bool savePending() const { return saveDurationTimer_.isActive(); }

    // The slider's value changed to that many seconds.
    void durationChanged(double seconds);

signals:
    void presentedChanged(bool presented);

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void saveDuration();

    AppState& appState_;
    InsightsServerLink& link_;
    QCheckBox* preserve_;
    QHash<DumpDisplayKind, QCheckBox*> kinds_;
    QWidget* durationBlock_;
    QSlider* slider_;
    QLabel* caption_;
    QCheckBox* inPage_;
    QLabel* runtimeText_;
    QPushButton* aiSettings_;
    QTimer saveDurationTimer_;
    double pendingDuration_ = 0;
};

}  // namespace plix
