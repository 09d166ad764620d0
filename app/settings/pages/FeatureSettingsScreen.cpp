/*
 * Shows the Features pane, with an overview of link rows and a separate page for each destination.
 * A click on a row does not switch the page itself: it hands a location to the navigation history,
 * and the screen changes pages when FeatureSettingsRouter signals a new destination. The list in
 * featureSettingsDestinations feeds both the rows and the page titles. Pages are built on the
 * first visit and then kept in the stack.
 */
#include "app/settings/pages/FeatureSettingsScreen.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/dumps/views/DumpSettingsScreen.h"
#include "app/foundation/AppState.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/settings/SettingsClock.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsRouters.h"
#include "app/settings/pages/DebugSettingsScreen.h"
#include "app/settings/pages/MailSettingsScreen.h"
#include "app/settings/pages/SettingsLinkRow.h"
#include "app/settings/pages/SettingsPageParts.h"

namespace plix {

namespace {

// The third field names the page. Left empty, as in the overview's showEvent, the location stands
// for the overview.
SettingsNavigationLocation locationOf(FeatureSettingsPage page) { return {featurePagesPane, {}, page, {}}; }

// The card behind the rows: a translucent white fill and outline, and a soft shadow below.
class FeatureCardChrome : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        // A window colour in the lower half of the 0 to 255 lightness range counts as dark and
        // selects the other set of opacities.
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Leaves 13 points free at the bottom: 12 for the lowered shadow and 1 for the outline. In
        // a widget 100 points high the card reaches from 1 to 87.
        const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -13);
        // The 18-point shadow as a few widening rings, 12 points down.
        for (int ring = 6; ring >= 1; --ring) {
            // Each ring gets a sixth of the shadow's opacity, 9 of 255 when dark and 2 when light.
            // The rings overlap, so the shadow is strongest under the card and fades outward,
            // where fewer of them cover a point.
            QColor shadow(0, 0, 0, int((dark ? 0.22 : 0.05) * 255 / 6));
            painter.setPen(Qt::NoPen);
            painter.setBrush(shadow);
            // The radius grows with the ring, so the corners of all rings stay concentric.
            painter.drawRoundedRect(card.translated(0, 12).adjusted(-ring, -ring, ring, ring), 12 + ring, 12 + ring);
        }
        // Painted after the shadow so that it lies on top; being translucent, it lets some of the
        // shadow through.
        painter.setBrush(QColor(255, 255, 255, int((dark ? 0.11 : 0.78) * 255)));
        painter.setPen(QPen(QColor(255, 255, 255, int((dark ? 0.16 : 0.70) * 255)), 1));
        painter.drawRoundedRect(card, 12, 12);
    }
};

}  // namespace

// Built once and shared by reference. The order is that of the rows, and the debugger has to stay
// last because the overview leaves out the divider after it. Each page the router can name needs
// an entry, since followRouter uses the one it finds without a check.
const QList<FeatureSettingsDestinationInfo>& featureSettingsDestinations() {
    static const QList<FeatureSettingsDestinationInfo> all{
        {FeatureSettingsPage::mail, QStringLiteral("mail"), QStringLiteral("Mail"),
         QStringLiteral("Configure local email capture and open the mail preview."), QStringLiteral("envelope")},
        {FeatureSettingsPage::insights, QStringLiteral("dumps"), QStringLiteral("Insights"),
         QStringLiteral("Find the runtime context switch and open the ") + QStringLiteral("Insights") +
             QStringLiteral(" window."),
         QStringLiteral("sparkles.rectangle.stack")},
        {FeatureSettingsPage::debugger, QStringLiteral("debugger"), QStringLiteral("Debugger"),
         QStringLiteral("Configure Xdebug detection and profiler cleanup."), QStringLiteral("ladybug")},
    };
    return all;
}

// Compares the raw value exactly, not the title: "dumps" gives the Insights page, while "insights"
// or "Mail" gives nothing.
std::optional<FeatureSettingsPage> featureSettingsDestination(const QString& rawValue) {
    for (const auto& info : featureSettingsDestinations())
        if (info.rawValue == rawValue) return info.page;
    return std::nullopt;
}

void openFeatureDestination(FeatureSettingsPage page) {
    SettingsNavigationHistory& history = SettingsNavigationHistory::shared();
    const SettingsNavigationLocation location = locationOf(page);
    // Skipped when the history already stands at this location, so repeated clicks add no
    // duplicate step. The location is applied in either case, which brings the page up even if the
    // history did not move.
    if (history.current() != location) history.navigate(location);
    history.apply(location);
}

FeatureSettingsOverview::FeatureSettingsOverview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FeatureSettingsOverview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(23, 10, 0, 0);
    bar->addWidget(new SettingsHistoryControl(SettingsNavigationHistory::shared(), this));
    bar->addStretch(1);
    layout->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(42, 22, 42, 22);
    column->setSpacing(22);
    auto* card = new FeatureCardChrome(body);
    card->setMaximumWidth(680);
    auto* rows = new QVBoxLayout(card);
    // The extra 12 at the bottom keeps the rows clear of the strip that the card's painting
    // reserves for its shadow.
    rows->setContentsMargins(18, 8, 18, 8 + 12);
    rows->setSpacing(0);
    const QColor red = QColor::fromRgbF(0.976f, 0.2f, 0.169f);
    for (const auto& info : featureSettingsDestinations()) {
        auto* row =
            new SettingsLinkRow(info.icon, red, info.title, info.subtitle, QStringLiteral("chevron.right"), 10, card);
        row->setObjectName(QStringLiteral("FeatureRow-") + info.rawValue);
        const FeatureSettingsPage page = info.page;
        connect(row, &QAbstractButton::clicked, this, [page] { openFeatureDestination(page); });
        rows->addWidget(row);
        const bool divider = info.rawValue != QStringLiteral("debugger");
        // The key is the row's index, as the row is appended one line later: 0 and 1 map to true,
        // 2 to false.
        dividers_.insert(int(rows_.size()), divider);
        rows_ << row;
        if (divider) {
            auto* line = new QHBoxLayout;
            line->setContentsMargins(4, 0, 0, 0);
            line->addWidget(new SettingsDivider(card));
            rows->addLayout(line);
        }
    }
    column->addWidget(card, 0, Qt::AlignHCenter | Qt::AlignTop);
    // Together with the maximum set above, the card's width stays between 560 and 680 points,
    // centred in the scroll area.
    card->setMinimumWidth(560);
    column->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
}

void FeatureSettingsOverview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    SettingsNavigationHistory::shared().setInitialLocation({featurePagesPane, {}, {}, {}});
}

// Creates a new widget without a parent at each call; the caller has to place it in a layout or
// otherwise take ownership.
QWidget* featureSettingsContent(FeatureSettingsPage page, platform::ui::SettingsNavigator& settings) {
    switch (page) {
    case FeatureSettingsPage::mail:
        return new MailSettingsContent(ServicesManager::shared(), SettingsClock::system(), differentiateWithoutColor());
    case FeatureSettingsPage::insights: return new DumpSettingsContent(settings);
    case FeatureSettingsPage::debugger: return new DebugSettingsContent(AppState::shared(), profilerDataFolder());
    }
    return nullptr;
}

// An empty factory is replaced by featureSettingsContent; one passed in supplies the page contents
// instead. The default captures the navigator by reference, so the navigator must outlive the
// screen.
FeatureSettingsScreen::FeatureSettingsScreen(platform::ui::SettingsNavigator& settings, ContentFactory content,
                                             QWidget* parent)
    : QWidget(parent), content_(content ? std::move(content) : ContentFactory([&settings](FeatureSettingsPage page) {
          return featureSettingsContent(page, settings);
      })) {
    setObjectName(QStringLiteral("FeatureSettingsScreen"));
    setMinimumWidth(900);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);
    overview_ = new FeatureSettingsOverview;
    // Beside the window's sidebar, like every other page.
    overviewPage_ = new SettingsPageViewWithoutPadding({overview_}, nullptr, featurePagesPane);
    pages_->addWidget(overviewPage_);
    connect(&FeatureSettingsRouter::shared(), &SettingsRouterSignals::destinationChanged, this,
            &FeatureSettingsScreen::followRouter);
    // Called once by hand, since a destination chosen before the screen existed sends no further
    // signal.
    followRouter();
}

QWidget* FeatureSettingsScreen::currentPage() const { return pages_->currentWidget(); }

// Brings the stack in line with the router. No destination means the overview; otherwise the page
// is taken from made_ or built there first.
void FeatureSettingsScreen::followRouter() {
    const auto destination = FeatureSettingsRouter::shared().destination();
    if (!destination) {
        pages_->setCurrentWidget(overviewPage_);
        return;
    }
    // A reference to the slot, so that the assignment further down also stores the page for later
    // visits. A kept page retains its state while others are shown.
    QWidget*& page = made_[int(*destination)];
    if (!page) {
        const auto& all = featureSettingsDestinations();
        const auto info = std::find_if(all.begin(), all.end(), [&](const auto& i) { return i.page == *destination; });
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(content_(*destination));
        page = new SettingsPageView({holder}, nullptr, info->title, featurePagesPane, locationOf(*destination));
        page->setObjectName(QStringLiteral("FeaturePage-") + info->rawValue);
        // The page must be in the stack before it can be made the current one below.
        pages_->addWidget(page);
    }
    pages_->setCurrentWidget(page);
}

// Title and icon are set over those of the known pane. The navigator is captured by reference and
// used when the content is built, so it must still exist then.
SettingsPane makeFeatureSettingsPane(platform::ui::SettingsNavigator& settings) {
    SettingsPane pane = knownSettingsPane(featurePagesPane);
    pane.title = QStringLiteral("Features");
    pane.icon = QStringLiteral("star.fill");
    pane.accessibilityText = QStringLiteral("Features");
    pane.content = [&settings] { return new FeatureSettingsScreen(settings); };
    return pane;
}

}  // namespace plix
