/*
 * Turns the state of the sites model into the one widget that fills the inspector column. Two
 * signals of the model lead to refresh(), which chooses between placeholder, site content and
 * empty state and hands the matching widget to display(), where the swap is made. shown_, shownID_
 * and current_ record what is on screen; refresh() compares them with the model, so a repeated
 * signal does not rebuild the same view. The placeholder carries a timer that tells the model when
 * the opening is finished.
 */
#include "app/sites/inspector/SitesInspectorView.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/SiteInspectorGeneralView.h"
#include "app/sites/views/SitePreviewView.h"
#include "app/sites/views/SiteViewParts.h"
#include "platform/ui/Symbols.h"
#include "app/sites/inspector/Logging.h"

namespace plix {

namespace {

// Cut in the middle, so a long URL or path keeps both its beginning and its last part.
QLabel* oneLine(const QString& text, int pixels, bool secondary, QWidget* parent) {
    auto* label = new ElidedLabel(Qt::ElideMiddle, parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    label->setContent(text, QString(), secondary ? siteColors::secondary(*label) : QColor());
    return label;
}

}  // namespace

SiteInspectorOpeningView::SiteInspectorOpeningView(std::shared_ptr<TessikSite> site, QWidget* parent)
    : QWidget(parent), site_(std::move(site)) {
    setObjectName(QStringLiteral("SiteInspectorOpeningView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    column->addWidget(new StaticSitePreviewPlaceholderView(true, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(oneLine(site_->url(), 12, false, this));
    texts->addWidget(oneLine(site_->path(), 10, true, this));
    column->addLayout(texts);
    column->addStretch();
}

SiteInspectorContentView::SiteInspectorContentView(std::shared_ptr<TessikSite> site, SitesViewModel& viewModel,
                                                   platform::ui::SettingsNavigator& settings,
                                                   DevtoolsOrchestrator& studio, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SiteInspectorContentView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    general_ = new SiteInspectorGeneralView(std::move(site), viewModel, settings, studio, this);
    column->addWidget(general_);
}

SitesInspectorView::SitesInspectorView(SitesViewModel& viewModel, platform::ui::SettingsNavigator& settings,
                                       DevtoolsOrchestrator& studio, std::function<void(bool)> showInspector,
                                       QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      settings_(settings),
      studio_(studio),
      showInspector_(std::move(showInspector)) {
    setObjectName(QStringLiteral("SitesInspector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    connect(&viewModel_, &SitesViewModel::inspectorOpeningChanged, this, &SitesInspectorView::refresh);
    connect(&viewModel_, &SitesViewModel::selectedSiteChanged, this, &SitesInspectorView::refresh);
    // The signals report changes only, so the state the model already has is read once here.
    refresh();
}

// An opening in progress wins over a selection, and a selection over the empty state.
void SitesInspectorView::refresh() {
    if (viewModel_.inspectorOpening()) {
        // The pending site comes first; the selected one stands in when none is pending.
        const std::shared_ptr<TessikSite> site =
            viewModel_.pendingInspectorSite() ? viewModel_.pendingInspectorSite() : viewModel_.selectedSite();
        if (!site) return display(Shown::nothing, {}, nullptr);
        // The placeholder already waits for this site. Making another would restart the wait, and
        // each further signal would put off the end of the opening.
        if (shown_ == Shown::opening && shownID_ == site->id()) return;
        auto* opening = new SiteInspectorOpeningView(site, this);
        // Bound to the placeholder: it goes with it, and a new placeholder starts its own wait.
        auto* wait = new QTimer(opening);
        wait->setSingleShot(true);
        connect(wait, &QTimer::timeout, this, [this, site, opening] {
            // A placeholder on its way out finishes nothing.
            if (current_ == opening) viewModel_.finishInspectorOpening(site, viewModel_.inspectorOpeningGeneration());
        });
        wait->start(openingDelay);
        return display(Shown::opening, site->id(), opening);
    }
    if (const std::shared_ptr<TessikSite>& site = viewModel_.selectedSite()) {
        if (shown_ == Shown::content && shownID_ == site->id()) {
            // The same site, listed anew: the view and its state stay, the sections follow the new record.
            static_cast<SiteInspectorContentView*>(current_)->general()->setSite(site);
            return;
        }
        // Reached for a different site, and also for the same one after its placeholder, since
        // shown_ is then still opening.
        return display(Shown::content, site->id(),
                       new SiteInspectorContentView(site, viewModel_, settings_, studio_, this));
    }
    // display() returns early only when it gets no widget, so this check is what keeps a repeated
    // signal from replacing one empty state with another.
    if (shown_ != Shown::empty) display(Shown::empty, {}, makeEmptyState());
}

// Takes over the widget, or null for a blank column, and retires the one before it. shown and
// widget must belong together: the log below casts the widget by shown, and refresh() later casts
// current_ the same way.
void SitesInspectorView::display(Shown shown, const QString& id, QWidget* widget) {
    if (shown == shown_ && id == shownID_ && !widget) return;
    // No repaint between removing the old widget and adding the new one, so the column does not
    // flicker.
    setUpdatesEnabled(false);
    if (current_) {
        // Hidden at once but deleted later: the call may come from the placeholder's own timer by
        // way of the model's signals, and that timer is a child of the widget being replaced.
        current_->hide();
        current_->deleteLater();
    }
    current_ = widget;
    shown_ = shown;
    shownID_ = id;
    if (widget) layout()->addWidget(widget);
    setUpdatesEnabled(true);
    if (shown == Shown::opening || shown == Shown::content) {
        const auto& site = shown == Shown::opening ? static_cast<SiteInspectorOpeningView*>(widget)->site()
                                                   : static_cast<SiteInspectorContentView*>(widget)->general()->site();
        qCInfo(lcSitesInspector).noquote()
            << QStringLiteral("[window] Inspector ") +
                   (shown == Shown::opening ? QStringLiteral("opening: ") : QStringLiteral("shown: ")) + site->url();
    }
}

// The stretches above and below keep the symbol and the two lines in the middle of the column's
// height. Built anew for each showing, because display() deletes the widget it replaces.
QWidget* SitesInspectorView::makeEmptyState() {
    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("InspectorEmptyState"));
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(10);
    column->addStretch();
    auto* symbol =
        symbolLabel(QStringLiteral("rectangle.grid.1x2"), 28, siteColors::secondary(*empty), QString(), empty);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Select an application"), empty);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* caption = new QLabel(QStringLiteral("Choose an application to view its overview."), empty);
    QFont small = caption->font();
    small.setPixelSize(10);
    caption->setFont(small);
    QPalette pal = caption->palette();
    pal.setColor(QPalette::WindowText, siteColors::secondary(*caption));
    caption->setPalette(pal);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    column->addStretch();
    return empty;
}

}  // namespace plix
