/*
 * Puts the Insights window together from a filter row, a stack of page and empty states, and a
 * toolbar, all driven by signals of the shared AppState and InsightsServerLink. The toggles only
 * change that state; the change signals then lead to updateContent(), hiddenKindsChanged() and the
 * refresh() methods, which bring the widgets in line, so a change made elsewhere shows up the same
 * way. A filter choice takes its own path through setSelectedOption() to the picker, the page and
 * the link. State, link and settings navigator are held by reference and must outlive these
 * widgets.
 */
#include "app/dumps/views/DumpServerLogView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include "app/dumps/views/CustomSegmentedPicker.h"
#include "app/dumps/views/DumpSettingsPopover.h"
#include "app/dumps/views/DumpViewModel.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "app/foundation/AppState.h"
#include "app/mail/views/MailView.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"
#include "app/dumps/views/Logging.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

bool darkScheme(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }

// The colour is drawn into the pixmap when this is called, so a button needs a new icon, not just
// a repaint, to take another one.
QIcon symbolIcon(const QString& name, const QWidget* widget, int size = 18) {
    return QIcon(platform::ui::symbolPixmap(name, size, widget->palette().color(QPalette::WindowText)));
}

QToolButton* iconButton(const QString& objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(18, 18));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

}  // namespace

// An unset and an empty default both give the built-in address. Strict mode turns a malformed one
// into an invalid QUrl, which the "Learn more" action checks for before opening anything.
QUrl insightsDocumentationURL() {
    const QString stored =
        platform::UserDefaults::standard().string(insightsDocumentationDefaultsKey).value_or(QString());
    return QUrl(stored.isEmpty() ? insightsDocumentationDefaultURL : stored, QUrl::StrictMode);
}

DumpsEmptyState::DumpsEmptyState(const QString& message, const QString& buttonTitle, std::function<void()> action,
                                 QWidget* parent)
    : QWidget(parent) {
    setMinimumWidth(300);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* heading = new QLabel(QStringLiteral("Insights"), this);
    QFont big = heading->font();
    big.setPixelSize(50);
    big.setBold(true);
    heading->setFont(big);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    column->addSpacing(20);
    message_ = new QLabel(message, this);
    message_->setObjectName(QStringLiteral("EmptyStateMessage"));
    message_->setTextFormat(Qt::MarkdownText);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    message_->setMaximumWidth(460);
    message_->setMinimumWidth(260);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont light = message_->font();
    light.setPixelSize(16);
    light.setWeight(QFont::Light);
    message_->setFont(light);
    // Laid out without an alignment of its own, so that the wrapped text gets its full height.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(message_, 10);
    centred->addStretch(1);
    column->addLayout(centred);
    button_ = new CustomButton(buttonTitle, QColor::fromRgbF(0.976f, 0.2f, 0.169f, 1.0f), this);
    button_->setObjectName(QStringLiteral("EmptyStateButton"));
    QFont medium = button_->font();
    medium.setPixelSize(16);
    medium.setWeight(QFont::Medium);
    button_->setFont(medium);
    column->addSpacing(8);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The action is owned by the connection and goes with this widget; an empty one makes the
    // button do nothing.
    connect(button_, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

QString DumpsEmptyState::message() const { return message_->text(); }

void DumpsEmptyState::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = darkScheme(this);
    painter.fillRect(rect(), dark ? QColor::fromRgbF(0.15f, 0.15f, 0.15f) : QColor(Qt::white));
    // The soft backdrop: two faint glows of the accent colours.
    painter.setOpacity(0.5);
    // Centres are fractions of the widget, so the glows move with its size: at 400 by 600 the
    // first sits at (100, 180) with a radius of 300, half the longer side.
    for (const auto& [centre, colour] : {std::pair{QPointF(0.25, 0.3), QColor(249, 51, 43, 40)},
                                         std::pair{QPointF(0.75, 0.7), QColor(80, 120, 255, 40)}}) {
        const QPointF at(centre.x() * width(), centre.y() * height());
        QRadialGradient glow(at, std::max(width(), height()) * 0.5);
        glow.setColorAt(0, colour);
        glow.setColorAt(1, Qt::transparent);
        painter.fillRect(rect(), glow);
    }
}

DumpServerLogView::DumpServerLogView(DumpViewModel& viewModel, AppState& appState, InsightsServerLink& link,
                                     QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), appState_(appState), link_(link) {
    setObjectName(QStringLiteral("DumpServerLogView"));
    for (DumpDisplayKind kind : allDumpDisplayKinds()) optionLabels_.insert(label(kind), label(kind));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    filterRow_ = new QWidget(this);
    filterRow_->setFixedHeight(25);
    // The segments never make the window wider: below 351 px they are not shown at all.
    filterRow_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(filterRow_);
    row->setContentsMargins(10, 0, 0, 0);
    column->addWidget(filterRow_);
    column->addWidget(platform::ui::divider(this));
    auto* holder = new QWidget(this);
    content_ = new QStackedLayout(holder);
    column->addWidget(holder, 1);

    learnMore_ = new DumpsEmptyState(
        QStringLiteral(
            "Every query, log, job, `dump()` and HTTP call from your sites will appear here, and your coding "
            "agents can read them too."),
        QStringLiteral("Learn more"),
        [this] {
            const QUrl url = insightsDocumentationURL();
            if (url.isValid()) {
                if (openInsightsDocumentation)
                    openInsightsDocumentation(url);
                else
                    QDesktopServices::openUrl(url);
            }
            // The close request goes out even when the address is invalid and nothing was opened.
            emit closeRequested();
        },
        holder);
    learnMore_->setObjectName(QStringLiteral("LearnMoreState"));
    // The button only sets the state; interceptDumpsChanged then leads to updateContent(), which
    // swaps this view for the next one.
    paused_ = new DumpsEmptyState(
        QStringLiteral("Capture is paused, so neither this window nor your coding agents get new activity."),
        QStringLiteral("Start capturing"), [this] { appState_.setInterceptDumps(true); }, holder);
    paused_->setObjectName(QStringLiteral("PausedState"));
    content_->addWidget(learnMore_);
    content_->addWidget(paused_);

    rebuildPicker();
    connect(&link_, &InsightsServerLink::storedPayloadsChanged, this, &DumpServerLogView::updateContent);
    connect(&appState_, &AppState::interceptDumpsChanged, this, &DumpServerLogView::updateContent);
    connect(&appState_, &AppState::hiddenDumpKindsChanged, this, &DumpServerLogView::hiddenKindsChanged);
    updateContent();
}

QStringList DumpServerLogView::visibleOptions() const {
    QStringList options{QStringLiteral("All")};
    for (DumpDisplayKind kind : visibleDumpKinds(appState_.hiddenDumpKinds())) options.append(label(kind));
    return options;
}

bool DumpServerLogView::pickerShown() const { return width() >= pickerMinimumWidth; }

// A picker gets its options when it is made, so a change of the hidden kinds replaces it.
// deleteLater keeps the old one alive until control is back in the event loop, while picker_
// already points to its successor.
void DumpServerLogView::rebuildPicker() {
    if (picker_) picker_->deleteLater();
    picker_ = new CustomSegmentedPicker(visibleOptions(), optionLabels_, link_, filterRow_);
    // Restored before the signal is connected, so this does not come back as a choice of the user.
    picker_->setSelectedOption(selectedOption_);
    picker_->setVisible(pickerShown());
    filterRow_->layout()->addWidget(picker_);
    connect(picker_, &CustomSegmentedPicker::selectedOptionChanged, this, &DumpServerLogView::setSelectedOption);
}

// Reached from the picker's signal and from code. The new value is stored before it is passed to
// the picker, so if the picker answers with its signal, that call ends at the first line instead
// of going round again.
void DumpServerLogView::setSelectedOption(const QString& option) {
    if (option == selectedOption_) return;
    selectedOption_ = option;
    if (picker_) picker_->setSelectedOption(option);
    // page_ is a plain pointer and only good while webView_, which clears itself when the widget
    // dies, is not null.
    if (webView_) page_->setPayloadFilter(option);
    // With the row under pickerMinimumWidth nothing is sent: at 350 px the choice stays in this
    // view and the page.
    if (pickerShown()) link_.sendPayloadFilter(option);
}

// Hiding the chosen kind would leave a selection without a segment, so it falls back to "All"
// first; the rebuilt picker then starts from an option it has.
void DumpServerLogView::hiddenKindsChanged() {
    const std::optional<DumpDisplayKind> kind = dumpDisplayKindFromLabel(selectedOption_);
    if (kind && appState_.hiddenDumpKinds().contains(*kind)) setSelectedOption(QStringLiteral("All"));
    rebuildPicker();
    updateContent();
}

void DumpServerLogView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (picker_) picker_->setVisible(pickerShown());
}

DumpsEmptyState* DumpServerLogView::emptyState() const {
    if (webView_ && content_->currentWidget() == webView_) return nullptr;
    return qobject_cast<DumpsEmptyState*>(content_->currentWidget());
}

// Repeated calls with the same state change nothing: the page is made only when there is none and
// dropped only when there is one.
void DumpServerLogView::updateContent() {
    if (link_.hasVisiblePayloads()) {
        // The page is made when payloads become visible and goes with the last of them.
        if (!webView_) {
            page_ = DumpPageView::make(viewModel_, selectedOption_, appState_, link_);
            webView_ = page_->widget();
            content_->addWidget(webView_);
        }
        content_->setCurrentWidget(webView_);
    } else {
        if (webView_) {
            content_->removeWidget(webView_);
            // deleteLater lets a call still running in the page finish. page_ is only cleared, not
            // deleted: the page has to go with its widget, as UnavailableDumpPage does, where both
            // are one object.
            webView_->deleteLater();
            webView_ = nullptr;
            page_ = nullptr;
        }
        content_->setCurrentWidget(appState_.interceptDumps() ? learnMore_ : paused_);
    }
    // The button's title stands for the empty state in the log. Comparing it with the last text
    // gives one line per change of view, not one per stored payload.
    const QString shown = emptyState() ? emptyState()->button()->text() : QStringLiteral("page");
    if (shown != shown_) qCInfo(lcDumpsViews).noquote() << QStringLiteral("[window] Insights shows: ") + shown;
    shown_ = shown;
}

InsightsCaptureToggle::InsightsCaptureToggle(AppState& appState, QWidget* parent)
    : QToolButton(parent), appState_(appState), pulse_(new QTimer(this)) {
    setObjectName(QStringLiteral("InsightsCaptureToggle"));
    setAutoRaise(true);
    setIconSize(QSize(20, 20));
    // Two steps a second: each frame has the window composed again with its web view, through software GL on most
    // desktops, so a smooth fade cost a sixth of a core while capturing.
    pulse_->setInterval(500);
    connect(pulse_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 4;
        update();
    });
    // The click only flips the state. Icon, tip and pulse follow in refresh() through the change
    // signal, so they are also right when capture is switched elsewhere.
    connect(this, &QToolButton::clicked, this, [this] { appState_.setInterceptDumps(!appState_.interceptDumps()); });
    connect(&appState_, &AppState::interceptDumpsChanged, this, &InsightsCaptureToggle::refresh);
    refresh();
}

void InsightsCaptureToggle::refresh() {
    const bool on = appState_.interceptDumps();
    const QString tip = on ? QStringLiteral("Capturing for Insights and your coding agents. Click to pause.")
                           : QStringLiteral(
                                 "Paused: neither Insights nor your coding agents get new activity. Click to "
                                 "start capturing.");
    setToolTip(tip);
    setAccessibleName(tip);
    setIcon(symbolIcon(on ? QStringLiteral("antenna.radiowaves.left.and.right")
                          : QStringLiteral("antenna.radiowaves.left.and.right.slash"),
                       this, 20));
    phase_ = 0;
    followVisibility();
    update();
}

bool InsightsCaptureToggle::isPulsing() const { return pulse_->isActive(); }

// Before the first showing there is no occlusion_ yet, and refresh() already calls this from the
// constructor; isVisible() is then false and the timer stays off.
void InsightsCaptureToggle::followVisibility() {
    const bool seen = isVisible() && (!occlusion_ || occlusion_->isVisible());
    if (appState_.interceptDumps() && seen) {
        if (!pulse_->isActive()) pulse_->start();
    } else if (pulse_->isActive()) {
        pulse_->stop();
        phase_ = 0;
        update();
    }
}

void InsightsCaptureToggle::showEvent(QShowEvent* event) {
    QToolButton::showEvent(event);
    // The window may be another one than at the last showing.
    if (!occlusion_ || occlusion_->widget() != window()) {
        // Deleting null is allowed, so this covers the first showing too. Deleting the old watcher
        // also drops its connection, so a former window can no longer change the pulse.
        delete occlusion_;
        occlusion_ = new platform::ui::WindowOcclusion(window(), this);
        connect(occlusion_, &platform::ui::WindowOcclusion::changed, this, &InsightsCaptureToggle::followVisibility);
    }
    followVisibility();
}

void InsightsCaptureToggle::hideEvent(QHideEvent* event) {
    QToolButton::hideEvent(event);
    // Stops directly rather than through followVisibility(): a hidden button needs no repaint, and
    // phase 0 has the next showing start at full strength.
    pulse_->stop();
    phase_ = 0;
}

void InsightsCaptureToggle::paintEvent(QPaintEvent* event) {
    if (!pulse_->isActive()) return QToolButton::paintEvent(event);
    // Fades in and out without end while capturing, in a two-second cycle.
    QPainter painter(this);
    // Phases 0, 1, 2, 3 give a cosine of 1, 0, -1, 0 and so an opacity of 1.0, 0.675, 0.35, 0.675:
    // the icon never vanishes altogether.
    painter.setOpacity(0.35 + 0.65 * (0.5 + 0.5 * std::cos(phase_ * M_PI / 2)));
    icon().paint(&painter, rect().adjusted(2, 2, -2, -2));
}

void setDumpsWindowLevel(bool onTop) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("Dumps")) continue;
        // Has to be read before the flag is set, as afterwards the window counts as hidden; a
        // window that was hidden already stays so.
        const bool visible = window->isVisible();
        window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        // Changing the flags hides the window; it comes back where it was.
        if (visible) window->show();
        return;
    }
}

DumpToolbarViewRight::DumpToolbarViewRight(DumpViewModel&, AppState& appState, InsightsServerLink& link,
                                           platform::ui::SettingsNavigator& settings, QWidget* parent)
    : QWidget(parent), appState_(appState), link_(link), settingsNavigator_(settings) {
    setObjectName(QStringLiteral("DumpToolbarViewRight"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    capture_ = new InsightsCaptureToggle(appState_, this);
    row->addWidget(capture_);
    clear_ = iconButton(QStringLiteral("ClearInsights"), this);
    clear_->setToolTip(QStringLiteral("Clear Insights"));
    row->addWidget(clear_);
    keepOnTop_ = iconButton(QStringLiteral("KeepOnTop"), this);
    row->addWidget(keepOnTop_);
    newestFirst_ = iconButton(QStringLiteral("NewestFirst"), this);
    row->addWidget(newestFirst_);
    settings_ = iconButton(QStringLiteral("InsightsSettings"), this);
    settings_->setIcon(symbolIcon(QStringLiteral("gearshape"), this));
    settings_->setAccessibleName(QStringLiteral("Settings"));
    row->addWidget(settings_);

    connect(clear_, &QToolButton::clicked, this, &DumpToolbarViewRight::clear);
    connect(keepOnTop_, &QToolButton::clicked, this,
            [this] { appState_.setKeepDumpsOnTop(!appState_.keepDumpsOnTop()); });
    connect(&appState_, &AppState::keepDumpsOnTopChanged, this, [this](bool on) {
        refresh();
        // Queued, so that the window is hidden and shown again only after the signal's other
        // receivers are done. The call captures just the value and runs in qApp's context, so it
        // still works if this toolbar has gone by then.
        QMetaObject::invokeMethod(
            qApp, [on] { setDumpsWindowLevel(on); }, Qt::QueuedConnection);
    });
    connect(newestFirst_, &QToolButton::clicked, this, [this] {
        appState_.setShowNewDumpsOnTop(!appState_.showNewDumpsOnTop());
        link_.sendReverse();
    });
    connect(&appState_, &AppState::showNewDumpsOnTopChanged, this, &DumpToolbarViewRight::refresh);
    connect(settings_, &QToolButton::clicked, this, [this] {
        // Made at the first click and kept; popover_ is null until then, which showPopover()
        // allows for.
        if (!popover_) popover_ = new DumpSettingsPopover(appState_, link_, settingsNavigator_, this);
        if (popover_->isVisible()) {
            popover_->hide();
            return;
        }
        // The size must be settled before the width is used. The popover's right edge ends half a
        // button beyond the button's: with a 24 px button and a 320 px popover, its left edge is
        // 12 - 320 + 24 = -284 px from the button's left edge and its right edge 36 px.
        popover_->adjustSize();
        const QPoint below = settings_->mapToGlobal(QPoint(settings_->width() / 2, settings_->height()));
        popover_->move(below.x() - popover_->width() + settings_->width(), below.y() + 4);
        popover_->show();
    });
    refresh();
}

bool DumpToolbarViewRight::showPopover() const { return popover_ && popover_->isVisible(); }

void DumpToolbarViewRight::clear() { link_.clearAll(); }

// Sets icons, tips and accessible names from the state alone, so it can run at any time once the
// buttons exist; the constructor therefore calls it last.
void DumpToolbarViewRight::refresh() {
    const bool onTop = appState_.keepDumpsOnTop();
    keepOnTop_->setIcon(symbolIcon(onTop ? QStringLiteral("pin.fill") : QStringLiteral("pin"), this));
    keepOnTop_->setToolTip(onTop ? QStringLiteral("Unpin") : QStringLiteral("Keep on top"));
    keepOnTop_->setAccessibleName(keepOnTop_->toolTip());
    const bool newest = appState_.showNewDumpsOnTop();
    newestFirst_->setIcon(symbolIcon(newest ? QStringLiteral("text.line.first.and.arrowtriangle.forward")
                                            : QStringLiteral("text.line.last.and.arrowtriangle.forward"),
                                     this));
    newestFirst_->setAccessibleName(QStringLiteral("Newest first"));
    clear_->setIcon(symbolIcon(QStringLiteral("trash"), this));
}

}  // namespace plix
