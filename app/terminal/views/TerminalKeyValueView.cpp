/*
 * Lays out one line widget a row, with a padded key label and a value label, and handles hover and
 * copying by key. Only copyable rows get a button and a badge, kept in rowWidgets_; the labels are
 * found again by object name. Buttons report the pointer to the view, which holds the one hovered
 * key and, with it, one application-wide override cursor. A copy records the copied key, fades its
 * badge in and starts the timer that fades it out; copying another row first fades out the earlier
 * badge.
 */
#include "app/terminal/views/TerminalKeyValueView.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <functional>

#include "app/terminal/views/TerminalPalette.h"

namespace plix {

namespace {

constexpr qreal cornerRadius = 4;
constexpr qreal hoverOpacity = 0.07;
constexpr qreal badgeTintOpacity = 0.05;

// Scales the alpha the colour already has: a colour at alpha 0.5 with opacity 0.07 comes out at
// 0.035.
QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor secondaryColor(const QPalette& palette) { return withOpacity(palette.color(QPalette::WindowText), 0.55); }

// Inside a button a label would draw in the button's text role; it keeps its own.
void setTextColor(QLabel* label, const QColor& color) {
    label->setForegroundRole(QPalette::WindowText);
    // A role set on the label itself is no longer taken from the parent's palette, so a later
    // palette change needs applyColors to set it again.
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, color);
    label->setPalette(colors);
}

int userPerceivedLength(const QString& text) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() > 0) ++count;
    return count;
}

// Points to pixels of the widget's screen.
int px(const QWidget* widget, qreal points) { return qRound(points * widget->logicalDpiY() / 72.0); }

QPainterPath roundedRect(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, cornerRadius, cornerRadius);
    return path;
}

// "Copied" over the top-trailing corner of a row, faded in and out.
class CopiedBadge : public QWidget {
public:
    CopiedBadge(const QFont& font, QWidget* row, std::function<bool()> rowHovered)
        : QWidget(row), rowHovered_(std::move(rowHovered)) {
        setObjectName(QStringLiteral("copiedBadge"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(px(this, 4), px(this, 1), px(this, 4), px(this, 1));
        label_ = new QLabel(QStringLiteral("Copied"), this);
        label_->setFont(font);
        layout->addWidget(label_);
        opacity_ = new QGraphicsOpacityEffect(this);
        opacity_->setOpacity(0);
        setGraphicsEffect(opacity_);
        hide();
    }

    QLabel* label() const { return label_; }

    // Starts from the opacity reached so far, so a fade turned round midway does not jump: cut off
    // at 0.6, a fade out runs from 0.6 to 0.
    void fade(bool shown, int milliseconds) {
        if (!animation_) {
            animation_ = new QPropertyAnimation(opacity_, "opacity", this);
            animation_->setEasingCurve(QEasingCurve::OutCubic);
            connect(animation_, &QPropertyAnimation::finished, this, [this] {
                if (opacity_->opacity() <= 0) hide();
            });
        }
        // Stopping midway emits no finished signal, so an interrupted fade out does not hide the
        // badge that is about to be shown.
        animation_->stop();
        if (shown) {
            show();
            raise();
        }
        animation_->setDuration(milliseconds);
        animation_->setStartValue(opacity_->opacity());
        animation_->setEndValue(shown ? 1.0 : 0.0);
        animation_->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(roundedRect(rect()));
        const QColor primary = palette().color(QPalette::WindowText);
        // The base colour goes first to cover the value text beneath; the row's hover tint is laid
        // on last, so that the badge matches a highlighted row.
        painter.fillRect(rect(), palette().color(QPalette::Base));
        painter.fillRect(rect(), withOpacity(primary, badgeTintOpacity));
        if (rowHovered_()) painter.fillRect(rect(), withOpacity(primary, hoverOpacity));
    }

private:
    std::function<bool()> rowHovered_;
    QLabel* label_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* animation_ = nullptr;
};

}  // namespace

// A copyable row: a plain button whose label is the row.
class TerminalKeyValueView::RowWidget : public QAbstractButton {
public:
    RowWidget(TerminalKeyValueView* view, const QString& key) : QAbstractButton(view), view_(view), key_(key) {
        setFocusPolicy(Qt::TabFocus);
    }

    bool hovered() const { return view_->hoveredKey_ == key_; }
    CopiedBadge* badge = nullptr;

protected:
    // Draws only the highlight; the labels are child widgets and draw themselves. Whoever changes
    // the hovered key must call update() on the rows concerned.
    void paintEvent(QPaintEvent*) override {
        if (!hovered()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRect(rect()), withOpacity(palette().color(QPalette::WindowText), hoverOpacity));
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        view_->pointerEntered(key_);
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        view_->pointerLeft(key_);
    }
    void resizeEvent(QResizeEvent* event) override {
        QAbstractButton::resizeEvent(event);
        placeBadge();
    }

public:
    void placeBadge() {
        if (!badge) return;
        // The size is settled first because the position depends on it: a badge 60 pixels wide in
        // a row of 300 goes to x = 240.
        badge->adjustSize();
        badge->move(width() - badge->width(), 0);
    }

private:
    TerminalKeyValueView* view_;
    QString key_;
};

TerminalKeyValueView::TerminalKeyValueView(QList<Row> rows, qreal fontSize, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)), fontSize_(fontSize) {
    setObjectName(QStringLiteral("TerminalKeyValueView"));
    copiedReset_.setSingleShot(true);
    // A coarse timer may be off by 5 percent, here 75 ms; the precise one aims at the millisecond.
    copiedReset_.setTimerType(Qt::PreciseTimer);
    copiedReset_.setInterval(copiedShownMs);
    connect(&copiedReset_, &QTimer::timeout, this, [this] {
        if (!copiedKey_) return;
        // The key is cleared before the fade starts, so showsCopied is already false while the
        // badge is still fading out.
        showBadge(*std::exchange(copiedKey_, std::nullopt), false);
    });

    const QFont font = terminalFont(fontSize);
    setFont(font);
    const int keyWidth = keyColumnWidth(rows_);
    auto* list = new QVBoxLayout(this);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (const Row& row : rows_) {
        QWidget* line = nullptr;
        RowWidget* button = nullptr;
        if (row.copyable) {
            button = new RowWidget(this, row.key);
            button->setAccessibleName(QStringLiteral("Copy ") + row.key);
            button->setAccessibleDescription(row.value);
            connect(button, &QAbstractButton::clicked, this, [this, key = row.key] { copy(key); });
            line = button;
        } else {
            line = new QWidget(this);
        }
        // keyLabel and valueLabel search for these names; with another name they return null and
        // applyColors passes over the row's labels.
        line->setObjectName(QStringLiteral("row:") + row.key);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(px(this, 4), px(this, 1), px(this, 4), px(this, 1));
        layout->setSpacing(0);
        auto* key = new QLabel(paddedKey(row.key, keyWidth), line);
        key->setObjectName(QStringLiteral("key"));
        auto* value = new QLabel(displayedValue(row.value), line);
        value->setObjectName(QStringLiteral("value"));
        for (QLabel* label : {key, value}) {
            // By default QLabel guesses whether a text is rich; a value that looks like HTML has
            // to show as written.
            label->setTextFormat(Qt::PlainText);
            label->setFont(font);
            label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        }
        key->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        value->setWordWrap(true);
        // The value's own width is ignored: it takes what the key leaves and wraps, so a long path
        // does not force the view wider.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(key, 0, Qt::AlignTop);
        layout->addWidget(value, 1, Qt::AlignTop);
        if (button) {
            button->badge = new CopiedBadge(font, button, [button] { return button->hovered(); });
            rowWidgets_.insert(row.key, button);
        }
        list->addWidget(line);
    }
    applyColors();
}

void TerminalKeyValueView::applyColors() {
    const QColor secondary = secondaryColor(palette());
    for (const Row& row : rows_) {
        if (QLabel* key = keyLabel(row.key)) setTextColor(key, secondary);
        if (QLabel* value = valueLabel(row.key))
            setTextColor(value, row.color.value_or(palette().color(QPalette::WindowText)));
        if (RowWidget* button = rowWidgets_.value(row.key)) setTextColor(button->badge->label(), secondary);
    }
}

void TerminalKeyValueView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The secondary and primary colours follow the appearance the view is drawn in.
    if (event->type() == QEvent::PaletteChange) applyColors();
}

// The override cursor belongs to the application and would outlast a view destroyed under the
// pointer.
TerminalKeyValueView::~TerminalKeyValueView() { releaseHover(); }

int TerminalKeyValueView::keyColumnWidth(const QList<Row>& rows) {
    int longest = 0;
    for (const Row& row : rows) longest = std::max(longest, userPerceivedLength(row.key));
    return longest + 2;
}

// With width 5, "a" gets 4 spaces; a key longer than the width is left as it is.
QString TerminalKeyValueView::paddedKey(const QString& key, int width) {
    return key + QString(std::max(0, width - userPerceivedLength(key)), u' ');
}

QString TerminalKeyValueView::displayedValue(const QString& value) {
    QString shown;
    shown.reserve(value.size() * 2);
    // U+200B, the zero-width space, allows a line break after a slash; U+2060, the word joiner,
    // forbids one after a hyphen or a dot. The result is for display only: copy() takes the row's
    // own value.
    for (const QChar c : value) {
        shown += c;
        if (c == u'/')
            shown += QChar(0x200B);
        else if (c == u'-' || c == u'.')
            shown += QChar(0x2060);
    }
    return shown;
}

QLabel* TerminalKeyValueView::keyLabel(const QString& key) const {
    // Null for an unknown key. The search stays on direct children, so nothing nested inside a row
    // can match.
    QWidget* line = findChild<QWidget*>(QStringLiteral("row:") + key, Qt::FindDirectChildrenOnly);
    return line ? line->findChild<QLabel*>(QStringLiteral("key")) : nullptr;
}

QLabel* TerminalKeyValueView::valueLabel(const QString& key) const {
    QWidget* line = findChild<QWidget*>(QStringLiteral("row:") + key, Qt::FindDirectChildrenOnly);
    return line ? line->findChild<QLabel*>(QStringLiteral("value")) : nullptr;
}

QAbstractButton* TerminalKeyValueView::copyButton(const QString& key) const { return rowWidgets_.value(key); }

QWidget* TerminalKeyValueView::badge(const QString& key) const {
    RowWidget* row = rowWidgets_.value(key);
    return row ? row->badge : nullptr;
}

void TerminalKeyValueView::copy(const QString& key) {
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.key == key && r.copyable; });
    if (row == rows_.end()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(row->value);
    // Copying the same row again skips the fade out, so its badge stays up.
    if (copiedKey_ && *copiedKey_ != key) showBadge(*copiedKey_, false);
    copiedKey_ = key;
    showBadge(key, true);
    // A later copy restarts the wait, so the badge stays 1.5 s from the latest copy.
    copiedReset_.start();
}

void TerminalKeyValueView::showBadge(const QString& key, bool shown) {
    RowWidget* row = rowWidgets_.value(key);
    if (!row) return;
    row->placeBadge();
    static_cast<CopiedBadge*>(row->badge)->fade(shown, shown ? badgeFadeInMs : badgeFadeOutMs);
}

void TerminalKeyValueView::pointerEntered(const QString& key) {
    // One cursor is pushed for the whole hover: moving from row to row finds hoveredKey_ set and
    // pushes nothing, so a single restore undoes it.
    if (!hoveredKey_) QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
    const std::optional<QString> before = hoveredKey_;
    hoveredKey_ = key;
    for (const auto& changed : {before, hoveredKey_})
        if (changed && rowWidgets_.contains(*changed)) rowWidgets_.value(*changed)->update();
}

void TerminalKeyValueView::pointerLeft(const QString& key) {
    // When rows touch, the enter of the next may come before the leave of this one; that late
    // leave must not take the new row's hover away.
    if (hoveredKey_ != key) return;
    hoveredKey_.reset();
    QGuiApplication::restoreOverrideCursor();
    if (RowWidget* row = rowWidgets_.value(key)) row->update();
}

void TerminalKeyValueView::releaseHover() {
    // Pops only when something was pushed, so a hide followed by destruction restores the cursor
    // once.
    if (!hoveredKey_) return;
    hoveredKey_.reset();
    QGuiApplication::restoreOverrideCursor();
}

void TerminalKeyValueView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    releaseHover();
}

}  // namespace plix
