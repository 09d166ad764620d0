/*
 * Builds the permission and perk rows from Qt layouts, while their tiles, pills and divider are
 * painted by hand. A constructor creates the children and fixes the sizes; after that the widgets
 * change nothing themselves, and a repaint draws from the stored symbol, colour or button state.
 * Both kinds of icon tile go through one painting helper, and the texts come from the shared
 * onboarding label function. The status pill and the action button have the same fixed size, so
 * either fills the same place at the end of a row.
 */
#include "app/onboarding/pieces/PermissionRow.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/settings/SettingsPageComponents.h"
#include "app/onboarding/pieces/OnboardingStyle.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

// A symbol centred in a rounded tile of the given fill.
void paintSymbolTile(QWidget* widget, const QString& symbol, int points, const QColor& ink, const QColor& fill,
                     qreal radius) {
    // Opens its own painter on the widget, so it may run only inside that widget's paintEvent.
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(widget->rect()), radius, radius);
    // The offset is worked out from points, not from the pixmap's size: a 28-point symbol in the
    // 54-pixel tile starts at (54 - 28) / 2 = 13.
    const QPixmap icon = platform::ui::symbolPixmap(symbol, points, ink, widget->devicePixelRatioF());
    painter.drawPixmap(QPointF((widget->width() - points) / 2.0, (widget->height() - points) / 2.0), icon);
}

}  // namespace

PermissionIcon::PermissionIcon(const QString& systemName, const QColor& color, QWidget* parent)
    : QWidget(parent), symbol_(systemName), color_(color) {
    setFixedSize(54, 54);
    // With no offset the shadow spreads evenly as a glow in the tile's own colour. The widget
    // takes ownership of the effect.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(onboardingInk(0.25, color));
    shadow->setBlurRadius(14 * 2);
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
}

void PermissionIcon::paintEvent(QPaintEvent*) { paintSymbolTile(this, symbol_, 28, Qt::white, color_, 13); }

// The accessory may be null, and the row then ends in empty space. Otherwise the layout makes it a
// child of the row.
PermissionRow::PermissionRow(PermissionIcon* icon, const QString& title, const QString& subtitle, QWidget* accessory,
                             QWidget* parent)
    : QWidget(parent), accessory_(accessory) {
    setFixedHeight(118);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(22);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    // This stretch and the one below the labels share the spare height, which keeps title and
    // subtitle together at the row's middle.
    texts->addStretch(1);
    texts->addWidget(onboardingLabel(title, 16, QFont::DemiBold, Qt::black, false, this));
    texts->addWidget(onboardingLabel(subtitle, 14, QFont::Light, onboardingBodyGrey, false, this));
    texts->addStretch(1);
    row->addLayout(texts, 0);
    // Takes up the spare width and so pushes the accessory to the trailing edge, with at least 28
    // pixels kept free.
    row->addSpacerItem(new QSpacerItem(28, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    if (accessory) row->addWidget(accessory, 0, Qt::AlignVCenter);
}

PermissionDivider::PermissionDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The 76 is the icon's 54 plus the row spacing of 22, so a change to either must be made here too.
// Narrower widgets get an empty line, not a negative width.
void PermissionDivider::paintEvent(QPaintEvent*) {
    // From under the rows' texts, not their icons.
    QPainter(this).fillRect(QRect(76, 0, std::max(0, width() - 76), 1), onboardingInk(0.08));
}

PermissionStatusButton::PermissionStatusButton(const QString& title, const QString& systemName, QWidget* parent)
    : QWidget(parent) {
    setFixedSize(180, 44);
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    row->addStretch(1);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(platform::ui::symbolPixmap(systemName, 13, onboardingInk(0.5), devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    row->addWidget(onboardingLabel(title, 15, QFont::DemiBold, onboardingInk(0.5), false, this), 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void PermissionStatusButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(onboardingInk(0.07));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

PermissionActionButton::PermissionActionButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFixedSize(180, 44);
    setCursor(Qt::PointingHandCursor);
}

QColor PermissionActionButton::fill(bool pressed) { return onboardingInk(pressed ? 0.72 : 0.82); }

// The base class is not called, so the style draws nothing and the pressed state shows only
// through the fill.
void PermissionActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill(isDown()));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    // The pen was switched off for the pill; text drawn without a pen would not appear.
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

StudioPerkRow::StudioPerkRow(const QString& systemName, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // A local class cannot carry Q_OBJECT, but overriding paintEvent does not need it.
    class Tile : public QWidget {
    public:
        Tile(QString symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) { setFixedSize(26, 26); }
        void paintEvent(QPaintEvent*) override {
            paintSymbolTile(this, symbol_, 12, onboardingAccent, onboardingInk(0.12, onboardingAccent), 7);
        }
        QString symbol_;
    };
    // Top alignment keeps the tile beside the title when the subtitle wraps.
    row->addWidget(new Tile(systemName, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(onboardingLabel(title, 14, QFont::DemiBold, Qt::black, false, this));
    // The subtitle wraps onto as many lines as it needs.
    texts->addWidget(onboardingLabel(subtitle, 12, QFont::Light, onboardingBodyGrey, true, this));
    row->addLayout(texts, 1);
}

}  // namespace plix
