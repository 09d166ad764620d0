/*
 * Builds the widgets that settings pages are assembled from, with the font, artwork and surface
 * helpers they share. Rows and panels lay out widgets the caller has already made, which pass into
 * the new piece's ownership when its layout takes them. The intro card and section panel paint
 * their rounded surface in their own paintEvent, beneath the child widgets Qt draws afterwards.
 * The disclosure row keeps a flag that a click or toggle() flips, and refresh() then brings the
 * chevron and the lower part into line with it.
 */
#include "app/settings/SettingsPageComponents.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/ui/Symbols.h"
#include "platform/ui/TemplateImage.h"

namespace plix {

// Sets a pixel size, so the text does not vary with the screen's logical DPI as a point size
// would. Fractions are rounded, 12.5 to 13, and the result must be at least 1.
QFont settingsFont(const QFont& base, qreal points, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(qRound(points));
    font.setWeight(weight);
    return font;
}

namespace {

QColor secondaryColor(const QWidget* widget) { return widget->palette().color(QPalette::PlaceholderText); }

QLabel* makeHelpLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(settingsFont(parent->font(), 11));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(parent));
    label->setPalette(palette);
    label->setWordWrap(true);
    label->setContentsMargins(0, 0, 8, 0);
    return label;
}

}  // namespace

// An artwork of ours, white, or nothing when there is none of that name.
QPixmap settingsArtwork(const QString& name, int size) {
    const QString path = QStringLiteral(":/settings/%1.svg").arg(name);
    if (!QFile::exists(path)) return {};
    return platform::ui::templateImage(path, size, Qt::white);
}

void paintSettingsPanelSurface(QWidget* widget) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel in on each side centres the 1-wide pen on the edge pixels: at a width of 100
    // the outline runs from 0.5 to 99.5, so it is neither clipped nor smeared over two pixels.
    path.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.017));
    QPen border(QColor::fromRgbF(0.5, 0.5, 0.5, 0.2), 1);
    painter.setPen(border);
    painter.drawPath(path);
}

SettingsIntroCard::SettingsIntroCard(const QString& title, const QString& description,
                                     const std::optional<QString>& assetName, const std::optional<QString>& systemImage,
                                     const QList<QColor>& gradientColors, QWidget* parent)
    : QWidget(parent), gradient_(gradientColors) {
    if (assetName) icon_ = settingsArtwork(*assetName, 26);
    // The symbol is tried only when the artwork gave nothing, because no name was passed or the
    // resource is missing.
    if (icon_.isNull() && systemImage) icon_ = platform::ui::symbolPixmap(*systemImage, 24, Qt::white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    // An empty child that just reserves a place in the layout; paintEvent reads its geometry and
    // draws the gradient and icon there.
    tile_ = new QWidget(this);
    tile_->setFixedSize(54, 54);
    layout->addWidget(tile_, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setFont(settingsFont(font(), 17, QFont::DemiBold));
    titleLabel->setAlignment(Qt::AlignHCenter);
    titleLabel->setWordWrap(true);
    auto* descriptionLabel = new QLabel(description, this);
    descriptionLabel->setObjectName(QStringLiteral("description"));
    descriptionLabel->setFont(settingsFont(font(), 12));
    descriptionLabel->setAlignment(Qt::AlignHCenter);
    descriptionLabel->setWordWrap(true);
    QPalette palette = descriptionLabel->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(this));
    descriptionLabel->setPalette(palette);
    texts->addWidget(titleLabel);
    texts->addWidget(descriptionLabel);
    layout->addLayout(texts);
}

void SettingsIntroCard::paintEvent(QPaintEvent*) {
    // The helper's painter has ended when it returns, which matters because a widget can have just
    // one active painter at a time.
    paintSettingsPanelSurface(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = tile_->geometry();
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    // Spreads the colours evenly from top to bottom: three land at 0, 0.5 and 1. A single colour
    // goes to 0, since i / (size - 1) would divide by zero, and an empty list leaves the grey fill
    // below.
    for (int i = 0; i < gradient_.size(); ++i)
        gradient.setColorAt(gradient_.size() == 1 ? 0 : qreal(i) / (gradient_.size() - 1), gradient_[i]);
    QPainterPath path;
    path.addRoundedRect(tile, 13, 13);
    painter.fillPath(path, gradient_.isEmpty() ? QBrush(Qt::gray) : QBrush(gradient));
    if (!icon_.isNull()) {
        const QSizeF size = icon_.deviceIndependentSize();
        painter.drawPixmap(QPointF(tile.center().x() - size.width() / 2, tile.center().y() - size.height() / 2), icon_);
    }
}

SettingsSectionPanel::SettingsSectionPanel(const QList<QWidget*>& content, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    for (QWidget* item : content) layout->addWidget(item);
}

void SettingsSectionPanel::paintEvent(QPaintEvent*) { paintSettingsPanelSurface(this); }

SettingsHorizontalRow::SettingsHorizontalRow(QWidget* label, const std::optional<QString>& helpText, QWidget* content,
                                             QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* line = new QHBoxLayout;
    line->addWidget(label, 0, Qt::AlignVCenter | Qt::AlignLeft);
    line->addStretch(1);
    if (content) line->addWidget(content, 0, Qt::AlignVCenter);
    layout->addLayout(line);
    if (helpText) {
        help_ = makeHelpLabel(*helpText, this);
        layout->addWidget(help_);
    }
}

SettingsDisclosureRow::SettingsDisclosureRow(QWidget* label, const std::optional<QString>& helpText, QWidget* content,
                                             QWidget* expandedContent, bool isExpanded, QWidget* parent)
    : QWidget(parent), expanded_(isExpanded) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new QWidget(this);
    button_->setCursor(Qt::PointingHandCursor);
    auto* buttonLayout = new QVBoxLayout(button_);
    buttonLayout->setContentsMargins(0, 2, 0, 2);
    auto* line = new QHBoxLayout;
    chevron_ = new QLabel(button_);
    line->addWidget(chevron_);
    line->addWidget(label, 0, Qt::AlignVCenter | Qt::AlignLeft);
    line->addStretch(1);
    if (content) line->addWidget(content, 0, Qt::AlignVCenter);
    buttonLayout->addLayout(line);
    if (helpText) buttonLayout->addWidget(makeHelpLabel(*helpText, button_));
    layout->addWidget(button_);
    // Wraps the caller's content so that the gap of 6 above it is hidden along with it when the
    // row is collapsed.
    expandedPart_ = new QWidget(this);
    auto* expandedLayout = new QVBoxLayout(expandedPart_);
    expandedLayout->setContentsMargins(0, 6, 0, 0);
    expandedLayout->addWidget(expandedContent);
    layout->addWidget(expandedPart_);
    // Has to come last, as it uses chevron_ and expandedPart_ to show the initial state.
    refresh();
}

void SettingsDisclosureRow::toggle() {
    expanded_ = !expanded_;
    refresh();
}

void SettingsDisclosureRow::refresh() {
    chevron_->setPixmap(platform::ui::symbolPixmap(chevronSymbol(), 12, palette().color(QPalette::WindowText)));
    expandedPart_->setVisible(expanded_);
}

void SettingsDisclosureRow::mouseReleaseEvent(QMouseEvent* event) {
    // Releases over the label and other plain children bubble up to this row with the position
    // mapped to its coordinates, the same ones button_->geometry() uses. A release over the
    // expanded part falls outside that rectangle and leaves the row open.
    if (event->button() == Qt::LeftButton && button_->geometry().contains(event->position().toPoint())) toggle();
}

SettingsDivider::SettingsDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void SettingsDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor line = palette().color(QPalette::Mid);
    line.setAlphaF(0.7);
    painter.fillRect(rect(), line);
}

CustomButton::CustomButton(const QString& label, QColor background, QWidget* parent) : QPushButton(label, parent) {
    setCursor(Qt::PointingHandCursor);
    QColor hover = background;
    // Replaces whatever alpha the background had. HexArgb below writes the alpha out, which the
    // default name() format would drop: an opaque #2563EB becomes #e62563eb on hover.
    hover.setAlphaF(0.9f);
    // The pressed padding still adds up to 40 vertically, 21 + 19, so the label moves down one
    // pixel while the button keeps its height.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px;"
                                 " padding: 20px; }"
                                 "QPushButton:hover { background: %2; }"
                                 "QPushButton:pressed { padding: 21px 20px 19px 20px; }")
                      .arg(background.name(QColor::HexArgb), hover.name(QColor::HexArgb)));
}

}  // namespace plix
