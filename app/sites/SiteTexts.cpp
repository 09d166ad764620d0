/*
 * Builds the short texts shown for a site, with the shadowed-site note put together from the other
 * helpers; each works on copies, so the site stays unchanged.
 */
#include "app/sites/SiteTexts.h"

#include <QDir>

#include "app/sites/TessikSite.h"

namespace plix {

QString urlWithoutScheme(const TessikSite& site) {
    QString text = site.url();
    text.replace(QStringLiteral("http://"), QString());
    text.replace(QStringLiteral("https://"), QString());
    return text;
}

QString siteDisplayPath(const TessikSite& site) {
    QString path = site.linkedPath().value_or(site.path());
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

QString homeShortened(const QString& path) {
    QString home = QDir::homePath();
    if (home.endsWith(QLatin1Char('/'))) home.chop(1);
    // A home of "/" is empty after the chop, and replacing an empty text would put "~" between all
    // characters.
    if (home.isEmpty()) return path;
    QString shortened = path;
    return shortened.replace(home, QStringLiteral("~"));
}

QString shadowedNote(const TessikSite& site) {
    if (site.servedBy().isEmpty()) return {};
    return QStringLiteral("Not served: %1 is %2").arg(urlWithoutScheme(site), homeShortened(site.servedBy()));
}

}  // namespace plix
