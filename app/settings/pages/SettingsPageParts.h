#pragma once
// Small pieces the Advanced, Mail, Debugger, Shortcuts and About pages share: a page of one content, the status
// circle of a server, and the links to the product's pages, whose addresses are user defaults.
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include "app/settings/SettingsWindow.h"

class QLabel;
class QWidget;

namespace plix {

// A pane's page of one content widget: titled, found by the identifier in the settings history, named for tests
// and scripts, and at least 800 points wide.
QWidget* singleContentSettingsPage(QWidget* content, const QString& title, const QString& identifier,
                                   const QString& objectName);

QColor statusGreen();
QColor statusRed();
// A filled circle of side points in the colour, or the symbol in the widget's text colour when one is named.
QPixmap statusCirclePixmap(const QString& symbol, const QColor& color, int side, const QWidget* widget);

// The wrapped introduction at the top of a page's panel, 50 points high.
QLabel* settingsIntroText(const QString& text);
// A line of two buttons at the two ends, padded above.
QWidget* settingsButtonLine(QWidget* leading, QWidget* trailing, int topPadding);
void setTextColor(QWidget* widget, const QColor& color);

inline const QString productWebsiteDefaultsKey = QStringLiteral("productWebsiteURL");
inline const QString defaultProductWebsite = QStringLiteral("https://plix.tarvimox.de");
// An address below a base address of the user defaults (the documentation's, or the web site's): base, path, query.
QUrl productPage(const QString& base, const QString& path, const QString& query = {});
QString productWebsiteAddress();
// Opens the address in the default browser; one that does not parse, or has no scheme and host, opens nothing.
bool openSettingsLink(const QUrl& address);

}  // namespace plix
