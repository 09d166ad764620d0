/*
 * Shows one of two stacked pages: a centred busy indicator while the wizard has no plan, or a
 * header above the form once it has one. The wizard's plan, page and name signals, and the plan's
 * own change signal, lead to refresh, which reads everything anew from the wizard. It replaces the
 * form only when the plan or page differs from what is shown, then sets the texts and the visible
 * page.
 */
#include "app/newsite/views/CloneSetupView.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/newsite/CloneSetup.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/views/CloneSetupForm.h"
#include "app/newsite/views/WizardStyle.h"
#include "app/services/ServiceConnection.h"

namespace plix {

// The page counts only when the plan has an environment page; without one the same text comes back
// for each page. With one, page 0 reads as step 1 of 2 and other numbers as step 2.
QString cloneSetupSubtitle(const CloneSetupPlan& plan, int page) {
    const QString shownPath = withHomeAbbreviated(plan.sitePath);
    if (!plan.hasEnvironmentPage())
        return QStringLiteral("Cloned to ") + shownPath + QStringLiteral(". Pick what Plix should do next.");
    if (page != 0) return QStringLiteral("Step 2 of 2: database and services.");
    return QStringLiteral("Cloned to ") + shownPath + QStringLiteral(". Step 1 of 2: ") + runtimeName(plan.dialect) +
           QStringLiteral(", dependencies and .env.");
}

CloneSetupView::CloneSetupView(WizardViewModel& wizard, QWidget* parent)
    : QWidget(parent), wizard_(wizard), alive_(&wizard) {
    states_ = new QStackedLayout(this);

    auto* waiting = new QWidget;
    auto* waitingLayout = new QVBoxLayout(waiting);
    waitingLayout->setSpacing(10);
    QProgressBar* spinner = makeBusyIndicator();
    waitingText_ = new QLabel;
    // Plain text, so a site name that looks like markup is shown as it stands.
    waitingText_->setTextFormat(Qt::PlainText);
    makeSecondary(waitingText_);
    waitingLayout->addStretch(1);
    waitingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    waitingLayout->addWidget(waitingText_, 0, Qt::AlignHCenter);
    waitingLayout->addStretch(1);
    states_->addWidget(waiting);

    auto* ready = new QWidget;
    auto* readyLayout = new QVBoxLayout(ready);
    readyLayout->setContentsMargins(0, 0, 0, 0);
    readyLayout->setSpacing(0);
    title_ = new QLabel;
    title_->setTextFormat(Qt::PlainText);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    subtitle_ = new QLabel;
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    makeSecondary(subtitle_);
    readyLayout->addWidget(title_);
    readyLayout->addSpacing(4);
    readyLayout->addWidget(subtitle_);
    readyLayout->addSpacing(6);
    formSlot_ = new QVBoxLayout;
    formSlot_->setContentsMargins(0, 0, 0, 0);
    readyLayout->addLayout(formSlot_, 1);
    states_->addWidget(ready);

    connect(&wizard_, &WizardViewModel::cloneSetupPlanChanged, this, &CloneSetupView::refresh);
    connect(&wizard_, &WizardViewModel::cloneSetupPageChanged, this, &CloneSetupView::refresh);
    connect(&wizard_, &WizardViewModel::nameChanged, this, &CloneSetupView::refresh);
    // The signals report later changes only, so the state the wizard is already in is shown here.
    refresh();
}

// Relies on the waiting page having been added to the stack first, which gives it index 0.
bool CloneSetupView::isWaiting() const { return states_->currentIndex() == 0; }

void CloneSetupView::refresh() {
    // wizard_ is a bare reference and cannot tell whether its object still exists; the QPointer
    // turns null when the wizard is destroyed.
    if (!alive_) return;
    CloneSetupPlan* plan = wizard_.cloneSetupPlan();
    const int page = wizard_.cloneSetupPage();
    waitingText_->setText(QStringLiteral("Inspecting ") + makeSiteSlug(wizard_.name()) + QStringLiteral("…"));
    // The last test covers a plan that was deleted: shownPlan_ has then turned null by itself and
    // equals the null plan, yet its form is still there and must go.
    if (plan != shownPlan_ || (plan && page != shownPage_) || (!plan && form_)) {
        // The plan belongs to the wizard, which may drop it: the old form goes with it.
        delete form_;
        // form_ is a QPointer, so the deletion has nulled it too. The old form's connection to its
        // plan ended with it, as the form was the connection's context.
        shownPlan_ = plan;
        shownPage_ = page;
        if (plan) {
            form_ = new CloneSetupForm(plan, page);
            formSlot_->addWidget(form_);
            form_->show();
            // Its services decide whether there is a second page.
            connect(plan, &CloneSetupPlan::changed, form_, [this] { refresh(); });
        }
    }
    states_->setCurrentIndex(plan ? 1 : 0);
    // Without a plan the header keeps its old texts, which stay hidden behind the waiting page.
    if (!plan) return;
    title_->setText(QStringLiteral("Set up ") + plan->slug);
    subtitle_->setText(cloneSetupSubtitle(*plan, page));
}

}  // namespace plix
