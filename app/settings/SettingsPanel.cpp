/*
 * Draws the settings sidebar and turns clicks and arrow keys into requests to show another pane.
 * One fixed table supplies the rows, their icons and the order the arrow keys follow, while the
 * tile colours are looked up by label. A mouse release on a row and a key press on the panel both
 * end in the same queued post. Nothing here changes the active pane: it is set when the sidebar is
 * built, and a new selection needs a new sidebar.
 */
#include "app/settings/SettingsPanel.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsSidebarSearch.h"
#include "platform/ui/Symbols.h"

namespace plix {

// Eight digits are read as red, green, blue and then alpha, unlike Qt's own #AARRGGBB. "#2563EB"
// gives 37, 99 and 235 over 255. With three digits each one is divided by 15, so F80 gives 1,
// 0.533 and 0, the same as FF8800.
std::optional<QColor> colorFromHexString(const QString& text) {
    QString hex = text.trimmed().toUpper();
    if (hex.startsWith(u'#')) hex.remove(0, 1);
    for (const QChar c : hex)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return std::nullopt;
    if (hex.size() != 8 && hex.size() != 6 && hex.size() != 3) return std::nullopt;
    const quint64 value = hex.toULongLong(nullptr, 16);
    if (hex.size() == 8)
        return QColor::fromRgbF((value >> 24 & 0xFF) / 255.f, (value >> 16 & 0xFF) / 255.f, (value >> 8 & 0xFF) / 255.f,
                                (value & 0xFF) / 255.f);
    if (hex.size() == 6)
        return QColor::fromRgbF((value >> 16 & 0xFF) / 255.f, (value >> 8 & 0xFF) / 255.f, (value & 0xFF) / 255.f, 1);
    return QColor::fromRgbF((value >> 8 & 0xF) / 15.f, (value >> 4 & 0xF) / 15.f, (value & 0xF) / 15.f, 1);
}

// The label also picks the tile colours in gradientColors, and one unknown there gets the grey
// pair, as "Advanced" does. The fourth value is the identifier posted on a click, and it can
// differ from the label.
QList<SettingsItem> settingsItems() {
    return {
        {"General", {}, "GeneralIcon", "general", true},
        {"Runtimes", "square.stack.3d.up.fill", {}, "runtimes", false},
        {"AI", "sparkles", {}, "ai", true},
        {"Services", "server.rack", {}, "services", false},
        {"Sharing", {}, "RavlinIcon", "ravlin", true},
        {"Shortcuts", {}, "ShortcutsIcon", "shortcuts", false},
        {"Advanced", "wrench.and.screwdriver.fill", {}, "advanced", false},
        {"About", "questionmark.app", {}, "about", false},
    };
}

QList<QColor> gradientColors(const QString& label) {
    auto same = [](const char* hex) {
        // The literals must be valid colour strings, since the optional is unwrapped directly.
        const QColor c = *colorFromHexString(QString::fromLatin1(hex));
        return QList<QColor>{c, c};
    };
    auto rgb = [](float r1, float g1, float b1, float r2, float g2, float b2) {
        return QList<QColor>{QColor::fromRgbF(r1, g1, b1), QColor::fromRgbF(r2, g2, b2)};
    };
    if (label == u"Applications") return same("#2563EB");
    if (label == u"General") return same("#A3A3A3");
    if (label == u"Sharing") return rgb(0.8314f, 0.0039f, 0.6118f, 0.9059f, 0.5725f, 0.3451f);
    if (label == u"Runtimes") return same("#505D91");
    if (label == u"Services" || label == u"Mail" || label == u"Insights" || label == u"Debugger")
        return same("#E11D48");
    if (label == u"Shortcuts" || label == u"Integrations") return same("#3B82F6");
    if (label == u"About") return same("#DB2777");
    if (label == u"AI") return rgb(0.6196f, 0.3529f, 0.9098f, 0.4549f, 0.2392f, 0.8392f);
    return rgb(0.7098f, 0.7098f, 0.7255f, 0.5569f, 0.5569f, 0.5765f);
}

QPixmap settingsItemIcon(const SettingsItem& item, int size) {
    if (item.image.isEmpty()) return platform::ui::symbolPixmap(item.icon, size, Qt::white);
    return settingsArtwork(item.image, size);
}

// With eight rows, Down from index 7 gives (7 + 1) % 8 = 0 and Up from 0 gives (0 + 8 - 1) % 8 =
// 7; adding n keeps the sum from going negative. An identifier not in the table counts as index 0,
// so Down then leads to the second row.
std::optional<QString> arrowKeyTarget(const QString& activeItem, int key) {
    const QList<SettingsItem> items = settingsItems();
    const qsizetype n = items.size();
    qsizetype i = 0;
    for (qsizetype k = 0; k < n; ++k)
        if (items[k].paneIdentifier == activeItem) {
            i = k;
            break;
        }
    if (key == Qt::Key_Down) return items[(i + 1) % n].paneIdentifier;
    if (key == Qt::Key_Up) return items[(i + n - 1) % n].paneIdentifier;
    return std::nullopt;
}

void postShowSettingsPanelLater(const QString& pane) {
    // Queued, so the mouse or key handler that asked has returned before listeners run. The
    // notification centre is the context rather than the row, and pane is copied, so the post
    // still goes out if the row is gone by then.
    QMetaObject::invokeMethod(
        &DefaultNotificationCenter::shared(),
        [pane] {
            DefaultNotificationCenter::shared().post(QStringLiteral("ShowSettingsPanel"), {{"panel", pane}});
        },
        Qt::QueuedConnection);
}

CustomTabItem::CustomTabItem(const SettingsItem& item, bool isActive, QWidget* parent)
    : SettingsHoverRow(parent),
      item_(item),
      active_(isActive),
      icon_(settingsItemIcon(item, item.image.isEmpty() ? 13 : 12)) {
    setObjectName(item.label);
    setAccessibleName(item.label);
}

QSize CustomTabItem::sizeHint() const { return {168, 32}; }

void CustomTabItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark();
    paintBackground(painter, active_);

    const QRectF tile(6, (height() - 20) / 2.0, 20, 20);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    const QList<QColor> colours = gradientColors(item_.label);
    gradient.setColorAt(0, colours[0]);
    gradient.setColorAt(1, colours[1]);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 4, 4);
    painter.fillPath(tilePath, gradient);
    if (!icon_.isNull()) {
        const QSizeF size = icon_.deviceIndependentSize();
        painter.drawPixmap(QPointF(tile.center().x() - size.width() / 2, tile.center().y() - size.height() / 2), icon_);
    }

    QFont labelFont = font();
    labelFont.setPointSizeF(12 * 0.75);
    painter.setFont(labelFont);
    painter.setPen(active_ ? QColor(Qt::white) : dark ? QColor(255, 255, 255, 128) : QColor(Qt::black));
    // The tile ends at 26, so the text starts at 34; 14 is that gap of 8 plus 6 kept free at the
    // right, which leaves 128 in a row 168 wide.
    painter.drawText(QRectF(tile.right() + 8, 0, width() - tile.right() - 14, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, item_.label);
}

// Pressing another button while the left one is down clears the flag and so cancels the click.
void CustomTabItem::mousePressEvent(QMouseEvent* event) { pressed_ = event->button() == Qt::LeftButton; }

// Also for the active row and for a release outside the row: the gesture's end is the click.
void CustomTabItem::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return;
    pressed_ = false;
    postShowSettingsPanelLater(item_.paneIdentifier);
}

SettingsPanel::SettingsPanel(const QString& activeItem, QWidget* parent) : QWidget(parent), activeItem_(activeItem) {
    setObjectName(QStringLiteral("SettingsPanel"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(180 + 2 * 5);
    auto* rowsWidget = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rowsWidget);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (const SettingsItem& item : settingsItems()) {
        auto* row = new CustomTabItem(item, item.paneIdentifier == activeItem, rowsWidget);
        rowsLayout->addWidget(row);
        if (item.bottomSpacing) rowsLayout->addSpacing(5);
        rows_ << row;
    }
    // The lambda reads the setting afresh at each call, and the connection below triggers a
    // refresh when it changes.
    search_ = new SettingsSidebarSearch(rowsWidget, [] { return AppState::shared().studioEnabled(); });
    connect(&AppState::shared(), &AppState::studioEnabledChanged, search_, &SettingsSidebarSearch::refresh);
    auto* layout = new QVBoxLayout(this);
    // The column: 10 at the sides and below, 45 above, inside the sidebar's own 5.
    layout->setContentsMargins(15, 50, 15, 15);
    layout->addWidget(search_);
}

void SettingsPanel::keyPressEvent(QKeyEvent* event) {
    // The step is counted from the pane this sidebar was built for, so repeated presses name the
    // same neighbour. Keys without a target go to the base class, which lets them pass on to the
    // parent.
    if (const auto target = arrowKeyTarget(activeItem_, event->key())) {
        postShowSettingsPanelLater(*target);
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void SettingsPanel::paintEvent(QPaintEvent*) {
    // The material look: a faint dark wash over the whole sidebar.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 13));
}

}  // namespace plix
