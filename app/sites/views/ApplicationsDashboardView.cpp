/*
 * Builds the dashboard page by reducing the models to one DashboardContent value and creating
 * widgets from it. refresh() compares the new value with the last one and then replaces the page,
 * refills only the sections, or leaves the cards alone. Model signals about sites, groups,
 * loading, Studio or display mode go through scheduleRefresh(), while selection, highlight and
 * agent signals only restyle existing cards through refreshCards(). Cards report clicks through
 * the callbacks makeSection() hands them, which lead back to the view model or the default
 * browser. Raw widget pointers such as pendingCard_ and scroll_ belong to the current page, so
 * they are reset whenever that page or its sections are torn down.
 */
#include "app/sites/views/ApplicationsDashboardView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/sites/TessikSite.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/previews/SiteBadges.h"
#include "app/sites/views/AdaptiveSiteGridLayout.h"
#include "app/sites/views/DashboardComposer.h"
#include "app/sites/views/LinkedSitesFlyoutView.h"
#include "app/sites/views/MeshGradientBackground.h"
#include "app/sites/views/SitePreviewView.h"
#include "app/sites/views/SiteRowButtons.h"
#include "app/sites/views/SiteGroupSheets.h"
#include "app/sites/views/SiteViewParts.h"
#include "app/sites/views/SitesBrowserMenus.h"
#include "app/sites/views/SitesBrowserView.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

// --- What is shown -----------------------------------------------------------------------------------------------

DashboardContent dashboardContent(SitesViewModel& viewModel, const AppState& appState, const QString& displayModeRaw,
                                  int recentLimit) {
    DashboardContent content;
    content.pendingBuild = viewModel.pendingBuild();
    QSet<QString> pendingHosts;
    if (content.pendingBuild) pendingHosts.insert(content.pendingBuild->host);
    const auto& parked = viewModel.parkedSites();
    content.hasApplications = !parked.isEmpty() || content.pendingBuild.has_value();
    // An empty dashboard uses the card layout even when the stored mode is "list", because only
    // that layout has room for the empty state.
    content.listLayout = displayModeRaw == QLatin1String("list") && content.hasApplications;
    const QStringList favoritePaths = appState.customSiteGroups().value(QStringLiteral("Favorites"));
    // The set only answers membership. Favorites therefore come out in the order of parkedSites,
    // not in the order of the stored group, and a stored path without a parked site adds nothing.
    const QSet<QString> favorites(favoritePaths.cbegin(), favoritePaths.cend());
    for (const auto& site : parked)
        if (favorites.contains(site->path()) && !pendingHosts.contains(site->site())) content.favorites << site;
    // One more asked for per pending host, so that leaving its site out still gives the full count.
    for (const auto& site : viewModel.recentSites(recentLimit + int(pendingHosts.size()))) {
        if (pendingHosts.contains(site->site())) continue;
        // Cuts off the spare when the pending host was not among the recent sites. With a limit of
        // 6 and one pending host, 7 sites are asked for; if none of them is the pending one, the
        // seventh stops here.
        if (content.recent.size() == recentLimit) break;
        content.recent << site;
    }
    // The exact opposite of hasApplications, so the empty state and the Recent Applications
    // section cannot both apply.
    content.showsEmptyState = parked.isEmpty() && !content.pendingBuild;
    return content;
}

QString dashboardDisplayURL(const TessikSite& site) {
    QString url = site.url();
    url.remove(QStringLiteral("http://"));
    url.remove(QStringLiteral("https://"));
    return url;
}

std::optional<QUrl> dashboardOpenURL(const TessikSite& site, bool studioEnabled) {
    return SitesBrowserModel::openURL(site, studioEnabled, QStringLiteral("applications"));
}

void openDashboardSite(const TessikSite& site, bool studioEnabled) {
    const auto url = dashboardOpenURL(site, studioEnabled);
    if (!url) return;
    QDesktopServices::openUrl(*url);
    // Counted once an address exists. The result of openUrl is not looked at, so this counts
    // clicks rather than pages that opened.
    AnalyticsClient::shared().capture(QStringLiteral("general_site_click"),
                                      {{QStringLiteral("button"), QStringLiteral("URL")}});
}

QString dashboardEmptyMessage(bool studioEnabled) {
    return studioEnabled ? QStringLiteral(
                               "Describe your first app above and Plix builds it for you — or clone or link an "
                               "existing project.")
                         : QStringLiteral("Create your first app above, or clone or link an existing project.");
}

namespace {

QFont sized(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // QLabel draws its text with the WindowText role. The label's own palette is copied and only
    // that role changed, so the other colours stay as inherited.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, siteColors::secondary(*label));
    label->setPalette(pal);
    return label;
}

// The pending card's way in: from 85 % of its size and transparent to all of it.
class ScaleFadeEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    void setProgress(double progress) {
        progress_ = progress;
        update();
    }

protected:
    void draw(QPainter* painter) override {
        // At full progress the card is drawn directly, without the detour through a pixmap that
        // would be resampled.
        if (progress_ >= 1) return drawSource(painter);
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset);
        // Size and opacity share one progress value: at 0.5 the card has 0.925 of its size and
        // half its opacity.
        const double scale = 0.85 + 0.15 * progress_;
        // A pixmap reports its size in device pixels, while the painter works in logical ones. At
        // a ratio of 2, a pixmap 400 pixels wide stands for 200 units; without the division the
        // centre would be off on dense screens.
        const QSizeF size = QSizeF(source.size()) / source.devicePixelRatio();
        const QPointF centre = QPointF(offset) + QPointF(size.width() / 2, size.height() / 2);
        painter->save();
        // Multiplied rather than set, so an opacity the painter already carries still counts.
        painter->setOpacity(painter->opacity() * progress_);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the card's centre before scaling, and the pixmap is drawn from minus
        // half its size. The card thus grows evenly from its middle instead of from its top left
        // corner.
        painter->translate(centre);
        painter->scale(scale, scale);
        painter->drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), source);
        painter->restore();
    }

private:
    // Zero leaves the card invisible from the moment the effect is attached until the animation
    // delivers its first value.
    double progress_ = 0;
};

}  // namespace

// --- Card --------------------------------------------------------------------------------------------------------

DashboardSiteCardView::DashboardSiteCardView(std::shared_ptr<TessikSite> site, SitesBrowserModel& browser,
                                             AgentActivityStore& agents, Actions actions, QWidget* parent)
    : QWidget(parent), site_(std::move(site)), browser_(browser), agents_(agents), actions_(std::move(actions)) {
    setObjectName(site_->id());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(10);
    hero_ = new HeroSitePreview(site_, 12, 16.0 / 9.0, this);
    hero_->setToolTip(QStringLiteral("Show inspector"));
    hero_->setCursor(Qt::PointingHandCursor);
    // Clicks on the picture are handled in eventFilter() below, so the card decides what they mean
    // without the preview knowing about it.
    hero_->installEventFilter(this);
    column->addWidget(hero_);
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    title_ = new ElidedLabel(Qt::ElideRight, this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(sized(font(), 14, QFont::DemiBold));
    title_->setContent(displayURL(), QString());
    line->addWidget(title_, 1);
    line->addSpacing(8);
    open_ = new SiteOpenButton(
        displayURL(),
        [this] {
            // An action may be left empty, and calling an empty std::function throws.
            if (actions_.openSite) actions_.openSite(site_);
        },
        this);
    line->addWidget(open_);
    column->addLayout(line);
    if (const int linked = int(site_->links().size()); linked > 0) {
        countButton_ = new LinkedSitesCountButton(
            linked, false, [this] { openLinkedSites(); }, this);
        // The button lies over the picture and is in no layout, so it has to be given its size
        // here; placeOverlays() only moves it.
        countButton_->resize(countButton_->sizeHint());
    }
    // Picks up the present state, since the dashboard's signals only report later changes. The
    // picture has not been laid out yet at this point; the first resize puts the overlays in their
    // final place.
    refreshState();
}

QString DashboardSiteCardView::displayURL() const { return dashboardDisplayURL(*site_); }

// Can be called as often as wanted: it repaints only when selection or highlight really changed,
// and creates or removes the badge only when the agent state flips. Selection is matched by id,
// the highlight by site name.
void DashboardSiteCardView::refreshState() {
    const auto& vm = browser_.viewModel();
    const bool selected = vm.selectedSite() && vm.selectedSite()->id() == site_->id();
    const bool highlighted = vm.highlightedSiteName() && *vm.highlightedSiteName() == site_->site();
    if (selected != selected_ || highlighted != highlighted_) {
        selected_ = selected;
        highlighted_ = highlighted;
        update();
    }
    const bool agent = agents_.busySites().contains(siteName(site_->site()));
    if (agent && !agentBadge_) {
        // The badge's existence is itself the state: isAgentRunning() only tests the pointer. That
        // is why deleting it below must go together with setting the pointer to null.
        agentBadge_ = new AgentActivityBadge(true, this);
        placeOverlays();
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        agentBadge_->show();
    } else if (!agent && agentBadge_) {
        delete agentBadge_;
        agentBadge_ = nullptr;
    }
}

void DashboardSiteCardView::placeOverlays() {
    const QRect box = hero_->geometry();
    if (agentBadge_) {
        // QRect::right() is one less than left plus width, hence the + 1. With the picture at x 8
        // and 200 wide, right() is 207 and a badge 40 wide moves to 160, ending 8 short of the
        // edge at 208.
        agentBadge_->move(box.right() + 1 - agentBadge_->width() - 8, box.top() + 8);
        agentBadge_->raise();
    }
    if (countButton_) {
        countButton_->move(box.left() + 8, box.top() + 8);
        countButton_->raise();
    }
}

// The overlays follow the picture, whose place and size come from the column layout, so they are
// moved again after every resize.
void DashboardSiteCardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

// Returning true consumes the event, false passes it on to the preview. Only left presses and
// double clicks inside the rounded picture are consumed; other buttons and the cut-off corners go
// through.
bool DashboardSiteCardView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != hero_) return QWidget::eventFilter(watched, event);
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    QPainterPath shape;
    // Uses the same radius of 12 the preview was created with, in the preview's own coordinates,
    // which are also those of the mouse position.
    shape.addRoundedRect(QRectF(hero_->contentRect()), 12, 12);
    if (mouse->button() != Qt::LeftButton || !shape.contains(mouse->position())) return false;
    // The first click of a double click inspects too: both gestures are recognised together.
    if (type == QEvent::MouseButtonPress) {
        if (actions_.inspectSite) actions_.inspectSite(site_);
    } else {
        // Qt sends a double click event in place of the second press, so a double click inspects
        // once and then opens the browser once. It does not go through actions_.openSite, which
        // serves the open button.
        openSiteInBrowser(*site_);
    }
    return true;
}

void DashboardSiteCardView::openLinkedSites() {
    if (actions_.inspectSite) actions_.inspectSite(site_);
    // The inspector is brought up even if the popover is already open, but no second popover is
    // made. The QPointer turns null once the frame is destroyed, and the next call can then open a
    // new one.
    if (popover_) return;
    const QRect box = hero_->geometry();
    popover_ =
        openLinkedSitesPopover(*this, browser_, site_->links(), countButton_, QPoint(box.center().x(), box.bottom()));
}

// Draws nothing for a plain card. Tint and glow are independent, so a card that is both selected
// and highlighted gets both, with the glow on top.
void DashboardSiteCardView::paintEvent(QPaintEvent*) {
    if (!selected_ && !highlighted_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    QColor accent = siteColors::accent(*this);
    if (selected_) {
        QColor tint = accent;
        tint.setAlphaF(0.04f);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(box, 16, 16);
    }
    if (highlighted_) {
        p.setBrush(Qt::NoBrush);
        // Imitates a blur with four strokes 6, 5, 4 and 3 wide, each at an alpha of 0.0875. Where
        // all four overlap they add up to about 0.31, and towards the outside fewer of them cover,
        // so the glow fades.
        for (int i = 4; i >= 1; --i) {
            QColor glow = accent;
            glow.setAlphaF(float(0.35 / 4));
            p.setPen(QPen(glow, 2 + i));
            p.drawRoundedRect(box, 16, 16);
        }
        QColor line = accent;
        line.setAlphaF(0.6f);
        p.setPen(QPen(line, 2));
        p.drawRoundedRect(box, 16, 16);
    }
}

// --- Dashboard ---------------------------------------------------------------------------------------------------

ApplicationsDashboardView::ApplicationsDashboardView(SitesViewModel& viewModel, AppState& appState,
                                                     AgentActivityStore& agents, SitesBrowserModel& browser,
                                                     platform::UserDefaults& defaults, WizardViewMaker makeWizardView,
                                                     int recentLimit, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      appState_(appState),
      agents_(agents),
      browserModel_(browser),
      defaults_(defaults),
      makeWizardView_(std::move(makeWizardView)),
      recentLimit_(recentLimit) {
    setObjectName(QStringLiteral("ApplicationsDashboard"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    // Signals from here to displayModeChanged can alter which widgets are needed, so they lead to
    // a refresh. The three after them only change how existing cards look and go to
    // refreshCards().
    for (auto signal : {&SitesViewModel::parkedSitesChanged, &SitesViewModel::pendingBuildChanged})
        connect(&viewModel, signal, this, &ApplicationsDashboardView::scheduleRefresh);
    connect(&viewModel, &SitesViewModel::loadingChanged, this, &ApplicationsDashboardView::scheduleRefresh);
    connect(&appState, &AppState::customSiteGroupsChanged, this, &ApplicationsDashboardView::scheduleRefresh);
    connect(&appState, &AppState::studioEnabledChanged, this, &ApplicationsDashboardView::scheduleRefresh);
    connect(&browser, &SitesBrowserModel::displayModeChanged, this, &ApplicationsDashboardView::scheduleRefresh);
    connect(&viewModel, &SitesViewModel::selectedSiteChanged, this, &ApplicationsDashboardView::refreshCards);
    connect(&viewModel, &SitesViewModel::highlightedSiteNameChanged, this, &ApplicationsDashboardView::refreshCards);
    connect(&agents, &AgentActivityStore::busySitesChanged, this, &ApplicationsDashboardView::refreshCards);
    connect(&viewModel, &SitesViewModel::composerFocusRequestChanged, this, &ApplicationsDashboardView::scrollToTop);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) freshenRecentOrder();
    });
    // Called directly rather than scheduled, so the page and the composer slot exist when the
    // constructor returns.
    refresh();
}

ApplicationsDashboardView::~ApplicationsDashboardView() = default;

// Merges a burst of changes into one refresh: if three signals arrive before control returns to
// the event loop, only the first starts a timer. A direct refresh() in between clears the flag,
// and the waiting timer then does nothing.
void ApplicationsDashboardView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (refreshPending_) refresh();
    });
}

void ApplicationsDashboardView::freshenRecentOrder() {
    // Has to come before refresh(), which reads the recent sites while working out the content.
    viewModel_.clearRecentSites();
    refresh();
}

void ApplicationsDashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; only shows made by the application itself re-sort here.
    if (!event->spontaneous()) freshenRecentOrder();
}

void ApplicationsDashboardView::refresh() {
    refreshPending_ = false;
    const QString mode = defaults_.string(QStringLiteral("sites_display_mode")).value_or(QStringLiteral("grid"));
    // Kept to find out what changed, and below to tell whether the pending build is new.
    const DashboardContent before = content_;
    content_ = dashboardContent(viewModel_, appState_, mode, recentLimit_);
    // A new page is built the first time and when switching between cards and list. Otherwise the
    // page stays, and with it the composer slot and the scroll position's owner.
    if (!built_ || content_.listLayout != listLayout_) {
        built_ = true;
        listLayout_ = content_.listLayout;
        if (page_) {
            stack_->removeWidget(page_);
            // Deletion waits for the event loop, so the page is taken out of the stack first. The
            // pointers reset below refer to its children; slot_ is not among them because both
            // build functions assign a new one.
            page_->deleteLater();
        }
        favoriteCards_.clear();
        recentCards_.clear();
        pendingCard_ = nullptr;
        emptyMessage_ = nullptr;
        browserView_ = nullptr;
        scroll_ = nullptr;
        sections_ = nullptr;
        listLayout_ ? buildListLayout() : buildCardLayout();
        stack_->addWidget(page_);
        stack_->setCurrentWidget(page_);
    } else if (!listLayout_ && (content_ != before || viewModel_.loading() != filledWhileLoading_ ||
                                appState_.studioEnabled() != filledWithStudio_)) {
        // Only a change rebuilds the cards: a show or an activation with the same sites keeps them and their pictures.
        fillSections();
    }
    // The pending card's way in.
    if (pendingCard_ && !before.pendingBuild) {
        // Runs only when the content before had no pending build. Rebuilding the card for other
        // reasons, or switching layout during a build, does not replay it.
        auto* effect = new ScaleFadeEffect(pendingCard_);
        pendingCard_->setGraphicsEffect(effect);
        auto* animation = new DashboardAnimation(DashboardAnimation::Curve::easeInOut, 250, pendingCard_);
        connect(animation, &DashboardAnimation::valueChanged, pendingCard_,
                [effect](double v) { effect->setProgress(v); });
        // The card is captured by value because pendingCard_ may point to a different card, or to
        // none, by the time the animation ends. As the card is also the connection's context,
        // neither handler runs after it is gone. Removing the effect deletes it and returns the
        // card to normal drawing.
        connect(animation, &DashboardAnimation::finished, pendingCard_,
                [card = pendingCard_] { card->setGraphicsEffect(nullptr); });
        animation->animateTo(1);
    }
    // A slot just built already received this value; the call matters when the page was kept and
    // the first application appeared or the last one went.
    slot_->setHasApplications(content_.hasApplications);
    updateComposerHeight();
}

void ApplicationsDashboardView::buildCardLayout() {
    auto* background = new MeshGradientBackground({}, 0.5, this);
    page_ = background;
    auto* layers = new QVBoxLayout(background);
    layers->setContentsMargins(0, 0, 0, 0);
    scroll_ = platform::ui::scrollArea(background);
    scroll_->setObjectName(QStringLiteral("DashboardScroll"));
    scroll_->viewport()->setAutoFillBackground(false);
    layers->addWidget(scroll_);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("top"));
    content->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(content);
    // The side margins of 28 lie inside the column, so a limit of 1036 leaves 980 for the content.
    // In a wider window the surplus is split between both sides, which centres the column.
    column->setMaximumWidth(980 + 2 * 28);
    auto* stackLayout = new QVBoxLayout(column);
    stackLayout->setContentsMargins(28, 28, 28, 28);
    stackLayout->setSpacing(28);
    // A sibling of sections_, not a child: fillSections() empties sections_ on each content
    // change, and a wizard in use must survive that.
    slot_ = new DashboardComposerSlot(viewModel_, makeWizardView_, content_.hasApplications, QMargins(), column);
    stackLayout->addWidget(slot_);
    sections_ = new QWidget(column);
    auto* sections = new QVBoxLayout(sections_);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(28);
    stackLayout->addWidget(sections_);
    // Takes up the spare height, so short content stays at the top instead of being spread out.
    stackLayout->addStretch(1);
    centring->addWidget(column, 1);
    scroll_->setWidget(content);
    // The scroll area fills its widget's background; the gradient shows through instead.
    content->setAutoFillBackground(false);
    fillSections();
}

// Sets neither scroll_ nor sections_, and fills no cards. The browser view works from its own
// model, which is why refresh() has nothing to refill in this layout.
void ApplicationsDashboardView::buildListLayout() {
    page_ = new QWidget(this);
    auto* column = new QVBoxLayout(page_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* centring = new QHBoxLayout;
    slot_ = new DashboardComposerSlot(viewModel_, makeWizardView_, content_.hasApplications, QMargins(28, 20, 28, 8),
                                      page_);
    slot_->setMaximumWidth(980);
    centring->addWidget(slot_, 1);
    column->addLayout(centring);
    browserView_ = new SitesBrowserView(browserModel_, page_);
    column->addWidget(browserView_, 1);
}

QWidget* ApplicationsDashboardView::makeSection(const QString& title, const SitesViewModel::Sites& sites,
                                                bool withPending, QList<DashboardSiteCardView*>& cards) {
    // Adds its cards to the list passed in without clearing it; fillSections() empties both lists
    // beforehand.
    auto* section = new QWidget(sections_);
    section->setObjectName(title);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(title, section);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(sized(font(), 22, QFont::DemiBold));
    header->addWidget(heading, 0, Qt::AlignBottom);
    header->addStretch(1);
    auto* seeAll = new QPushButton(QStringLiteral("See All"), section);
    seeAll->setObjectName(QStringLiteral("seeAll"));
    seeAll->setFlat(true);
    seeAll->setCursor(Qt::PointingHandCursor);
    QPalette pal = seeAll->palette();
    pal.setColor(QPalette::ButtonText, siteColors::accent(*seeAll));
    seeAll->setPalette(pal);
    connect(seeAll, &QPushButton::clicked, this, [this] {
        // Appends to a copy of the current path and sets it as a whole, so whatever was already on
        // the path stays beneath the new page.
        QList<SitesViewModel::SitesRoute> path = viewModel_.navigationPath();
        path << SitesViewModel::SitesRoute::allApplications;
        viewModel_.setNavigationPath(path);
    });
    header->addWidget(seeAll, 0, Qt::AlignBottom);
    column->addLayout(header);
    auto* gridHolder = new QWidget(section);
    auto* grid = new AdaptiveSiteGridLayout({220, 3, 0, 24}, gridHolder);
    grid->setContentsMargins(0, 0, 0, 0);
    // The card needs the running wizard, so a pending build without one gets no card. It is added
    // before the sites and therefore takes the first place in the grid.
    if (withPending && content_.pendingBuild && content_.pendingBuild->wizard) {
        pendingCard_ =
            new PendingBuildCardView(*content_.pendingBuild->wizard, content_.pendingBuild->host, gridHolder);
        grid->addWidget(pendingCard_);
    }
    // Each card gets a copy of these. The Studio switch is read at the moment of the click, so the
    // cards need not be told when it changes.
    const DashboardSiteCardView::Actions actions{
        [this](const std::shared_ptr<TessikSite>& site) { openDashboardSite(*site, appState_.studioEnabled()); },
        [this](const std::shared_ptr<TessikSite>& site) { viewModel_.openInspector(site); },
    };
    for (const auto& site : sites) {
        auto* card = new DashboardSiteCardView(site, browserModel_, agents_, actions, gridHolder);
        grid->addWidget(card);
        cards << card;
    }
    column->addWidget(gridHolder);
    return section;
}

QWidget* ApplicationsDashboardView::makeEmptyState() {
    auto* empty = new QWidget(sections_);
    empty->setObjectName(QStringLiteral("DashboardEmptyState"));
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(0, 40, 0, 40);
    column->setSpacing(10);
    auto* symbol = new QLabel(empty);
    symbol->setPixmap(platform::ui::symbolPixmap(QStringLiteral("square.grid.2x2"), 32, siteColors::secondary(*empty),
                                                 devicePixelRatioF()));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("No Applications Yet"), empty);
    title->setFont(sized(font(), 22, QFont::DemiBold));
    column->addWidget(title, 0, Qt::AlignHCenter);
    // The text is fixed at creation. When the Studio switch changes, refresh() notices through
    // filledWithStudio_ and has the sections filled again.
    emptyMessage_ = secondaryLabel(dashboardEmptyMessage(appState_.studioEnabled()), sized(font(), 13), empty);
    emptyMessage_->setWordWrap(true);
    emptyMessage_->setAlignment(Qt::AlignHCenter);
    column->addWidget(emptyMessage_);
    return empty;
}

void ApplicationsDashboardView::fillSections() {
    auto* layout = static_cast<QVBoxLayout*>(sections_->layout());
    // takeAt() hands over the item but not the widget, so each is disposed of separately. The
    // widget is hidden at once because deleteLater() waits for the event loop, and old and new
    // sections would otherwise show together until then.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    favoriteCards_.clear();
    recentCards_.clear();
    pendingCard_ = nullptr;
    emptyMessage_ = nullptr;
    // Loading and Studio are not part of DashboardContent, so their values are remembered here for
    // the comparison in refresh().
    filledWhileLoading_ = viewModel_.loading();
    filledWithStudio_ = appState_.studioEnabled();
    if (!content_.favorites.isEmpty())
        layout->addWidget(makeSection(QStringLiteral("Favorites"), content_.favorites, false, favoriteCards_));
    // With applications or a pending build the recent section is shown, even if the pending card
    // is all it holds. With neither, the empty state appears once loading is over; during loading
    // the area stays blank, so the message does not flash up at the start.
    if (!content_.showsEmptyState) {
        layout->addWidget(makeSection(QStringLiteral("Recent Applications"), content_.recent, true, recentCards_));
    } else if (!viewModel_.loading()) {
        layout->addWidget(makeEmptyState());
    }
}

std::unique_ptr<QMenu> ApplicationsDashboardView::siteMenu(const std::shared_ptr<TessikSite>& site) {
    // The menu's commands are given a reference to the sheets, so these belong to the dashboard
    // and outlive each menu, which belongs to the caller.
    if (!sheets_) sheets_ = new SiteGroupSheets(browserModel_, this);
    auto menu = std::make_unique<QMenu>(this);
    addSiteCommands(*menu, site, browserModel_, *sheets_);
    return menu;
}

void ApplicationsDashboardView::contextMenuEvent(QContextMenuEvent* event) {
    std::shared_ptr<TessikSite> site;
    // childAt() gives the innermost widget, perhaps a label or a button, so the search climbs from
    // there until it meets a card or the dashboard itself. Headings, the composer and the pending
    // card yield no site and fall to the default handling.
    for (QWidget* at = childAt(mapFromGlobal(event->globalPos())); at && at != this && !site; at = at->parentWidget())
        if (auto* card = qobject_cast<DashboardSiteCardView*>(at)) site = card->site();
    if (!site) return QWidget::contextMenuEvent(event);
    // exec() blocks until the menu closes, and the temporary pointer holds the menu until the end
    // of this statement.
    siteMenu(site)->exec(event->globalPos());
}

// Does nothing in list layout, where both lists are empty.
void ApplicationsDashboardView::refreshCards() {
    for (auto* card : std::as_const(favoriteCards_)) card->refreshState();
    for (auto* card : std::as_const(recentCards_)) card->refreshState();
}

void ApplicationsDashboardView::scrollToTop() {
    if (listLayout_ || !scroll_) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Made once and reused. It belongs to the dashboard and can outlive a page, so its handler
    // looks up scroll_ at each step instead of holding on to a scroll bar.
    if (!scrollAnimation_) {
        scrollAnimation_ = new QVariantAnimation(this);
        scrollAnimation_->setDuration(300);
        scrollAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(scrollAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            if (scroll_) scroll_->verticalScrollBar()->setValue(v.toInt());
        });
    }
    // Stopping first lets a repeated request start afresh from where the page is now: halfway from
    // 400, it runs from about 200 to 0 rather than jumping back.
    scrollAnimation_->stop();
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(0);
    scrollAnimation_->start();
}

void ApplicationsDashboardView::updateComposerHeight() {
    if (!slot_) return;
    // Deducts the vertical margins around the composer: 28 above and below in card layout, 20 and
    // 8 in list layout. A height of 800 leaves 744 or 772. The lower bound of zero covers a view
    // shorter than its margins.
    slot_->setComposerMaxHeight(std::max(0, height() - (listLayout_ ? 28 : 56)));
}

void ApplicationsDashboardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateComposerHeight();
}

}  // namespace plix
