/*
 * Shows installer output behind a button that opens and closes a panel. The widget stays hidden
 * until the buffer has output, and new lines go to the terminal view only while the panel is
 * expanded. The open state lives either in an OutputExpansion passed in or in the widget itself;
 * toggle changes it, and refresh brings the button, panel and terminal into line with it.
 */
#include "app/newsite/views/InstallerOutputDisclosureView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/newsite/InstallerOutputBuffer.h"
#include "app/terminal/views/FollowNewestOutput.h"
#include "app/terminal/views/TerminalOutputView.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

// The panel's faint rounded background behind the output.
class OutputPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Takes 5 % of the text colour, so the tint follows the palette on light and dark backgrounds
    // alike.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.05);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, fill);
    }
};

// The text colour at 55 %, shared by the button's label and its chevron so that they match.
QColor secondary(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.55);
    return color;
}

}  // namespace

// Both output and a non-null expansion are used after construction and are not owned here, so they
// must outlive the view's use of them. A null expansion makes the view keep its own state.
InstallerOutputDisclosureView::InstallerOutputDisclosureView(InstallerOutputBuffer& output, std::optional<int> maxWidth,
                                                             int maxHeight, OutputExpansion* expansion, QWidget* parent)
    : QWidget(parent), output_(output), expansion_(expansion) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 8, 0, 0);
    stack->setSpacing(8);

    toggle_ = new QToolButton(this);
    toggle_->setAutoRaise(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setIconSize(QSize(10, 10));
    toggle_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    QFont font = toggle_->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    toggle_->setFont(font);
    QPalette colors = toggle_->palette();
    colors.setColor(QPalette::ButtonText, secondary(palette()));
    toggle_->setPalette(colors);
    stack->addWidget(toggle_, 0, Qt::AlignHCenter);
    connect(toggle_, &QToolButton::clicked, this, &InstallerOutputDisclosureView::toggle);

    panel_ = new OutputPanel(this);
    auto* panelLayout = new QVBoxLayout(panel_);
    panelLayout->setContentsMargins(10, 10, 10, 10);
    terminal_ = new TerminalOutputView(11, panel_);
    FollowNewestOutput::apply(terminal_);
    panelLayout->addWidget(terminal_);
    // The limits are meant for the terminal, so the panel adds its margins of 10 on each side: a
    // maxHeight of 200 gives 220.
    panelHeight_ = maxHeight + 20;
    panel_->setMaximumHeight(panelHeight_);
    if (maxWidth) panel_->setMaximumWidth(*maxWidth + 20);
    // With no width limit the empty alignment lets the panel fill the row; with one, it is
    // centred.
    stack->addWidget(panel_, 0, maxWidth ? Qt::AlignHCenter : Qt::Alignment());

    connect(&output_, &InstallerOutputBuffer::linesChanged, this, [this](const auto& lines) {
        // Lines arriving while collapsed are not passed on; refresh loads the buffer's full list
        // when the hidden panel opens.
        if (isExpanded()) terminal_->setLines(lines);
    });
    connect(&output_, &InstallerOutputBuffer::hasOutputChanged, this, &InstallerOutputDisclosureView::refresh);
    if (expansion_) connect(expansion_, &OutputExpansion::valueChanged, this, &InstallerOutputDisclosureView::refresh);
    refresh();
}

// The one place that decides which state counts, so callers need not know whether an expansion was
// given.
bool InstallerOutputDisclosureView::isExpanded() const {
    return expansion_ ? expansion_->value() : internalShowOutput_;
}

void InstallerOutputDisclosureView::toggle() {
    if (expansion_)
        expansion_->setValue(!expansion_->value());
    else
        internalShowOutput_ = !internalShowOutput_;
    // Needed for the internal flag, which has no signal. With an expansion, refresh may already
    // have run through valueChanged, and a repeat changes nothing.
    refresh();
}

void InstallerOutputDisclosureView::refresh() {
    const bool shown = output_.hasOutput();
    setVisible(shown);
    if (!shown) return;
    const bool expanded = isExpanded();
    // The colour and pixel ratio are fixed in the pixmap, so the icon is made anew on each
    // refresh.
    toggle_->setIcon(
        QIcon(platform::ui::symbolPixmap(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                         10, secondary(palette()), devicePixelRatioF())));
    toggle_->setText(expanded ? QStringLiteral("Hide output") : QStringLiteral("Show output"));
    // Read before setVisible changes it. refresh also runs while the panel is open, and only the
    // step from hidden to shown may load the lines and start the animation.
    const bool wasHidden = panel_->isHidden();
    panel_->setVisible(expanded);
    if (expanded && wasHidden) {
        terminal_->setLines(output_.lines());
        // The panel opens in 0.15 s; closing takes it away at once.
        auto* opening = new QPropertyAnimation(panel_, "maximumHeight", panel_);
        opening->setDuration(150);
        opening->setEasingCurve(QEasingCurve::InOutQuad);
        opening->setStartValue(0);
        // Ends at the panel's normal height limit, so the animation leaves the maximum as the
        // constructor set it.
        opening->setEndValue(panelHeight_);
        opening->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

}  // namespace plix
