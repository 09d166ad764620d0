#pragma once
// The clone path's set-up stage: a waiting line while the wizard builds the cloned project's plan, then a header
// that says where the project was cloned and which page of the set-up shows, above the set-up form of that page.
// The sheet's buttons move between the pages; the view follows the wizard's page number.
#include <QPointer>
#include <QWidget>

#include "app/newsite/CloneSetup.h"

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace plix {

class CloneSetupForm;
class WizardViewModel;

// The header's second line for the plan on that page of the form.
QString cloneSetupSubtitle(const CloneSetupPlan& plan, int page);

class CloneSetupView : public QWidget {
    Q_OBJECT
public:
    explicit CloneSetupView(WizardViewModel& wizard, QWidget* parent = nullptr);

    bool isWaiting() const;
    QLabel* waitingLabel() const { return waitingText_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    // The form of the current page; none while waiting.
    CloneSetupForm* form() const { return form_; }

private:
    void refresh();

    WizardViewModel& wizard_;
    QPointer<WizardViewModel> alive_;
    QStackedLayout* states_;
    QLabel* waitingText_;
    QLabel* title_;
    QLabel* subtitle_;
    QVBoxLayout* formSlot_;
    QPointer<CloneSetupForm> form_;
    // What the form shows now, so that it is rebuilt only when plan or page change (a plan deleted and another
    // made at its address counts as a change).
    QPointer<CloneSetupPlan> shownPlan_;
    int shownPage_ = -1;
};

}  // namespace plix
