/*
 * Turns the state of a LogViewerViewModel into one line of status text, and turns button clicks,
 * shortcuts and window events into calls on that model and on AppState. The status bar pulls: the
 * model's changed signal runs refresh(), which reads the live, summary and loading states anew and
 * keeps no copy of them. The toolbar pushes: it asks the model to refresh or to load its sites,
 * and writes font sizes to the shared AppState. Both widgets hold the model by reference, so it
 * must outlive them.
 */
#include "app/logs/views/LogStatusBar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>

#include "app/foundation/AppState.h"
#include "app/logs/LogViewerViewModel.h"
#include "app/logs/views/LogViewStyle.h"
#include "app/logs/views/LogViewerView.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

using namespace logstyle;

// With 230 loaded of 1200 the text starts as "230 of 1200 entries"; with 40 of 40 it is "40
// entries".
QString statusSummary(const LogViewerViewModel& model) {
    const qsizetype n = model.fetchedLogs().size();
    const int t = model.total();
    const qsizetype f = model.logFiles().size();
    QString text = (n < t ? QString::number(n) + QStringLiteral(" of ") + QString::number(t) : QString::number(t)) +
                   QStringLiteral(" entries");
    // A search wins over timeline mode, and either one replaces the text built above instead of
    // adding to it. The search text leaves the total out and counts loaded results.
    if (!model.searchText().isEmpty())
        text = QString::number(n) + QStringLiteral(" results across ") + QString::number(f) +
               (f == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    else if (model.timelineMode())
        text = QStringLiteral("newest ") + QString::number(n) + QStringLiteral(" of ") + QString::number(t) +
               QStringLiteral(" entries across ") + QString::number(f) + QStringLiteral(" files");
    // Folding shows as fewer rows than loaded entries: 230 entries in 31 rows add " · 31 unique".
    // With equal counts nothing was folded and nothing is added.
    if (model.groupDuplicates()) {
        const qsizetype unique = model.rows().size();
        if (unique < n) text += QStringLiteral(" · ") + QString::number(unique) + QStringLiteral(" unique");
    }
    if (const int hidden = model.hiddenEntryCount(); hidden > 0)
        text += QStringLiteral(" · ") + QString::number(hidden) + QStringLiteral(" hidden");
    return text;
}

namespace {

class LiveDot : public QWidget {
public:
    LiveDot() { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(52, 199, 89));
        painter.drawEllipse(QRectF(rect()));
    }
};

// The symbol is drawn once, with the palette and pixel ratio the button has at this moment. The
// button has no parent yet; the layout it is added to gives it one.
QToolButton* iconButton(const QString& symbol, const QString& tooltip) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setIconSize({16, 16});
    button->setIcon(
        QIcon(platform::ui::symbolPixmap(symbol, 16, primary(button->palette()), button->devicePixelRatioF())));
    return button;
}

// The font size buttons read as what they change, the text, where an icon theme has no sign for it.
QToolButton* textButton(const QString& text, const QString& tooltip) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setText(text);
    return button;
}

}  // namespace

LogStatusBar::LogStatusBar(LogViewerViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      live_(new QWidget),
      summary_(new QLabel),
      spinner_(platform::ui::spinner(QSize(60, 6))) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    const QFont caption = systemFont(10);
    // A changed copy of the palette: labels draw their text with WindowText, so this one role
    // mutes them.
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, secondary(palette()));

    auto* liveRow = new QHBoxLayout(live_);
    liveRow->setContentsMargins(0, 0, 0, 0);
    liveRow->setSpacing(5);
    liveRow->addWidget(new LiveDot);
    auto* liveText = new QLabel(QStringLiteral("Live"));
    liveText->setFont(caption);
    liveText->setPalette(muted);
    liveRow->addWidget(liveText);
    live_->setToolTip(QStringLiteral("Updates automatically when the log file changes"));
    row->addWidget(live_);

    summary_->setFont(caption);
    summary_->setPalette(muted);
    row->addWidget(summary_);
    row->addStretch(1);
    row->addWidget(spinner_);

    connect(&viewModel_, &LogViewerViewModel::changed, this, &LogStatusBar::refresh);
    // The signal reports later changes only, so the first state is read here.
    refresh();
}

void LogStatusBar::refresh() {
    // A hidden widget takes no room in the layout, so the summary moves to the left edge while the
    // model is not following.
    live_->setVisible(viewModel_.isFollowing());
    summary_->setText(statusSummary(viewModel_));
    spinner_->setVisible(viewModel_.isLoadingMore());
}

LogViewerToolbarView::LogViewerToolbarView(LogViewerViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      sidebar_(iconButton(QStringLiteral("sidebar.leading"), QStringLiteral("Toggle Sidebar"))),
      refresh_(iconButton(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Refresh"))),
      smaller_(textButton(QStringLiteral("A\u2212"), QStringLiteral("Decrease Font Size (Ctrl+-)"))),
      larger_(textButton(QStringLiteral("A+"), QStringLiteral("Increase Font Size (Ctrl++)"))) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(sidebar_);
    row->addWidget(refresh_);
    row->addSpacing(8);
    row->addWidget(smaller_);
    row->addWidget(larger_);
    connect(sidebar_, &QAbstractButton::clicked, this, [] { toggleSidebarOfActiveWindow(); });
    connect(refresh_, &QAbstractButton::clicked, this, [this] { viewModel_.refresh(); });
    // The window carries what a menu bar's Logs menu would: its font size commands, with their keys.
    AppState& state = AppState::shared();
    // The size is read at the moment of the click, so repeated presses step on from the latest
    // value. The capture refers to the shared AppState itself and stays valid after the
    // constructor returns.
    const auto smaller = [&state] { state.setLogFontSize(smallerLogFontSize(state.logFontSize())); };
    const auto larger = [&state] { state.setLogFontSize(state.logFontSize() + 1); };
    connect(smaller_, &QAbstractButton::clicked, this, smaller);
    connect(larger_, &QAbstractButton::clicked, this, larger);
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Minus)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, smaller);
    // Ctrl+= is taken too, because on many keyboards "+" needs Shift on the "=" key.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, larger);
}

// 12 becomes 11 and 10 stays 10; a size already below the floor, such as 8, is raised to 10.
int smallerLogFontSize(int size) { return std::max(size - 1, 10); }

void LogViewerToolbarView::toggleSidebarOfActiveWindow() {
    QWidget* window = QApplication::activeWindow();
    if (!window) return;
    if (auto* view = window->findChild<LogViewerView*>()) view->toggleSidebar();
}

void LogViewerToolbarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewModel_.loadSites();
}

void LogViewerToolbarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // ActivationChange arrives when the window loses activation as well as when it gains it;
    // isActiveWindow() lets just the gain through.
    if (event->type() == QEvent::ActivationChange && isVisible() && isActiveWindow()) viewModel_.loadSites();
}

}  // namespace plix
