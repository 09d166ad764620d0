/*
 * Builds the small buttons of the site list and its section headers, mostly painted by hand. The
 * callbacks given at construction run on a click, and an empty one is skipped. A section header
 * and a disclosure button take their expanded state as a constructor argument; a click on them
 * only reports to the callback and does not turn the chevron by itself. The round action buttons
 * pick symbol and tooltip through the two lookup functions, and the open buttons combine two of
 * them for one site.
 */
#include "app/sites/views/SiteRowButtons.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/views/SiteViewParts.h"
#include "platform/ui/Symbols.h"

namespace plix {

// There is no default case, so a compiler with switch warnings on can point out an action added to
// the enum but not here. A value outside the list gives an empty string. quickActionHelp is built
// the same way, and a new action needs an entry in both.
QString quickActionSymbol(InspectorQuickAction action) {
    switch (action) {
    case InspectorQuickAction::studio: return QStringLiteral("sparkles");
    case InspectorQuickAction::editor: return QStringLiteral("curlybraces");
    case InspectorQuickAction::terminal: return QStringLiteral("terminal");
    case InspectorQuickAction::gondal: return QStringLiteral("hammer");
    case InspectorQuickAction::database: return QStringLiteral("cylinder.split.1x2");
    case InspectorQuickAction::browser: return QStringLiteral("safari");
    case InspectorQuickAction::finder: return QStringLiteral("folder");
    case InspectorQuickAction::profiler: return QStringLiteral("gauge.with.dots.needle.67percent");
    }
    return {};
}

QString quickActionHelp(InspectorQuickAction action) {
    switch (action) {
    case InspectorQuickAction::studio: return QStringLiteral("Open in Plix Studio");
    case InspectorQuickAction::editor: return QStringLiteral("Open in Editor");
    case InspectorQuickAction::terminal: return QStringLiteral("Open in Terminal");
    case InspectorQuickAction::gondal: return QStringLiteral("Open Gondal");
    case InspectorQuickAction::database: return QStringLiteral("Open Database");
    case InspectorQuickAction::browser: return QStringLiteral("Open in Browser");
    case InspectorQuickAction::finder: return QStringLiteral("Show in File Manager");
    case InspectorQuickAction::profiler: return QStringLiteral("Open Profiler");
    }
    return {};
}

// The points are laid out around the origin, which is first moved to the centre of the box, so the
// chevron keeps its size whatever the box measures. Its tip lies at (1.6, 0) and points right;
// turning by 90 degrees takes it to (0, 1.6), which is down because y grows downwards. Save and
// restore keep the shift, turn and pen from reaching the caller's later drawing.
void drawChevron(QPainter& p, const QRectF& box, bool down, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.center());
    if (down) p.rotate(90);
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double s = 3.2;
    p.drawPolyline(QPolygonF{QPointF(-s / 2, -s), QPointF(s / 2, 0), QPointF(-s / 2, s)});
    p.restore();
}

// --- Section header ------------------------------------------------------------------------------------------

SiteSectionHeaderView::SiteSectionHeaderView(const QString& title, int count, bool isExpanded, bool isCollapsible,
                                             std::function<void()> toggle, QWidget* parent)
    : QAbstractButton(parent), title_(title), count_(count), expanded_(isExpanded), collapsible_(isCollapsible) {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    setFont(f);
    // A header that cannot collapse is disabled, so it emits no clicks and the toggle cannot run.
    setEnabled(isCollapsible);
    const QString help = (isExpanded ? QStringLiteral("Collapse ") : QStringLiteral("Expand ")) + title;
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [toggle] {
        if (toggle) toggle();
    });
}

// Must follow the same steps as paintEvent, since the fixed size policy holds the header to this
// width. With a title 80 wide and a count 14 wide, a collapsed, collapsible header asks for 80 + 6
// + 14 + 12 + 6 + 10 + 2 = 130, an expanded one for 80 + 6 + 10 + 2 = 98. The count is measured in
// the title's font, although it is painted smaller and lighter.
QSize SiteSectionHeaderView::sizeHint() const {
    int w = fontMetrics().horizontalAdvance(title_);
    if (!expanded_) w += 6 + QFontMetrics(font()).horizontalAdvance(QString::number(count_)) + 12;
    if (collapsible_) w += 6 + 10;
    return {w + 2, fontMetrics().height() + 4};
}

// Paints from left to right, with x moving past each part and a gap of 6. The count shows only
// while the section is collapsed.
void SiteSectionHeaderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = siteColors::secondary(*this);
    p.setPen(secondary);
    int x = 0;
    const int tw = fontMetrics().horizontalAdvance(title_);
    p.drawText(QRect(x, 0, tw + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
    x += tw + 6;
    if (!expanded_) {
        QFont small = font();
        small.setWeight(QFont::Normal);
        small.setPointSizeF(small.pointSizeF() * 0.85);
        p.setFont(small);
        const QString number = QString::number(count_);
        const int bw = QFontMetrics(small).horizontalAdvance(number) + 12;
        // The capsule is the number's height plus 2, centred in the header: at height 20 with a
        // number 13 high it starts at 2.5 and is 15 high, and a radius of half that rounds its
        // ends fully.
        const QRectF capsule(x, (height() - QFontMetrics(small).height() - 2) / 2.0, bw,
                             QFontMetrics(small).height() + 2);
        QColor fill = secondary;
        fill.setAlphaF(0.12f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        p.setPen(secondary);
        p.drawText(capsule, Qt::AlignCenter, number);
        x += bw + 6;
    }
    if (collapsible_) drawChevron(p, QRectF(x, 0, 10, height()), expanded_, secondary);
}

// Installs the layout on sectionView, which therefore must not have one yet and owns it from then
// on. The caller gets the layout back to add what belongs below the header.
QVBoxLayout* addSectionHeader(SitesBrowserModel& browser, const SiteGroupSection& section, int spacing,
                              QWidget& sectionView) {
    sectionView.setObjectName(section.groupName);
    auto* stack = new QVBoxLayout(&sectionView);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    const QString name = section.groupName;
    // Sections can be collapsed only while the search text is empty. The click handler keeps its
    // own copy of the name, so section may go away after the call, but it holds browser by
    // reference, so browser must outlive the header.
    auto* header = new SiteSectionHeaderView(
        name, int(section.families.size()), section.isExpanded, browser.viewModel().searchText().isEmpty(),
        [&browser, name] { browser.toggleExpanded(name); }, &sectionView);
    header->setObjectName(QStringLiteral("header"));
    stack->addWidget(header, 0, Qt::AlignLeft);
    return stack;
}

// --- Disclosure ----------------------------------------------------------------------------------------------

LinkedSitesDisclosureButton::LinkedSitesDisclosureButton(int count, bool isExpanded, std::function<void()> action,
                                                         QWidget* parent)
    : QAbstractButton(parent), expanded_(isExpanded) {
    const QString help =
        isExpanded ? QStringLiteral("Hide Linked Applications") : QStringLiteral("Show Linked Applications");
    setToolTip(help);
    setAccessibleName(help);
    // The count is not painted; it reaches only assistive technology.
    setAccessibleDescription(QString::number(count));
    setFixedSize(22, 30);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) action();
    });
}

void LinkedSitesDisclosureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawChevron(p, QRectF(rect()), expanded_, siteColors::secondary(*this));
}

// --- Action buttons ------------------------------------------------------------------------------------------

SiteRowActionButton::SiteRowActionButton(InspectorQuickAction action, const QString& accessibilityTitle,
                                         std::function<void()> perform, QWidget* parent)
    : QAbstractButton(parent), action_(action) {
    setToolTip(quickActionHelp(action));
    setAccessibleName(accessibilityTitle);
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [perform] {
        if (perform) perform();
    });
}

void SiteRowActionButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SiteRowActionButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Swallows the second press of a double click. The base handling would treat it as another press
// and perform the action twice, and an ignored event would travel on to the parent widget.
void SiteRowActionButton::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

// Limits presses to the painted disc of radius 13. The point (4, 4) is 9 away on both axes, and
// 162 is within 169, so it hits; (2, 2) gives 242 and misses. Keep the radius at half the fixed
// size of 26.
bool SiteRowActionButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 13.0 * 13.0;
}

void SiteRowActionButton::paintEvent(QPaintEvent*) {
    QColor fill = hovering_ ? siteColors::accent(*this) : siteColors::primary(*this);
    fill.setAlphaF(hovering_ ? 0.14f : 0.06f);
    const QColor tint = hovering_ ? siteColors::accent(*this) : siteColors::secondary(*this);
    // Every row shows the same few faces.
    const QString symbol = quickActionSymbol(action_);
    // The key carries the symbol and both colours with their alpha, so hovered and plain faces
    // differ, as do those of different palettes. Size and pixel ratio are passed separately.
    // Anything new that alters the drawing belongs in the key too.
    const QString key =
        QStringLiteral("action|") + symbol + u'|' + fill.name(QColor::HexArgb) + u'|' + tint.name(QColor::HexArgb);
    const QPixmap face =
        drawnOnce(key, size(), devicePixelRatioF(), Qt::transparent, [&](QPainter& p, const QRectF& box) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(box);
            const QPixmap pixmap = platform::ui::symbolPixmap(symbol, 13, tint, devicePixelRatioF());
            // Centres the symbol at (26 - 13) / 2 = 6.5 from the edges; without a pixmap the disc
            // stands alone.
            if (!pixmap.isNull()) p.drawPixmap(QPointF((box.width() - 13) / 2.0, (box.height() - 13) / 2.0), pixmap);
        });
    QPainter(this).drawPixmap(0, 0, face);
}

SiteRowOpenButtons::SiteRowOpenButtons(AppState& appState, std::shared_ptr<TessikSite> site, const QString& siteTitle,
                                       std::function<void(const TessikSite&)> openSite, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // Both click handlers hold the shared pointer, so the site lives at least as long as the
    // buttons.
    auto* browser = new SiteRowActionButton(
        InspectorQuickAction::browser, QStringLiteral("Open ") + siteTitle + QStringLiteral(" in Browser"),
        [site] { openSiteInBrowser(*site); }, this);
    browser->setObjectName(QStringLiteral("browserButton"));
    studio_ = new SiteRowActionButton(
        InspectorQuickAction::studio, QStringLiteral("Open ") + siteTitle + QStringLiteral(" in Plix Studio"),
        [site, openSite] {
            if (openSite) openSite(*site);
        },
        this);
    studio_->setObjectName(QStringLiteral("studioButton"));
    row->addWidget(browser);
    row->addWidget(studio_);
    // Sets the starting state, since the signal reports only later changes. The button already has
    // a parent here, so showing it cannot open a window of its own, and while hidden it takes no
    // room in the row.
    studio_->setVisible(appState.studioEnabled());
    connect(&appState, &AppState::studioEnabledChanged, studio_, &QWidget::setVisible);
}

// The visible text is the same for each site, so the accessible name adds the title to tell the
// buttons apart.
SiteOpenButton::SiteOpenButton(const QString& siteTitle, std::function<void()> action, QWidget* parent)
    : QPushButton(QStringLiteral("Open"), parent) {
    setAccessibleName(QStringLiteral("Open ") + siteTitle);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont f = font();
    f.setWeight(QFont::Medium);
    setFont(f);
    connect(this, &QPushButton::clicked, this, [action] {
        if (action) action();
    });
}

}  // namespace plix
