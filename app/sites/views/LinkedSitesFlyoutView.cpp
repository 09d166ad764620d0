/*
 * Builds the count capsule and the popup listing linked sites, and passes clicks on to the browser
 * model. The popup function creates a self-deleting frame, puts the flyout view in it and hands
 * down a dismiss callback, which each row runs after selecting its site. Selection marks are
 * worked out once while the rows are built, whereas the open button's texts follow the studio
 * setting as long as the row lives. The popup's destruction sets the count button back to
 * collapsed, however the popup was closed.
 */
#include "app/sites/views/LinkedSitesFlyoutView.h"

#include <QPointer>
#include <QVBoxLayout>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/views/SiteListSectionView.h"
#include "app/sites/views/SiteViewParts.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

// A plain button whose label is a child layout.
class PlainButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    // The size comes from the layout inside the button, since QAbstractButton does not measure
    // child widgets; 24 by 24 applies only without a layout.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(24, 24); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(24, 24); }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override is required; the child labels
    // paint themselves.
    void paintEvent(QPaintEvent*) override {}
};

// An icon button that is drawn only while its opacity is above 0. At 0 it is still a visible
// widget to Qt, so it keeps its place in the layout and still takes clicks.
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(QString symbol, QWidget* parent) : QAbstractButton(parent), symbol_(std::move(symbol)) {
        setFixedSize(24, 24);
    }
    // A plain field: whoever changes it must call update() for the change to show.
    qreal opacity = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        if (opacity <= 0) return;
        QPainter p(this);
        p.setOpacity(opacity);
        const QPixmap pm =
            platform::ui::symbolPixmap(symbol_, 16, siteColors::primary(*this, 0.8), devicePixelRatioF());
        // A 16-pixel icon in the 24-pixel button leaves (24 - 16) / 2 = 4 on each side.
        p.drawPixmap(QPointF(4, 4), pm);
    }

private:
    QString symbol_;
};

}  // namespace

LinkedSitesCountButton::LinkedSitesCountButton(int count, bool isExpanded, std::function<void()> action,
                                               QWidget* parent)
    : QAbstractButton(parent), count_(count) {
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setWeight(QFont::Medium);
    setFont(f);
    setAccessibleDescription(QString::number(count));
    setExpanded(isExpanded);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) action();
    });
}

// Changes the tooltip and the accessible name only; the painting does not depend on the state, so
// no update is needed.
void LinkedSitesCountButton::setExpanded(bool expanded) {
    const QString help =
        expanded ? QStringLiteral("Hide Linked Applications") : QStringLiteral("Show Linked Applications");
    setToolTip(help);
    setAccessibleName(help);
}

QSize LinkedSitesCountButton::sizeHint() const {
    // Left padding, icon, gap, digits, right padding. Digits 8 wide give 7 + 12 + 3 + 8 + 7 = 37.
    // paintEvent uses the same offsets, so change both together.
    return {7 + 12 + 3 + fontMetrics().horizontalAdvance(QString::number(count_)) + 7, fontMetrics().height() + 8};
}

void LinkedSitesCountButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.88f);
    p.setBrush(material);
    // A corner radius of half the height makes the ends full half circles.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const QColor ink = siteColors::primary(*this, 0.85);
    p.drawPixmap(QPointF(7, (height() - 12) / 2.0),
                 platform::ui::symbolPixmap(QStringLiteral("link"), 12, ink, devicePixelRatioF()));
    p.setPen(ink);
    // The rectangle runs past the right edge, which is harmless because the text is left-aligned
    // and sizeHint has reserved its width.
    p.drawText(QRectF(7 + 12 + 3, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, QString::number(count_));
}

// The site must not be null: it is dereferenced here and again when the open button's texts are
// renewed.
LinkedSiteFlyoutRow::LinkedSiteFlyoutRow(SitesBrowserModel& browser, std::shared_ptr<TessikSite> site, bool isSelected,
                                         std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), browser_(browser), site_(std::move(site)), selected_(isSelected) {
    setAttribute(Qt::WA_Hover);
    const QString host = urlWithoutScheme(*site_);
    setAccessibleName(host);
    setAccessibleDescription(QStringLiteral("Linked domain"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    auto* main = new PlainButton(this);
    main->setObjectName(QStringLiteral("main"));
    auto* block = new QVBoxLayout(main);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(2);
    auto* title = new ElidedLabel(Qt::ElideRight, main);
    QFont tf = title->font();
    tf.setWeight(QFont::Medium);
    title->setFont(tf);
    title->setContent(host, {});
    auto* folder = new ElidedLabel(Qt::ElideMiddle, main);
    QFont ff = folder->font();
    ff.setPointSizeF(ff.pointSizeF() * 0.85);
    folder->setFont(ff);
    folder->setContent(homeShortened(site_->path()), {}, siteColors::secondary(*this));
    block->addWidget(title);
    block->addWidget(folder);
    main->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    main_ = main;
    // Dismissing comes last because it closes the popup that owns this row; the browser has the
    // selection by then.
    connect(main, &QAbstractButton::clicked, this, [this, dismiss] {
        browser_.setListFocused(true);
        browser_.selectSite(site_);
        if (dismiss) dismiss();
    });
    row->addWidget(main, 1);
    row->addSpacing(8);
    open_ = new SymbolButton(QStringLiteral("arrow.up.right.square"), this);
    open_->setObjectName(QStringLiteral("open"));
    connect(open_, &QAbstractButton::clicked, this, [this] { browser_.openSite(*site_); });
    row->addWidget(open_);
    // Must follow the creation of open_, which has no initial value and is dereferenced by the
    // call.
    updateOpenHelp();
    // Keeps the texts right if the setting changes while the popup is open; the connection ends
    // with the row.
    connect(&browser.appState(), &AppState::studioEnabledChanged, this, [this] { updateOpenHelp(); });
}

void LinkedSiteFlyoutRow::updateOpenHelp() {
    const QString target =
        browser_.appState().studioEnabled() ? QStringLiteral("Plix Studio") : QStringLiteral("Browser");
    open_->setToolTip(QStringLiteral("Open in ") + target);
    open_->setAccessibleName(QStringLiteral("Open ") + urlWithoutScheme(*site_) + QStringLiteral(" in ") + target);
}

void LinkedSiteFlyoutRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    // open_ is declared as the base class because SymbolButton is local to this source file. The
    // cast holds since the constructor stores nothing else there.
    static_cast<SymbolButton*>(open_)->opacity = 1;
    open_->update();
    QWidget::enterEvent(event);
}

void LinkedSiteFlyoutRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    static_cast<SymbolButton*>(open_)->opacity = 0;
    open_->update();
    QWidget::leaveEvent(event);
}

void LinkedSiteFlyoutRow::paintEvent(QPaintEvent*) {
    if (!selected_) return;
    QPainter p(this);
    QColor fill = siteColors::accent(*this);
    fill.setAlphaF(0.14f);
    p.fillRect(rect(), fill);
}

LinkedSitesFlyoutView::LinkedSitesFlyoutView(SitesBrowserModel& browser,
                                             const QList<std::shared_ptr<TessikSite>>& sites,
                                             std::function<void()> dismiss, QWidget* parent)
    : QFrame(parent) {
    setFixedWidth(280);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 4, 0, 4);
    stack->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Linked Domains"), this);
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    title->setContentsMargins(10, 8, 10, 8);
    stack->addWidget(title);
    auto* divider = new SiteDivider(0, this);
    divider->setObjectName(QStringLiteral("titleDivider"));
    stack->addWidget(divider);
    const auto& selected = browser.viewModel().selectedSite();
    for (qsizetype i = 0; i < sites.size(); ++i) {
        // Sites are compared by id, so another object for the same site still counts as selected;
        // with no selection, no row is marked.
        const bool isSelected = selected && selected->id() == sites[i]->id();
        stack->addWidget(new LinkedSiteFlyoutRow(browser, sites[i], isSelected, dismiss, this));
        // The line goes between rows: three sites with different ids get two. An empty list never
        // enters the loop, so last() is not called on it.
        if (sites[i]->id() != sites.last()->id()) stack->addWidget(new SiteDivider(10, this));
    }
}

int LinkedSitesFlyoutView::rowDividerCount() const {
    int n = 0;
    // The search includes the line under the title, which is told apart by the object name given
    // in the constructor.
    for (auto* d : findChildren<SiteDivider*>())
        if (d->objectName() != QLatin1String("titleDivider")) ++n;
    return n;
}

QFrame* openLinkedSitesPopover(QWidget& anchor, SitesBrowserModel& browser,
                               const QList<std::shared_ptr<TessikSite>>& sites, LinkedSitesCountButton* countButton,
                               QPoint topCentre) {
    auto* popup = new QFrame(&anchor, Qt::Popup);
    // Closing deletes the frame, and that deletion is what triggers the destroyed handler below.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dismiss callback holds a guarded pointer, so a call after the popup is gone does
    // nothing.
    QPointer<QFrame> guard(popup);
    layout->addWidget(new LinkedSitesFlyoutView(
        browser, sites,
        [guard] {
            if (guard) guard->close();
        },
        popup));
    if (countButton) {
        countButton->setExpanded(true);
        // With the button as context, the connection is dropped if the button is destroyed first,
        // so the captured pointer is not used after that.
        QObject::connect(popup, &QObject::destroyed, countButton, [countButton] { countButton->setExpanded(false); });
    }
    // The width must be settled before it is used for centring: a popup 280 wide around x = 200
    // starts at 60.
    popup->adjustSize();
    popup->move(anchor.mapToGlobal(QPoint(topCentre.x() - popup->width() / 2, topCentre.y())));
    popup->show();
    // The pointer is valid only until the popup closes; a caller that keeps it needs a QPointer.
    return popup;
}

}  // namespace plix
