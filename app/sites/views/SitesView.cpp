/*
 * Puts a stack of two pages, dashboard and browser, beside the inspector column, and lets the view
 * model decide what shows: its path and visibility signals both run one function that sets the
 * page and the column. Removal goes through a flag on the view model. Raising the flag queues
 * confirmRemoval, which builds the texts, asks through presentConfirmation, lowers the flag and
 * only then starts the unlink or delete. The views hold no copy of this state, so a change made
 * anywhere in the view model reaches them by signal.
 */
#include "app/sites/views/SitesView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/views/ApplicationsDashboardView.h"
#include "app/sites/views/SiteRowButtons.h"
#include "app/sites/views/SiteViewParts.h"
#include "app/sites/views/SitesBrowserView.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

// --- Inspector column ------------------------------------------------------------------------------------------

namespace {

// The trailing column: 450 points wide when the window has the room, never below 320 nor above 480.
class InspectorColumn : public QWidget {
public:
    explicit InspectorColumn(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("InspectorColumn"));
        setMinimumWidth(320);
        setMaximumWidth(480);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // The layout starts from this width and may shrink or grow it within the limits set above; the
    // content beside it has the stretch, so spare width goes there first.
    QSize sizeHint() const override { return {450, QWidget::sizeHint().height()}; }
};

}  // namespace

// --- Frame ---------------------------------------------------------------------------------------------------

SiteRemovalConfirmation siteRemovalConfirmation(const TessikSite* selected) {
    // With nothing selected the destructive label stays empty, which presentConfirmation and
    // confirmRemoval both read as "nothing to carry out".
    if (!selected) return {QStringLiteral("No Site Selected"), {}, {}, false};
    // The message is shown as rich text, so names and paths are escaped; a directory called "a<b"
    // would otherwise be read as markup.
    const QString name = selected->site().toHtmlEscaped();
    // A linked site loses only its link, so the text names the link's target and unlink is true;
    // confirmRemoval picks the action by that flag, not by the title.
    if (selected->isLinked()) {
        return {QStringLiteral("Unlink Site"),
                QStringLiteral("Do you want to unlink the site <b>") + name + QStringLiteral("</b>?<br><br>") +
                    QStringLiteral("This ONLY removes the symbolic link, but keeps the directory \"") +
                    selected->linkedPath().value_or(QString()).toHtmlEscaped() +
                    QStringLiteral("\" including all files on your file system."),
                QStringLiteral("Unlink"), true};
    }
    return {QStringLiteral("Delete Site"),
            QStringLiteral("Do you want to delete the site <b>") + name + QStringLiteral("</b>?<br><br>") +
                QStringLiteral("This removes the directory \"") + selected->path().toHtmlEscaped() +
                QStringLiteral("\" including all files from your file system, as well as the custom Plix configuration "
                               "for this site.<br><br>This action cannot be undone."),
            QStringLiteral("Delete"), false};
}

SitesView::SitesView(SitesViewModel& viewModel, AppState& appState, AgentActivityStore& agents,
                     platform::UserDefaults& defaults, const SiteInspectorMaker& makeInspector,
                     const WizardViewMaker& makeWizardView, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("SitesView"));
    // Made before the two pages, since both are handed a reference to it.
    browserModel_ =
        std::make_unique<SitesBrowserModel>(SitesBrowserModel::Environment{viewModel, appState, agents, defaults});
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* holder = new QWidget(this);
    content_ = new QStackedLayout(holder);
    dashboard_ =
        new ApplicationsDashboardView(viewModel, appState, agents, *browserModel_, defaults, makeWizardView, 6, holder);
    // Its long folder lines and recent sites may clip; they must not hold the window wide or tall.
    dashboard_->setMinimumSize(1, 1);
    browser_ = new SitesBrowserView(*browserModel_, holder);
    content_->addWidget(dashboard_);
    content_->addWidget(browser_);
    row->addWidget(holder, 1);
    inspector_ = new InspectorColumn(this);
    inspector_->setAutoFillBackground(true);
    // The maker may return null, which leaves the column empty. The callback captures the view
    // model and not this view, so the view model has to outlive whatever keeps the callback.
    if (QWidget* made = makeInspector(
            viewModel, [&viewModel](bool on) { viewModel.setInspectorVisible(on); }, inspector_))
        inspector_->layout()->addWidget(made);
    row->addWidget(inspector_);

    auto follow = [this] {
        content_->setCurrentWidget(viewModel_.navigationPath().isEmpty() ? dashboard_
                                                                         : static_cast<QWidget*>(browser_));
        inspector_->setVisible(viewModel_.inspectorVisible());
    };
    connect(&viewModel, &SitesViewModel::navigationPathChanged, this, follow);
    connect(&viewModel, &SitesViewModel::inspectorVisibleChanged, this, follow);
    // The signals report changes only, so the starting state is applied by hand.
    follow();
    connect(&viewModel, &SitesViewModel::showingDeleteConfirmationChanged, this, [this](bool on) {
        // The dialog runs its own event loop. Waiting for the next turn lets the setter that
        // raised the flag return first, and the call is dropped if this view is gone by then.
        if (on) QTimer::singleShot(0, this, &SitesView::confirmRemoval);
    });
    presentConfirmation = [this](const SiteRemovalConfirmation& c) {
        QMessageBox box(QMessageBox::Warning, c.title, c.message, QMessageBox::NoButton, this);
        box.setTextFormat(Qt::RichText);
        if (c.destructive.isEmpty()) {
            box.addButton(QMessageBox::Ok);
            box.exec();
            return false;
        }
        QPushButton* destructive = box.addButton(c.destructive, QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        // Escape or closing the box counts as Cancel, so only a click on the destructive button
        // gives true.
        return box.clickedButton() == destructive;
    };
}

// Defined here because the header only forward-declares SitesBrowserModel, and unique_ptr needs
// the whole type to delete it.
SitesView::~SitesView() = default;

void SitesView::confirmRemoval() {
    // The flag may have been lowered between the signal and this queued call; then no dialog
    // appears.
    if (!viewModel_.showingDeleteConfirmation()) return;
    const auto selected = viewModel_.selectedSite();
    const SiteRemovalConfirmation confirmation = siteRemovalConfirmation(selected.get());
    const bool confirmed = presentConfirmation(confirmation);
    // Lowered whatever the answer, so that the next request is a change again and raises the
    // signal.
    viewModel_.setShowingDeleteConfirmation(false);
    // The second test holds even if a replaced presentConfirmation answers true for "No Site
    // Selected".
    if (!confirmed || confirmation.destructive.isEmpty()) return;
    // The actions run the site tool off the main thread and reload when done.
    if (confirmation.unlink) {
        viewModel_.unlinkSelectedSite();
    } else {
        viewModel_.deleteSelectedSite();
    }
}

void SitesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] { viewModel_.reloadSites(!viewModel_.parkedSites().isEmpty(), false); });
}

void SitesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising the window; the search
    // text survives that.
    if (!event->spontaneous()) viewModel_.setSearchText(QString());
}

}  // namespace plix
