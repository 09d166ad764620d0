#pragma once
// The 2.0 tour: welcome, the Applications window and the Dock, AI in the workflow, the Studio choice and, while
// Studio is kept, the AI providers. The arrow keys move between the steps (not on the providers page, which
// has fields of its own); Return presses the step's button.
#include <QList>
#include <QShortcut>

#include "app/onboarding/pieces/WhatsNewCard.h"
#include "app/base/RequiredFunction.h"
#include "app/onboarding/whatsnew/pages/WhatsNewPageFrame.h"

namespace plix {

class AppState;

enum class WhatsNewStep { welcome, applications, ai, devtools, aiProviders };

// The cards of the applications page (hero first) and of the AI page (main, side top, side bottom, bottom); the
// started illustrations start at `start` (clock seconds).
QList<WhatsNewCard> whatsNewApplicationsCards();
QList<WhatsNewCard> whatsNewAICards(double start);

class WhatsNewView : public WhatsNewPageFrame {
    Q_OBJECT
public:
    // refreshStudioModels: what the providers step asks of the Studio host after a provider change; finish closes
    // the window and opens the Applications window.
    WhatsNewView(WhatsNewStep step, bool keepStudio, AppState& appState, RequiredFunction<void()> refreshStudioModels,
                 RequiredFunction<void()> finish, QWidget* parent = nullptr);

    WhatsNewStep step() const { return step_; }
    bool keepStudio() const { return keepStudio_; }
    void setKeepStudio(bool keep);
    // Five steps while Studio is kept, else four.
    QList<WhatsNewStep> steps() const;
    bool arrowKeysActive() const { return left_->isEnabled(); }

    void goTo(WhatsNewStep step);
    // The footer's back button and the left arrow; nothing on the first step.
    void back();
    // The right arrow.
    void forward();
    // The devtools step's button: applies the choice, then the providers or the Applications window.
    void studioChoice();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makePage(WhatsNewStep step);
    void refresh();
    std::function<void()> backAction();

    WhatsNewStep step_;
    bool keepStudio_;
    AppState& appState_;
    const RequiredFunction<void()> refreshStudioModels_;
    const RequiredFunction<void()> finish_;
    QShortcut* left_;
    QShortcut* right_;
};

}  // namespace plix
