/*
 * Offers free functions that keep no state between calls: widget builders, status colours and
 * pixmaps, and the handling of links. A link to the product's site takes three steps: the base
 * address is read from the defaults, joined with a path and query, and opened only if the result
 * is a complete address.
 */
#include "app/settings/pages/SettingsPageParts.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

#include "app/settings/SettingsPageView.h"

namespace plix {

QWidget* singleContentSettingsPage(QWidget* content, const QString& title, const QString& identifier,
                                   const QString& objectName) {
    auto* page =
        new SettingsPageView({content}, nullptr, title, identifier, SettingsNavigationLocation{identifier, {}, {}, {}});
    page->setObjectName(objectName);
    page->setMinimumWidth(800);
    return page;
}

QColor statusGreen() { return QColor(0x34, 0xc7, 0x59); }
QColor statusRed() { return QColor(0xff, 0x3b, 0x30); }

QPixmap statusCirclePixmap(const QString& symbol, const QColor& color, int side, const QWidget* widget) {
    const qreal ratio = widget->devicePixelRatioF();
    // A named symbol wins over the circle; side and color are then unused and the symbol is drawn
    // at 14 points.
    if (!symbol.isEmpty())
        return platform::ui::symbolPixmap(symbol, 14, widget->palette().color(QPalette::WindowText), ratio);
    return platform::ui::circlePixmap(side, color, ratio);
}

QLabel* settingsIntroText(const QString& text) {
    // Created without a parent, so the caller owns it until a layout or parent takes it.
    auto* intro = new QLabel(text);
    intro->setWordWrap(true);
    intro->setFixedHeight(50);
    return intro;
}

QWidget* settingsButtonLine(QWidget* leading, QWidget* trailing, int topPadding) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, topPadding, 0, 0);
    layout->addWidget(leading);
    layout->addStretch(1);
    layout->addWidget(trailing);
    return line;
}

void setTextColor(QWidget* widget, const QColor& color) {
    // Changes a copy and sets it back, which leaves the widget's other colour roles as they were.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QUrl productPage(const QString& base, const QString& path, const QString& query) {
    QString address = base;
    while (address.endsWith(u'/')) address.chop(1);
    address += path;
    if (!query.isEmpty()) address += u'?' + query;
    // Strict parsing leaves a malformed address invalid instead of repairing it, and
    // openSettingsLink then refuses it.
    return QUrl(address, QUrl::StrictMode);
}

QString productWebsiteAddress() {
    return platform::UserDefaults::standard().string(productWebsiteDefaultsKey).value_or(defaultProductWebsite);
}

bool openSettingsLink(const QUrl& address) {
    // A relative text can be a valid QUrl, so validity alone is not enough. The result is also
    // false when the desktop fails to open the address.
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty()) return false;
    return QDesktopServices::openUrl(address);
}

}  // namespace plix
