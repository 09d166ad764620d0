/*
 * Builds the onboarding page that names the available AI providers, and the switch that turns
 * Studio on or off. Both reach the rest of the program through static hooks that may be unset, and
 * each use checks for that. Turning Studio on takes effect at once, while turning it off first
 * asks runningWork what is active and, if anything is, wants a confirmation. AppState holds the
 * real setting: the switch writes it in finish and reads it back in refresh.
 */
#include "app/settings/onboarding/OnboardingAIProviders.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/onboarding/SuccessView.h"
#include "app/settings/onboarding/OnboardingFooter.h"
#include "app/settings/onboarding/OnboardingStyle.h"
#include "app/settings/onboarding/WhatsNewComponents.h"

namespace plix {

OnboardingAIProvidersViewModel::OnboardingAIProvidersViewModel(QObject* parent) : QObject(parent) {
    // The list is read once, so availableProviders has to be set before the page is made; a hook
    // set later does not change providers().
    if (availableProviders) providers_ = availableProviders();
}

// Asks the hook on every call, unlike the provider list, so a connection made while the page is
// open counts. An unset hook means not connected.
bool OnboardingAIProvidersViewModel::anyConnected() const { return connectedProviderCount && connectedProviderCount() > 0; }

OnboardingAIProvidersView::OnboardingAIProvidersView(QString continueTitle, std::function<void()> onContinue, QColor bodyTextColor,
                                                     QColor accentColor, QWidget* parent)
    : QWidget(parent), onContinue_(std::move(onContinue)), viewModel_(new OnboardingAIProvidersViewModel(this)) {
    setObjectName(QStringLiteral("OnboardingAIProvidersView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(90, 0, 90, 0);
    column->setSpacing(22);
    column->addStretch(1);
    auto* header = new WhatsNewStepHeader(QStringLiteral("Plix Studio"), QStringLiteral("Bring your own AI"),
                                          QStringLiteral("Studio works with the AI provider you already use. Connect it in "
                                                         "Studio whenever you are ready."),
                                          520, this);
    // Centred by stretches, not by an alignment, so that the header gets the height its wrapped texts need.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(header);
    centred->addStretch(1);
    column->addLayout(centred);
    // Without providers the line is left out altogether, so the column's spacing shows no gap for
    // an empty label.
    if (!viewModel_->providers().isEmpty()) {
        auto* list = onboardingLabel(viewModel_->providers().join(QStringLiteral(" \u00b7 ")), 14, QFont::Medium, bodyTextColor, true, this);
        list->setFixedWidth(520);
        column->addWidget(list, 0, Qt::AlignHCenter);
    }
    continue_ = new OnboardingPrimaryButton(continueTitle, false, this);
    continue_->setObjectName(QStringLiteral("AIProvidersContinue"));
    Q_UNUSED(accentColor);
    // The skip is recorded before onContinue_ runs, and only when no provider is connected at the
    // moment of the click.
    connect(continue_, &QPushButton::clicked, this, [this] {
        if (!viewModel_->anyConnected()) AnalyticsClient::shared().capture(QStringLiteral("onboarding_ai_skipped"));
        if (onContinue_) onContinue_();
    });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(continue_);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
}

StudioSwitch::StudioSwitch(QString source, QWidget* parent) : QWidget(parent), source_(std::move(source)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    switch_ = new WhatsNewSwitch(this);
    switch_->setAccessibleName(QStringLiteral("Plix Studio"));
    spinner_ = new QProgressBar(this);
    // An equal minimum and maximum makes the bar a busy indicator, since how long the answer takes
    // is not known.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(38, 6);
    spinner_->hide();
    row->addWidget(switch_);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    // clicked comes from the user's action and not from setChecked, so refresh cannot start
    // another toggle. The button has already flipped when this runs, and on is its new state.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        if (on) return finish(true, false);
        turnOff();
    });
    // Follows changes made elsewhere, so several switches on different pages agree.
    connect(&AppState::shared(), &AppState::studioEnabledChanged, this, &StudioSwitch::refresh);
    refresh();
}

QString StudioSwitch::turnOffMessage(const QStringList& work) {
    return QStringLiteral("This stops ") + joinWithAnd(work) + QStringLiteral(".");
}

// Swaps the switch for the spinner until the answer arrives, which also prevents a second click
// meanwhile. The answer may come within this call or later.
void StudioSwitch::turnOff() {
    asking_ = true;
    switch_->hide();
    spinner_->show();
    // The hook may keep the callback longer than the page exists, so it holds a guarded pointer
    // instead of this.
    QPointer<StudioSwitch> alive(this);
    auto answer = [alive](const QStringList& work) {
        if (!alive) return;
        alive->asking_ = false;
        alive->spinner_->hide();
        alive->switch_->show();
        // Nothing is running, so there is nothing to confirm, and the usage event reports
        // stopped_work as 0.
        if (work.isEmpty()) return alive->finish(false, false);
        const QString message = turnOffMessage(work);
        const bool turnOff = alive->confirmTurnOff ? alive->confirmTurnOff(alive, message) : [&] {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Turn off Plix Studio?"), message, QMessageBox::NoButton, alive);
            QPushButton* off = box.addButton(QStringLiteral("Turn Off"), QMessageBox::DestructiveRole);
            box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
            box.exec();
            return box.clickedButton() == off;
        }();
        if (!alive) return;
        if (turnOff) return alive->finish(false, true);
        // The user declined, but the click had already unchecked the button; reading AppState
        // again puts it back on.
        alive->refresh();
    };
    if (runningWork) runningWork(answer);
    else answer({});
}

void StudioSwitch::finish(bool enabled, bool stoppedWork) {
    AppState::shared().setStudioEnabled(enabled);
    AnalyticsClient::shared().capture(QStringLiteral("studio_toggled"),
                                      {{QStringLiteral("enabled"), enabled ? QStringLiteral("1") : QStringLiteral("0")},
                                       {QStringLiteral("stopped_work"), stoppedWork ? QStringLiteral("1") : QStringLiteral("0")},
                                       {QStringLiteral("source"), source_}});
    refresh();
}

void StudioSwitch::refresh() {
    // setChecked would emit toggled; the blocker keeps this correction from looking like a change
    // to listeners.
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(AppState::shared().studioEnabled());
}

}  // namespace plix
