#pragma once
// The first-run onboarding window's content: one page per step. The sites-folder page and the runtimes page are
// this build's own; the other steps show their title and a Continue that moves on, until their pages are built.
#include <QHash>
#include <QWidget>

#include "app/onboarding/OnboardingStep.h"

class QStackedWidget;

namespace plix {

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingView(OnboardingStep initial = OnboardingStep::sitesPath, QWidget* parent = nullptr);
    OnboardingStep step() const { return step_; }
    void setStep(OnboardingStep step);
    // The page of the step shown now.
    QWidget* currentPage() const;
    // Continue on the permissions page: the default sites folder and any earlier site-tool set-up, then onwards.
    void continueFromPermissions();

signals:
    void stepChanged(OnboardingStep step);
    // The last page's Continue.
    void finished();

private:
    QWidget* makePage(OnboardingStep step);

    OnboardingStep step_;
    QStackedWidget* pages_;
    QHash<int, QWidget*> made_;
};

}  // namespace plix
