/*
 * Draws and lays out the bottom part of an onboarding page: a back button, a row of progress
 * capsules and a trailing view such as the primary button. The footer owns the back handler and
 * places its children by hand, at construction and on each resize. Changes of step or handler
 * start short animations whose values feed the paint methods. Helpers for labels, colours and the
 * cross-fade between pages sit beside them.
 */
#include "app/onboarding/pieces/OnboardingFooter.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVariantAnimation>

#include "app/onboarding/pieces/OnboardingStyle.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

// The picture of the page that was left, fading out over the new one.
class FadingPicture : public QWidget {
public:
    FadingPicture(QPixmap picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture)) {
        // Clicks during the fade go to the page underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* fade = new QVariantAnimation(this);
        fade->setDuration(500);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            opacity_ = v.toDouble();
            update();
        });
        // The picture removes itself when the fade ends, so whoever made it need not keep a
        // pointer. If the window goes first, it deletes the picture as its child.
        connect(fade, &QVariantAnimation::finished, this, &QObject::deleteLater);
        fade->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(opacity_);
        painter.drawPixmap(0, 0, picture_);
    }

private:
    QPixmap picture_;
    double opacity_ = 1;
};

}  // namespace

// Takes the picture at once, so it must be called while the page still looks as it should when
// leaving. The page's geometry is used unchanged in the window, so the page's parent must share
// the window's origin.
void fadeOutPage(QWidget* page, QWidget* window) {
    // Sized in device pixels to stay sharp: a 700 × 500 page at ratio 2 gives 1400 × 1000.
    QPixmap left(page->size() * window->devicePixelRatio());
    left.setDevicePixelRatio(window->devicePixelRatio());
    left.fill(Qt::transparent);
    // Without the window background flag, bare areas of the page stay transparent and the new page
    // shows through them.
    page->render(&left, QPoint(), QRegion(), QWidget::DrawChildren);
    auto* picture = new FadingPicture(left, window);
    picture->setGeometry(page->geometry());
    picture->show();
    picture->raise();
}

// Replaces the colour's alpha rather than multiplying it, so a translucent colour passed in loses
// its own.
QColor onboardingInk(double opacity, QColor color) {
    color.setAlphaF(float(opacity));
    return color;
}

QLabel* onboardingLabel(const QString& text, qreal points, QFont::Weight weight, const QColor& color, bool wrap,
                        QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Markup in the text is shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setFont(settingsFont(label->font(), points, weight));
    // By style sheet, which wins over one an enclosing button may carry.
    label->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4); background: transparent;")
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue())
                             .arg(color.alpha()));
    label->setWordWrap(wrap);
    // Lets a click on the label reach the button it sits in.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The old and the current index start equal, so the first paint shows the settled row whatever the
// progress value is.
OnboardingProgressIndicator::OnboardingProgressIndicator(int stepCount, int currentIndex, QWidget* parent)
    : QWidget(parent), count_(stepCount), current_(currentIndex), from_(currentIndex) {
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(280);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        update();
    });
    setAccessibleName(QStringLiteral("Onboarding progress"));
    setAccessibleDescription(accessibilityValue());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OnboardingProgressIndicator::setSteps(int stepCount, int currentIndex) {
    // Worked out before the fields are overwritten. With another count, the old index belongs to a
    // different row, so the change is shown at once instead of animated.
    const bool moved = currentIndex != current_ && stepCount == count_;
    // A call in the middle of a move starts from that move's target, not from the widths on
    // screen.
    from_ = current_;
    count_ = stepCount;
    current_ = currentIndex;
    setAccessibleDescription(accessibilityValue());
    updateGeometry();
    if (moved) {
        progress_ = 0;
        animation_->stop();
        animation_->start();
    } else {
        progress_ = 1;
        update();
    }
}

int OnboardingProgressIndicator::capsuleWidth(int index, int currentIndex) { return index == currentIndex ? 92 : 28; }

// Steps already passed keep the accent of the current one; those still to come are faint.
QColor OnboardingProgressIndicator::capsuleFill(int index, int currentIndex) {
    return index <= currentIndex ? onboardingAccent : onboardingInk(0.16);
}

// The index counts from 0, so index 2 of 5 reads "Step 3 of 5".
QString OnboardingProgressIndicator::accessibilityValue() const {
    return QStringLiteral("Step %1 of %2").arg(current_ + 1).arg(count_);
}

QSize OnboardingProgressIndicator::sizeHint() const {
    if (count_ == 0) return {0, 5};
    // Room for the glow around the current capsule.
    return {92 + (count_ - 1) * (28 + 8) + 2 * 10, 5 + 2 * 10};
}

void OnboardingProgressIndicator::paintEvent(QPaintEvent*) {
    if (count_ == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Every width, colour and glow is blended from its look under the old index to its look under
    // the current one, so this one progress value drives the whole move.
    auto mix = [this](double a, double b) { return a + (b - a) * progress_; };
    auto mixColor = [&](const QColor& a, const QColor& b) {
        return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                                float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
    };
    QList<double> widths;
    double total = 0;
    for (int i = 0; i < count_; ++i) {
        // Halfway from step 1 to step 2 both capsules are 60 wide. What one loses the other gains,
        // so the total stays the same and the centred row does not shift during a move.
        widths.append(mix(capsuleWidth(i, from_), capsuleWidth(i, current_)));
        total += widths.last();
    }
    total += 8 * (count_ - 1);
    double x = (width() - total) / 2;
    const double y = (height() - 5) / 2.0;
    for (int i = 0; i < count_; ++i) {
        const QRectF capsule(x, y, widths[i], 5);
        // The glow: the accent red at 45 %, radius 8, fading in on the capsule becoming current.
        const double glow = mix(i == from_ ? 1 : 0, i == current_ ? 1 : 0);
        // Eight faint shapes, the largest first, add up towards the capsule. At full glow the
        // outermost has an opacity of 0.45 × 0.12 / 8, about 0.007, and the innermost 0.054. The
        // reach of 8 equals the gap, so the glow ends at the next capsule.
        for (int ring = 8; ring >= 1 && glow > 0; ring -= 1) {
            painter.setBrush(onboardingInk(0.45 * glow * 0.12 * (9 - ring) / 8.0, onboardingAccent));
            painter.drawRoundedRect(capsule.adjusted(-ring, -ring, ring, ring), 2.5 + ring, 2.5 + ring);
        }
        // Painted after the glow, which also covers the capsule's own area.
        painter.setBrush(mixColor(capsuleFill(i, from_), capsuleFill(i, current_)));
        painter.drawRoundedRect(capsule, 2.5, 2.5);
        x += widths[i] + 8;
    }
}

OnboardingBackButton::OnboardingBackButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(34, 34);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Back"));
    setFocusPolicy(Qt::NoFocus);
}

// From 0, invisible and slightly shrunk, to 1, opaque and full size.
void OnboardingBackButton::setPresence(double presence) {
    presence_ = presence;
    update();
}

// Only the circle takes clicks. The corner at (0, 0) lies 17 away on both axes, and 578 is more
// than 289, so it misses.
bool OnboardingBackButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 17.0 * 17.0;
}

void OnboardingBackButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(presence_);
    const double scale = 0.92 + 0.08 * presence_;
    // Moves the origin to the centre for the scaling and back again, so the button shrinks towards
    // its middle rather than its corner.
    painter.translate(17, 17);
    painter.scale(scale, scale);
    painter.translate(-17, -17);
    painter.setPen(QPen(onboardingInk(0.12), 1));
    painter.setBrush(onboardingInk(0.08));
    // The half pixel puts the 1-wide outline on whole pixels and keeps it inside the 34 × 34
    // widget.
    painter.drawEllipse(QRectF(0.5, 0.5, 33, 33));
    const QPixmap chevron =
        platform::ui::symbolPixmap(QStringLiteral("chevron.left"), 12, onboardingInk(0.78), devicePixelRatioF());
    // A symbol 12 wide placed at 11 is centred on 17.
    painter.drawPixmap(QPointF(11, 11), chevron);
}

// The base button gets an empty text because the title is a label of its own beside the key cap.
// That is why the accessible name is set by hand.
OnboardingPrimaryButton::OnboardingPrimaryButton(const QString& title, bool isDisabled, QWidget* parent)
    : CustomButton(QString(), onboardingAccent, parent), disabled_(isDisabled) {
    setObjectName(QStringLiteral("OnboardingPrimaryButton"));
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(14);
    auto* text = onboardingLabel(title, 16, QFont::DemiBold, Qt::white, false, this);
    text->setObjectName(QStringLiteral("title"));
    row->addWidget(text, 0, Qt::AlignVCenter);
    // The key cap that says Return does the same.
    auto* hint =
        onboardingLabel(QStringLiteral("Return"), 11, QFont::DemiBold, onboardingInk(0.82, Qt::white), false, this);
    hint->setContentsMargins(8, 5, 8, 5);
    // Replaces the style sheet that the label helper set, so the text colour is repeated here:
    // 0.82 × 255 gives 209.
    hint->setStyleSheet(
        QStringLiteral("color: rgba(255, 255, 255, 209); background: rgba(255, 255, 255, 36);"
                       " border: 1px solid rgba(255, 255, 255, 46); border-radius: 6px;"));
    row->addWidget(hint, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Taken after both labels are in the row, otherwise their widths would be missing. The footer
    // also uses this minimum when it places the button.
    setMinimumSize(row->sizeHint());
    attachShortcut();
    setDisabledFlag(isDisabled);
}

// Finds the label by the object name given in the constructor and uses it unchecked, so the two
// names must stay the same.
QString OnboardingPrimaryButton::title() const { return findChild<QLabel*>(QStringLiteral("title"))->text(); }

void OnboardingPrimaryButton::setDisabledFlag(bool isDisabled) {
    disabled_ = isDisabled;
    // Only ever disables: an enclosing view that disabled the button keeps it disabled.
    setDisabled(isDisabled);
    if (isDisabled) {
        // A new effect each time: the widget owns its effect and deletes the previous one when
        // another, or null, is set.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.55);
        setGraphicsEffect(dim);
    } else {
        setGraphicsEffect(nullptr);
    }
}

void OnboardingPrimaryButton::attachShortcut() {
    // The window's default action: Return (and the keypad's Enter) press the button. The keys belong to the button,
    // so they count only while it is shown and enabled: the pages kept hidden in a window do not compete for them.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (isEnabled() && isVisible()) click();
        });
    }
}

OnboardingFooter::OnboardingFooter(int stepCount, int currentIndex, std::function<void()> onBack, QWidget* trailing,
                                   QWidget* parent)
    : QWidget(parent), onBack_(std::move(onBack)), trailing_(trailing) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_TranslucentBackground);
    back_ = new OnboardingBackButton(this);
    // Looks up the handler at the moment of the click, so replacing it needs no new connection.
    connect(back_, &QAbstractButton::clicked, this, [this] {
        if (onBack_) onBack_();
    });
    back_->setVisible(bool(onBack_));
    progress_ = new OnboardingProgressIndicator(stepCount, currentIndex, this);
    // The trailing view becomes the footer's child, and so is deleted with it.
    if (trailing_) trailing_->setParent(this);
    backAnimation_ = new QVariantAnimation(this);
    backAnimation_->setDuration(200);
    backAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(backAnimation_, &QVariantAnimation::valueChanged, back_,
            [this](const QVariant& v) { back_->setPresence(v.toDouble()); });
    // The button is hidden only once its fade is over, and stays if a handler is set by then.
    connect(backAnimation_, &QVariantAnimation::finished, back_, [this] { back_->setVisible(bool(onBack_)); });
    place();
}

void OnboardingFooter::setOnBack(std::function<void()> onBack) {
    const bool was = bool(onBack_);
    onBack_ = std::move(onBack);
    // Replacing one handler with another, or none with none, changes nothing on screen and starts
    // no animation.
    if (was == bool(onBack_)) return;
    // Shown before either fade, because a hidden button could not be seen fading in.
    back_->setVisible(true);
    backAnimation_->stop();
    backAnimation_->setStartValue(was ? 1.0 : 0.0);
    backAnimation_->setEndValue(was ? 0.0 : 1.0);
    // A back button on its way out takes no clicks.
    back_->setEnabled(bool(onBack_));
    backAnimation_->start();
}

void OnboardingFooter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// In the footer's own coordinates. The space between the controls is left out, as are a missing
// back button and a hidden trailing view.
QRegion OnboardingFooter::controlsRegion() const {
    QRegion controls(progress_->geometry());
    if (hasBackButton()) controls += back_->geometry();
    if (trailing_ && !trailing_->isHidden()) controls += trailing_->geometry();
    return controls;
}

void OnboardingFooter::place() {
    back_->move(34, 58);
    const QSize capsules = progress_->sizeHint();
    // Without a trailing view this size is invalid, with a height of -1, so the capsules alone
    // decide the row's height.
    const QSize side = trailing_ ? trailing_->sizeHint().expandedTo(trailing_->minimumSize()) : QSize();
    // One row at the bottom, 30 above the edge: capsules centred, the trailing view at the right, both centred on it.
    const int rowHeight = std::max(capsules.height(), side.height());
    // In a footer 200 high, with capsules of 25 and a button of 60, the row starts at 110: the
    // button sits at 110 and the capsules at 110 + 17 = 127.
    const int rowTop = height() - 30 - rowHeight;
    progress_->setGeometry((width() - capsules.width()) / 2, rowTop + (rowHeight - capsules.height()) / 2,
                           capsules.width(), capsules.height());
    if (trailing_)
        trailing_->setGeometry(width() - 34 - side.width(), rowTop + (rowHeight - side.height()) / 2, side.width(),
                               side.height());
}

}  // namespace plix
