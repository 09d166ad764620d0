/*
 * Builds the small widgets of the What's New screens and connects their switches to a flag held
 * elsewhere. Text enters through the constructors: the step header puts a badge over a wrapped
 * heading and description, and the column helper wraps that header so that more items can follow
 * it. A toggle panel lays out its texts and switch with the shared row helper, then fills the
 * switch from its binding. A click travels the other way: it is handed to the binding's setter,
 * and the switch is then read back from the getter, so it shows what was stored and not what was
 * pressed.
 */
#include "app/onboarding/pieces/WhatsNewComponents.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/settings/SettingsPageComponents.h"
#include "app/onboarding/pieces/OnboardingStyle.h"

namespace plix {

namespace {

QFont badgeFont(const QFont& base) { return settingsFont(base, 15, QFont::DemiBold); }

}  // namespace

// The font is set on the widget itself because both the size hint and the painting read it from
// there. The text is painted and not held by a label, so it must also be given as the accessible
// name.
WhatsNewBadge::WhatsNewBadge(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setFont(badgeFont(font()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

// Adds 14 at each side and 7 above and below. A text 60 wide and 18 high gives 88 × 32, which the
// fixed size policy then keeps in a layout.
QSize WhatsNewBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 2 * 14, metrics.height() + 2 * 7};
}

void WhatsNewBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(onboardingInk(0.12, onboardingAccent));
    // Half the height as radius turns the short ends into half circles: a height of 32 gives 16.
    const qreal radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    painter.setPen(onboardingAccent);
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

WhatsNewStepHeader::WhatsNewStepHeader(const QString& badge, const QString& title, const QString& description,
                                       int width, QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    column->addWidget(new WhatsNewBadge(badge, this), 0, Qt::AlignLeft);
    // Long texts wrap within the column and grow it downwards.
    auto* heading = onboardingLabel(title, 48, QFont::DemiBold, Qt::black, true, this);
    heading->setObjectName(QStringLiteral("title"));
    column->addWidget(heading);
    auto* body = onboardingLabel(QString(), 14, QFont::Light, onboardingBodyGrey, true, this);
    body->setObjectName(QStringLiteral("description"));
    body->setTextFormat(Qt::RichText);
    // The description is escaped because the label reads rich text: a "<" in it would otherwise
    // start a tag. The rich text is there to carry the line height.
    body->setText(QStringLiteral("<div style=\"line-height: 135%\">%1</div>").arg(description.toHtmlEscaped()));
    column->addWidget(body);
    // The column is as wide as given: each text keeps the height of its lines at that width, however short the page
    // (an outer layout would squeeze a wrapped label below its last line).
    for (QLabel* text : {heading, body}) text->setMinimumHeight(text->heightForWidth(width));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
}

// The header's width and the column's must stay equal, since the layout has no margins. Callers
// add further items through the returned widget's layout.
QWidget* stepHeaderColumn(QWidget* parent, const QString& badge, const QString& title, const QString& description) {
    auto* column = new QWidget(parent);
    column->setFixedWidth(360);
    auto* items = new QVBoxLayout(column);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(22);
    items->addWidget(new WhatsNewStepHeader(badge, title, description, 360, column));
    return column;
}

WhatsNewSwitch::WhatsNewSwitch(QWidget* parent) : platform::ui::Switch(parent) {
    setTrackColors(onboardingAccent, onboardingInk(0.12));
}

// Installs a new layout on the row, so the row must not have one yet. The control becomes the
// row's child and is deleted with it. The texts take all the stretch, which keeps the control at
// the far end.
void layOutToggleRow(QWidget* row, const QString& title, const QString& subtitle, QWidget* control,
                     const QMargins& margins) {
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(margins);
    line->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(onboardingLabel(title, 14, QFont::DemiBold, Qt::black, false, row));
    texts->addWidget(onboardingLabel(subtitle, 12, QFont::Light, onboardingBodyGrey, true, row));
    line->addLayout(texts, 1);
    line->addSpacing(12);
    control->setParent(row);
    control->setAccessibleName(title);
    line->addWidget(control, 0, Qt::AlignVCenter);
}

WhatsNewTogglePanel::WhatsNewTogglePanel(const QString& title, const QString& subtitle, BoolBinding isOn,
                                         QWidget* parent)
    : QWidget(parent), isOn_(std::move(isOn)) {
    switch_ = new WhatsNewSwitch(this);
    layOutToggleRow(this, title, subtitle, switch_, QMargins(16, 16, 16, 16));
    refresh();
    // Listens to clicked, which setChecked does not emit, so the refresh inside the handler cannot
    // call it again.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        // Without a setter the click does not last: the refresh puts the switch back to what the
        // getter returns.
        if (isOn_.set) isOn_.set(on);
        refresh();
    });
}

void WhatsNewTogglePanel::refresh() {
    // Signals stay blocked while the state is copied in, so listeners to toggled do not take it
    // for a user's choice. A missing getter reads as off.
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(isOn_.get && isOn_.get());
    switch_->update();
}

void WhatsNewTogglePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(onboardingInk(0.08), 1));
    painter.setBrush(onboardingInk(0.04));
    // The inset of half a pixel keeps the whole 1-wide outline inside the widget: at a width of
    // 300 the line runs from 0.5 to 299.5 and covers 0 to 300.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

StudioChoicePanel::StudioChoicePanel(BoolBinding keepStudio, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    panel_ = new WhatsNewTogglePanel(QStringLiteral("Enable Plix Studio"),
                                     QStringLiteral("Recommended \u2013 even if you are already using coding agents."),
                                     std::move(keepStudio), this);
    column->addWidget(panel_);
}

}  // namespace plix
