/*
 * Lays out one section of the site list as a table of places and builds row widgets only for the
 * places near the viewport. The card works out the top and height of each row and divider when it
 * is constructed, so its full height is known before most rows exist. Rows take selection, search
 * text and agent state from the shared browser model, and a left press writes the selection back
 * to it. The section answers the model's selection signal by refreshing the rows that exist; a row
 * made later reads the state at the end of its constructor. A collapsed section has no card, which
 * the section's methods allow for.
 */
#include "app/sites/views/SiteListSectionView.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/views/SitePreviewView.h"
#include "app/sites/views/SiteRowButtons.h"
#include "app/sites/views/SiteViewParts.h"

namespace plix {

namespace {

// The given size is scaled by 0.75 before it becomes a point size: 14 for a parent row gives 10.5,
// and 13 for a linked row gives 9.75.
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
    // The line runs from the inset to the right edge: at width 300 and inset 74 it is 226 pixels
    // long.
    p.fillRect(QRect(inset_, 0, width() - inset_, 1), siteColors::primary(*this, 0.1));
}

// --- Rows ----------------------------------------------------------------------------------------------------

SiteRowBase::SiteRowBase(SitesBrowserModel& browser, std::shared_ptr<TessikSite> site, QWidget* parent)
    : QWidget(parent), browser_(browser), site_(std::move(site)) {
    setAttribute(Qt::WA_Hover);
    // The site's id doubles as the object name, so a row can be found by its site.
    // SiteListCard::release clears the name again.
    setObjectName(site_->id());
    setAccessibleName(urlWithoutScheme(*site_));
}

QWidget* SiteRowBase::addFolderLine(QLayout* block) {
    const QString display = siteDisplayPath(*site_);
    const QString shortened = homeShortened(display);
    const QString query = browser_.viewModel().searchText();
    // The shortened path is the normal text. The full one is shown only when the query matches the
    // full path but not the shortened one, so the user can see why the site was found.
    const bool full = !matchesSearchText(shortened, query) && matchesSearchText(display, query);
    auto* folder = new ElidedLabel(Qt::ElideMiddle, this);
    QFont f = folder->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    folder->setFont(f);
    const QString shadowed = shadowedNote(*site_);
    folder->setContent(
        (full ? display : shortened) + (shadowed.isEmpty() ? QString() : QStringLiteral(" · ") + shadowed), query,
        siteColors::secondary(*this));
    // The tooltip carries the full path even when the label shows the shortened one or cuts its
    // middle out.
    folder->setToolTip(shadowed.isEmpty() ? display : display + '\n' + shadowed);
    folder->setObjectName(QStringLiteral("folder"));
    block->addWidget(folder);
    return folder;
}

// Brings the badge, the accessible description and the background in line with the browser model.
// The row constructors call it last, because the badge needs line_ and badgeIndex_ to be set. It
// can be called again at no great cost: the description is written and the row repainted only on a
// change.
void SiteRowBase::refreshState() {
    const bool selected = browser_.isSelected(*site_);
    const bool agent = browser_.isAgentRunning(*site_);
    // Made only for a busy site: a thousand hidden badges would cost as much as the rows themselves.
    if (agent && !agentBadge_ && line_) {
        agentBadge_ = new AgentActivityBadge(false, this);
        // badgeIndex_ was recorded before the open buttons were added, so the badge lands between
        // the text and the buttons. In a parent row that is index 3, after the spacing, the icon
        // and the text block; in a linked row it is 2.
        line_->insertWidget(badgeIndex_, agentBadge_);
    } else if (!agent && agentBadge_) {
        // Deleting the badge also takes it out of the layout, and the null pointer lets a later
        // refresh make a new one.
        delete agentBadge_;
        agentBadge_ = nullptr;
    }
    // The parts are joined in a fixed order, for example "Selected, Agent running". A row with
    // none of them gets an empty description.
    QStringList value;
    if (!baseAccessibilityValue().isEmpty()) value << baseAccessibilityValue();
    if (selected) value << QStringLiteral("Selected");
    if (agent) value << QStringLiteral("Agent running");
    // Each change is an accessibility event, also when nobody listens.
    if (const QString description = value.join(QStringLiteral(", ")); description != accessibleDescription())
        setAccessibleDescription(description);
    if (selected != selected_) {
        selected_ = selected;
        update();
    }
}

void SiteRowBase::paintEvent(QPaintEvent*) {
    // A row that is neither selected nor hovered paints nothing, so the card's own background
    // shows through. Selection wins over hover when both hold.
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
    // Other buttons go to QWidget, which ignores the press and so lets it travel on to the parent.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    browser_.setListFocused(true);
    // The row does not mark itself as selected here. Its highlight changes in refreshState, which
    // the section calls when the model reports a new selection.
    browser_.selectSite(site_);
}

// Qt sends the second press of a double click here instead of to mousePressEvent, so the first
// press has already selected the site.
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
    // The disclosure button is not part of this layout. It floats over the 24 pixels kept free at
    // the left, 10 of margin and 14 of spacing, and rows without the button keep that space too,
    // so the icons line up.
    row->addSpacing(14);
    row->addWidget(new SiteFaviconView(site_, 30, this));
    auto* block = new QVBoxLayout;
    block->setSpacing(2);
    block->addWidget(titleLabel(host, query, 14, this));
    addFolderLine(block);
    row->addLayout(block, 1);
    line_ = row;
    badgeIndex_ = row->count();
    // The callback holds the browser by reference, so the model has to outlive the row.
    row->addWidget(new SiteRowOpenButtons(
        browser.appState(), site_, host, [&browser](const TessikSite& s) { browser.openSite(s); }, this));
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
        // The callback keeps its own copy of the family, since the constructor's argument is only
        // a reference and the click comes later.
        disclosure_ = new LinkedSitesDisclosureButton(
            int(family.linkedSites.size()), family.showsLinkedSites,
            [&browser, family] { browser.toggleLinkedSites(family); }, this);
    }
    refreshState();
}

void SiteListRowView::resizeEvent(QResizeEvent* event) {
    SiteRowBase::resizeEvent(event);
    // Centres the button on the row's height: a row of 50 and a button of 20 put it at y 15.
    // Raising it keeps it above the row's other children.
    if (disclosure_) {
        disclosure_->move(6, (height() - disclosure_->height()) / 2);
        disclosure_->raise();
    }
}

LinkedSiteListRowView::LinkedSiteListRowView(SitesBrowserModel& browser, std::shared_ptr<TessikSite> site,
                                             QWidget* parent)
    : SiteRowBase(browser, std::move(site), parent) {
    // The site argument has been moved into the base by now, so the body must use site_.
    const QString host = urlWithoutScheme(*site_);
    const QString query = browser.viewModel().searchText();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(54, 5, 10, 5);
    row->setSpacing(10);
    row->addWidget(new SiteFaviconView(site_, 27, this));
    auto* block = new QVBoxLayout;
    block->setSpacing(2);
    block->addWidget(titleLabel(host, query, 13, this));
    // During a search the second line is the folder, as the query may have matched there. A query
    // that normalizes to nothing counts as no search and gives the plain caption.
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
        // The same object name as the label from addFolderLine, so the second line is found under
        // one name in both forms.
        caption->setObjectName(QStringLiteral("folder"));
        block->addWidget(caption);
    }
    row->addLayout(block, 1);
    line_ = row;
    badgeIndex_ = row->count();
    row->addWidget(new SiteRowOpenButtons(
        browser.appState(), site_, host, [&browser](const TessikSite& s) { browser.openSite(s); }, this));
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
    // Inside this constructor the virtual call reaches the override below, so the fixed
    // description is set from the start.
    refreshState();
}

void LinkedSiteListRowView::refreshState() {
    // The base has to run first: it updates the badge and the selection but also writes its own
    // description, which the next step replaces.
    SiteRowBase::refreshState();
    // A linked row's value is always "Linked domain".
    if (accessibleDescription() != QLatin1String("Linked domain"))
        setAccessibleDescription(QStringLiteral("Linked domain"));
}

// --- Section -------------------------------------------------------------------------------------------------

// The rounded card the rows lie on: it knows the place of every row and divider, draws the dividers and holds
// the rows made for the places near the view.
class SiteListCard : public QWidget {
public:
    // One place on the card. A height of 0 means not measured yet, and a null row means no widget
    // exists for the place now. The widget is owned by the card as its parent, not by the entry. A
    // divider has no site, so its id is empty.
    struct Entry {
        enum class Kind { parent, linked, divider } kind;
        SiteFamily family;  // of a parent row
        std::shared_ptr<TessikSite> site;  // of a row
        int inset = 0;  // of a divider
        int top = 0, height = 0;
        SiteRowBase* row = nullptr;
        QString id() const { return site ? site->id() : QString(); }
    };

    SiteListCard(SitesBrowserModel& browser, const SiteGroupSection& section, QWidget* parent)
        : QWidget(parent), browser_(browser) {
        setObjectName(QStringLiteral("card"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Builds the sequence from top to bottom. A first family showing two linked rows, followed
        // by a second family, gives parent, divider 91, linked, divider 91, linked, divider 10,
        // parent. No divider follows the last family.
        for (qsizetype i = 0; i < section.families.size(); ++i) {
            const SiteFamily& family = section.families[i];
            entries_.append({Entry::Kind::parent, family, family.parent});
            const bool linkedShown = family.showsLinkedSites && !family.linkedSites.isEmpty();
            if (family.showsLinkedSites) {
                for (const auto& linked : family.linkedSites) {
                    // 91 is where a linked row's text starts: 54 of margin, 27 of icon and 10 of
                    // spacing.
                    entries_.append({Entry::Kind::divider, {}, {}, 91});
                    entries_.append({Entry::Kind::linked, {}, linked});
                }
            }
            if (i + 1 < section.families.size()) entries_.append({Entry::Kind::divider, {}, {}, linkedShown ? 10 : 74});
        }
        // Every parent row is as tall as the first, every linked row as the first linked row: those two are made
        // at once to measure the others.
        int parentHeight = 0, linkedHeight = 0;
        for (Entry& entry : entries_) {
            int& height = entry.kind == Entry::Kind::parent ? parentHeight : linkedHeight;
            if (entry.kind == Entry::Kind::divider || height > 0) continue;
            // The entry's height is still 0 here, so make leaves the geometry alone. The loop
            // below places these first rows once the tops are known.
            height = make(entry)->sizeHint().height();
        }
        // Tops are running sums. With parent rows of 50 and linked rows of 40, the sequence
        // parent, divider, linked, divider, parent starts at 0, 50, 51, 91 and 92, and the card is
        // 142 high.
        int y = 0;
        for (Entry& entry : entries_) {
            entry.top = y;
            entry.height = entry.kind == Entry::Kind::divider  ? 1
                           : entry.kind == Entry::Kind::parent ? parentHeight
                                                               : linkedHeight;
            y += entry.height;
            if (entry.row) entry.row->setGeometry(0, entry.top, width(), entry.height);
        }
        setFixedHeight(y);
    }

    QList<Entry>& entries() { return entries_; }
    const QList<Entry>& entries() const { return entries_; }

    // Returns the row of a place, creating it on first need. Callers must skip dividers: anything
    // that is not a parent becomes a linked row, and its constructor reads the site at once.
    SiteRowBase* make(Entry& entry) {
        if (entry.row) return entry.row;
        if (entry.kind == Entry::Kind::parent) {
            entry.row = new SiteListRowView(browser_, entry.family, this);
        } else {
            entry.row = new LinkedSiteListRowView(browser_, entry.site, this);
        }
        if (entry.height > 0) entry.row->setGeometry(0, entry.top, width(), entry.height);
        // A child added to a parent that is already on screen stays hidden until it is shown.
        entry.row->show();
        return entry.row;
    }

    // Expects an entry that has a row. The entry forgets the row first, so madeRows no longer
    // returns it while the widget waits for the event loop to delete it.
    void release(Entry& entry) {
        SiteRowBase* row = entry.row;
        entry.row = nullptr;
        row->hide();
        // Not found by its site any more.
        row->setObjectName(QString());
        row->deleteLater();
    }

    void makeVisibleRows(const QWidget* viewport) {
        const auto near = nearViewport(viewport, *this);
        if (!near) return;
        for (Entry& entry : entries_) {
            if (entry.kind == Entry::Kind::divider) continue;
            const QRect place(0, entry.top, width(), entry.height);
            // Making and letting go use two separate tests, and a row under the mouse is kept even
            // when it is out of range, so the widget being pointed at does not vanish.
            if (!entry.row && near->wants(place)) {
                make(entry);
            } else if (entry.row && !near->keeps(place) && !entry.row->underMouse()) {
                release(entry);
            }
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Only the width follows the card; tops and heights stay as the constructor computed them.
        for (Entry& entry : entries_)
            if (entry.row) entry.row->setGeometry(0, entry.top, width(), entry.height);
    }

    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Base));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        p.setRenderHint(QPainter::Antialiasing, false);
        const QColor line = siteColors::primary(*this, 0.1);
        const QRect exposed = event->rect();
        for (const Entry& entry : entries_) {
            // A divider is one pixel high, so its top alone tells whether it lies in the area to
            // repaint.
            if (entry.kind != Entry::Kind::divider || entry.top < exposed.top() || entry.top > exposed.bottom())
                continue;
            p.fillRect(QRect(entry.inset, entry.top, width() - entry.inset, 1), line);
        }
    }

private:
    SitesBrowserModel& browser_;
    QList<Entry> entries_;
};

SiteListSectionView::SiteListSectionView(SitesBrowserModel& browser, const SiteGroupSection& section, QWidget* parent)
    : QWidget(parent) {
    auto* stack = addSectionHeader(browser, section, 8, *this);
    // A collapsed section ends here with a null card_: the methods below then return an empty list
    // or null, or do nothing.
    if (!section.isExpanded) return;
    card_ = new SiteListCard(browser, section, this);
    stack->addWidget(card_);
    connect(&browser, &SitesBrowserModel::selectionChanged, this, [this] {
        // Only existing rows need the news, and refreshing them keeps the widgets in place instead
        // of rebuilding the list.
        for (SiteRowBase* row : madeRows()) row->refreshState();
    });
}

void SiteListSectionView::setViewport(QWidget* viewport) {
    viewport_ = viewport;
    makeVisibleRows();
}

// This class does not watch scrolling itself, so its user has to call this again when the visible
// part changes.
void SiteListSectionView::makeVisibleRows() {
    if (card_) card_->makeVisibleRows(viewport_);
}

// Builds a widget for each place, however long the list is. Rows out of range may be released by
// the next makeVisibleRows, so the pointers should not be kept.
QList<SiteRowBase*> SiteListSectionView::rows() {
    QList<SiteRowBase*> all;
    if (!card_) return all;
    for (auto& entry : card_->entries())
        if (entry.kind != SiteListCard::Entry::Kind::divider) all << card_->make(entry);
    return all;
}

QList<SiteRowBase*> SiteListSectionView::madeRows() const {
    QList<SiteRowBase*> made;
    if (!card_) return made;
    for (const auto& entry : card_->entries())
        if (entry.row) made << entry.row;
    return made;
}

QList<int> SiteListSectionView::dividerInsets() const {
    QList<int> insets;
    if (!card_) return insets;
    for (const auto& entry : card_->entries())
        if (entry.kind == SiteListCard::Entry::Kind::divider) insets << entry.inset;
    return insets;
}

// Dividers are skipped before the ids are compared, because their empty id would match an empty
// argument. The returned row may go with a later makeVisibleRows, like those from rows.
SiteRowBase* SiteListSectionView::rowFor(const QString& id) {
    if (!card_) return nullptr;
    for (auto& entry : card_->entries())
        if (entry.kind != SiteListCard::Entry::Kind::divider && entry.id() == id) return card_->make(entry);
    return nullptr;
}

}  // namespace plix
