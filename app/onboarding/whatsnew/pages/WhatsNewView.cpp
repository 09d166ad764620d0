/*
 * Runs the tour as a small state machine: step_ says where it stands and keepStudio_ whether the
 * providers step belongs to it. Buttons, arrow keys and the footer's back action lead to goTo(),
 * which swaps in a new page and then has refresh() derive the footer and shortcuts from those two
 * fields. The Studio switch only changes keepStudio_; the application's setting is written when
 * the user leaves the developer-tools step through studioChoice(). The card lists at the top carry
 * factories, so a mock is built when its page asks for it.
 */
#include "app/onboarding/whatsnew/pages/WhatsNewView.h"

#include <QShowEvent>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/onboarding/pieces/OnboardingStyle.h"
#include "app/onboarding/pieces/StudioMocks.h"
#include "app/onboarding/pieces/StudioSiteDemo.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"
#include "app/onboarding/whatsnew/pages/WhatsNewMocks.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "app/studio/ai/views/OnboardingAIProvidersView.h"
#include "app/onboarding/whatsnew/pages/Logging.h"

namespace plix {

namespace {

QString stepName(WhatsNewStep step) {
    switch (step) {
    case WhatsNewStep::welcome: return QStringLiteral("welcome");
    case WhatsNewStep::applications: return QStringLiteral("applications");
    case WhatsNewStep::ai: return QStringLiteral("ai");
    case WhatsNewStep::devtools: return QStringLiteral("devtools");
    case WhatsNewStep::aiProviders: return QStringLiteral("ai providers");
    }
    return {};
}

WhatsNewCard card(const char* title, const char* imageName, const char* systemName, std::optional<QString> iconAsset,
                  QColor color, std::function<QWidget*()> mock) {
    WhatsNewCard card;
    card.title = QString::fromUtf8(title);
    card.imageName = QString::fromLatin1(imageName);
    card.systemName = QString::fromLatin1(systemName);
    card.iconAssetName = std::move(iconAsset);
    card.color = color;
    card.mock = std::move(mock);
    return card;
}

template <class Mock>
std::function<QWidget*()> mockOf() {
    // A new widget without a parent on each call: whoever calls the factory has to take ownership.
    return [] { return new Mock; };
}

}  // namespace

QList<WhatsNewCard> whatsNewApplicationsCards() {
    return {card("From Prompt to App", "WhatsNewPromptToApp", "sparkles", std::nullopt, onboardingAccent,
                 mockOf<WhatsNewPromptMock>()),
            card("Quandor Cloud Integration", "WhatsNewQuandorCloud", "cloud.fill", QStringLiteral("QuandorCloudIcon"),
                 Qt::black, mockOf<WhatsNewCloudMock>()),
            card("Per-Site Services", "WhatsNewServices", "switch.2", std::nullopt, onboardingAccent,
                 mockOf<WhatsNewServicesMock>())};
}

// The badge and the terminal both count from the same start, in clock seconds, so their scripts
// run in step with each other.
QList<WhatsNewCard> whatsNewAICards(double start) {
    return {card("Bring Your Own AI", "WhatsNewBringYourOwnAI", "brain.head.profile", std::nullopt, Qt::black,
                 mockOf<WhatsNewAIProvidersMock>()),
            card("On-Device Dictation", "WhatsNewDictation", "mic.fill", std::nullopt, onboardingAccent,
                 mockOf<WhatsNewDictationMock>()),
            card("In Your Browser", "WhatsNewEditWithPlix", "cursorarrow.click.2", std::nullopt, Qt::black,
                 [start] { return new WhatsNewEditBadgeMock(start); }),
            card("Parallel Workspaces", "WhatsNewWorkspaces", "arrow.triangle.branch", std::nullopt, onboardingAccent,
                 [start] { return new WhatsNewTerminalMock(start); })};
}

WhatsNewView::WhatsNewView(WhatsNewStep step, bool keepStudio, AppState& appState,
                           RequiredFunction<void()> refreshStudioModels, RequiredFunction<void()> finish,
                           QWidget* parent)
    : WhatsNewPageFrame(parent),
      step_(step),
      keepStudio_(keepStudio),
      appState_(appState),
      refreshStudioModels_(std::move(refreshStudioModels)),
      finish_(std::move(finish)) {
    setObjectName(QStringLiteral("WhatsNewView"));
    left_ = new QShortcut(QKeySequence(Qt::Key_Left), this);
    right_ = new QShortcut(QKeySequence(Qt::Key_Right), this);
    // Window-wide, so the arrows work whichever child of the window has the focus.
    for (QShortcut* key : {left_, right_}) key->setContext(Qt::WindowShortcut);
    connect(left_, &QShortcut::activated, this, &WhatsNewView::back);
    connect(right_, &QShortcut::activated, this, &WhatsNewView::forward);
    connect(&appState_, &AppState::showDockIconChanged, this, [this] {
        // The page may be any step, and one without a Dock toggle has nothing to update. The
        // lookup runs on every change because goTo() replaces the page, so a stored pointer would
        // go stale.
        if (auto* toggle = page() ? page()->findChild<WhatsNewTogglePanel*>() : nullptr) toggle->refresh();
    });
    // The shortcuts have to exist by now, because refresh() enables or disables them.
    setPage(makePage(step_));
    refresh();
}

QList<WhatsNewStep> WhatsNewView::steps() const {
    QList<WhatsNewStep> list{WhatsNewStep::welcome, WhatsNewStep::applications, WhatsNewStep::ai,
                             WhatsNewStep::devtools};
    // With Studio off the list has four steps and ends on the developer-tools step; with it on
    // there are five.
    if (keepStudio_) list << WhatsNewStep::aiProviders;
    return list;
}

void WhatsNewView::setKeepStudio(bool keep) {
    if (keep == keepStudio_) return;
    keepStudio_ = keep;
    // Only the footer is rebuilt, not the page: the call comes from the switch on the current
    // page, which has to survive its own change.
    refresh();
}

void WhatsNewView::showEvent(QShowEvent* event) {
    WhatsNewPageFrame::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored, and would count the same window again.
    if (!event->spontaneous()) AnalyticsClient::shared().capture(QStringLiteral("show_whats_new_window"));
}

void WhatsNewView::goTo(WhatsNewStep step) {
    // Set before refresh(), which reads step_ for the button, the back action and the step list.
    step_ = step;
    qCInfo(lcOnboardingWhatsnewPages).noquote() << QStringLiteral("[whatsnew] ") + stepName(step);
    setPage(makePage(step));
    refresh();
}

QWidget* WhatsNewView::makePage(WhatsNewStep step) {
    switch (step) {
    case WhatsNewStep::welcome: return new WhatsNewWelcomeView;
    case WhatsNewStep::applications: {
        const QList<WhatsNewCard> cards = whatsNewApplicationsCards();
        AppState* appState = &appState_;
        return new WhatsNewCardsView(
            QStringLiteral("New in 2.0"), QStringLiteral("What's New"),
            QStringLiteral(
                "Plix starts the Applications window at launch and stays in your Dock to give you a faster access to your apps."),
            cards[0], cards.mid(1), [appState] {
                return new WhatsNewTogglePanel(QStringLiteral("Keep Plix in the Dock"),
                                               QStringLiteral("Disable this to only use the menu bar icon as before."),
                                               BoolBinding{[appState] { return appState->showDockIcon(); },
                                                           [appState](bool on) { appState->setShowDockIcon(on); }});
            });
    }
    case WhatsNewStep::ai: {
        // The clock is read for each new page, so coming back to this step plays the timed mocks
        // from their beginning.
        const QList<WhatsNewCard> cards = whatsNewAICards(illustrationClockNow());
        return new WhatsNewMosaicView(
            QStringLiteral("New in 2.0"), QStringLiteral("AI in Your Workflow"),
            QStringLiteral(
                "Connect the AI provider of your choice without any additional costs to use the AI features of Plix."),
            cards[0], cards[1], cards[2], cards[3]);
    }
    case WhatsNewStep::devtools:
        return new WhatsNewDevtoolsView(
            BoolBinding{[this] { return keepStudio_; }, [this](bool on) { setKeepStudio(on); }});
    case WhatsNewStep::aiProviders:
        AnalyticsClient::shared().capture(QStringLiteral("show_onboarding_ai_view"));
        return new ai::OnboardingAIProvidersView(
            QStringLiteral("Start Building"), [this] { finish_(); },
            [this] { return std::make_unique<ai::OnboardingAIProvidersViewModel>(refreshStudioModels_); },
            onboardingBodyGrey, onboardingAccent);
    }
    // Each case above returns, so only a value outside them gets here; an empty widget keeps the
    // result non-null.
    return new QWidget;
}

std::function<void()> WhatsNewView::backAction() {
    const QList<WhatsNewStep> list = steps();
    const qsizetype at = list.indexOf(step_);
    // Empty on the first step (index 0) and for a step not in the list (-1). On the AI step, index
    // 2, the action leads to index 1, the applications.
    if (at <= 0) return {};
    const WhatsNewStep previous = list[at - 1];
    return [this, previous] { goTo(previous); };
}

void WhatsNewView::back() {
    if (auto action = backAction()) action();
}

void WhatsNewView::forward() {
    if (step_ == WhatsNewStep::devtools) {
        // Right acts like the primary button only while Studio is kept. With it off that button
        // ends the tour, and an arrow key must not close the window.
        if (keepStudio_) studioChoice();
        return;
    }
    const QList<WhatsNewStep> list = steps();
    const qsizetype at = list.indexOf(step_);
    if (at >= 0 && at + 1 < list.size()) goTo(list[at + 1]);
}

void WhatsNewView::studioChoice() {
    // Stored before either way out, so the setting already holds when the providers page is built
    // or finish_ runs.
    appState_.setStudioEnabled(keepStudio_);
    AnalyticsClient::shared().capture(
        QStringLiteral("whats_new_studio_choice"),
        {{QStringLiteral("enabled"), keepStudio_ ? QStringLiteral("1") : QStringLiteral("0")}});
    if (keepStudio_) return goTo(WhatsNewStep::aiProviders);
    finish_();
}

void WhatsNewView::refresh() {
    switch (step_) {
    case WhatsNewStep::welcome:
        setPrimary(QStringLiteral("See What's New"), [this] { goTo(WhatsNewStep::applications); });
        break;
    case WhatsNewStep::applications: setPrimary(QStringLiteral("Continue"), [this] { goTo(WhatsNewStep::ai); }); break;
    case WhatsNewStep::ai: setPrimary(QStringLiteral("Continue"), [this] { goTo(WhatsNewStep::devtools); }); break;
    case WhatsNewStep::devtools:
        setPrimary(keepStudio_ ? QStringLiteral("Continue") : QStringLiteral("Start Building"),
                   [this] { studioChoice(); });
        break;
    // No footer button here: the providers page is given its own "Start Building" title and finish
    // action.
    case WhatsNewStep::aiProviders: setPrimary({}, {}); break;
    }
    // On the providers step window-wide arrows would take Left and Right away from the page's own
    // controls; the footer's back action still works.
    const bool arrows = step_ != WhatsNewStep::aiProviders;
    left_->setEnabled(arrows);
    right_->setEnabled(arrows);
    footer()->setOnBack(backAction());
    // Has to follow setPrimary(), which resets the footer to an empty step list. The layers are
    // then placed once more for the footer's new content.
    footer()->setStep(step_, steps());
    placeLayers();
}

}  // namespace plix
