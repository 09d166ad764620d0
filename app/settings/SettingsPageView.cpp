/*
 * Assembles the two page frames around a sidebar and wires the padded page's header to the
 * navigation history. The base frame creates the row and puts the sidebar in it first; a derived
 * constructor then appends its page to the same row. Back and Forward clicks go straight to the
 * history, whose change signals come back to refresh the buttons, so the control keeps no
 * navigation state of its own. Showing a frame hands its stored location to the shared history.
 * The control holds its history by reference, so the history has to outlive it.
 */
#include "app/settings/SettingsPageView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPanel.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// The tooltip doubles as the accessible name, because a button that shows just an icon gives a
// screen reader no text.
QToolButton* historyButton(const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(32, 26);
    button->setIconSize(QSize(17, 17));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

}  // namespace

SettingsHistoryControl::SettingsHistoryControl(SettingsNavigationHistory& history, QWidget* parent)
    : QWidget(parent), history_(history) {
    setFixedHeight(34);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    back_ = historyButton(QStringLiteral("Back"), this);
    forward_ = historyButton(QStringLiteral("Forward"), this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.08);
    QWidget* separator = platform::ui::hairline(line, this, Qt::Vertical);
    separator->setFixedHeight(18);
    layout->addWidget(back_);
    layout->addWidget(separator);
    layout->addWidget(forward_);
    connect(back_, &QToolButton::clicked, &history_, &SettingsNavigationHistory::goBack);
    connect(forward_, &QToolButton::clicked, &history_, &SettingsNavigationHistory::goForward);
    connect(&history_, &SettingsNavigationHistory::backStackChanged, this, &SettingsHistoryControl::refresh);
    connect(&history_, &SettingsNavigationHistory::forwardStackChanged, this, &SettingsHistoryControl::refresh);
    connect(&history_, &SettingsNavigationHistory::currentChanged, this, &SettingsHistoryControl::refresh);
    // The signals report changes only, so the first icons and enabled states have to be set here.
    refresh();
}

void SettingsHistoryControl::refresh() {
    auto paint = [this](QToolButton* button, const QString& symbol, bool enabled) {
        QColor colour = enabled ? palette().color(QPalette::WindowText) : palette().color(QPalette::PlaceholderText);
        colour.setAlphaF(enabled ? 0.7 : 0.35);
        const QPixmap pixmap = platform::ui::symbolPixmap(symbol, 17, colour);
        QIcon icon;
        // The same pixmap in both states: the colour already says whether the button works.
        icon.addPixmap(pixmap, QIcon::Normal);
        // With no Disabled pixmap QIcon would derive a greyed one from the normal one, fading a
        // colour that is already down to 0.35.
        icon.addPixmap(pixmap, QIcon::Disabled);
        button->setIcon(icon);
        button->setEnabled(enabled);
        button->setProperty("iconAlpha", colour.alphaF());
    };
    paint(back_, QStringLiteral("chevron.left"), !history_.backStack().isEmpty());
    paint(forward_, QStringLiteral("chevron.right"), !history_.forwardStack().isEmpty());
}

void SettingsHistoryControl::paintEvent(QPaintEvent*) {
    // The material look: a light capsule with a faint outline.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    // A radius of half the height makes the ends full semicircles: at a widget height of 34 the
    // capsule is 33 high and the radius 16.5.
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    QColor material = palette().color(QPalette::Base);
    material.setAlphaF(0.6);
    painter.fillPath(path, material);
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.08);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
}

SettingsScreenWrapper::SettingsScreenWrapper(const QList<QWidget*>& content, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 10, 20, 0);
    layout->setSpacing(20);
    for (QWidget* item : content) layout->addWidget(item);
    // Takes up spare height, so a short page keeps its items together at the top.
    layout->addStretch(1);
}

SettingsPageFrame::SettingsPageFrame(const QString& activeItem, const SettingsNavigationLocation& location,
                                     QWidget* parent)
    : QWidget(parent), location_(location) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    sidebar_ = new SettingsPanel(activeItem, this);
    row_->addWidget(sidebar_);
}

void SettingsPageFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs at every show, including a return to a frame built earlier, which is why the frame
    // keeps its own copy of the location.
    SettingsNavigationHistory::shared().setInitialLocation(location_);
}

SettingsPageView::SettingsPageView(const QList<QWidget*>& content, QWidget* titlebarTrailing, const QString& title,
                                   const QString& activeItem, const SettingsNavigationLocation& historyLocation,
                                   QWidget* parent)
    : SettingsPageFrame(activeItem, historyLocation, parent) {
    setObjectName(QStringLiteral("SettingsPageView"));
    setProperty("title", title);

    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(12);
    historyControl_ = new SettingsHistoryControl(SettingsNavigationHistory::shared(), header);
    headerLayout->addWidget(historyControl_, 0, Qt::AlignVCenter);
    auto* titleLabel = new QLabel(title, header);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setFont(settingsFont(font(), 17, QFont::Medium));
    titleLabel->setContentsMargins(0, 5, 0, 0);
    headerLayout->addWidget(titleLabel, 0, Qt::AlignVCenter);
    headerLayout->addStretch(1);
    if (titlebarTrailing) headerLayout->addWidget(titlebarTrailing, 0, Qt::AlignVCenter);

    QList<QWidget*> column{header};
    // The header is the first item of the column, so it scrolls away with the content instead of
    // staying fixed above it.
    column << content;
    auto* wrapper = new SettingsScreenWrapper(column);
    // The wrapper sets its own bottom margin to 0; this puts 20 under the last item, and the call
    // has to repeat the other three values.
    wrapper->layout()->setContentsMargins(15, 10, 20, 20);
    scroll_ = platform::ui::scrollArea(this);
    scroll_->setWidget(wrapper);
    row()->addWidget(scroll_, 1);
    // Comes last because it is handed only the scroll area, which by now holds the whole column.
    scrollToSearchHighlight(scroll_);
}

// The location names the pane alone, with all three sub-page fields empty. The toolbar may be
// null, and no scroll area or closing stretch is added, so the items share the height according to
// their own size policies.
SettingsPageViewWithoutPadding::SettingsPageViewWithoutPadding(const QList<QWidget*>& content, QWidget* toolbar,
                                                               const QString& activeItem, QWidget* parent)
    : SettingsPageFrame(activeItem, {activeItem, {}, {}, {}}, parent) {
    setObjectName(QStringLiteral("SettingsPageViewWithoutPadding"));
    row()->setSpacing(0);
    auto* page = new QVBoxLayout;
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    if (toolbar) page->addWidget(toolbar);
    for (QWidget* item : content) page->addWidget(item);
    row()->addLayout(page, 1);
}

}  // namespace plix
