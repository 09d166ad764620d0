/*
 * Draws the cards of one site group and keeps widgets only for the places near the viewport. The
 * section gives each family a slot in the grid layout; whenever the holder moves, resizes or lays
 * out, makeVisibleCards walks the slots, fills the near ones from spare or new cards and takes
 * cards back from the far ones. Slots measure through the same cardGeometry that cards later paint
 * with, so a place is right before its card exists. That measurement is shared by the slots of a
 * grid and dropped when the holder's font changes. The frames and badges go through drawnOnce
 * under keys built from all that alters their look.
 */
#include "app/sites/views/SiteGridSectionView.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include <functional>

#include "app/sites/SiteTexts.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/views/AdaptiveSiteGridLayout.h"
#include "app/sites/views/LinkedSitesFlyoutView.h"
#include "app/sites/views/SitePreviewView.h"
#include "app/sites/views/SiteRowButtons.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

constexpr int inset = 10;
constexpr int previewGap = 12;
constexpr int lineGap = 8;
constexpr int iconSize = 12;
constexpr int iconGap = 5;
constexpr int badgeGap = 6;
// Width to height of the preview; cardGeometry divides the inner width by it.
constexpr double previewAspect = 16.0 / 9.0;
constexpr double previewRadius = 7;
constexpr int overlayInset = 8;

// The three fonts of a card, from the font it inherits; every card of a window asks for the same one.
struct CardFonts {
    // The title height is at least iconSize, so the status icons fit in the title row even with a
    // small font.
    QFont title, folder, badge;
    int titleHeight = 0, folderHeight = 0, badgeHeight = 0;
};

// Remembers the fonts of one base font only. The reference points to static storage, so a call
// with another font overwrites what an earlier caller still holds; take what you need before
// asking for another font.
const CardFonts& cardFonts(const QFont& base) {
    static QFont cachedBase;
    static CardFonts cached;
    static bool made = false;
    if (made && base == cachedBase) return cached;
    cachedBase = base;
    made = true;
    cached.title = base;
    // Pixels turned into points at 96 per inch: 15 becomes 11.25, whatever size the base font has.
    cached.title.setPointSizeF(15 * 0.75);
    cached.title.setWeight(QFont::DemiBold);
    cached.folder = base;
    // A font sized in pixels reports a point size of -1; it then keeps its own size, as scaling
    // would pass on a negative one.
    if (base.pointSizeF() > 0) cached.folder.setPointSizeF(base.pointSizeF() * 0.85);
    cached.badge = base;
    if (base.pointSizeF() > 0) cached.badge.setPointSizeF(base.pointSizeF() * 0.8);
    cached.titleHeight = std::max(QFontMetrics(cached.title).height(), iconSize);
    cached.folderHeight = QFontMetrics(cached.folder).height();
    // The 6 extra pixels leave 3 above and 3 below the caption of the capsule.
    cached.badgeHeight = QFontMetrics(cached.badge).height() + 6;
    return cached;
}

// Where a card of a width draws its parts.
struct CardGeometry {
    QRect preview, titleRow, folder, badges;
    int height = 0;
};

// Stacks the rows from the top down, and the height falls out at the end. At width 200 the inner
// width is 180 and the preview 101 high (101.25 cut off), so it covers rows 10 to 110 and the
// title starts at 110 + 1 + 12 = 123. Measuring, painting and hit testing all go through here and
// so agree.
CardGeometry cardGeometry(const CardFonts& fonts, int width) {
    CardGeometry g;
    // Narrower than the two insets gives empty rows instead of negative widths.
    const int inner = std::max(0, width - 2 * inset);
    g.preview = QRect(inset, inset, inner, int(inner / previewAspect));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1.
    int y = g.preview.bottom() + 1 + previewGap;
    g.titleRow = QRect(inset, y, inner, fonts.titleHeight);
    y += fonts.titleHeight + lineGap;
    g.folder = QRect(inset, y, inner, fonts.folderHeight);
    y += fonts.folderHeight + lineGap;
    g.badges = QRect(inset, y, inner, fonts.badgeHeight);
    g.height = y + fonts.badgeHeight + inset;
    return g;
}

// The card's rounded background and border. Every card of a grid is as large, and an antialiased stroke costs
// more than all the rest of a card.
QPixmap cardFrame(const QSize& size, bool highlighted, const QColor& fill, const QColor& border,
                  qreal devicePixelRatio) {
    // The key holds what the drawing depends on besides size and pixel ratio, which are passed
    // separately. Anything new that changes the look must go into it, or a card could get a pixmap
    // drawn for another state.
    const QString key = QStringLiteral("card|") + QString::number(highlighted) + u'|' + fill.name(QColor::HexArgb) +
                        u'|' + border.name(QColor::HexArgb);
    return drawnOnce(key, size, devicePixelRatio, Qt::transparent, [&](QPainter& p, const QRectF& box) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(fill);
        if (highlighted) {
            p.setPen(QPen(border, 2));
            // A stroke is centred on its path, so the path moves in by half the pen width: 1 for
            // the pen of 2, 0.5 for the pen of 1. Otherwise the outer half would be cut off at the
            // pixmap's edge.
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
        } else {
            p.setPen(QPen(border, 1));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        }
    });
}

// A version capsule: a faint fill under a caption; few texts recur on every card ("PHP 8.4").
QPixmap badgePixmap(const QString& text, const QFont& font, int height, const QColor& fill, const QColor& ink,
                    qreal devicePixelRatio) {
    const QString key = QStringLiteral("badge|") + text + u'|' + font.key() + u'|' + fill.name(QColor::HexArgb) + u'|' +
                        ink.name(QColor::HexArgb);
    // Seven pixels on either side of the text. The height is part of the size, so the key need not
    // name it.
    const QSize size(QFontMetrics(font).horizontalAdvance(text) + 14, height);
    return drawnOnce(key, size, devicePixelRatio, Qt::transparent, [&](QPainter& p, const QRectF& box) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // A radius of half the height makes both ends half circles.
        p.drawRoundedRect(box, height / 2.0, height / 2.0);
        p.setPen(ink);
        p.setFont(font);
        p.drawText(box, Qt::AlignCenter, text);
    });
}

}  // namespace

// The place of one family in the grid, as tall as a card at the width it is given; it carries the family's
// card while one is made for it.
class SiteGridSlot : public QLayoutItem {
public:
    // One measurement for all the places of a grid: they are all as tall.
    struct Height {
        // No real width is -1, so the first question always measures.
        int width = -1;
        int height = 0;
    };

    // The holder is kept by reference and must outlive the slot. Its font is the one asked about,
    // since the cards are its children and inherit it.
    SiteGridSlot(SiteFamily family, const QWidget& holder, std::shared_ptr<Height> height)
        : family(std::move(family)), holder_(holder), height_(std::move(height)) {}

    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    QSize minimumSize() const override { return {0, 0}; }
    QSize maximumSize() const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool isEmpty() const override { return false; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // One width is remembered at a time. In a layout pass the first slot measures and the
        // others, asked for the same width, read the result; a different width replaces it.
        if (height_->width != width) *height_ = {width, SiteGridCardView::heightForWidth(holder_.font(), width)};
        return height_->height;
    }
    void setGeometry(const QRect& rect) override {
        rect_ = rect;
        // With no card yet only the place is stored; make() applies it when the card comes.
        if (card) card->setGeometry(rect);
    }
    QRect geometry() const override { return rect_; }

    SiteFamily family;
    // Null while the family has no widget. make() and release() set it; the slot does not delete
    // the card.
    SiteGridCardView* card = nullptr;

private:
    const QWidget& holder_;
    std::shared_ptr<Height> height_;
    QRect rect_;
};

namespace {

// The grid's holder: measures again when the font changes, and tells the section when the places have moved.
class GridHolder : public QWidget {
public:
    GridHolder(std::shared_ptr<SiteGridSlot::Height> height, QWidget* parent)
        : QWidget(parent), height_(std::move(height)) {}
    // Empty until the section sets it after construction; events that arrive earlier are passed
    // over.
    std::function<void()> placed;

protected:
    void changeEvent(QEvent* event) override {
        // The shared height must be reset before the layout asks again: the width may be
        // unchanged, and the slots would then answer with the height of the old font.
        if (event->type() == QEvent::FontChange) {
            *height_ = {};
            if (layout()) layout()->invalidate();
        }
        QWidget::changeEvent(event);
    }
    bool event(QEvent* event) override {
        // The base class finishes with the event before cards are made or released, and its answer
        // is returned whatever the callback does.
        const bool handled = QWidget::event(event);
        // Resizes and layout passes move the places; the cards near the view follow.
        if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
             event->type() == QEvent::Move) &&
            placed)
            placed();
        return handled;
    }

private:
    std::shared_ptr<SiteGridSlot::Height> height_;
};

}  // namespace

// --- Card ----------------------------------------------------------------------------------------------------

SiteGridCardView::SiteGridCardView(SitesBrowserModel& browser, const SiteFamily& family, QWidget* parent)
    : QWidget(parent), browser_(browser) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    hero_ = new HeroSitePreview(family.parent, previewRadius, previewAspect, this);
    // Clicks and tool tips are the card's.
    hero_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Comes last because setFamily hands the site to hero_, which must exist by then.
    setFamily(family);
}

int SiteGridCardView::heightForWidth(const QFont& font, int width) {
    return cardGeometry(cardFonts(font), width).height;
}

// Everything the card shows is set again here, so a card from the spare list keeps nothing of its
// former family. The family's parent must not be null: it is dereferenced without a check.
void SiteGridCardView::setFamily(const SiteFamily& family) {
    // Compares ids, not pointers, so a reloaded object for the same site leaves the flyout open.
    // It has to run before family_ is overwritten.
    const bool sameSite = family_.parent && family.parent && family_.parent->id() == family.parent->id();
    if (!sameSite && popover_) popover_->close();
    family_ = family;
    const auto& site = family_.parent;
    hero_->setSite(site);
    host_ = urlWithoutScheme(*site);
    // A card that was released has a blank name, so it gets its id back here.
    if (objectName() != site->id()) setObjectName(site->id());
    if (accessibleName() != host_) setAccessibleName(host_);
    const QString query = browser_.viewModel().searchText();
    title_.setContent(host_, query);
    QString path = site->path();
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    const QString shortened = homeShortened(path);
    // The whole path is shown only when the search text matches it but not the shortened form; the
    // match would otherwise have nothing to highlight in the line.
    const bool full = matchesSearchText(path, query) && !matchesSearchText(shortened, query);
    // A folder whose name another folder serves says which, where its folder is named.
    const QString shadowed = shadowedNote(*site);
    folder_.setContent((full ? path : shortened) + (shadowed.isEmpty() ? QString() : QStringLiteral(" · ") + shadowed),
                       query);
    // An empty note clears the tool tip a reused card had before.
    setToolTip(shadowed);
    phpBadge_ = QStringLiteral("PHP ") + site->phpVersion();
    const QString node = site->nvmrcShortVersion();
    // An empty text makes paintEvent leave the badge out.
    nodeBadge_ = node.isEmpty() ? QString() : QStringLiteral("Node ") + node;

    const int linked = int(family_.linkedSites.size());
    // The button gets its number when it is built, so a changed count means a new button: 3 to 3
    // keeps it, 3 to 2 replaces it, and 0 removes it. A kept button still works for another
    // family, because openFlyout reads family_ at the time of the click.
    if (linked > 0 && (!countButton_ || countButton_->count() != linked)) {
        delete countButton_;
        countButton_ = new LinkedSitesCountButton(
            linked, popover_ != nullptr, [this] { openFlyout(); }, this);
        countButton_->resize(countButton_->sizeHint());
        // Sits at 18, 18 in the preview's top left corner. That does not depend on the card's
        // width, so placeBadges need not move it.
        countButton_->move(inset + overlayInset, inset + overlayInset);
        countButton_->show();
    } else if (linked == 0 && countButton_) {
        delete countButton_;
        countButton_ = nullptr;
    }
    // Starts from unlit so that refreshState works out the state for the new family. It repaints
    // only when the highlight changes, so the update() after it covers new texts.
    highlighted_ = false;
    refreshState();
    update();
}

// A card stands for its whole family: selecting one of the linked sites lights it as well as
// selecting the parent.
bool SiteGridCardView::isHighlighted() const {
    if (browser_.isSelected(*family_.parent)) return true;
    return std::any_of(family_.linkedSites.cbegin(), family_.linkedSites.cend(),
                       [this](const auto& s) { return browser_.isSelected(*s); });
}

// Brings the spinner and highlight up to date without touching the rest. The section calls it on
// every made card when the selection changes; spare cards are skipped and catch up in setFamily.
void SiteGridCardView::refreshState() {
    const bool agent = browser_.isAgentRunning(*family_.parent);
    if (agent && !agentBadge_) {
        agentBadge_ = new AgentActivityBadge(true, this);
        // Positioned before it is shown, so it does not flash in the corner where new child
        // widgets start.
        placeBadges();
        agentBadge_->show();
    } else if (!agent && agentBadge_) {
        delete agentBadge_;
        agentBadge_ = nullptr;
    }
    const bool highlighted = isHighlighted();
    if (highlighted != highlighted_) {
        highlighted_ = highlighted;
        update();
    }
}

void SiteGridCardView::placeBadges() {
    const QRect preview = cardGeometry(cardFonts(font()), width()).preview;
    hero_->setGeometry(preview);
    if (!agentBadge_) return;
    // Set in from the preview's right edge, so it moves with the width. On a card 200 wide the
    // preview ends at 190, and a badge 20 wide goes to x = 190 - 20 - 8 = 162.
    agentBadge_->move(preview.right() + 1 - agentBadge_->width() - overlayInset, preview.top() + overlayInset);
}

void SiteGridCardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBadges();
}

// Both painting and the tool tips take the boxes from here, so the hover areas match what is
// drawn. The first entry is the leftmost icon, which paintEvent relies on to end the title.
QList<std::pair<QRectF, QString>> SiteGridCardView::statusIcons() const {
    QStringList icons;
    if (site()->isLinked()) icons << QStringLiteral("link");
    if (!site()->secured().isEmpty()) icons << QStringLiteral("lock");
    const QRect row = cardGeometry(cardFonts(font()), width()).titleRow;
    QList<std::pair<QRectF, QString>> placed;
    // Aligned to the right: two icons take 12 + 5 + 12 = 29 pixels, so on a card 200 wide they
    // start at 190 - 29 = 161 and 178. With no icons the value is meaningless, but the loop does
    // not run.
    double x = row.right() + 1 - (icons.size() * iconSize + (icons.size() - 1) * iconGap);
    for (const QString& icon : icons) {
        placed.append({QRectF(x, row.top() + (row.height() - iconSize) / 2.0, iconSize, iconSize), icon});
        x += iconSize + iconGap;
    }
    return placed;
}

bool SiteGridCardView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (const auto& [box, icon] : statusIcons()) {
            // The 2 pixels of slack make a small target easier to hit; with 5 between the icons,
            // the enlarged boxes still do not overlap.
            if (!box.adjusted(-2, -2, 2, 2).contains(help->pos())) continue;
            QToolTip::showText(help->globalPos(),
                               icon == QLatin1String("link") ? QStringLiteral("This site is linked")
                                                             : QStringLiteral("This site is secured"),
                               this);
            return true;
        }
    }
    // Away from the icons the base class shows the card's own tool tip, the note set in setFamily.
    return QWidget::event(event);
}

void SiteGridCardView::paintEvent(QPaintEvent*) {
    const CardFonts& fonts = cardFonts(font());
    const CardGeometry g = cardGeometry(fonts, width());
    QPainter p(this);
    p.drawPixmap(
        0, 0,
        cardFrame(size(), highlighted_, palette().color(QPalette::Base),
                  highlighted_ ? siteColors::accent(*this) : siteColors::primary(*this, 0.08), devicePixelRatioF()));

    const QColor accent = siteColors::accent(*this);
    const QColor secondary = siteColors::secondary(*this);
    const auto icons = statusIcons();
    QRectF title(g.titleRow);
    // The title ends 8 pixels before the first icon and is elided there; without icons it has the
    // whole row.
    if (!icons.isEmpty()) title.setRight(icons.first().first.left() - lineGap);
    p.setPen(palette().color(QPalette::WindowText));
    title_.draw(p, title, fonts.title, accent);
    for (const auto& [box, icon] : icons)
        p.drawPixmap(box.topLeft(), platform::ui::symbolPixmap(icon, iconSize, secondary, devicePixelRatioF()));
    p.setPen(secondary);
    folder_.draw(p, QRectF(g.folder), fonts.folder, accent);

    int x = g.badges.left();
    for (const QString& text : {phpBadge_, nodeBadge_}) {
        if (text.isEmpty()) continue;
        const QPixmap badge = badgePixmap(text, fonts.badge, g.badges.height(), siteColors::primary(*this, 0.06),
                                          secondary, devicePixelRatioF());
        // A pixmap's width counts device pixels: 120 at a ratio of 2 takes 60 in the card's
        // coordinates.
        const int width = int(badge.width() / badge.devicePixelRatio());
        // A badge that does not fit is dropped whole, along with any after it, so the PHP badge
        // takes precedence over Node.
        if (x + width > g.badges.right() + 1) break;
        p.drawPixmap(x, g.badges.top(), badge);
        x += width + badgeGap;
    }
}

void SiteGridCardView::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to the base class, which ignores the press and so lets it reach the parent
    // widget.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    browser_.setListFocused(true);
    browser_.selectSite(family_.parent);
}

void SiteGridCardView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // Qt delivers an ordinary press before the double click, so the site is already selected by
    // now.
    openSiteInBrowser(*family_.parent);
}

void SiteGridCardView::openFlyout() {
    browser_.setListFocused(true);
    browser_.selectSite(family_.parent);
    // With a flyout already open the click only selects; a second popover would replace the
    // pointer to the first.
    if (popover_) return;
    popover_ =
        openLinkedSitesPopover(*this, browser_, family_.linkedSites, countButton_, QPoint(width() / 2, height()));
}

LinkedSitesFlyoutView* SiteGridCardView::flyout() const {
    return popover_ ? popover_->findChild<LinkedSitesFlyoutView*>() : nullptr;
}

// --- Section -------------------------------------------------------------------------------------------------

SiteGridSectionView::SiteGridSectionView(SitesBrowserModel& browser, const SiteGroupSection& section, QWidget* parent)
    : QWidget(parent), browser_(browser) {
    auto* stack = addSectionHeader(browser, section, 12, *this);
    // A collapsed section has a header and nothing else: grid_ and gridHolder_ stay null and
    // slots_ empty, so the methods below find nothing to do. The connections further down use
    // grid_ unchecked and must stay behind this return.
    if (!section.isExpanded) return;
    // One measurement shared by the holder, which resets it, and all the slots, which fill and
    // read it.
    auto height = std::make_shared<SiteGridSlot::Height>();
    auto* holder = new GridHolder(height, this);
    holder->placed = [this] { makeVisibleCards(); };
    gridHolder_ = holder;
    grid_ = new AdaptiveSiteGridLayout({200, 3, browser.gridAvailableWidth(), 16}, gridHolder_);
    slots_.reserve(section.families.size());
    for (const SiteFamily& family : section.families) {
        auto* slot = new SiteGridSlot(family, *gridHolder_, height);
        // The layout owns the slot from here on; slots_ only points to it, in the order of the
        // families.
        grid_->addItem(slot);
        slots_ << slot;
    }
    stack->addWidget(gridHolder_);
    connect(&browser, &SitesBrowserModel::selectionChanged, this, [this] {
        for (auto* card : madeCards()) card->refreshState();
    });
    connect(&browser, &SitesBrowserModel::gridAvailableWidthChanged, this,
            [this](double width) { grid_->setAvailableWidth(width); });
}

void SiteGridSectionView::setViewport(QWidget* viewport) {
    viewport_ = viewport;
    makeVisibleCards();
}

// The slot must not have a card yet, or that card would be lost from the books. A spare one is
// preferred to building a new one.
SiteGridCardView* SiteGridSectionView::make(SiteGridSlot* slot) {
    SiteGridCardView* card = nullptr;
    if (!spare_.isEmpty()) {
        card = spare_.takeLast();
        card->setFamily(slot->family);
    } else {
        card = new SiteGridCardView(browser_, slot->family, gridHolder_);
    }
    slot->card = card;
    // The layout placed the slot while it had no card to move, so the card takes the stored place
    // now, before it is shown.
    card->setGeometry(slot->geometry());
    card->show();
    return card;
}

// The slot must have a card. The card stays a child of the holder while spare, so it is deleted
// with the holder at the latest.
void SiteGridSectionView::release(SiteGridSlot* slot) {
    SiteGridCardView* card = slot->card;
    slot->card = nullptr;
    card->hide();
    // Not found by its site any more.
    card->setObjectName(QString());
    // Up to 48 hidden cards are kept for reuse; beyond that they are deleted once control is back
    // in the event loop.
    if (spare_.size() < 48) {
        spare_ << card;
    } else {
        card->deleteLater();
    }
}

void SiteGridSectionView::makeVisibleCards() {
    const auto near = grid_ ? nearViewport(viewport_, *gridHolder_) : std::nullopt;
    if (!near) return;
    for (SiteGridSlot* slot : std::as_const(slots_)) {
        const QRect place = slot->geometry();
        // A slot the layout has not placed yet has an empty rectangle, which says nothing about
        // nearness.
        if (!place.isValid()) continue;
        if (!slot->card && near->wants(place)) {
            // Cards released earlier in this same pass are already spare and can be reused here.
            make(slot);
        } else if (slot->card && !near->keeps(place) && !slot->card->linkedSitesPopoverPresented()) {
            release(slot);
        }
    }
}

// Makes a widget for every family, near or not; the next makeVisibleCards releases the far ones
// again.
QList<SiteGridCardView*> SiteGridSectionView::cards() {
    QList<SiteGridCardView*> all;
    for (SiteGridSlot* slot : std::as_const(slots_)) all << (slot->card ? slot->card : make(slot));
    return all;
}

QList<SiteGridCardView*> SiteGridSectionView::madeCards() const {
    QList<SiteGridCardView*> made;
    for (SiteGridSlot* slot : slots_)
        if (slot->card) made << slot->card;
    return made;
}

SiteGridCardView* SiteGridSectionView::cardFor(const QString& id) {
    for (SiteGridSlot* slot : std::as_const(slots_)) {
        // Looks at the parents only: the id of a linked site finds no card, even if its family is
        // in the section.
        if (slot->family.parent->id() == id) return slot->card ? slot->card : make(slot);
    }
    return nullptr;
}

}  // namespace plix
