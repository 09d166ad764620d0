/*
 * Keeps one page per step in a stacked widget, building each on its first visit and reusing it
 * afterwards. Every move goes through setStep, which the pages' buttons and callbacks call with
 * the next step. The steps are not walked strictly in enum order: the permissions page goes
 * straight to studio, and the sites-folder page goes straight to setup. Completion is written to
 * the user defaults when the success page is built.
 */
#include "app/onboarding/OnboardingView.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/onboarding/OnboardingSetup.h"
#include "app/onboarding/SitesPathView.h"
#include "app/onboarding/SuccessView.h"
#include "app/php/GoRuntime.h"
#include "app/php/RustRuntime.h"
#include "platform/defaults/UserDefaults.h"
#include "app/onboarding/TessikImport.h"
#include "app/php/views/RuntimeCards.h"
#include "app/settings/SettingsPageComponents.h"

namespace plix {

namespace {

const QColor accent = QColor::fromRgbF(0.976f, 0.2f, 0.169f);

// Only the plain placeholder pages draw this title. The switch has no default, so a compiler that
// checks enum switches can point out a new step without one.
QString titleOf(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::welcome: return QStringLiteral("Welcome to Plix");
        case OnboardingStep::permissions: return QStringLiteral("Permissions");
        case OnboardingStep::sitesPath: return QStringLiteral("Sites Folder");
        case OnboardingStep::studio: return QStringLiteral("Studio");
        case OnboardingStep::setup: return QStringLiteral("Setting Up Plix");
        case OnboardingStep::runtimes: return QStringLiteral("Runtimes");
        case OnboardingStep::aiProviders: return QStringLiteral("AI Providers");
        case OnboardingStep::success: return QStringLiteral("You're All Set");
    }
    return {};
}

}  // namespace

OnboardingView::OnboardingView(OnboardingStep initial, QWidget* parent) : QWidget(parent), step_(initial) {
    setObjectName(QStringLiteral("OnboardingView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);
    // Emits stepChanged before any outside receiver can be connected, so an owner has to read
    // step() for the first page.
    setStep(initial);
}

QWidget* OnboardingView::currentPage() const { return pages_->currentWidget(); }

void OnboardingView::setStep(OnboardingStep step) {
    step_ = step;
    // The lookup inserts a null entry for a step not visited yet. The reference points into the
    // hash, so makePage must not call setStep itself: another insertion could move the entries.
    QWidget*& page = made_[int(step)];
    if (!page) {
        page = makePage(step);
        pages_->addWidget(page);
    }
    pages_->setCurrentWidget(page);
    emit stepChanged(step);
}

void OnboardingView::continueFromPermissions() {
    // A sites path stored earlier is kept; the default fills in only when there is none.
    SitesPathView::applyDefaultSitesPath();
    migrateTessikConfiguration(earlierTessikSetupExists());
    setStep(OnboardingStep::studio);
}

QWidget* OnboardingView::makePage(OnboardingStep step) {
    if (step == OnboardingStep::sitesPath)
        return new SitesPathView([this](OnboardingStep next) { setStep(next); }, earlierTessikSetupExists());
    if (step == OnboardingStep::setup) return new OnboardingSetupView([this] { setStep(OnboardingStep::runtimes); });
    if (step == OnboardingStep::success) {
        // Written while the page is being built, so reaching this step is enough, even if the
        // window is closed right after.
        platform::UserDefaults::standard().set(QStringLiteral("onboarding_completed"), true);
        return new SuccessView(RustRuntime::shared(), GoRuntime::shared());
    }
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(40, 30, 40, 30);
    if (step == OnboardingStep::runtimes) {
        column->addWidget(makeOnboardingRuntimesPage(), 1);
    } else {
        column->addStretch(1);
        auto* title = new QLabel(titleOf(step), page);
        title->setFont(settingsFont(font(), 30, QFont::Bold));
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        column->addStretch(1);
    }
    auto* next = new CustomButton(QStringLiteral("Continue"), accent, page);
    connect(next, &QPushButton::clicked, this, [this, step] {
        switch (step) {
            case OnboardingStep::welcome: return setStep(OnboardingStep::permissions);
            case OnboardingStep::permissions: return continueFromPermissions();
            case OnboardingStep::success: return emit finished();
            // Relies on the enum's order: studio (3) leads to setup (4), runtimes (5) to
            // aiProviders (6), and that to success (7).
            default: return setStep(OnboardingStep(int(step) + 1));
        }
    });
    column->addWidget(next, 0, Qt::AlignCenter);
    return page;
}

}  // namespace plix
