/*
 * Shows the state of a site's app server in an inspector row and lets the user start, stop or
 * restart it. A status object keeps a snapshot copied from the manager's session and reads it
 * again after a change notification. Only a snapshot that differs is signalled on to the row and
 * the output pane, which draw from that copy. Button clicks go the other way, to the manager on a
 * background queue, and the row changes only once a later refresh finds a new snapshot.
 */
#include "app/studio/appservers/views/AppServerSiteStatus.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/base/DefaultNotificationCenter.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerSites.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/MiddleElidedLabel.h"
#include "platform/ui/Symbols.h"

namespace plix {
namespace {

using State = DevProcessSession::State;

// Sets the alpha to 0.55 rather than scaling it, so a widget whose text already has this colour
// does not fade further.
QColor secondary(const QWidget& widget) {
    QColor color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(0.55);
    return color;
}

// Needs a font sized in points: Qt reports a point size of -1 for one sized in pixels.
QFont scaled(QFont font, qreal factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}
QFont calloutFont(const QWidget& widget) { return scaled(widget.font(), 0.95); }
QFont captionFont(const QWidget& widget) { return scaled(widget.font(), 0.85); }
// Takes the family from the system's fixed font but the size from the widget's caption, so both
// kinds of small text match.
QFont monospacedCaption(const QWidget& widget) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(captionFont(widget).pointSizeF());
    return font;
}

void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

// A dot in the state's colour, or a small spinner while the app starts.
class StateIndicator : public QWidget {
public:
    explicit StateIndicator(QWidget* parent) : QWidget(parent) {
        setFixedSize(10, 10);
        spin_.setInterval(80);
        // Twelve steps of 30 degrees make a turn, so at 80 ms a step it takes about 960 ms. The
        // modulo brings 330 + 30 back to 0.
        QObject::connect(&spin_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }
    // The timer runs only while the app starts, so the other states cost no repeated painting. The
    // angle is kept, and a later start spins on from it.
    void setState(State state) {
        state_ = state;
        if (state == State::starting)
            spin_.start();
        else
            spin_.stop();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (state_ == State::starting) {
            // The small spinner at 0.7 of its size, centred in the frame.
            const qreal side = 10 * 0.7;
            const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
            QPen pen(secondary(*this), 1.4);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            // Qt counts arc angles in sixteenths of a degree, anticlockwise. The minus sign
            // therefore turns the three-quarter arc clockwise: at angle 30 it begins at -480.
            painter.drawArc(box, -angle_ * 16, 270 * 16);
            return;
        }
        QColor color = state_ == State::running  ? QColor(52, 199, 89)
                       : state_ == State::failed ? QColor(255, 59, 48)
                                                 : secondary(*this);
        // The secondary colour is already at 0.55, so the dot of a stopped app ends at about
        // 0.275.
        if (state_ == State::stopped) color.setAlphaF(color.alphaF() * 0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF((width() - 7) / 2.0, (height() - 7) / 2.0, 7, 7));
    }

private:
    State state_ = State::stopped;
    QTimer spin_;
    int angle_ = 0;
};

}  // namespace

// --- Status --------------------------------------------------------------------------------------------------

AppServerSiteStatus::AppServerSiteStatus(const QString& site, AppServerManager* manager, QObject* parent)
    : QObject(parent), site(site), appServerSite(AppServerSites::lookup(site)), manager_(manager) {
    if (appServerSite) {
        // The status may be destroyed before the command is found. The background work therefore
        // uses only its own copy of the site record, and the guarded pointer is tested back on the
        // main thread, where the status lives.
        QPointer<AppServerSiteStatus> self(this);
        const AppServerSite record = *appServerSite;
        platform::dispatch::globalAsync([self, record] {
            const auto command = displayedCommand(record);
            platform::dispatch::mainAsync([self, command] {
                if (!self) return;
                self->command_ = command;
                emit self->commandChanged();
            });
        });
    }
    throttleTimer_.setSingleShot(true);
    throttleTimer_.setInterval(throttle);
    // The end of a throttle window. With a change waiting it refreshes and opens another window,
    // otherwise the quiet spell begins. Changes at 0, 100 and 200 ms give refreshes at 0 and 250
    // ms, and the next window runs to 500 ms.
    connect(&throttleTimer_, &QTimer::timeout, this, [this] {
        if (!std::exchange(pending_, false)) return;
        refresh();
        throttleTimer_.start();
    });
    connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, this,
            [this](const QString& name, const QVariantMap&, const QVariant& object) {
                // The notification's object carries the site name. Its type is checked first
                // because toString() would also convert other types, such as numbers. The member
                // needs this-> since the constructor's parameter has the same name.
                if (name == AppServerManager::sessionDidChange && object.typeId() == QMetaType::QString &&
                    object.toString() == this->site)
                    noticeChange();
            });
    // Nobody can be connected yet, so the signal from this first read goes unheard. The row and
    // the pane therefore draw once themselves when they are built.
    refresh();
}

AppServerManager& AppServerSiteStatus::manager() const { return manager_ ? *manager_ : AppServerManager::shared(); }

std::optional<QString> AppServerSiteStatus::displayedCommand(const AppServerSite& site) {
    return AppServerManager::displayedCommand(site);
}

void AppServerSiteStatus::noticeChange() {
    // The first change of a quiet spell shows at once; later ones within 250 ms wait for its end, the latest wins.
    if (throttleTimer_.isActive()) {
        pending_ = true;
        return;
    }
    refresh();
    throttleTimer_.start();
}

void AppServerSiteStatus::refresh() {
    // Counts every read, including those that find nothing new.
    ++refreshes_;
    std::shared_ptr<DevProcessSession> session;
    AppServerManager& owner = manager();
    owner.queue().syncFor([&] { session = owner.existingSession(site); }, std::chrono::seconds(10));
    std::optional<DevProcessSession::Snapshot> next;
    if (session) next = session->snapshot();
    // An equal snapshot ends here, so a notification that changed nothing does not rebuild the
    // row's buttons.
    if (next == snapshot_) return;
    // Stored before the signal, because the connected slots read snapshot() instead of receiving a
    // value.
    snapshot_ = std::move(next);
    emit snapshotChanged();
}

// Empty unless the app has failed and left some output; a failure without output shows only as the
// state text. For output "a", "b" the line is "b".
std::optional<QString> AppServerSiteStatus::failureLine() const {
    if (!snapshot_ || snapshot_->state != State::failed || snapshot_->output.isEmpty()) return std::nullopt;
    return snapshot_->output.last();
}

// The pointer and the name are copied out first, so the queued work never touches the status
// object, which may be gone by then. The manager itself must still exist when the work runs.
void AppServerSiteStatus::perform(Action action) {
    AppServerManager* manager = &this->manager();
    const QString name = site;
    platform::dispatch::globalAsync([manager, name, action] {
        switch (action) {
        case Action::start: manager->performOnSession(name); break;
        case Action::stop: manager->stop(name); break;
        case Action::restart:
            // When restart() returns false, the same call that Start makes follows.
            if (!manager->restart(name)) manager->performOnSession(name);
            break;
        }
    });
}

// --- Output pane ---------------------------------------------------------------------------------------------

AppServerOutputView::AppServerOutputView(AppServerSiteStatus& status, QWidget* parent)
    : QFrame(parent, Qt::Popup), status_(status) {
    setObjectName(QStringLiteral("AppServerOutput"));
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(520, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("output"));
    text_->setReadOnly(true);
    // Comes after setReadOnly(), which sets interaction flags of its own and would replace these.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setFont(monospacedCaption(*this));
    text_->document()->setDocumentMargin(10);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(text_);
    // The pane reads the status only through this signal and the direct call below, so an open
    // pane follows the same throttled snapshots as the row.
    connect(&status_, &AppServerSiteStatus::snapshotChanged, this, &AppServerOutputView::update);
    update();
    lastLine_ = status_.snapshot() && !status_.snapshot()->output.isEmpty()
                    ? std::optional<QString>(status_.snapshot()->output.last())
                    : std::nullopt;
}

// Hides QWidget::update() within this class; it refills the text and does not schedule a repaint.
void AppServerOutputView::update() {
    const QStringList lines = status_.snapshot() ? status_.snapshot()->output : QStringList();
    const QString joined = lines.join('\n');
    // Setting the text drops the user's selection, so it is skipped when only the state or phase
    // has changed.
    if (text_->toPlainText() != joined) text_->setPlainText(joined);
    const std::optional<QString> last = lines.isEmpty() ? std::nullopt : std::optional<QString>(lines.last());
    // Only a different last line counts as new output. Otherwise the scroll bars are not moved
    // here, and a reader who has scrolled up is not pulled down by a mere state change.
    if (last == lastLine_) return;
    lastLine_ = last;
    // New output: the bottom-left corner comes into view.
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
    text_->horizontalScrollBar()->setValue(0);
}

// --- Row -----------------------------------------------------------------------------------------------------

AppServerInspectorRow::AppServerInspectorRow(const QString& site, AppServerManager* manager, QWidget* parent)
    : QWidget(parent), status_(new AppServerSiteStatus(site, manager, this)) {
    setObjectName(QStringLiteral("AppServerInspectorRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Dev server"), this);
    title->setFont(calloutFont(*this));
    setTextColor(*title, secondary(*this));
    top->addWidget(title);
    top->addSpacing(8);
    // Takes up the spare width, which pushes the state and the buttons to the right edge.
    top->addStretch();
    auto* stateGroup = new QHBoxLayout;
    stateGroup->setSpacing(5);
    indicator_ = new StateIndicator(this);
    stateGroup->addWidget(indicator_, 0, Qt::AlignVCenter);
    stateLabel_ = new QLabel(this);
    stateLabel_->setObjectName(QStringLiteral("state"));
    stateLabel_->setFont(captionFont(*this));
    setTextColor(*stateLabel_, secondary(*this));
    stateGroup->addWidget(stateLabel_, 0, Qt::AlignVCenter);
    top->addLayout(stateGroup);
    // The buttons have a layout of their own so that updateState() can replace them without
    // disturbing the rest of the line.
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(2);
    top->addLayout(buttons_);
    column->addLayout(top);

    auto* commandLabel = new platform::ui::MiddleElidedLabel(this);
    // Kept as a plain QLabel pointer, but updateCommand() casts it back, so the object must stay a
    // MiddleElidedLabel.
    command_ = commandLabel;
    command_->setObjectName(QStringLiteral("command"));
    command_->setFont(monospacedCaption(*this));
    setTextColor(*command_, secondary(*this));
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command_->setToolTip(QStringLiteral("Plix runs this in ") + (status_->appServerSite
                                                                     ? status_->appServerSite->directory
                                                                     : QStringLiteral("the site's folder")));
    // Hidden until there is a command to show, since the status finds it in the background after
    // the row is built.
    command_->hide();
    column->addWidget(command_);

    failure_ = new QLabel(this);
    failure_->setObjectName(QStringLiteral("failure"));
    failure_->setFont(captionFont(*this));
    setTextColor(*failure_, QColor(255, 59, 48));
    failure_->setWordWrap(true);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failure_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    failure_->hide();
    column->addWidget(failure_);

    connect(status_, &AppServerSiteStatus::snapshotChanged, this, &AppServerInspectorRow::updateState);
    connect(status_, &AppServerSiteStatus::commandChanged, this, &AppServerInspectorRow::updateCommand);
    // The status made its first read in its own constructor, before the connections above existed,
    // so both parts are drawn directly once.
    updateState();
    updateCommand();
}

// The name is also the key that button() and buttonNames() use, besides being the tooltip and the
// accessible name. Changing "Show Output" here means changing it in setShowsOutput() too.
QToolButton* AppServerInspectorRow::addButton(const QString& name, const QString& symbol) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(20, 18);
    QIcon icon(platform::ui::symbolPixmap(symbol, 11, palette().color(QPalette::ButtonText), devicePixelRatioF()));
    // Gives the disabled state its own pixmap, so Qt does not derive a greyed one from the normal
    // icon.
    icon.addPixmap(platform::ui::symbolPixmap(symbol, 11, secondary(*this), devicePixelRatioF()), QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize(QSize(11, 11));
    button->setToolTip(name);
    button->setAccessibleName(name);
    buttons_->addWidget(button);
    shown_ << button;
    return button;
}

void AppServerInspectorRow::updateState() {
    const auto& snapshot = status_->snapshot();
    // A site without a session is shown as stopped.
    const State state = snapshot ? snapshot->state : State::stopped;
    static_cast<StateIndicator*>(indicator_)->setState(state);
    stateLabel_->setText(stateText());

    // The list is emptied before the new buttons are added, so button() never finds an old one.
    // deleteLater() keeps an old button alive until control returns to the event loop, in case one
    // of its signals is still being handled.
    for (QToolButton* button : std::exchange(shown_, {})) {
        buttons_->removeWidget(button);
        button->deleteLater();
    }
    using Action = AppServerSiteStatus::Action;
    // Makes the click handler for an action. The inner lambda holds the action by value because it
    // runs long after this function has returned.
    auto act = [this](Action action) { return [this, action] { status_->perform(action); }; };
    if (state == State::starting || state == State::running) {
        connect(addButton(QStringLiteral("Stop"), QStringLiteral("stop.fill")), &QToolButton::clicked, this,
                act(Action::stop));
        connect(addButton(QStringLiteral("Restart"), QStringLiteral("arrow.clockwise")), &QToolButton::clicked, this,
                act(Action::restart));
    } else {
        // After a failure the button still reads Start but asks for a restart, which perform()
        // turns into a plain start if the manager refuses it.
        connect(addButton(QStringLiteral("Start"), QStringLiteral("play.fill")), &QToolButton::clicked, this,
                act(state == State::failed ? Action::restart : Action::start));
    }
    QToolButton* output = addButton(QStringLiteral("Show Output"), QStringLiteral("text.alignleft"));
    // Stays in place but disabled while there is nothing to read, so the row keeps its shape.
    output->setEnabled(snapshot && !snapshot->output.isEmpty());
    // Visibility is asked for at the click, not when the button is built.
    connect(output, &QToolButton::clicked, this, [this] { setShowsOutput(!showsOutput()); });

    if (const auto line = status_->failureLine()) {
        failure_->setText(*line);
        failure_->show();
    } else {
        failure_->hide();
    }
}

QString AppServerInspectorRow::stateText() const {
    const auto& snapshot = status_->snapshot();
    switch (snapshot ? snapshot->state : State::stopped) {
    case State::stopped: return QStringLiteral("Stopped");
    // Shows the phase the session reports, or "Starting" when it has none. Reading the snapshot is
    // valid here because a missing one takes the stopped case.
    case State::starting: return snapshot->phase.value_or(QStringLiteral("Starting"));
    case State::running: return QStringLiteral("Running");
    case State::failed: return QStringLiteral("Failed");
    }
    return {};
}

void AppServerInspectorRow::updateCommand() {
    const auto& command = status_->command();
    static_cast<platform::ui::MiddleElidedLabel*>(command_)->setFullText(command.value_or(QString()));
    // A command not found yet and an empty one both hide the line.
    command_->setVisible(command && !command->isEmpty());
}

QStringList AppServerInspectorRow::buttonNames() const {
    QStringList names;
    for (const QToolButton* button : shown_) names << button->objectName();
    return names;
}

// Null when no such button is shown now, as for "Start" while the app runs. The pointer holds only
// until the next updateState(), which replaces all buttons.
QToolButton* AppServerInspectorRow::button(const QString& name) const {
    for (QToolButton* button : shown_)
        if (button->objectName() == name) return button;
    return nullptr;
}

void AppServerInspectorRow::setShowsOutput(bool on) {
    if (!on) {
        // Closing also deletes the pane, because of the attribute set below. The guarded pointer
        // then becomes null, and the next opening builds a new pane.
        if (popover_) popover_->close();
        return;
    }
    if (!popover_) {
        popover_ = new AppServerOutputView(*status_, this);
        popover_->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Above the button, its arrow side on the bottom edge pointing at it.
    if (QToolButton* anchor = button(QStringLiteral("Show Output"))) {
        // Centres the pane over the button with a gap of 4. A button whose top centre is at (600,
        // 500) puts the 520 by 320 pane at x = 600 - 260 = 340 and y = 500 - 320 - 4 = 176.
        const QPoint centre = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
        popover_->move(centre.x() - popover_->width() / 2, centre.y() - popover_->height() - 4);
    }
    popover_->show();
}

}  // namespace plix
