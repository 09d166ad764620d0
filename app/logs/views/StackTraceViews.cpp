/*
 * Builds the rows of an entry's detail from parsed frames and JSON values. Paths pass
 * isEditorLinkPath() twice, once when a row chooses between an EditorLink and plain text and again
 * in openInEditor() on the click. StackTraceView turns groups of frames into rows, and a folded
 * group builds its StackFrameRow children on first opening. Many widgets are created without a
 * parent and belong to the row once its layout takes them.
 */
#include "app/logs/views/StackTraceViews.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/logs/views/LogViewStyle.h"
#include "app/sites/IDEHelper.h"
#include "platform/ui/Symbols.h"

namespace plix {

using namespace logstyle;

bool isEditorLinkPath(const QString& path) {
    // Refused before the disk is asked: "src/a.php" could only be resolved against the working
    // directory of this process.
    if (path.isEmpty() || !path.startsWith('/')) return false;
    const QFileInfo file(path);
    // isFile() is false for a folder and for a path that does not exist, so neither becomes a
    // link.
    return file.isAbsolute() && file.isFile();
}

void openInEditor(const QString& path, const std::optional<QString>& line) {
    // Checked again at the click, since the file may have gone since the row was built.
    if (!isEditorLinkPath(path)) return;
    IDEHelper::open(path, line);
}

// ---- link ----

namespace {
void setColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QLabel* selectableText(const QString& text, const QFont& font, const QColor& colour) {
    auto* label = new QLabel(text);
    label->setFont(font);
    // Log text may contain markup; as plain text a "<b>" is shown, not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setColour(label, colour);
    return label;
}

QLabel* symbolLabel(const QString& symbol, int size, const QColor& colour, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    // The label exists first because its pixel ratio is passed on for the pixmap; the fixed size
    // below is in logical pixels.
    label->setPixmap(platform::ui::symbolPixmap(symbol, size, colour, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}
}  // namespace

EditorLink::EditorLink(const QString& text, const QFont& font, std::function<void()> action, QWidget* parent)
    : QLabel(text, parent), action_(std::move(action)) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setToolTip(QStringLiteral("Open in your editor"));
    setCursor(Qt::PointingHandCursor);
    recolour();
}

// The resting colour starts from a fresh QPalette because setColour() overwrites this widget's own
// WindowText. Taken from palette(), the 0.55 would apply again to an already faded colour: 0.55,
// then about 0.30. The accent reads Highlight, which setColour() leaves alone.
void EditorLink::recolour() { setColour(this, isHovering_ ? accent(palette()) : secondary(QPalette())); }

void EditorLink::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    isHovering_ = true;
    recolour();
}

void EditorLink::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    isHovering_ = false;
    recolour();
}

void EditorLink::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Only a left release inside the label counts, so dragging off before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
}

void EditorLink::click() {
    if (action_) action_();
}

// ---- box ----

DetailBox::DetailBox(QWidget* parent) : QFrame(parent) {}

// The QFrame painting is not called, so this fill takes the place of a frame. It is the text
// colour at 5 percent, which darkens a light theme and lightens a dark one.
void DetailBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(primary(palette()), 0.05));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// ---- origin ----

LogOriginRow::LogOriginRow(const QString& display, const std::optional<QPair<QString, QString>>& target,
                           double fontSize, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The fraction is dropped to get whole pixels: 12.5 gives int(10.5) + 2 = 12.
    row->addWidget(symbolLabel(QStringLiteral("arrow.right.circle.fill"), int(fontSize - 2) + 2, tertiary(palette())));
    const QFont font = monospacedFont(fontSize - 1);
    if (target && isEditorLinkPath(target->first)) {
        // Copied, since the click comes after the constructor's target may have gone. The line is
        // a plain QString here, so openInEditor() gets an engaged optional even when it is empty.
        const auto [path, line] = *target;
        link_ = new EditorLink(display, font, [path, line] { openInEditor(path, line); });
        row->addWidget(link_);
    } else {
        row->addWidget(selectableText(display, font, secondary(palette())));
    }
    row->addStretch(1);
}

// ---- frames ----

StackFrameRow::StackFrameRow(const StackFrame& frame, double fontSize, QWidget* parent)
    : QWidget(parent), frame_(frame) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(8);
    number_ = selectableText(QStringLiteral("#") + QString::number(frame.id), monospacedFont(fontSize - 2),
                             tertiary(palette()));
    // Takes back the mouse selection that selectableText() switches on.
    number_->setTextInteractionFlags(Qt::NoTextInteraction);
    number_->setFixedWidth(30);
    number_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    row->addWidget(number_, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    call_ =
        selectableText(frame.call, monospacedFont(fontSize - 1, frame.isCollapsible ? Weight::regular : Weight::medium),
                       primary(palette()));
    lines->addWidget(call_);
    if (frame.location) {
        const QFont font = monospacedFont(fontSize - 2);
        // The link needs the absolute path, while the text shown is the location either way.
        if (frame.absolutePath && isEditorLinkPath(*frame.absolutePath)) {
            const QString path = *frame.absolutePath;
            const std::optional<QString> line = frame.line;
            link_ = new EditorLink(*frame.location, font, [path, line] { openInEditor(path, line); });
            lines->addWidget(link_);
        } else {
            locationText_ = selectableText(*frame.location, font, secondary(palette()));
            lines->addWidget(locationText_);
        }
    }
    row->addLayout(lines);
    row->addStretch(1);
}

// The frames are copied because their rows are built only at the first opening, when the argument
// may have gone.
CollapsedFramesRow::CollapsedFramesRow(const QList<StackFrame>& frames, double fontSize, QWidget* parent)
    : QWidget(parent), frames_(frames), fontSize_(fontSize) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px 12px; text-align: left; }"));
    button->setFont(systemFont(fontSize - 2));
    button->setText(QString::number(frames.size()) + QStringLiteral(" vendor frames"));
    setColour(button, tertiary(palette()));
    button->setCursor(Qt::PointingHandCursor);
    // Set before setExpanded(), which puts the chevron on this button.
    toggle_ = button;
    column->addWidget(button);
    connect(button, &QToolButton::clicked, this, [this] { setExpanded(!isExpanded_); });
    // The row is already folded, so this call only draws the first chevron and builds no list.
    setExpanded(false);
}

QString CollapsedFramesRow::chevron() const {
    return isExpanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

QList<StackFrameRow*> CollapsedFramesRow::frameRows() const {
    // Empty until the first opening. After folding again the rows are still returned, since they
    // are hidden and not deleted.
    return frameList_ ? frameList_->findChildren<StackFrameRow*>(Qt::FindDirectChildrenOnly) : QList<StackFrameRow*>();
}

void CollapsedFramesRow::setExpanded(bool expanded) {
    // Comes first because chevron() reads it for the icon.
    isExpanded_ = expanded;
    static_cast<QToolButton*>(toggle_)->setIcon(
        QIcon(platform::ui::symbolPixmap(chevron(), 9, tertiary(palette()), devicePixelRatioF())));
    if (expanded && !frameList_) {
        // Made on first opening: most folds are never opened.
        frameList_ = new QWidget(this);
        auto* list = new QVBoxLayout(frameList_);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
        for (const StackFrame& frame : frames_) list->addWidget(new StackFrameRow(frame, fontSize_, frameList_));
        layout()->addWidget(frameList_);
    }
    if (frameList_) frameList_->setVisible(expanded);
}

StackTraceView::StackTraceView(const QList<StackFrameGroup>& groups, double fontSize, QWidget* parent)
    : DetailBox(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    // For example a single frame, a collapsed run of 3 and another single frame give a row, a fold
    // reading "3 vendor frames" and a row. A group of another kind contributes just its first
    // frame, and nothing when empty.
    for (const StackFrameGroup& group : groups) {
        if (group.kind == StackFrameGroup::Kind::collapsed)
            column->addWidget(new CollapsedFramesRow(group.frames, fontSize));
        else if (!group.frames.isEmpty())
            column->addWidget(new StackFrameRow(group.frames.first(), fontSize));
    }
}

// ---- context ----

ContextRow::ContextRow(const QString& key, const QJsonValue& value, double fontSize,
                       std::function<void(const QString&)> onSearch, QWidget* parent)
    : QWidget(parent) {
    // Fills valueText_ for the scalar types. An array or object falls to default and leaves it
    // unset, which selects the disclosure layout below.
    switch (value.type()) {
    case QJsonValue::Double: {
        // The number as the JSON writer spells it.
        QByteArray written = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // The number was wrapped in an array to be written, so the brackets are cut off: "[42]"
        // has 4 bytes, and mid(1, 2) leaves "42".
        valueText_ = QString::fromUtf8(written.mid(1, written.size() - 2));
        break;
    }
    case QJsonValue::String: valueText_ = value.toString(); break;
    case QJsonValue::Bool: valueText_ = value.toBool() ? QStringLiteral("true") : QStringLiteral("false"); break;
    case QJsonValue::Null: valueText_ = QStringLiteral("null"); break;
    default: break;
    }
    const QFont keyFont = systemFont(fontSize - 1, Weight::medium);
    // Tests whether there is a text at all; an empty string value counts as set and goes to the
    // row below.
    if (!valueText_) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 4, 10, 4);
        column->setSpacing(0);
        auto* toggle = new QToolButton;
        toggle->setAutoRaise(true);
        toggle->setCheckable(true);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setText(key);
        toggle->setFont(keyFont);
        setColour(toggle, secondary(palette()));
        disclosure_ = toggle;
        QByteArray json;
        if (value.isObject())
            json = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
        else if (value.isArray())
            json = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
        // The indented form ends in a newline, which would show as a blank last line.
        if (json.endsWith('\n')) json.chop(1);
        disclosed_ = selectableText(QString::fromUtf8(json), monospacedFont(fontSize - 1), primary(palette()));
        disclosed_->setContentsMargins(0, 4, 0, 4);
        disclosed_->setWordWrap(true);
        disclosed_->setVisible(false);
        column->addWidget(toggle, 0, Qt::AlignLeft);
        column->addWidget(disclosed_);
        connect(toggle, &QToolButton::toggled, this, [this, toggle](bool open) {
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            disclosed_->setVisible(open);
        });
        // No search button is made on this path: search_ stays null, and onSearch is not used for
        // arrays and objects.
        return;
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(10);
    auto* keyLabel = selectableText(key, keyFont, secondary(palette()));
    keyLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(keyLabel, 0, Qt::AlignTop);
    row->addSpacing(10);
    row->addStretch(1);
    auto* valueLabel = selectableText(*valueText_, monospacedFont(fontSize - 1), primary(palette()));
    valueLabel->setWordWrap(true);
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    row->addWidget(valueLabel, 3);
    if (onSearch) {
        auto* search = new QToolButton;
        search->setAutoRaise(true);
        search->setIcon(QIcon(platform::ui::symbolPixmap(QStringLiteral("magnifyingglass.circle"), int(fontSize),
                                                         accent(palette()), devicePixelRatioF())));
        search->setToolTip(QStringLiteral("Find all entries with this ") + key +
                           QStringLiteral(" across the site's log files"));
        // The button searches for the text as displayed, so a number 42 is looked up as "42" and a
        // null as "null".
        const QString text = *valueText_;
        connect(search, &QToolButton::clicked, this, [onSearch, text] { onSearch(text); });
        search_ = search;
        row->addWidget(search, 0, Qt::AlignTop);
    }
}

}  // namespace plix
