#include "app/sites/views/SiteGridSectionView.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/sites/SiteTexts.h"
#include "app/sites/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/views/AdaptiveSiteGridLayout.h"
#include "app/sites/views/LinkedSitesFlyoutView.h"
#include "app/sites/views/SiteRowButtons.h"
#include "app/sites/views/SiteViewParts.h"

namespace plix {

SiteGridCardView::SiteGridCardView(SitesBrowserModel& browser, const SiteFamily& family, QWidget* parent)
    : QWidget(parent), browser_(browser), family_(family) {
    const auto& site = family_.parent;
    setObjectName(site->id());
    setAccessibleName(urlWithoutScheme(*site));
    const QString query = browser.viewModel().searchText();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(12);
    preview_ = new HeroSitePreview(site, 7, 16.0 / 9.0, this);
    stack->addWidget(preview_);
    if (!family_.linkedSites.isEmpty()) {
        countButton_ = new LinkedSitesCountButton(int(family_.linkedSites.size()), false, [this] { openFlyout(); }, preview_);
        countButton_->resize(countButton_->sizeHint());
        countButton_->move(8, 8);
    }

    auto* text = new QVBoxLayout;
    text->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = new ElidedLabel(Qt::ElideRight, this);
    QFont tf = title->font();
    tf.setPointSizeF(15 * 0.75);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    title->setContent(urlWithoutScheme(*site), query);
    title->setObjectName(QStringLiteral("title"));
    titleRow->addWidget(title, 1);
    if (site->isLinked() || !site->secured().isEmpty()) titleRow->addWidget(new SiteStatusIcons(*site, this));
    text->addLayout(titleRow);

    QString path = site->path();
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    const QString shortened = homeShortened(path);
    const bool full = textMatchesQuery(path, query) && !textMatchesQuery(shortened, query);
    auto* folder = new ElidedLabel(Qt::ElideMiddle, this);
    QFont ff = folder->font();
    ff.setPointSizeF(ff.pointSizeF() * 0.85);
    folder->setFont(ff);
    folder->setContent(full ? path : shortened, query, siteColors::secondary(*this));
    folder->setObjectName(QStringLiteral("folder"));
    text->addWidget(folder);

    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(new SiteBadge(QStringLiteral("PHP ") + site->phpVersion(), this));
    if (const QString node = site->nvmrcShortVersion(); !node.isEmpty())
        badges->addWidget(new SiteBadge(QStringLiteral("Node ") + node, this));
    badges->addStretch();
    text->addLayout(badges);
    stack->addLayout(text);
    refreshState();
}

bool SiteGridCardView::isHighlighted() const {
    if (browser_.isSelected(*family_.parent)) return true;
    return std::any_of(family_.linkedSites.cbegin(), family_.linkedSites.cend(),
                       [this](const auto& s) { return browser_.isSelected(*s); });
}

void SiteGridCardView::refreshState() {
    const bool agent = browser_.isAgentRunning(*family_.parent);
    if (agent && !agentBadge_) {
        agentBadge_ = new AgentActivityBadge(true, preview_);
        agentBadge_->move(preview_->width() - agentBadge_->width() - 8, 8);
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

void SiteGridCardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (agentBadge_) agentBadge_->move(preview_->width() - agentBadge_->width() - 8, 8);
}

void SiteGridCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(palette().color(QPalette::Base));
    if (highlighted_) {
        p.setPen(QPen(siteColors::accent(*this), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    } else {
        p.setPen(QPen(siteColors::primary(*this, 0.08), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
}

void SiteGridCardView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    browser_.setListFocused(true);
    browser_.selectSite(family_.parent);
}

void SiteGridCardView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    openSiteInBrowser(*family_.parent);
}

void SiteGridCardView::openFlyout() {
    browser_.setListFocused(true);
    browser_.selectSite(family_.parent);
    if (popover_) return;
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QFrame> guard(popup);
    layout->addWidget(new LinkedSitesFlyoutView(browser_, family_.linkedSites, [guard] {
        if (guard) guard->close();
    }, popup));
    popover_ = popup;
    if (countButton_) countButton_->setExpanded(true);
    connect(popup, &QObject::destroyed, this, [this] {
        if (countButton_) countButton_->setExpanded(false);
    });
    popup->adjustSize();
    popup->move(mapToGlobal(QPoint((width() - popup->width()) / 2, height())));
    popup->show();
}

LinkedSitesFlyoutView* SiteGridCardView::flyout() const {
    return popover_ ? popover_->findChild<LinkedSitesFlyoutView*>() : nullptr;
}

SiteGridSectionView::SiteGridSectionView(SitesBrowserModel& browser, const SiteGroupSection& section, QWidget* parent)
    : QWidget(parent) {
    auto* stack = addSectionHeader(browser, section, 12, *this);
    if (!section.isExpanded) return;
    auto* gridHolder = new QWidget(this);
    grid_ = new AdaptiveSiteGridLayout({200, 3, browser.gridAvailableWidth(), 16}, gridHolder);
    for (const SiteFamily& family : section.families) grid_->addWidget(new SiteGridCardView(browser, family, gridHolder));
    stack->addWidget(gridHolder);
    connect(&browser, &SitesBrowserModel::selectionChanged, this, [this] {
        for (auto* card : cards()) card->refreshState();
    });
    connect(&browser, &SitesBrowserModel::gridAvailableWidthChanged, this, [this](double width) {
        grid_->setAvailableWidth(width);
    });
}

}  // namespace plix
