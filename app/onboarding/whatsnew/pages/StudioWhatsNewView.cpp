/*
 * Builds the 2.1 page, with a heading and perk rows on the left and a card of switches on the
 * right, and keeps the lower switches in step with AppState. A click on one of them writes
 * AppState, whose change signals lead to refresh; refresh adds or removes the two lower rows and
 * copies the stored values into them without emitting signals. The closing report stands apart
 * from the page and reads the shared AppState, not the widgets.
 */
#include "app/onboarding/whatsnew/pages/StudioWhatsNewView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QPropertyAnimation>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/studio/ai/views/StudioSwitch.h"
#include "app/onboarding/pieces/OnboardingStyle.h"
#include "app/onboarding/pieces/PermissionRow.h"
#include "app/onboarding/pieces/StudioMocks.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

// The white card of the switches: rounded 14, a hairline and a soft shadow.
class SettingsCard : public QWidget {
public:
    explicit SettingsCard(QWidget* parent = nullptr) : QWidget(parent) {
        // Padding plus the strip that paintEvent leaves free for the shadow: 18 + 8 at the sides,
        // 8 + 14 at the bottom, and at the top the strip alone. Change these together with the
        // insets of the card rectangle below.
        setContentsMargins(18 + 8, 8, 18 + 8, 14 + 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(8, 8, -8, -14);
        mockDrawing::paintSoftShadow(painter, card, 14, 6, 2, 0.02);
        mockDrawing::fillRounded(painter, card, 14, Qt::white);
        painter.setPen(QPen(onboardingInk(0.08), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen of width 1 is centred on its path, so moving the path in by half keeps the
        // hairline inside the card's edge.
        painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

}  // namespace

StudioWhatsNewSettingRow::StudioWhatsNewSettingRow(const QString& title, const QString& subtitle, QWidget* control,
                                                   QWidget* parent)
    : QWidget(parent) {
    // No side margins here: the card's own contents margins already inset the rows.
    layOutToggleRow(this, title, subtitle, control, QMargins(0, 16, 0, 16));
}

StudioWhatsNewView::StudioWhatsNewView(AppState& appState, StudioSwitch::RunningWork runningWork,
                                       RequiredFunction<void()> finish, QWidget* parent)
    : WhatsNewPageFrame(parent), appState_(appState) {
    setObjectName(QStringLiteral("StudioWhatsNewView"));
    auto* content = new QWidget;
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(90, 0, 90, 0);
    columns->setSpacing(70);
    // This stretch and the one after the right column share the spare width, which keeps the two
    // columns centred.
    columns->addStretch(1);

    QWidget* left =
        stepHeaderColumn(content, QStringLiteral("New in 2.1"), QStringLiteral("Plix Studio, your way"),
                         QStringLiteral("Set up Plix the way you like to work \u2013 with or without Plix Studio."));
    auto* perks = new QVBoxLayout;
    perks->setSpacing(14);
    perks->addWidget(new StudioPerkRow(
        QStringLiteral("power"), QStringLiteral("One switch for Studio"),
        QStringLiteral("Enable or disable all Plix Studio tools and processes with one single switch.")));
    perks->addWidget(new StudioPerkRow(QStringLiteral("play.circle.fill"), QStringLiteral("Fine-grained auto-start"),
                                       QStringLiteral("Pick which sites start their dev servers automatically.")));
    perks->addWidget(new StudioPerkRow(QStringLiteral("cursorarrow.click.2"), QStringLiteral("Quick access to Studio"),
                                       QStringLiteral("Control which sites show the \"Open in Plix Studio\" button.")));
    // The cast checks nothing at run time; it holds as long as stepHeaderColumn lays out its
    // widget with a QVBoxLayout.
    static_cast<QVBoxLayout*>(left->layout())->addLayout(perks);
    columns->addWidget(left, 0, Qt::AlignVCenter);

    auto* right = new QWidget(content);
    right->setFixedWidth(460);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    // The wanted gap of 14 is already there: the card widget reaches 14 below the card it paints,
    // so the layout adds nothing.
    rightColumn->setSpacing(14 - 14);
    auto* card = new SettingsCard(right);
    // Kept as a member because refresh appends the two lower rows to this layout whenever Studio
    // is switched on.
    card_ = new QVBoxLayout(card);
    card_->setContentsMargins(0, 0, 0, 0);
    card_->setSpacing(0);
    studio_ = new StudioSwitch(QStringLiteral("whats_new"), std::move(runningWork));
    card_->addWidget(new StudioWhatsNewSettingRow(
        QStringLiteral("Plix Studio"), QStringLiteral("Enable Studio, its coding agents, terminals and dev servers."),
        studio_, card));
    rightColumn->addWidget(card);
    auto* note = onboardingLabel(
        QStringLiteral("You can change these any time in Settings \u2192 AI or in the individual site configuration."),
        12, QFont::Light, onboardingBodyGrey, true, right);
    note->setContentsMargins(8, 0, 8, 0);
    rightColumn->addWidget(note);
    columns->addWidget(right, 0, Qt::AlignVCenter);
    columns->addStretch(1);
    setPage(content);
    setPrimary(QStringLiteral("Done"), [finish = std::move(finish)] { finish(); });

    // All three signals share one slot, as refresh works out the whole state afresh from AppState,
    // whichever value changed.
    connect(&appState_, &AppState::studioEnabledChanged, this, &StudioWhatsNewView::refresh);
    connect(&appState_, &AppState::devServerAutoStartEnabledChanged, this, &StudioWhatsNewView::refresh);
    connect(&appState_, &AppState::studioBadgeEnabledChanged, this, &StudioWhatsNewView::refresh);
    // The signals report changes only, so the state at opening has to be fetched once by hand.
    refresh();
}

void StudioWhatsNewView::showEvent(QShowEvent* event) {
    WhatsNewPageFrame::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising, and
    // are not counted as another showing.
    if (!event->spontaneous()) AnalyticsClient::shared().capture(QStringLiteral("show_whats_new_studio_window"));
}

// Can be called at any time and repeatedly: rows are built only when missing and removed only when
// present, and then the values are copied.
void StudioWhatsNewView::refresh() {
    const bool on = appState_.studioEnabled();
    if (on && !studioRows_) {
        // The two rows come and go with Studio; they open over 0.2 s.
        studioRows_ = new QWidget;
        auto* rows = new QVBoxLayout(studioRows_);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        autoStart_ = new WhatsNewSwitch;
        badge_ = new WhatsNewSwitch;
        rows->addWidget(platform::ui::hairline(onboardingInk(0.07), studioRows_));
        rows->addWidget(new StudioWhatsNewSettingRow(
            QStringLiteral("Auto-start dev servers"),
            QStringLiteral("Automatically start php tolvane dev when you open a site."), autoStart_, studioRows_));
        rows->addWidget(platform::ui::hairline(onboardingInk(0.07), studioRows_));
        rows->addWidget(new StudioWhatsNewSettingRow(QStringLiteral("Show the Plix Studio badge"),
                                                     QStringLiteral("Shows the badge on your .test sites."), badge_,
                                                     studioRows_));
        // clicked is emitted for a user's click but not for setChecked, so values copied in by
        // refresh are not written back to AppState.
        connect(autoStart_, &QAbstractButton::clicked, this,
                [this](bool value) { appState_.setDevServerAutoStartEnabled(value); });
        connect(badge_, &QAbstractButton::clicked, this,
                [this](bool value) { appState_.setStudioBadgeEnabled(value); });
        card_->addWidget(studioRows_);
        // The call from the constructor comes before the page is visible, so the rows then appear
        // at full height without the animation.
        if (isVisible()) {
            // The rows are the animation's parent, so removing them halfway also ends the
            // animation.
            auto* open = new QPropertyAnimation(studioRows_, "maximumHeight", studioRows_);
            open->setDuration(200);
            open->setEasingCurve(QEasingCurve::InOutQuad);
            open->setStartValue(0);
            open->setEndValue(studioRows_->sizeHint().height());
            // Lifts the limit left by the animation; otherwise the rows would stay capped at the
            // height measured when they opened.
            connect(open, &QPropertyAnimation::finished, studioRows_,
                    [rows = studioRows_] { rows->setMaximumHeight(QWIDGETSIZE_MAX); });
            open->start(QAbstractAnimation::DeleteWhenStopped);
        }
    } else if (!on && studioRows_) {
        // Hidden at once because deleteLater waits for the event loop, and until then the rows
        // would still take up space in the card.
        studioRows_->hide();
        studioRows_->deleteLater();
        studioRows_ = nullptr;
        // The switches go with their rows, so the pointers are cleared now; the checks below then
        // skip them and the accessors return null.
        autoStart_ = badge_ = nullptr;
    }
    if (autoStart_) {
        const QSignalBlocker quiet(autoStart_);
        autoStart_->setChecked(appState_.devServerAutoStartEnabled());
    }
    if (badge_) {
        const QSignalBlocker quiet(badge_);
        badge_->setChecked(appState_.studioBadgeEnabled());
    }
    placeLayers();
}

void trackStudioWhatsNewSettings(bool developerToolsWasOff) {
    // The three settings are read at the time of the call, so they are the ones the user leaves
    // behind. The earlier badge state has to be passed in, as AppState holds only the present one.
    const AppState& state = AppState::shared();
    AnalyticsClient::shared().capture(QStringLiteral("whats_new_studio_settings"),
                                      {{QStringLiteral("studio"), flag(state.studioEnabled())},
                                       {QStringLiteral("autostart"), flag(state.devServerAutoStartEnabled())},
                                       {QStringLiteral("badge"), flag(state.studioBadgeEnabled())},
                                       {QStringLiteral("developer_tools_was_off"), flag(developerToolsWasOff)}});
}

}  // namespace plix
