#include "app/sites/views/SiteListSectionView.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/views/SiteRowButtons.h"
#include "app/sites/views/SiteViewParts.h"

namespace plix {

namespace {

// The card the rows lie on.
class RoundedCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Base));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

ElidedLabel* titleLabel(const QString& host, const QString& query, double points, QWidget* parent) {
    auto* title = new ElidedLabel(Qt::ElideRight, parent);
    QFont f = title->font();
    f.setPointSizeF(points * 0.75);
    f.setWeight(QFont::Medium);
    title->setFont(f);
    title->setContent(host, query);
    title->setObjectName(QStringLiteral("title"));
    return title;
}

}  // namespace

SiteDivider::SiteDivider(int inset, QWidget* parent) : QWidget(parent), inset_(inset) { setFixedHeight(1); }

void SiteDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(inset_, 0, width() - inset_, 1), siteColors::primary(*this, 0.1));
}

// --- Rows ----------------------------------------------------------------------------------------------------

SiteRowBase::SiteRowBase(SitesBrowserModel& browser, std::shared_ptr<TessikSite> site, QWidget* parent)
    : QWidget(parent), browser_(browser), site_(std::move(site)) {
    setAttribute(Qt::WA_Hover);
    setObjectName(site_->id());
    setAccessibleName(urlWithoutScheme(*site_));
}

QWidget* SiteRowBase::addFolderLine(QLayout* block) {
    const QString display = siteDisplayPath(*site_);
    const QString shortened = homeShortened(display);
    const QString query = browser_.viewModel().searchText();
    const bool full = !textMatchesQuery(shortened, query) && textMatchesQuery(display, query);
    auto* folder = new ElidedLabel(Qt::ElideMiddle, this);
    QFont f = folder->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    folder->setFont(f);
    folder->setContent(full ? display : shortened, query, siteColors::secondary(*this));
    folder->setToolTip(display);
    folder->setObjectName(QStringLiteral("folder"));
    block->addWidget(folder);
    return folder;
}

void SiteRowBase::refreshState() {
    const bool selected = browser_.isSelected(*site_);
    const bool agent = browser_.isAgentRunning(*site_);
    // Made only for a busy site: a thousand hidden badges would cost as much as the rows themselves.
    if (agent && !agentBadge_ && line_) {
        agentBadge_ = new AgentActivityBadge(false, this);
        line_->insertWidget(badgeIndex_, agentBadge_);
    } else if (!agent && agentBadge_) {
        delete agentBadge_;
        agentBadge_ = nullptr;
    }
    QStringList value;
    if (!baseAccessibilityValue().isEmpty()) value << baseAccessibilityValue();
    if (selected) value << QStringLiteral("Selected");
    if (agent) value << QStringLiteral("Agent running");
    setAccessibleDescription(value.join(QStringLiteral(", ")));
    if (selected != selected_) {
        selected_ = selected;
        update();
    }
}

void SiteRowBase::paintEvent(QPaintEvent*) {
    if (!selected_ && !hovering_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = selected_ ? siteColors::accent(*this) : siteColors::primary(*this);
    fill.setAlphaF(selected_ ? 0.14f : 0.06f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 6, 6);
}

void SiteRowBase::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void SiteRowBase::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

void SiteRowBase::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    browser_.setListFocused(true);
    browser_.selectSite(site_);
}

void SiteRowBase::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    openSiteInBrowser(*site_);
}

SiteListRowView::SiteListRowView(SitesBrowserModel& browser, const SiteFamily& family, QWidget* parent)
    : SiteRowBase(browser, family.parent, parent) {
    const QString host = urlWithoutScheme(*site_);
    const QString query = browser.viewModel().searchText();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    row->addSpacing(14);
    row->addWidget(new SiteFaviconView(site_, 30, this));
    auto* block = new QVBoxLayout;
    block->setSpacing(2);
    block->addWidget(titleLabel(host, query, 14, this));
    addFolderLine(block);
    row->addLayout(block, 1);
    line_ = row;
    badgeIndex_ = row->count();
    row->addWidget(new SiteRowOpenButtons(browser.appState(), site_, host,
                                          [&browser](const TessikSite& s) { browser.openSite(s); }, this));
    if (site_->isLinked() || !site_->secured().isEmpty()) {
        auto* statusFrame = new QWidget(this);
        auto* statusBox = new QHBoxLayout(statusFrame);
        statusBox->setContentsMargins(0, 0, 0, 0);
        statusBox->addStretch();
        statusBox->addWidget(new SiteStatusIcons(*site_, statusFrame));
        statusFrame->setFixedWidth(32);
        row->addWidget(statusFrame);
    } else {
        row->addSpacing(32);
    }
    if (family.allowsLinkedSiteToggle) {
        disclosure_ = new LinkedSitesDisclosureButton(int(family.linkedSites.size()), family.showsLinkedSites,
                                                      [&browser, family] { browser.toggleLinkedSites(family); }, this);
    }
    refreshState();
}

void SiteListRowView::resizeEvent(QResizeEvent* event) {
    SiteRowBase::resizeEvent(event);
    if (disclosure_) {
        disclosure_->move(6, (height() - disclosure_->height()) / 2);
        disclosure_->raise();
    }
}

LinkedSiteListRowView::LinkedSiteListRowView(SitesBrowserModel& browser, std::shared_ptr<TessikSite> site,
                                             QWidget* parent)
    : SiteRowBase(browser, std::move(site), parent) {
    const QString host = urlWithoutScheme(*site_);
    const QString query = browser.viewModel().searchText();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(54, 5, 10, 5);
    row->setSpacing(10);
    row->addWidget(new SiteFaviconView(site_, 27, this));
    auto* block = new QVBoxLayout;
    block->setSpacing(2);
    block->addWidget(titleLabel(host, query, 13, this));
    if (!SitesViewModel::normalizedSearchText(query).isEmpty()) {
        addFolderLine(block);
    } else {
        auto* caption = new QLabel(QStringLiteral("Linked domain"), this);
        QFont f = caption->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        caption->setFont(f);
        QPalette pal = caption->palette();
        pal.setColor(QPalette::WindowText, siteColors::secondary(*this));
        caption->setPalette(pal);
        caption->setObjectName(QStringLiteral("folder"));
        block->addWidget(caption);
    }
    row->addLayout(block, 1);
    line_ = row;
    badgeIndex_ = row->count();
    row->addWidget(new SiteRowOpenButtons(browser.appState(), site_, host,
                                          [&browser](const TessikSite& s) { browser.openSite(s); }, this));
    if (!site_->secured().isEmpty()) {
        auto* lockFrame = new QWidget(this);
        lockFrame->setFixedWidth(32);
        auto* lockBox = new QHBoxLayout(lockFrame);
        lockBox->setContentsMargins(0, 0, 0, 0);
        lockBox->addStretch();
        lockBox->addWidget(symbolLabel(QStringLiteral("lock"), 12, siteColors::secondary(*this),
                                       QStringLiteral("This site is secured"), lockFrame));
        row->addWidget(lockFrame);
    } else {
        row->addSpacing(32);
    }
    refreshState();
}

void LinkedSiteListRowView::refreshState() {
    SiteRowBase::refreshState();
    // A linked row's value is always "Linked domain".
    setAccessibleDescription(QStringLiteral("Linked domain"));
}

LazySiteRow::LazySiteRow(const QString& id, int height, std::function<SiteRowBase*(QWidget*)> make, QWidget* parent)
    : QWidget(parent), make_(std::move(make)) {
    setObjectName(id);
    setFixedHeight(height);
}

SiteRowBase* LazySiteRow::make() {
    if (row_) return row_;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    row_ = make_(this);
    layout->addWidget(row_);
    row_->show();
    return row_;
}

// --- Section -------------------------------------------------------------------------------------------------

SiteListSectionView::SiteListSectionView(SitesBrowserModel& browser, const SiteGroupSection& section, QWidget* parent)
    : QWidget(parent) {
    auto* stack = addSectionHeader(browser, section, 8, *this);
    if (!section.isExpanded) return;
    auto* card = new RoundedCard(this);
    card->setObjectName(QStringLiteral("card"));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Every parent row is as tall as the first, every linked row as the first linked row.
    int parentHeight = 0, linkedHeight = 0;
    for (qsizetype i = 0; i < section.families.size(); ++i) {
        const SiteFamily& family = section.families[i];
        if (parentHeight == 0) {
            auto* first = new SiteListRowView(browser, family, card);
            parentHeight = first->sizeHint().height();
            rows->addWidget(first);
        } else {
            rows->addWidget(new LazySiteRow(family.parent->id(), parentHeight, [&browser, family](QWidget* parent) {
                return new SiteListRowView(browser, family, parent);
            }, card));
        }
        const bool linkedShown = family.showsLinkedSites && !family.linkedSites.isEmpty();
        if (family.showsLinkedSites) {
            for (const auto& linked : family.linkedSites) {
                rows->addWidget(new SiteDivider(91, card));
                if (linkedHeight == 0) {
                    auto* first = new LinkedSiteListRowView(browser, linked, card);
                    linkedHeight = first->sizeHint().height();
                    rows->addWidget(first);
                    continue;
                }
                rows->addWidget(new LazySiteRow(linked->id(), linkedHeight, [&browser, linked](QWidget* parent) {
                    return new LinkedSiteListRowView(browser, linked, parent);
                }, card));
            }
        }
        if (i + 1 < section.families.size()) rows->addWidget(new SiteDivider(linkedShown ? 10 : 74, card));
    }
    stack->addWidget(card);
    connect(&browser, &SitesBrowserModel::selectionChanged, this, [this] {
        for (SiteRowBase* row : this->rows()) row->refreshState();
    });
}

QList<SiteRowBase*> SiteListSectionView::rows() const { return findChildren<SiteRowBase*>(); }
QList<SiteDivider*> SiteListSectionView::dividers() const { return findChildren<SiteDivider*>(); }

}  // namespace plix
