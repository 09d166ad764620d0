/*
 * Puts the application-creating wizard on the dashboard as a card that drops in and fades out.
 * DashboardComposerSlot::follow() compares what the view model and wizard report with the card
 * that exists, then builds it, turns it round or starts its leaving. Motion comes from
 * DashboardAnimation, which asks the shared DashboardClock for one frame at a time and passes
 * values on through valueChanged to the card's effect, the attention ring or a text cross-fade.
 * The slot deletes its card when the closing animation emits finished, so its card, button and
 * effect pointers hold until then. View models and the output buffer are referenced, not owned,
 * and have to outlive the views that hold them by reference.
 */
#include "app/sites/views/DashboardComposer.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "app/newsite/InstallerOutputBuffer.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/views/InstallerOutputDisclosureView.h"
#include "app/newsite/views/SiteWizardView.h"
#include "app/terminal/views/FollowNewestOutput.h"
#include "app/terminal/views/TerminalOutputView.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/previews/SiteBadges.h"
#include "app/sites/views/SiteViewParts.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

// sRGB 0.976, 0.2, 0.169.
const QColor brandRed = QColor::fromRgbF(0.976f, 0.2f, 0.169f);
// The closing spring (response 0.5 s, damping 0.82) has settled within 0.7 s.
constexpr int springMs = 700;

// Time counts from the construction of this clock, so a single reading means nothing; callers
// subtract two of them.
class SystemClock : public DashboardClock {
public:
    SystemClock() { elapsed_.start(); }
    qint64 nowMs() const override { return elapsed_.elapsed(); }
    void schedule(int milliseconds, QObject* context, std::function<void()> work) override {
        // QTimer drops the call when the context object is destroyed first, which is what lets
        // callers capture their own this in the work.
        QTimer::singleShot(milliseconds, context, std::move(work));
    }

private:
    QElapsedTimer elapsed_;
};

// Not owned. Null selects the system clock, so whoever sets a clock keeps it alive until it is
// replaced or reset to null.
DashboardClock* sharedClock = nullptr;

QFont sized(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

// The colour is read once, at the call, from the widget's state at that moment and then fixed in
// its palette.
void setSecondary(QWidget& w) {
    QPalette pal = w.palette();
    pal.setColor(QPalette::WindowText, siteColors::secondary(w));
    w.setPalette(pal);
}

}  // namespace

DashboardClock& DashboardClock::shared() {
    static SystemClock system;
    return sharedClock ? *sharedClock : system;
}

// A running animation keeps the start time it read from the former clock, so the switch belongs
// before any animation starts.
void DashboardClock::setShared(DashboardClock* clock) { sharedClock = clock; }

// --- Animation ---------------------------------------------------------------------------------------------------

DashboardAnimation::DashboardAnimation(Curve curve, int durationMs, QObject* parent)
    : QObject(parent), curve_(curve), durationMs_(durationMs) {}

// frame() reads both values anew each time, so a change in mid-run rescales the elapsed share and
// can make the value jump. Call it right before animateTo(), which restarts the time.
void DashboardAnimation::setCurve(Curve curve, int durationMs) {
    curve_ = curve;
    durationMs_ = durationMs;
}

double DashboardAnimation::curveAt(Curve curve, double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    switch (curve) {
    case Curve::closingSpring: {
        // The formula below only approaches 1, so the end is returned exactly. The step this hides
        // is below 0.001 after 0.7 s.
        if (fraction >= 1) return 1;
        const double omega = 2 * M_PI / 0.5, zeta = 0.82;
        const double damped = omega * std::sqrt(1 - zeta * zeta);
        // Fraction 1 stands for springMs here, whatever duration the animation has; another
        // duration plays the same curve faster or slower. With these constants the value peaks
        // near 1.011 after about 0.44 s and then settles back.
        const double t = fraction * springMs / 1000.0;
        return 1 - std::exp(-zeta * omega * t) * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
    }
    case Curve::easeOut: return fraction * (2 - fraction);
    case Curve::easeInOut: return fraction * fraction * (3 - 2 * fraction);
    }
    return fraction;
}

// Raising the generation makes a frame that is already scheduled stale. Listeners get valueChanged
// but no finished, so work tied to the end of an animation does not run after a jump.
void DashboardAnimation::jumpTo(double value) {
    ++generation_;
    running_ = false;
    value_ = to_ = value;
    emit valueChanged(value_);
}

void DashboardAnimation::animateTo(double target) {
    // At rest on the target nothing is emitted, not even finished. A running animation goes on
    // even if its value equals the target: a card dismissed before its first frame is still at 0,
    // and the slot needs the finished signal to remove it.
    if (!running_ && value_ == target) return;
    // Starting from the present value lets a movement be reversed midway without a jump. The full
    // duration applies again, however short the remaining way is.
    from_ = value_;
    to_ = target;
    startedAt_ = DashboardClock::shared().nowMs();
    running_ = true;
    const quint64 generation = ++generation_;
    // A duration of 0 schedules the frame at once, and frame() then treats the way as complete.
    // The value therefore changes in a later call, not inside animateTo().
    DashboardClock::shared().schedule(std::min(16, std::max(0, durationMs_)), this,
                                      [this, generation] { frame(generation); });
}

void DashboardAnimation::frame(quint64 generation) {
    // A frame of an earlier run ends here. Without this check each new target would leave the old
    // chain of frames running beside the new one.
    if (generation != generation_) return;
    // For a 200 ms run started at 1000, a frame at 1100 gets 0.5, which easeOut turns into 0.75 of
    // the way. A late frame can exceed 1; curveAt() clamps it.
    const double fraction = durationMs_ > 0 ? double(DashboardClock::shared().nowMs() - startedAt_) / durationMs_ : 1;
    value_ = from_ + (to_ - from_) * curveAt(curve_, fraction);
    if (fraction >= 1) {
        // Assigning the target itself removes rounding, so the exact comparison in animateTo() and
        // the slot's test for a value of at least 1 hold.
        value_ = to_;
        running_ = false;
    }
    emit valueChanged(value_);
    // running_ is already false when finished goes out, so a listener may start the next animation
    // from it; the return keeps this run from scheduling another frame.
    if (!running_) {
        emit finished();
        return;
    }
    // The last frame falls on the end.
    const qint64 left = startedAt_ + durationMs_ - DashboardClock::shared().nowMs();
    // At 195 of 200 ms the next frame is due in 5 ms instead of 16. The lower bound of 1 covers
    // time that has passed since the fraction was taken, when the remainder may be zero or
    // negative.
    DashboardClock::shared().schedule(int(std::clamp<qint64>(left, 1, 16)), this,
                                      [this, generation] { frame(generation); });
}

// --- GlassMaterializeEffect --------------------------------------------------------------------------------------

void GlassMaterializeEffect::setProgress(double progress) {
    // The room above 1 takes in the spring's overshoot. There the offset turns positive and the
    // blur radius negative, which boundingRectFor() guards against.
    progress = std::clamp(progress, 0.0, 1.2);
    if (progress_ == progress) return;
    progress_ = progress;
    // The painted area depends on the progress, so Qt has to be told of the new bounds before the
    // repaint; otherwise the blurred edge could be clipped or leave traces.
    updateBoundingRect();
    update();
}

// Has to cover all that draw() paints. At progress 0.5 the blur is 7 and the offset -6, so the
// rectangle grows by 7 to the left, right and bottom and by 13 at the top.
QRectF GlassMaterializeEffect::boundingRectFor(const QRectF& rect) const {
    const double blur = std::max(0.0, blurRadius());
    return rect.adjusted(-blur, -blur + std::min(0.0, verticalOffset()), blur, blur + std::max(0.0, verticalOffset()));
}

void GlassMaterializeEffect::draw(QPainter* painter) {
    // Values within 0.001 of 1 and those of the overshoot paint the source directly, without a
    // pixmap, so the card does not dip below its resting place.
    if (progress_ >= 1 - 1e-3) return drawSource(painter);
    if (progress_ <= 0) return;
    QPoint offset;
    // The padding adds a transparent border as wide as the effect's bounds, into which the blur
    // can run out.
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull()) return;
    QPixmap shown = source;
    // A blur of that radius, by shrinking and growing again: cheap, and only while the card moves.
    const double blur = blurRadius();
    if (blur >= 0.5) {
        // A blur of 6 gives a factor of 1/4, so a source 400 pixels wide passes through 100 pixels
        // and comes back soft. The lower bound of 1 keeps a very small source from shrinking to an
        // empty pixmap.
        const double factor = 1.0 / (1 + blur / 2);
        const QSize small(std::max(1, int(source.width() * factor)), std::max(1, int(source.height() * factor)));
        shown = source.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The result has as many device pixels as the source and needs the same ratio to keep its
        // logical size on a high-density screen.
        shown.setDevicePixelRatio(source.devicePixelRatio());
    }
    painter->save();
    // Multiplied with the painter's own opacity, so a fade already set on the painter still
    // counts.
    painter->setOpacity(painter->opacity() * opacity());
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(QPointF(offset) + QPointF(0, verticalOffset()), shown);
    painter->restore();
}

// --- EllipsisCenteredText ----------------------------------------------------------------------------------------

EllipsisCenteredText::EllipsisCenteredText(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text), fade_(new DashboardAnimation(DashboardAnimation::Curve::easeInOut, 250, this)) {
    setObjectName(QStringLiteral("EllipsisCenteredText"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A text given at construction appears at full strength; just later changes fade.
    fade_->jumpTo(1);
    connect(fade_, &DashboardAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

// The old text has to be saved before it is overwritten, since paintEvent() draws both. A change
// during a fade starts again from 0 with the text that was coming in as the old one, and the one
// before it is dropped. An equal text returns early and starts no fade.
void EllipsisCenteredText::setText(const QString& text) {
    if (text == text_) return;
    previous_ = text_;
    text_ = text;
    setAccessibleName(text);
    fade_->jumpTo(0);
    fade_->animateTo(1);
    update();
}

QSize EllipsisCenteredText::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

// A minimum width of 0 lets a layout squeeze the line below its text; drawText() then elides the
// words.
QSize EllipsisCenteredText::minimumSizeHint() const { return {0, fontMetrics().height()}; }

// Uses the same geometry as drawText(), and the two have to stay in step. In a width of 200, words
// 80 wide span 60 to 140, and a trailing ellipsis begins at 140 without shifting them.
QRectF EllipsisCenteredText::centredTextRect() const {
    const QFontMetricsF metrics(font());
    const bool hangs = text_.endsWith(QChar(0x2026));
    const QString words = hangs ? text_.chopped(1) : text_;
    const double width = std::min(metrics.horizontalAdvance(words), double(this->width()));
    return {(this->width() - width) / 2, 0, width, double(height())};
}

// An empty rectangle stands for a text without a trailing ellipsis.
QRectF EllipsisCenteredText::ellipsisRect() const {
    if (!text_.endsWith(QChar(0x2026))) return {};
    const QRectF words = centredTextRect();
    return {words.right(), 0, QFontMetricsF(font()).horizontalAdvance(QString(QChar(0x2026))), double(height())};
}

// Takes the text as an argument because a fade paints the old and the new one, each centred by its
// own width.
void EllipsisCenteredText::drawText(QPainter& p, const QString& text) const {
    const QFontMetricsF metrics(font());
    const bool hangs = text.endsWith(QChar(0x2026));
    const QString words = hangs ? text.chopped(1) : text;
    const double full = metrics.horizontalAdvance(words);
    const double width = std::min(full, double(this->width()));
    // Only the words are shortened. The trailing ellipsis is drawn separately below, so it is kept
    // even when the words are cut.
    const QString shown = full > width ? metrics.elidedText(words, Qt::ElideRight, width) : words;
    const double x = (this->width() - width) / 2;
    p.drawText(QRectF(x, 0, width + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    if (hangs)
        p.drawText(QRectF(x + width, 0, metrics.horizontalAdvance(QString(QChar(0x2026))) + 1, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString(QChar(0x2026)));
}

void EllipsisCenteredText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const double shown = fade_->value();
    // At a fade value of 0.25 the old text is painted at 0.75 and the new one over it at 0.25.
    // With no old text, the new one just fades in.
    if (shown < 1 && !previous_.isEmpty()) {
        p.setOpacity(1 - shown);
        drawText(p, previous_);
    }
    p.setOpacity(shown);
    drawText(p, text_);
}

// --- Pending build -----------------------------------------------------------------------------------------------

QString pendingBuildStatusLabel(const WizardViewModel& wizard) {
    // Checked first, so a link flag that is still set after the run has no effect. The label tells
    // nothing about success: a wizard that stopped with an error gets this text too.
    if (!wizard.isBusy()) return QStringLiteral("Finishing up…");
    if (wizard.linkProject()) return QStringLiteral("Linking project…");
    return wizard.currentStepLabel();
}

// The headline keeps the status it was given, while the output below it follows the buffer. The
// buffer is held by plain reference and has to outlive this view.
PendingBuildOutputView::PendingBuildOutputView(WizardViewModel& wizard, const QString& statusLabel, QWidget* parent)
    : QWidget(parent), wizard_(&wizard), output_(wizard.installerOutput()) {
    setObjectName(QStringLiteral("PendingBuildOutputView"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(10);
    auto* headline = new QLabel(statusLabel, this);
    headline->setObjectName(QStringLiteral("status"));
    headline->setFont(sized(font(), 13, QFont::DemiBold));
    column_->addWidget(headline);
    connect(&output_, &InstallerOutputBuffer::linesChanged, this, &PendingBuildOutputView::refresh);
    connect(&output_, &InstallerOutputBuffer::hasOutputChanged, this, &PendingBuildOutputView::refresh);
    refresh();
}

// Shows either the waiting label or the terminal, never both, and tells from the null pointers
// which one exists. The terminal is built once and then only gets new lines, so it is not rebuilt
// with each change.
void PendingBuildOutputView::refresh() {
    if (output_.hasOutput()) {
        if (waiting_) {
            delete waiting_;
            waiting_ = nullptr;
        }
        if (!terminal_) {
            terminalFrame_ = new QFrame(this);
            terminalFrame_->setObjectName(QStringLiteral("terminalFrame"));
            // The terminal's 560 by 260 plus the 10-point margin on each side.
            terminalFrame_->setFixedSize(560 + 20, 260 + 20);
            // The fill is mostly transparent, so it goes into the style sheet with its alpha
            // channel, which a plain RGB name would lose.
            QColor fill = siteColors::primary(*this, 0.05);
            terminalFrame_->setStyleSheet(QStringLiteral("#terminalFrame { background: %1; border-radius: 10px; }")
                                              .arg(fill.name(QColor::HexArgb)));
            auto* inner = new QVBoxLayout(terminalFrame_);
            inner->setContentsMargins(10, 10, 10, 10);
            terminal_ = new TerminalOutputView(11, terminalFrame_);
            FollowNewestOutput::apply(terminal_);
            terminal_->setFixedSize(560, 260);
            inner->addWidget(terminal_);
            column_->addWidget(terminalFrame_);
        }
        terminal_->setLines(output_.lines());
    } else {
        if (terminalFrame_) {
            // Deleting the frame deletes the terminal inside it, so both pointers are cleared
            // together.
            delete terminalFrame_;
            terminalFrame_ = nullptr;
            terminal_ = nullptr;
        }
        if (!waiting_) {
            waiting_ = new QLabel(QStringLiteral("Waiting for installer output…"), this);
            waiting_->setFont(sized(font(), 12));
            setSecondary(*waiting_);
            // The same width as the terminal, so the view does not start narrow and then widen
            // when the first output arrives.
            waiting_->setFixedWidth(560);
            waiting_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            column_->addWidget(waiting_);
        }
    }
    adjustSize();
    // A top-level popover does not follow its content's size by itself here, so it is resized too.
    // A parent that is not a window is left to its own layout.
    if (QWidget* popover = parentWidget(); popover && popover->isWindow()) popover->adjustSize();
}

namespace {

// The dashed 16:9 frame of the card being built.
class PendingThumbnail : public QWidget {
public:
    explicit PendingThumbnail(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("PendingBuildThumbnail"));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setToolTip(QStringLiteral("Show installer output"));
        setCursor(Qt::PointingHandCursor);
    }
    bool hasHeightForWidth() const override { return true; }
    // The half rounds to the nearest whole number: a width of 220 gives 123.75 and so a height of
    // 124.
    int heightForWidth(int width) const override { return int(width * 9.0 / 16 + 0.5); }
    QSize sizeHint() const override { return {220, heightForWidth(220)}; }
    // May be empty; a press is then ignored.
    std::function<void()> clicked;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-point inset puts the centre of the 1-point outline inside the widget, so its
        // outer half is not cut off.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(siteColors::primary(*this, 0.04));
        p.drawRoundedRect(box, 12, 12);
        QColor edge = siteColors::accent(*this);
        edge.setAlphaF(0.35f);
        QPen dashed(edge, 1);
        // Dash lengths count in pen widths; with a pen of 1 this is 5 points drawn and 4 left out.
        dashed.setDashPattern({5, 4});
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 12, 12);
    }
    // Reacts to the press, not the release, and tests against the rounded shape, so the cut-off
    // corners do not open the output.
    void mousePressEvent(QMouseEvent* event) override {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        if (event->button() == Qt::LeftButton && shape.contains(event->position()) && clicked) clicked();
    }
};

}  // namespace

PendingBuildCardView::PendingBuildCardView(WizardViewModel& wizard, const QString& host, QWidget* parent)
    : QWidget(parent), wizard_(&wizard), host_(host) {
    setObjectName(QStringLiteral("PendingBuildCardView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* thumbnail = new PendingThumbnail(this);
    thumbnail->clicked = [this] { showOutput(); };
    thumbnail_ = thumbnail;
    auto* inner = new QVBoxLayout(thumbnail_);
    inner->setContentsMargins(16, 0, 16, 0);
    inner->setSpacing(10);
    inner->addStretch();
    inner->addWidget(new ProgressSpinner(thumbnail_), 0, Qt::AlignHCenter);
    status_ = new EllipsisCenteredText(pendingBuildStatusLabel(wizard), thumbnail_);
    status_->setFont(sized(font(), 12));
    setSecondary(*status_);
    // Mouse events over the words go to the thumbnail beneath, so pressing the status opens the
    // output as well.
    status_->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(status_);
    inner->addStretch();
    column->addWidget(thumbnail_);
    title_ = new QLabel(title(), this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(sized(font(), 14, QFont::DemiBold));
    // The width hint is ignored, so a long host name cannot widen the card.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(title_);
    // Several signals may lead to the same label; setText() drops equal texts, so they start no
    // needless fade.
    auto follow = [this] {
        if (wizard_) status_->setText(pendingBuildStatusLabel(*wizard_));
    };
    connect(&wizard, &WizardViewModel::isBusyChanged, this, follow);
    connect(&wizard, &WizardViewModel::linkProjectChanged, this, follow);
    connect(&wizard, &WizardViewModel::currentStepLabelChanged, this, follow);
}

PendingBuildCardView::~PendingBuildCardView() {
    if (popover_) popover_->deleteLater();
}

QString PendingBuildCardView::title() const {
    // A host of "blog" gives "blog.test".
    return host_.isEmpty() ? QStringLiteral("New App") : host_ + QStringLiteral(".test");
}

// Opens one popover at a time. Closing it deletes it, which clears the guarded pointer, and so it
// can be opened again.
void PendingBuildCardView::showOutput() {
    if (popover_ || !wizard_) return;
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("PendingBuildOutputPopover"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PendingBuildOutputView(*wizard_, pendingBuildStatusLabel(*wizard_), popup));
    popover_ = popup;
    // The size has to be settled before the position, which centres the popup below the thumbnail:
    // 620 wide under a thumbnail of 220 starts at x = -200.
    popup->adjustSize();
    popup->move(thumbnail_->mapToGlobal(QPoint((thumbnail_->width() - popup->width()) / 2, thumbnail_->height())));
    popup->show();
}

void PendingBuildCardView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for instance on minimising, and leaves the
    // popover open. When the application itself hides the card, the popover goes with it.
    if (popover_ && !event->spontaneous()) popover_->close();
}

// --- The least composer ------------------------------------------------------------------------------------------

namespace {

// A name, the Create button, and while a job runs its step and output.
class LeastComposer : public QWidget {
public:
    // Keeps references to the view model and wizard but copies the close callback, because the
    // host structure may be a temporary of the caller.
    LeastComposer(const WizardCardHost& host, QWidget* parent)
        : QWidget(parent), viewModel_(host.viewModel), wizard_(host.wizard), close_(host.onRequestClose) {
        setObjectName(QStringLiteral("DashboardComposerPanel"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(22, 18, 22, 18);
        column->setSpacing(12);
        auto* title = new QLabel(QStringLiteral("New Application"), this);
        title->setFont(sized(font(), 17, QFont::DemiBold));
        column->addWidget(title);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        name_ = new QLineEdit(wizard_.name(), this);
        name_->setObjectName(QStringLiteral("name"));
        name_->setPlaceholderText(QStringLiteral("Application name"));
        name_->setMinimumHeight(32);
        row->addWidget(name_, 1);
        create_ = new QPushButton(QStringLiteral("Create"), this);
        create_->setObjectName(QStringLiteral("create"));
        create_->setDefault(true);
        create_->setMinimumHeight(32);
        row->addWidget(create_);
        column->addLayout(row);
        step_ = new QLabel(this);
        setSecondary(*step_);
        column->addWidget(step_);
        column->addWidget(
            new InstallerOutputDisclosureView(wizard_.installerOutput(), std::nullopt, 220, nullptr, this));
        // textEdited reports typing only, not setText(), so writing the wizard's name back into
        // the field does not return here as an edit.
        connect(name_, &QLineEdit::textEdited, &wizard_, &WizardViewModel::setName);
        connect(name_, &QLineEdit::returnPressed, this, [this] { create(); });
        connect(create_, &QPushButton::clicked, this, [this] { create(); });
        // The list works because these signals share one signature; one with another argument type
        // needs its own connect, as the step label has below.
        for (auto signal :
             {&WizardViewModel::isBusyChanged, &WizardViewModel::hasErrorChanged, &WizardViewModel::isFinishedChanged})
            connect(&wizard_, signal, this, [this](bool) { refresh(); });
        connect(&wizard_, &WizardViewModel::nameChanged, this, [this](const QString& name) {
            // Setting an equal text would still move the cursor to the end in the middle of
            // typing.
            if (name_->text() != name) name_->setText(name);
            refresh();
        });
        connect(&wizard_, &WizardViewModel::currentStepLabelChanged, this, [this](const QString&) { refresh(); });
        setFocusProxy(name_);
        refresh();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Whether closing is allowed is left to the callback; the one from
        // DashboardWizardCardContent does nothing while the wizard is busy.
        if (event->key() == Qt::Key_Escape && close_) return close_();
        QWidget::keyPressEvent(event);
    }

private:
    void create() {
        // The Return key in the field gets here without going through the button, so a blank name
        // or a running job has to be stopped by the same condition.
        if (!create_->isEnabled()) return;
        viewModel_.startCreateBuild();
        refresh();
    }
    void refresh() {
        const bool busy = wizard_.isBusy();
        name_->setEnabled(!busy);
        // A name made up of spaces counts as empty.
        create_->setEnabled(!busy && !wizard_.name().trimmed().isEmpty());
        QString step;
        // The order decides: a running job hides an earlier result, and an error wins over a
        // finished state.
        if (busy)
            step = pendingBuildStatusLabel(wizard_);
        else if (wizard_.hasError())
            step = QStringLiteral("The application could not be created.");
        else if (wizard_.isFinished())
            step = QStringLiteral("Your application is ready.");
        step_->setText(step);
        step_->setVisible(!step.isEmpty());
    }

    SitesViewModel& viewModel_;
    WizardViewModel& wizard_;
    std::function<void()> close_;
    QLineEdit* name_;
    QPushButton* create_;
    QLabel* step_;
};

}  // namespace

// --- Wizard card -------------------------------------------------------------------------------------------------

QWidget* makePlainComposer(const WizardCardHost& host, QWidget* parent) { return new LeastComposer(host, parent); }

DashboardWizardCardContent::DashboardWizardCardContent(SitesViewModel& viewModel, const WizardViewMaker& makeWizardView,
                                                       int composerMaxHeight, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      ring_(new DashboardAnimation(DashboardAnimation::Curve::easeOut, 200, this)) {
    setObjectName(QStringLiteral("DashboardWizardCardContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // This structure lives only during the constructor, so the wizard view has to copy what it
    // wants to keep. Its close callback leads back to requestClose().
    const WizardCardHost host{viewModel, viewModel.composerWizard(), [this] { requestClose(); }, composerMaxHeight};
    wizardView_ = makeWizardView(host, this);
    column->addWidget(wizardView_);
    setComposerMaxHeight(composerMaxHeight);
    connect(ring_, &DashboardAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&viewModel, &SitesViewModel::composerFocusRequestChanged, this, [this](int) { flashHighlight(); });
}

// For other wizard views a height of 0, the slot's initial value, sets no limit, and neither does
// it lift an earlier one.
void DashboardWizardCardContent::setComposerMaxHeight(int height) {
    // The wizard's own card sizes itself by page within the room it is given.
    if (auto* sheet = qobject_cast<SiteWizardView*>(wizardView_))
        sheet->setComposerMaxHeight(height);
    else if (height > 0)
        wizardView_->setMaximumHeight(height);
}

void DashboardWizardCardContent::requestClose() {
    if (viewModel_.composerWizard().isBusy()) return;
    // The view model changes before the signal goes out, because the slot answers closeRequested
    // with follow(), which reads that state again.
    viewModel_.dismissComposer();
    emit closeRequested();
}

// The ring rises in 200 ms and starts its 600 ms fade 1200 ms after the request that lit it.
// Requests at 0 and 500 ms light it once, and it goes off at 1200. A further one at 1300 lights it
// again, and the callback left from 500 ends that at 1700. The focus moves with each request, lit
// or not.
void DashboardWizardCardContent::flashHighlight() {
    if (!highlighted_) {
        highlighted_ = true;
        ring_->setCurve(DashboardAnimation::Curve::easeOut, 200);
        ring_->animateTo(1);
    }
    if (wizardView_) wizardView_->setFocus(Qt::OtherFocusReason);
    // Every request schedules its own switch-off; none is cancelled, and one that finds the ring off does nothing.
    DashboardClock::shared().schedule(1200, this, [this] {
        if (!highlighted_) return;
        highlighted_ = false;
        ring_->setCurve(DashboardAnimation::Curve::easeOut, 600);
        ring_->animateTo(0);
    });
}

void DashboardWizardCardContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The ultra-thin material: the window colour, well see-through, with a faint outline.
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.72f);
    p.setBrush(material);
    p.setPen(QPen(siteColors::primary(*this, 0.08), 1));
    p.drawRoundedRect(box, 18, 18);
    const double ring = ring_->value();
    if (ring <= 0) return;
    p.setBrush(Qt::NoBrush);
    // The red glow (35 %, 10 points) inside the card's edge, then the 2-point line at 70 %.
    for (int i = 5; i >= 1; --i) {
        QColor glow = brandRed;
        // At full ring the five strokes, 12, 10, 8, 6 and 4 wide, each have an alpha of 0.07. They
        // overlap along the same path, so the glow is densest at the line and thins out to both
        // sides.
        glow.setAlphaF(float(0.35 * ring / 5));
        p.setPen(QPen(glow, 2 + i * 2));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 18, 18);
    }
    QColor line = brandRed;
    line.setAlphaF(float(0.7 * ring));
    p.setPen(QPen(line, 2));
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 17, 17);
}

// --- Slot --------------------------------------------------------------------------------------------------------

namespace {

class CloseCircle : public QAbstractButton {
public:
    explicit CloseCircle(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("ComposerCloseButton"));
        setToolTip(QStringLiteral("Close"));
        setAccessibleName(QStringLiteral("Close"));
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor material = palette().color(QPalette::Window);
        material.setAlphaF(0.92f);
        p.setBrush(material);
        p.setPen(QPen(siteColors::primary(*this, 0.10), 1));
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const QPixmap mark =
            platform::ui::symbolPixmap(QStringLiteral("xmark"), 10, siteColors::secondary(*this), devicePixelRatioF());
        if (!mark.isNull()) {
            // The pixmap's size is in device pixels. At a ratio of 2, 20 pixels are 10 points,
            // which centre at 6 in the 22-point button.
            const QSizeF size = QSizeF(mark.size()) / mark.devicePixelRatio();
            p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), mark);
        } else {
            p.setPen(QPen(siteColors::secondary(*this), 1.6));
            p.drawLine(QPointF(8, 8), QPointF(14, 14));
            p.drawLine(QPointF(14, 8), QPointF(8, 14));
        }
    }
};

}  // namespace

DashboardComposerSlot::DashboardComposerSlot(SitesViewModel& viewModel, WizardViewMaker makeWizardView,
                                             bool hasApplications, QMargins insets, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      makeWizardView_(std::move(makeWizardView)),
      hasApplications_(hasApplications),
      insets_(insets),
      progress_(new DashboardAnimation(DashboardAnimation::Curve::closingSpring, springMs, this)) {
    setObjectName(QStringLiteral("DashboardComposerSlot"));
    // The slot takes no more height than its content asks for.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(insets_);
    layout_->setSpacing(0);
    connect(progress_, &DashboardAnimation::valueChanged, this, [this](double value) {
        // There is no effect while no card exists or once the card is fully shown.
        if (effect_) effect_->setProgress(value);
    });
    connect(progress_, &DashboardAnimation::finished, this, [this] {
        if (leaving_) {
            leaving_ = false;
            // Takes the card, close button and effect with it as children, so all the pointers are
            // cleared before anything can read them.
            delete holder_;
            holder_ = nullptr;
            card_ = nullptr;
            close_ = nullptr;
            effect_ = nullptr;
            // Without the card the slot's size hint shrinks, and the surrounding layout has to
            // hear of it to reclaim the room.
            updateGeometry();
        } else if (holder_ && effect_ && progress_->value() >= 1) {
            // Fully shown: drawn directly, so the wizard's own views are never painted through an effect.
            holder_->setGraphicsEffect(nullptr);
            // Removing an effect from its widget deletes it, so the pointer must not be kept.
            effect_ = nullptr;
        }
    });
    WizardViewModel& wizard = viewModel.composerWizard();
    connect(&viewModel, &SitesViewModel::composerPresentedChanged, this, &DashboardComposerSlot::follow);
    // Queued: the end of a listing reaches the dashboard's own refresh first, so the empty-list card does not
    // flash in for a list that has applications.
    connect(&viewModel, &SitesViewModel::loadingChanged, this, &DashboardComposerSlot::follow, Qt::QueuedConnection);
    for (auto signal :
         {&WizardViewModel::isBusyChanged, &WizardViewModel::isFinishedChanged, &WizardViewModel::hasErrorChanged})
        connect(&wizard, signal, this, &DashboardComposerSlot::follow);
    // The signals report changes only; a composer already wanted at construction is picked up
    // here.
    follow();
}

// A finished or failed wizard counts as active, so its result stays on show until the wizard is
// reset.
bool DashboardComposerSlot::isWizardActive() const {
    const WizardViewModel& wizard = viewModel_.composerWizard();
    return wizard.isBusy() || wizard.isFinished() || wizard.hasError();
}

// With no applications the card appears unasked, but not before the loading has ended: an empty
// list that is still loading hides it, and the same list shows it afterwards.
bool DashboardComposerSlot::showsComposer() const {
    return viewModel_.composerPresented() || isWizardActive() || (!hasApplications_ && !viewModel_.loading());
}

void DashboardComposerSlot::setHasApplications(bool hasApplications) {
    if (hasApplications_ == hasApplications) return;
    hasApplications_ = hasApplications;
    follow();
}

void DashboardComposerSlot::setComposerMaxHeight(int height) {
    // Kept for a card that is built later as well as passed to the present one.
    composerMaxHeight_ = height;
    if (card_) card_->setComposerMaxHeight(height);
}

// Safe to call again at any time in the sense that a state already reached starts nothing new. A
// card that is leaving is turned round instead of rebuilt, so its wizard view keeps its content
// and the motion goes on from the current progress.
void DashboardComposerSlot::follow() {
    const bool shows = showsComposer();
    if (shows && (!holder_ || leaving_)) {
        if (!holder_) {
            holder_ = new QWidget(this);
            holder_->setObjectName(QStringLiteral("ComposerCardHolder"));
            auto* stack = new QVBoxLayout(holder_);
            // Room above and to the right for the close button, which sits 8 points out of the corner.
            stack->setContentsMargins(0, 0, 0, 0);
            card_ = new DashboardWizardCardContent(viewModel_, makeWizardView_, composerMaxHeight_, holder_);
            connect(card_, &DashboardWizardCardContent::closeRequested, this, &DashboardComposerSlot::follow);
            stack->addWidget(card_);
            close_ = new CloseCircle(holder_);
            connect(close_, &QAbstractButton::clicked, this, &DashboardComposerSlot::pressClose);
            holder_->installEventFilter(this);
            layout_->addWidget(holder_);
            effect_ = new GlassMaterializeEffect(holder_);
            holder_->setGraphicsEffect(effect_);
            // A new effect starts at progress 1. The jump hands it 0 before the holder is shown,
            // so the card does not appear in full for a moment.
            progress_->jumpTo(0);
            holder_->show();
        } else if (!effect_) {
            effect_ = new GlassMaterializeEffect(holder_);
            holder_->setGraphicsEffect(effect_);
        }
        // Cleared before the animation starts, because the finished handler reads it to choose
        // between deleting the card and dropping the effect.
        leaving_ = false;
        progress_->animateTo(1);
    } else if (!shows && holder_ && !leaving_) {
        leaving_ = true;
        // The effect was removed once the card was fully shown, so leaving needs a new one, set to
        // the present progress.
        if (!effect_) {
            effect_ = new GlassMaterializeEffect(holder_);
            holder_->setGraphicsEffect(effect_);
            effect_->setProgress(progress_->value());
        }
        progress_->animateTo(0);
    }
    // The button's visibility depends on the wizard's state too, so it is updated even when the
    // card neither comes nor goes.
    placeClose();
}

void DashboardComposerSlot::placeClose() {
    if (!close_ || !card_) return;
    // Hidden with an empty list, where the card would stay regardless, and while the wizard runs
    // or shows a result.
    close_->setVisible(hasApplications_ && !isWizardActive());
    // At the card's top-trailing corner, moved 8 points out of it as far as the slot lets it.
    const QRect card = card_->geometry();
    // QRect::right() is one less than the true edge, hence the 1. For a card filling a 600-wide
    // holder the wish is 586, but 578 is the last place where the 22-point button fits.
    close_->move(std::min(card.right() + 1 - close_->width() + 8, holder_->width() - close_->width()),
                 std::max(0, card.top() - 8));
    close_->raise();
}

// The button is in no layout, so it has to be moved by hand whenever the holder's layout may have
// changed. The event itself goes on as usual.
bool DashboardComposerSlot::eventFilter(QObject* watched, QEvent* event) {
    if (watched == holder_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) placeClose();
    return QWidget::eventFilter(watched, event);
}

void DashboardComposerSlot::pressClose() {
    // A press while the card is already leaving finds the request withdrawn and ends here.
    // Otherwise clearing it brings follow() in through composerPresentedChanged.
    if (!viewModel_.composerPresented()) return;
    viewModel_.setComposerPresented(false);
}

}  // namespace plix
